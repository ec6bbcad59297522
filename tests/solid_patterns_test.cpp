// The patterns of the solid textures on plain values: the noise shader's
// value, thresholds and level of detail; cellular distances turned into
// colours and bump offsets; marble, wood, smoke, speckle and water.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fixture.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Cellular.h"
#include "procedural/vrel_Tex_Marble.h"
#include "procedural/vrel_Tex_Smoke.h"
#include "procedural/vrel_Tex_Speckle.h"
#include "procedural/vrel_Tex_Water.h"
#include "procedural/vrel_Tex_Wood.h"
#include "procedural/vrel_Utility_Noise.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class SolidPatternsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vt::runtime();
    vh::Sample s;
    vrel::noise_tables_init(&s.state);
    vrel::wood_table_init(&s.state);
  }
};

float s_curve(float t) { return t * t * (3.0f - 2.0f * t); }

// ---------------------------------------------------------------------------
// Noise shader.

vrel::NoiseSettings noise_settings(vrel::NoiseType type, float levels, bool ready = true) {
  vrel::NoiseSettings s{};
  s.noise_type = static_cast<int32_t>(type);
  s.levels = levels;
  s.phase = 0.3f;
  s.threshold_low = 0.0f;
  s.threshold_high = 1.0f;
  s.size = 1.0f;
  s.mean_value = 0.4f;
  s.mean_abs_noise = 0.25f;
  s.ready = ready;
  return s;
}

float n4(VVector q, float freq, float phase = 0.3f) {
  return vrel::lattice_noise_4d(freq * q.x, freq * q.y, freq * q.z, phase);
}

TEST(SmoothThreshold, MapsTheBandLinearlyAndRoundsOffItsEdges) {
  const float low = 0.3f, high = 0.7f, w = 0.05f;
  struct Case {
    float v, expected;
  };
  const Case cases[] = {
      {0.1f, 0.0f},
      {0.9f, 1.0f},
      {0.5f, 0.5f},
      {low, 0.0f},  // the rounded edge passes through 0 at the threshold itself
      {low + 0.025f, s_curve(0.75f) * 0.025f / 0.4f},
      {high, (high - low) * (1.0f - s_curve(0.5f)) / 0.4f + s_curve(0.5f)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(vrel::smooth_threshold(c.v, low, high, w), c.expected, 1e-6f) << c.v;
  // Continuous where the pieces meet. The rounded ends overshoot [0, 1] a
  // little; clamped, as the noise value is, the map never decreases.
  for (const float e : {low - w, low + w, high - w, high + w})
    EXPECT_NEAR(vrel::smooth_threshold(e - 1e-4f, low, high, w),
                vrel::smooth_threshold(e + 1e-4f, low, high, w), 1e-3f)
        << e;
  EXPECT_LT(vrel::smooth_threshold(low - 0.5f * w, low, high, w), 0.0f);
  float last = 0.0f;
  for (float v = 0.0f; v <= 1.0f; v += 0.001f) {
    const float t = std::fmin(std::fmax(vrel::smooth_threshold(v, low, high, w), 0.0f), 1.0f);
    ASSERT_GE(t, last) << v;
    last = t;
  }
}

TEST(SmoothThreshold, ABandThatRoundsToNothingIsAStep) {
  // Without a band, or with one too narrow for the threshold's magnitude,
  // the value at the threshold is the step's top rather than 0/0.
  EXPECT_EQ(vrel::smooth_threshold(0.7f, 0.3f, 0.7f, 0.0f), 1.0f);
  EXPECT_EQ(vrel::smooth_threshold(1.0e6f, 0.0f, 1.0e6f, 0.01f), 1.0f);
  EXPECT_EQ(vrel::smooth_threshold(0.5f, 0.3f, 0.7f, 0.0f), 0.5f);
}

TEST(NoiseDetailLevels, OctavesFollowTheFootprintInNoiseCells) {
  vrel::NoiseSettings s = noise_settings(vrel::NoiseType::Fractal, 8.0f);
  s.size = 2.0f;
  struct Case {
    VVector footprint;
    float levels, width;
  };
  const Case cases[] = {
      {{0.25f, -0.25f, 0.25f}, 3.0f, 0.025f},  // an eighth of a cell: three octaves
      {{2.0f, 2.0f, 2.0f}, 0.0f, 0.2f},
      {{8.0f, 8.0f, 8.0f}, -2.0f, 0.4f},            // the band's width is at most 0.4
      {{0.0f, 0.0f, 0.0f}, 8.0f, 0.2f * 0.00001f},  // never more than `levels`
  };
  for (const Case& c : cases) {
    const vrel::DetailLevels d = vrel::noise_detail_levels(s, c.footprint);
    EXPECT_NEAR(d.levels, c.levels, 1e-4f) << c.footprint.x;
    EXPECT_FLOAT_EQ(d.width, c.width) << c.footprint.x;
  }
  // While the means are computed: the parameter, and hard thresholds.
  s.ready = false;
  const vrel::DetailLevels d = vrel::noise_detail_levels(s, {8.0f, 8.0f, 8.0f});
  EXPECT_EQ(d.levels, 8.0f);
  EXPECT_EQ(d.width, 0.0f);
}

TEST_F(SolidPatternsTest, NoiseTypesGiveTheirOctaveSums) {
  const VVector q{1.3f, -2.7f, 0.45f};
  // Equal thresholds leave the raw value, clamped.
  vrel::NoiseSettings regular = noise_settings(vrel::NoiseType::Regular, 4.0f);
  regular.threshold_low = regular.threshold_high = 0.5f;
  EXPECT_EQ(vrel::noise_value(regular, q, 4.0f, 0.0f), (n4(q, 1.0f) + 1.0f) * 0.5f);

  // 2.5 octaves: two whole ones and half of a third.
  vrel::NoiseSettings fractal = noise_settings(vrel::NoiseType::Fractal, 2.5f, false);
  const float sum = n4(q, 1.0f) / 1.0f + n4(q, 2.0f) / 2.0f + n4(q, 4.0f) * 0.5f / 4.0f;
  EXPECT_EQ(vrel::noise_value(fractal, q, 2.5f, 0.0f), (sum + 1.0f) * 0.5f);
  // Above 31 octaves the sum stops at 31.
  fractal.levels = 31.0f;
  const float at31 = vrel::noise_value(fractal, q, 31.0f, 0.0f);
  fractal.levels = 1.0e9f;
  EXPECT_EQ(vrel::noise_value(fractal, q, 1.0e9f, 0.0f), at31);

  vrel::NoiseSettings turbulence = noise_settings(vrel::NoiseType::Turbulence, 2.0f);
  EXPECT_EQ(vrel::noise_value(turbulence, q, 2.0f, 0.0f),
            std::fabs(n4(q, 1.0f)) + std::fabs(n4(q, 2.0f)) / 2.0f);

  vrel::NoiseSettings other = noise_settings(vrel::NoiseType::Regular, 2.0f);
  other.noise_type = 7;
  EXPECT_EQ(vrel::noise_value(other, q, 2.0f, 0.0f), 0.0f);
}

TEST_F(SolidPatternsTest, LargeFootprintsFadeToTheMean) {
  const vrel::NoiseSettings s = noise_settings(vrel::NoiseType::Fractal, 6.0f);
  const VVector q{0.37f, 5.1f, -1.9f};
  const float one_octave = vrel::noise_value(s, q, 1.0f, 0.0f);
  EXPECT_EQ(vrel::noise_value(s, q, -3.5f, 0.0f), s.mean_value);
  // Between -3 and 1 levels the value moves linearly from the mean to the
  // one-octave value: halfway at -1.
  EXPECT_FLOAT_EQ(vrel::noise_value(s, q, -1.0f, 0.0f), 0.5f * s.mean_value + 0.5f * one_octave);
  EXPECT_FLOAT_EQ(vrel::noise_value(s, q, 0.0f, 0.0f), 0.25f * s.mean_value + 0.75f * one_octave);
  // Not while the means are computed.
  const vrel::NoiseSettings computing = noise_settings(vrel::NoiseType::Fractal, 6.0f, false);
  EXPECT_EQ(vrel::noise_value(computing, q, 0.0f, 0.0f),
            vrel::noise_value(computing, q, 1.0f, 0.0f));
}

TEST_F(SolidPatternsTest, TurbulenceAddsTheMeanOfTheOctavesTheFootprintCut) {
  const VVector q{2.2f, 0.7f, -3.1f};
  vrel::NoiseSettings s = noise_settings(vrel::NoiseType::Turbulence, 6.0f);
  const float two = std::fabs(n4(q, 1.0f)) + std::fabs(n4(q, 2.0f)) / 2.0f;
  // Octaves 3 to 6 (weights 1/4 to 1/32) at the mean absolute noise.
  EXPECT_FLOAT_EQ(vrel::noise_turbulence(s, q, 2.0f), two + 0.46875f * s.mean_abs_noise);
  s.ready = false;
  EXPECT_EQ(vrel::noise_turbulence(s, q, 2.0f), two);
  // However many levels are asked for, the compensation ends once its terms
  // are 0, with the value they converge to.
  s.ready = true;
  s.levels = 200.0f;
  const float converged = vrel::noise_turbulence(s, q, 2.0f);
  EXPECT_NEAR(converged, two + 0.5f * s.mean_abs_noise, 1e-6f);
  for (const float levels : {1.0e9f, kInf}) {
    s.levels = levels;
    EXPECT_EQ(vrel::noise_turbulence(s, q, 2.0f), converged) << levels;
  }
}

TEST_F(SolidPatternsTest, MeansComeFromTheSeededPoints) {
  vrel::NoiseSettings a = noise_settings(vrel::NoiseType::Regular, 1.0f, false);
  a.mean_value = 0.0f;
  a.mean_abs_noise = -1.0f;
  vrel::NoiseSettings b = a;
  vrel::noise_means(a);
  vrel::noise_means(b);
  EXPECT_TRUE(a.ready);
  EXPECT_EQ(a.mean_value, b.mean_value);
  EXPECT_EQ(a.mean_abs_noise, b.mean_abs_noise);
  // The noise is symmetric about 0: its mapped mean is near a half.
  EXPECT_NEAR(a.mean_value, 0.5f, 0.01f);
  EXPECT_GT(a.mean_abs_noise, 0.05f);
  EXPECT_LT(a.mean_abs_noise, 0.5f);
  // The first point is the generator's first three draws over 100.
  vrel::table_rng rng(1345);
  const float x = rng.draw() / 100.0f, y = rng.draw() / 100.0f, z = rng.draw() / 100.0f;
  vrel::NoiseSettings one = noise_settings(vrel::NoiseType::Regular, 1.0f, false);
  EXPECT_EQ(vrel::noise_value(one, {x, y, z}, 1.0f, 0.0f),
            (vrel::lattice_noise_4d(x, y, z, 0.3f) + 1.0f) * 0.5f);
  // A mean already known is kept.
  b.ready = false;
  b.mean_abs_noise = 0.7f;
  vrel::noise_means(b);
  EXPECT_EQ(b.mean_abs_noise, 0.7f);
}

// ---------------------------------------------------------------------------
// Cellular.

vrel::CellularParams cellular_params() {
  vrel::CellularParams p{};
  p.size = 0.5f;
  p.spread = 0.8f;
  p.threshold_low = 0.2f;
  p.threshold_mid = 0.5f;
  p.threshold_high = 0.8f;
  p.iterations = 3.0f;
  p.roughness = 0.25f;
  p.bump_smoothing = 0.1f;
  return p;
}

TEST(CellularSettings, DeriveSpansSpreadAndVariation) {
  vrel::CellularParams p = cellular_params();
  p.variation = 40.0f;
  vrel::CellularSettings s = vrel::cellular_settings(p);
  EXPECT_FALSE(s.chips);
  EXPECT_EQ(s.spread, 0.8f);
  EXPECT_EQ(s.lacunarity, 1.75f);
  EXPECT_FLOAT_EQ(s.smoothing, 0.07f);
  EXPECT_FLOAT_EQ(s.low_to_mid, 0.3f);
  EXPECT_FLOAT_EQ(s.mid_to_high, 0.3f);
  EXPECT_FLOAT_EQ(s.variation, 0.8f);
  EXPECT_FLOAT_EQ(s.variation_base, 0.6f);
  p.cell_type = 5;  // any type but 0 is chips, with half the spread
  p.size = 0.0f;
  s = vrel::cellular_settings(p);
  EXPECT_TRUE(s.chips);
  EXPECT_EQ(s.spread, 0.4f);
  EXPECT_EQ(s.size, 0.0001f);
}

TEST_F(SolidPatternsTest, CellularValueIsTheNormalisedDistance) {
  vrel::CellularParams p = cellular_params();
  const VVector point{0.3f, -1.2f, 2.05f};
  const VVector q{(point.x + 1000.0f) / p.size, (point.y + 1000.0f) / p.size,
                  (point.z + 1000.0f) / p.size};
  float F[2];
  int32_t ID[2];
  vrel::cellular_distances(q.x, q.y, q.z, 2, F, ID, nullptr, 0.0f);
  const vrel::CellSample circular = vrel::cellular_sample(vrel::cellular_settings(p), point);
  EXPECT_EQ(circular.o, F[0] / 0.8f);
  EXPECT_EQ(circular.id, ID[0]);
  p.cell_type = 1;
  const vrel::CellSample chips = vrel::cellular_sample(vrel::cellular_settings(p), point);
  EXPECT_EQ(chips.o, 1.0f - (F[1] - F[0]) / 0.4f);
  // One fractal iteration is the plain pattern; more add finer cells.
  for (const int32_t type : {0, 1}) {
    p.cell_type = type;
    p.fractal = false;
    const float plain = vrel::cellular_sample(vrel::cellular_settings(p), point).o;
    p.fractal = true;
    p.iterations = 1.0f;
    EXPECT_EQ(vrel::cellular_sample(vrel::cellular_settings(p), point).o, plain);
    p.iterations = 3.0f;
    EXPECT_NE(vrel::cellular_sample(vrel::cellular_settings(p), point).o, plain);
  }
}

TEST(CellularColour, VariationScalesTheCellColourWithinRange) {
  vrel::CellularParams p = cellular_params();
  const VColor cell{0.8f, 0.5f, 0.1f, 0.3f};
  const VColor same = vrel::vary_cell_color(vrel::cellular_settings(p), cell, 1234);
  EXPECT_EQ(same.r, cell.r);
  EXPECT_EQ(same.a, cell.a);
  // At 100 percent the factor is twice the cell's random number, in [0, 2].
  p.variation = 100.0f;
  const vrel::CellularSettings s = vrel::cellular_settings(p);
  for (const int32_t id : {3, 77, 9001, 123456}) {
    const float w = vrel::cell_random(id) * 2.0f;
    const VColor c = vrel::vary_cell_color(s, cell, id);
    EXPECT_FLOAT_EQ(c.r, std::fmin(cell.r * w, 1.0f)) << id;
    EXPECT_FLOAT_EQ(c.b, std::fmin(cell.b * w, 1.0f)) << id;
    EXPECT_EQ(c.a, cell.a);
  }
}

TEST(CellularColour, ThresholdsBlendCellAndDivisions) {
  const vrel::CellularSettings s = vrel::cellular_settings(cellular_params());
  const VColor cell{1, 0, 0, 0.5f}, d1{0, 1, 0, 0.5f}, d2{0, 0, 1, 0.5f};
  struct Case {
    float o;
    VColor expected;
  };
  const Case cases[] = {
      {0.1f, {1, 0, 0, 1}},        {0.9f, {0, 0, 1, 1}}, {0.35f, {0.5f, 0.5f, 0, 1}},
      {0.65f, {0, 0.5f, 0.5f, 1}}, {0.5f, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    const VColor r = vrel::cellular_blend(s, c.o, cell, d1, d2);
    EXPECT_NEAR(r.r, c.expected.r, 1e-6f) << c.o;
    EXPECT_NEAR(r.g, c.expected.g, 1e-6f) << c.o;
    EXPECT_NEAR(r.b, c.expected.b, 1e-6f) << c.o;
    EXPECT_EQ(r.a, 1.0f);
  }
  // Thresholds that coincide make steps, not 0/0.
  vrel::CellularParams p = cellular_params();
  p.threshold_low = p.threshold_mid = p.threshold_high = 0.5f;
  const VColor at = vrel::cellular_blend(vrel::cellular_settings(p), 0.5f, cell, d1, d2);
  EXPECT_EQ(at.b, 1.0f);
  EXPECT_EQ(at.g, 0.0f);
}

TEST_F(SolidPatternsTest, CellularBumpValueFadesOffsetsNearTheThresholds) {
  vrel::CellularParams p = cellular_params();
  const VVector at{1000.4f, 1000.1f, 999.3f};
  const VVector q{at.x / p.size, at.y / p.size, at.z / p.size};
  float F[2];
  VVector D[2];
  vrel::cellular_distances(q.x, q.y, q.z, 2, F, nullptr, D, 0.07f);
  const float r = F[0] / p.spread;
  const VVector g{D[0].x / p.spread, D[0].y / p.spread, D[0].z / p.spread};
  struct Case {
    float low, high;
    float h, scale;  // expected value and the share of g kept
  };
  const Case cases[] = {
      {r + 0.05f, r + 1.0f, 0.0f, 0.0f},  // below low
      {r - 0.1f, r + 1.0f, 0.0f, 0.5f},   // in the band above low
      {r - 1.0f, r + 0.5f, r, 1.0f},      // between the bands
      {r - 1.0f, r - 0.1f, 1.0f, 0.5f},   // in the band above high
      {r - 1.0f, r - 0.3f, 1.0f, 0.0f},   // above it
  };
  for (const Case& c : cases) {
    p.threshold_low = c.low;
    p.threshold_high = c.high;
    const vrel::CellBump b = vrel::cellular_bump_value(vrel::cellular_settings(p), at, 1.0f);
    EXPECT_FLOAT_EQ(b.h, c.h) << c.low << " " << c.high;
    EXPECT_NEAR(b.g.x, g.x * c.scale, 1e-5f) << c.low << " " << c.high;
    EXPECT_NEAR(b.g.z, g.z * c.scale, 1e-5f) << c.low << " " << c.high;
  }
  // Adaptive iterations with no footprint and no iterations read as one
  // octave rather than 0/0: the plain pattern.
  p.threshold_low = r - 1.0f;
  p.threshold_high = r + 1.0f;
  const vrel::CellBump plain = vrel::cellular_bump_value(vrel::cellular_settings(p), at, 0.0f);
  p.fractal = true;
  p.adaptive_iterations = true;
  p.iterations = 0.0f;
  const vrel::CellBump adaptive = vrel::cellular_bump_value(vrel::cellular_settings(p), at, 0.0f);
  EXPECT_EQ(adaptive.h, plain.h);
  EXPECT_EQ(adaptive.g.y, plain.g.y);
}

// ---------------------------------------------------------------------------
// Marble.

// The band arithmetic with 32-bit integers, valid while t fits in one.
float marble_with_ints(float w, VVector p) {
  auto N = vrel::lattice_noise_3d_clamped;
  const float x = p.x, y = p.y, z = p.z;
  const float t = (N(x / 100.0f, y / 200.0f, z / 200.0f) + 1.0f) * 0.5f * 7.0f + (x + 10000.0f) * w;
  const int32_t whole = static_cast<int32_t>(t);
  const int32_t f = whole % 17;
  const float r = t - static_cast<float>(17 * (whole / 17));
  if (f < 4) return (N(x / 70.0f, y / 50.0f, z / 50.0f) + 1.0f) * 0.5f * 0.2f + 0.7f;
  const float n = N(x / 100.0f, y / 100.0f, x / 100.0f);
  if (f >= 9 && f <= 11) return ((n + 1.0f) * 0.5f + 1.0f) * 0.2f;
  return (n + 1.0f) * 0.5f * 0.2f + std::fabs(r - 10.5f) * 0.1538462f * 0.3f + 0.4f;
}

TEST_F(SolidPatternsTest, MarbleBandsAreLightWithADarkVein) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-12000.0f, 6000.0f);
  float lowest = 1.0f, highest = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    const VVector p{u(gen), u(gen) * 0.1f, u(gen) * 0.1f};
    const float w = i % 2 ? 1.0f : 0.37f;
    const float v = vrel::marble_value(w, p);
    // Where the band arithmetic fits in ints it is the same, bit for bit.
    ASSERT_EQ(v, marble_with_ints(w, p)) << p.x << " " << p.y << " " << p.z;
    lowest = std::fmin(lowest, v);
    highest = std::fmax(highest, v);
  }
  // Veins down to 0.2, light parts up to 0.9.
  EXPECT_GE(lowest, 0.2f);
  EXPECT_LT(lowest, 0.25f);
  EXPECT_LE(highest, 0.9f);
  EXPECT_GT(highest, 0.85f);
  // Far beyond the int range, and for points that are not finite, the band
  // is still found.
  for (const float x : {1.0e12f, -1.0e12f, 3.0e38f, kInf, -kInf, kNaN}) {
    const float v = vrel::marble_value(1.0f, {x, 0.5f, 0.25f});
    EXPECT_GE(v, 0.2f) << x;
    EXPECT_LE(v, 0.9f) << x;
  }
}

// ---------------------------------------------------------------------------
// Wood.

float table_at(int i, int j, int k) { return vrel::wood_table()[(i * 21 + j) * 21 + k]; }

TEST_F(SolidPatternsTest, WoodTableIsPeriodicDraws) {
  vrel::table_rng rng(65432);
  EXPECT_EQ(table_at(0, 0, 0), static_cast<float>(rng.draw() & 0x7FFF));
  EXPECT_EQ(table_at(0, 0, 1), static_cast<float>(rng.draw() & 0x7FFF));
  for (int a = 0; a < 21; ++a)
    for (int b = 0; b < 21; ++b) {
      ASSERT_EQ(table_at(20, a, b), table_at(0, a % 20, b % 20));
      ASSERT_EQ(table_at(a, 20, b), table_at(a % 20, 0, b % 20));
      ASSERT_EQ(table_at(a, b, 20), table_at(a % 20, b % 20, 0));
    }
  for (int k = 0; k < vrel::kWoodTableEntries; ++k) {
    const float v = vrel::wood_table()[k];
    ASSERT_TRUE(v >= 0.0f && v <= 32767.0f && v == std::floor(v)) << k;
  }
}

TEST_F(SolidPatternsTest, WoodNoiseRepeatsEveryTwentyAndStaysInTheTable) {
  const float t0 = table_at(0, 0, 0) / 32768.0f;
  const float t1 = table_at(1, 0, 0) / 32768.0f;
  EXPECT_EQ(vrel::wood_noise(0.0f), t0);
  EXPECT_FLOAT_EQ(vrel::wood_noise(0.5f), 0.5f * (t0 + t1));
  EXPECT_EQ(vrel::wood_noise(23.25f), vrel::wood_noise(3.25f));
  EXPECT_EQ(vrel::wood_noise(20.0f), t0);
  EXPECT_EQ(vrel::wood_noise(-3.25f), vrel::wood_noise(16.75f));
  // A tiny negative x lands on 20 after the wrap: one period on, the same
  // place as 0, and no read past the table. Infinities and NaN read as 0.
  for (const float x : {-1.0e-20f, -1.0e-16f, kInf, -kInf, kNaN})
    EXPECT_EQ(vrel::wood_noise(x), t0) << x;
  for (float x = -50.0f; x < 50.0f; x += 0.173f) {
    const float v = vrel::wood_noise(x);
    ASSERT_TRUE(v >= 0.0f && v < 1.0f) << x;
  }
}

TEST(WoodRing, RisesSmoothlyHoldsThenFallsSteeply) {
  struct Case {
    float h, expected;
  };
  const Case cases[] = {
      {-0.2f, 0.0f}, {0.0f, 0.0f},  {0.4f, 0.5f},   {0.8f, 1.0f},
      {0.81f, 1.0f}, {0.83f, 1.0f}, {0.915f, 0.5f}, {0.2f, s_curve(0.25f)},
  };
  for (const Case& c : cases) EXPECT_NEAR(vrel::wood_ring(c.h), c.expected, 1e-5f) << c.h;
  EXPECT_LT(vrel::wood_ring(0.9999f), 1e-5f);
}

TEST_F(SolidPatternsTest, WoodValuesAreRingWeights) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int i = 0; i < 5000; ++i) {
    const float v = vrel::wood_value(1.0f, 0.5f, {u(gen), u(gen), u(gen)}, 0.1f);
    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
  }
}

// ---------------------------------------------------------------------------
// Smoke and speckle.

TEST(SmokeOffsets, AreTheSameSeededDrawsForEveryInstance) {
  const vrel::SmokeOffsets a = vrel::smoke_offsets(), b = vrel::smoke_offsets();
  vrel::table_rng rng(34147);
  auto offset = [&] { return static_cast<float>((rng.draw() & 0x7FFF) - 16384) / 16384.0f; };
  EXPECT_EQ(a.ox[0], offset());
  EXPECT_EQ(a.oy[0], offset());
  EXPECT_EQ(a.oz[0], offset());
  EXPECT_EQ(a.ox[1], offset());
  for (int i = 0; i < vrel::kSmokeOctaves; ++i) {
    EXPECT_EQ(a.oz[i], b.oz[i]);
    for (const float o : {a.ox[i], a.oy[i], a.oz[i]}) EXPECT_TRUE(o >= -1.0f && o < 1.0f);
  }
}

TEST_F(SolidPatternsTest, SmokeSumsAbsoluteOctavesUnderAPower) {
  const vrel::SmokeOffsets o = vrel::smoke_offsets();
  const VVector p{3.3f, -1.7f, 0.9f};
  EXPECT_EQ(vrel::smoke_value(o, 0, 2.0f, 0.5f, p), 0.0f);
  EXPECT_EQ(vrel::smoke_value(o, -4, 0.0f, 0.5f, p), 1.0f);  // powf(0, 0)
  EXPECT_EQ(vrel::smoke_value(o, 25, 1.5f, 0.5f, p), vrel::smoke_value(o, 20, 1.5f, 0.5f, p));
  // One octave, drifted along the first offset by the phase.
  EXPECT_FLOAT_EQ(vrel::smoke_value(o, 1, 1.0f, 0.5f, p),
                  std::fabs(vrel::lattice_noise_3d(0.5f * o.ox[0] + p.x, 0.5f * o.oy[0] + p.y,
                                                   0.5f * o.oz[0] + p.z)));
  EXPECT_NE(vrel::smoke_value(o, 4, 1.0f, 0.0f, p), vrel::smoke_value(o, 4, 1.0f, 0.7f, p));
  // The power applies to the sum.
  const float sum = vrel::smoke_value(o, 6, 1.0f, 0.2f, p);
  EXPECT_GT(sum, 0.0f);
  EXPECT_LT(sum, 1.0f);
  EXPECT_EQ(vrel::smoke_value(o, 6, 2.5f, 0.2f, p), std::pow(sum, 2.5f));
}

TEST_F(SolidPatternsTest, SpeckleSumsSixClampedOctaves) {
  // At integral points every octave's noise is 0.
  EXPECT_EQ(vrel::speckle_value({3.0f, -7.0f, 12.0f}), 0.984375f);
  std::mt19937 gen(8);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  float highest = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    const float v = vrel::speckle_value({u(gen), u(gen), u(gen)});
    ASSERT_TRUE(v >= 0.0f && v <= 1.96875f) << v;
    highest = std::fmax(highest, v);
  }
  EXPECT_GT(highest, 1.0f);  // the colour clamps it, the bump vector does not
}

TEST(FixedPointBlend, QuantisesBothSidesToEightBits) {
  const VColor white{1, 1, 1, 0.2f}, black{0, 0, 0, 0.7f}, grey{0.5f, 0.25f, 0.999f, 0};
  struct Case {
    VColor a, b;
    float f;
    VColor expected;
  };
  const Case cases[] = {
      {white, black, 0.5f, {127.0f / 255, 127.0f / 255, 127.0f / 255, 1}},
      {grey, white, 0.0f, {127.0f / 255, 63.0f / 255, 254.0f / 255, 1}},
      {grey, white, 1.0f, {1, 1, 1, 1}},
      {black, white, 0.25f, {63.0f / 255, 63.0f / 255, 63.0f / 255, 1}},
      {grey, black, kNaN, {127.0f / 255, 63.0f / 255, 254.0f / 255, 1}},  // NaN weighs 0
  };
  for (const Case& c : cases) {
    const VColor r = vrel::fixed_point_blend(c.a, c.b, c.f);
    EXPECT_EQ(r.r, c.expected.r) << c.f;
    EXPECT_EQ(r.g, c.expected.g) << c.f;
    EXPECT_EQ(r.b, c.expected.b) << c.f;
    EXPECT_EQ(r.a, 1.0f);
  }
}

// ---------------------------------------------------------------------------
// Water.

TEST(WaterWaves, CountLayoutAndSeed) {
  for (const auto& [asked, made] :
       {std::pair{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {vrel::kMaxWaves + 1, vrel::kMaxWaves}})
    EXPECT_EQ(vrel::water_wave_count(asked), made) << asked;

  const vrel::WaveLayout layout{77, false, 5.0f, 0.2f, 1.2f};
  std::vector<vrel::Wave> a(20), b(20), c(20), flat(20);
  vrel::water_waves(layout, a.data(), 20);
  vrel::water_waves(layout, b.data(), 20);
  vrel::WaveLayout other = layout;
  other.seed = 78;
  vrel::water_waves(other, c.data(), 20);
  vrel::WaveLayout level = layout;
  level.flat = true;
  vrel::water_waves(level, flat.data(), 20);
  bool differs = false;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(a[i].centre.x, b[i].centre.x);
    EXPECT_EQ(a[i].wavelength, b[i].wavelength);
    differs = differs || a[i].centre.x != c[i].centre.x;
    const VVector& p = a[i].centre;
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 5.0f, 1e-5f);
    EXPECT_EQ(flat[i].centre.y, 0.0f);
    EXPECT_TRUE(a[i].wavelength >= 0.2f && a[i].wavelength <= 1.2f);
    EXPECT_FLOAT_EQ(a[i].speed, std::sqrt(1.2f / a[i].wavelength));
  }
  EXPECT_TRUE(differs);
}

TEST(WaterWaves, ValueIsTheNormalisedSumAndGradientItsSlope) {
  const vrel::WaveLayout layout{4242, false, 3.0f, 0.5f, 2.0f};
  std::vector<vrel::Wave> w(4);
  vrel::water_waves(layout, w.data(), 4);
  const vrel::WaterSettings s{2.0f, 1.5f, 0.3f};
  // One wave: the raised sine at its distance, weighted by L / wavelength_max.
  const VVector p{0.4f, -0.2f, 0.7f};
  const vrel::Wave& w0 = w[0];
  const float d = std::sqrt((p.x - w0.centre.x) * (p.x - w0.centre.x) +
                            (p.y - w0.centre.y) * (p.y - w0.centre.y) +
                            (p.z - w0.centre.z) * (p.z - w0.centre.z));
  const double one = (std::sin(6.283185307179586 * (d / w0.wavelength - w0.speed * 0.3f)) + 1.0) *
                     0.5 * w0.wavelength / 2.0;
  EXPECT_FLOAT_EQ(vrel::water_value(w.data(), 1, s, p), static_cast<float>(one) * 1.5f);
  // For one wave the gradient points along the slope of the value, which is
  // pi / L times as steep.
  for (const VVector q : {p, VVector{-1.1f, 0.3f, 0.05f}}) {
    const float h = 1e-3f;
    const VVector g = vrel::water_gradient(w.data(), 1, s, q);
    auto slope = [&](VVector a, VVector b) {
      return (vrel::water_value(w.data(), 1, s, b) - vrel::water_value(w.data(), 1, s, a)) /
             (2 * h);
    };
    const float k = 3.14159265f / w0.wavelength;
    EXPECT_NEAR(g.x * k, slope({q.x - h, q.y, q.z}, {q.x + h, q.y, q.z}), 2e-3f);
    EXPECT_NEAR(g.y * k, slope({q.x, q.y - h, q.z}, {q.x, q.y + h, q.z}), 2e-3f);
    EXPECT_NEAR(g.z * k, slope({q.x, q.y, q.z - h}, {q.x, q.y, q.z + h}), 2e-3f);
  }
  // At a wave's centre the gradient is 0, not 0/0.
  const VVector g = vrel::water_gradient(w.data(), 1, s, w0.centre);
  EXPECT_EQ(g.x, 0.0f);
  EXPECT_EQ(g.y, 0.0f);
  // Wavelengths of 0 make no waves, and a largest wavelength of 0 divides by
  // 1: nothing divides by 0.
  std::vector<vrel::Wave> none(3);
  vrel::water_waves({9, false, 1.0f, 0.0f, 0.0f}, none.data(), 3);
  EXPECT_EQ(vrel::water_value(none.data(), 3, {0.0f, 1.0f, 0.0f}, p), 0.0f);
  const VVector g0 = vrel::water_gradient(none.data(), 3, {0.0f, 1.0f, 0.0f}, p);
  EXPECT_EQ(g0.x, 0.0f);
  std::vector<vrel::Wave> inverted(3);
  vrel::water_waves({9, false, 1.0f, 0.5f, 0.0f}, inverted.data(), 3);
  EXPECT_TRUE(std::isfinite(vrel::water_value(inverted.data(), 3, {0.0f, 1.0f, 0.0f}, p)));
}

}  // namespace
