// Bump nodes that move the shading normal by the vectors of attached bump
// textures: `vrel_Utility_Bump` by one, scaled by an amount, and
// `vrel_Utility_Mix3Bump` by a weighted mix of up to three.
#include "utility/vrel_Utility_Bump.h"

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The amount scales the finished sum. With v0 = (0, 0, 1) at weight 1, v1 = (0.2, 0, 0) at weight
// 0.5, a zero v2 and amount 2, the sum (0.1, 0, 1) becomes (0.2, 0, 2). The test is on the signed
// sum, so (0.5, -0.5, 0) adds nothing at any weight.
VVector mix_bump_vectors(const VVector v[3], const float w[3], float amount) {
  VVector m = v[0] * w[0];
  for (int i = 1; i < 3; ++i)
    if (v[i].x + v[i].y + v[i].z != 0.0f && w[i] != 0.0f) m += v[i] * w[i];
  return m * amount;
}

}  // namespace vrel

namespace {

using vrel::ev;

constexpr char kFile[] = "vrel_Utility_Bump";

struct BumpParams {
  float bump_amount;
  VTag bump_shader;
};
VREL_DESCRIBE(kBumpParamFields, BumpParams, VREL_FIELD(bump_amount, Scalar),
              VREL_FIELD(bump_shader, Tag));

struct BumpData {
  RequestRecord bump_request;  // (bump, surface, 0)
};

struct Mix3BumpParams {
  VTag bump_shader1;
  float weight1;
  VTag bump_shader2;
  float weight2;
  VTag bump_shader3;
  float weight3;
  float bump_amount;  // -1: no result; 0 reads as 1
  VBool apply_to_normal;
};
// Eight four-byte parameters without padding; a change here must be matched in the field
// descriptions below.
static_assert(sizeof(Mix3BumpParams) == 32);
VREL_DESCRIBE(kMix3BumpParamFields, Mix3BumpParams, VREL_FIELD(bump_shader1, Tag),
              VREL_FIELD(weight1, Scalar), VREL_FIELD(bump_shader2, Tag),
              VREL_FIELD(weight2, Scalar), VREL_FIELD(bump_shader3, Tag),
              VREL_FIELD(weight3, Scalar), VREL_FIELD(bump_amount, Scalar),
              VREL_FIELD(apply_to_normal, Boolean));

// Compared exactly: -0.5 is an ordinary amount that bends the normal the opposite way.
constexpr float kNoBump = -1.0f;

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Bump, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Bump, kBumpParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_Bump_init(VState* state, BumpParams* p, VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [] {
    return BumpData{RequestRecord{kRequestBump, kCoordinateSurface, 0}};
  });
}

VREL_EXPORT void vrel_Utility_Bump_exit(VState* state, BumpParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

// Works only through state->normal; the result argument is left unwritten. Without a shader or
// instance data, or when the call fails, the normal stays as it was and the node still returns 1.
VREL_EXPORT VBool vrel_Utility_Bump(void*, VState* state, BumpParams* p, void*) {
  const float amount = ev(state, &p->bump_amount);
  const VTag shader = ev(state, &p->bump_shader);
  const auto* d = vrel::instance_data<BumpData>(state);
  if (!shader || !d) return 1;
  // The shader receives a pointer, so it gets a copy and the instance's record stays as init built
  // it.
  RequestRecord request = d->bump_request;
  VColor v{0.0f, 0.0f, 0.0f, 0.0f};
  if (!vrel::call_shader(&v, VSHADER_TEXTURE, state, shader, &request)) return 1;
  // For normal (0, 0, 1), vector (1, 0, 0) and amount 0.75 the sum (0.75, 0, 1) has length 1.25,
  // which gives (0.6, 0, 0.8).
  state->normal = vrel::normalize(state->normal + amount * VVector{v.r, v.g, v.b});
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Mix3Bump, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Mix3Bump, kMix3BumpParamFields, vrel::FieldKind::Color);

// Needs no instance data, as the request is built on each call. Both returns of 0 come before the
// result or the normal is written.
VREL_EXPORT VBool vrel_Utility_Mix3Bump(VColor* result, VState* state, Mix3BumpParams* p, void*) {
  float amount = ev(state, &p->bump_amount);
  if (amount == kNoBump) return 0;
  if (amount == 0.0f) amount = 1.0f;
  const VTag shaders[3] = {ev(state, &p->bump_shader1), ev(state, &p->bump_shader2),
                           ev(state, &p->bump_shader3)};
  const float weights[3] = {ev(state, &p->weight1), ev(state, &p->weight2), ev(state, &p->weight3)};
  const VBool apply = ev(state, &p->apply_to_normal);
  RequestRecord request{kRequestBump, kCoordinateSurface, 0};
  VVector v[3];
  for (int i = 0; i < 3; ++i) {
    VColor r{0.0f, 0.0f, 0.0f, 1.0f};
    // A slot of weight 0 is not called, so its shader may be unset; its vector stays zero in the
    // mix.
    if (weights[i] != 0.0f) {
      void* const pri = state->pri;
      const VBool ok = vrel::call_shader(&r, VSHADER_TEXTURE, state, shaders[i], &request);
      // Changes the second and third shaders make to the hit primitive are undone, even when they
      // fail. A change by the first one stays, and the later two start from it.
      if (i > 0) state->pri = pri;
      if (!ok) return 0;
    }
    v[i] = VVector{r.r, r.g, r.b};
  }
  const VVector m = vrel::mix_bump_vectors(v, weights, amount);
  *result = VColor{m.x, m.y, m.z, 0.0f};
  // The mix is returned either way; the flag only decides whether this node also bends the normal
  // itself.
  if (apply) state->normal = vrel::normalize(state->normal + m);
  return 1;
}
