// Solid glass: reflection, refraction and falloff colours, from a preset,
// a custom colour (per sample) or the node's object colour (per sample).
#include <cmath>

#include "context/vrel_scene_data.h"
#include "materials/materials.h"

namespace {
// Builds a glass record at init and recomputes its colours per sample when they may vary. The init
// evaluates the parameters, picks a transmittance and stores two flags in the record itself,
// fields 22 and 23. The main call copies the record first, then reads those flags from the copy to
// decide whether to rerun the colour step. Both paths share one colour function, so they differ
// only in their inputs.
constexpr const char* kFile = "vrel_Shd_SolidGlass_trelk";
constexpr int kCustomPreset = 6;
}  // namespace

namespace vrel {

// Writes only the colour fields 0, 4 and 10 onwards, so the main call can run it over a copied
// record without disturbing the rest.
void solid_glass_colors(float x, const VColor& t, SolidGlassRecord* rec) {
  // Zero needs its own branch because x / x would give NaN. The init clamps to 0.001, so only the
  // per-sample calls can get here.
  if (x == 0.0f) {
    rec->set_color(0, VColor{1.0f, 1.0f, 1.0f, 1.0f});
    rec->set(4, 0.0f);
  } else {
    rec->set_rgb(0, x / x, x / x, x / x);
    rec->set(4, weighted_peak(VColor{x, x, x, 0.0f}));
  }
  // The three weights add up to 1, so w is x up to rounding and p is (1 - x) squared. With x =
  // 0.2, p is 0.64 and a transmittance of 0.5 is stored as 0.32.
  const float w = (0.67f * x + 0.265f * x) + 0.065f * x;
  const float p = std::pow(1.0f - w, 2.0f);
  rec->set_rgb(10, p * t.r, p * t.g, p * t.b);
}

SolidGlassRecord solid_glass_record(const SolidGlassParams& p, const MaterialScene& scene) {
  SolidGlassRecord rec;
  VColor t{0.0f, 0.0f, 0.0f, 0.0f};
  if (p.selector_a == kCustomPreset)
    t = p.custom_color;
  else
    glass_preset_transmittance(p.selector_a, &t);
  // std::fmax also returns 0.001 when the reflectance is NaN.
  solid_glass_colors(std::fmax(p.reflectance, 0.001f), t, &rec);
  rec.set_color(5, VColor{1.0f, 1.0f, 1.0f, 1.0f});
  const float u = scene.units;
  // With a mapping mode set, value_a is ignored and the field is twice the scene units.
  rec.set(9, scene.mapping_mode != 0 ? 2.0f * u : p.value_a);
  rec.set(14, 1.0f - p.value_b);
  for (int i : {16, 19, 20, 21}) rec.set(i, kInchesPerMeter / u);
  for (int i : {17, 18}) rec.set(i, kPointThreePerInch / u);
  // Asks the main call to evaluate the custom colour again per sample. With a mapping mode set the
  // flag is 0, and the colour evaluated at init stands.
  rec.set_int(22, p.selector_a == kCustomPreset && scene.mapping_mode == 0 ? 1 : 0);
  rec.set_int(23, p.use_object_color);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_SolidGlass_trelk_init(VState* state, SolidGlassParams* in,
                                                VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    SolidGlassParams p{};
    p.use_object_color = vrel::ev(state, &in->use_object_color);
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.custom_color = vrel::ev(state, &in->custom_color);
    p.reflectance = vrel::ev(state, &in->reflectance);
    p.value_a = vrel::ev(state, &in->value_a);
    p.value_b = vrel::ev(state, &in->value_b);
    return vrel::solid_glass_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_SolidGlass_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_SolidGlass_trelk(SolidGlassRecord* result, VState* state,
                                            SolidGlassParams* in, void*) {
  // The copy must come first: the flags below are read from it, and the colour step overwrites
  // part of it.
  vrel::copy_instance_data(result, state, sizeof *result);
  bool ran = false;
  if (result->i(23) != 0) {
    // Unlike the init, the per-sample reflectance is not clamped.
    const float x = vrel::ev(state, &in->reflectance);
    ScopedNodeData nd(state);
    if (nd.found()) {
      vrel::solid_glass_colors(x, nd->GetObjectColor(), result);
      ran = true;
    }
  }
  // Also the fallback when the object colour was asked for but no node data was found. If neither
  // case applies, the colours from the init stay.
  if (!ran && result->i(22) != 0) {
    const float x = vrel::ev(state, &in->reflectance);
    vrel::solid_glass_colors(x, vrel::ev(state, &in->custom_color), result);
  }
  vrel::write_bump(result, 15, state, in, offsetof(SolidGlassParams, bump_enable));
  return 1;
}

VREL_SHADER_VERSION(vrel_Shd_SolidGlass_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_SolidGlass_trelk, kSolidGlassParamFields, kSolidGlassRecordLayout);
