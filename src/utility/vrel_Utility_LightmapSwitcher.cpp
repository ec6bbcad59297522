// Forwards the renderer's lightmap calls to an attached lightmap shader when
// the switch was enabled at instance initialisation.
#include <cstring>

#include "frame/vrel_frame.h"

namespace {

struct LightmapSwitcherParams {
  VTag lightmap_shader;
  VBool enabled;
};

struct LightmapSwitcherData {
  int32_t lightmap_enabled;
};

static_assert(sizeof(VLightmapVertex) == 32);

}  // namespace

VREL_EXPORT int vrel_Utility_LightmapSwitcher_version(void) { return 1; }

VREL_EXPORT void vrel_Utility_LightmapSwitcher_init(VState* state, LightmapSwitcherParams* p,
                                                    VBool* inst_init) {
  if (!p) {
    *inst_init = 1;
    return;
  }
  auto* data = vrel::create_instance_data<LightmapSwitcherData>(
      state, "vrel_Utility_LightmapSwitcher", __LINE__);
  data->lightmap_enabled = vrel::ev(state, &p->enabled) != 0;
}

VREL_EXPORT void vrel_Utility_LightmapSwitcher_exit(VState* state, LightmapSwitcherParams* p) {
  if (p) vrel::release_instance_data(state, "vrel_Utility_LightmapSwitcher", __LINE__);
}

VREL_EXPORT VBool vrel_Utility_LightmapSwitcher(void* result, VState* state,
                                                LightmapSwitcherParams* p, void* arg) {
  const VTag shader = vrel::ev(state, &p->lightmap_shader);
  const auto* data = vrel::instance_data<LightmapSwitcherData>(state);
  if (!data || !data->lightmap_enabled || !shader) return 1;
  VLightmapVertex vertex;
  void* forward = nullptr;
  if (state->type == VRAY_LIGHTMAP) {
    if (!arg) {
      mi_error("lightmap->switcher->4th arg pointer is empty !!");
      return 0;
    }
    std::memcpy(&vertex, arg, sizeof vertex);
    forward = &vertex;
  }
  mi_call_shader_x(result, VSHADER_LIGHTMAP, state, shader, forward);
  return 1;
}
