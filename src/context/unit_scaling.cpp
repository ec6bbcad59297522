// Conversions between metres and scene units, from the scene's metres per
// unit, computed once per instance.
#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"

namespace {

// Backs three shaders that multiply a value by a unit factor or return the reciprocal of that
// product. Each init derives its factor from the scene and places it in the instance data, and
// each main reads it back through stored(). The value parameter is evaluated at every call, so it
// may vary while the factor stays fixed. Without a stored factor the mains still run, with a
// factor of 1.
constexpr char kFile[] = "unit_scaling";

struct ValueParams {
  float value;
};
VREL_DESCRIBE(kValueParamFields, ValueParams, VREL_FIELD(value, Scalar));

float meters_per_unit(VState* state) {
  ScopedSceneData sd(state);
  return sd->GetMetersPerUnit();
}

float stored(VState* state) {
  // With no instance data the factor is 1, so the scaling mains return the value unchanged and the
  // inverse main returns 1 / value.
  const float* f = vrel::instance_data<float>(state);
  return f ? *f : 1.0f;
}

}  // namespace

namespace vrel {

// At 0.01 metres per unit the factor is 100, so 2 metres become 200 units. Zero, negative and NaN
// input fail the test and give 1, which means no scaling.
float meters_to_internal_factor(float u) { return u > 0.0f ? 1.0f / u : 1.0f; }
float internal_to_meters_factor(float u) { return u > 0.0f ? u : 1.0f; }
float inverse_scaled(float factor, float value) {
  // Either operand being zero gives 1, not an infinite result. Otherwise a factor of 100 and a
  // value of 2 give 1 / 200 = 0.005.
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

VREL_SHADER_VERSION(vrel_scale_meters_to_internal, 1)
VREL_DESCRIBE_SHADER(vrel_scale_meters_to_internal, kValueParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT void vrel_scale_meters_to_internal_init(VState* state, void* params, VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__,
                           [&] { return vrel::meters_to_internal_factor(meters_per_unit(state)); });
}
VREL_EXPORT VBool vrel_scale_meters_to_internal(float* result, VState* state, ValueParams* params,
                                                void*) {
  return scale_main(result, state, params);
}
VREL_EXPORT void vrel_scale_meters_to_internal_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

VREL_SHADER_VERSION(vrel_scale_internal_to_meters, 1)
VREL_DESCRIBE_SHADER(vrel_scale_internal_to_meters, kValueParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT void vrel_scale_internal_to_meters_init(VState* state, void* params, VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__,
                           [&] { return vrel::internal_to_meters_factor(meters_per_unit(state)); });
}
VREL_EXPORT VBool vrel_scale_internal_to_meters(float* result, VState* state, ValueParams* params,
                                                void*) {
  return scale_main(result, state, params);
}
VREL_EXPORT void vrel_scale_internal_to_meters_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

VREL_SHADER_VERSION(vrel_scale_meters_to_internal_inverse, 1)
VREL_DESCRIBE_SHADER(vrel_scale_meters_to_internal_inverse, kValueParamFields,
                     vrel::FieldKind::Scalar);
VREL_EXPORT void vrel_scale_meters_to_internal_inverse_init(VState* state, void* params,
                                                            VBool* inst_init) {
  // Stores the same factor as vrel_scale_meters_to_internal. The reciprocal is left to main,
  // because it covers the product with the value, which is known only there.
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__,
                           [&] { return vrel::meters_to_internal_factor(meters_per_unit(state)); });
}
VREL_EXPORT VBool vrel_scale_meters_to_internal_inverse(float* result, VState* state,
                                                        ValueParams* params, void*) {
  *result = vrel::inverse_scaled(stored(state), vrel::ev(state, &params->value));
  return 1;
}
VREL_EXPORT void vrel_scale_meters_to_internal_inverse_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}
