// Float-to-integer conversions that are defined for every input.
//
// Converting NaN, an infinity or a value outside the int range to int is
// undefined in C++, and the results of these conversions index tables and
// texels. Every such conversion in the library goes through these helpers:
// they give the plain conversion for every finite value in range, 0 for NaN,
// and the nearest int (INT32_MIN or INT32_MAX) for anything beyond the range.
#pragma once

#include <cmath>
#include <cstdint>

namespace vrel {

namespace convert_detail {
// Clamps a value that is already integral (or infinite, or NaN).
inline int32_t clamp_integral(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}
}  // namespace convert_detail

// trunc(v) as an int: toward zero.
inline int32_t trunc_to_int(double v) { return convert_detail::clamp_integral(std::trunc(v)); }

// floor(v) as an int.
inline int32_t floor_to_int(double v) { return convert_detail::clamp_integral(std::floor(v)); }

// ceil(v) as an int.
inline int32_t ceil_to_int(double v) { return convert_detail::clamp_integral(std::ceil(v)); }

// For cell and lattice functions whose integer part matters only modulo a
// power of two up to 2^20 (the cell hash uses 512, the reference noise 256):
// a coordinate whose floor, or whose neighbouring cell, would not fit in an
// int is replaced by its remainder modulo 2^20, taken in double precision.
// Such a float is a multiple of 256, so the remainder is exact and lies in the
// same cell modulo the period. Values in range are returned unchanged; NaN
// and infinities give 0.
inline float wrap_huge_coordinate(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) return v;
  if (!std::isfinite(v)) return 0.0f;
  constexpr double kWrap = 1048576.0;
  double r = std::fmod(static_cast<double>(v), kWrap);
  if (r < 0.0) r += kWrap;
  return static_cast<float>(r);
}

}  // namespace vrel
