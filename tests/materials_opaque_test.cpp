// The opaque conversions: every preset row, the computed and scene-scaled
// fields, and selectors outside the tables.
#include "material_expect.h"
#include "materials/materials.h"

namespace {

using vt::expect_fields;
using vt::fl;
using vt::in;
using vt::join;
using vt::rgba;

// Inch-sized units: a length in metres is multiplied by about 39.37 to reach scene units.
const vrel::MaterialScene kNoScene;  // U = 1 / 0.0254

// Builds a scene from the length of one unit in metres, which is inverted before it is stored:
// 0.01 becomes 100 units per metre. Mapping mode and pass-through stay off unless a test asks for
// them.
vrel::MaterialScene scene_with(float meters_per_unit, int mapping = 0, int pass = 0) {
  vrel::MaterialScene s;
  s.units = units_per_meter(meters_per_unit);
  s.mapping_mode = mapping;
  s.pass_through = pass;
  return s;
}

// The custom values are passed for each selector, so rows 0 to 6 also prove that a preset ignores
// them.
TEST(Brick, PresetRowsAndCustomFallback) {
  struct Row {
    int sel;
    float f0, f1;
    int i2, i3;
    float f4, f5;
    int i6, i7;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0, 1.0f, 1.0f, 2, 2},
      {1, 0, 0, 1, 1, 1.0f, 0.5f, 2, 2},
      {2, 0, 0, 1, 1, 1.0f, 0.5f, 1, 2},
      {3, 0.2f, 0, 0, 0, 1.0f, 0.5f, 1, 2},
      {4, 0.5f, 0, 0, 0, 1.0f, 0.5f, 1, 2},
      {5, 0, 0, 1, 1, 0.5f, 0.5f, 1, 2},
      {6, 0.5f, 0, 1, 1, 0.5f, 0.5f, 1, 2},
      // Outside the table: the custom values below, unchanged.
      {7, 0.25f, -3.5f, 9, -4, 8.0f, 0.125f, 77, -1},
      {-1, 0.25f, -3.5f, 9, -4, 8.0f, 0.125f, 77, -1},
  };
  // The custom values are odd on purpose, with negatives and a 77, so that clamping or normalising
  // them in the fallback would fail the test.
  for (const Row& r : rows) {
    const BrickParams p{r.sel, 0.25f, -3.5f, 9, -4, 8.0f, 0.125f, 77, -1};
    expect_fields(vrel::brick_record(p),
                  {fl(0, r.f0), fl(1, r.f1), in(2, r.i2), in(3, r.i3), fl(4, r.f4), fl(5, r.f5),
                   in(6, r.i6), in(7, r.i7)},
                  "selector " + std::to_string(r.sel));
  }
}

// Field 3 has a default of 5 that two cells replace, (1, 1) with 3 and (1, 2) with 2. Pairs
// without a row keep that 5 while fields 0 to 2 stay 0.
TEST(Ceramic, PresetRowsAndDefaultField3) {
  struct Row {
    int a, b;
    float f0, f1, f2, f3;
  };
  const Row rows[] = {
      {0, 0, 0, 0.9f, 0.85f, 5.0f},
      {0, 1, 0.1f, 0.6f, 0.5f, 5.0f},
      {0, 2, 0.35f, 0.4f, 0.325f, 5.0f},
      {1, 0, 0, 0.375f, 0.9f, 5.0f},
      {1, 1, 0.1f, 0.325f, 0.4f, 3.0f},
      {1, 2, 0.2f, 0.3f, 0.25f, 2.0f},
      {2, 0, 0, 0, 0, 5.0f},
      {0, 3, 0, 0, 0, 5.0f},
      {-1, 1, 0, 0, 0, 5.0f},
  };
  for (const Row& r : rows) {
    CeramicParams p{};
    p.selector_a = r.a;
    p.selector_b = r.b;
    expect_fields(vrel::ceramic_record(p, kNoScene),
                  {fl(0, r.f0), fl(1, r.f1), fl(2, r.f2), fl(3, r.f3), fl(4, 1.0), fl(5, 0.3),
                   fl(6, 0.3), in(7, 0), in(8, 1)},
                  "row " + std::to_string(r.a) + "," + std::to_string(r.b));
  }
}

// Field 14 needs both selector 1 and a non-zero relief amount; the two checks after the first
// record remove one condition at a time.
TEST(Ceramic, ReliefVariantFlagsAndShiftedColours) {
  CeramicParams p{};
  p.selector_a = 1;
  p.relief_amount = 2.0f;
  // Any non-zero value would be a fair test of the flag; 5 shows that field 8 becomes 2 instead of
  // following the number. With the flag at 0 the field is 1.
  p.variant_enable = 5;
  // Red makes the colour arithmetic easy to follow. Value 0.95 with saturation 0.85 gives 0.95 *
  // 0.15 = 0.1425, and value 0.94 with saturation 1.4 gives 0.94 * -0.4 = -0.376, so negative
  // components must not be clamped.
  p.base_color = VColor{1.0f, 0.0f, 0.0f, 1.0f};
  const CeramicRecord rec = vrel::ceramic_record(p, scene_with(0.0254f, 0, 1));
  // 2 mm = 0.0787 inch; pure red has hue 1 and a saturation of 1.4 is kept.
  expect_fields(
      rec,
      join({{fl(9, 0.002 * 39.370079), fl(10, 0.006 * 39.370079), fl(11, 0.006 * 39.370079),
             fl(12, 0.006 * 39.370079), in(8, 2), in(13, 1), in(14, 1)},
            rgba(15, 0.95, 0.1425, 0.1425, 1.0),
            rgba(19, 0.94, -0.376, -0.376, 1.0)}),
      "red ceramic");
  p.relief_amount = 0.0f;
  EXPECT_EQ(vrel::ceramic_record(p, kNoScene).i(14), 0);
  p.relief_amount = 2.0f;
  p.selector_a = 0;
  EXPECT_EQ(vrel::ceramic_record(p, kNoScene).i(14), 0);
  // Scene scale: one metre is 100 units.
  const CeramicRecord scaled = vrel::ceramic_record(p, scene_with(0.01f));
  // The two groups scale in opposite directions. Fields 4 and 5 shrink with more units per metre,
  // 1 / (0.0254 * 100) = 0.3937, while the lengths in fields 9 and 10 grow, 0.002 * 100 = 0.2.
  expect_fields(scaled, {fl(4, 0.39370079), fl(5, 0.118110237), fl(9, 0.2), fl(10, 0.6)}, "scaled");
}

// With surface 0 the finish decides the whole row. With surface 1 or 2 the rows are alike for all
// finishes except in field 25.
TEST(Concrete, EveryFinishAndSurfaceRow) {
  struct Row {
    int a, b;
    float f2, g1, g2, f11;
    int i12;
    float g3, g4, f21, f22, f23, f24, f25;
  };
  // Finish 4 takes field 25 from this input under each surface; the other finishes must ignore it.
  const float custom = 0.42f;
  const Row rows[] = {
      {0, 0, 0.5f, 0.501961f, 0.882353f, 3.0f, 1, 0.117647f, 0.352941f, 1.5f, 0.9f, 0.1f, 0.75f,
       0.5f},
      {1, 0, 0.5f, 0.501961f, 0.952941f, 3.0f, 1, 0.137255f, 0.333333f, 1.5f, 0.9f, 0.2f, 0.5f,
       0.85f},
      {2, 0, 0.6f, 0.235294f, 0.501961f, 0.5f, 0, 0.235294f, 0.352941f, 3.5f, 0.9f, 0.2f, 0.5f,
       0.5f},
      {3, 0, 0.5f, 0.392157f, 0.54902f, 1.0f, 0, 0.352941f, 0.509804f, 1.0f, 0.6f, 0.3f, 1.0f,
       0.0f},
      {4, 0, 0.6f, 0.335294f, 0.501961f, 0.5f, 1, 0.235294f, 0.352941f, 3.5f, 0.9f, 0.2f, 0.5f,
       custom},
      {0, 1, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.235294f, 0.411765f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.05f},
      {1, 1, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.235294f, 0.411765f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.05f},
      {2, 1, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.235294f, 0.411765f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.05f},
      {3, 1, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.235294f, 0.411765f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.02f},
      {4, 1, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.235294f, 0.411765f, 1.0f, 0.2f, 1.0f, 3.0f,
       custom},
      {0, 2, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.54902f, 0.705882f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.03f},
      {1, 2, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.54902f, 0.705882f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.03f},
      {2, 2, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.54902f, 0.705882f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.03f},
      {3, 2, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.54902f, 0.705882f, 1.0f, 0.2f, 1.0f, 3.0f,
       0.01f},
      {4, 2, 0.6f, 0.784314f, 0.921569f, 1.0f, 0, 0.54902f, 0.705882f, 1.0f, 0.2f, 1.0f, 3.0f,
       custom},
  };
  // Each grey fills four consecutive fields, with a fourth component of 0 instead of the usual 1.
  auto grey = [](int f, float v) { return rgba(f, v, v, v, 0.0); };
  for (const Row& r : rows) {
    ConcreteParams p{};
    p.selector_a = r.a;
    p.selector_b = r.b;
    p.selector_c = 3;  // no sealing row: fields 0 and 1 stay 0
    p.custom_value = custom;
    expect_fields(
        vrel::concrete_record(p, kNoScene),
        join({{fl(0, 0), in(1, 0), fl(2, r.f2), fl(11, r.f11), in(12, r.i12), fl(21, r.f21),
               fl(22, r.f22), fl(23, r.f23), fl(24, r.f24), fl(25, r.f25), in(26, r.a)},
              grey(3, r.g1),
              grey(7, r.g2),
              grey(13, r.g3),
              grey(17, r.g4)}),
        "row " + std::to_string(r.a) + "," + std::to_string(r.b));
  }
}

// Uses a finish without a row first, so that the fields independent of finish and surface can be
// checked alone. Field 26 still holds the raw selector 5.
TEST(Concrete, SealingLengthsReliefAndUnlistedRows) {
  ConcreteParams p{};
  p.selector_a = 5;  // no finish row
  p.selector_b = 0;
  p.variant_enable = 1;
  p.relief_amount = 0.508f;
  std::vector<vt::FieldValue> lengths;
  // Fifteen scaled lengths in two runs: fields 29 to 37 hold 0.2 and fields 38 to 43 hold 1.0.
  for (int i = 29; i <= 37; ++i) lengths.push_back(fl(i, 0.2));
  for (int i = 38; i <= 43; ++i) lengths.push_back(fl(i, 1.0));
  const std::vector<vt::FieldValue> common = {fl(44, 14.0), fl(45, 6.0),
                                              fl(46, 24.0), in(26, 5),
                                              in(28, 2),    fl(47, 0.508 / (0.508 * 39.370079))};
  // Sealing 1 and 2 share field 0 and differ in field 1. Values 0 and 3 add nothing to the list.
  for (int c = 0; c <= 3; ++c) {
    p.selector_c = c;
    std::vector<vt::FieldValue> seal;
    if (c == 1) seal = {fl(0, 1.0), in(1, 0)};
    if (c == 2) seal = {fl(0, 1.0), in(1, 1)};
    expect_fields(vrel::concrete_record(p, kNoScene), join({common, lengths, seal}),
                  "sealing " + std::to_string(c), true);
  }
  // In mapping mode the relief amount is used as it is.
  EXPECT_FLOAT_EQ(vrel::concrete_record(p, scene_with(0.0254f, 1)).f(47), 0.508f);
  p.selector_a = 0;
  p.selector_b = 3;  // no surface row
  const ConcreteRecord rec = vrel::concrete_record(p, kNoScene);
  // A valid finish is not enough: without a surface row nothing in this range is written.
  // Comparing the stored words with 0u covers float and integer fields in one loop.
  for (int i = 2; i <= 25; ++i) EXPECT_EQ(rec.field[i], 0u) << "field " << i;
}

// The two selectors work independently: the first picks fields 4 and 5, the second picks fields 0
// to 3. Value 2 is outside both tables and leaves zeros.
TEST(Fabric, WeaveAndFinishRows) {
  struct Row {
    int a, b;
    float f[6];
  };
  const Row rows[] = {
      {0, 0, {0.6f, 0.2f, 0.2f, 1.0f, 0.35f, 0.5f}},
      {1, 0, {0.6f, 0.2f, 0.2f, 1.0f, 0.8f, 0.25f}},
      {0, 1, {0.2f, 0.45f, 0.05f, 0.9f, 0.35f, 0.5f}},
      {1, 1, {0.2f, 0.45f, 0.05f, 0.9f, 0.8f, 0.25f}},
      {2, 2, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    const FabricParams p{r.a, r.b, 1, 99, 0.5f};
    expect_fields(vrel::fabric_record(p),
                  {fl(0, r.f[0]), fl(1, r.f[1]), fl(2, r.f[2]), fl(3, r.f[3]), fl(4, r.f[4]),
                   fl(5, r.f[5]), in(7, 2)},
                  "row " + std::to_string(r.a) + "," + std::to_string(r.b), true);
  }
}

// Three selectors with separate targets: selector_a sets field 0, selector_c sets field 1 and
// selector_b sets fields 2 to 9. Crossing them shows that none disturbs another's fields.
TEST(Hardwood, StainFinishAndSurfaceRows) {
  struct Row {
    int b;
    float f2, f3;
    int i4;
    float f5, f6, f7, f8;
    int i9;
  };
  const Row rows[] = {
      {0, 0, 1.0f, 0, 0.7f, 0.1f, 0.7f, 2.0f, 1},
      {1, 0, 1.0f, 0, 0.55f, 0.1f, 0.65f, 2.15f, 1},
      {2, 0, 1.0f, 0, 0.375f, 0.1f, 0.625f, 2.5f, 0},
      {3, 0.2f, 1.0f, 1, 0.275f, 0.125f, 0.6f, 3.0f, 0},
      {4, 0, 0, 0, 0, 0, 0, 0, 1},  // no row: field 9 keeps its default 1
  };
  for (const Row& r : rows) {
    for (int a : {0, 1, 2}) {
      for (int c : {0, 1, 2}) {
        HardwoodParams p{};
        p.selector_a = a;
        p.selector_b = r.b;
        p.selector_c = c;
        // Just the middle value of selector_a has an effect, so this is a match on 1 and not a
        // threshold.
        const float f0 = a == 1 ? 0.5f : 0.0f;
        const float f1 = c == 0 ? 0.2f : 0.0f;
        expect_fields(vrel::hardwood_record(p, kNoScene),
                      {fl(0, f0), fl(1, f1), fl(2, r.f2), fl(3, r.f3), in(4, r.i4), fl(5, r.f5),
                       fl(6, r.f6), fl(7, r.f7), fl(8, r.f8), in(9, r.i9), fl(10, 14.0),
                       fl(11, 6.0), fl(12, 24.0), in(14, 1)},
                      "b " + std::to_string(r.b), true);
      }
    }
  }
}

// Fields 3 and 4 have the defaults 0.1 and 5.0, which the last row shows because selector 2
// matches nothing. The other row fields fall back to 0.
TEST(Masonry, SurfaceAndFinishRowsWithDefaults) {
  struct Row {
    int a, b;
    float f0, f1, f2, f3, f4;
    int i5;
  };
  const Row rows[] = {
      {0, 0, 0, 0.5f, 0.5f, 0.2f, 4.5f, 0},
      {0, 1, 0.125f, 0.5f, 0.3f, 0.175f, 2.5f, 0},
      {0, 2, 0.25f, 0.3f, 0.15f, 0.1f, 1.0f, 1},
      {1, 0, 0, 0.625f, 0.55f, 0.2f, 4.0f, 0},
      {1, 1, 0.1f, 0.65f, 0.3f, 0.175f, 2.5f, 0},
      {1, 2, 0.2f, 0.4f, 0.175f, 0.1f, 1.0f, 1},
      {2, 0, 0, 0, 0, 0.1f, 5.0f, 0},  // defaults
  };
  for (const Row& r : rows) {
    const TwoSelectorParams p{r.a, r.b, 0, 0, 0};
    expect_fields(vrel::masonry_record(p, kNoScene),
                  {fl(0, r.f0), fl(1, r.f1), fl(2, r.f2), fl(3, r.f3), fl(4, r.f4), in(5, r.i5),
                   fl(6, 1.0), fl(7, 0.3), fl(8, 0.3), in(10, 1)},
                  "row " + std::to_string(r.a) + "," + std::to_string(r.b), true);
  }
}

// Fields 5 to 8 are non-zero for kind 1 alone. Kind 2 gives the same values for finishes 0 and 1,
// so those two equal rows are intended.
TEST(PlasticVinyl, EveryKindAndFinishRow) {
  struct Row {
    int a, b;
    float f0, f1, f2, f3, f4, f5, f6;
    int i7;
    float f8;
  };
  const Row rows[] = {
      {0, 0, 0, 0.6f, 0.8f, 0.1f, 3.0f, 0, 0, 0, 0},
      {0, 1, 0, 0.65f, 0.45f, 0.1f, 2.0f, 0, 0, 0, 0},
      {0, 2, 0.3f, 0.65f, 0.2f, 0.15f, 1.5f, 0, 0, 0, 0},
      {1, 0, 0, 0.6f, 0.8f, 0.15f, 1.5f, 0.975f, 0.975f, 0, 0},
      {1, 1, 0, 0.65f, 0.45f, 0.1f, 2.0f, 0.95f, 0.45f, 1, 0.175f},
      {1, 2, 0.3f, 0.65f, 0.2f, 0.15f, 1.5f, 0.875f, 0.2f, 1, 0.4f},
      {2, 0, 0.1f, 0.65f, 0.465f, 0.1f, 2.5f, 0, 0, 0, 0},
      {2, 1, 0.1f, 0.65f, 0.465f, 0.1f, 2.5f, 0, 0, 0, 0},
      {2, 2, 0.15f, 0.625f, 0.2f, 0.075f, 3.0f, 0, 0, 0, 0},
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // The trailing 1 is what gives 2 in field 10; the masonry test passes 0 there and gets 1 in
    // its matching field.
    const TwoSelectorParams p{r.a, r.b, 0, 0, 1};
    expect_fields(vrel::plastic_record(p),
                  {fl(0, r.f0), fl(1, r.f1), fl(2, r.f2), fl(3, r.f3), fl(4, r.f4), fl(5, r.f5),
                   fl(6, r.f6), in(7, r.i7), fl(8, r.f8), in(10, 2)},
                  "row " + std::to_string(r.a) + "," + std::to_string(r.b), true);
  }
}

// Field 4 defaults to 5.0, so selector 4 still shows it although it has no row.
TEST(Stone, FinishRowsLengthsAndRelief) {
  struct Row {
    int a;
    float f0, f1, f2, f3, f4;
    int i5;
  };
  const Row rows[] = {
      {0, 0, 0.85f, 0.8f, 0.15f, 5.0f, 0},
      {1, 0, 0.65f, 0.5f, 0.125f, 5.0f, 0},
      {2, 0.15f, 0.5f, 0.425f, 0.2f, 2.0f, 1},
      {3, 0.3f, 0.15f, 0.2f, 0.1f, 0.6f, 1},
      {4, 0, 0, 0, 0, 5.0f, 0},
  };
  // A relief of 1.0 is divided by 0.381 * 39.370079 = 15, so field 9 is about 0.067.
  for (const Row& r : rows) {
    const StoneParams p{r.a, 0, 0, 0, 1.0f};
    expect_fields(
        vrel::stone_record(p, kNoScene),
        {fl(0, r.f0), fl(1, r.f1), fl(2, r.f2), fl(3, r.f3), fl(4, r.f4), in(5, r.i5), fl(6, 1.0),
         fl(7, 0.3), fl(8, 0.3), fl(9, 1.0 / (0.381 * 39.370079)), fl(10, 0.01), in(12, 1)},
        "row " + std::to_string(r.a), true);
  }
  // Mapping mode skips that division and also replaces the 0.01 in field 10 with 1.0.
  const StoneParams p{0, 0, 0, 0, 1.0f};
  expect_fields(vrel::stone_record(p, scene_with(0.0254f, 1)), {fl(9, 1.0), fl(10, 1.0)},
                "mapping mode");
}

// The last two cells are outside the table, one for each selector, so the table values drop to 0
// there while the flags may not.
TEST(WallPaint, EveryApplicationAndSheenCell) {
  struct Cell {
    int a, b;
    float f0, f1, f2, f3, f5;
  };
  const Cell cells[] = {
      {0, 0, 0.15f, 0.2f, 0.3f, 2.5f, 0.02f},
      {0, 1, 0.15f, 0.25f, 0.3f, 2.5f, 0.02f},
      {0, 2, 0.15f, 0.6f, 0.3f, 2.5f, 0},
      {1, 0, 0.25f, 0.5f, 0.2f, 3.9f, 0.035f},
      {1, 1, 0.15f, 0.55f, 0.215f, 3.8f, 0.045f},
      {1, 2, 0.2f, 0.55f, 0.21f, 3.9f, 0},
      {2, 0, 0.25f, 0.51f, 0.28f, 3.9f, 0.04f},
      {2, 1, 0.15f, 0.575f, 0.335f, 3.8f, 0.05f},
      {2, 2, 0.2f, 0.575f, 0.3f, 3.9f, 0},
      {3, 0, 0.25f, 0.515f, 0.345f, 3.9f, 0.06f},
      {3, 1, 0.15f, 0.6f, 0.375f, 3.8f, 0.05f},
      {3, 2, 0.18f, 0.6f, 0.35f, 3.9f, 0},
      {4, 0, 0.2f, 0.55f, 0.37f, 3.0f, 0.06f},
      {4, 1, 0.1f, 0.6f, 0.445f, 2.5f, 0.05f},
      {4, 2, 0.14f, 0.6f, 0.4f, 2.8f, 0},
      {5, 0, 0.2f, 0.435f, 0.52f, 3.0f, 0.025f},
      {5, 1, 0.1f, 0.45f, 0.575f, 2.5f, 0.015f},
      {5, 2, 0.15f, 0.46f, 0.54f, 2.8f, 0},
      {6, 0, 0, 0, 0, 0, 0},
      {0, 3, 0.0f, 0.0f, 0.0f, 0.0f, 0},
  };
  for (const Cell& c : cells) {
    const TwoSelectorParams p{c.a, c.b, 0, 0, 0};
    // These flags follow the second selector alone. Cell (6, 0) therefore still has 1 in field 6,
    // just as (0, 3) still has 1 in field 4 from the first selector.
    const float f6 = c.b == 0 ? 1.0f : 0.0f, f7 = c.b == 1 ? 1.0f : 0.0f;
    expect_fields(vrel::wallpaint_record(p, kNoScene),
                  {fl(0, c.f0), fl(1, c.f1),  fl(2, c.f2),   fl(3, c.f3), in(4, c.a == 0 ? 1 : 0),
                   fl(5, c.f5), fl(6, f6),    fl(7, f7),     in(9, 1),    fl(10, 1.0),
                   fl(11, 1.0), fl(12, 1.0),  fl(13, 0.005), fl(14, 1.0), fl(15, 0.005),
                   fl(16, 1.0), fl(17, 0.35), fl(18, 0.35),  fl(19, 1.0), fl(20, 0.75),
                   fl(21, 0.75)},
                  "cell " + std::to_string(c.a) + "," + std::to_string(c.b), true);
  }
}

// Each bad scale has its own way to fail: zero and NaN have no usable reciprocal, a negative one
// flips the sign, infinity gives 0, and 1e-45 is so small that its reciprocal overflows a float.
TEST(MaterialScale, UnitsPerMeterFallsBackToOneForUnusableScales) {
  EXPECT_FLOAT_EQ(units_per_meter(0.0254f), 39.370079f);
  EXPECT_FLOAT_EQ(units_per_meter(0.01f), 100.0f);
  // The fallback is compared exactly, since it is a constant and not the result of a division.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY, 1e-45f})
    EXPECT_EQ(units_per_meter(bad), 1.0f) << bad;
}

}  // namespace
