// A solid noise texture: two colours, or the textures that replace them,
// blended by thresholded 4-D lattice noise at the texture-space point, the
// fourth coordinate an animatable phase. The footprint cuts octaves and
// fades distant samples to the texture's mean; for a bump request the
// texture returns the gradient of its intensity.
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Utility_Noise.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

[[gnu::always_inline]] inline float noise4(const NoiseSettings& s, VVector q, float freq) {
  if (s.slice) return lattice_noise_4d_slice(*s.slice, q.x, q.y, q.z, freq);
  return lattice_noise_4d_octave(q.x, q.y, q.z, s.phase, freq);
}

// The frequencies of the octave sums are powers of two, so dividing by one
// is multiplying by its inverse, exactly.
float fractal_sum(const NoiseSettings& s, VVector q, float f) {
  float sum = 0.0f, freq = 1.0f, inverse = 1.0f;
  while (f >= 1.0f) {
    sum += noise4(s, q, freq) * inverse;
    f -= 1.0f;
    freq *= 2.0f;
    inverse *= 0.5f;
  }
  if (f > 0.0f) sum += noise4(s, q, freq) * f * inverse;
  return sum;
}

float s_curve(float t) { return t * t * (3.0f - 2.0f * t); }

// Where v lies in [lo, hi]; a band that rounds to nothing is a step.
float band_position(float v, float lo, float hi) {
  const float d = hi - lo;
  return d > 0.0f ? (v - lo) / d : 1.0f;
}

}  // namespace

DetailLevels noise_detail_levels(const NoiseSettings& s, VVector f) {
  if (!s.ready) return {s.levels, 0.0f};
  float a = (std::fabs(f.x) + std::fabs(f.y) + std::fabs(f.z)) / 3.0f / s.size;
  if (a < 0.00001f) a = 0.00001f;
  const float n = static_cast<float>(std::log(1.0 / static_cast<double>(a)) / 0.6931478);
  return {s.levels < n ? s.levels : n, std::fmin(0.2f * a, 0.4f)};
}

float noise_turbulence(const NoiseSettings& s, VVector q, float levels) {
  float sum = 0.0f, freq = 1.0f, inverse = 1.0f;
  float L = levels, E = s.levels;
  while (L >= 1.0f) {
    sum += std::fabs(noise4(s, q, freq)) * inverse;
    L -= 1.0f;
    E -= 1.0f;
    freq *= 2.0f;
    inverse *= 0.5f;
  }
  if (L > 0.0f) sum += std::fabs(noise4(s, q, freq)) * L * inverse;
  // The octaves the level of detail cut, each at the mean absolute noise.
  // Once the frequency overflows every further term is exactly 0, so the
  // sum ends there whatever `levels` asks for.
  if (s.ready && E > L && E >= 1.0f) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float k = (1.0f - L) / freq;
    freq *= 2.0f;
    float R = E - 1.0f;
    while (R >= 1.0f && freq < kInf) {
      k += 1.0f / freq;
      freq *= 2.0f;
      R -= 1.0f;
    }
    if (R > 0.0f && freq < kInf) k += R / freq;
    sum += k * s.mean_abs_noise;
  }
  return sum;
}

float smooth_threshold(float v, float low, float high, float w) {
  if (v < low - w) return 0.0f;
  if (v > high + w) return 1.0f;
  if (v < low + w) return s_curve(band_position(v, low - w, low + w)) * (v - low) / (high - low);
  if (v < high - w) return (v - low) / (high - low);
  const float k = s_curve(band_position(v, high - w, high + w));
  return (v - low) * (1.0f - k) / (high - low) + k;
}

float noise_value(const NoiseSettings& s, VVector q, float levels, float width) {
  if (levels < -3.0f) return s.mean_value;
  const float f = levels < 1.0f ? 1.0f : (levels > 31.0f ? 31.0f : levels);
  float raw;
  switch (static_cast<NoiseType>(s.noise_type)) {
    case NoiseType::Regular: raw = (noise4(s, q, 1.0f) + 1.0f) * 0.5f; break;
    case NoiseType::Fractal: raw = (fractal_sum(s, q, f) + 1.0f) * 0.5f; break;
    case NoiseType::Turbulence: raw = noise_turbulence(s, q, f); break;
    default: raw = 0.0f;
  }
  const float low = s.threshold_low, high = s.threshold_high;
  float v = raw;
  if (high > low) {
    if (s.ready)
      v = smooth_threshold(raw, low, high, width);
    else
      v = raw < low ? 0.0f : (raw > high ? 1.0f : (raw - low) / (high - low));
  }
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  if (s.ready && levels < 1.0f) {
    const float m = (levels + 4.0f - 1.0f) * 0.25f;
    v = (1.0f - m) * s.mean_value + m * v;
  }
  return v;
}

void noise_means(NoiseSettings& s) {
  table_rng rng(1345);
  s.ready = false;
  auto coordinate = [&] { return static_cast<float>(rng.draw()) / 100.0f; };
  float sum = 0.0f;
  for (int i = 0; i < 10000; ++i) {
    const float x = coordinate(), y = coordinate(), z = coordinate();
    sum += noise_value(s, {x, y, z}, s.levels, 0.0f);
  }
  s.mean_value = sum / 10000.0f;
  if (s.mean_abs_noise < 0.0f) {
    float abs_sum = 0.0f;
    for (int i = 0; i < 10000; ++i) {
      const float x = coordinate(), y = coordinate(), z = coordinate(), w = coordinate();
      abs_sum += std::fabs(lattice_noise_4d(x, y, z, w));
    }
    s.mean_abs_noise = abs_sum / 10000.0f;
  }
  s.ready = true;
}

}  // namespace vrel

namespace {

constexpr char kFile[] = "vrel_Utility_Noise";

struct NoiseParams {
  vrel::SolidSides sides;
  float size;
  float phase;
  float levels;
  float threshold_low;
  float threshold_high;
  int32_t noise_type;
  VTag coordinates;
  VTag output;
  int32_t frame_buffer_value;
};
static_assert(sizeof(NoiseParams) == 84);
VREL_DESCRIBE(kNoiseParamFields, NoiseParams, VREL_SOLID_SIDES(sides), VREL_FIELD(size, Scalar),
              VREL_FIELD(phase, Scalar), VREL_FIELD(levels, Scalar),
              VREL_FIELD(threshold_low, Scalar), VREL_FIELD(threshold_high, Scalar),
              VREL_FIELD(noise_type, Integer), VREL_FIELD(coordinates, Tag),
              VREL_FIELD(output, Tag), VREL_FIELD(frame_buffer_value, Integer));

struct NoiseInstance {
  float mean_abs_noise;
  float mean_value;
  float size;
  int32_t ready;
  vrel::LatticeSlice4d* slice;  // the noise at the phase the instance was made with
};

NoiseParams evaluate(VState* state, NoiseParams* p) {
  using vrel::ev;
  NoiseParams q;
  q.sides = vrel::evaluate_sides(state, &p->sides);
  q.size = ev(state, &p->size);
  q.phase = ev(state, &p->phase);
  q.levels = ev(state, &p->levels);
  q.threshold_low = ev(state, &p->threshold_low);
  q.threshold_high = ev(state, &p->threshold_high);
  q.noise_type = ev(state, &p->noise_type);
  q.coordinates = ev(state, &p->coordinates);
  q.output = ev(state, &p->output);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

// The instance's slice serves while the phase is the one it was made at (a
// phase attached to a shader may differ from sample to sample).
vrel::NoiseSettings settings(const NoiseParams& q, const NoiseInstance& inst) {
  const bool same_phase = inst.slice && std::memcmp(&inst.slice->w, &q.phase, sizeof q.phase) == 0;
  return {q.noise_type,     q.levels,
          q.phase,          q.threshold_low,
          q.threshold_high, inst.size,
          inst.mean_value,  inst.mean_abs_noise,
          inst.ready != 0,  same_phase ? inst.slice : nullptr};
}

// Without instance data (no instance init ran) the texture has no means yet.
NoiseInstance instance_or_default(VState* state, const NoiseParams& q) {
  if (const auto* inst = vrel::instance_data<NoiseInstance>(state)) return *inst;
  return {0.0f, 0.0f, vrel::noise_cell_size(q.size), 0, nullptr};
}

VColor noise_color(VState* state, const NoiseParams& q, const vrel::NoiseSettings& s, void* arg) {
  const vrel::SolidCoordinates c =
      vrel::solid_coordinates(state, q.coordinates, arg, kXYZCoordFootprint);
  const vrel::DetailLevels d = vrel::noise_detail_levels(s, c.footprint);
  const float n = vrel::noise_value(s, c.point / s.size, d.levels, d.width);
  const VColor c1 = q.sides.side1(state, arg);
  const VColor c2 = q.sides.side2(state, arg);
  VColor result = vrel::mix(c1, c2, n);
  if (q.output) vrel::call_shader(&result, VSHADER_TEXTURE, state, q.output, arg);
  return result;
}

// The gradient of the noise value from differences a tenth of a unit along
// each of the generator's axes.
VVector noise_bump(VState* state, const NoiseParams& q, const vrel::NoiseSettings& s, void* arg) {
  const vrel::SolidCoordinates c =
      vrel::solid_coordinates(state, q.coordinates, arg, kXYZCoordFootprint | kXYZCoordAxes);
  const VVector p = c.point / s.size;
  const vrel::DetailLevels d = vrel::noise_detail_levels(s, c.footprint);
  auto value = [&](VVector x) { return vrel::noise_value(s, x, d.levels, d.width); };
  const VVector g = vrel::object_gradient_to_internal(
      state, vrel::axis_differences(value, p, value(p), c.axis, 0.1f));
  RequestRecord local = vrel::local_request(arg);
  VVector result = vrel::color_weighted_bump(
      state, q.sides, g, &local, [&](RequestRecord* r) { return noise_color(state, q, s, r); });
  if (q.output)
    vrel::call_vector_shader(&result, VSHADER_TEXTURE, state, q.output,
                             q.sides.any_map() ? &local : arg);
  return result;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Noise, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Noise, kNoiseParamFields, vrel::FieldKind::Color);

// The means are computed once per instance, under the global lock, with
// the slice of the noise at the instance's phase.
VREL_EXPORT void vrel_Utility_Noise_init(VState* state, NoiseParams* p, VBool* inst_init) {
  if (!p) vrel::noise_tables_init(state);
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] {
    const NoiseParams q = evaluate(state, p);
    auto* slice = static_cast<vrel::LatticeSlice4d*>(
        mi_mem_int_allocate(kFile, __LINE__, sizeof(vrel::LatticeSlice4d)));
    vrel::lattice_slice_4d_init(slice, q.phase);
    NoiseInstance inst{-1.0f, 0.0f, vrel::noise_cell_size(q.size), 0, slice};
    vrel::NoiseSettings s = settings(q, inst);
    mi_lock(state->global_lock);
    vrel::noise_means(s);
    mi_unlock(state->global_lock);
    inst.mean_value = s.mean_value;
    inst.mean_abs_noise = s.mean_abs_noise;
    inst.ready = 1;
    return inst;
  });
}

VREL_EXPORT void vrel_Utility_Noise_exit(VState* state, NoiseParams* p) {
  if (!p) return;
  if (const auto* inst = vrel::instance_data<NoiseInstance>(state))
    mi_mem_int_release(kFile, __LINE__, inst->slice);
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_Noise(VColor* result, VState* state, NoiseParams* p, void* arg) {
  const NoiseParams q = evaluate(state, p);
  const vrel::NoiseSettings s = settings(q, instance_or_default(state, q));
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::One,
      [&] { return noise_color(state, q, s, arg); }, [&] { return noise_bump(state, q, s, arg); });
}
