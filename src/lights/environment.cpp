// The environment shaders: vrel_SS_Environment, the background and sky
// light of the scene, and vrel_environment, an environment shader with a
// plain colour for camera rays.
#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "vrel/render_elements.h"
#include "vrel/texture_requests.h"
#include "vrel/tone_operator.h"

namespace {

constexpr char kFile[] = "environment";

struct SSEnvironmentParams {
  VBool keep_shader_alpha;
  VColor background_color;
  VTag background_shader;
  int32_t sky_lights_start;  // array of light instances: start, count, element slot
  int32_t sky_lights_count;
  VTag sky_lights_slot;
  VTag fallback_light;  // a light shader, called directly
};
VREL_DESCRIBE(kSSEnvironmentParamFields, SSEnvironmentParams,
              VREL_FIELD(keep_shader_alpha, Boolean), VREL_FIELD(background_color, Color),
              VREL_FIELD(background_shader, Tag), VREL_ARRAY(sky_lights, Tag),
              VREL_FIELD(fallback_light, Tag));

struct EnvironmentParams {
  VTag environment_shader;
  int32_t use_background_color;  // only kUseBackgroundColor switches it on
  VColor background_color;
};
VREL_DESCRIBE(kEnvironmentParamFields, EnvironmentParams, VREL_FIELD(environment_shader, Tag),
              VREL_FIELD(use_background_color, Integer), VREL_FIELD(background_color, Color));

constexpr int32_t kUseBackgroundColor = 1;

// Present (with any 4 bytes) while the sky lights are sampled: a lookup of
// the environment made by a sky light meanwhile gets the background.
constexpr char kSamplingSkyKey[] = "KEY_0";
// Two ints: show the background shader, make the background transparent.
constexpr char kBackgroundModeKey[] = "KEY_1";
// A shader tag and a colour that replace the background shader and colour.
constexpr char kBackgroundOverrideKey[] = "KEY_2";

struct BackgroundMode {
  int32_t show_shader;
  int32_t transparent;
};

struct BackgroundOverride {
  VTag shader;
  VColor color;
};
static_assert(sizeof(BackgroundOverride) == 20);

// What frame buffer 2 receives where a camera ray sees the background.
constexpr int kBackgroundBuffer = 2;
constexpr int32_t kBackgroundMark = 65535;

// The source kind of a render-element record the environment stores.
constexpr int32_t kElementSourceEnvironment = 1;

// The longest list of sky lights an instance samples.
constexpr int32_t kMaxSkyLights = 1024;

// A shader-state record from outside the library, when it is at least as
// large as the record read from it.
template <class T>
const T* outside_record(VState* state, const char* key) {
  int size = 0;
  const void* p = mi_shaderstate_get(state, key, &size);
  return p && size >= static_cast<int>(sizeof(T)) ? static_cast<const T*>(p) : nullptr;
}

bool final_gathering(VState* state) {
  int32_t gathering = 0;
  mi_query(VQ_FINALGATHER_STATE, state, 0, &gathering, nullptr);
  return gathering != 0;
}

// The light of one sky light at the sample: the mean of its samples.
void add_sky_light(VState* state, VTag light, VColor* result) {
  VColor sum{0.0f, 0.0f, 0.0f, 0.0f}, c;
  VVector direction;
  float cosine = 0.0f;
  int samples = 0;
  while (mi_sample_light(&c, &direction, &cosine, state, light, &samples)) {
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
  }
  if (samples <= 0) return;
  const float n = static_cast<float>(samples);
  result->r += sum.r / n;
  result->g += sum.g / n;
  result->b += sum.b / n;
}

// During final gathering the scene is lit by the sky lights, sampled like
// any light, instead of by the background the gather rays happen to see.
VBool sky_light(VColor* result, VState* state, SSEnvironmentParams* p) {
  *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  const int32_t marker = 1;
  mi_shaderstate_set(state, kSamplingSkyKey, &marker, sizeof marker, VSS_LIFETIME_EYERAY);
  const vrel::ArrayRange range = vrel::array_range(
      state, vrel::ev(state, &p->sky_lights_start), vrel::ev(state, &p->sky_lights_count),
      offsetof(SSEnvironmentParams, sky_lights_slot), sizeof(VTag), kMaxSkyLights);
  const VTag* lights = &p->sky_lights_slot + range.start;
  for (int32_t k = 0; k < range.count; ++k)
    if (lights[k]) add_sky_light(state, lights[k], result);
  if (range.count == 0) {
    const VTag fallback = vrel::ev(state, &p->fallback_light);
    if (fallback && !vrel::call_shader(result, VSHADER_LIGHT, state, fallback, nullptr))
      *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  }
  mi_shaderstate_set(state, kSamplingSkyKey, nullptr, 0, VSS_LIFETIME_EYERAY);
  return 1;
}

void shade_background(VColor* result, VState* state, SSEnvironmentParams* p) {
  BackgroundMode mode{1, 1};
  if (const auto* m = outside_record<BackgroundMode>(state, kBackgroundModeKey)) mode = *m;
  const auto* replaced = outside_record<BackgroundOverride>(state, kBackgroundOverrideKey);
  const VTag shader = replaced ? replaced->shader : vrel::ev(state, &p->background_shader);
  if (mode.show_shader && shader) {
    // The background shader looks along the ray, from the sky's side.
    state->normal = state->normal_geom = -state->dir;
    RequestRecord request{kRequestColor, kCoordinateEnvironment, 0};
    VColor c;
    if (!vrel::call_shader(&c, VSHADER_TEXTURE, state, shader, &request))
      c = VColor{0.0f, 0.0f, 0.0f, 1.0f};
    const bool keep_alpha = vrel::ev(state, &p->keep_shader_alpha) != 0;
    *result = VColor{c.r, c.g, c.b, !keep_alpha && mode.transparent ? 0.0f : c.a};
    return;
  }
  const VColor k = replaced ? replaced->color : vrel::ev(state, &p->background_color);
  *result = VColor{k.r, k.g, k.b, mode.transparent ? 0.0f : 1.0f};
}

// A background seen by a secondary ray goes through the inverse of the
// camera's tone map, which maps it back to itself. Only the library's own
// map is called: the record is in the shader state, where any shader could
// have put a pointer.
void undo_tone_map(VColor* result, VState* state) {
  const auto* record = outside_record<ToneOpRecord>(state, kToneOpKey);
  if (!record || record->tone_map_background != 0 || record->inverse != &vrel::inverse_tone_map ||
      !record->data)
    return;
  const auto* sky_is_hdr = outside_record<int32_t>(state, kSkyIsHdrKey);
  if (sky_is_hdr && *sky_is_hdr != 0) return;
  vrel::inverse_tone_map(result, record->data);
}

}  // namespace

VREL_SHADER_VERSION(vrel_SS_Environment, 1)
VREL_DESCRIBE_SHADER(vrel_SS_Environment, kSSEnvironmentParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_SS_Environment(VColor* result, VState* state, SSEnvironmentParams* p,
                                      void*) {
  bool gathering = final_gathering(state);
  if (state->type == VRAY_FINALGATHER) {
    const ScopedSceneData scene(state);
    if (scene->GetHostConventionsFlag()) gathering = true;
  }
  if (gathering && !mi_shaderstate_get(state, kSamplingSkyKey, nullptr))
    return sky_light(result, state, p);

  int32_t* guard = vrel::thread_block<int32_t>(state, kFile, __LINE__, [](int32_t*) {});
  if (*guard) return 0;
  *guard = 1;
  shade_background(result, state, p);
  if (state->type == VRAY_EYE) {
    // Padded: the scene may declare buffer 2 with wider elements.
    const int32_t mark[4] = {kBackgroundMark, 0, 0, 0};
    mi_fb_put(state, kBackgroundBuffer, mark);
  } else if (!gathering) {
    undo_tone_map(result, state);
  }
  *guard = 0;
  if (vrel::render_elements_active(state)) {
    ElementRecord record;
    vrel::element_record_init(state, &record);
    record.source_kind = kElementSourceEnvironment;
    record.word_4 = 0;
    record.result = *result;
    vrel::element_record_store(state, &record);
  }
  return 1;
}

VREL_EXPORT void vrel_SS_Environment_exit(VState* state, void* params) {
  vrel::exit_thread_data(state, params, kFile, __LINE__);
}

VREL_SHADER_VERSION(vrel_environment, 1)
VREL_DESCRIBE_SHADER(vrel_environment, kEnvironmentParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_environment(VColor* result, VState* state, EnvironmentParams* p, void*) {
  const bool gathering = final_gathering(state);
  const int32_t use_color = vrel::ev(state, &p->use_background_color);
  if (!gathering && use_color == kUseBackgroundColor && state->type == VRAY_EYE) {
    *result = vrel::ev(state, &p->background_color);
    return 1;
  }
  const VTag shader = vrel::ev(state, &p->environment_shader);
  if (shader) return vrel::call_shader(result, VSHADER_ENVIRONMENT, state, shader, nullptr);
  *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return 0;
}
