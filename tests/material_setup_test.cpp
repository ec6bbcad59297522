// The material optimizer's presets, node visibility fading, glossy sample
// averaging, and the renderer's spline curve.
#include <climits>
#include <cmath>

#include "fixture.h"
#include "material_expect.h"
#include "materials/materials.h"

namespace {

using vt::expect_fields;
using vt::fl;
using vt::in;

// Every preset is checked as the full default record plus a short list of differences. The
// defaults cover fields 0 to 21, so a preset that changes a field missing from its own list also
// fails.
TEST(MiaOptimizer, DefaultsAndEveryPreset) {
  OptimizerParams p{};
  p.reflection_samples = 10;
  p.refraction_samples = 100;
  // Both values come back unchanged in fields 13 and 17, except under preset 4, which puts -1 in
  // field 17.
  p.setting_13 = 0x12345;
  p.setting_17 = 7;
  // ceil(10 x 0.0312188) = 1 and ceil(100 x 0.0312188) = 4.
  const std::vector<vt::FieldValue> defaults = {
      in(0, 1),     in(1, 0),        in(2, 0),     in(3, 4),   in(4, 0),  in(5, 2),
      in(6, 2),     in(7, 0),        fl(8, 0.0),   in(9, 2),   in(10, 0), in(11, 0),
      in(12, 0),    in(13, 0x12345), fl(14, 0.01), in(15, 0),  in(16, 0), in(17, 7),
      fl(18, 0.01), fl(19, 1.0),     fl(20, 1.0),  fl(21, 1.0)};
  struct Preset {
    int preset;
    std::vector<vt::FieldValue> overrides;
  };
  // An empty list means the preset leaves the defaults alone, and this also holds for 14 and -2,
  // so an unlisted number is no error. Where field 0 is 10, the scale was not applied: scaled, the
  // same input gives 1.
  const Preset presets[] = {
      {0, {}},
      {1, {}},
      {2, {in(0, 10), in(3, 8), fl(14, 0), fl(18, 0)}},
      {3, {in(0, 10), in(3, 8), fl(14, 0)}},
      {4, {in(17, -1)}},
      {5, {in(0, 10), in(3, 0), fl(14, 0), fl(18, 0)}},
      {6, {in(0, 10), in(3, 8)}},
      {7, {in(0, 10), in(3, 8), fl(14, 0), fl(18, 0)}},
      {8, {in(0, 10), in(3, 8), in(6, 4), in(7, 1), fl(8, 4.0), in(9, 4), fl(14, 0), fl(18, 0)}},
      {9, {in(0, 10), in(3, 100), in(6, 4), in(9, 4)}},
      {10, {in(0, 10), in(3, 100), fl(14, 0), fl(18, 0), in(15, 1)}},
      {11, {in(0, 10), in(3, 100), fl(14, 0), fl(18, 0)}},
      {12, {in(0, 10), in(3, 100)}},
      {13, {fl(14, 0), fl(18, 0)}},
      {14, {}},
      {-2, {}},
  };
  for (const Preset& pr : presets) {
    p.preset = pr.preset;
    std::vector<vt::FieldValue> want = defaults;
    // Overrides must go after the defaults. expect_fields walks the list from its end and skips
    // fields already seen, so the later entry wins.
    want.insert(want.end(), pr.overrides.begin(), pr.overrides.end());
    expect_fields(vrel::optimizer_settings(p, 0.0312188f, 0.0312188f), want,
                  "preset " + std::to_string(pr.preset), true);
  }
}

// A count is the input times its multiplier, rounded up: 3 x 0.5 = 1.5 gives 2, and -3 x 0.5 =
// -1.5 gives -1, towards zero.
TEST(MiaOptimizer, ScaledCountsRoundUpAndStayDefined) {
  OptimizerParams p{};
  p.reflection_samples = 3;
  p.refraction_samples = -3;
  OptimizerSettings w = vrel::optimizer_settings(p, 0.5f, 0.5f);
  EXPECT_EQ(w.i(0), 2);
  EXPECT_EQ(w.i(3), -1);
  p.refraction_samples = 3;
  // Converting NaN or an out-of-range float to int is undefined in C++, so the results are pinned:
  // NaN gives 0, and 3 x 1e30 saturates at INT_MAX.
  w = vrel::optimizer_settings(p, NAN, 1e30f);
  EXPECT_EQ(w.i(0), 0);
  EXPECT_EQ(w.i(3), INT_MAX);
  // Negative infinity saturates at the other end, while the second multiplier still works
  // normally: 3 x 2 = 6.
  w = vrel::optimizer_settings(p, -INFINITY, 2.0f);
  EXPECT_EQ(w.i(0), INT_MIN);
  EXPECT_EQ(w.i(3), 6);
}

// Fading to black is c x v, and fading to white adds 1 - v. At v = 0.5 red 0.2 becomes 0.1 or 0.6.
// Alpha fades like the colour channels.
TEST(NodeVisibility, FadesTowardsBlackOrWhite) {
  const VColor c{0.2f, 0.4f, 0.6f, 0.8f};
  struct Case {
    float v;
    bool white;
    VColor want;
  };
  const Case cases[] = {
      {0.0f, false, {0, 0, 0, 0}},
      {0.0f, true, {1, 1, 1, 1}},
      {1.0f, false, c},
      {1.0f, true, c},
      {0.5f, false, {0.1f, 0.2f, 0.3f, 0.4f}},
      {0.5f, true, {0.6f, 0.7f, 0.8f, 0.9f}},
  };
  for (const Case& k : cases) {
    const VColor r = vrel::node_visibility(c, k.v, k.white);
    EXPECT_FLOAT_EQ(r.r, k.want.r) << k.v << k.white;
    EXPECT_FLOAT_EQ(r.g, k.want.g) << k.v << k.white;
    EXPECT_FLOAT_EQ(r.b, k.want.b) << k.v << k.white;
    EXPECT_FLOAT_EQ(r.a, k.want.a) << k.v << k.white;
  }
}

// The three colour channels add up to s, so the tests can state a sample by its sum. Alpha is not
// part of that sum.
VColor grey(float s) { return VColor{s / 3, s / 3, s / 3, 1.0f}; }

// The limit cannot be k times the mean of all samples: for sums 1 and 100 that is 2 x 50.5 = 101,
// which would keep the bright one.
TEST(GlossySampleAverage, RejectsTheFewVeryBrightSamples) {
  vrel::GlossySamplerData on{1, 2.0f}, off{0, 2.0f}, equal{1, 1.0f};
  VColor r;
  // Sums 1 and 100 with k = 2: the bright one is rejected.
  const VColor two[2] = {grey(1.0f), grey(100.0f)};
  EXPECT_TRUE(vrel::glossy_sample_average(nullptr, &r, 2, two, nullptr, &on));
  EXPECT_FLOAT_EQ(r.r, 1.0f / 3);
  // The divisor is the number of samples kept. Dividing by both samples would give an alpha of
  // 0.5.
  EXPECT_FLOAT_EQ(r.a, 1.0f);
  // Without rejection: the plain mean.
  vrel::glossy_sample_average(nullptr, &r, 2, two, nullptr, &off);
  EXPECT_FLOAT_EQ(r.r, 101.0f / 6);
  // Equal samples with k = 1 are all rejected: the plain mean.
  const VColor same[2] = {VColor{0.2f, 0.3f, 0.4f, 1.0f}, VColor{0.2f, 0.3f, 0.4f, 1.0f}};
  vrel::glossy_sample_average(nullptr, &r, 2, same, nullptr, &equal);
  EXPECT_FLOAT_EQ(r.g, 0.3f);
  // One speck among five.
  const VColor five[5] = {grey(1), grey(2), grey(3), grey(1000), grey(2)};
  vrel::glossy_sample_average(nullptr, &r, 5, five, nullptr, &on);
  // The four samples left have sums 1, 2, 3 and 2, a mean of 2, so each channel is 2/3.
  EXPECT_FLOAT_EQ(r.r, 2.0f / 3);
  // A NaN sample is kept (its comparison fails), so the result is NaN.
  const VColor nan[3] = {grey(1), VColor{NAN, 0, 0, 1}, grey(1)};
  vrel::glossy_sample_average(nullptr, &r, 3, nan, nullptr, &on);
  EXPECT_TRUE(std::isnan(r.r));
}

// The result is filled with 9s first, so a path that returns without writing it is caught.
TEST(GlossySampleAverage, OneSampleNoneAndMissingData) {
  VColor r{9, 9, 9, 9};
  vrel::GlossySamplerData on{1, 0.5f};
  const VColor one{0.1f, 7.0f, 0.3f, 0.4f};
  vrel::glossy_sample_average(nullptr, &r, 1, &one, nullptr, &on);
  // A single sample is copied exactly, even with a factor below 1, hence the exact comparison.
  EXPECT_EQ(r.g, 7.0f);
  EXPECT_EQ(r.a, 0.4f);
  for (int n : {0, -4}) {
    r = VColor{9, 9, 9, 9};
    // With no samples the call still succeeds and writes zero to every channel, alpha included.
    EXPECT_TRUE(vrel::glossy_sample_average(nullptr, &r, n, &one, nullptr, &on));
    EXPECT_EQ(r.r + r.g + r.b + r.a, 0.0f);
  }
  const VColor two[2] = {grey(3), grey(9)};
  // Null sampler data means no rejection: sums 3 and 9 average to 6, or 2 per channel.
  vrel::glossy_sample_average(nullptr, &r, 2, two, nullptr, nullptr);
  EXPECT_FLOAT_EQ(r.r, 2.0f);
}

TEST(Spline, PassesThroughEvenlySpacedControlValues) {
  const float c[5] = {0.0f, 2.0f, -1.0f, 4.0f, 4.0f};
  // Five values put the knots 1/4 apart, so k / 4 lands exactly on value k.
  for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(mi_spline(k / 4.0f, 5, c), c[k]) << k;
  // Clamped to [0, 1]; NaN reads as 0.
  EXPECT_EQ(mi_spline(-2.0f, 5, c), 0.0f);
  EXPECT_EQ(mi_spline(3.0f, 5, c), 4.0f);
  EXPECT_EQ(mi_spline(NAN, 5, c), 0.0f);
  // Between equal values with equal neighbours the curve stays flat, and
  // between two values it stays near them.
  const float flat[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_FLOAT_EQ(mi_spline(0.37f, 4, flat), 1.0f);
  // This is the middle of the first segment, between 0 and 2. The upper bound of 2.5 leaves room
  // for a slight overshoot.
  const float m = mi_spline(0.5f / 4.0f, 5, c);
  EXPECT_GT(m, 0.0f);
  EXPECT_LT(m, 2.5f);
  // Evenly spaced values on a line are reproduced inside the range.
  const float line[5] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  // 0.4 x 4 segments = 1.6, between the second and third values, where both outer neighbours
  // exist.
  EXPECT_FLOAT_EQ(mi_spline(0.4f, 5, line), 1.6f);
  // Degenerate inputs.
  EXPECT_EQ(mi_spline(0.3f, 1, c), 0.0f);
  // A single value is returned as it is. Starting at 2 tells this apart from the 0 returned for a
  // count below 1 or a null array.
  EXPECT_EQ(mi_spline(0.3f, 1, line + 2), 2.0f);
  EXPECT_EQ(mi_spline(0.3f, 0, c), 0.0f);
  EXPECT_EQ(mi_spline(0.3f, -3, c), 0.0f);
  EXPECT_EQ(mi_spline(0.3f, 4, nullptr), 0.0f);
}

TEST(ColourHelpers, HsvRoundTripsAndEdgeValues) {
  // Hue, saturation and value travel in r, g and b. Grey has no hue, and it is reported as 0
  // rather than NaN.
  VColor hsv = rgb_to_hsv(VColor{0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(hsv.r, 0.0f);
  EXPECT_EQ(hsv.g, 0.0f);
  EXPECT_EQ(hsv.b, 0.5f);
  EXPECT_EQ(hsv.a, 1.0f);
  VColor rgb{7, 7, 7, 7};
  // Hue 1 lands in a seventh sector that must give the same red as hue 0.
  hsv_to_rgb(VColor{1.0f, 1.0f, 1.0f, 1.0f}, &rgb);  // floor(6h) = 6
  EXPECT_EQ(rgb.r, 1.0f);
  EXPECT_EQ(rgb.g, 0.0f);
  EXPECT_EQ(rgb.b, 0.0f);
  // Hues of the six sectors, each through both helpers.
  const VColor colours[] = {{1.0f, 0.5f, 0.0f, 1},   {0.5f, 1.0f, 0.0f, 1}, {0.0f, 1.0f, 0.5f, 1},
                            {0.0f, 0.5f, 1.0f, 1},   {0.5f, 0.0f, 1.0f, 1}, {1.0f, 0.0f, 0.5f, 1},
                            {0.2f, 0.4f, 0.6f, 0.3f}};
  // The first six are sector midpoints. The last colour has blue as its maximum: (4 + (0.2 - 0.4)
  // / 0.4) / 6 = 7/12, with saturation and value below 1.
  const float hues[] = {1.0f / 12, 3.0f / 12,  5.0f / 12, 7.0f / 12,
                        9.0f / 12, 11.0f / 12, 7.0f / 12};
  for (size_t i = 0; i < std::size(colours); ++i) {
    const VColor h = rgb_to_hsv(colours[i]);
    EXPECT_NEAR(h.r, hues[i], 1e-6) << i;
    VColor back{};
    hsv_to_rgb(h, &back);
    EXPECT_NEAR(back.r, colours[i].r, 1e-6) << i;
    EXPECT_NEAR(back.g, colours[i].g, 1e-6) << i;
    EXPECT_NEAR(back.b, colours[i].b, 1e-6) << i;
    EXPECT_EQ(back.a, colours[i].a) << i;
  }
  // Hues outside [0, 7/6) and NaN leave the colour as it was.
  for (float h : {-0.5f, 1.2f, NAN, INFINITY}) {
    // The colour is reset for each hue so that an earlier write cannot hide a later one. Hue 1.2
    // gives floor(7.2) = 7, just past the last accepted sector.
    rgb = VColor{7, 7, 7, 7};
    hsv_to_rgb(VColor{h, 0.5f, 0.5f, 1.0f}, &rgb);
    EXPECT_EQ(rgb.r, 7.0f) << h;
  }
  EXPECT_NEAR(weighted_peak(VColor{0.2f, 0.4f, 0.1f, 0.0f}), 0.4f, 1e-6);
  // Black gives NaN rather than 0, even with alpha 1, so callers must expect it.
  EXPECT_TRUE(std::isnan(weighted_peak(VColor{0, 0, 0, 1})));
}

}  // namespace
