// Ceramic: finish and surface presets, relief in millimetres, and two colours
// derived from the base colour by hue-preserving shifts.
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_Ceramic_trelk";

struct CeramicRow {
  int a, b;
  float f0, f1, f2, f3;
};

// Rows are found by their pair of selectors, not by position, so their order is free. The search
// doesn't stop at a match, so with a duplicate pair the later row would win.
constexpr CeramicRow kRows[] = {
    {0, 0, 0.0f, 0.9f, 0.85f, 5.0f},   {0, 1, 0.1f, 0.6f, 0.5f, 5.0f},
    {0, 2, 0.35f, 0.4f, 0.325f, 5.0f}, {1, 0, 0.0f, 0.375f, 0.9f, 5.0f},
    {1, 1, 0.1f, 0.325f, 0.4f, 3.0f},  {1, 2, 0.2f, 0.3f, 0.25f, 2.0f},
};

}  // namespace

namespace vrel {

CeramicRecord ceramic_record(const CeramicParams& p, const MaterialScene& scene) {
  CeramicRecord rec;
  // The fallback for a pair that is in no row; a matching row overwrites it, for example with 3
  // for the pair 1, 1.
  rec.set(3, 5.0f);
  for (const CeramicRow& r : kRows) {
    if (r.a != p.selector_a || r.b != p.selector_b) continue;
    rec.set(0, r.f0);
    rec.set(1, r.f1);
    rec.set(2, r.f2);
    rec.set(3, r.f3);
  }
  // It divides three fields below, so it has to be nonzero.
  const float u = scene.units;
  rec.set(4, kInchesPerMeter / u);
  rec.set(5, kPointThreePerInch / u);
  rec.set(6, kPointThreePerInch / u);
  // Field 7 is passed over here; its number is what the shader's main hands to copy_bump_main.
  rec.set_int(8, p.variant_enable != 0 ? 2 : 1);
  const float relief = millimetres(p.relief_amount, scene);
  rec.set(9, relief);
  for (int i = 10; i <= 12; ++i) rec.set(i, 3.0f * relief);
  rec.set_int(13, scene.pass_through);
  // Needs both the second finish and a relief; the relief is tested in millimetres, before
  // conversion.
  rec.set_int(14, p.selector_a == 1 && p.relief_amount != 0.0f ? 1 : 0);
  const VColor hsv = rgb_to_hsv(p.base_color);
  // Starts from the record's own colour, so a component hsv_to_rgb doesn't write would stay as it
  // was. Saturation 0.5 and value 0.8 become 0.425 and 0.76 here, and 0.7 and 0.752 for the second
  // colour. Each colour takes four fields, hence 15 and 19.
  VColor c = rec.color(15);
  hsv_to_rgb(VColor{hsv.r, 0.85f * hsv.g, 0.95f * hsv.b, hsv.a}, &c);
  rec.set_color(15, c);
  c = rec.color(19);
  hsv_to_rgb(VColor{hsv.r, 1.4f * hsv.g, 0.94f * hsv.b, hsv.a}, &c);
  rec.set_color(19, c);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Ceramic_trelk_init(VState* state, CeramicParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Zeroed since the two bump members are not evaluated here; ceramic_record doesn't read them.
    CeramicParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    p.relief_amount = vrel::ev(state, &in->relief_amount);
    p.base_color = vrel::ev(state, &in->base_color);
    return vrel::ceramic_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_Ceramic_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Ceramic_trelk(void* result, VState* state, void* params, void*) {
  return vrel::copy_bump_main<sizeof(CeramicRecord), offsetof(CeramicParams, bump_enable), 7>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Ceramic_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Ceramic_trelk, kCeramicParamFields, kCeramicRecordLayout);
