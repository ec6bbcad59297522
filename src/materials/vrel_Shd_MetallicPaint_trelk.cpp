// Metallic paint: three coat kinds and a flake switch.
#include "materials/materials.h"

namespace {
// Passed by init and exit alike, beside the line number of the call.
constexpr const char* kFile = "vrel_Shd_MetallicPaint_trelk";
}  // namespace

namespace vrel {

// An unlisted selector_a leaves fields 0 to 2 as the new record has them, while the later fields
// are still set.
MetallicPaintRecord metallic_paint_record(const MetallicPaintParams& p,
                                          const MaterialScene& scene) {
  MetallicPaintRecord rec;
  // Set before the switch because kind 2 replaces it with 0; the other kinds, listed or not, keep
  // 0.1.
  rec.set(5, 0.1f);
  switch (p.selector_a) {
    case 0:
      rec.set(0, 0.98f);
      rec.set(1, 30.0f);
      rec.set_int(2, 1);
      break;
    case 1:
      rec.set(0, 0.92f);
      rec.set(1, 25.0f);
      rec.set_int(2, 0);
      break;
    case 2:
      rec.set(0, 0.32f);
      rec.set(1, 20.0f);
      rec.set_int(2, 0);
      rec.set(5, 0.0f);
      break;
    default: break;
  }
  // Any nonzero selector_b, negative ones included, counts as on.
  rec.set(3, p.selector_b != 0 ? 1.0f : 0.0f);
  // Multiplied by units, so it grows with them: units 2 gives 0.002.
  rec.set(4, 0.001f * scene.units);
  rec.set_int(7, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_MetallicPaint_trelk_init(VState* state, MetallicPaintParams* in,
                                                   VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // bump_enable is not evaluated here and stays zero in this copy; the main function reaches it
    // by its offset in the real parameters.
    MetallicPaintParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    return vrel::metallic_paint_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_MetallicPaint_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

// One body with the fabric, whose record has the same layout.
VREL_EXPORT VBool vrel_Shd_MetallicPaint_trelk(void* result, VState* state, void* params, void*) {
  // Field 6 is the index metallic_paint_record leaves unwritten between 5 and 7.
  return vrel::copy_bump_main<sizeof(MetallicPaintRecord),
                              offsetof(MetallicPaintParams, bump_enable), 6>(result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_MetallicPaint_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_MetallicPaint_trelk, kMetallicPaintParamFields,
                     kMetallicPaintRecordLayout);
