// Regular two-colour tile patterns from a texture-space point given as a
// parameter: staggered or square dots, running-bond bricks, square tiles
// with their diagonals, staggered crosses, hexagons, or the intensity of
// another shader.
#include "procedural/vrel_Utility_PatternGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "vrel/texture_requests.h"

namespace {

constexpr char kFile[] = "vrel_Utility_PatternGenerator";

// The struct is laid over the renderer's parameter block, so member order and sizes must match the
// field description below. A colour takes four 4-byte words and a vector three: 1 + 4 + 4 + 1 + 1
// + 1 = 12 words come before pattern_offset.
struct PatternParams {
  int32_t pattern_type;
  VColor color1;
  VColor color2;
  VTag pattern_shader;
  int32_t unused_5;  // evaluated, never used
  int32_t unused_6;
  VVector pattern_offset;
  VVector gap;
  float edge_softness;
  VVector point;
  VVector element_size;
  VVector stagger_shift;
};
static_assert(offsetof(PatternParams, pattern_offset) == 12 * 4);
static_assert(sizeof(PatternParams) == 28 * 4);
VREL_DESCRIBE(kPatternParamFields, PatternParams, VREL_FIELD(pattern_type, Integer),
              VREL_FIELD(color1, Color), VREL_FIELD(color2, Color), VREL_FIELD(pattern_shader, Tag),
              VREL_FIELD(unused_5, Integer), VREL_FIELD(unused_6, Integer),
              VREL_FIELD(pattern_offset, Vector), VREL_FIELD(gap, Vector),
              VREL_FIELD(edge_softness, Scalar), VREL_FIELD(point, Vector),
              VREL_FIELD(element_size, Vector), VREL_FIELD(stagger_shift, Vector));

struct PatternInstance {
  float scale;  // the point is scaled by scale / cell
  int32_t reserved;
};

// a - b trunc(a / b), plus b if negative; a itself when b is 0.
float fmod_positive(float a, float b) {
  if (b == 0.0f) return a;
  // The remainder takes the sign of a, so negatives are lifted by b: for a = -1.5 and b = 2 it is
  // -1.5, returned as 0.5. This keeps columns alternating evenly across zero.
  const float r = a - b * std::trunc(a / b);
  return r < 0.0f ? r + b : r;
}

// Floor rather than truncation keeps tiles repeating below zero: -0.25 gives 0.75.
float frac(float x) { return x - std::floor(x); }
// Union of two coverages, 1 - (1 - x)(1 - y): 0.5 and 0.5 give 0.75.
float screen(float x, float y) { return x + y - x * y; }
float inv(float x, float y) { return 1.0f - x * y; }

float spline01(float t, vrel::SplineFn spline) {
  static const float kControl[2] = {0.0f, 1.0f};
  return spline(t, 2, kControl);
}

// rise(x) - rise(y), where rise(x) climbs from 0 at d = x - w to 1 at d = x;
// a hard step at x when w <= 0.
float soft_pulse(float a, float b, float w, float d, vrel::SplineFn spline) {
  auto rise = [&](float x) {
    // Written as a negation so that a NaN width also takes the hard step; the division below needs
    // w > 0.
    if (!(w > 0.0f)) return d < x ? 0.0f : 1.0f;
    if (d < x - w) return 0.0f;
    if (d > x) return 1.0f;
    return spline01((d - (x - w)) / w, spline);
  };
  return rise(a) - rise(b);
}

// The nearest and second-nearest element centres around (u, v) in the
// staggered layout: centres at the middle of every cell, alternate columns
// shifted by half a cell. Centres lie at height 0.
struct Nearest {
  float d1 = 1000.0f, d2 = 1000.0f;  // squared distances
  VVector c1{0.0f, 0.0f, 0.0f}, c2{0.0f, 0.0f, 0.0f};
};

// The 3 by 3 search covers the point's own cell and its neighbours. At (0.5, 0.5) the column at
// 0.5 is shifted, so its centres at heights 0 and 1 tie with d1 = d2 = 0.25.
Nearest staggered_centres(float u, float v) {
  Nearest n;
  const float fu = std::floor(u), fv = std::floor(v);
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      const float cx = fu + 0.5f + static_cast<float>(i);
      float cy = fv + 0.5f + static_cast<float>(j);
      if (fmod_positive(cx, 2.0f) < 1.0f) cy += 0.5f;
      const float d = (u - cx) * (u - cx) + (v - cy) * (v - cy);
      if (d < n.d1) {
        // The old nearest moves down to second place before it is overwritten; Hexagons needs both
        // centres.
        n.d2 = n.d1;
        n.c2 = n.c1;
        n.d1 = d;
        n.c1 = VVector{cx, cy, 0.0f};
      } else if (d < n.d2) {
        n.d2 = d;
        n.c2 = VVector{cx, cy, 0.0f};
      }
    }
  }
  return n;
}

}  // namespace

namespace vrel {

float soft_step(float a, float b, float x, SplineFn spline) {
  if (x < a) return 0.0f;
  // Tested after x < a, so an empty or reversed band becomes a step at a and never reaches the
  // division.
  if (!(b > a)) return 1.0f;
  if (x > b) return 1.0f;
  return spline01((x - a) / (b - a), spline);
}

float segment_distance(const VVector& p, const VVector& a, const VVector& b) {
  const VVector e = b - a, q = p - a;
  const float len2 = dot(e, e);
  // Clamping t makes points past an end measure to that end; a zero-length segment measures to a.
  const float t = len2 > 0.0f ? std::clamp(dot(q, e) / len2, 0.0f, 1.0f) : 0.0f;
  return length(q - t * e);
}

float pattern_coverage(PatternType type, const PatternSettings& s, float u, float v, float w,
                       SplineFn spline) {
  const float p = s.edge_softness;
  const float gx = s.gap, ex = s.element_size;
  const float cell = gx + ex;
  // At offset 0 the texture origin lands at 0.5, the middle of a unit cell.
  const float o = 0.5f - s.offset;
  if (type == PatternType::None) return 0.0f;
  if (type == PatternType::StaggeredCrosses) {
    // Crosses are scaled by the element size alone; the gap plays no part.
    const float k = s.scale / ex;
    if (!std::isfinite(k)) return 0.0f;
    const float uu = u * k + o, vv = v * k + o;
    const Nearest n = staggered_centres(uu, vv);
    // The arms are laid around the sample point and measured to the nearest centre, which by
    // symmetry equals a cross drawn at that centre. Each arm spans 0.2 either way and is thickened
    // by 0.2, so it reaches just under 0.4 from the centre.
    const float d1 = segment_distance(n.c1, {uu + 0.2f, vv, w}, {uu - 0.2f, vv, w});
    const float d2 = segment_distance(n.c1, {uu, vv + 0.2f, w}, {uu, vv - 0.2f, w});
    // Equal bounds make this a hard step, so edge_softness has no effect on crosses.
    const float s1 = 1.0f - soft_step(0.2f, 0.2f, d1, spline);
    const float s2 = 1.0f - soft_step(0.2f, 0.2f, d2, spline);
    return screen(s2, s1);
  }
  const float k = s.scale / cell;
  // A zero cell makes k infinite or NaN, which must not reach the floor and distance arithmetic.
  if (!std::isfinite(k)) return 0.0f;
  float uu = u * k + o;
  const float vv = v * k + o;
  // Half the element in cell units: gap 0.2 and element 0.8 give 0.4.
  const float radius = ex / cell * 0.5f;
  switch (type) {
    case PatternType::StaggeredDots: {
      const float d = std::sqrt(staggered_centres(uu, vv).d1);
      return 1.0f - soft_step(radius - p, radius, d, spline);
    }
    case PatternType::SquareDots: {
      const float fu = frac(uu), fv = frac(vv);
      // Height w counts here, so these dots are spheres; the staggered ones ignore w.
      const float d = std::sqrt((0.5f - fv) * (0.5f - fv) + (0.5f - fu) * (0.5f - fu) + w * w);
      return 1.0f - soft_step(radius - p, radius, d, spline);
    }
    case PatternType::Bricks: {
      // Halving vv gives a two-row period: vv = 0.5 yields 0.25 and stays, vv = 1.5 yields 0.75
      // and is shifted.
      float row = vv * 0.5f - std::trunc(vv * 0.5f);
      if (row < 0.0f) row += 1.0f;
      if (row > 0.5f) uu += s.stagger_shift;
      const float g = gx / cell;
      // Adding p / 2 centres each ramp on the brick's edge, since the ramps end at lo and hi. With
      // g = 0.2 and p = 0.1, lo is 0.15 and the rise runs from 0.05 to 0.15 around the edge at
      // 0.1.
      const float lo = g / 2.0f + p / 2.0f, hi = 1.0f - g / 2.0f + p / 2.0f;
      return soft_pulse(lo, hi, p, frac(vv), spline) * soft_pulse(lo, hi, p, frac(uu), spline);
    }
    case PatternType::TilesWithDiagonals: {
      const VVector q{frac(uu), frac(vv), w};
      float h = gx / cell * 0.5f;
      // Without a gap the lines would vanish, so they get a half-width of 0.1.
      if (h == 0.0f) h = 0.1f;
      auto line = [&](VVector a, VVector b) {
        return soft_step(h - p, h, segment_distance(q, a, b), spline);
      };
      const float left = line({0, 0, 0}, {0, 1, 0}), top = line({0, 1, 0}, {1, 1, 0});
      const float right = line({1, 1, 0}, {1, 0, 0}), bottom = line({1, 0, 0}, {0, 0, 0});
      const float diag1 = line({0, 0, 0}, {1, 1, 0}), diag2 = line({0, 1, 0}, {1, 0, 0});
      // Each line value is 0 on its line and 1 away from it, and the expression reduces to the
      // product of all six, so one line is enough to clear the coverage.
      return 1.0f - screen(screen(inv(bottom, right), inv(top, left)), inv(diag2, diag1));
    }
    case PatternType::Hexagons: {
      // The factor sqrt(3) / 2 puts all six neighbouring centres at equal distance in texture
      // space, which makes the hexagons regular.
      const float hv = v * (std::sqrt(3.0f) * k / 2.0f) + o;
      const Nearest n = staggered_centres(uu, hv);
      const VVector q{uu, hv, w};
      const float m = length(n.c1 - n.c2);
      const float sum = length(q - n.c1) + length(q - n.c2);
      // The difference of the two distances is 0 on a border but grows unevenly away from it. For
      // w = 0 it equals 2 m x / sum at distance x from the border, so scaling the threshold by m /
      // sum keeps the gap's half-width at gx / cell / 2 everywhere.
      const float h = gx / cell * m / sum;
      return soft_step(h - p, h, std::sqrt(n.d2) - std::sqrt(n.d1), spline);
    }
    default: return 0.0f;
  }
}

VColor pattern_blend(const VColor& c1, const VColor& c2, float b) {
  VColor c = mix(c1, c2, b);
  // Replaces the alpha that mix produced; color2's alpha does not enter here.
  c.a = std::clamp(c1.a + b, 0.0f, 1.0f);
  return c;
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Utility_PatternGenerator, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_PatternGenerator, kPatternParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_PatternGenerator_init(VState* state, PatternParams* p,
                                                    VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [] {
    return PatternInstance{1.0f, 0};
  });
}

VREL_EXPORT void vrel_Utility_PatternGenerator_exit(VState* state, PatternParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_PatternGenerator(VColor* result, VState* state, PatternParams* p,
                                                void*) {
  using vrel::ev;
  // The enum has a fixed underlying type, so any integer survives the cast and the range is
  // checked further down.
  const auto type = static_cast<vrel::PatternType>(ev(state, &p->pattern_type));
  const VColor color1 = ev(state, &p->color1);
  const VColor color2 = ev(state, &p->color2);
  const VTag shader = ev(state, &p->pattern_shader);
  // Read for the attached shaders they may run, as the renderer expects.
  ev(state, &p->unused_5);
  ev(state, &p->unused_6);
  const PatternInstance* inst = vrel::instance_data<PatternInstance>(state);
  vrel::PatternSettings s;
  s.offset = ev(state, &p->pattern_offset).x;
  s.gap = ev(state, &p->gap).x;
  s.edge_softness = ev(state, &p->edge_softness);
  const VVector point = ev(state, &p->point);
  s.element_size = ev(state, &p->element_size).x;
  s.stagger_shift = ev(state, &p->stagger_shift).x;
  // The fallback equals the value init stores, so the pattern is the same without instance data.
  s.scale = inst ? inst->scale : 1.0f;

  float b;
  if (type == vrel::PatternType::ShaderPattern) {
    VColor c{0.0f, 0.0f, 0.0f, 0.0f};
    // The pattern shader gets a zeroed request of its own instead of this call's argument. If it
    // fails, the function returns 0 with the result unwritten.
    RequestRecord request{};
    if (!vrel::call_shader(&c, VSHADER_TEXTURE, state, shader, &request)) return 0;
    // Coverage is the inverted mean of the channels: a white sample gives 0 and shows color1, a
    // black one gives 1 and shows color2.
    b = 1.0f - ((c.g + c.r) + c.b) / 3.0f;
  } else if (static_cast<int32_t>(type) >= 0 && type <= vrel::PatternType::ShaderPattern) {
    b = vrel::pattern_coverage(type, s, point.x, point.y, point.z, mi_spline);
  } else {
    b = color2.a;
  }
  *result = vrel::pattern_blend(color1, color2, b);
  return 1;
}
