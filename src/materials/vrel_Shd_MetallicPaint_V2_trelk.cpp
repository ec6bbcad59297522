// Metallic paint, second form: four coat kinds, a hue-shifted base colour,
// flake and clear-coat controls.
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_MetallicPaint_V2_trelk";

// Sets two colours to white but passes over 11 and 15, their fourth components, which keep their
// earlier values.
void set_white_flakes(MetallicPaintV2Record* rec) {
  for (int i : {8, 9, 10, 12, 13, 14}) rec->set(i, 1.0f);
}

}  // namespace

namespace vrel {

// Writes values common to all kinds, lets selector_a override some of them, then adds what does
// not depend on the kind. An unlisted selector_a keeps the common values and leaves field 3
// unwritten.
MetallicPaintV2Record metallic_paint_v2_record(const MetallicPaintV2Params& p,
                                               const MaterialScene& scene) {
  MetallicPaintV2Record rec;
  const bool e = p.switch_e != 0;
  rec.set(0, 1.0f);
  rec.set(1, p.amount_a + 1.0f);
  rec.set(2, 0.88f);
  rec.set(4, 1.0f);
  rec.set(5, 0.2f);
  rec.set(6, 1.0f);
  rec.set(7, 7.0f);
  const VColor hsv = rgb_to_hsv(p.paint_color);
  // Starts from the record's own colour because hsv_to_rgb writes through a pointer; a component
  // it did not set would keep the record's value.
  VColor c = rec.color(8);
  // Only the hue is scaled: 0.5 becomes 0.45, and a hue of 0 is unchanged.
  hsv_to_rgb(VColor{0.9f * hsv.r, hsv.g, hsv.b, hsv.a}, &c);
  rec.set_color(8, c);
  rec.set(16, 10.0f);
  rec.set(17, 0.6f * p.amount_a);
  rec.set(18, 10.0f);
  rec.set(19, 0.0f);
  rec.set_int(20, 0);
  // With switch_e off this stays 0 for every kind, since the kinds replace it only when e is set.
  rec.set(21, e ? 1.0f : 0.0f);
  rec.set(23, 0.1f);
  rec.set(24, 40.0f);
  switch (p.selector_a) {
    case 0: rec.set(3, 1.0f); break;
    case 1:
      rec.set(0, 0.48f);
      rec.set(2, 0.92f);
      rec.set(3, 1.0f);
      rec.set(5, 0.78f);
      rec.set(17, 0.1f);
      rec.set(24, 120.0f);
      if (e) rec.set(21, 0.5f);
      break;
    case 2:
      // Overwrites the shifted paint colour in fields 8 to 10, so paint_color's hue no longer
      // shows there for this kind or for kind 3.
      set_white_flakes(&rec);
      rec.set(3, 0.24f);
      rec.set(5, 0.12f);
      rec.set(6, 0.72f);
      rec.set(7, 5.0f);
      rec.set(16, 32.0f);
      rec.set(17, 0.2f);
      rec.set(18, 12.0f);
      rec.set(19, 0.2f);
      rec.set_int(20, 0);
      if (e) {
        rec.set(21, 0.6f);
        rec.set(23, 0.0f);
        rec.set(24, 24.0f);
      }
      break;
    case 3: {
      // Kind 3 is computed from two amounts. With amount_b 0.5 and amount_c 0.25, keep is 0.75,
      // field 16 is 55, field 18 is 19, and fields 17 and 19 are 0.375. With switch_e on, field 21
      // is 0.5 and field 24 is 23.25.
      const float b = p.amount_b, keep = 1.0f - p.amount_c;
      rec.set(3, b);
      // An exact comparison: 0.999 leaves field 20 at 0.
      if (b == 1.0f) rec.set_int(20, 1);
      rec.set(4, 0.0f);
      rec.set(6, 0.72f);
      rec.set(7, 5.0f);
      set_white_flakes(&rec);
      rec.set(5, keep);
      rec.set(16, 90.0f * b + 10.0f);
      rec.set(18, 30.0f * b + 4.0f);
      rec.set(17, keep * b);
      rec.set(19, keep * b);
      if (e) {
        rec.set(21, keep / 1.5f);
        rec.set(24, 0.5f * b * 45.0f + 12.0f);
      }
      break;
    }
    default: break;
  }
  rec.set_color(25, p.second_color);
  // amount_d counts only while switch_f is on; otherwise the field is a definite 0.
  rec.set(29, p.switch_f != 0 ? p.amount_d : 0.0f);
  // Divided by units, so units 2 gives about 196.85; zero is not allowed.
  rec.set(22, 393.700806f / scene.units);
  rec.set_int(31, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_MetallicPaint_V2_trelk_init(VState* state, MetallicPaintV2Params* in,
                                                      VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    MetallicPaintV2Params p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.paint_color = vrel::ev(state, &in->paint_color);
    p.amount_a = vrel::ev(state, &in->amount_a);
    p.amount_b = vrel::ev(state, &in->amount_b);
    p.amount_c = vrel::ev(state, &in->amount_c);
    p.switch_e = vrel::ev(state, &in->switch_e);
    p.switch_f = vrel::ev(state, &in->switch_f);
    p.second_color = vrel::ev(state, &in->second_color);
    p.amount_d = vrel::ev(state, &in->amount_d);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    return vrel::metallic_paint_v2_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_MetallicPaint_V2_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_MetallicPaint_V2_trelk(void* result, VState* state, void* params,
                                                  void*) {
  // Field 30 is the gap the record function leaves between 29 and 31.
  return vrel::copy_bump_main<sizeof(MetallicPaintV2Record),
                              offsetof(MetallicPaintV2Params, bump_enable), 30>(result, state,
                                                                                params);
}

VREL_SHADER_VERSION(vrel_Shd_MetallicPaint_V2_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_MetallicPaint_V2_trelk, kMetallicPaintV2ParamFields,
                     kMetallicPaintV2RecordLayout);
