// Shading a network's samples the way vrel-shade does: the sample's scene
// of the network's "state" carrying its node and object data, each sample's
// eye ray (aimed at the square or traced from a raster position through the
// panels), the state settings applied to the shaded state, and the network's
// request as the root's fourth argument.
#pragma once

#include <cstdint>

#include "vrelhost/network.h"
#include "vrelhost/shade_scene.h"

namespace vh {

// Where a sample is: aimed at the square's (u, v), or the eye ray of a
// raster position.
struct SampleSpot {
  float u = 0.5f, v = 0.5f;
  bool by_raster = false;
  float raster_x = 0, raster_y = 0;
};

struct SampleOutcome {
  VBool ok = 0;          // what the root returned
  bool hit = false;      // the sample's ray found a surface (otherwise nothing is shaded)
  float uv[2] = {0, 0};  // the hit's coordinates in texture space 0
};

class NetworkSamples {
 public:
  // Installs the sample's scene; a grid of width x height (both above 0)
  // sets the camera's resolution. Throws InputError naming the place.
  NetworkSamples(const Network& net, int width = 0, int height = 0);
  NetworkSamples(const NetworkSamples&) = delete;
  NetworkSamples& operator=(const NetworkSamples&) = delete;

  // Shades one sample with the root into `result`, `bytes` long (at least
  // the root's result), which is cleared first.
  SampleOutcome shade(Sample& sample, RayPath& path, const SampleSpot& spot, void* result,
                      size_t bytes) const;

 private:
  const Network& net_;
  ShadeWorld world_;
  StateOverrides overrides_;
  // Callees that tell records apart by their first word alone read the
  // request as the largest such record: zero padding keeps the read inside
  // the record, aligned, and finds no callbacks in it.
  alignas(16) int32_t request_[64] = {};
};

}  // namespace vh
