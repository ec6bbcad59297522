// The gradient texture: the keys sorted once, the ramp search and colours,
// the shapes, the soft clamp and the noise, then the shader through a
// coordinate shader: its parameters, request kinds, bump vector, and the
// lighting and facing shapes on a lit sample.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fixture.h"
#include "procedural/noise.h"
#include "procedural/vrel_Tex_Gradient.h"
#include "vrel/texture_requests.h"
#include "vrelhost/light_lists.h"
#include "vrelhost/lights.h"
#include "vrelhost/userdata.h"

namespace {

using vrel::GradientKey;
using vrel::GradientType;
using vrel::KeyInterpolation;
using vt::json;

GradientKey key(float position, int32_t index, VColor color,
                KeyInterpolation kind = KeyInterpolation::Linear) {
  return GradientKey{position, index, kind, color, 0.0f};
}

// The keys built from (position, colour) pairs given in array order.
std::vector<GradientKey> ramp(std::vector<std::pair<float, VColor>> keys,
                              KeyInterpolation kind = KeyInterpolation::Linear) {
  std::vector<GradientKey> out;
  for (size_t i = 0; i < keys.size(); ++i)
    out.push_back(key(keys[i].first, static_cast<int32_t>(i), keys[i].second, kind));
  out.emplace_back();
  out.resize(static_cast<size_t>(vrel::build_gradient_keys(out.data(), out.size() - 1)) + 1);
  return out;
}

int32_t count(const std::vector<GradientKey>& k) { return static_cast<int32_t>(k.size()) - 1; }

void expect_color(const VColor& c, const VColor& e, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, e.r, tol);
  EXPECT_NEAR(c.g, e.g, tol);
  EXPECT_NEAR(c.b, e.b, tol);
  EXPECT_NEAR(c.a, e.a, tol);
}

const VColor kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

TEST(GradientKeys, SortedByPositionThenIndexWithSpansAndTheSentinel) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* what;
    std::vector<float> positions;
    std::vector<int32_t> order;  // array indices after the build
    std::vector<float> spans;
  } cases[] = {
      {"out of order", {0.8f, 0.2f, 0.5f}, {1, 2, 0}, {1.0f / 0.3f, 1.0f / 0.3f, 0.0f}},
      {"equal positions keep array order", {0.5f, 0.0f, 0.5f}, {1, 0, 2}, {2.0f, 0.0f, 0.0f}},
      {"positions that are not numbers are left out",
       {nan, 0.5f, inf, 0.25f, -inf, nan},
       {3, 1},
       {4.0f, 0.0f}},
      {"no keys", {}, {}, {}},
      {"only NaN", {nan, nan}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GradientKey> keys;
    for (size_t i = 0; i < c.positions.size(); ++i)
      keys.push_back(key(c.positions[i], static_cast<int32_t>(i), kRed));
    keys.emplace_back();
    const int32_t n =
        vrel::build_gradient_keys(keys.data(), static_cast<int32_t>(c.positions.size()));
    ASSERT_EQ(n, static_cast<int32_t>(c.order.size()));
    for (int32_t j = 0; j < n; ++j) {
      EXPECT_EQ(keys[j].index, c.order[j]) << j;
      EXPECT_FLOAT_EQ(keys[j].inverse_span, c.spans[j]) << j;
    }
    EXPECT_EQ(keys[n].position, vrel::kSentinelPosition);
  }
}

// The search as a walk from the middle key, the reference for the binary
// search.
int32_t walk(const std::vector<GradientKey>& k, int32_t n, float p) {
  int32_t i = n / 2;
  if (k[i].position > p) {
    while (i > 0 && k[i].position > p) --i;
  } else {
    while (k[i + 1].position <= p) ++i;
  }
  return i;
}

TEST(GradientRamp, SearchFindsTheKeyTheWalkFinds) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int n : {1, 2, 3, 8, 32, 33, 64, 200}) {
    std::vector<std::pair<float, VColor>> in;
    // Positions on a coarse grid, so that equal positions occur.
    for (int i = 0; i < n; ++i) in.push_back({std::round(unit(rng) * 10.0f) / 10.0f, kRed});
    const std::vector<GradientKey> k = ramp(in);
    for (int t = 0; t <= 200; ++t) {
      const float p = t / 200.0f;
      ASSERT_EQ(vrel::ramp_key_index(k.data(), n, p), walk(k, n, p)) << n << " keys at " << p;
    }
    EXPECT_EQ(vrel::ramp_key_index(k.data(), n, std::nanf("")), 0) << n;
    EXPECT_EQ(vrel::ramp_key_index(k.data(), n, 1000.0f), n - 1) << n;
  }
}

float half_spline(float, int, const float*) { return 0.25f; }

TEST(GradientRamp, ColoursByInterpolationKind) {
  const VColor clear{0, 0, 1, 0};
  struct Case {
    const char* what;
    std::vector<std::pair<float, VColor>> keys;
    KeyInterpolation kind;
    float p;
    VColor expect;
  } cases[] = {
      {"at a key", {{0.2f, kRed}, {0.6f, kGreen}}, KeyInterpolation::Linear, 0.6f, kGreen},
      {"linear halfway",
       {{0.2f, kRed}, {0.6f, kGreen}},
       KeyInterpolation::Linear,
       0.4f,
       {0.5f, 0.5f, 0, 1}},
      {"slow start",
       {{0, kRed}, {1, kGreen}},
       KeyInterpolation::SlowStart,
       0.5f,
       {0.65f, 0.35f, 0, 1}},
      {"fast start",
       {{0, kRed}, {1, kGreen}},
       KeyInterpolation::FastStart,
       0.5f,
       {0.35f, 0.65f, 0, 1}},
      {"spline through the renderer's curve",
       {{0, kRed}, {1, kGreen}},
       KeyInterpolation::Spline,
       0.5f,
       {0.75f, 0.25f, 0, 1}},
      {"an unknown kind is linear",
       {{0, kRed}, {1, kGreen}},
       static_cast<KeyInterpolation>(4),
       0.25f,
       {0.75f, 0.25f, 0, 1}},
      {"solid up to the next key", {{0, kRed}, {1, kGreen}}, KeyInterpolation::Solid, 0.99f, kRed},
      {"below the first key", {{0.5f, kRed}, {1, kGreen}}, KeyInterpolation::Linear, 0.1f, kRed},
      {"beyond the last key", {{0, kRed}, {0.5f, kGreen}}, KeyInterpolation::Linear, 0.9f, kGreen},
      {"alpha 0 reads as 1",
       {{0, clear}, {1, clear}},
       KeyInterpolation::Linear,
       0.3f,
       {0, 0, 1, 1}},
      {"but not for solid keys", {{0, clear}, {1, clear}}, KeyInterpolation::Solid, 0.3f, clear},
      {"equal positions: the second holds",
       {{0.5f, kRed}, {0.5f, kGreen}, {1, kBlue}},
       KeyInterpolation::Solid,
       0.5f,
       kGreen},
      {"no keys", {}, KeyInterpolation::Linear, 0.5f, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<GradientKey> k = ramp(c.keys, c.kind);
    expect_color(vrel::ramp_color(k.data(), count(k), c.p, half_spline), c.expect);
  }
  // The spline kind goes through the renderer's curve with its six values.
  const std::vector<GradientKey> k = ramp({{0, kRed}, {1, kGreen}}, KeyInterpolation::Spline);
  const float control[6] = {0.0f, 0.0f, 0.4f, 0.6f, 1.0f, 1.0f};
  const float d = mi_spline(0.3f, 6, control);
  expect_color(vrel::ramp_color(k.data(), 2, 0.3f, mi_spline), {1 - d, d, 0, 1});
}

TEST(GradientShapes, PositionsFromUV) {
  struct Case {
    int32_t type;
    float u, v, expect;
  } cases[] = {
      {0, 0.3f, 0.9f, 0.3f},
      {4, 0.3f, 0.9f, 0.3f},
      {5, 1.7f, 0.9f, 1.7f},
      {12, 0.3f, 0.9f, 0.3f},
      {-1, 0.3f, 0.9f, 0.3f},  // linear, unclamped
      {1, 0.6f, 0.8f, 0.6f},
      {1, 1.5f, 0.5f, 1.0f},             // box
      {2, 0.0f, 1.0f, std::sqrt(2.0f)},  // diagonal
      {7, 0.5f, 0.25f, 0.5f},
      {7, 0.25f, 0.5f, 0.5f},
      {7, -0.5f, 0.3f, -0.5f},  // ratio
      {8, 0.5f, 0.8f, 0.6f},
      {8, 0.0f, 0.0f, 1.0f},  // radial
      {9, 0.5f, 1.0f, 0.0f},
      {9, 0.0f, 0.5f, 0.25f},
      {9, 1.0f, 0.5f, 0.75f},
      {9, 0.5f, 0.5f, 0.25f},  // spiral; the centre counts as 90 degrees
      {10, 0.0f, 1.0f, 0.0f},
      {10, 1.0f, 1.0f, 0.5f},
      {10, 0.0f, 0.0f, 1.0f},  // sweep
      {11, 0.5f, 0.9f, 1.0f},
      {11, 0.1f, 0.2f, 0.4f},
      {11, 0.0f, 1.0f, 0.0f},  // cross
  };
  for (const Case& c : cases)
    EXPECT_NEAR(vrel::gradient_shape(static_cast<GradientType>(c.type), c.u, c.v), c.expect, 1e-5f)
        << "type " << c.type << " at " << c.u << ", " << c.v;
}

TEST(GradientNoise, SoftClampAndOctaves) {
  // A hard clamp without knees, smooth knees that meet the line.
  EXPECT_EQ(vrel::soft_clamp(0.1f, 0.2f, 0.8f, 0.0f), 0.2f);
  EXPECT_EQ(vrel::soft_clamp(0.5f, 0.2f, 0.8f, 0.0f), 0.5f);
  EXPECT_EQ(vrel::soft_clamp(0.9f, 0.2f, 0.8f, 0.0f), 0.8f);
  for (float a : {0.1f, 0.3f, 0.7f, 0.9f}) {
    EXPECT_NEAR(vrel::soft_clamp(a - 1e-4f, 0.2f, 0.8f, 0.1f),
                vrel::soft_clamp(a + 1e-4f, 0.2f, 0.8f, 0.1f), 1e-3f)
        << a;
  }
  EXPECT_FLOAT_EQ(vrel::soft_clamp(0.2f, 0.2f, 0.8f, 0.1f), 0.225f);

  using vrel::GradientNoiseType;
  auto noise = [](GradientNoiseType t, float levels, float x, float y, float z) {
    return vrel::gradient_noise({t, levels, 0.0f, 1.0f, 0.0f}, x, y, z);
  };
  const float x = 1.37f, y = 2.71f, z = 0.4f;
  const float r1 = vrel::reference_noise_3d(x, y, z);
  const float r2 = vrel::reference_noise_3d(2 * x, 2 * y, 2 * z);
  const float r4 = vrel::reference_noise_3d(4 * x, 4 * y, 4 * z);
  // Through the clamp of [0, 1] the value comes back as it was.
  EXPECT_NEAR(noise(GradientNoiseType::Regular, 4, x, y, z), r1, 1e-6f);
  EXPECT_NEAR(noise(GradientNoiseType::Fractal, 1, x, y, z), r1, 1e-6f);
  EXPECT_NEAR(noise(GradientNoiseType::Fractal, 1.5f, x, y, z), r1 + r2 * 0.5f / 2, 1e-6f);
  EXPECT_NEAR(noise(GradientNoiseType::Turbulence, 2.25f, x, y, z),
              std::fabs(r1) + std::fabs(r2) / 2 + std::fabs(r4) * 0.25f / 4, 1e-6f);
  // Endless octaves stop at 31; an unknown type is the clamp of 0.
  EXPECT_TRUE(std::isfinite(noise(GradientNoiseType::Fractal, INFINITY, x, y, z)));
  EXPECT_EQ(noise(GradientNoiseType::Fractal, INFINITY, x, y, z),
            noise(GradientNoiseType::Fractal, 31, x, y, z));
  EXPECT_EQ(noise(static_cast<GradientNoiseType>(3), 4, x, y, z), 0.0f);
  // Thresholds 0.2 and 0.8 hold the noise term within [-0.6, 0.6].
  for (int i = 0; i < 200; ++i) {
    const float e = vrel::gradient_noise({GradientNoiseType::Fractal, 3, 0.2f, 0.8f, 0.0f},
                                         i * 0.173f, i * 0.071f, 0.5f);
    ASSERT_GE(e, -0.6f - 1e-6f);
    ASSERT_LE(e, 0.6f + 1e-6f);
  }
}

// The shader through t_uvlookup, a coordinate shader that looks the texture
// up at fixed coordinates, on a sample of a bare instance lit from above.
class GradientTest : public vt::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    instance = vh::add_node(rt(), 0, 0);
    VState& st = sample.state;
    st.instance = instance;
    st.point = {0, 0, 0};
    st.normal = st.normal_geom = {0, 1, 0};
    st.dir = {0, -1, 0};
  }
  // A gradient from black at 0 to white at 1 over t_uvlookup at (u, v).
  vh::Instance& gradient(const json& params, float u = 0.5f, float v = 0.5f) {
    add("uv", "t_uvlookup",
        {{"u", u},
         {"v", v},
         {"du", 0.01},
         {"dv", 0.01},
         {"u_direction", {1, 0, 0}},
         {"v_direction", {0, 0, 1}}});
    json p = {{"coordinates", "uv"},
              {"key_positions", {0, 1}},
              {"key_interpolations", {0, 0}},
              {"key_colors", {{0, 0, 0, 1}, {1, 1, 1, 1}}}};
    p.update(params);
    return add("gradient", "vrel_Tex_Gradient", p);
  }
  VColor shade(void* arg = nullptr, VBool expect = 1) {
    VColor c{-7, -7, -7, -7};
    EXPECT_EQ(call("gradient", &c, arg), expect);
    return c;
  }
  VTag light(VVector position, VColor color, int samples = 1) {
    vh::LightDesc d;
    d.name = "l" + std::to_string(lights_++);
    d.position = position;
    if (samples > 1) {
      d.shape = vh::LightShape::Rectangle;
      d.edge_u = {0.5f, 0, 0};
      d.edge_v = {0, 0, 0.5f};
      d.samples_u = d.samples_v = samples;
    }
    d.shader = add(d.name, "t_report_light", {{"color", {color.r, color.g, color.b, 1}}}).tag;
    return vh::add_light(d);
  }
  VTag instance = 0;
  int lights_ = 0;
};

TEST_F(GradientTest, KeysComeFromTheShortestArrayAndTheInterpolationOverride) {
  gradient({{"gradient_type", 0},
            {"key_positions", {0.8, 0.0, 0.4}},
            {"key_interpolations", {5, 5, 5}},
            {"key_colors", {{0, 0, 1, 1}, {1, 0, 0, 1}}}},
           0.3f);
  // Two keys (the colour array is the shortest), sorted: red at 0, blue at
  // 0.8, each solid.
  add("linear", "vrel_Tex_Gradient",
      {{"coordinates", "uv"},
       {"interpolation", 1},
       {"key_positions", {0.0, 1.0}},
       {"key_interpolations", {5, 5}},
       {"key_colors", {{1, 0, 0, 1}, {0, 1, 0, 1}}}});
  rt().init();
  expect_color(shade(), {1, 0, 0, 1});
  VColor c;
  ASSERT_TRUE(call("linear", &c));
  // Kind 1 for every key overrides their own solid kind: slow start at 0.3.
  const float d = std::pow(0.35f, std::log(0.3f) / std::log(0.5f));
  expect_color(c, {1 - d, d, 0, 1}, 1e-5f);
}

TEST_F(GradientTest, ANegativeArrayCountIsAnEmptyRamp) {
  vh::Instance& g = gradient(json::object());
  // Word 12 of the block is the count of key_positions.
  const int32_t minus_one = -1;
  std::memcpy(g.params() + 12 * 4, &minus_one, 4);
  rt().init();
  expect_color(shade(), {0, 0, 0, 1});
}

TEST_F(GradientTest, RequestKindsAndAMissingCoordinateShader) {
  gradient({{"gradient_type", 0}}, 0.25f);
  add("lost", "vrel_Tex_Gradient", {{"key_positions", {0}}});
  rt().init();
  expect_color(shade(), {0.25f, 0.25f, 0.25f, 1}, 1e-6f);
  RequestRecord mono{kRequestMono, 0, 0};
  expect_color(shade(&mono), {0.25f, 0.25f, 0.25f, 1}, 1e-6f);
  for (const int kind : {-1, 3}) {
    RequestRecord r{kind, 0, 0};
    expect_color(shade(&r), {-7, -7, -7, -7}, 0.0f);
  }
  // Bump: the ramp rises by du per du along u, so the gradient is -1 along
  // the u direction (+x); v does not change the linear shape.
  RequestRecord bump{kRequestBump, 0, 0};
  const VColor g = shade(&bump);
  EXPECT_NEAR(g.r, -1.0f, 1e-3f);
  EXPECT_NEAR(g.g, 0.0f, 1e-6f);
  EXPECT_NEAR(g.b, 0.0f, 1e-6f);
  EXPECT_EQ(g.a, -7.0f);
  VColor c{-7, -7, -7, -7};
  EXPECT_FALSE(call("lost", &c));
  expect_color(c, {0, 0, 0, 1}, 0.0f);
}

TEST_F(GradientTest, LightingShapeAveragesTheLightOnThePoint) {
  gradient({{"gradient_type", 3}});
  const VTag above = light({0, 2, 0}, {0.15f, 0.3f, 0.45f, 1});  // cosine 1
  const VTag slanted = light({2, 2, 0}, {0.3f, 0.3f, 0.3f, 1});  // cosine 1 / sqrt 2
  const VTag below = light({0, -2, 0}, {1, 1, 1, 1});            // behind the surface
  const VTag area = light({0, 3, 0}, {0.2f, 0.2f, 0.2f, 1}, 2);  // 4 samples near cosine 1
  rt().init();
  const float slant = 0.3f / std::sqrt(2.0f);
  struct Case {
    const char* what;
    std::vector<VTag> lights;
    float low, high;
  } cases[] = {
      {"from above", {above}, 0.3f, 0.3f},
      {"slanted", {slanted}, slant, slant},
      {"from behind", {below}, 0.0f, 0.0f},
      {"two lights add up", {above, slanted}, 0.3f + slant, 0.3f + slant},
      // Averaged over its samples, not summed.
      {"an area light", {area}, 0.19f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vh::set_instance_lights(instance, c.lights, false);
    const VColor r = shade();
    EXPECT_GE(r.r, c.low - 1e-6f);
    EXPECT_LE(r.r, c.high + 1e-6f);
    EXPECT_EQ(r.a, 1.0f);
  }
  // Every light of the scene by default.
  vh::set_instance_lights(instance, {}, true);
  const float r = shade().r;
  EXPECT_GE(r, 0.3f + slant + 0.19f);
  EXPECT_LE(r, 0.3f + slant + 0.2f + 1e-6f);
}

TEST_F(GradientTest, FacingShapeIsTheCosineToTheRay) {
  gradient({{"gradient_type", 6}});
  rt().init();
  const float s = std::sqrt(0.5f);
  struct Case {
    VVector dir;
    float expect;
  } cases[] = {
      {{0, -1, 0}, 1.0f},  // head-on
      {{s, -s, 0}, s},     // at 45 degrees
      {{1, 0, 0}, 0.0f},   // grazing
      {{0, 1, 0}, 0.0f},   // from behind: clamped
  };
  for (const Case& c : cases) {
    sample.state.dir = c.dir;
    EXPECT_NEAR(shade().r, c.expect, 1e-6f) << c.dir.x;
  }
}

TEST_F(GradientTest, NoiseMovesThePositionWithinItsThresholds) {
  // Noise of amount 0.5 with thresholds 0.4 and 0.6 moves the position by at
  // most 0.5 x 0.2; at every point it is the same function of (u, v).
  gradient({{"gradient_type", 0},
            {"noise_amount", 0.5},
            {"noise_size", 0.3},
            {"noise_type", 1},
            {"noise_levels", 2.5},
            {"threshold_low", 0.6},
            {"threshold_high", 0.4}},
           0.5f, 0.5f);
  rt().init();
  const float f = 20.0f / 0.3f;
  const float e = vrel::gradient_noise({vrel::GradientNoiseType::Fractal, 2.5f, 0.4f, 0.6f, 0.0f},
                                       f * 0.5f + 1, f * 0.5f + 1, 0.0f);
  ASSERT_LE(std::fabs(e), 0.2f + 1e-6f);
  EXPECT_NEAR(shade().r, 0.5f + 0.5f * e, 1e-6f);
}

}  // namespace
