// What the material conversions share: scene units, the colour helpers, the
// scene values they read, the copy-and-bump main, and the glass presets.
#pragma once

#include <cmath>
#include <cstring>

#include "frame/vrel_frame.h"
#include "vrel/material_records.h"

// Inches per metre: lengths held in inches become scene units as
// x * U / kInchesPerMeter, and a frequency of one per inch is kInchesPerMeter / U.
constexpr float kInchesPerMeter = 39.370079f;
// The frequency of 0.3 per inch in cycles per metre: the texture scale that
// several conversions write as kPointThreePerInch / U.
constexpr float kPointThreePerInch = 11.8110237f;

// Scene units per metre: 1 / meters_per_unit when that is greater than 0,
// otherwise 1. A scale whose inverse is not a finite positive number (an
// infinite or vanishingly small meters_per_unit) also counts as none, so that
// no scaled field becomes infinite.
inline float units_per_meter(float meters_per_unit) {
  if (!(meters_per_unit > 0.0f)) return 1.0f;
  const float u = 1.0f / meters_per_unit;
  return u > 0.0f && u <= 3.4e38f ? u : 1.0f;
}

// Hue, saturation and value, each in [0, 1] for inputs in [0, 1]; alpha is
// copied. Pure red has hue 1 (the branch on the smallest component).
VColor rgb_to_hsv(const VColor& rgb);

// The colour of (h, s, v, a). Writes `*rgb` only when floor(6h) lies in
// 0..6; otherwise (also for a NaN or infinite hue) `*rgb` is left as it was.
void hsv_to_rgb(const VColor& hsv, VColor* rgb);

// w / (0.67 g / m + 0.265 r / m + 0.065 b / m) with w the weighted sum and m
// the largest component: m up to rounding, NaN for black. Alpha is ignored.
float weighted_peak(const VColor& c);

namespace vrel {

// The scene values a conversion reads once per instance.
struct MaterialScene {
  float units = units_per_meter(0.0254f);  // U: scene units per metre
  int mapping_mode = 0;                    // relief amounts are used unchanged
  int pass_through = 0;                    // the material pass-through flag
};

// Reads U and the flags from the scene data (its defaults without any).
MaterialScene read_material_scene(VState* state);

// A relief amount as the material uses it: unchanged in mapping mode,
// otherwise divided by U times the material's size in metres.
inline float relief(float amount, const MaterialScene& scene, float size_m) {
  return scene.mapping_mode != 0 ? amount : amount / (size_m * scene.units);
}

// A length given in millimetres, in scene units.
inline float millimetres(float mm, const MaterialScene& scene) {
  return mm / 1000.0f * scene.units;
}

// Writes the bump field from the pair `bump_enable`, `bump_shader` at the
// given byte offset of the parameter block: the shader when enabled, else 0.
inline void write_bump(void* result, int bump_field, VState* state, void* params,
                       size_t pair_offset) {
  char* p = static_cast<char*>(params);
  const int32_t enable = ev(state, reinterpret_cast<int32_t*>(p + pair_offset));
  const VTag bump = enable != 0 ? ev(state, reinterpret_cast<VTag*>(p + pair_offset + 4)) : 0;
  std::memcpy(static_cast<char*>(result) + 4 * bump_field, &bump, 4);
}

// The main of every conversion with a bump pair: one copy, one bump field.
// Keyed by layout only, so materials of the same layout share one body.
template <size_t RecordBytes, size_t PairOffset, int BumpField>
VBool copy_bump_main(void* result, VState* state, void* params) {
  copy_instance_data(result, state, RecordBytes);
  write_bump(result, BumpField, state, params, PairOffset);
  return 1;
}

// Transmittance of the glass colour presets 0 to 5 (alpha 1). Returns false
// for other presets, leaving `*t` as it was.
inline bool glass_preset_transmittance(int preset, VColor* t) {
  static constexpr float kT[6][3] = {{0.858f, 0.893f, 0.879f}, {0.676f, 0.797f, 0.737f},
                                     {0.451f, 0.449f, 0.472f}, {0.367f, 0.514f, 0.651f},
                                     {0.654f, 0.788f, 0.772f}, {0.583f, 0.516f, 0.467f}};
  if (preset < 0 || preset > 5) return false;
  *t = VColor{kT[preset][0], kT[preset][1], kT[preset][2], 1.0f};
  return true;
}

}  // namespace vrel
