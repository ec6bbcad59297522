// The two-colour tile patterns of vrel_Utility_PatternGenerator on plain
// values: each pattern gives a coverage in [0, 1] (0 outside the elements,
// 1 inside) with soft edges.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// `pattern_type`; any value not named here takes `color2`'s alpha as the
// coverage.
enum class PatternType : int32_t {
  None = 0,
  StaggeredDots = 1,
  SquareDots = 2,
  Bricks = 3,
  TilesWithDiagonals = 4,
  StaggeredCrosses = 5,
  Hexagons = 6,
  ShaderPattern = 7,  // the coverage comes from another shader
};

struct PatternSettings {
  float offset;         // pattern_offset.x, in cells
  float gap;            // gap.x
  float edge_softness;  // width of the soft edges
  float element_size;   // element_size.x
  float stagger_shift;  // stagger_shift.x, of alternate brick rows
  float scale;          // the instance's scale
};

using SplineFn = float (*)(float t, int n, const float* control);

// 0 below a, 1 above b, the renderer's curve through 0 and 1 between; a hard
// step at a (0 below, 1 from a on) when b <= a.
float soft_step(float a, float b, float x, SplineFn spline);

// The distance from p to the segment from a to b.
float segment_distance(const VVector& p, const VVector& a, const VVector& b);

// The coverage of the generated patterns (every type but ShaderPattern and
// the unnamed ones) at the point (u, v, w). A cell (gap plus element size,
// or the element size for the crosses) of 0 covers nothing.
float pattern_coverage(PatternType type, const PatternSettings& s, float u, float v, float w,
                       SplineFn spline);

// color1 at coverage 0, color2 at 1; alpha is color1's plus the coverage,
// clamped to [0, 1].
VColor pattern_blend(const VColor& color1, const VColor& color2, float b);

}  // namespace vrel
