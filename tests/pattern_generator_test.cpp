// The pattern generator: the soft step and segment distance it is built
// from, the coverage of each generated pattern at telling points, hard edges
// and empty cells, then the shader: the blend, the shader pattern and the
// types without a pattern.
#include <cmath>

#include "fixture.h"
#include "procedural/vrel_Utility_PatternGenerator.h"

namespace {

using vrel::PatternType;
using vt::json;

// A linear stand-in for the renderer's curve, so that soft edges are easy
// to reckon with.
float line(float t, int, const float*) { return t; }

vrel::PatternSettings cells(float gap = 0.1f, float size = 0.9f, float softness = 0.05f) {
  vrel::PatternSettings s{};
  s.gap = gap;
  s.element_size = size;
  s.edge_softness = softness;
  s.stagger_shift = 0.5f;
  s.scale = 1.0f;
  return s;
}

float cover(PatternType t, const vrel::PatternSettings& s, float u, float v, float w = 0) {
  return vrel::pattern_coverage(t, s, u, v, w, line);
}

TEST(PatternHelpers, SoftStepAndSegmentDistance) {
  EXPECT_EQ(vrel::soft_step(0.2f, 0.4f, 0.1f, line), 0.0f);
  EXPECT_FLOAT_EQ(vrel::soft_step(0.2f, 0.4f, 0.25f, line), 0.25f);
  EXPECT_EQ(vrel::soft_step(0.2f, 0.4f, 0.5f, line), 1.0f);
  // Without a width: a hard step, 1 from the edge on.
  EXPECT_EQ(vrel::soft_step(0.2f, 0.2f, 0.1999f, line), 0.0f);
  EXPECT_EQ(vrel::soft_step(0.2f, 0.2f, 0.2f, line), 1.0f);
  EXPECT_EQ(vrel::soft_step(0.3f, 0.2f, 0.25f, line), 0.0f);
  // The renderer's curve is used between the edges.
  const float c[2] = {0.0f, 1.0f};
  EXPECT_FLOAT_EQ(vrel::soft_step(0.0f, 2.0f, 0.5f, mi_spline), mi_spline(0.25f, 2, c));

  const VVector a{0, 0, 0}, b{2, 0, 0};
  EXPECT_FLOAT_EQ(vrel::segment_distance({1, 1, 0}, a, b), 1.0f);  // beside the segment
  EXPECT_FLOAT_EQ(vrel::segment_distance({3, 0, 0}, a, b), 1.0f);  // beyond its end
  EXPECT_FLOAT_EQ(vrel::segment_distance({-1, 0, 1}, a, b), std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(vrel::segment_distance({1, 1, 0}, a, a), std::sqrt(2.0f));  // a point
}

TEST(PatternCoverage, TellingPointsOfEveryPattern) {
  // The cell is 1 (gap 0.1 plus size 0.9), so (u, v) = cell coordinates
  // shifted by 0.5 - offset; with offset 0.5 they are the cell coordinates.
  vrel::PatternSettings s = cells();
  s.offset = 0.5f;
  const float r = 0.45f;  // dot radius: size / cell / 2
  struct Case {
    const char* what;
    PatternType type;
    float u, v, w, expect;
  } cases[] = {
      {"none", PatternType::None, 0.5f, 0.5f, 0, 0},
      {"square dot centre", PatternType::SquareDots, 0.5f, 0.5f, 0, 1},
      {"between square dots", PatternType::SquareDots, 0.0f, 0.0f, 0, 0},
      {"square dot edge", PatternType::SquareDots, 0.5f + r - 0.025f, 0.5f, 0, 0.5f},
      {"square dot above the plane", PatternType::SquareDots, 0.5f, 0.5f, 0.6f, 0},
      {"staggered dot in an even column", PatternType::StaggeredDots, 0.5f, 1.0f, 0, 1},
      {"staggered dot in an odd column", PatternType::StaggeredDots, 1.5f, 0.5f, 0, 1},
      {"between staggered dots", PatternType::StaggeredDots, 0.5f, 0.5f, 0, 0},
      // Bricks: joints of 0.05 + softness around every cell edge; rows with
      // v / 2 beyond one half shifted by half a cell.
      {"brick", PatternType::Bricks, 0.5f, 0.5f, 0, 1},
      {"brick joint", PatternType::Bricks, 0.02f, 0.5f, 0, 0},
      {"shifted row: the joint moves", PatternType::Bricks, 0.02f, 1.5f, 0, 1},
      {"shifted row", PatternType::Bricks, 0.52f, 1.5f, 0, 0},
      // Tiles: lines of half-width 0.05 on the edges and both diagonals.
      {"tile", PatternType::TilesWithDiagonals, 0.5f, 0.2f, 0, 1},
      {"tile edge", PatternType::TilesWithDiagonals, 0.5f, 0.0f, 0, 0},
      {"near a tile edge", PatternType::TilesWithDiagonals, 0.5f, 0.01f, 0, 0.2f},
      {"tile diagonal", PatternType::TilesWithDiagonals, 0.3f, 0.3f, 0, 0},
      // Hexagons (v scaled by sqrt 3 / 2): inside at a centre, nothing where
      // two centres are as near.
      {"hexagon centre", PatternType::Hexagons, 0.5f, 1.0f / (std::sqrt(3.0f) / 2.0f), 0, 1},
      {"between hexagons", PatternType::Hexagons, 0.5f, 0.5f / (std::sqrt(3.0f) / 2.0f), 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(cover(c.type, s, c.u, c.v, c.w), c.expect, 1e-5f) << c.what;
}

TEST(PatternCoverage, TilesWithoutAGapStillDrawLines) {
  const vrel::PatternSettings s = cells(0.0f, 1.0f, 0.0f);
  // Offset 0: the cell starts at u = -0.5.
  EXPECT_EQ(cover(PatternType::TilesWithDiagonals, s, -0.5f + 0.5f, -0.5f + 0.09f), 0.0f);
  EXPECT_EQ(cover(PatternType::TilesWithDiagonals, s, -0.5f + 0.5f, -0.5f + 0.11f), 1.0f);
}

TEST(PatternCoverage, CrossesIgnoreGapAndSoftness) {
  // Arms reach 0.4 x size from the centre and are 0.2 x size wide on each
  // side, whatever the gap and softness.
  for (const auto& s : {cells(0.1f, 2.0f, 0.05f), cells(0.7f, 2.0f, 0.3f)}) {
    // With offset 0, u' = u / 2 + 0.5: the centre of cell (0, 0) (an even
    // column, shifted up by half) is u' = 0.5, v' = 1.0, so u = 0, v = 1.
    EXPECT_EQ(cover(PatternType::StaggeredCrosses, s, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(cover(PatternType::StaggeredCrosses, s, 0.7f, 1.0f), 1.0f);  // 0.35 along an arm
    EXPECT_EQ(cover(PatternType::StaggeredCrosses, s, 0.9f, 1.0f), 0.0f);  // 0.45: beyond it
    EXPECT_EQ(cover(PatternType::StaggeredCrosses, s, 0.5f, 1.5f), 0.0f);  // between the arms
    EXPECT_EQ(cover(PatternType::StaggeredCrosses, s, 0.2f, 1.3f), 1.0f);  // near the centre
  }
}

TEST(PatternCoverage, EmptyCellsAndHardEdgesGiveNumbers) {
  for (int t = 0; t <= 6; ++t) {
    const auto type = static_cast<PatternType>(t);
    // A cell of 0 (and an element of 0 for the crosses) covers nothing.
    EXPECT_EQ(cover(type, cells(0.0f, 0.0f), 0.3f, 0.7f), 0.0f) << t;
    if (type != PatternType::StaggeredCrosses) {
      EXPECT_EQ(cover(type, cells(0.5f, -0.5f), 0.3f, 0.7f), 0.0f) << t;
    }
    // Hard edges everywhere in a cell, even exactly on them.
    for (float u = 0; u < 1; u += 0.05f)
      for (float v = 0; v < 1; v += 0.05f) {
        const float b = cover(type, cells(0.1f, 0.9f, 0.0f), u, v);
        ASSERT_TRUE(b == 0.0f || b == 1.0f) << t << " at " << u << ", " << v << ": " << b;
      }
  }
}

class PatternShaderTest : public vt::HostTest {
 protected:
  VColor shade(const char* name, VBool expect = 1) {
    VColor c{-7, -7, -7, -7};
    EXPECT_EQ(call(name, &c), expect) << name;
    return c;
  }
};

TEST_F(PatternShaderTest, BlendsTheColoursByTheCoverage) {
  const json colours = {{"color1", {0.2, 0.4, 0.6, 0.5}}, {"color2", {1, 1, 1, 0.25}}};
  auto with = [&](json extra) {
    json p = colours;
    p.update(extra);
    return p;
  };
  add("none", "vrel_Utility_PatternGenerator", with({{"pattern_type", 0}}));
  add("dot", "vrel_Utility_PatternGenerator",
      with({{"pattern_type", 2},
            {"pattern_offset", {0.5, 0, 0}},
            {"point", {0.5, 0.5, 0}},
            {"gap", {0.1, 0, 0}},
            {"element_size", {0.9, 0, 0}}}));
  add("alpha", "vrel_Utility_PatternGenerator", with({{"pattern_type", 8}}));
  add("negative", "vrel_Utility_PatternGenerator", with({{"pattern_type", -1}}));
  add("grey", "t_color", {{"c", {0.25, 0.5, 0.75, 1}}});
  add("shader", "vrel_Utility_PatternGenerator",
      with({{"pattern_type", 7}, {"pattern_shader", "grey"}}));
  add("broken", "t_fail");
  add("failing", "vrel_Utility_PatternGenerator",
      with({{"pattern_type", 7}, {"pattern_shader", "broken"}}));
  add("missing", "vrel_Utility_PatternGenerator", with({{"pattern_type", 7}}));
  rt().init();
  struct Case {
    const char* name;
    float b;
  } cases[] = {{"none", 0}, {"dot", 1}, {"alpha", 0.25f}, {"negative", 0.25f}, {"shader", 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VColor r = shade(c.name);
    EXPECT_FLOAT_EQ(r.r, 0.2f + 0.8f * c.b);
    EXPECT_FLOAT_EQ(r.b, 0.6f + 0.4f * c.b);
    EXPECT_FLOAT_EQ(r.a, std::fmin(0.5f + c.b, 1.0f));
  }
  // A shader pattern whose shader fails leaves the result as it was.
  for (const char* name : {"failing", "missing"}) EXPECT_EQ(shade(name, 0).r, -7.0f) << name;
}

}  // namespace
