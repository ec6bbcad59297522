// Scene-derived integer and ratio shaders: area-shadow samples, glossy sample
// counts scaled by the scene's blur multipliers, and image aspect ratios.
// Each stores its value at instance init; one main copies it.
#include <cmath>
#include <limits>

#include "context/vrel_scene_data.h"
#include "frame/safe_convert.h"
#include "frame/vrel_frame.h"

namespace {

constexpr char kFile[] = "vrel_Shd_Blur_Multiplier";

struct SamplesParams {
  int32_t samples;
};

struct AspectParams {
  VTag texture;
  float value;
};

// One 32-bit value: an int for the sample counts, a float for the ratios.
union StoredValue {
  int32_t i;
  float f;
};

}  // namespace

namespace vrel {

// ceil(m x samples) as an int, clamped to the int range (NaN cannot reach
// here: the callers' tests are false for NaN).
int32_t scaled_samples(float multiplier, int32_t samples) {
  return ceil_to_int(multiplier * static_cast<float>(samples));
}

int32_t reflection_samples(float m, int32_t samples) {
  return m >= 0.0f ? scaled_samples(m, samples) : samples;
}
int32_t refraction_samples(float m, int32_t samples) {
  return m > 0.0f ? scaled_samples(m, samples) : samples;
}

// The image ratio of `texture` times `value`; `value` unchanged without an
// image or for an image with no width or height.
float aspect_ratio(VTag texture, float value, bool height_per_width) {
  if (!texture || mi_db_type(texture) != VDB_IMAGE) return value;
  const void* image = mi_db_access(texture);
  if (!image) return value;
  const int w = mi_img_get_width(image);
  const int h = mi_img_get_height(image);
  mi_db_unpin(texture);
  if (w == 0 || h == 0) return value;
  const float ratio = height_per_width ? static_cast<float>(h) / static_cast<float>(w)
                                       : static_cast<float>(w) / static_cast<float>(h);
  return ratio * value;
}

}  // namespace vrel

namespace {

void request_instance_init(void* params, VBool* inst_init) {
  if (!params) *inst_init = 1;
}

StoredValue* new_value(VState* state) {
  return vrel::create_instance_data<StoredValue>(state, kFile, __LINE__);
}

VBool copy_stored(void* result, VState* state) {
  const StoredValue* v = vrel::instance_data<StoredValue>(state);
  if (v) __builtin_memcpy(result, v, 4);
  return 1;
}

}  // namespace

// --- vrel_area_shadow_samples ------------------------------------------------

VREL_EXPORT int vrel_area_shadow_samples_version(void) { return 1; }
VREL_EXPORT void vrel_area_shadow_samples_init(VState* state, void* params, VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (!params) return;
  ScopedSceneData sd(state);
  new_value(state)->i = sd->GetAreaShadowSamples();
}
VREL_EXPORT VBool vrel_area_shadow_samples(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_area_shadow_samples_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

// --- vrel_blurred_reflection_multiplier ---------------------------------------

VREL_EXPORT int vrel_blurred_reflection_multiplier_version(void) { return 1; }
VREL_EXPORT void vrel_blurred_reflection_multiplier_init(VState* state, SamplesParams* params,
                                                         VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (!params) return;
  const int32_t samples = vrel::ev(state, &params->samples);
  ScopedSceneData sd(state);
  new_value(state)->i = vrel::reflection_samples(sd->GetBlurredReflectionMultiplier(), samples);
}
VREL_EXPORT VBool vrel_blurred_reflection_multiplier(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_blurred_reflection_multiplier_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

// --- vrel_blurred_refraction_multiplier ---------------------------------------

VREL_EXPORT int vrel_blurred_refraction_multiplier_version(void) { return 1; }
VREL_EXPORT void vrel_blurred_refraction_multiplier_init(VState* state, SamplesParams* params,
                                                         VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (!params) return;
  const int32_t samples = vrel::ev(state, &params->samples);
  ScopedSceneData sd(state);
  new_value(state)->i = vrel::refraction_samples(sd->GetBlurredRefractionMultiplier(), samples);
}
VREL_EXPORT VBool vrel_blurred_refraction_multiplier(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_blurred_refraction_multiplier_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

// --- vrel_aspect_ratio_height_per_width / _width_per_height -------------------

VREL_EXPORT int vrel_aspect_ratio_height_per_width_version(void) { return 1; }
VREL_EXPORT void vrel_aspect_ratio_height_per_width_init(VState* state, AspectParams* params,
                                                         VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (!params) return;
  const VTag texture = vrel::ev(state, &params->texture);
  const float value = vrel::ev(state, &params->value);
  new_value(state)->f = vrel::aspect_ratio(texture, value, true);
}
VREL_EXPORT VBool vrel_aspect_ratio_height_per_width(float* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_aspect_ratio_height_per_width_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}

VREL_EXPORT int vrel_aspect_ratio_width_per_height_version(void) { return 1; }
VREL_EXPORT void vrel_aspect_ratio_width_per_height_init(VState* state, AspectParams* params,
                                                         VBool* inst_init) {
  request_instance_init(params, inst_init);
  if (!params) return;
  const VTag texture = vrel::ev(state, &params->texture);
  const float value = vrel::ev(state, &params->value);
  new_value(state)->f = vrel::aspect_ratio(texture, value, false);
}
VREL_EXPORT VBool vrel_aspect_ratio_width_per_height(float* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_aspect_ratio_width_per_height_exit(VState* state, void* params) {
  vrel::release_instance(state, params, kFile, __LINE__);
}
