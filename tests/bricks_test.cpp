// The bricks texture: joints and rows, holes, the analytic box filter
// against the brick share of the footprint, row and column modification,
// identifiers, impossible sizes, the colour blend with its variance, then
// the shader through a coordinate shader: request kinds, maps and bump.
#include <cmath>
#include <functional>

#include "fixture.h"
#include "frame/vrel_frame.h"
#include "procedural/vrel_Tex_Bricks.h"
#include "vrel/texture_requests.h"

namespace {

using vrel::BrickModify;
using vrel::BrickPattern;
using vt::json;

void init_tables() {
  vt::runtime();
  vh::Sample s;
  vrel::noise_tables_init(&s.state);
}

class Bricks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_tables(); }
  // Four bricks across and eight rows up per unit, joints of 0.01.
  static BrickPattern wall() {
    BrickPattern p{};
    p.brick_count_u = 4;
    p.brick_count_v = 8;
    p.mortar_gap_u = p.mortar_gap_v = 1;
    p.row_change = p.column_change = 1;
    p.row_period = p.column_period = 2;
    return p;
  }
  static constexpr float m = 1.0f / 4.01f, h = 1.0f / 8.01f;  // cell width and height
  static float at(const BrickPattern& p, float u, float v, float du = 0, float dv = 0) {
    return vrel::brick_coverage(p, u, v, du, dv).coverage;
  }
};

TEST_F(Bricks, AlternateRowsAreOffsetByHalfACell) {
  const BrickPattern p = wall();
  struct Case {
    float u_cells, v_cells, expect;
  } cases[] = {
      {0.5f, 0.5f, 1}, {0.0f, 0.5f, 0},  // row 0: a brick in the middle, a joint at its end
      {0.5f, 1.5f, 0}, {0.0f, 1.5f, 1},  // row 1: shifted by half a cell
      {1.5f, 2.5f, 1}, {1.0f, 2.5f, 0},  // row 2 as row 0
      {0.5f, 1.0f, 0},                   // on the joint between rows
  };
  for (const Case& c : cases)
    EXPECT_EQ(at(p, c.u_cells * m, c.v_cells * h), c.expect) << c.u_cells << ", " << c.v_cells;
}

TEST_F(Bricks, HolesRemoveBricksByTheirIdentifier) {
  struct Case {
    int32_t holes;
    int low, high;  // bricks of 256 left standing
  } cases[] = {{0, 256, 256}, {-5, 256, 256}, {100, 0, 0},
               {3, 10, 246},  {150, 10, 246}, {INT32_MAX, 0, 10}};
  for (const Case& c : cases) {
    BrickPattern p = wall();
    p.holes = c.holes;
    int standing = 0;
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 16; ++row)
        standing += at(p, (col + 0.25f) * m, (row + 0.5f) * h) == 1.0f;
    EXPECT_GE(standing, c.low) << c.holes;
    EXPECT_LE(standing, c.high) << c.holes;
  }
}

// The share of the footprint box centred on (u, v) that point samples find
// brick.
float brick_share(const BrickPattern& p, float u, float v, float du, float dv) {
  const int n = 400;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      sum += vrel::brick_coverage(p, u + du * ((i + 0.5f) / n - 0.5f),
                                  v + dv * ((j + 0.5f) / n - 0.5f), 0, 0)
                 .coverage;
  return static_cast<float>(sum / (n * n));
}

TEST_F(Bricks, BoxFilteredCoverageIsTheBrickShareOfTheFootprint) {
  const BrickPattern p = wall();
  struct Case {
    const char* what;
    float u, v, du, dv;  // in cells
  } cases[] = {
      {"across a joint in u", 0.95f, 0.5f, 0.15f, 0.01f},
      {"half over a joint", 0.96f, 0.5f, 0.04f, 0.01f},
      {"from inside the joint", 0.99f, 0.5f, 0.1f, 0.01f},
      {"from the joint before", 0.03f, 0.5f, 0.1f, 0.01f},
      {"across a joint in v", 0.25f, 0.98f, 0.01f, 0.12f},
      {"wide in u", 0.6f, 0.5f, 0.7f, 0.01f},
      {"wider than a brick", 0.1f, 0.5f, 0.97f, 0.01f},
      {"inside a brick", 0.4f, 0.5f, 0.2f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(at(p, c.u * m, c.v * h, c.du * m, c.dv * h),
                brick_share(p, c.u * m, c.v * h, c.du * m, c.dv * h), 0.01f);
  }
  // A footprint that is not a number is a point.
  for (float u : {0.02f, 0.5f, 0.97f})
    EXPECT_EQ(at(p, u * m, 0.5f * h, NAN, NAN), at(p, u * m, 0.5f * h));
  // A footprint of a cell or more: the mean brick share across the joint,
  // 1 - 2a with a = gu / m, wherever it lies.
  for (float u : {0.0f, 0.13f, 0.5f, 2.9f})
    for (float du : {1.0f, 3.0f})
      EXPECT_FLOAT_EQ(at(p, u * m, 0.5f * h, du * m, 0), 1.0f - 2.0f * (0.01f / m)) << u;
}

TEST_F(Bricks, EveryPeriodthRowOrColumnChangesSize) {
  auto with = [](BrickModify rows, int32_t period, BrickModify cols = BrickModify::Off) {
    BrickPattern p = wall();
    p.row_modify_on = rows;
    p.column_modify_on = cols;
    p.row_period = period;
    p.row_change = 2;
    return p;
  };
  // Row 1 (the second, shifted by half) of doubled bricks: its joints move
  // from 0.5 and 1.5 cells to 1 and 3.
  const BrickPattern doubled = with(BrickModify::On, 2);
  EXPECT_EQ(at(doubled, 0.5f * m, 1.5f * h), 1);
  EXPECT_EQ(at(doubled, 1.0f * m, 1.5f * h), 0);
  EXPECT_EQ(at(doubled, 1.0f * m, 0.5f * h), 0);  // row 0 keeps its joints
  // Settings that modify nothing draw the plain wall, point for point.
  const BrickPattern plain = wall();
  struct Case {
    const char* what;
    BrickPattern p;
  } cases[] = {
      {"a period of 0", with(BrickModify::On, 0)},
      {"a negative period", with(BrickModify::On, -3)},
      {"an unknown switch", with(static_cast<BrickModify>(2), 2)},
      {"an unknown column switch disables the rows too",
       with(BrickModify::On, 2, static_cast<BrickModify>(7))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 40; ++j) {
        const float u = i * 0.0371f, v = j * 0.0293f;
        ASSERT_EQ(at(c.p, u, v), at(plain, u, v)) << u << ", " << v;
      }
  }
}

TEST_F(Bricks, TheColumnAfterTheLastOfAUnitTakesTheFirstOnesIdentifier) {
  BrickPattern p = wall();
  p.mortar_gap_u = 0;
  auto id = [&](float u) { return vrel::brick_coverage(p, u, 0.05f, 0, 0).id; };
  EXPECT_EQ(id(1.1f), id(0.1f));
  EXPECT_NE(id(0.35f), id(0.1f));
}

TEST_F(Bricks, ImpossibleSizesAreMortarAndNeverNaN) {
  struct Case {
    const char* what;
    std::function<void(BrickPattern&)> set;
  } cases[] = {
      {"no cells", [](BrickPattern& p) { p.brick_count_u = -0.01f; }},
      {"no rows", [](BrickPattern& p) { p.brick_count_v = 0, p.mortar_gap_v = 0; }},
      {"NaN count", [](BrickPattern& p) { p.brick_count_u = NAN; }},
      {"rows changed to nothing",
       [](BrickPattern& p) {
         p.row_modify_on = BrickModify::On, p.row_change = 0, p.row_period = 1;
       }},
      {"columns changed to a negative height",
       [](BrickPattern& p) {
         p.column_modify_on = BrickModify::On, p.column_change = -1, p.column_period = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrickPattern p = wall();
    c.set(p);
    for (float u : {0.1f, 0.5f})
      for (float du : {0.0f, 0.01f, NAN}) {
        const vrel::BrickCoverage b = vrel::brick_coverage(p, u, 0.3f, du, du);
        EXPECT_EQ(b.coverage, 0.0f);
        EXPECT_TRUE(std::isfinite(b.id));
      }
  }
  // Joints so wide against the footprint that the filter's spans round to
  // nothing become hard steps.
  BrickPattern wide = wall();
  wide.brick_count_u = 1;
  wide.mortar_gap_u = 10000;
  for (float u = 0; u < 0.02f; u += 0.0005f) EXPECT_TRUE(std::isfinite(at(wide, u, 0.5f * h)));
}

TEST_F(Bricks, VarianceFactorsAreClampedOnlyBetweenMortarAndBrick) {
  const float id = 17.5f;
  const float n = vrel::lattice_noise_1d(id);
  ASSERT_NE(n, 0.0f);
  const float neg = -2.0f / n;  // a variance that makes its factor n x v + 1 = -1
  const VColor mortar{0.2f, 0.2f, 0.2f, 1}, brick{0.5f, 0.4f, 0.3f, 1};
  struct Case {
    const char* what;
    float f, cv, fv;
    VColor expect;
  } cases[] = {
      {"brick, one negative factor", 1, neg, 0, {-0.5f, -0.4f, -0.3f, -1}},
      {"brick, both negative", 1, neg, neg, {0.5f, 0.4f, 0.3f, -1}},
      {"between, a negative factor held at 0", 0.5f, neg, 0, {0.1f, 0.1f, 0.1f, 0.5f}},
      {"between, no variance", 0.25f, 0, 0, {0.275f, 0.25f, 0.225f, 1}},
      {"mortar", 0, neg, neg, mortar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int mortar_calls = 0, brick_calls = 0;
    const VColor r = vrel::brick_blend(
        c.f, id, c.cv, c.fv, [&] { return ++mortar_calls, mortar; },
        [&] { return ++brick_calls, brick; });
    EXPECT_NEAR(r.r, c.expect.r, 1e-5f);
    EXPECT_NEAR(r.g, c.expect.g, 1e-5f);
    EXPECT_NEAR(r.b, c.expect.b, 1e-5f);
    EXPECT_NEAR(r.a, c.expect.a, 1e-5f);
    // A side is evaluated only when its colour is used.
    EXPECT_EQ(mortar_calls, c.f < 1 ? 1 : 0);
    EXPECT_EQ(brick_calls, c.f > 0 ? 1 : 0);
  }
}

// The shader through t_uvlookup, a coordinate shader that looks the texture
// up at fixed coordinates with a fixed footprint.
class BricksShaderTest : public vt::HostTest {
 protected:
  void build(float u, float v, float du, float dv, const json& params = json::object()) {
    add("uv", "t_uvlookup",
        {{"u", u},
         {"v", v},
         {"du", du},
         {"dv", dv},
         {"u_direction", {1, 0, 0}},
         {"v_direction", {0, 1, 0}}});
    json p = {{"coordinates", "uv"},
              {"mortar_color", {0.1, 0.1, 0.1, 1}},
              {"brick_color", {0.9, 0.3, 0.0, 1}}};
    p.update(params);
    add("bricks", "vrel_Tex_Bricks", p);
    rt().init();
  }
  VColor shade(void* arg = nullptr) {
    VColor c{-7, -7, -7, -7};
    EXPECT_TRUE(call("bricks", &c, arg));
    return c;
  }
  static constexpr float m = 1.0f / 4.01f, h = 1.0f / 8.01f;
};

TEST_F(BricksShaderTest, ColoursRequestKindsAndClamping) {
  build(0.5f * m, 0.5f * h, 0.001f, 0.001f, {{"color_variance", 0.0}});
  const VColor brick = shade();
  EXPECT_FLOAT_EQ(brick.r, 0.9f);
  EXPECT_FLOAT_EQ(brick.g, 0.3f);
  // Mono requests turn the filtered colour grey.
  RequestRecord mono{kRequestMono, 0, 0};
  const VColor grey = shade(&mono);
  EXPECT_FLOAT_EQ(grey.r, 0.4f);
  EXPECT_FLOAT_EQ(grey.g, 0.4f);
  EXPECT_FLOAT_EQ(grey.b, 0.4f);
  for (const int kind : {-1, 3}) {
    RequestRecord r{kind, 0, 0};
    EXPECT_EQ(shade(&r).r, -7.0f);
  }
  rt().clear_scene();
  // Variance beyond the colour range is clamped by the callback.
  build(0.5f * m, 0.5f * h, 0.001f, 0.001f, {{"brick_color", {4, 4, 4, 4}}, {"seed", 3}});
  const VColor clamped = shade();
  EXPECT_EQ(clamped.r, 1.0f);
  EXPECT_EQ(clamped.a, 1.0f);
  rt().clear_scene();
  add("lost", "vrel_Tex_Bricks");
  rt().init();
  VColor c{-7, -7, -7, -7};
  EXPECT_TRUE(call("lost", &c));
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
}

TEST_F(BricksShaderTest, MapsReplaceTheirColoursOnlyWhenSwitchedOn) {
  add("blue", "t_color", {{"c", {0, 0, 1, 1}}});
  build(0.0f, 0.5f * h, 0.0f, 0.0f,
        {{"mortar_map", "blue"}, {"brick_map", "blue"}, {"brick_map_on", false}});
  EXPECT_EQ(shade().b, 1.0f);  // on the joint: the mortar map
}

TEST_F(BricksShaderTest, BumpFollowsTheIntensityAcrossTheJoint) {
  // Over the joint at the end of the first brick, intensity falls from brick
  // to mortar along u: I = 0.1 + 0.3 f with the declared pattern.
  const float u = 0.95f * m, v = 0.5f * h, du = 0.02f * m, dv = 0.02f * h;
  build(u, v, du, dv);
  BrickPattern p{};
  p.brick_count_u = 4;
  p.brick_count_v = 8;
  p.mortar_gap_u = p.mortar_gap_v = 1;
  p.row_change = p.column_change = 1;
  p.row_period = p.column_period = 2;
  auto f = [&](float x, float y) { return vrel::brick_coverage(p, x, y, du, dv).coverage; };
  auto intensity = [&](float x, float y) {
    const float c = f(x, y);
    return vrel::rgb_average(VColor{0.1f + 0.8f * c, 0.1f + 0.2f * c, 0.1f - 0.1f * c, 1});
  };
  const float gu = -(intensity(u + du, v) - intensity(u, v)) / du;
  const float gv = -(intensity(u, v + dv) - intensity(u, v)) / dv;
  ASSERT_GT(gu, 1.0f);
  RequestRecord bump{kRequestBump, 0, 0};
  const VColor g = shade(&bump);
  // 0.02 x the gradient along the directions (+x for u, +y for v), times
  // the intensity step from mortar to brick.
  EXPECT_NEAR(g.r, 0.02f * gu * 0.3f, 1e-4f);
  EXPECT_NEAR(g.g, 0.02f * gv * 0.3f, 1e-4f);
  EXPECT_EQ(g.b, 0.0f);
  EXPECT_EQ(g.a, -7.0f);
}

TEST_F(BricksShaderTest, BumpWithAMapTakesItsGradientAndLeavesTheRequestAlone) {
  // The map shows the request kind it is called with: intensity 1 from its
  // mono call, (2, 20, 200) from its bump call.
  add("kind", "t_kind_color");
  build(0.5f * m, 0.5f * h, 0.001f, 0.001f, {{"brick_map", "kind"}});
  RequestRecord bump{kRequestBump, 2, 7};
  const VColor g = shade(&bump);
  // Inside a brick (coverage 1) with a flat pattern: the brick map's vector.
  EXPECT_FLOAT_EQ(g.r, 2.0f);
  EXPECT_FLOAT_EQ(g.g, 20.0f);
  EXPECT_FLOAT_EQ(g.b, 200.0f);
  // The caller's record is not written.
  EXPECT_EQ(bump.request_kind, kRequestBump);
  EXPECT_EQ(bump.coordinate_space, 2);
  EXPECT_EQ(bump.first_texture_space_only, 7);
}

}  // namespace
