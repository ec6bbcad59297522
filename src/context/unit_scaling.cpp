// Conversions between metres and scene units, from the scene's metres per
// unit, computed once per instance.
#include "context/vrel_scene_data.h"
#include "frame/vrel_frame.h"

namespace {

constexpr char kFile[] = "unit_scaling";

struct ValueParams {
  float value;
};

void request_instance_init(void* params, VBool* inst_init) {
  if (!params) *inst_init = 1;
}

float meters_per_unit(VState* state) {
  ScopedSceneData sd(state);
  return sd->GetMetersPerUnit();
}

void store(VState* state, float factor) {
  *vrel::create_instance_data<float>(state, kFile, __LINE__) = factor;
}

float stored(VState* state) {
  const float* f = vrel::instance_data<float>(state);
  return f ? *f : 1.0f;
}

}  // namespace

namespace vrel {

float meters_to_internal_factor(float u) { return u > 0.0f ? 1.0f / u : 1.0f; }
float internal_to_meters_factor(float u) { return u > 0.0f ? u : 1.0f; }
float inverse_scaled(float factor, float value) {
  if (value == 0.0f || factor == 0.0f) return 1.0f;
  return 1.0f / (factor * value);
}

}  // namespace vrel

namespace {
VBool scale_main(float* result, VState* state, ValueParams* params) {
  *result = stored(state) * vrel::ev(state, &params->value);
  return 1;
}
}  // namespace

VREL_EXPORT int vrel_scale_meters_to_internal_version(void) { return 1; }
VREL_EXPORT void vrel_scale_meters_to_internal_init(VState* state, void* params, VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (params) store(state, vrel::meters_to_internal_factor(meters_per_unit(state)));
}
VREL_EXPORT VBool vrel_scale_meters_to_internal(float* result, VState* state, ValueParams* params,
                                                void*) {
  return scale_main(result, state, params);
}
VREL_EXPORT void vrel_scale_meters_to_internal_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

VREL_EXPORT int vrel_scale_internal_to_meters_version(void) { return 1; }
VREL_EXPORT void vrel_scale_internal_to_meters_init(VState* state, void* params, VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (params) store(state, vrel::internal_to_meters_factor(meters_per_unit(state)));
}
VREL_EXPORT VBool vrel_scale_internal_to_meters(float* result, VState* state, ValueParams* params,
                                                void*) {
  return scale_main(result, state, params);
}
VREL_EXPORT void vrel_scale_internal_to_meters_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

VREL_EXPORT int vrel_scale_meters_to_internal_inverse_version(void) { return 1; }
VREL_EXPORT void vrel_scale_meters_to_internal_inverse_init(VState* state, void* params,
                                                            VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (params) store(state, vrel::meters_to_internal_factor(meters_per_unit(state)));
}
VREL_EXPORT VBool vrel_scale_meters_to_internal_inverse(float* result, VState* state,
                                                        ValueParams* params, void*) {
  *result = vrel::inverse_scaled(stored(state), vrel::ev(state, &params->value));
  return 1;
}
VREL_EXPORT void vrel_scale_meters_to_internal_inverse_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}
