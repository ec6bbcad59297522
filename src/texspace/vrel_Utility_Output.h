// The adjustments of the texture output shader, on plain values.
#pragma once

#include "frame/host_interface.h"

namespace vrel {

struct OutputAdjust {
  float output_amount = 1.0f;
  float rgb_offset = 0.0f;
  float rgb_level = 1.0f;
  float bump_amount = 1.0f;
  bool invert = false;
  bool clamp = false;
  bool alpha_from_rgb = false;
};

// Colour requests: amount, offset (times alpha), level (alpha too), invert,
// clamp, alpha from rgb, in that order. The colour map comes before.
void adjust_color(const OutputAdjust& a, VColor& c);
// Mono requests: as for colours, but the offset is not scaled by alpha and
// alpha is never changed.
void adjust_mono(const OutputAdjust& a, VColor& c);
// Bump requests: the vector is scaled by the bump amount and negated by invert.
void adjust_bump(const OutputAdjust& a, VColor& c);

}  // namespace vrel
