// Bezier curves: `vrel_Utility_CurveControl` completes a curve request with
// its range and forwards it to the curve of the requested index;
// `vrel_Utility_Curve` evaluates one curve, from a lookup table built once
// per instance or by solving its segments directly.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "frame/safe_convert.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "utility/vrel_Utility_Curve.h"

namespace vrel {

namespace {

constexpr float kShiftLimit = 1e8f;

void update_shift_limits(WorkingKey* k, int count, int j) {
  if (j < 0 || j >= count) return;
  if (j == 0 || j == count - 1) {
    k[j].max_shift = kShiftLimit;
    k[j].min_shift = -kShiftLimit;
    return;
  }
  float lo = -kShiftLimit;
  if (k[j - 1].out_x - k[j].x > lo) lo = k[j - 1].out_x - k[j].x;
  if (k[j - 1].x - k[j].in_x > lo) lo = k[j - 1].x - k[j].in_x;
  float hi = kShiftLimit;
  if (k[j + 1].in_x - k[j].x < hi) hi = k[j + 1].in_x - k[j].x;
  if (k[j + 1].x - k[j].out_x < hi) hi = k[j + 1].x - k[j].out_x;
  k[j].min_shift = lo;
  k[j].max_shift = hi;
}

// A key's limits depend only on its neighbours, so after key j moved only
// its own and its neighbours' limits change.
void update_around(WorkingKey* k, int count, int j) {
  update_shift_limits(k, count, j - 1);
  update_shift_limits(k, count, j);
  update_shift_limits(k, count, j + 1);
}

void shift_key(WorkingKey& k, float dx) {
  k.x += dx;
  k.in_x += dx;
  k.out_x += dx;
}

void lift_key(WorkingKey& k, float to) {
  const float dy = to - k.y;
  k.in_y += dy;
  k.out_y += dy;
  k.y = to;
}

// The value on the line through (xa, ya) and (xb, yb) at x; a line of two
// points at one x is flat at ya.
float line_through(float xa, float ya, float xb, float yb, float x) {
  const float dx = xb - xa;
  if (dx == 0.0f) return ya;
  return ya + (yb - ya) / dx * (x - xa);
}

}  // namespace

void segment_point(const WorkingKey* keys, int count, int j, float t, float* x, float* y) {
  const WorkingKey& a = keys[j % count];
  const WorkingKey& b = keys[(j + 1) % count];
  const float s = 1.0f - t;
  const float t3 = t * t * t;
  *x = ((3.0f * t * a.out_x + s * a.x) * s + 3.0f * t * t * b.in_x) * s + t3 * b.x;
  *y = ((3.0f * t * a.out_y + s * a.y) * s + 3.0f * t * t * b.in_y) * s + t3 * b.y;
}

float segment_height(const WorkingKey* keys, int count, int j, float x) {
  float x0, y0, x1, y1;
  segment_point(keys, count, j, 0.0f, &x0, &y0);
  if (x0 == x) return y0;
  segment_point(keys, count, j, 1.0f, &x1, &y1);
  if (x1 == x) return y1;
  float lo = 0.0f, hi = 1.0f;
  if (!(x0 <= x1)) {
    lo = 1.0f;
    hi = 0.0f;
  }
  float mx = 0.0f, my = 0.0f;
  for (int round = 0; round < 20; ++round) {
    const float m = (hi + lo) * 0.5f;
    segment_point(keys, count, j, m, &mx, &my);
    if (mx == x) break;
    if (x > mx)
      lo = m;
    else
      hi = m;
  }
  return my;
}

void build_working_keys(const CurveKey* keys, int count, int32_t curve_options,
                        const CurveRequest& range, WorkingKey* out) {
  for (int j = 0; j < count; ++j) {
    const CurveKey& k = keys[j];
    out[j] = WorkingKey{k.x,  k.y, k.x + k.in_dx, k.y + k.in_dy, k.x + k.out_dx, k.y + k.out_dy,
                        0.0f, 0.0f};
  }
  if (count <= 0) return;
  if (curve_options & kCurvePinEnds) {
    out[0].x = range.x_min;
    out[count - 1].x = range.x_max;
  }
  for (int j = 0; j < count; ++j) update_shift_limits(out, count, j);
  const bool clamp = (range.curve_flags & kCurveClampHeights) != 0;
  for (int j = 0; j < count; ++j) {
    if (out[j].min_shift > 0.0f) shift_key(out[j], out[j].min_shift);
    if (clamp && out[j].y < range.y_min) lift_key(out[j], range.y_min);
    update_around(out, count, j);
  }
  for (int j = count - 1; j >= 0; --j) {
    if (out[j].max_shift < 0.0f) shift_key(out[j], out[j].max_shift);
    if (clamp && out[j].y > range.y_max) lift_key(out[j], range.y_max);
    update_around(out, count, j);
  }
}

float curve_direct(const WorkingKey* keys, int count, float x) {
  for (int j = 0; j + 1 < count; ++j)
    if (keys[j].x <= x && x <= keys[j + 1].x) return segment_height(keys, count, j, x);
  return 0.0f;
}

float curve_extrapolate_right(const WorkingKey* keys, int count, int32_t end_flags, float x) {
  const WorkingKey& last = keys[count - 1];
  // A single key is its own neighbour: the line through it is flat.
  const WorkingKey& before = keys[count >= 2 ? count - 2 : count - 1];
  const bool through_keys = (end_flags & kKeyExtrapolationMask) == kKeyExtrapolateLinear ||
                            double(last.x) - double(last.in_x) <= 0.0001;
  if (through_keys) return line_through(before.x, before.y, last.x, last.y, x);
  return line_through(last.in_x, last.in_y, last.x, last.y, x);
}

float curve_extrapolate_left(const WorkingKey* keys, int count, int32_t end_flags, float x) {
  const WorkingKey& first = keys[0];
  const WorkingKey& second = keys[count >= 2 ? 1 : 0];
  const bool through_keys = (end_flags & kKeyExtrapolationMask) == kKeyExtrapolateLinear ||
                            double(first.out_x) - double(first.x) <= 0.0001;
  if (through_keys) return line_through(first.x, first.y, second.x, second.y, x);
  return line_through(first.x, first.y, first.out_x, first.out_y, x);
}

bool curve_table_usable(int32_t size, float x_min, float x_max) {
  return size >= 1 && std::isfinite(x_min) && std::isfinite(x_max) && x_max > x_min &&
         std::isfinite(x_max - x_min);
}

void build_curve_table(const WorkingKey* keys, int count, int32_t size, float x_min, float x_max,
                       float* values) {
  const double range = double(x_max) - double(x_min);
  for (int32_t s = 0; s < size; ++s)
    values[s] = curve_direct(keys, count, static_cast<float>(x_min + range * s / size));
  values[size] = curve_direct(keys, count, x_max);
}

float curve_table_value(const CurveTable& t, float x) {
  if (std::isnan(x)) return 0.0f;
  int32_t e = trunc_to_int((x - t.x_min) * t.index_scale);
  if (e < 0) e = 0;
  if (e > t.size - 1) e = t.size - 1;
  const float lo = t.values[e];
  return lo + (x - t.x_min - e * t.step) / t.step * (t.values[e + 1] - lo);
}

}  // namespace vrel

// ---------------------------------------------------------------------------
// Shaders.

namespace {

using vrel::CurveKey;
using vrel::WorkingKey;

constexpr char kFile[] = "vrel_Utility_Curve";

// Curves beyond this many keys are cut to it: repairing the keys and filling
// the table scan them for every table entry.
constexpr int32_t kMaxCurveKeys = 1024;

struct CurveControlParams {
  int32_t curve_flags;
  float x_min;
  float x_max;
  float y_min;
  float y_max;
  int32_t curves_start;  // array of shaders: start, count, element slot
  int32_t curves_count;
  VTag curves_slot;
};
static_assert(sizeof(CurveControlParams) == 32);
VREL_DESCRIBE(kCurveControlParamFields, CurveControlParams, VREL_FIELD(curve_flags, Integer),
              VREL_FIELD(x_min, Scalar), VREL_FIELD(x_max, Scalar), VREL_FIELD(y_min, Scalar),
              VREL_FIELD(y_max, Scalar), VREL_ARRAY(curves, Tag));

struct CurveParams {
  int32_t curve_options;
  int32_t table_size;
  int32_t keys_start;  // array of key records: start, count, element slot
  int32_t keys_count;
  CurveKey keys_slot;
};
static_assert(sizeof(CurveParams) == 44);
VREL_DESCRIBE(kCurveKeyFields, CurveKey, VREL_FIELD(x, Scalar), VREL_FIELD(y, Scalar),
              VREL_FIELD(in_dx, Scalar), VREL_FIELD(in_dy, Scalar), VREL_FIELD(out_dx, Scalar),
              VREL_FIELD(out_dy, Scalar), VREL_FIELD(key_flags, Integer));
VREL_DESCRIBE(kCurveParamFields, CurveParams, VREL_FIELD(curve_options, Integer),
              VREL_FIELD(table_size, Integer), VREL_STRUCT_ARRAY(keys, kCurveKeyFields));

// Written once per structure under the instance lock; readers test the flags
// without it, so each flag is published after what it guards.
struct CurveData {
  int32_t key_count;
  float table_step;
  float table_index_scale;
  std::atomic<int32_t> table_built;
  std::atomic<int32_t> keys_built;
  float* table;  // table_size + 1 entries, null when no table serves the curve
  WorkingKey* working_keys;
  int32_t table_size;
  float table_x_min;
};

// The keys the instance may read: the array is read in place.
struct Keys {
  const CurveKey* first;
  int32_t count;
};

Keys curve_keys(VState* state, CurveParams* p) {
  const vrel::ArrayRange r =
      vrel::array_range(state, p->keys_start, p->keys_count, offsetof(CurveParams, keys_slot),
                        sizeof(CurveKey), kMaxCurveKeys);
  return Keys{&p->keys_slot + r.start, r.count};
}

VLock instance_lock(VState* state) {
  VLock lock = nullptr;
  mi_query(VQ_FUNC_LOCK, state, 0, &lock, nullptr);
  return lock;
}

// Runs `build` once: the flag is tested, the lock taken, the flag tested
// again, the structure built and the flag set before the lock is released.
template <class Build>
void build_under_lock(VState* state, std::atomic<int32_t>& built, Build&& build) {
  if (built.load(std::memory_order_acquire)) return;
  VLock lock = instance_lock(state);
  if (lock) mi_lock(lock);
  if (!built.load(std::memory_order_relaxed)) {
    build();
    built.store(1, std::memory_order_release);
  }
  if (lock) mi_unlock(lock);
}

// The key array is read in place, so main sees the count init saw.
void build_keys(VState* state, CurveParams* p, CurveData* d, const CurveRequest& r) {
  const int n = d->key_count;
  d->working_keys = static_cast<WorkingKey*>(
      mi_mem_int_allocate(kFile, __LINE__, sizeof(WorkingKey) * static_cast<size_t>(n)));
  vrel::build_working_keys(curve_keys(state, p).first, n, p->curve_options, r, d->working_keys);
}

void build_table(CurveParams* p, CurveData* d, const CurveRequest& r) {
  int32_t size = p->table_size;
  if (size > vrel::kMaxCurveTableSize) size = vrel::kMaxCurveTableSize;
  if (!vrel::curve_table_usable(size, r.x_min, r.x_max)) return;
  d->table = static_cast<float*>(
      mi_mem_int_allocate(kFile, __LINE__, sizeof(float) * (static_cast<size_t>(size) + 1)));
  vrel::build_curve_table(d->working_keys, d->key_count, size, r.x_min, r.x_max, d->table);
  d->table_size = size;
  d->table_x_min = r.x_min;
  d->table_step = (r.x_max - r.x_min) / static_cast<float>(size);
  d->table_index_scale = static_cast<float>(size - 1) / (r.x_max - r.x_min);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_CurveControl, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_CurveControl, kCurveControlParamFields, vrel::FieldKind::Scalar);

VREL_EXPORT VBool vrel_Utility_CurveControl(void* result, VState* state, CurveControlParams* p,
                                            void* arg) {
  if (!arg) return 1;
  // The forwarded request is the control's own copy: the caller's record is
  // not written.
  CurveRequest r;
  std::memcpy(&r, arg, sizeof r);
  const vrel::ArrayRange curves =
      vrel::array_range(state, p->curves_start, p->curves_count,
                        offsetof(CurveControlParams, curves_slot), sizeof(VTag), INT32_MAX);
  if (r.curve_index < 0 || r.curve_index >= curves.count) return 1;
  r.curve_flags = p->curve_flags;
  r.x_min = p->x_min;
  r.x_max = p->x_max;
  r.y_min = p->y_min;
  r.y_max = p->y_max;
  vrel::call_shader(static_cast<float*>(result), VSHADER_TEXTURE, state,
                    (&p->curves_slot)[curves.start + r.curve_index], &r);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Curve, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Curve, kCurveParamFields, vrel::FieldKind::Scalar);

VREL_EXPORT void vrel_Utility_Curve_init(VState* state, CurveParams* p, VBool* inst_init) {
  if (!p) {
    *inst_init = 1;
    return;
  }
  if (p->keys_count > kMaxCurveKeys)
    mi_warning("curve with %d keys: only the first %d are used", p->keys_count, kMaxCurveKeys);
  auto* d = vrel::create_instance_data<CurveData>(state, kFile, __LINE__);
  new (d) CurveData{};
  d->key_count = curve_keys(state, p).count;
}

VREL_EXPORT void vrel_Utility_Curve_exit(VState* state, CurveParams* p) {
  if (!p) return;
  void** slot = vrel::instance_slot(state);
  if (auto* d = slot ? static_cast<CurveData*>(*slot) : nullptr) {
    if (d->table) mi_mem_int_release(kFile, __LINE__, d->table);
    if (d->working_keys) mi_mem_int_release(kFile, __LINE__, d->working_keys);
  }
  vrel::release_instance_data(state, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_Curve(float* result, VState* state, CurveParams* p, void* arg) {
  // Without a request there is nothing to evaluate: the caller's value stays.
  if (!arg) return 1;
  const CurveRequest& r = *static_cast<const CurveRequest*>(arg);
  void** slot = vrel::instance_slot(state);
  auto* d = slot ? static_cast<CurveData*>(*slot) : nullptr;
  if (!d || d->key_count <= 0) {
    *result = 0.0f;
    return 1;
  }
  build_under_lock(state, d->keys_built, [&] { build_keys(state, p, d, r); });
  const int n = d->key_count;
  const WorkingKey* keys = d->working_keys;
  const float x = r.input_value;
  if (x > r.x_max) {
    *result =
        vrel::curve_extrapolate_right(keys, n, curve_keys(state, p).first[n - 1].key_flags, x);
  } else if (x < r.x_min) {
    *result = vrel::curve_extrapolate_left(keys, n, curve_keys(state, p).first[0].key_flags, x);
  } else {
    if (r.use_table) build_under_lock(state, d->table_built, [&] { build_table(p, d, r); });
    if (r.use_table && d->table) {
      const vrel::CurveTable t{d->table_size, d->table_x_min, d->table_step, d->table_index_scale,
                               d->table};
      *result = vrel::curve_table_value(t, x);
    } else {
      *result = vrel::curve_direct(keys, n, x);
    }
  }
  return 1;
}
