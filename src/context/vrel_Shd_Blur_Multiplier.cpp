// Scene-derived integer and ratio shaders: area-shadow samples, glossy sample
// counts scaled by the scene's blur multipliers, and image aspect ratios.
// Each stores its value at instance init; one main copies it.
#include <cmath>
#include <limits>

#include "context/vrel_scene_data.h"
#include "frame/safe_convert.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"

namespace {

// Computes one 32-bit number per instance for each of five shaders, at init, from scene settings,
// an image's size or the shader's own parameters. The mains ignore their parameters and hand out
// the stored number through copy_stored. A parameter is therefore evaluated during init only, and
// a value that would differ from one main call to the next has no effect. The arithmetic sits in
// the vrel functions, apart from the shader entry points that call them.
constexpr char kFile[] = "vrel_Shd_Blur_Multiplier";

struct SamplesParams {
  int32_t samples;
};
VREL_DESCRIBE(kSamplesParamFields, SamplesParams, VREL_FIELD(samples, Integer));

struct AspectParams {
  VTag texture;
  float value;
};
VREL_DESCRIBE(kAspectParamFields, AspectParams, VREL_FIELD(texture, Tag),
              VREL_FIELD(value, Scalar));

}  // namespace

namespace vrel {

// ceil(m x samples) as an int, clamped to the int range (NaN cannot reach
// here: the callers' tests are false for NaN).
int32_t scaled_samples(float multiplier, int32_t samples) {
  // Rounding up keeps at least one sample for a small positive multiplier and a positive count:
  // 0.01 x 16 = 0.16 gives 1, and 0.3 x 16 = 4.8 gives 5. The count passes through float, which
  // holds whole numbers exactly only up to 2^24.
  return ceil_to_int(multiplier * static_cast<float>(samples));
}

int32_t reflection_samples(float m, int32_t samples) {
  // A multiplier of 0 counts as a real setting here and yields 0 samples. Negative and NaN
  // multipliers leave the count as it is.
  return m >= 0.0f ? scaled_samples(m, samples) : samples;
}
int32_t refraction_samples(float m, int32_t samples) {
  // Unlike the reflection test, this one excludes 0: with 16 samples a multiplier of 0 returns 16
  // here but 0 in reflection_samples. Merging the two functions would change one of the results.
  return m > 0.0f ? scaled_samples(m, samples) : samples;
}

// The image ratio of `texture` times `value`; `value` unchanged without an
// image or for an image with no width or height.
float aspect_ratio(VTag texture, float value, bool height_per_width) {
  // The tests run left to right, so a null tag never reaches the type query, and the tag is read
  // as an image only after its type is confirmed.
  if (!texture || mi_db_type(texture) != VDB_IMAGE) return value;
  const void* image = mi_db_access(texture);
  if (!image) return value;
  const int w = mi_img_get_width(image);
  const int h = mi_img_get_height(image);
  // Both sizes are already copied into ints, so the image pointer is not needed past this point
  // and every later return leaves nothing pinned.
  mi_db_unpin(texture);
  // Either side can become the divisor, depending on the direction asked for, so both are tested.
  if (w == 0 || h == 0) return value;
  // The casts keep the division in floating point; in integers 1080 / 1920 would be 0. For a 1920
  // x 1080 image and a value of 2, height per width gives 0.5625 x 2 = 1.125, and width per height
  // gives about 3.556.
  const float ratio = height_per_width ? static_cast<float>(h) / static_cast<float>(w)
                                       : static_cast<float>(w) / static_cast<float>(h);
  return ratio * value;
}

}  // namespace vrel

namespace {
// The one main of all five: the stored 32-bit value (an int for the sample
// counts, a float for the ratios).
VBool copy_stored(void* result, VState* state) {
  // The 4 is the size in bytes of both int32_t and float, which lets one untyped copy serve both
  // result types. An init that stored a wider type would need a different size here.
  return vrel::copy_instance_data(result, state, 4);
}
}  // namespace

// --- vrel_area_shadow_samples ------------------------------------------------

VREL_SHADER_VERSION(vrel_area_shadow_samples, 1)
VREL_DESCRIBE_SHADER(vrel_area_shadow_samples, vrel::kNoParams, vrel::FieldKind::Integer);
VREL_EXPORT void vrel_area_shadow_samples_init(VState* state, void* params, VBool* inst_init) {
  // The sample count is stored just as the scene reports it, with no multiplier or clamping, and
  // the shader takes no parameters.
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    ScopedSceneData sd(state);
    return sd->GetAreaShadowSamples();
  });
}
VREL_EXPORT VBool vrel_area_shadow_samples(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_area_shadow_samples_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

// --- vrel_blurred_reflection_multiplier ---------------------------------------

VREL_SHADER_VERSION(vrel_blurred_reflection_multiplier, 1)
VREL_DESCRIBE_SHADER(vrel_blurred_reflection_multiplier, kSamplesParamFields,
                     vrel::FieldKind::Integer);
VREL_EXPORT void vrel_blurred_reflection_multiplier_init(VState* state, SamplesParams* params,
                                                         VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    // The count is evaluated before the scene data is opened, and only the scaled result is kept.
    // The lambda captures by reference, so it is valid only while this init call is running.
    const int32_t samples = vrel::ev(state, &params->samples);
    ScopedSceneData sd(state);
    return vrel::reflection_samples(sd->GetBlurredReflectionMultiplier(), samples);
  });
}
VREL_EXPORT VBool vrel_blurred_reflection_multiplier(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_blurred_reflection_multiplier_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

// --- vrel_blurred_refraction_multiplier ---------------------------------------

VREL_SHADER_VERSION(vrel_blurred_refraction_multiplier, 1)
VREL_DESCRIBE_SHADER(vrel_blurred_refraction_multiplier, kSamplesParamFields,
                     vrel::FieldKind::Integer);
VREL_EXPORT void vrel_blurred_refraction_multiplier_init(VState* state, SamplesParams* params,
                                                         VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    const int32_t samples = vrel::ev(state, &params->samples);
    ScopedSceneData sd(state);
    // The multiplier goes through the strict test of refraction_samples, so a scene value of 0
    // leaves the parameter's count in force.
    return vrel::refraction_samples(sd->GetBlurredRefractionMultiplier(), samples);
  });
}
VREL_EXPORT VBool vrel_blurred_refraction_multiplier(int32_t* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_blurred_refraction_multiplier_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

// --- vrel_aspect_ratio_height_per_width / _width_per_height -------------------

VREL_SHADER_VERSION(vrel_aspect_ratio_height_per_width, 1)
VREL_DESCRIBE_SHADER(vrel_aspect_ratio_height_per_width, kAspectParamFields,
                     vrel::FieldKind::Scalar);
VREL_EXPORT void vrel_aspect_ratio_height_per_width_init(VState* state, AspectParams* params,
                                                         VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    const VTag texture = vrel::ev(state, &params->texture);
    // The flag picks height / width. The value is multiplied in at init, so main returns the
    // finished product, or the plain value when the texture gives no usable ratio.
    return vrel::aspect_ratio(texture, vrel::ev(state, &params->value), true);
  });
}
VREL_EXPORT VBool vrel_aspect_ratio_height_per_width(float* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_aspect_ratio_height_per_width_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

VREL_SHADER_VERSION(vrel_aspect_ratio_width_per_height, 1)
VREL_DESCRIBE_SHADER(vrel_aspect_ratio_width_per_height, kAspectParamFields,
                     vrel::FieldKind::Scalar);
VREL_EXPORT void vrel_aspect_ratio_width_per_height_init(VState* state, AspectParams* params,
                                                         VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    const VTag texture = vrel::ev(state, &params->texture);
    // With false the ratio is width / height, so a 200 x 100 image and a value of 3 store 6, where
    // the other direction stores 1.5.
    return vrel::aspect_ratio(texture, vrel::ev(state, &params->value), false);
  });
}
VREL_EXPORT VBool vrel_aspect_ratio_width_per_height(float* result, VState* state, void*, void*) {
  return copy_stored(result, state);
}
VREL_EXPORT void vrel_aspect_ratio_width_per_height_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}
