// Masonry (concrete masonry units): surface and finish presets.
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_MasonryCMU_trelk";

// The pair a, b is the lookup key; the other members carry the index of the record field they
// fill.
struct MasonryRow {
  int a, b;
  float f0, f1, f2, f3, f4;
  int32_t i5;
};

// Covers selector_a 0 and 1 with selector_b 0 to 2, each pair once.
constexpr MasonryRow kRows[] = {
    {0, 0, 0.0f, 0.5f, 0.5f, 0.2f, 4.5f, 0},    {0, 1, 0.125f, 0.5f, 0.3f, 0.175f, 2.5f, 0},
    {0, 2, 0.25f, 0.3f, 0.15f, 0.1f, 1.0f, 1},  {1, 0, 0.0f, 0.625f, 0.55f, 0.2f, 4.0f, 0},
    {1, 1, 0.1f, 0.65f, 0.3f, 0.175f, 2.5f, 0}, {1, 2, 0.2f, 0.4f, 0.175f, 0.1f, 1.0f, 1},
};

}  // namespace

namespace vrel {

MasonryRecord masonry_record(const TwoSelectorParams& p, const MaterialScene& scene) {
  MasonryRecord rec;
  // Fallbacks for a pair with no row, so they must precede the search. Fields 0 to 2 have no such
  // fallback and stay as the new record has them.
  rec.set(3, 0.1f);
  rec.set(4, 5.0f);
  rec.set_int(5, 0);
  // The loop runs on after a match. That is harmless while pairs are unique; with a repeated pair
  // the later row would win.
  for (const MasonryRow& r : kRows) {
    if (r.a != p.selector_a || r.b != p.selector_b) continue;
    rec.set(0, r.f0);
    rec.set(1, r.f1);
    rec.set(2, r.f2);
    rec.set(3, r.f3);
    rec.set(4, r.f4);
    rec.set_int(5, r.i5);
  }
  const float u = scene.units;
  // All three pattern values are divided by units, so doubling units halves them; units must not
  // be zero.
  rec.set(6, kInchesPerMeter / u);
  rec.set(7, kPointThreePerInch / u);
  rec.set(8, kPointThreePerInch / u);
  rec.set_int(10, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_MasonryCMU_trelk_init(VState* state, TwoSelectorParams* in,
                                                VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Uses the same parameter struct and evaluation helper as the plastic, so a change to either
    // reaches both materials.
    const TwoSelectorParams p = vrel::eval_two_selector(state, in);
    return vrel::masonry_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_MasonryCMU_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

// One body with the plastic, whose record has the same layout.
VREL_EXPORT VBool vrel_Shd_MasonryCMU_trelk(void* result, VState* state, void* params, void*) {
  // Field 9 is the index masonry_record leaves unwritten between 8 and 10.
  return vrel::copy_bump_main<sizeof(MasonryRecord), offsetof(TwoSelectorParams, bump_enable), 9>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_MasonryCMU_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_MasonryCMU_trelk, kTwoSelectorParamFields, kMasonryRecordLayout);
