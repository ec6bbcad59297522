// A solid wood: two colours, or the textures that replace them, in rings
// around the x axis, each a smooth rise and a steeper fall, distorted by a
// periodic value noise from a table of the wood's own.
#include <atomic>
#include <cmath>

#include "frame/build_once.h"
#include "frame/safe_convert.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Wood.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

float g_wood_table[kWoodTableEntries];
std::atomic<int32_t> wood_table_pending{1};

int wood_index(int i, int j, int k) { return (i * kWoodTableSide + j) * kWoodTableSide + k; }

// Every cell draws, but a cell on a far face (an index of 20) repeats the
// cell on the near face, so the table is periodic.
void build_wood_table(float* t) {
  table_rng rng(65432);
  constexpr int kLast = kWoodTableSide - 1;
  for (int i = 0; i < kWoodTableSide; ++i)
    for (int j = 0; j < kWoodTableSide; ++j)
      for (int k = 0; k < kWoodTableSide; ++k) {
        const int32_t d = rng.draw();
        if (i == kLast || j == kLast || k == kLast)
          t[wood_index(i, j, k)] =
              t[wood_index(i == kLast ? 0 : i, j == kLast ? 0 : j, k == kLast ? 0 : k)];
        else
          t[wood_index(i, j, k)] = static_cast<float>(d & 0x7FFF);
      }
}

float s_curve(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

void wood_table_init(VState* state) {
  build_once(wood_table_pending, state->global_lock, [] { build_wood_table(g_wood_table); });
}

const float* wood_table() { return g_wood_table; }

float wood_noise(float x) {
  double a = std::fmod(static_cast<double>(x), 20.0);
  if (a < 0.0) a += 20.0;
  // A tiny negative x rounds up to exactly 20, one period on: the same
  // place as 0. Infinities and NaN read as 0 too.
  if (!(a < 20.0)) a = 0.0;
  const int32_t i = trunc_to_int(a);
  const double lo = g_wood_table[wood_index(i, 0, 0)];
  const double hi = g_wood_table[wood_index(i + 1, 0, 0)];
  return static_cast<float>((std::fmod(a, 1.0) * (hi - lo) + lo) * (1.0 / 32768.0));
}

float wood_value(float e, float l, VVector p, float s) {
  const float ys = p.y / s, zs = p.z / s;
  const float y = ys + wood_noise(ys) * e;
  const float z = zs + wood_noise(zs) * e;
  const float g = std::sqrt(y * y + z * z);
  const float xs = p.x / s;
  float h = wood_noise((wood_noise(xs) * e + xs) * 0.25f);
  return wood_ring(std::fmod(h * l + wood_noise(g) + g, 1.0f));
}

float wood_ring(float h) {
  const float rise = h <= 0.0f ? 0.0f : (h >= 0.8f ? 1.0f : s_curve(h / 0.8f));
  if (h <= 0.83f) return rise;
  if (h >= 1.0f) return rise - 1.0f;
  return rise - s_curve((h - 0.83f) / 0.17000002f);
}

}  // namespace vrel

namespace {

struct WoodParams {
  vrel::MapsFirstSides sides;
  float size;
  float radial_noise;
  float axial_noise;
  VTag coordinates;
  int32_t frame_buffer_value;
};
static_assert(sizeof(WoodParams) == 68);
VREL_DESCRIBE(kWoodParamFields, WoodParams, VREL_MAPS_FIRST_SIDES(sides), VREL_FIELD(size, Scalar),
              VREL_FIELD(radial_noise, Scalar), VREL_FIELD(axial_noise, Scalar),
              VREL_FIELD(coordinates, Tag), VREL_FIELD(frame_buffer_value, Integer));

struct Wood {
  vrel::SolidSides sides;
  float size;  // never 0
  float radial_noise;
  float axial_noise;
  VTag coordinates;
  int32_t frame_buffer_value;
};

Wood evaluate(VState* state, WoodParams* p) {
  using vrel::ev;
  Wood q;
  q.sides = vrel::evaluate_sides(state, &p->sides);
  const float size = ev(state, &p->size);
  q.size = size == 0.0f ? 0.0001f : size;
  q.radial_noise = ev(state, &p->radial_noise);
  q.axial_noise = ev(state, &p->axial_noise);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

float pattern(const Wood& q, VVector p) {
  return vrel::wood_value(q.radial_noise, q.axial_noise, p, q.size);
}

VColor wood_color(VState* state, const Wood& q, void* arg) {
  const float f = pattern(q, vrel::solid_point(state, q.coordinates, arg));
  if (f < 0.0005f) return q.sides.side1(state, arg);
  if (f >= 0.9995f) return q.sides.side2(state, arg);
  return vrel::mix(q.sides.side1(state, arg), q.sides.side2(state, arg), f);
}

// The gradient of the rings from differences a tenth of a unit along each
// of the generator's axes, with the maps' own bump vectors blended in.
VVector wood_bump(VState* state, const Wood& q, void* arg) {
  const vrel::PatternGradient g = vrel::pattern_gradient(
      state, q.coordinates, arg, [](VVector p) { return p; },
      [&](VVector p) { return pattern(q, p); }, 0.1f);
  RequestRecord local = vrel::local_request(arg);
  return vrel::color_weighted_bump(state, q.sides, g.g, &local,
                                   [&](RequestRecord* r) { return wood_color(state, q, r); });
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Wood, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Wood, kWoodParamFields, vrel::FieldKind::Color);

// The wood keeps no instance data; its table is built once per process.
VREL_EXPORT void vrel_Tex_Wood_init(VState* state, WoodParams* p, VBool* inst_init) {
  if (p) return;
  *inst_init = 0;
  vrel::wood_table_init(state);
}

VREL_EXPORT VBool vrel_Tex_Wood(VColor* result, VState* state, WoodParams* p, void* arg) {
  const Wood q = evaluate(state, p);
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::Untouched,
      [&] { return wood_color(state, q, arg); }, [&] { return wood_bump(state, q, arg); });
}
