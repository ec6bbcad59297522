// Fabric: weave and finish presets; no scene data.
#include "materials/materials.h"

namespace {
constexpr const char* kFile = "vrel_Shd_Fabric_trelk";
}  // namespace

namespace vrel {

FabricRecord fabric_record(const FabricParams& p) {
  FabricRecord rec;
  if (p.selector_b == 0) {
    rec.set(0, 0.6f);
    rec.set(1, 0.2f);
    rec.set(2, 0.2f);
    rec.set(3, 1.0f);
  } else if (p.selector_b == 1) {
    rec.set(0, 0.2f);
    rec.set(1, 0.45f);
    rec.set(2, 0.05f);
    rec.set(3, 0.9f);
  }
  if (p.selector_a == 0) {
    rec.set(4, 0.35f);
    rec.set(5, 0.5f);
  } else if (p.selector_a == 1) {
    rec.set(4, 0.8f);
    rec.set(5, 0.25f);
  }
  rec.set_int(7, p.variant_enable != 0.0f ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Fabric_trelk_init(VState* state, FabricParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    FabricParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    // Evaluated once, as the material always has, and not used here.
    (void)vrel::ev(state, &in->bump_shader);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    return vrel::fabric_record(p);
  });
}

VREL_EXPORT void vrel_Shd_Fabric_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

// One body with the metallic paint, whose record has the same layout.
VREL_EXPORT VBool vrel_Shd_Fabric_trelk(void* result, VState* state, void* params, void*) {
  return vrel::copy_bump_main<sizeof(FabricRecord), offsetof(FabricParams, bump_enable), 6>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Fabric_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Fabric_trelk, kFabricParamFields, kFabricRecordLayout);
