// The brick wall of vrel_Tex_Bricks on plain values: rows of brick cells
// separated by mortar joints, box-filtered analytically over a footprint,
// and the blend of brick and mortar colours by the coverage.
#pragma once

#include <algorithm>
#include <cstdint>

#include "frame/host_interface.h"
#include "procedural/noise.h"

namespace vrel {

// `row_modify_on` and `column_modify_on`: On modifies every period-th row
// (column); any value other than Off and On disables all modification.
enum class BrickModify : int32_t { Off = 0, On = 1 };

// The parameters the pattern depends on.
struct BrickPattern {
  float brick_count_u, brick_count_v;
  float mortar_gap_u, mortar_gap_v;  // in hundredths
  float row_shift, random_shift;     // in brick widths
  int32_t holes;                     // 0 or below none, 100 all, else some bricks missing
  int32_t seed;
  float roughness;  // in thousandths
  BrickModify row_modify_on, column_modify_on;
  float row_change, column_change;
  int32_t column_period, row_period;
};

struct BrickCoverage {
  float coverage;  // 1 brick, 0 mortar, between: the brick share of the footprint
  float id;        // the brick's identifier
};

// The coverage at (u, v), the brick share of the footprint box (du, dv)
// centred there, and the brick's identifier. A brick cell whose width or
// height is not a finite positive number is mortar.
BrickCoverage brick_coverage(const BrickPattern& p, float u, float v, float du, float dv);

// The colour at a coverage f: the brick side with its colour and fade
// variance at f = 1, the mortar side at f = 0, the blend between (with the
// variance factors held at 0 or above). A side is evaluated only when used.
template <class Mortar, class Brick>
VColor brick_blend(float f, float id, float color_variance, float fade_variance, Mortar&& mortar,
                   Brick&& brick) {
  if (f == 0.0f) return mortar();
  const float n = lattice_noise_1d(id);
  float c1 = n * color_variance + 1.0f;
  float c2 = n * fade_variance + 1.0f;
  const VColor b = brick();
  if (f == 1.0f) {
    const float k = c1 * c2;
    return VColor{b.r * k, b.g * k, b.b * k, b.a * c1};
  }
  c1 = std::max(c1, 0.0f);
  c2 = std::max(c2, 0.0f);
  const VColor m = mortar();
  const float g = 1.0f - f, k = f * c1 * c2;
  return VColor{g * m.r + k * b.r, g * m.g + k * b.g, g * m.b + k * b.b, g * m.a + f * b.a * c1};
}

}  // namespace vrel
