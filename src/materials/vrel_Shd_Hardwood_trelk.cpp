// Hardwood: stain, finish and surface presets with the scene-scaled board
// lengths.
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_Hardwood_trelk";

// Each member's number is the record field it fills. The types must match the layout too: 4 and 9
// go through set_int, the others through set.
struct HardwoodRow {
  float f2, f3;
  int32_t i4;
  float f5, f6, f7, f8;
  int32_t i9;
};

// Indexed directly by selector_b, so the order of the rows is part of the parameter's meaning.
constexpr HardwoodRow kRows[4] = {
    {0.0f, 1.0f, 0, 0.7f, 0.1f, 0.7f, 2.0f, 1},
    {0.0f, 1.0f, 0, 0.55f, 0.1f, 0.65f, 2.15f, 1},
    {0.0f, 1.0f, 0, 0.375f, 0.1f, 0.625f, 2.5f, 0},
    {0.2f, 1.0f, 1, 0.275f, 0.125f, 0.6f, 3.0f, 0},
};

}  // namespace

namespace vrel {

HardwoodRecord hardwood_record(const HardwoodParams& p, const MaterialScene& scene) {
  HardwoodRecord rec;
  // Comes before the preset, which may replace it: rows 2 and 3 set field 9 to 0, while a
  // selector_b without a row keeps this 1.
  rec.set_int(9, 1);
  // Selectors a and c each drive one field, and a value other than 0 or 1 leaves that field
  // untouched.
  if (p.selector_a == 0) rec.set(0, 0.0f);
  if (p.selector_a == 1) rec.set(0, 0.5f);
  if (p.selector_c == 0) rec.set(1, 0.2f);
  if (p.selector_c == 1) rec.set(1, 0.0f);
  // Keeps the index inside the four rows; outside them fields 2 to 8 are not written.
  if (p.selector_b >= 0 && p.selector_b <= 3) {
    const HardwoodRow& r = kRows[p.selector_b];
    rec.set(2, r.f2);
    rec.set(3, r.f3);
    rec.set_int(4, r.i4);
    rec.set(5, r.f5);
    rec.set(6, r.f6);
    rec.set(7, r.f7);
    rec.set(8, r.f8);
    rec.set_int(9, r.i9);
  }
  const float u = scene.units;
  // Lengths are multiplied by units, so at units 2 field 10 becomes 0.7112.
  rec.set(10, 0.3556f * u);
  rec.set(11, 0.1524f * u);
  rec.set(12, 0.6096f * u);
  rec.set_int(14, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Hardwood_trelk_init(VState* state, HardwoodParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    HardwoodParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.selector_c = vrel::ev(state, &in->selector_c);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    // The scene is read inside the init callback, so the scaled lengths are fixed with the
    // instance data.
    return vrel::hardwood_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_Hardwood_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Hardwood_trelk(void* result, VState* state, void* params, void*) {
  // Field 13 is the gap hardwood_record leaves between 12 and 14.
  return vrel::copy_bump_main<sizeof(HardwoodRecord), offsetof(HardwoodParams, bump_enable), 13>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Hardwood_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Hardwood_trelk, kHardwoodParamFields, kHardwoodRecordLayout);
