// A colour ramp over a position in [0, 1]. The position comes from the
// (u, v) point through one of several shapes, from the light falling on the
// surface or from its facing ratio, perturbed by thresholded gradient noise.
// Like the checker, the texture obtains (u, v) by handing its UV coordinate
// shader a lookup request; the keys are sorted once per instance.
#include "procedural/vrel_Tex_Gradient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/light_iteration.h"
#include "procedural/noise.h"
#include "texspace/uv_lookup_callbacks.h"
#include "texspace/uv_texture_calls.h"
#include "vrel/texture_requests.h"

namespace {

constexpr char kFile[] = "vrel_Tex_Gradient";

struct GradientParams {
  int32_t gradient_type;
  int32_t interpolation;
  float noise_amount;
  float noise_size;
  float noise_phase;
  int32_t noise_type;
  float noise_levels;
  float threshold_low;
  float threshold_high;
  float threshold_smooth;
  VTag coordinates;
  int32_t key_positions_start, key_positions_count;
  float key_positions_slot;
  int32_t key_interpolations_start, key_interpolations_count;
  int32_t key_interpolations_slot;
  int32_t key_colors_start, key_colors_count;
  VColor key_colors_slot;
};
static_assert(offsetof(GradientParams, key_positions_start) == 44);
static_assert(offsetof(GradientParams, key_colors_slot) == 76);
static_assert(sizeof(GradientParams) == 92);
VREL_DESCRIBE(kGradientParamFields, GradientParams, VREL_FIELD(gradient_type, Integer),
              VREL_FIELD(interpolation, Integer), VREL_FIELD(noise_amount, Scalar),
              VREL_FIELD(noise_size, Scalar), VREL_FIELD(noise_phase, Scalar),
              VREL_FIELD(noise_type, Integer), VREL_FIELD(noise_levels, Scalar),
              VREL_FIELD(threshold_low, Scalar), VREL_FIELD(threshold_high, Scalar),
              VREL_FIELD(threshold_smooth, Scalar), VREL_FIELD(coordinates, Tag),
              VREL_ARRAY(key_positions, Scalar), VREL_ARRAY(key_interpolations, Integer),
              VREL_ARRAY(key_colors, Color));

// More keys than any ramp needs; the parameter area bounds them anyway.
constexpr int32_t kMaxKeys = 1 << 20;
// Beyond this many octaves each adds less than 2^-31 of the value.
constexpr float kMaxNoiseLevels = 31.0f;

struct GradientInstance {
  vrel::GradientType type;
  float noise_amount;
  float noise_frequency;  // 20 / noise_size, 0 when noise_size is 0
  float noise_phase;
  vrel::GradientNoise noise;
  int32_t key_count;
  vrel::GradientKey* keys;  // key_count keys and the sentinel
};

// The ease curves of the slow-start and fast-start keys: base^(ln d / ln 0.5),
// that is d^(ln base / ln 0.5); 0 at d = 0.
float ease(float base, float d) { return std::pow(base, std::log(d) / std::log(0.5f)); }

// NaN reads as 0.
float clamp01(float p) {
  if (!(p > 0.0f)) return 0.0f;
  return p < 1.0f ? p : 1.0f;
}

// An angle in degrees, as the shapes measure it.
float degrees(float radians) { return radians * (180.0f / vrel::kPi); }

// The angle in degrees between (x, y) and the +y axis; 90 for the zero vector.
float angle_from_y(float x, float y) {
  const float len = std::sqrt(x * x + y * y);
  const float c = len > 0.0f ? std::clamp(y / len, -1.0f, 1.0f) : 0.0f;
  return degrees(std::acos(c));
}

}  // namespace

namespace vrel {

int32_t build_gradient_keys(GradientKey* keys, int32_t n) {
  GradientKey* end = std::partition(keys, keys + n,
                                    [](const GradientKey& k) { return std::isfinite(k.position); });
  std::sort(keys, end, [](const GradientKey& a, const GradientKey& b) {
    return a.position < b.position || (a.position == b.position && a.index < b.index);
  });
  const int32_t kept = static_cast<int32_t>(end - keys);
  for (int32_t j = 0; j < kept; ++j) {
    float inv = 0.0f;
    if (j + 1 < kept && keys[j + 1].position != keys[j].position)
      inv = 1.0f / (keys[j + 1].position - keys[j].position);
    // Keys a few denormals apart would give an infinite span.
    keys[j].inverse_span = std::isfinite(inv) ? inv : 0.0f;
  }
  keys[kept] = GradientKey{};
  keys[kept].position = kSentinelPosition;
  return kept;
}

int32_t ramp_key_index(const GradientKey* keys, int32_t n, float p) {
  if (n <= 0 || !(p >= keys[0].position)) return 0;
  // The first key above p; its predecessor is the last key at or below p.
  const GradientKey* above = std::upper_bound(
      keys, keys + n, p, [](float x, const GradientKey& k) { return x < k.position; });
  return static_cast<int32_t>(above - keys) - 1;
}

VColor ramp_color(const GradientKey* keys, int32_t n, float p, SplineFn spline) {
  static const float kSplineControl[6] = {0.0f, 0.0f, 0.4f, 0.6f, 1.0f, 1.0f};
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  if (n > 0) {
    const int32_t i = ramp_key_index(keys, n, p);
    const GradientKey& k = keys[i];
    c = k.color;
    if (k.interpolation == KeyInterpolation::Solid) return c;
    // Below the first key the span would run backwards: the first colour.
    float d = p >= k.position ? (p - k.position) * k.inverse_span : 0.0f;
    switch (k.interpolation) {
      case KeyInterpolation::SlowStart: d = ease(0.35f, d); break;
      case KeyInterpolation::Spline: d = spline(d, 6, kSplineControl); break;
      case KeyInterpolation::FastStart: d = ease(0.65f, d); break;
      default: break;
    }
    if (d != 0.0f) c = c + (keys[i + 1].color - c) * d;
  }
  if (c.a == 0.0f) c.a = 1.0f;
  return c;
}

float gradient_shape(GradientType type, float u, float v) {
  const float du = std::fabs(u - 0.5f) * 2.0f, dv = std::fabs(v - 0.5f) * 2.0f;
  switch (type) {
    case GradientType::Box: return std::fmin(std::fmax(du, dv), 1.0f);
    case GradientType::Diagonal: return std::sqrt((u - v) * (u - v) + (v - u) * (v - u));
    case GradientType::Ratio:
      if (!(u > 0.0f)) return u;
      return v / u <= 1.0f ? v / u : u / v;
    case GradientType::Radial:
      return std::fmin(2.0f * std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)), 1.0f);
    case GradientType::Spiral: {
      const float a = angle_from_y(u - 0.5f, v - 0.5f);
      return std::fmin(u > 0.5f ? (360.0f - a) / 360.0f : a / 360.0f, 1.0f);
    }
    case GradientType::Sweep: return std::fmin(angle_from_y(u, v) / 90.0f, 1.0f);
    case GradientType::Cross: return 1.0f - std::fmin(std::fmin(du, dv), 1.0f);
    default: return u;
  }
}

float soft_clamp(float a, float lo, float hi, float w) {
  if (a <= lo - w) return lo;
  if (a >= hi + w) return hi;
  if (lo + w <= a && a <= hi - w) return a;
  if (lo - w < a && a < lo + w) {
    const float t = (a - (lo - w)) / (2.0f * w);
    return t * t * w + lo;
  }
  const float t = (hi + w - a) / (2.0f * w);
  return hi - t * t * w;
}

float gradient_noise(const GradientNoise& noise, float x, float y, float z) {
  float e = 0.0f;
  switch (noise.type) {
    case GradientNoiseType::Regular: e = reference_noise_3d(x, y, z); break;
    case GradientNoiseType::Fractal:
    case GradientNoiseType::Turbulence: {
      const bool turbulence = noise.type == GradientNoiseType::Turbulence;
      auto octave = [&](float f) {
        const float r = reference_noise_3d(f * x, f * y, f * z);
        return turbulence ? std::fabs(r) : r;
      };
      float levels = std::fmin(noise.levels, kMaxNoiseLevels);
      float freq = 1.0f;
      for (; levels >= 1.0f; levels -= 1.0f, freq *= 2.0f) e += octave(freq) / freq;
      if (levels > 0.0f) e += octave(freq) * levels / freq;
      break;
    }
    default: break;
  }
  return soft_clamp((e + 1.0f) * 0.5f, noise.low, noise.high, noise.knee) * 2.0f - 1.0f;
}

}  // namespace vrel

namespace {

// The light falling on the point from one light: colour x cosine summed over
// the light's samples in front of the surface, averaged when the light
// reports several.
void light_illumination(VState* state, VTag light, LightReport*, void* user) {
  VColor sum{0.0f, 0.0f, 0.0f, 0.0f}, c;
  VVector dir;
  float cosine = 0.0f;
  int samples = 0;
  while (mi_sample_light(&c, &dir, &cosine, state, light, &samples))
    if (cosine > 0.0f) sum += c * cosine;
  if (samples > 1) sum *= 1.0f / static_cast<float>(samples);
  auto* acc = static_cast<VColor*>(user);
  acc->r += sum.r;
  acc->g += sum.g;
  acc->b += sum.b;
}

float gradient_position(VState* state, const GradientInstance& g, float u, float v) {
  float p;
  if (g.type == vrel::GradientType::Lighting) {
    VColor acc{0.0f, 0.0f, 0.0f, 0.0f};
    vrel::for_each_light(state, light_illumination, &acc);
    p = ((acc.g + acc.r) + acc.b) / 3.0f;
  } else if (g.type == vrel::GradientType::Facing) {
    p = -vrel::dot(state->dir, state->normal);
  } else {
    p = vrel::gradient_shape(g.type, u, v);
  }
  if (g.noise_amount != 0.0f) {
    const float f = g.noise_frequency;
    p += g.noise_amount * vrel::gradient_noise(g.noise, f * u + 1.0f, f * v + 1.0f, g.noise_phase);
  }
  return clamp01(p);
}

// The keys of the three arrays, as many as the shortest holds.
int32_t read_keys(VState* state, GradientParams* p, int32_t interpolation,
                  vrel::GradientKey** keys) {
  using vrel::array_range;
  using vrel::ev;
  const vrel::ArrayRange pos =
      array_range(state, ev(state, &p->key_positions_start), ev(state, &p->key_positions_count),
                  offsetof(GradientParams, key_positions_slot), sizeof(float), kMaxKeys);
  const vrel::ArrayRange kind = array_range(
      state, ev(state, &p->key_interpolations_start), ev(state, &p->key_interpolations_count),
      offsetof(GradientParams, key_interpolations_slot), sizeof(int32_t), kMaxKeys);
  const vrel::ArrayRange col =
      array_range(state, ev(state, &p->key_colors_start), ev(state, &p->key_colors_count),
                  offsetof(GradientParams, key_colors_slot), sizeof(VColor), kMaxKeys);
  const int32_t n = std::min({pos.count, kind.count, col.count});
  *keys = static_cast<vrel::GradientKey*>(mi_mem_int_allocate(
      kFile, __LINE__, (static_cast<size_t>(n) + 1) * sizeof(vrel::GradientKey)));
  for (int32_t k = 0; k < n; ++k) {
    vrel::GradientKey& key = (*keys)[k];
    key.position = ev(state, &p->key_positions_slot + pos.start + k);
    key.index = k;
    key.interpolation = static_cast<vrel::KeyInterpolation>(
        interpolation ? interpolation : ev(state, &p->key_interpolations_slot + kind.start + k));
    key.color = ev(state, &p->key_colors_slot + col.start + k);
  }
  return vrel::build_gradient_keys(*keys, n);
}

}  // namespace

namespace vrel {

VColor* gradient_point_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                              float v) {
  const auto* g = static_cast<const GradientInstance*>(request->texture_data);
  *out = g ? ramp_color(g->keys, g->key_count, gradient_position(state, *g, u, v), mi_spline)
           : VColor{0.0f, 0.0f, 0.0f, 1.0f};
  return out;
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Tex_Gradient, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Gradient, kGradientParamFields, vrel::FieldKind::Color);

// The reference permutation the noise uses is constant data: the
// shader-level call has nothing to build.
VREL_EXPORT void vrel_Tex_Gradient_init(VState* state, GradientParams* p, VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] {
    using vrel::ev;
    GradientInstance g{};
    g.type = static_cast<vrel::GradientType>(ev(state, &p->gradient_type));
    g.noise_amount = ev(state, &p->noise_amount);
    const float size = ev(state, &p->noise_size);
    g.noise_frequency = size != 0.0f ? 20.0f / size : 0.0f;
    g.noise_phase = ev(state, &p->noise_phase);
    g.noise.type = static_cast<vrel::GradientNoiseType>(ev(state, &p->noise_type));
    g.noise.levels = ev(state, &p->noise_levels);
    float low = ev(state, &p->threshold_low), high = ev(state, &p->threshold_high);
    if (low > high) std::swap(low, high);
    g.noise.low = low;
    g.noise.high = high;
    g.noise.knee = (high - low) * 0.5f * ev(state, &p->threshold_smooth);
    g.key_count = read_keys(state, p, ev(state, &p->interpolation), &g.keys);
    return g;
  });
}

VREL_EXPORT void vrel_Tex_Gradient_exit(VState* state, GradientParams* p) {
  if (!p) return;
  if (const auto* g = vrel::instance_data<GradientInstance>(state))
    mi_mem_int_release(kFile, __LINE__, g->keys);
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Tex_Gradient(VColor* result, VState* state, GradientParams* p, void* arg) {
  const VTag coordinates = vrel::ev(state, &p->coordinates);
  if (!coordinates) {
    *result = VColor{0.0f, 0.0f, 0.0f, 1.0f};
    return 0;
  }
  UVLookupRequest lookup =
      vrel::uv_lookup_request(&vrel::gradient_point_lookup, nullptr, nullptr, arg, false);
  lookup.texture_data = vrel::instance_data<GradientInstance>(state);
  const int32_t kind = request_kind_of(arg);
  if (kind < kRequestColor || kind > kRequestBump) return 1;
  if (kind == kRequestBump)
    vrel::uv_bump(result, state, coordinates, &lookup);
  else
    vrel::call_color_shader(result, VSHADER_TEXTURE, state, coordinates, &lookup);
  return 1;
}
