// Brick: seven preset rows, or the eight custom values for any other selector.
#include "materials/materials.h"

#include "materials/material_conversion.h"

namespace {

constexpr const char* kFile = "vrel_Shd_Brick_trelk";

// The members follow the record's fields 0 to 7 in order and type, the number in each name being
// the field it fills.
struct BrickRow {
  float f0, f1;
  int32_t i2, i3;
  float f4, f5;
  int32_t i6, i7;
};

// The selector is used directly as the index, so the order of the rows is their meaning: moving
// one changes existing scenes. A new row also needs the range check in brick_record widened.
constexpr BrickRow kRows[7] = {
    {0.0f, 0.0f, 0, 0, 1.0f, 1.0f, 2, 2}, {0.0f, 0.0f, 1, 1, 1.0f, 0.5f, 2, 2},
    {0.0f, 0.0f, 1, 1, 1.0f, 0.5f, 1, 2}, {0.2f, 0.0f, 0, 0, 1.0f, 0.5f, 1, 2},
    {0.5f, 0.0f, 0, 0, 1.0f, 0.5f, 1, 2}, {0.0f, 0.0f, 1, 1, 0.5f, 0.5f, 1, 2},
    {0.5f, 0.0f, 1, 1, 0.5f, 0.5f, 1, 2},
};

}  // namespace

namespace vrel {

BrickRecord brick_record(const BrickParams& p) {
  // This check also guards the array index. Selector 3 gives the row starting with 0.2, while 7 or
  // -1 gives the custom values.
  const bool preset = p.selector_a >= 0 && p.selector_a <= 6;
  const BrickRow r =
      preset ? kRows[p.selector_a] : BrickRow{p.custom_0, p.custom_1, p.custom_2, p.custom_3,
                                              p.custom_4, p.custom_5, p.custom_6, p.custom_7};
  BrickRecord rec;
  rec.set(0, r.f0);
  rec.set(1, r.f1);
  rec.set_int(2, r.i2);
  rec.set_int(3, r.i3);
  rec.set(4, r.f4);
  rec.set(5, r.f5);
  rec.set_int(6, r.i6);
  rec.set_int(7, r.i7);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Brick_trelk_init(VState* state, BrickParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Left without initial values because all nine members are assigned below; a new member has to
    // be evaluated here too before brick_record reads it.
    BrickParams p;
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.custom_0 = vrel::ev(state, &in->custom_0);
    p.custom_1 = vrel::ev(state, &in->custom_1);
    p.custom_2 = vrel::ev(state, &in->custom_2);
    p.custom_3 = vrel::ev(state, &in->custom_3);
    p.custom_4 = vrel::ev(state, &in->custom_4);
    p.custom_5 = vrel::ev(state, &in->custom_5);
    p.custom_6 = vrel::ev(state, &in->custom_6);
    p.custom_7 = vrel::ev(state, &in->custom_7);
    return vrel::brick_record(p);
  });
}

VREL_EXPORT void vrel_Shd_Brick_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

// No parameters are needed: there is no bump to add, so the record stored by the init is the whole
// result.
VREL_EXPORT VBool vrel_Shd_Brick_trelk(BrickRecord* result, VState* state, void*, void*) {
  return vrel::copy_instance_data(result, state, sizeof *result);
}

VREL_SHADER_VERSION(vrel_Shd_Brick_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Brick_trelk, kBrickParamFields, kBrickRecordLayout);
