// The metal and metallic paint conversions: kinds, grades, the tint ramp,
// patterns and the paint coat rows.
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

// Default scene shared by these tests. The expected lengths below use 39.370079 units per metre,
// so they depend on the scale this default carries.
const vrel::MaterialScene kNoScene;

// Builds one record from the inputs the tests vary and holds the rest fixed. The fixed values are
// distinct, so a field filled from the wrong parameter shows up as a mismatch. A grade of -1
// selects no grade row and leaves the kind's own values visible.
MetalRecord metal(int kind, int grade, float tint = 0.0f, int pattern = 0) {
  MetalParams p{};
  p.selector_a = kind;
  // Four different components, because kind 1 copies them out: red, green and blue reach fields 16
  // to 18 and the 0.4 reaches field 19.
  p.custom_color = VColor{0.1f, 0.2f, 0.3f, 0.4f};
  p.tint_amount = tint;
  p.selector_b = grade;
  p.selector_c = pattern;
  p.extra_value_1 = 1.5f;
  p.extra_value_2 = 2.5f;
  p.extra_value_3 = 3.5f;
  // With the default scene 0.508 * 39.370079 is 20, so this amount comes out as 0.508 / 20 =
  // 0.0254 in field 58.
  p.relief_amount = 0.508f;
  return vrel::metal_record(p, kNoScene, mi_spline);
}

// Runs each kind with grade -1, so the numbers here are the starting values that the grade cells
// in the next test then override.
TEST(Metal, EveryKindRowWithoutGrade) {
  // Members are named after the field they are compared with, f for a float and i for an integer.
  // f29 stands for fields 29, 30 and 31, which hold the same value in each row; other holds the
  // fields that just some kinds write.
  struct Row {
    int kind;
    float r, g, b, f0, f1, f3, f6, f7;
    int i11, i14;
    float f15, f24, f25, f26, f29;
    std::vector<vt::FieldValue> other;
  };
  const Row rows[] = {
      {0,
       0.957f,
       0.957f,
       0.957f,
       1.0f,
       0.2f,
       0.8f,
       0.4f,
       2.0f,
       0,
       1,
       3.0f,
       1.0f,
       1.0f,
       1.0f,
       0.25f,
       {}},
      {1,
       0.1f,
       0.2f,
       0.3f,
       1.0f,
       0.2f,
       0.8f,
       0.6f,
       1.0f,
       4,
       4,
       0,
       0,
       0,
       0,
       0,
       {fl(19, 0.4f), fl(4, 0.3f), in(13, 4)}},
      {2,
       0.957f,
       0.957f,
       0.957f,
       1.0f,
       0.5f,
       1.0f,
       0.88f,
       4.8f,
       0,
       0,
       3.0f,
       0.95f,
       0.962f,
       0.962f,
       1.0f,
       {}},
      {3,
       0.737f,
       0.314f,
       0.184f,
       1.0f,
       0,
       1.0f,
       0.9f,
       5.0f,
       3,
       0,
       1.0f,
       0,
       0,
       0,
       0.25f,
       {fl(55, 1.0f), in(52, 0), fl(2, 1.0f), fl(53, 1.0f), fl(56, 1.0f), fl(57, 0), fl(54, 0),
        fl(20, 0.737f), fl(21, 0.314f), fl(22, 0.184f)}},
      {4, 0.796f, 0.604f, 0.231f, 0.1f, 0, 1.0f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f, {}},
      {5,
       0.412f,
       0.302f,
       0.231f,
       1.0f,
       0,
       0.7f,
       0.9f,
       5.0f,
       3,
       0,
       1.0f,
       0,
       0,
       0,
       0.25f,
       {fl(28, 1.075f), in(52, 0), fl(2, 1.0f), fl(20, 0.075f), fl(21, 0.043f), fl(22, 0.027f),
        fl(53, 0.5f), fl(54, 0.175f), fl(55, 0), fl(56, 0.2f), fl(57, 0)}},
      {6, 0.745f, 0.737f, 0.729f, 1.0f, 0, 0.65f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f, {}},
      {7,
       0.647f,
       0.678f,
       0.694f,
       1.0f,
       0,
       0.85f,
       0.9f,
       5.0f,
       2,
       2,
       3.0f,
       0,
       0,
       0,
       0.25f,
       {fl(4, 0.225f), in(13, 2), fl(33, 0.6f), fl(38, 0.8f)}},
  };
  // Fields expected whatever the kind is, even when the kind has no row. Fields 60, 63 and 66 are
  // the three extra values from the helper, passed through unscaled.
  const std::vector<vt::FieldValue> scene = {fl(41, 1.0),
                                             fl(42, 0.1),
                                             fl(43, 0.1),
                                             fl(44, 1.0),
                                             fl(45, 1.0),
                                             fl(46, 1.0),
                                             fl(47, 1.0),
                                             fl(48, 0.25),
                                             fl(49, 0.25),
                                             fl(50, 5.0),
                                             fl(51, 0.5),
                                             fl(58, 0.508 / (0.508 * 39.370079)),
                                             fl(59, 5.08 / (0.508 * 39.370079)),
                                             fl(60, 1.5),
                                             fl(63, 2.5),
                                             fl(66, 3.5),
                                             in(40, 1)};
  for (const Row& r : rows) {
    // Fields 5, 8 and 28 start from defaults. Kind 5 lists field 28 again as 1.075 in its other
    // values, so the check relies on a later entry for a field replacing an earlier one.
    std::vector<vt::FieldValue> want = {
        in(5, 1),      fl(8, 0.1f),   fl(28, 1.0f),  fl(0, r.f0),   fl(1, r.f1),   fl(3, r.f3),
        fl(6, r.f6),   fl(7, r.f7),   in(11, r.i11), in(14, r.i14), fl(15, r.f15), fl(24, r.f24),
        fl(25, r.f25), fl(26, r.f26), fl(29, r.f29), fl(30, r.f29), fl(31, r.f29)};
    // The order matters: r.other must come last so that its values win over the defaults listed
    // before it.
    want = join({want, rgb(16, r.r, r.g, r.b), scene, r.other});
    expect_fields(metal(r.kind, -1), want, "kind " + std::to_string(r.kind), true);
  }
  // No kind row: only the defaults and the scene fields.
  expect_fields(metal(8, 3), join({{in(5, 1), fl(8, 0.1f), fl(28, 1.0f)}, scene}), "kind 8", true);
}

// Covers the fields a grade can change. Grade 3 gives the same values for fields 1, 11, 13, 14,
// 15, 33 and 38 in each kind that honours it, while fields 3 and 4 still vary with the kind. Grade
// 2 is the one that lowers field 8, from 0.1 to 0.065.
TEST(Metal, EveryGradeCell) {
  struct Cell {
    int kind, grade;
    float f1, f3, f4, f8;
    int i11, i13, i14;
    float f15, f33, f38;
  };
  // Compare with the ungraded rows to see what a grade replaces. Kind 6 starts with 0.65 in field
  // 3; grade 0 raises it to 0.9, grades 1 and 2 set 0.8, and grade 3 leaves 0.65.
  const Cell cells[] = {
      {0, 0, 0.2f, 0.8f, 1.0f, 0.1f, 0, 0, 1, 3.0f, 0, 0},
      {0, 1, 0.2f, 0.8f, 0.425f, 0.1f, 0, 0, 1, 3.0f, 0, 0},
      {0, 2, 0.2f, 0.8f, 0.225f, 0.065f, 0, 0, 1, 3.0f, 0, 0},
      {0, 3, 0.4f, 0.8f, 0.2f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      {2, 0, 0.5f, 1.0f, 0.92f, 0.1f, 0, 0, 0, 3.0f, 0, 0},
      {2, 1, 0.5f, 1.0f, 0.5f, 0.1f, 0, 0, 0, 3.0f, 0, 0},
      {2, 2, 0.5f, 1.0f, 0.275f, 0.065f, 0, 0, 0, 3.0f, 0, 0},
      {2, 3, 0.4f, 1.0f, 0.225f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      {3, 0, 0, 1.0f, 0.9f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {3, 1, 0, 1.0f, 0.6f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {3, 2, 0, 0.8f, 0.225f, 0.065f, 3, 0, 0, 1.0f, 0, 0},
      {3, 3, 0.4f, 0.9f, 0.275f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      {4, 0, 0, 1.0f, 0.9f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {4, 1, 0, 1.0f, 0.6f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {4, 2, 0, 1.0f, 0.225f, 0.065f, 3, 0, 0, 1.0f, 0, 0},
      {4, 3, 0.4f, 1.0f, 0.275f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      {5, 0, 0, 0.7f, 0.9f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {5, 1, 0, 0.7f, 0.6f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {5, 2, 0, 0.7f, 0.25f, 0.065f, 3, 0, 0, 1.0f, 0, 0},
      {5, 3, 0.4f, 0.9f, 0.275f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      {6, 0, 0, 0.9f, 0.9f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {6, 1, 0, 0.8f, 0.6f, 0.1f, 3, 0, 0, 1.0f, 0, 0},
      {6, 2, 0, 0.8f, 0.225f, 0.065f, 3, 0, 0, 1.0f, 0, 0},
      {6, 3, 0.4f, 0.65f, 0.275f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
      // Kinds 1 and 7 ignore the grade.
      {1, 3, 0.2f, 0.8f, 0.3f, 0.1f, 4, 4, 4, 0, 0, 0},
      {7, 2, 0, 0.85f, 0.225f, 0.1f, 2, 2, 2, 3.0f, 0.6f, 0.8f},
  };
  for (const Cell& c : cells) {
    const MetalRecord rec = metal(c.kind, c.grade);
    std::vector<vt::FieldValue> want = {fl(1, c.f1),   fl(3, c.f3),   fl(4, c.f4),   fl(8, c.f8),
                                        in(11, c.i11), in(13, c.i13), in(14, c.i14), fl(15, c.f15),
                                        fl(33, c.f33), fl(38, c.f38)};
    // Copper and bronze carry the grade's field 4 in field 54 too; bronze's
    // field 57 takes field 1 as the grade left it.
    if (c.kind == 3 || c.kind == 5) want.push_back(fl(54, c.f4));
    // Field 57 is 0 for bronze grades 0 to 2 and 0.4 for grade 3, so it must be filled after the
    // grade has written field 1.
    if (c.kind == 5) want.push_back(fl(57, c.f1));
    expect_fields(rec, want,
                  "kind " + std::to_string(c.kind) + " grade " + std::to_string(c.grade));
  }
  // Grade 3 is the aluminium cell that replaces the colour as well; the ungraded 0.957 grey must
  // survive the others, sampled here with grade 2.
  expect_fields(metal(0, 3), rgb(16, 0.808, 0.824, 0.839), "polished aluminium colour");
  expect_fields(metal(0, 2), rgb(16, 0.957, 0.957, 0.957), "other grades keep the colour");
}

// Checks the ramp at its twelve stops, then between two stops, then outside the range.
TEST(Metal, TintRampRowsAndBlends) {
  // Row 0 is the copper base colour, already in the range 0 to 1. The other rows are in the range
  // 0 to 255 and need dividing.
  const float rows[12][3] = {{0.737f, 0.314f, 0.184f},
                             {116, 19, 2},
                             {114, 20, 18},
                             {99, 25, 0},
                             {77, 25, 1},
                             {70, 44, 9},
                             {95, 73, 29},
                             {103, 104, 44},
                             {117, 127, 64},
                             {135, 159, 97},
                             {136, 167, 123},
                             {160, 188, 147}};
  for (int i = 0; i < 12; ++i) {
    // The scale differs for row 0 alone; dividing it by 255 as well would make the first stop
    // almost black.
    const float k = i == 0 ? 1.0f : 1.0f / 255.0f;
    // Twelve stops have eleven gaps, so stop i sits at i / 11 and the last one lands exactly on 1.
    const VColor c = vrel::metal_tint_ramp(static_cast<float>(i) / 11.0f);
    EXPECT_NEAR(c.r, rows[i][0] * k, 1e-6) << "row " << i;
    EXPECT_NEAR(c.g, rows[i][1] * k, 1e-6) << "row " << i;
    EXPECT_NEAR(c.b, rows[i][2] * k, 1e-6) << "row " << i;
  }
  // 0.5 * 11 = 5.5, halfway between rows 5 and 6, so red is (70 + 95) / 2 = 82.5 and the blend is
  // linear.
  const VColor half = vrel::metal_tint_ramp(0.5f);
  EXPECT_NEAR(half.r, 82.5 / 255, 1e-6);
  EXPECT_NEAR(half.g, 58.5 / 255, 1e-6);
  EXPECT_NEAR(half.b, 19.0 / 255, 1e-6);
  // Clamped; NaN reads as 0.
  EXPECT_FLOAT_EQ(vrel::metal_tint_ramp(-3.0f).r, 0.737f);
  // A NaN fails ordinary comparisons, so it could slip past a plain clamp; the ramp has to return
  // row 0 for it.
  EXPECT_FLOAT_EQ(vrel::metal_tint_ramp(NAN).r, 0.737f);
  EXPECT_FLOAT_EQ(vrel::metal_tint_ramp(INFINITY).g, 188 / 255.0f);
}

// For tint t, the copper values checked here follow 1 - 2t in field 2 and t * t in field 57. The
// colour from field 20 mixes the base with the ramp colour at t, again weighted by t.
TEST(Metal, CopperTintAgesTowardsTheRamp) {
  // At t = 1 the base colour has no weight left, so the last ramp row appears unmixed and field 2
  // reaches -1.
  expect_fields(metal(3, -1, 1.0f),
                join({{in(52, 1), fl(2, -1.0), fl(57, 1.0), fl(53, 0.0), fl(56, 0.0), fl(55, 1.0)},
                      rgb(20, 160 / 255.0, 188 / 255.0, 147 / 255.0)}),
                "fully aged");
  // At t = 0.5 red is (0.737 + 82.5 / 255) / 2, about 0.53. The tint acts twice, once to pick the
  // ramp colour and once as the mixing weight.
  const MetalRecord r = metal(3, -1, 0.5f);
  expect_fields(
      r,
      join({{in(52, 1), fl(2, 0.0), fl(57, 0.25)},
            rgb(20, (0.737 + 82.5 / 255) / 2, (0.314 + 58.5 / 255) / 2, (0.184 + 19.0 / 255) / 2)}),
      "half aged");
  // The coverage curve passes through its control values: 0.82 at 0.1.
  EXPECT_NEAR(metal(3, -1, 0.1f).f(53), 0.18f, 1e-6);
  // Bronze's tint values do not depend on the amount, only the switch does.
  expect_fields(metal(5, 1, 0.5f),
                join({{in(52, 1), fl(2, 0.0), fl(53, 0.5), fl(54, 0.6), fl(56, 0.2), fl(57, 0.0)},
                      rgb(20, 0.075, 0.043, 0.027)}),
                "bronze");
  // Other kinds ignore the tint.
  expect_fields(metal(4, 0, 0.5f), {in(52, 0), fl(2, 0.0), fl(20, 0.0)}, "brass");
}

// Grade 3 is used so that field 11 starts at 2, which makes the change to 1 by pattern 4 visible.
TEST(Metal, PatternsAndBadTint) {
  // Indexed by loop counter, not by pattern: the last entry belongs to pattern -2. Patterns 5 and
  // -2 are outside the known range and give 0.
  const int want12[] = {0, 2, 3, 4, 1, 0, 0};
  for (int c = 0; c <= 6; ++c) {
    const int pattern = c == 6 ? -2 : c;
    const MetalRecord r = metal(0, 3, 0.0f, pattern);
    EXPECT_EQ(r.i(12), want12[c]) << "pattern " << pattern;
    EXPECT_EQ(r.i(11), pattern == 4 ? 1 : 2) << "pattern " << pattern;
  }
  // A NaN tint reads the ramp's first row and does not stop the init.
  const MetalRecord r = metal(3, 0, NAN);
  // A NaN tint still counts as tinted. Field 54 then shows that the grade row was applied and
  // field 41 that the scene values were written.
  EXPECT_EQ(r.i(52), 1);
  EXPECT_FLOAT_EQ(r.f(54), 0.9f);
  EXPECT_FLOAT_EQ(r.f(41), 1.0f);
}

// Selectors 3 and -1 have no coat row, so they keep zeros and the default 0.1 in field 5. Field 4
// is one millimetre in scene units.
TEST(MetallicPaint, CoatRowsFlakesAndScale) {
  struct Row {
    int a;
    float f0, f1;
    int i2;
    float f5;
  };
  const Row rows[] = {{0, 0.98f, 30.0f, 1, 0.1f},
                      {1, 0.92f, 25.0f, 0, 0.1f},
                      {2, 0.32f, 20.0f, 0, 0.0f},
                      {3, 0, 0, 0, 0.1f},
                      {-1, 0, 0, 0, 0.1f}};
  for (const Row& r : rows) {
    // The count 3 must give 1.0 in field 3, not 3.0, since the flakes input acts as an on or off
    // flag.
    for (int flakes : {0, 3}) {
      const MetallicPaintParams p{r.a, flakes, 0, 0, 1};
      expect_fields(vrel::metallic_paint_record(p, kNoScene),
                    {fl(0, r.f0), fl(1, r.f1), in(2, r.i2), fl(3, flakes ? 1.0 : 0.0),
                     fl(4, 0.001 * 39.370079), fl(5, r.f5), in(7, 2)},
                    "coat " + std::to_string(r.a), true);
    }
  }
}

// Starts from the values shared by all coats and lays each coat's differences over them, then
// those of the switch. Selector 4 has no row and so shows the shared values alone.
TEST(MetallicPaintV2, EveryCoatRowWithAndWithoutTheSwitch) {
  MetallicPaintV2Params p{};
  p.paint_color = VColor{0.2f, 0.4f, 0.6f, 1.0f};
  p.amount_a = 0.5f;
  p.amount_b = 0.8f;
  p.amount_c = 0.25f;
  p.switch_f = 1;
  p.second_color = VColor{0.9f, 0.8f, 0.7f, 0.6f};
  p.amount_d = 0.7f;
  for (int sel = 0; sel <= 4; ++sel) {
    for (int e : {0, 1}) {
      p.selector_a = sel;
      p.switch_e = e;
      // Defaults; the hue of (0.2, 0.4, 0.6) is 7/12, shifted to 0.525.
      std::vector<vt::FieldValue> w = {
          fl(0, 1.0),   fl(1, 1.5),  fl(2, 0.88),  fl(3, 0.0),  fl(4, 1.0),  fl(5, 0.2),
          fl(6, 1.0),   fl(7, 7.0),  fl(8, 0.2),   fl(9, 0.54), fl(10, 0.6), fl(11, 1.0),
          fl(16, 10.0), fl(17, 0.3), fl(18, 10.0), fl(19, 0.0), in(20, 0),   fl(21, e ? 1.0 : 0.0),
          fl(22, 10.0), fl(23, 0.1), fl(24, 40.0), fl(29, 0.7), in(31, 1)};
      w = join({w, rgba(25, 0.9, 0.8, 0.7, 0.6)});
      // Appends instead of editing in place, so the last value given for a field counts. The
      // switch values must therefore be set after the coat values.
      auto set = [&w](vt::FieldValue v) { w.push_back(v); };
      if (sel == 0) set(fl(3, 1.0));
      if (sel == 1) {
        for (auto v :
             {fl(0, 0.48), fl(2, 0.92), fl(3, 1.0), fl(5, 0.78), fl(17, 0.1), fl(24, 120.0)})
          set(v);
        if (e) set(fl(21, 0.5));
      }
      // These two coats drop the colour derived from the paint colour in fields 8 to 10 and use
      // white instead.
      if (sel == 2 || sel == 3)
        for (int f : {8, 9, 10, 12, 13, 14}) set(fl(f, 1.0));
      if (sel == 2) {
        for (auto v : {fl(3, 0.24), fl(5, 0.12), fl(6, 0.72), fl(7, 5.0), fl(16, 32.0), fl(17, 0.2),
                       fl(18, 12.0), fl(19, 0.2)})
          set(v);
        if (e)
          for (auto v : {fl(21, 0.6), fl(23, 0.0), fl(24, 24.0)}) set(v);
      }
      if (sel == 3) {
        for (auto v : {fl(3, 0.8), fl(4, 0.0), fl(6, 0.72), fl(7, 5.0), fl(5, 0.75), fl(16, 82.0),
                       fl(18, 28.0), fl(17, 0.6), fl(19, 0.6)})
          set(v);
        if (e)
          for (auto v : {fl(21, 0.5), fl(24, 30.0)}) set(v);
      }
      expect_fields(vrel::metallic_paint_v2_record(p, kNoScene), w,
                    "coat " + std::to_string(sel) + " switch " + std::to_string(e), true);
    }
  }
}

TEST(MetallicPaintV2, ExactAmountAndSwitchedFields) {
  MetallicPaintV2Params p{};
  p.selector_a = 3;
  p.amount_b = 1.0f;
  p.amount_d = 0.7f;
  p.second_color = VColor{0.1f, 0.2f, 0.3f, 0.4f};
  // Field 20 is set for an amount of exactly 1; 0.99 just below must already clear it.
  EXPECT_EQ(vrel::metallic_paint_v2_record(p, kNoScene).i(20), 1);
  p.amount_b = 0.99f;
  const MetallicPaintV2Record r = vrel::metallic_paint_v2_record(p, kNoScene);
  EXPECT_EQ(r.i(20), 0);
  // amount_d is 0.7 here, yet field 29 stays 0 because switch_f gates it.
  EXPECT_EQ(r.f(29), 0.0f);  // switch_f off
  expect_fields(r, rgba(25, 0.1, 0.2, 0.3, 0.4), "second colour whatever switch_f is");
}

}  // namespace
