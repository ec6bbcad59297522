// A solid smoke: absolute lattice noise summed over octaves, each octave
// drifting along a random offset with the phase, raised to a power; two
// colours, or the textures that replace them, blended in 8-bit fixed point.
#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Smoke.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The draws run in a fixed order, x then y then z for octave 0, then octave 1 and so on, so
// reordering the three assignments changes the pattern.
SmokeOffsets smoke_offsets() {
  SmokeOffsets o;
  table_rng rng(34147);
  // The low 15 bits, shifted by 16384 and divided by 16384, give a value in [-1, 1): a draw of
  // 24576 gives 8192 / 16384 = 0.5.
  auto offset = [&] {
    return static_cast<float>((rng.draw() & 0x7FFF) - 16384) * 0.00006103515625f;
  };
  for (int i = 0; i < kSmokeOctaves; ++i) {
    o.ox[i] = offset();
    o.oy[i] = offset();
    o.oz[i] = offset();
  }
  return o;
}

float smoke_value(const SmokeOffsets& o, int32_t iterations, float exponent, float phase,
                  VVector p) {
  // With a count of 0 or less the loop does not run and the sum stays 0.
  const int32_t n = iterations < kSmokeOctaves ? iterations : kSmokeOctaves;
  float x = p.x, y = p.y, z = p.z;
  float sum = 0.0f, e = 1.0f, d = 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float k = e * phase;
    // Octave i is sampled at 2^i times the position with weight 1 / 2^i, while its drift grows by
    // 2.4 per octave: octave 2 has position x 4, weight 1/4 and drift 5.76 x phase. At phase 0 the
    // offsets have no effect.
    sum += std::fabs(lattice_noise_3d(k * o.ox[i] + x, k * o.oy[i] + y, k * o.oz[i] + z)) / d;
    x *= 2.0f;
    y *= 2.0f;
    z *= 2.0f;
    d *= 2.0f;
    e *= 2.4f;
  }
  // The cap comes before the power, so a sum above 1 gives 1 whatever the exponent. The sum is
  // never negative, so the power has a valid base: 0.25 with exponent 0.5 gives 0.5.
  if (sum > 1.0f) return 1.0f;
  return std::pow(sum, exponent);
}

}  // namespace vrel

namespace {

constexpr char kFile[] = "vrel_Tex_Smoke";

struct SmokeParams {
  float size;
  int32_t iterations;
  float exponent;
  float phase;
  vrel::SolidSides sides;
  VTag coordinates;
  int32_t frame_buffer_value;
};
// A change of member or padding stops the build here; the field table below lists the same members
// in the same order and must change with the struct.
static_assert(sizeof(SmokeParams) == 72);
VREL_DESCRIBE(kSmokeParamFields, SmokeParams, VREL_FIELD(size, Scalar),
              VREL_FIELD(iterations, Integer), VREL_FIELD(exponent, Scalar),
              VREL_FIELD(phase, Scalar), VREL_SOLID_SIDES(sides), VREL_FIELD(coordinates, Tag),
              VREL_FIELD(frame_buffer_value, Integer));

// Resolves each parameter once, so the colour and bump code work from the copy and not from p.
SmokeParams evaluate(VState* state, SmokeParams* p) {
  using vrel::ev;
  SmokeParams q;
  q.size = ev(state, &p->size);
  q.iterations = ev(state, &p->iterations);
  q.exponent = ev(state, &p->exponent);
  q.phase = ev(state, &p->phase);
  q.sides = vrel::evaluate_sides(state, &p->sides);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

// Without instance data (no instance init ran) every offset is 0.
const vrel::SmokeOffsets& offsets(VState* state) {
  // With all offsets 0 the smoke still has its pattern, but the phase no longer moves it.
  static const vrel::SmokeOffsets kNone{};
  const auto* o = vrel::instance_data<vrel::SmokeOffsets>(state);
  return o ? *o : kNone;
}

VColor smoke_color(VState* state, const SmokeParams& q, const vrel::SmokeOffsets& o, void* arg) {
  const VVector point = vrel::solid_point(state, q.coordinates, arg);
  const float f = vrel::smoke_value(o, q.iterations, q.exponent, q.phase,
                                    point / (q.size == 0.0f ? 1.0f : q.size));
  return vrel::fixed_point_blend(q.sides.side1(state, arg), q.sides.side2(state, arg), f);
}

// The bump vector reads a size of 0 as 0.0001, where the colour reads it as 1.
VVector smoke_bump(VState* state, const SmokeParams& q, const vrel::SmokeOffsets& o, void* arg) {
  const float s = q.size == 0.0f ? 0.0001f : q.size;
  const vrel::PatternGradient g = vrel::pattern_gradient(
      state, q.coordinates, arg, [&](VVector p) { return p / s; },
      [&](VVector p) { return vrel::smoke_value(o, q.iterations, q.exponent, q.phase, p); }, 0.1f);
  RequestRecord local = vrel::local_request(arg);
  return vrel::value_weighted_bump(state, q.sides, g.g, g.v, &local);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Smoke, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Smoke, kSmokeParamFields, vrel::FieldKind::Color);

// The octave offsets are drawn once per instance, under the global lock.
VREL_EXPORT void vrel_Tex_Smoke_init(VState* state, SmokeParams* p, VBool* inst_init) {
  // A null p marks the call for the shader as a whole rather than for one instance; the noise
  // tables are prepared then.
  if (!p) vrel::noise_tables_init(state);
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [state] {
    mi_lock(state->global_lock);
    const vrel::SmokeOffsets o = vrel::smoke_offsets();
    mi_unlock(state->global_lock);
    return o;
  });
}

VREL_EXPORT void vrel_Tex_Smoke_exit(VState* state, SmokeParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Tex_Smoke(VColor* result, VState* state, SmokeParams* p, void* arg) {
  const SmokeParams q = evaluate(state, p);
  const vrel::SmokeOffsets& o = offsets(state);
  // The two lambdas hold q and o by reference, so they must not outlive this call.
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::Untouched,
      [&] { return smoke_color(state, q, o, arg); }, [&] { return smoke_bump(state, q, o, arg); });
}
