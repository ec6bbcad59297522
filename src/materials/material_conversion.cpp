// The colour helpers of the material conversions and the scene values they
// read.
#include <cmath>

#include "context/vrel_scene_data.h"
#include "materials/material_conversion.h"

// Converts colours to hue, saturation and value and back, computes a weighted peak, and reads the
// scene values that conversions need. Red is tested before green and blue, so pure red gets hue (5
// + 1) / 6 = 1, which hsv_to_rgb takes back to red through case 6.
VColor rgb_to_hsv(const VColor& c) {
  const float mn = std::fmin(std::fmin(c.r, c.g), c.b);
  const float mx = std::fmax(std::fmax(c.r, c.g), c.b);
  VColor hsv{0.0f, 0.0f, mx, c.a};
  if (mx == mn) return hsv;
  float d, k;
  if (c.r == mn) {
    d = c.g - c.b;
    k = 3.0f;
  } else if (c.g == mn) {
    d = c.b - c.r;
    k = 5.0f;
  } else {
    d = c.r - c.g;
    k = 1.0f;
  }
  hsv.r = (k - d / (mx - mn)) / 6.0f;
  hsv.g = (mx - mn) / mx;
  return hsv;
}

void hsv_to_rgb(const VColor& hsv, VColor* rgb) {
  const float t = 6.0f * hsv.r;
  const float fi = std::floor(t);
  // Tested as a float, so that NaN and huge hues never reach an int.
  if (!(fi >= 0.0f && fi <= 6.0f)) return;
  const int i = static_cast<int>(fi);
  float f = t - fi;
  // The middle channel rises in even sectors and falls in odd ones; flipping f lets one formula
  // for q serve both. For t = 0.25 with s = v = 1, f becomes 0.75 and q 0.25.
  if (i % 2 == 0) f = 1.0f - f;
  const float s = hsv.g, v = hsv.b;
  const float p = (1.0f - s) * v;
  const float q = (1.0f - s * f) * v;
  switch (i) {
    case 0:
    case 6: *rgb = VColor{v, q, p, hsv.a}; break;
    case 1: *rgb = VColor{q, v, p, hsv.a}; break;
    case 2: *rgb = VColor{p, v, q, hsv.a}; break;
    case 3: *rgb = VColor{p, q, v, hsv.a}; break;
    case 4: *rgb = VColor{q, p, v, hsv.a}; break;
    default: *rgb = VColor{v, p, q, hsv.a}; break;
  }
}

float weighted_peak(const VColor& c) {
  const float w = 0.67f * c.g + 0.265f * c.r + 0.065f * c.b;
  const float m = std::fmax(std::fmax(c.r, c.g), c.b);
  // For (0.2, 0.4, 0.1), w is 0.3275 and the divisor 0.81875, giving the peak 0.4.
  return w / (0.67f * c.g / m + 0.265f * c.r / m + 0.065f * c.b / m);
}

namespace vrel {

MaterialScene read_material_scene(VState* state) {
  ScopedSceneData sd(state);
  MaterialScene scene;
  scene.units = units_per_meter(sd->GetMetersPerUnit());
  scene.mapping_mode = sd->GetMappingModeFlag();
  scene.pass_through = sd->GetMaterialPassThroughFlag();
  return scene;
}

}  // namespace vrel
