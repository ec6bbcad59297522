// Wall paint: application and sheen presets with the scene-scaled texture
// frequencies.
#include "materials/materials.h"

namespace {

// Looks up a paint finish by two selectors and adds texture frequencies that depend on the scene
// units. The init evaluates the selectors and stores the finished record; the main call copies it
// through the shared bump helper. That helper is given field 8, the one index below 22 that the
// record builder does not write, so a change of layout has to touch both.
constexpr const char* kFile = "vrel_Shd_WallPaint_trelk";

// f0 to f3 go to record fields 0 to 3, but f5 goes to field 5, because field 4 depends on
// selector_a alone.
struct PaintCell {
  float f0, f1, f2, f3, f5;  // f5 unused for the flat finish (selector_b 2)
};

// By selector_a, then selector_b.
constexpr PaintCell kCells[6][3] = {
    {{0.15f, 0.2f, 0.3f, 2.5f, 0.02f},
     {0.15f, 0.25f, 0.3f, 2.5f, 0.02f},
     {0.15f, 0.6f, 0.3f, 2.5f, 0}},
    {{0.25f, 0.5f, 0.2f, 3.9f, 0.035f},
     {0.15f, 0.55f, 0.215f, 3.8f, 0.045f},
     {0.2f, 0.55f, 0.21f, 3.9f, 0}},
    {{0.25f, 0.51f, 0.28f, 3.9f, 0.04f},
     {0.15f, 0.575f, 0.335f, 3.8f, 0.05f},
     {0.2f, 0.575f, 0.3f, 3.9f, 0}},
    {{0.25f, 0.515f, 0.345f, 3.9f, 0.06f},
     {0.15f, 0.6f, 0.375f, 3.8f, 0.05f},
     {0.18f, 0.6f, 0.35f, 3.9f, 0}},
    {{0.2f, 0.55f, 0.37f, 3.0f, 0.06f},
     {0.1f, 0.6f, 0.445f, 2.5f, 0.05f},
     {0.14f, 0.6f, 0.4f, 2.8f, 0}},
    {{0.2f, 0.435f, 0.52f, 3.0f, 0.025f},
     {0.1f, 0.45f, 0.575f, 2.5f, 0.015f},
     {0.15f, 0.46f, 0.54f, 2.8f, 0}},
};

}  // namespace

namespace vrel {

WallPaintRecord wallpaint_record(const TwoSelectorParams& p, const MaterialScene& scene) {
  WallPaintRecord rec;
  const int a = p.selector_a, b = p.selector_b;
  rec.set_int(4, a == 0 ? 1 : 0);
  // Fields 6 and 7 are a pair of switches, (1, 0) for selector_b 0 and (0, 1) for 1. For 2 neither
  // is written here, and field 5 is set to 0 instead.
  if (b == 0) {
    rec.set(6, 1.0f);
    rec.set(7, 0.0f);
  } else if (b == 1) {
    rec.set(6, 0.0f);
    rec.set(7, 1.0f);
  } else if (b == 2) {
    rec.set(5, 0.0f);
  }
  // Both indices are checked before the table is read. With a = 1 and b = 1, fields 0 to 3 become
  // 0.15, 0.55, 0.215 and 3.8, and field 5 becomes 0.045. Outside the table these fields are
  // skipped, while the frequencies below are still written.
  if (a >= 0 && a <= 5 && b >= 0 && b <= 2) {
    const PaintCell& c = kCells[a][b];
    rec.set(0, c.f0);
    rec.set(1, c.f1);
    rec.set(2, c.f2);
    rec.set(3, c.f3);
    if (b != 2) rec.set(5, c.f5);
  }
  rec.set_int(9, p.variant_enable != 0 ? 2 : 1);
  const float u = scene.units;
  // Each frequency is a constant divided by the scene units, so doubling the units halves all of
  // them.
  for (int i : {10, 11, 12, 14, 16, 19}) rec.set(i, kInchesPerMeter / u);
  for (int i : {13, 15}) rec.set(i, 0.196850389f / u);
  for (int i : {17, 18}) rec.set(i, 13.7795277f / u);
  for (int i : {20, 21}) rec.set(i, 29.5275593f / u);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_WallPaint_trelk_init(VState* state, TwoSelectorParams* in,
                                               VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    const TwoSelectorParams p = vrel::eval_two_selector(state, in);
    return vrel::wallpaint_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_WallPaint_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_WallPaint_trelk(void* result, VState* state, void* params, void*) {
  return vrel::copy_bump_main<sizeof(WallPaintRecord), offsetof(TwoSelectorParams, bump_enable), 8>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_WallPaint_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_WallPaint_trelk, kTwoSelectorParamFields, kWallPaintRecordLayout);
