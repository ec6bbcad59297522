// Bump nodes that move the shading normal by the vectors of attached bump
// textures: `vrel_Utility_Bump` by one, scaled by an amount, and
// `vrel_Utility_Mix3Bump` by a weighted mix of up to three.
#include "bump.h"
#include "texture_requests.h"
#include "vrel_frame.h"

namespace vrel {

VVector mix_bump_vectors(const VVector v[3], const float w[3], float amount) {
  VVector m{v[0].x * w[0], v[0].y * w[0], v[0].z * w[0]};
  for (int i = 1; i < 3; ++i) {
    if (v[i].x + v[i].y + v[i].z == 0.0f || w[i] == 0.0f) continue;
    m.x += v[i].x * w[i];
    m.y += v[i].y * w[i];
    m.z += v[i].z * w[i];
  }
  return VVector{m.x * amount, m.y * amount, m.z * amount};
}

}  // namespace vrel

namespace {

using vrel::ev;

constexpr char kFile[] = "vrel_Utility_Bump";

struct BumpParams {
  float bump_amount;
  VTag bump_shader;
};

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
static_assert(sizeof(Mix3BumpParams) == 32);

constexpr float kNoBump = -1.0f;

}  // namespace

VREL_EXPORT int vrel_Utility_Bump_version(void) { return 1; }

VREL_EXPORT void vrel_Utility_Bump_init(VState* state, BumpParams* p, VBool* inst_init) {
  if (!p) {
    *inst_init = 1;
    return;
  }
  auto* d = vrel::create_instance_data<BumpData>(state, kFile, __LINE__);
  d->bump_request = RequestRecord{kRequestBump, kCoordinateSurface, 0};
}

VREL_EXPORT void vrel_Utility_Bump_exit(VState* state, BumpParams* p) {
  if (p) vrel::release_instance_data(state, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_Bump(void*, VState* state, BumpParams* p, void*) {
  const float amount = ev(state, &p->bump_amount);
  const VTag shader = ev(state, &p->bump_shader);
  const auto* d = vrel::instance_data<BumpData>(state);
  if (!shader || !d) return 1;
  RequestRecord request = d->bump_request;
  VColor v{0.0f, 0.0f, 0.0f, 0.0f};
  if (!mi_call_shader_x(&v, VSHADER_TEXTURE, state, shader, &request)) return 1;
  state->normal =
      vrel::bent_normal(state->normal, VVector{amount * v.r, amount * v.g, amount * v.b});
  return 1;
}

VREL_EXPORT int vrel_Utility_Mix3Bump_version(void) { return 1; }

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
    if (weights[i] != 0.0f) {
      void* const pri = state->pri;
      const VBool ok = mi_call_shader_x(&r, VSHADER_TEXTURE, state, shaders[i], &request);
      if (i > 0) state->pri = pri;
      if (!ok) return 0;
    }
    v[i] = VVector{r.r, r.g, r.b};
  }
  const VVector m = vrel::mix_bump_vectors(v, weights, amount);
  *result = VColor{m.x, m.y, m.z, 0.0f};
  if (apply) state->normal = vrel::bent_normal(state->normal, m);
  return 1;
}
