// A solid speckle: six octaves of clamped lattice noise blend two colours,
// or the textures that replace them.
#include "procedural/vrel_Tex_Speckle.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The scale serves as both frequency and divisor: at k = 2 it is 4, and a noise value of 0.5 adds
// (0.5 + 1) x 0.5 / 4 = 0.1875.
float speckle_value(VVector p) {
  float sum = 0.0f, scale = 1.0f;
  for (int k = 0; k < 6; ++k) {
    sum += (lattice_noise_3d_clamped(scale * p.x, scale * p.y, scale * p.z) + 1.0f) * 0.5f / scale;
    scale *= 2.0f;
  }
  return sum;
}

}  // namespace vrel

namespace {

struct SpeckleParams {
  float size;
  vrel::SolidSides sides;
  VTag coordinates;
  int32_t frame_buffer_value;
};
// Pins the layout that the field table below describes; a new member has to appear in both and in
// evaluate.
static_assert(sizeof(SpeckleParams) == 60);
VREL_DESCRIBE(kSpeckleParamFields, SpeckleParams, VREL_FIELD(size, Scalar), VREL_SOLID_SIDES(sides),
              VREL_FIELD(coordinates, Tag), VREL_FIELD(frame_buffer_value, Integer));

// Resolves each parameter once per call; the colour and bump code read only this copy.
SpeckleParams evaluate(VState* state, SpeckleParams* p) {
  using vrel::ev;
  SpeckleParams q;
  q.size = ev(state, &p->size);
  q.sides = vrel::evaluate_sides(state, &p->sides);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

// The pattern's point: ten speckles per unit of size.
VVector pattern_point(const SpeckleParams& q, VVector p) {
  // A size of 0 is read as 0.0001 to avoid dividing by zero. A size of 2 multiplies the point by
  // 5. Colour and bump both come through here, so they see the same pattern.
  const float s = q.size == 0.0f ? 0.0001f : q.size;
  return p * 10.0f / s;
}

VColor speckle_color(VState* state, const SpeckleParams& q, void* arg) {
  const VVector point = vrel::solid_point(state, q.coordinates, arg);
  const float f = vrel::speckle_value(pattern_point(q, point));
  // The sum can reach 1.96875, so it is capped at 1 to keep the mix from passing the second side.
  // No lower cap is needed, as no octave adds a negative amount.
  return vrel::mix(q.sides.side1(state, arg), q.sides.side2(state, arg), f > 1.0f ? 1.0f : f);
}

// The maps are weighted by the pattern value as it is, above 1 too.
VVector speckle_bump(VState* state, const SpeckleParams& q, void* arg) {
  const vrel::PatternGradient g = vrel::pattern_gradient(
      state, q.coordinates, arg, [&](VVector p) { return pattern_point(q, p); },
      [](VVector p) { return vrel::speckle_value(p); }, 0.1f);
  RequestRecord local = vrel::local_request(arg);
  return vrel::value_weighted_bump(state, q.sides, g.g, g.v, &local);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Speckle, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Speckle, kSpeckleParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Tex_Speckle_init(VState* state, SpeckleParams* p, VBool* inst_init) {
  // Only the shared noise tables are needed; the pattern depends on nothing that is kept per
  // instance.
  vrel::noise_tables_only_init(state, p, inst_init);
}

VREL_EXPORT VBool vrel_Tex_Speckle(VColor* result, VState* state, SpeckleParams* p, void* arg) {
  const SpeckleParams q = evaluate(state, p);
  // The lambdas refer to the local q, so they are valid only during this call.
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::Untouched,
      [&] { return speckle_color(state, q, arg); }, [&] { return speckle_bump(state, q, arg); });
}
