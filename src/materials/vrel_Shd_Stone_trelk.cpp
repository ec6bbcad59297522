// Stone: finish presets and a relief amount scaled by two pattern sizes.
#include "materials/materials.h"

namespace {

// Fills a stone record from a four-row finish table, the scene units and one relief amount. All of
// that happens at init; the main call goes through the shared copy-and-bump helper, which is given
// the record size, the offset of the bump parameter and field 11. The record builder leaves field
// 11 unset, so the two must keep agreeing on that index.
constexpr const char* kFile = "vrel_Shd_Stone_trelk";

// One finish; f0 to f4 and i5 go to record fields 0 to 5 in the same order.
struct StoneRow {
  float f0, f1, f2, f3, f4;
  int32_t i5;
};

constexpr StoneRow kRows[4] = {
    {0.0f, 0.85f, 0.8f, 0.15f, 5.0f, 0},
    {0.0f, 0.65f, 0.5f, 0.125f, 5.0f, 0},
    {0.15f, 0.5f, 0.425f, 0.2f, 2.0f, 1},
    {0.3f, 0.15f, 0.2f, 0.1f, 0.6f, 1},
};

}  // namespace

namespace vrel {

StoneRecord stone_record(const StoneParams& p, const MaterialScene& scene) {
  StoneRecord rec;
  // Defaults for a selector outside 0 to 3. Fields 1 to 3 get none here and keep what the record
  // was constructed with.
  rec.set(0, 0.0f);
  rec.set(4, 5.0f);
  rec.set_int(5, 0);
  if (p.selector_a >= 0 && p.selector_a <= 3) {
    const StoneRow& r = kRows[p.selector_a];
    rec.set(0, r.f0);
    rec.set(1, r.f1);
    rec.set(2, r.f2);
    rec.set(3, r.f3);
    rec.set(4, r.f4);
    rec.set_int(5, r.i5);
  }
  const float u = scene.units;
  rec.set(6, kInchesPerMeter / u);
  rec.set(7, kPointThreePerInch / u);
  rec.set(8, kPointThreePerInch / u);
  // The same amount is scaled by two pattern sizes, giving separate relief values in fields 9 and
  // 10.
  rec.set(9, relief(p.relief_amount, scene, 0.381f));
  rec.set(10, relief(p.relief_amount, scene, 2.54f));
  rec.set_int(12, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Stone_trelk_init(VState* state, StoneParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    StoneParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    p.relief_amount = vrel::ev(state, &in->relief_amount);
    return vrel::stone_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_Stone_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Stone_trelk(void* result, VState* state, void* params, void*) {
  return vrel::copy_bump_main<sizeof(StoneRecord), offsetof(StoneParams, bump_enable), 11>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Stone_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Stone_trelk, kStoneParamFields, kStoneRecordLayout);
