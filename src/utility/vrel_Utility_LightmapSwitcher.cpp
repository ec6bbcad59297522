// Forwards the renderer's lightmap calls to an attached lightmap shader when
// the switch was enabled at instance initialisation.
#include <cstring>

#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"

namespace {

// Initialisation evaluates the switch once and keeps it as instance data, which each later call
// reads back, while the attached shader's tag is evaluated anew on every call.
constexpr char kFile[] = "vrel_Utility_LightmapSwitcher";

struct LightmapSwitcherParams {
  VTag lightmap_shader;
  VBool enabled;
};
VREL_DESCRIBE(kLightmapSwitcherParamFields, LightmapSwitcherParams,
              VREL_FIELD(lightmap_shader, Tag), VREL_FIELD(enabled, Boolean));

struct LightmapSwitcherData {
  // 1 or 0, fixed at instance initialisation, so the shading call never evaluates `enabled`
  // itself.
  int32_t lightmap_enabled;
};

static_assert(sizeof(VLightmapVertex) == 32);

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_LightmapSwitcher, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_LightmapSwitcher, kLightmapSwitcherParamFields,
                     vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_LightmapSwitcher_init(VState* state, LightmapSwitcherParams* p,
                                                    VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__,
                           [&] { return LightmapSwitcherData{vrel::ev(state, &p->enabled) != 0}; });
}

VREL_EXPORT void vrel_Utility_LightmapSwitcher_exit(VState* state, LightmapSwitcherParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_LightmapSwitcher(void* result, VState* state,
                                                LightmapSwitcherParams* p, void* arg) {
  const VTag shader = vrel::ev(state, &p->lightmap_shader);
  const auto* data = vrel::instance_data<LightmapSwitcherData>(state);
  // With nothing to forward to, the call still succeeds and leaves `result` unwritten.
  if (!data || !data->lightmap_enabled || !shader) return 1;
  VLightmapVertex vertex;
  void* forward = nullptr;
  // Only this state type reads `arg`; in any other state the attached shader gets a null argument.
  if (state->type == VRAY_LIGHTMAP) {
    if (!arg) {
      mi_error("lightmap->switcher->4th arg pointer is empty !!");
      return 0;
    }
    // The attached shader receives this local copy, so whatever it writes to the vertex does not
    // reach the caller's `arg`.
    std::memcpy(&vertex, arg, sizeof vertex);
    forward = &vertex;
  }
  // The result buffer is the switcher's own: a colour.
  vrel::call_shader(result, sizeof(VColor), VSHADER_LIGHTMAP, state, shader, forward);
  // Reports success whatever status the attached shader returned.
  return 1;
}
