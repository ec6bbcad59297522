// Bezier curves y = f(x) through keys with tangent handles, on plain values:
// the repair of the keys into working keys, the segment solve, the lookup
// table and the extrapolation beyond the x range.
#pragma once

#include <cstdint>

#include "vrel/curve_request.h"

namespace vrel {

// A key as the curve node's `keys` array holds it.
struct CurveKey {
  float x, y;
  float in_dx, in_dy;    // in-handle offset from the key
  float out_dx, out_dy;  // out-handle offset
  int32_t key_flags;     // bits 0 and 1 choose the extrapolation at an end key
};
static_assert(sizeof(CurveKey) == 28);

// A key with its handles in absolute coordinates and the shifts along x that
// keep it clear of its neighbours.
struct WorkingKey {
  float x, y;
  float in_x, in_y;
  float out_x, out_y;
  float max_shift;  // largest shift that keeps it clear of its right neighbour
  float min_shift;  // smallest shift that keeps it clear of its left neighbour
};
static_assert(sizeof(WorkingKey) == 32);

// `curve_options` bit 0: the first key is pinned to x_min, the last to x_max.
constexpr int32_t kCurvePinEnds = 1;

// Extrapolation choice of an end key: bit 1 set with bit 0 clear draws the
// line through the two end keys instead of the key's handle.
constexpr int32_t kKeyExtrapolationMask = 3;
constexpr int32_t kKeyExtrapolateLinear = 2;

// The point of segment j (working key j to key j + 1, modulo count) at t.
void segment_point(const WorkingKey* keys, int count, int j, float t, float* x, float* y);

// The height of segment j at x: its end heights when x is exactly an end's,
// else 20 rounds of bisection on t.
float segment_height(const WorkingKey* keys, int count, int j, float x);

// The working keys of `count` keys (count >= 1): handles made absolute, the
// ends pinned when asked, then keys pushed apart so that no key or handle
// passes a neighbour, and with `curve_flags` bit 9 heights clamped to
// [y_min, y_max] of the request. The first and last keys never move along x
// unless pinned.
void build_working_keys(const CurveKey* keys, int count, int32_t curve_options,
                        const CurveRequest& range, WorkingKey* out);

// The height at x of the first segment whose keys enclose x, 0 when none
// does (always so for a single key).
float curve_direct(const WorkingKey* keys, int count, float x);

// Extrapolation left of x_min or right of x_max along the line the end key's
// flags choose; `end_flags` are the key_flags of the first key (left) or of
// the last (right).
float curve_extrapolate_left(const WorkingKey* keys, int count, int32_t end_flags, float x);
float curve_extrapolate_right(const WorkingKey* keys, int count, int32_t end_flags, float x);

// The lookup table: `size` intervals over [x_min, x_max], size + 1 entries.
struct CurveTable {
  int32_t size = 0;
  float x_min = 0.0f;
  float step = 0.0f;         // (x_max - x_min) / size
  float index_scale = 0.0f;  // (size - 1) / (x_max - x_min)
  const float* values = nullptr;
};

// Largest table the curve node builds; larger sizes are reduced to it.
constexpr int32_t kMaxCurveTableSize = 65536;

// Whether a table of `size` intervals can serve [x_min, x_max]: at least one
// interval and a finite, non-empty range.
bool curve_table_usable(int32_t size, float x_min, float x_max);

// Fills size + 1 entries: entry s is the curve at the abscissa of index s,
// x_min + s (x_max - x_min) / size, so that the last entry is at x_max.
void build_curve_table(const WorkingKey* keys, int count, int32_t size, float x_min, float x_max,
                       float* values);

// The table's value at x in [x_min, x_max]: the truncated index scaled by
// (size - 1) / range, then the straight line through that entry and the next
// (the fraction may exceed 1). A NaN x gives 0.
float curve_table_value(const CurveTable& table, float x);

}  // namespace vrel
