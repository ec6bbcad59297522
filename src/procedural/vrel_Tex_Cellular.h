// The cellular pattern of vrel_Tex_Cellular on plain values: cells around
// random feature points, coloured by the distance to the nearest point
// (circular) or by the step between the two nearest (chips), with three
// thresholds that blend the cell colour into two division colours.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// The declaration's order; any value other than 0 is chips.
enum class CellType : int32_t { Circular = 0, Chips = 1 };

// The parameters the pattern reads, as evaluated for the sample.
struct CellularParams {
  float variation;  // per-cell brightness variation of the cell colour, percent
  float size;
  float spread;
  float threshold_low, threshold_mid, threshold_high;
  int32_t cell_type;
  bool fractal;
  float iterations;
  float roughness;
  float bump_smoothing;
  bool adaptive_iterations;
};

// What the pattern derives from them.
struct CellularSettings {
  bool chips;
  bool fractal;
  bool adaptive;
  float iterations;
  float size;  // 0 is read as 0.0001
  float lacunarity;
  float smoothing;  // width over which bump offsets near cell borders fade
  float low, mid, high;
  float low_to_mid, mid_to_high;
  float spread;  // halved for chips
  float variation, variation_base;
};
CellularSettings cellular_settings(const CellularParams& p);

// Points are offset by 1000 on every axis before the pattern is taken.
VVector offset_point(VVector p);

// The normalised distance at a point (before the offset) and the identifier
// of the nearest feature point.
struct CellSample {
  float o;
  int32_t id;
};
CellSample cellular_sample(const CellularSettings& s, VVector point);

// The cell colour varied by the cell's random brightness, clamped to [0, 1].
VColor vary_cell_color(const CellularSettings& s, VColor cell, int32_t id);

// Where o lies between the low and mid thresholds (below mid) or between mid
// and high (from mid on): the weight of the blend's second side.
float division_position(const CellularSettings& s, float o);

// The blend of the three sides by o; alpha 1.
VColor cellular_blend(const CellularSettings& s, float o, const VColor& cell,
                      const VColor& division1, const VColor& division2);

// The thresholded value h and its offset vector g at p (already offset)
// with the footprint's squared length, for the bump vector.
struct CellBump {
  float h;
  VVector g;
};
CellBump cellular_bump_value(const CellularSettings& s, VVector p, float footprint2);

}  // namespace vrel
