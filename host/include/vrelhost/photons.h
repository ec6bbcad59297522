// Photon emission: the renderer's sample values (mi_sample) and photons
// (mi_photon_light), and a photon pass that asks a light for photons and
// records what it sends. The stand-in renderer does not trace the photons
// into the scene; the pass is what tests of emission need.
//
// A pass calls the light's shader once per emission: a state of the given
// photon ray type and call type light, the light instance set, the ray
// origin at the light's position, no hit primitive, and the energy of one
// emission in the result. Each emission draws its sample values from a
// generator seeded by the pass's seed and the emission's index, so a pass
// gives the same photons on any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

struct Photon {
  int emission = 0;               // the index of the emission that sent it
  VVector origin{}, direction{};  // internal space
  VColor energy{};
};

struct PhotonPass {
  int emissions = 1000;
  VColor energy{1, 1, 1, 1};  // passed to each emission
  int ray_type = VRAY_PHOTON_EMIT;
  uint64_t seed = 0;
  int threads = 1;
};

// Runs a photon pass for a light instance (after Runtime::init). The photons
// come in the order of their emissions.
std::vector<Photon> emit_photons(VTag light_instance, const PhotonPass& pass);

}  // namespace vh
