// Plastic and vinyl: kind and finish presets; no scene data.
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_PlasticVinyl_trelk";

// a and b form the lookup key. The other members are numbered after the record field they fill,
// and i7 is the one stored as an integer.
struct PlasticRow {
  int a, b;
  float f0, f1, f2, f3, f4, f5, f6;
  int32_t i7;
  float f8;
};

// Holds all nine pairs of 0 to 2 once each. The rows for 2, 0 and 2, 1 have equal values, so
// switching between those finishes changes nothing.
constexpr PlasticRow kRows[] = {
    {0, 0, 0.0f, 0.6f, 0.8f, 0.1f, 3.0f, 0.0f, 0.0f, 0, 0.0f},
    {0, 1, 0.0f, 0.65f, 0.45f, 0.1f, 2.0f, 0.0f, 0.0f, 0, 0.0f},
    {0, 2, 0.3f, 0.65f, 0.2f, 0.15f, 1.5f, 0.0f, 0.0f, 0, 0.0f},
    {1, 0, 0.0f, 0.6f, 0.8f, 0.15f, 1.5f, 0.975f, 0.975f, 0, 0.0f},
    {1, 1, 0.0f, 0.65f, 0.45f, 0.1f, 2.0f, 0.95f, 0.45f, 1, 0.175f},
    {1, 2, 0.3f, 0.65f, 0.2f, 0.15f, 1.5f, 0.875f, 0.2f, 1, 0.4f},
    {2, 0, 0.1f, 0.65f, 0.465f, 0.1f, 2.5f, 0.0f, 0.0f, 0, 0.0f},
    {2, 1, 0.1f, 0.65f, 0.465f, 0.1f, 2.5f, 0.0f, 0.0f, 0, 0.0f},
    {2, 2, 0.15f, 0.625f, 0.2f, 0.075f, 3.0f, 0.0f, 0.0f, 0, 0.0f},
};

}  // namespace

namespace vrel {

// Unlike the masonry record, this one sets no fallbacks: for a pair without a row, fields 0 to 8
// stay as the new record has them.
PlasticRecord plastic_record(const TwoSelectorParams& p) {
  PlasticRecord rec;
  for (const PlasticRow& r : kRows) {
    // The search goes on after a match, so a repeated pair would let the later row win.
    if (r.a != p.selector_a || r.b != p.selector_b) continue;
    rec.set(0, r.f0);
    rec.set(1, r.f1);
    rec.set(2, r.f2);
    rec.set(3, r.f3);
    rec.set(4, r.f4);
    rec.set(5, r.f5);
    rec.set(6, r.f6);
    rec.set_int(7, r.i7);
    rec.set(8, r.f8);
  }
  // Outside the loop, so it is set even when no row matches.
  rec.set_int(10, p.variant_enable != 0 ? 2 : 1);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_PlasticVinyl_trelk_init(VState* state, TwoSelectorParams* in,
                                                  VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    const TwoSelectorParams p = vrel::eval_two_selector(state, in);
    return vrel::plastic_record(p);
  });
}

VREL_EXPORT void vrel_Shd_PlasticVinyl_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_PlasticVinyl_trelk(void* result, VState* state, void* params, void*) {
  // Field 9 is the one plastic_record skips between 8 and 10.
  return vrel::copy_bump_main<sizeof(PlasticRecord), offsetof(TwoSelectorParams, bump_enable), 9>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_PlasticVinyl_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_PlasticVinyl_trelk, kTwoSelectorParamFields, kPlasticRecordLayout);
