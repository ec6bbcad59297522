// The request a curve shader receives as its fourth argument: the caller
// fills the curve index, the input value and use_table; a curve control
// fills the range words and forwards the request to the curve.
#pragma once

#include <cstddef>
#include <cstdint>

struct CurveRequest {
  int32_t curve_index;  // the colour channel 0, 1, 2, or 0
  int32_t curve_flags;  // bit 9 (kCurveClampHeights): clamp key heights to [y_min, y_max]
  float input_value;
  float x_min;
  float x_max;
  float y_min;
  float y_max;
  int32_t use_table;  // non-zero: evaluate through the lookup table
};
static_assert(sizeof(CurveRequest) == 32);
static_assert(offsetof(CurveRequest, input_value) == 8);
static_assert(offsetof(CurveRequest, x_min) == 12);
static_assert(offsetof(CurveRequest, y_max) == 24);
static_assert(offsetof(CurveRequest, use_table) == 28);

constexpr int32_t kCurveClampHeights = 0x200;

// A caller's request: every word the caller does not own is zero, so the
// curve shader never sees stale stack contents.
inline CurveRequest make_curve_request(int32_t curve_index, float input_value) {
  CurveRequest r{};
  r.curve_index = curve_index;
  r.input_value = input_value;
  r.use_table = 1;
  return r;
}
