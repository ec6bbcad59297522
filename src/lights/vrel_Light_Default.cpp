// vrel_Light_Default: a constant-colour light, tinted by the scene, without
// falloff, distribution, shape or shadows.
#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "vrel/light_report.h"

namespace {

constexpr char kFile[] = "vrel_Light_Default";

struct LightDefaultParams {
  VColor color;  // alpha not read
  float intensity;
  VBool ambient_only;
};
VREL_DESCRIBE(kLightDefaultParamFields, LightDefaultParams, VREL_FIELD(color, Color),
              VREL_FIELD(intensity, Scalar), VREL_FIELD(ambient_only, Boolean));

// Filled once by light_default_data at instance init. The light calls only read it, through a
// const pointer.
struct LightDefaultData {
  VColor light_color;
  int32_t is_black;
  int32_t ambient_only;
  int32_t light_flags;
};

constexpr int32_t kDiffuseAndSpecular = kLightAffectsDiffuse | kLightAffectsSpecular;

// The light record a caller outside the library may install for the light
// to describe itself in.
constexpr char kLightRecordKey[] = "miWMLD";
// The last write of fill_light_record covers bytes 24 to 27, so a shorter record would be overrun.
constexpr int kLightRecordSize = 28;

// The light-report record of a caller iterating the lights, when it set one.
void fill_light_report(VState* state, const LightDefaultData& d) {
  int size = 0;
  auto* report = static_cast<LightReport*>(mi_shaderstate_get(state, kLightReportKey, &size));
  // The size is tested before any write, so a missing or shorter record is left untouched and the
  // light still returns its colour.
  if (!report || size < static_cast<int>(sizeof(LightReport))) return;
  report->filled = 1;
  report->cosine = state->dot_nd;
  report->ambient_only = d.ambient_only;
  report->light_flags = d.light_flags;
}

void fill_light_record(VState* state, bool ambient_only) {
  int size = 0;
  auto* record = static_cast<char*>(mi_shaderstate_get(state, kLightRecordKey, &size));
  if (!record || size < kLightRecordSize) return;
  const float diffuse = 1.0f, specular = ambient_only ? 0.0f : 1.0f;
  // The record is known here only by byte offsets, so memcpy writes each value without assuming a
  // type or an alignment.
  __builtin_memcpy(record + 12, &diffuse, 4);
  __builtin_memcpy(record + 16, &specular, 4);
  // An ambient-only light leaves the word at offset 24 as the caller set it.
  if (!ambient_only) {
    const int32_t none = 0;
    __builtin_memcpy(record + 24, &none, 4);
  }
}

// Each channel is intensity times colour times tint: intensity 2, red 0.5 and tint 0.8 give 0.8.
// Alpha is fixed at 0.
LightDefaultData light_default_data(const LightDefaultParams& p, const VColor& tint) {
  LightDefaultData d{};
  d.light_color = VColor{p.intensity * p.color.r * tint.r, p.intensity * p.color.g * tint.g,
                         p.intensity * p.color.b * tint.b, 0.0f};
  // Exact zeros in all three channels count as black, and the light call then returns 0 at once. A
  // negative channel is not black.
  d.is_black =
      d.light_color.r == 0.0f && d.light_color.g == 0.0f && d.light_color.b == 0.0f ? 1 : 0;
  d.ambient_only = p.ambient_only;
  d.light_flags = kDiffuseAndSpecular;
  return d;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Light_Default, 2)
VREL_DESCRIBE_SHADER(vrel_Light_Default, kLightDefaultParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Light_Default_init(VState* state, LightDefaultParams* params,
                                         VBool* inst_init) {
  // Read in place: the light is fixed per instance.
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    const ScopedSceneData scene(state);
    return light_default_data(*params, scene->GetLightTint());
  });
}

VREL_EXPORT void vrel_Light_Default_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

// The order matters: an ambient-only light sets dot_nd to 1 before fill_light_report copies it as
// the cosine. A surface facing away returns 0 before the reports or the result are written.
VREL_EXPORT VBool vrel_Light_Default(VColor* result, VState* state, void*, void*) {
  const LightDefaultData* d = vrel::instance_data<LightDefaultData>(state);
  if (!d || d->is_black) return 0;
  if (d->ambient_only)
    state->dot_nd = 1.0f;
  else if (state->dot_nd < 0.0f)
    return 0;
  fill_light_report(state, *d);
  fill_light_record(state, d->ambient_only != 0);
  *result = d->light_color;
  state->volume = 0;
  return 1;
}
