// The checkerboard of vrel_Tex_Checker on plain values: one square of each
// side per unit in u and in v, box-filtered analytically over a footprint.
#pragma once

#include "frame/vector_math.h"

namespace vrel {

// The weight of side 2 (the squares where frac(u) and frac(v) are both above
// 0.5 or both not) at (u, v) over the footprint (du, dv) widened by `blur`
// in both directions. With a zero width in u or in v the pattern is
// hard-edged and the weight is exactly 0 or 1; otherwise it is the share of
// the box that side 2 covers.
float checker_weight(float u, float v, float du, float dv, float blur);

// The checker's colour from its weight: side 1 alone at a weight of 0.0005
// or below, side 2 alone at 0.9995 or above, else the blend of both. A side
// is evaluated only when its colour is used.
template <class Side1, class Side2>
VColor checker_color(float u, float v, float du, float dv, float blur, Side1&& side1,
                     Side2&& side2) {
  const float l = checker_weight(u, v, du, dv, blur);
  if (l <= 0.0005f) return side1();
  if (l >= 0.9995f) return side2();
  const VColor a = side1();
  const VColor b = side2();
  return mix(a, b, l);
}

}  // namespace vrel
