// Concrete: finish, surface and sealing presets, four grey tones, and the
// scene-scaled pattern lengths.
#include "materials/materials.h"

namespace {

// Handed to the init and exit helpers together with __LINE__, so both calls carry the same file
// label.
constexpr const char* kFile = "vrel_Shd_Concrete_trelk";

// Members starting with f or i carry the index of the record field they fill, as float or integer.
// The four g members don't: they are greys, which apply_row spreads over the colours at fields 3,
// 7, 13 and 17.
struct ConcreteRow {
  float f2, g1, g2, f11;
  int32_t i12;
  float g3, g4, f21, f22, f23, f24, f25;
};

// selector_b 0, by selector_a; row 4 takes field 25 from custom_value.
constexpr ConcreteRow kRowsB0[5] = {
    {0.5f, 0.501961f, 0.882353f, 3.0f, 1, 0.117647f, 0.352941f, 1.5f, 0.9f, 0.1f, 0.75f, 0.5f},
    {0.5f, 0.501961f, 0.952941f, 3.0f, 1, 0.137255f, 0.333333f, 1.5f, 0.9f, 0.2f, 0.5f, 0.85f},
    {0.6f, 0.235294f, 0.501961f, 0.5f, 0, 0.235294f, 0.352941f, 3.5f, 0.9f, 0.2f, 0.5f, 0.5f},
    {0.5f, 0.392157f, 0.54902f, 1.0f, 0, 0.352941f, 0.509804f, 1.0f, 0.6f, 0.3f, 1.0f, 0.0f},
    {0.6f, 0.335294f, 0.501961f, 0.5f, 1, 0.235294f, 0.352941f, 3.5f, 0.9f, 0.2f, 0.5f, 0.0f},
};

// Writes one value to red, green and blue with a zero fourth component. A colour takes four slots,
// which is why the greys at 3 and 7 are followed by field 11.
void set_grey(ConcreteRecord* rec, int field, float v) {
  rec->set_color(field, VColor{v, v, v, 0.0f});
}

void apply_row(ConcreteRecord* rec, const ConcreteRow& r) {
  rec->set(2, r.f2);
  set_grey(rec, 3, r.g1);
  set_grey(rec, 7, r.g2);
  rec->set(11, r.f11);
  rec->set_int(12, r.i12);
  set_grey(rec, 13, r.g3);
  set_grey(rec, 17, r.g4);
  rec->set(21, r.f21);
  rec->set(22, r.f22);
  rec->set(23, r.f23);
  rec->set(24, r.f24);
  rec->set(25, r.f25);
}

}  // namespace

namespace vrel {

// Selectors outside the listed ranges are not an error: the fields they would have chosen keep
// what the new record holds, and the rest are still written.
ConcreteRecord concrete_record(const ConcreteParams& p, const MaterialScene& scene) {
  ConcreteRecord rec;
  const int a = p.selector_a, b = p.selector_b;
  if (a >= 0 && a <= 4) {
    if (b == 0) {
      // Copied, not referenced, because row 4 has its last value replaced and the table is
      // constant.
      ConcreteRow r = kRowsB0[a];
      if (a == 4) r.f25 = p.custom_value;
      apply_row(&rec, r);
    } else if (b == 1 || b == 2) {
      // The zeros for g3, g4 and f25 are filled in just below. With selector_b 1 or 2, selector_a
      // changes field 25 alone: 3 with 2 gives 0.01.
      ConcreteRow r{0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0, 0, 1.0f, 0.2f, 1.0f, 3.0f, 0};
      r.g3 = b == 1 ? 0.235294f : 0.54902f;
      r.g4 = b == 1 ? 0.411765f : 0.705882f;
      if (a <= 2)
        r.f25 = b == 1 ? 0.05f : 0.03f;
      else if (a == 3)
        r.f25 = b == 1 ? 0.02f : 0.01f;
      else
        r.f25 = p.custom_value;
      apply_row(&rec, r);
    }
  }
  // Field 1 is written only when field 0 is 1.0; case 0 leaves it as it was.
  switch (p.selector_c) {
    case 0: rec.set(0, 0.0f); break;
    case 1:
      rec.set(0, 1.0f);
      rec.set_int(1, 0);
      break;
    case 2:
      rec.set(0, 1.0f);
      rec.set_int(1, 1);
      break;
    default: break;
  }
  rec.set_int(26, p.selector_a);
  rec.set_int(28, p.variant_enable != 0 ? 2 : 1);
  const float u = scene.units;
  // These fields shrink as units grows, while 44 to 46 grow with it: at units 2 field 44 is 0.7112
  // and these are halved. Units must not be zero.
  for (int i = 29; i <= 37; ++i) rec.set(i, 7.87401581f / u);
  for (int i = 38; i <= 43; ++i) rec.set(i, kInchesPerMeter / u);
  rec.set(44, 0.3556f * u);
  rec.set(45, 0.1524f * u);
  rec.set(46, 0.6096f * u);
  rec.set(47, relief(p.relief_amount, scene, 0.508f));
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Concrete_trelk_init(VState* state, ConcreteParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Parameters are evaluated into a plain copy, so concrete_record needs no render state.
    ConcreteParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.selector_c = vrel::ev(state, &in->selector_c);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    p.custom_value = vrel::ev(state, &in->custom_value);
    p.relief_amount = vrel::ev(state, &in->relief_amount);
    return vrel::concrete_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_Concrete_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Concrete_trelk(void* result, VState* state, void* params, void*) {
  // Field 27 is the one index concrete_record skips; this number has to follow any change of the
  // layout.
  return vrel::copy_bump_main<sizeof(ConcreteRecord), offsetof(ConcreteParams, bump_enable), 27>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Concrete_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Concrete_trelk, kConcreteParamFields, kConcreteRecordLayout);
