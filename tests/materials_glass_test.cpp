// Glazing, solid glass, water and subsurface conversions: presets, the pane
// stack, the colour block, the inch fields, and bad counts and amounts.
#include <cmath>

#include "material_expect.h"
#include "materials/materials.h"

namespace {

using vt::expect_fields;
using vt::fl;
using vt::in;
using vt::join;
using vt::rgb;
using vt::rgba;

// The default scene behaves as one unit per inch: the subsurface test turns 25.4 mm into 1.0 with
// it.
const vrel::MaterialScene kNoScene;

// The argument is metres per unit, but the scene stores the inverse: 0.01 becomes 100 units per
// metre.
vrel::MaterialScene scene_with(float meters_per_unit, int mapping = 0) {
  vrel::MaterialScene s;
  s.units = units_per_meter(meters_per_unit);
  s.mapping_mode = mapping;
  return s;
}

// Transmittance for presets 0 to 5, indexed by preset number and shared by the glazing and solid
// glass tests. Preset 6 takes the custom colour instead.
const float kPresetT[6][3] = {{0.858f, 0.893f, 0.879f}, {0.676f, 0.797f, 0.737f},
                              {0.451f, 0.449f, 0.472f}, {0.367f, 0.514f, 0.651f},
                              {0.654f, 0.788f, 0.772f}, {0.583f, 0.516f, 0.467f}};

TEST(Glazing, OnePaneOfEveryPreset) {
  for (int s = 0; s <= 6; ++s) {
    const GlazingParams p{1, 1, s, VColor{0.3f, 0.2f, 0.1f, 0.5f}, 0.08f};
    // Null marks the custom preset. It keeps the custom alpha of 0.5, whereas table presets get
    // alpha 1.
    const float* t = s < 6 ? kPresetT[s] : nullptr;
    const std::vector<vt::FieldValue> trans =
        t ? rgba(0, t[0], t[1], t[2], 1.0) : rgba(0, 0.3, 0.2, 0.1, 0.5);
    expect_fields(vrel::glazing_record(p),
                  join({trans,
                        rgb(4, 0.08, 0.08, 0.08),
                        rgb(8, 0.08, 0.08, 0.08),
                        {fl(12, 0.08), in(13, s), in(14, 1), fl(15, 0.08)}}),
                  "preset " + std::to_string(s), true);
  }
  // Presets outside the table give no transmittance.
  const GlazingParams p{1, 0, 9, VColor{0.3f, 0.2f, 0.1f, 0.5f}, 0.08f};
  expect_fields(vrel::glazing_record(p), join({rgba(0, 0, 0, 0, 0), rgb(4, 0.08, 0.08, 0.08)}),
                "preset 9");
}

TEST(Glazing, PaneStackAndPaneCounts) {
  // Two panes of transmittance 0.5 and reflectance 0.1 pass 0.5 x 0.5 = 0.25 and reflect 0.5 x 0.5
  // x 0.1 + 0.1 = 0.125. Fields 8 to 10 hold the reflectance divided by the pane count, 0.05.
  GlazingParams p{2, 0, 6, VColor{0.5f, 0.5f, 0.5f, 1.0f}, 0.1f};
  expect_fields(vrel::glazing_record(p),
                join({rgba(0, 0.25, 0.25, 0.25, 1.0),
                      rgb(4, 0.125, 0.125, 0.125),
                      rgb(8, 0.05, 0.05, 0.05),
                      {fl(12, 0.125)}}),
                "two panes");
  // A long stack stops early at its fixed point with the same values a
  // plain loop gives.
  p.pane_count = 300;
  p.custom_color = VColor{0.9f, 0.7f, 0.5f, 1.0f};
  float r[3] = {0.1f, 0.1f, 0.1f}, t[3] = {0.9f, 0.7f, 0.5f};
  const float tc[3] = {0.9f, 0.7f, 0.5f};
  // The starting values are already one pane, so 299 steps remain. The results are compared
  // exactly, so these float operations must keep the same form and order as those in the stack
  // code.
  for (int k = 1; k < 300; ++k)
    for (int c = 0; c < 3; ++c) {
      r[c] = tc[c] * tc[c] * r[c] + 0.1f;
      t[c] = t[c] * tc[c];
    }
  const GlazingRecord long_stack = vrel::glazing_record(p);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(long_stack.f(c), t[c]) << c;
    EXPECT_EQ(long_stack.f(4 + c), r[c]) << c;
  }
  // No panes or a negative count: one pane, and the per-pane reflectance
  // stays finite.
  for (int n : {0, -5}) {
    // The colour is still the one set for the long stack. Dividing by the raw count would give
    // infinity for 0 and a negative reflectance for -5.
    p.pane_count = n;
    expect_fields(vrel::glazing_record(p),
                  join({rgba(0, 0.9, 0.7, 0.5, 1.0), rgb(4, 0.1, 0.1, 0.1), rgb(8, 0.1, 0.1, 0.1)}),
                  "panes " + std::to_string(n));
  }
  // A huge count with clear glass ends after a bounded number of panes.
  p.pane_count = 2000000000;
  p.custom_color = VColor{1.0f, 1.0f, 1.0f, 1.0f};
  GlazingRecord capped;
  // The expected reflectance comes from running the stack directly at the limit, so the test
  // follows kMaxPanes if it changes.
  vrel::glazing_stack(p.custom_color, 0.1f, vrel::kMaxPanes, &capped);
  const GlazingRecord huge = vrel::glazing_record(p);
  EXPECT_TRUE(std::isfinite(huge.f(4)));
  EXPECT_EQ(huge.f(4), capped.f(4));
  // The per-pane share still divides by the requested count, not by the capped one.
  EXPECT_FLOAT_EQ(huge.f(8), 0.1f / 2000000000.0f);
}

TEST(Glazing, ZeroReflectanceIsReplacedAndBadValuesStayBounded) {
  // Preset 0 ignores the black custom colour, so only the reflectance is unusual here. Its 0.0001
  // replacement shows up in the stack and in fields 12 and 15.
  const GlazingParams p{1, 0, 0, VColor{}, 0.0f};
  const GlazingRecord rec = vrel::glazing_record(p);
  expect_fields(rec, join({rgb(4, 0.0001, 0.0001, 0.0001), {fl(15, 0.0001), fl(12, 0.0001)}}),
                "zero reflectance");
  // NaN colour and reflectance: the stack runs to its bound and returns.
  const GlazingParams bad{50, 0, 6, VColor{NAN, INFINITY, -1.0f, 1.0f}, NAN};
  // Returning at all is the main check. NaN is not replaced as zero is, and reaches field 15
  // unchanged.
  const GlazingRecord r = vrel::glazing_record(bad);
  EXPECT_EQ(r.i(13), 6);
  EXPECT_TRUE(std::isnan(r.f(15)));
}

TEST(SolidGlass, PresetsAndComputedFields) {
  // The range runs one past the custom preset: 7 has no colour, so t stays black.
  for (int s = 0; s <= 7; ++s) {
    SolidGlassParams p{};
    p.use_object_color = 7;
    p.selector_a = s;
    p.custom_color = VColor{0.5f, 0.25f, 1.0f, 1.0f};
    p.reflectance = 0.04f;
    p.value_a = 3.0f;
    p.value_b = 0.25f;
    float t[3] = {0, 0, 0};
    if (s < 6) std::copy(kPresetT[s], kPresetT[s] + 3, t);
    if (s == 6) t[0] = 0.5f, t[1] = 0.25f, t[2] = 1.0f;
    // The falloff colour is the transmittance times (1 - reflectance) squared: for preset 0, red
    // is 0.9216 x 0.858, about 0.791. Field 14 is value_a x value_b = 0.75, and the 7 in field 23
    // shows that the object colour flag is stored as given.
    const double fall = 0.96 * 0.96;
    expect_fields(
        vrel::solid_glass_record(p, kNoScene),
        join({rgba(0, 1.0, 1.0, 1.0, 0.0),
              rgba(5, 1, 1, 1, 1),
              rgb(10, fall * t[0], fall * t[1], fall * t[2]),
              {fl(4, 0.04), fl(9, 3.0), fl(14, 0.75), fl(16, 1.0), fl(17, 0.3), fl(18, 0.3),
               fl(19, 1.0), fl(20, 1.0), fl(21, 1.0), in(22, s == 6 ? 1 : 0), in(23, 7)}}),
        "preset " + std::to_string(s), true);
  }
}

TEST(SolidGlass, ClampedReflectanceMappingModeAndColourBlock) {
  SolidGlassParams p{};
  p.selector_a = 6;
  p.reflectance = 0.0f;
  p.value_a = 3.0f;
  // In this scene value_a does not reach field 9, which becomes 2 x 100 = 200, and preset 6 no
  // longer sets field 22 to 1 as it does in the default scene.
  const SolidGlassRecord rec = vrel::solid_glass_record(p, scene_with(0.01f, 1));
  EXPECT_FLOAT_EQ(rec.f(4), 0.001f);
  EXPECT_FLOAT_EQ(rec.f(9), 200.0f);  // 2 U
  EXPECT_EQ(rec.i(22), 0);
  p.reflectance = NAN;  // clamped to the same floor
  EXPECT_FLOAT_EQ(vrel::solid_glass_record(p, kNoScene).f(4), 0.001f);
  // The per-sample block with reflectance 0: white, no zero-degree
  // reflectance, the falloff colour is the transmittance.
  SolidGlassRecord block;
  // Unlike the full record, this function does not raise 0 to 0.001, and (1 - 0) squared leaves
  // the colour unscaled. Fields it does not write, such as 5 to 9, must stay 0.
  vrel::solid_glass_colors(0.0f, VColor{0.2f, 0.4f, 0.6f, 1.0f}, &block);
  expect_fields(block, join({rgba(0, 1, 1, 1, 1), rgb(10, 0.2, 0.4, 0.6), {fl(4, 0.0)}}), "x = 0",
                true);
}

TEST(Water, EveryKindRow) {
  // The member names carry the record field number: c and f are plain floats, i are ints, and in
  // are inches that must be multiplied by k before comparing.
  struct Row {
    int kind;
    float c[3], f4;
    int i5, i7;
    float in6, f16, f17, in18, in19, in20;
    int i21;
  };
  const Row rows[] = {
      {0, {0.957f, 0.984f, 0.996f}, 1.0f, 1, 1, 36.0f, 0, 0, -1.0f, 10.0f, 1.0f, 6},
      {1, {0.0973f, 0.0969f, 0.0933f}, 1.0f, 0, 0, 0, 25.0f, 5.0f, -1.0f, 6.0f, 1.0f, 5},
      {2, {0.933f, 0.961f, 0.973f}, 0.95f, 1, 1, 120.0f, 1.0f, 0.5f, -0.001f, 12.0f, 1.5f, 12},
      {3, {0.965f, 0.98f, 0.984f}, 0.75f, 1, 1, 144.0f, 25.0f, 0.75f, -1.0f, 16.0f, 3.0f, 18},
      {4, {0.965f, 0.98f, 0.984f}, 0.75f, 1, 1, 144.0f, 25.0f, 3.5f, -1.0f, 26.0f, 6.0f, 10},
  };
  // k is 2.54, so 36 inches become 91.44 units. The flags -1 and -0.001 in field 18 are scaled
  // too.
  const double k = 100.0 / 39.370079;  // inches to units at 100 units per metre
  for (const Row& r : rows) {
    // Colour choice 5 sets both colours for every kind except 0. The last value is in millimetres:
    // 25.4 mm at 100 units per metre is 2.54 in field 23.
    const WaterParams p{3, r.kind, 5, VColor{}, 25.4f};
    const std::vector<vt::FieldValue> c1 =
        r.kind == 0 ? rgb(8, 0.761, 0.961, 0.945) : rgb(8, 0.145, 0.161, 0.067);
    const std::vector<vt::FieldValue> c2 =
        r.kind == 0 ? rgb(12, 0, 0, 0) : rgb(12, 0.098, 0.137, 0.019);
    expect_fields(vrel::water_record(p, scene_with(0.01f)),
                  join({rgb(0, r.c[0], r.c[1], r.c[2]),
                        c1,
                        c2,
                        {fl(4, r.f4), in(5, r.i5), fl(6, r.in6 * k), in(7, r.i7), fl(16, r.f16),
                         fl(17, r.f17), fl(18, r.in18 * k), fl(19, r.in19 * k), fl(20, r.in20 * k),
                         in(21, r.i21), fl(23, 2.54), in(24, 3)}}),
                  "kind " + std::to_string(r.kind), true);
  }
}

TEST(Water, EveryColourChoice) {
  struct Choice {
    int b;
    bool c1_set;
    float c1[3], c2[3];
  };
  // Choice 7 copies the custom colour into both slots but drops its alpha of 0.5. Choice 8 is
  // outside the list and leaves both black.
  const Choice choices[] = {
      {0, true, {0.416f, 0.953f, 0.847f}, {0.2f, 0.92f, 0.77f}},
      {1, true, {0.675f, 0.686f, 0.557f}, {0.412f, 0.49f, 0.27f}},
      {2, false, {0, 0, 0}, {0.486f, 0.298f, 0.078f}},
      {3, false, {0, 0, 0}, {0.059f, 0.071f, 0.007f}},
      {4, true, {0.459f, 0.435f, 0.192f}, {0.0f, 0.773f, 0.675f}},
      {5, true, {0.145f, 0.161f, 0.067f}, {0.098f, 0.137f, 0.019f}},
      {6, true, {0.145f, 0.161f, 0.067f}, {0.141f, 0.357f, 0.314f}},
      {7, true, {0.3f, 0.6f, 0.9f}, {0.3f, 0.6f, 0.9f}},
      {8, false, {0, 0, 0}, {0, 0, 0}},
  };
  // Kind 9 has no row of its own, yet the colour choice still applies to it.
  for (int kind : {1, 3, 9}) {
    for (const Choice& c : choices) {
      const WaterParams p{0, kind, c.b, VColor{0.3f, 0.6f, 0.9f, 0.5f}, 0.0f};
      const WaterRecord rec = vrel::water_record(p, kNoScene);
      expect_fields(
          rec,
          join({rgba(8, c.c1[0], c.c1[1], c.c1[2], 0), rgba(12, c.c2[0], c.c2[1], c.c2[2], 0)}),
          "kind " + std::to_string(kind) + " choice " + std::to_string(c.b));
      // The choice is applied on top of the kind: choice 2 changes field 18 from -1 to -0.001, and
      // choice 4 lowers field 16 from the 25 of kinds 1 and 3 to 1.
      EXPECT_FLOAT_EQ(rec.f(18), c.b == 2 ? -0.001f : -1.0f) << c.b;
      if (c.b == 4) {
        EXPECT_FLOAT_EQ(rec.f(16), 1.0f);
      }
    }
  }
  // Kind 0 keeps its own colour whatever the choice.
  const WaterParams p{0, 0, 4, VColor{}, 0.0f};
  expect_fields(vrel::water_record(p, kNoScene),
                join({rgb(8, 0.761, 0.961, 0.945), rgb(12, 0, 0, 0), {fl(16, 0.0)}}), "kind 0");
}

TEST(SubsurfaceScattering, LengthsInSceneUnitsAndPassThrough) {
  vrel::MaterialScene s = scene_with(0.01f);
  s.pass_through = 1;
  // Lengths are millimetres: 25.4 x 100 / 1000 = 2.54 units. Zero and negative lengths are scaled
  // like the others and not clamped, so -10 becomes -1.
  const SSSParams p{25.4f, 1.0f, 0.0f, -10.0f};
  expect_fields(vrel::sss_record(p, s), {fl(0, 2.54), fl(1, 0.1), fl(2, 0), fl(3, -1.0), in(4, 1)},
                "lengths", true);
  EXPECT_FLOAT_EQ(vrel::sss_record(p, kNoScene).f(0), 1.0f);
}

}  // namespace
