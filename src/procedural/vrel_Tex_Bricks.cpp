// A 2-D brick wall in (u, v): rows of bricks separated by mortar joints, a
// half-brick offset on alternate rows plus a constant and a random per-row
// shift, rough joints, per-brick colour variation, missing bricks, and a
// change of brick size on every n-th row or column. Like the checker it
// works through its UV coordinate shader, which calls it back at the final
// (u, v) with the footprint over which it filters itself analytically.
#include "procedural/vrel_Tex_Bricks.h"

#include <cmath>
#include <cstddef>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "texspace/frame_buffer_write.h"
#include "texspace/uv_lookup_callbacks.h"
#include "texspace/uv_texture_calls.h"
#include "vrel/texture_requests.h"

namespace {

struct BricksParams {
  VColor mortar_color;
  VColor brick_color;
  float brick_count_u;
  float brick_count_v;
  float color_variance;
  float mortar_gap_v;
  float mortar_gap_u;
  float row_shift;
  float random_shift;
  int32_t holes;
  int32_t seed;
  int32_t unused_12;  // declared, never read
  float fade_variance;
  float roughness;
  int32_t unused_15;
  int32_t row_modify_on;
  int32_t column_modify_on;
  float row_change;
  float column_change;
  int32_t column_period;
  int32_t row_period;
  int32_t unused_22;
  VTag coordinates;
  VTag mortar_map;
  VTag brick_map;
  VBool mortar_map_on;
  VBool brick_map_on;
  int32_t frame_buffer_value;
};
static_assert(offsetof(BricksParams, fade_variance) == 18 * 4);
static_assert(offsetof(BricksParams, coordinates) == 28 * 4);
static_assert(sizeof(BricksParams) == 34 * 4);
VREL_DESCRIBE(kBricksParamFields, BricksParams, VREL_FIELD(mortar_color, Color),
              VREL_FIELD(brick_color, Color), VREL_FIELD(brick_count_u, Scalar),
              VREL_FIELD(brick_count_v, Scalar), VREL_FIELD(color_variance, Scalar),
              VREL_FIELD(mortar_gap_v, Scalar), VREL_FIELD(mortar_gap_u, Scalar),
              VREL_FIELD(row_shift, Scalar), VREL_FIELD(random_shift, Scalar),
              VREL_FIELD(holes, Integer), VREL_FIELD(seed, Integer), VREL_FIELD(unused_12, Integer),
              VREL_FIELD(fade_variance, Scalar), VREL_FIELD(roughness, Scalar),
              VREL_FIELD(unused_15, Integer), VREL_FIELD(row_modify_on, Integer),
              VREL_FIELD(column_modify_on, Integer), VREL_FIELD(row_change, Scalar),
              VREL_FIELD(column_change, Scalar), VREL_FIELD(column_period, Integer),
              VREL_FIELD(row_period, Integer), VREL_FIELD(unused_22, Integer),
              VREL_FIELD(coordinates, Tag), VREL_FIELD(mortar_map, Tag), VREL_FIELD(brick_map, Tag),
              VREL_FIELD(mortar_map_on, Boolean), VREL_FIELD(brick_map_on, Boolean),
              VREL_FIELD(frame_buffer_value, Integer));

// The evaluated parameters the callbacks work from.
struct Bricks {
  VColor mortar_color, brick_color;
  float color_variance, fade_variance;
  vrel::BrickPattern pattern;
  VTag coordinates, mortar_map, brick_map;
  VBool mortar_map_on, brick_map_on;
  int32_t frame_buffer_value;
};

constexpr int32_t kAllHoles = 100;

// x - n trunc(x / n), plus n if negative; a result still negative or above n
// (or NaN) is 0.
float fold(float x, float n) {
  float r = x - n * std::trunc(x / n);
  if (r < 0.0f) r += n;
  return r >= 0.0f && r <= n ? r : 0.0f;
}

// x - trunc(x), plus 1 if negative; -1 when that still falls outside
// [0, 1] (NaN).
float positive_frac(float x) {
  float q = x - std::trunc(x);
  if (q < 0.0f) q += 1.0f;
  return q >= 0.0f && q <= 1.0f ? q : -1.0f;
}

bool finite_positive(float x) { return x > 0.0f && std::isfinite(x); }

// Every period-th row (column) counting from 1, the first not counted
// unless every row is modified. A period of 0 or below hits nothing.
bool period_hit(vrel::BrickModify on, float index, int32_t period) {
  if (on != vrel::BrickModify::On || period <= 0) return false;
  const float n = static_cast<float>(period);
  return std::trunc(fold(index, n)) == 0.0f && (period == 1 || index != 1.0f);
}

// The brick share of the box of width k centred on f across the joints of
// cells of width 1 with bricks in [a, 1 - a), all in cells: the difference
// of the running integral of that square wave over the box, as the checker
// filters its squares. A box inside one brick or one joint gives exactly 1
// or 0; a box of a cell or more the mean share, 1 - 2a.
float joint_coverage(float f, float a, float k) {
  const float brick = std::fmax(1.0f - 2.0f * a, 0.0f);
  if (k >= 1.0f) return brick;
  const float lo = f - 0.5f * k, hi = f + 0.5f * k;
  const float cl = std::floor(lo), ch = std::floor(hi);
  const float fl = lo - cl, fh = hi - ch;
  if (cl == ch) {
    if (fl >= a && fh < 1.0f - a) return 1.0f;
    if (fh < a || fl >= 1.0f - a) return 0.0f;
  } else if (ch == cl + 1.0f && fl >= 1.0f - a && fh < a) {
    return 0.0f;
  }
  auto integral = [&](float c, float x) {
    return c * brick + std::fmax(std::fmin(x - a, brick), 0.0f);
  };
  // Counted from the start of lo's cell, so that the values stay small.
  const float share = (integral(ch - cl, fh) - integral(0.0f, fl)) / k;
  return std::clamp(share, 0.0f, 1.0f);
}

}  // namespace

namespace vrel {

BrickCoverage brick_coverage(const BrickPattern& p, float u, float v, float du, float dv) {
  const float gu = 0.01f * p.mortar_gap_u, gv = 0.01f * p.mortar_gap_v;
  const float seed = static_cast<float>(p.seed);
  float m = 1.0f / (p.brick_count_u + gu);
  float h = 1.0f / (p.brick_count_v + gv);
  const BrickCoverage mortar{0.0f, seed + 0.5f};
  if (!finite_positive(m) || !finite_positive(h)) return mortar;

  // Row and column of the unperturbed point, for the modification.
  const float row = std::floor(v / h) + 1.0f, col = std::floor(u / m) + 1.0f;
  const bool row_ok =
      period_hit(p.row_modify_on, row, p.row_period) || p.row_modify_on == BrickModify::Off;
  const bool col_ok = period_hit(p.column_modify_on, col, p.column_period) ||
                      p.column_modify_on == BrickModify::Off;
  float k = 0.0f;
  if (row_ok && col_ok) {
    if (p.row_modify_on == BrickModify::On) m *= p.row_change;
    if (p.column_modify_on == BrickModify::On) {
      k = p.row_change;
      h *= p.column_change;
    }
    if (!finite_positive(m) || !finite_positive(h)) return mortar;
  }

  // Joints bent by lattice noise; without roughness the point stays.
  const float r = 0.001f * p.roughness;
  float uu = u, vv = v;
  if (r != 0.0f) {
    uu = u + r * lattice_noise_2d(u / (m / 17.0f), v / (h / 17.0f));
    vv = v + r * lattice_noise_2d(v / (m / 17.0f), u / (h / 17.0f));
  }
  // The footprint in cells, at least 1e-7 (a NaN footprint is a point).
  auto width = [](float d) { return std::fabs(d) > 1e-7f ? std::fabs(d) : 1e-7f; };
  const float fk = width(du) / m, fj = width(dv) / h;

  const float F = vv / h, G = std::floor(F);
  const float H = lattice_noise_1d(G + 0.5f + seed);
  float L = (H - 0.5f) * p.random_shift + uu / m;
  if (positive_frac(F * 0.5f) > 0.5f) L += p.row_shift + 0.5f;
  const float M = std::floor(L);
  const float fu = L - M, fv = F - G;

  BrickCoverage out;
  out.coverage = joint_coverage(fv, gv / h, fj) * joint_coverage(fu, gu / m, fk);

  float mm = fold(M, 2048.0f);
  const float gg = fold(G, 2048.0f);
  // The column after the last of a unit takes the first one's identifier.
  if (std::trunc(mm) == std::trunc(1.0f / m)) mm = 0.0f;
  float s = mm + 1.0f / m;
  if (k > 0.0f && 1.0f - k != 0.0f) s *= 1.0f - k;
  out.id = s * (gg + 1.0f) + seed + 0.5f;

  if (p.holes == kAllHoles) {
    out.coverage = 0.0f;
  } else if (p.holes > 0) {
    float w = lattice_noise_1d(out.id);
    if (w < 0.0f) w *= w;
    if (w >= 1.0f / (static_cast<float>(p.holes) + 1.0f)) out.coverage = 0.0f;
  }
  return out;
}

}  // namespace vrel

namespace {

Bricks evaluate(VState* state, BricksParams* p) {
  using vrel::ev;
  Bricks q;
  q.mortar_color = ev(state, &p->mortar_color);
  q.brick_color = ev(state, &p->brick_color);
  q.color_variance = ev(state, &p->color_variance);
  q.fade_variance = ev(state, &p->fade_variance);
  vrel::BrickPattern& b = q.pattern;
  b.brick_count_u = ev(state, &p->brick_count_u);
  b.brick_count_v = ev(state, &p->brick_count_v);
  b.mortar_gap_u = ev(state, &p->mortar_gap_u);
  b.mortar_gap_v = ev(state, &p->mortar_gap_v);
  b.row_shift = ev(state, &p->row_shift);
  b.random_shift = ev(state, &p->random_shift);
  b.holes = ev(state, &p->holes);
  b.seed = ev(state, &p->seed);
  b.roughness = ev(state, &p->roughness);
  b.row_modify_on = static_cast<vrel::BrickModify>(ev(state, &p->row_modify_on));
  b.column_modify_on = static_cast<vrel::BrickModify>(ev(state, &p->column_modify_on));
  b.row_change = ev(state, &p->row_change);
  b.column_change = ev(state, &p->column_change);
  b.column_period = ev(state, &p->column_period);
  b.row_period = ev(state, &p->row_period);
  q.coordinates = ev(state, &p->coordinates);
  q.mortar_map = ev(state, &p->mortar_map);
  q.brick_map = ev(state, &p->brick_map);
  q.mortar_map_on = ev(state, &p->mortar_map_on);
  q.brick_map_on = ev(state, &p->brick_map_on);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

bool usable(VTag map, VBool on) { return on && map; }

// A side's colour: its map, called with the texture's own request record,
// when it is switched on and attached; otherwise its colour.
VColor side_color(VState* state, const RequestRecord* request, VTag map, VBool on,
                  const VColor& color) {
  if (!usable(map, on)) return color;
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  vrel::call_color_shader(&c, VSHADER_TEXTURE, state, map, const_cast<RequestRecord*>(request));
  return c;
}

VColor brick_color_at(VState* state, const Bricks& q, const RequestRecord* request, float u,
                      float v, float du, float dv) {
  const vrel::BrickCoverage c = vrel::brick_coverage(q.pattern, u, v, du, dv);
  return vrel::brick_blend(
      c.coverage, c.id, q.color_variance, q.fade_variance,
      [&] { return side_color(state, request, q.mortar_map, q.mortar_map_on, q.mortar_color); },
      [&] { return side_color(state, request, q.brick_map, q.brick_map_on, q.brick_color); });
}

UVLookupRequest lookup_request(const Bricks& q, const void* arg) {
  return vrel::uv_lookup_request(&vrel::bricks_point_lookup, &vrel::bricks_box_lookup, &q, arg,
                                 true);
}

// A side with a map gives its intensity (the map's mono value) and its own
// bump vector; a side without one its colour's average and no gradient.
struct SideBump {
  float intensity;
  VVector gradient;
};

SideBump side_bump(VState* state, const RequestRecord* request, VTag map, VBool on,
                   const VColor& color) {
  if (!usable(map, on)) return SideBump{vrel::rgb_average(color), {0.0f, 0.0f, 0.0f}};
  // Requests of the texture's own: the caller's record is not written.
  RequestRecord r = copy_request(request);
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  r.request_kind = kRequestMono;
  vrel::call_color_shader(&c, VSHADER_TEXTURE, state, map, &r);
  SideBump s{c.r, {}};
  r.request_kind = kRequestBump;
  vrel::call_color_shader(&c, VSHADER_TEXTURE, state, map, &r);
  s.gradient = VVector{c.r, c.g, c.b};
  return s;
}

void bricks_bump(VColor* result, VState* state, const Bricks& q, void* arg) {
  UVLookupRequest lookup = lookup_request(q, arg);
  UVCoordRequest record{};
  VVector g{0.0f, 0.0f, 0.0f};
  if (q.coordinates) {
    record.marker = kUVCoordMarker;
    record.flags = kUVCoordDirections | kUVCoordUVW | kUVCoordFootprint;
    g = vrel::call_coordinates_with_record(state, q.coordinates, &lookup, &record);
  }
  const VVector G = vrel::uv_gradient_vector(g, record, 0.02f);
  VVector out;
  if (!usable(q.mortar_map, q.mortar_map_on) && !usable(q.brick_map, q.brick_map_on)) {
    out = G * (vrel::rgb_average(q.brick_color) - vrel::rgb_average(q.mortar_color));
  } else {
    const auto* request = static_cast<const RequestRecord*>(arg);
    const float f = vrel::brick_coverage(q.pattern, record.uvw.x, record.uvw.y, record.footprint.x,
                                         record.footprint.y)
                        .coverage;
    const SideBump m = side_bump(state, request, q.mortar_map, q.mortar_map_on, q.mortar_color);
    const SideBump b = side_bump(state, request, q.brick_map, q.brick_map_on, q.brick_color);
    out = (b.gradient - m.gradient) * f + (b.intensity - m.intensity) * G + m.gradient;
  }
  result->r = out.x;
  result->g = out.y;
  result->b = out.z;
}

}  // namespace

namespace vrel {

VColor* bricks_box_lookup(VColor* out, VState* state, UVLookupRequest* request, float u, float v,
                          float du, float dv) {
  const auto& q = *static_cast<const Bricks*>(request->texture_parameters);
  VColor c = clamp(brick_color_at(state, q, request->caller_request, u, v, du, dv), 0.0f, 1.0f);
  if (request_kind_of(request->caller_request) == kRequestMono)
    c.r = c.g = c.b = ((c.g + c.r) + c.b) / 3.0f;
  *out = c;
  return out;
}

VColor* bricks_point_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                            float v) {
  const auto& q = *static_cast<const Bricks*>(request->texture_parameters);
  *out = clamp(brick_color_at(state, q, request->caller_request, u, v, 0.0f, 0.0f), 0.0f, 1.0f);
  return out;
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Tex_Bricks, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Bricks, kBricksParamFields, vrel::FieldKind::Color);

// No instance data: the shader-level call builds the noise tables.
VREL_EXPORT void vrel_Tex_Bricks_init(VState* state, BricksParams* p, VBool* inst_init) {
  vrel::noise_tables_only_init(state, p, inst_init);
}

VREL_EXPORT VBool vrel_Tex_Bricks(VColor* result, VState* state, BricksParams* p, void* arg) {
  const Bricks q = evaluate(state, p);
  vrel::frame_buffer_write(state, q.frame_buffer_value);
  const int32_t kind = request_kind_of(arg);
  if (kind < kRequestColor || kind > kRequestBump) return 1;
  if (kind == kRequestBump) {
    bricks_bump(result, state, q, arg);
    return 1;
  }
  UVLookupRequest lookup = lookup_request(q, arg);
  if (q.coordinates)
    vrel::call_color_shader(result, VSHADER_TEXTURE, state, q.coordinates, &lookup);
  else
    *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return 1;
}
