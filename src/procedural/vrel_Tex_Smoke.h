// The smoke of vrel_Tex_Smoke on plain values: absolute lattice noise over
// octaves, each shifted along a random offset that drifts with the phase,
// raised to a power.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

inline constexpr int kSmokeOctaves = 20;
struct SmokeOffsets {
  float ox[kSmokeOctaves], oy[kSmokeOctaves], oz[kSmokeOctaves];
};
// The same for every instance: a generator seeded with 34147.
SmokeOffsets smoke_offsets();

// iterations above 20 are read as 20.
float smoke_value(const SmokeOffsets& o, int32_t iterations, float exponent, float phase,
                  VVector p);

}  // namespace vrel
