// The UV generator's lookups on plain values: the fraction of negative
// coordinates, tiling and mirroring with and without wrapped lookups, and the
// split of a filter box into pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "texspace/uv_lookup.h"

namespace {

using vrel::BoxAxis;
using vrel::UVWrap;

// Below zero the integer taken is the one strictly under x, so -1.0 splits into floor -2 and
// fraction 1.0, not -1 and 0. Fraction plus floor gives x back in each row, which the unwrapped
// lookups rely on. The inputs are exact in binary, so exact comparison holds.
TEST(UVLookup, FractionCountsNegativeValuesFromTheIntegerBelow) {
  const struct {
    float x, frac, floor;
  } cases[] = {{-0.25f, 0.75f, -1.0f}, {-1.0f, 1.0f, -2.0f}, {-2.0f, 1.0f, -3.0f},
               {0.0f, 0.0f, 0.0f},     {1.25f, 0.25f, 1.0f}, {3.0f, 0.0f, 3.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(vrel::uv_frac(c.x), c.frac) << c.x;
    EXPECT_EQ(vrel::uv_floor(c.x), c.floor) << c.x;
  }
}

// Mirroring doubles the fraction and folds what passes 1: 0.75 doubles to 1.5 and folds to 0.5.
// Unwrapped lookups then add the integer part, so 1.25 gives 0.5 + 1 = 1.5. Without repeat both
// ends, 0 and 1, count as inside.
TEST(UVLookup, PointLookupAlongOneAxis) {
  const struct {
    const char* what;
    float x;
    bool tile, mirror, wrapped;
    bool inside;
    float out;
  } cases[] = {
      {"no repeat: 1.0 is inside", 1.0f, false, false, true, true, 1.0f},
      {"no repeat: 0.0 is inside", 0.0f, false, false, true, true, 0.0f},
      {"no repeat: just above 1", 1.0001f, false, false, true, false, 0.0f},
      {"no repeat: below 0", -0.01f, false, false, true, false, 0.0f},
      {"tile", -0.25f, true, false, true, true, 0.75f},
      {"tile, tile part added back", -0.25f, true, false, false, true, -0.25f},
      {"tile wins over mirror", 1.75f, true, true, true, true, 0.75f},
      {"mirror 0.25", 0.25f, false, true, true, true, 0.5f},
      {"mirror 0.75", 0.75f, false, true, true, true, 0.5f},
      {"mirror 1.25", 1.25f, false, true, true, true, 0.5f},
      {"mirror 1.25, tile part added back", 1.25f, false, true, false, true, 1.5f},
  };
  for (const auto& c : cases) {
    // The output is compared only when the point is inside; the 0.0 in the outside rows is a
    // filler. The start value -99 makes an inside case that writes nothing fail.
    float out = -99.0f;
    EXPECT_EQ(vrel::point_lookup_axis(c.x, c.tile, c.mirror, c.wrapped, &out), c.inside) << c.what;
    if (c.inside) {
      EXPECT_FLOAT_EQ(out, c.out) << c.what;
    }
  }
}

TEST(UVLookup, PointLookupOutsideGivesClearWithoutCallingTheTexture) {
  UVWrap wrap;  // no repeat
  const VColor c = vrel::unfiltered_lookup(wrap, 0.5f, 1.5f, [](float, float) {
    ADD_FAILURE() << "looked up outside the square";
    return VColor{1, 1, 1, 1};
  });
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
  // Repeat is set per axis: tiling v alone brings 1.5 back to 0.5 and leaves u as it was.
  wrap.tile_v = true;
  const VColor d = vrel::unfiltered_lookup(wrap, 0.5f, 1.5f, [](float u, float v) {
    return VColor{u, v, 0, 1};
  });
  EXPECT_FLOAT_EQ(d.r, 0.5f);
  EXPECT_FLOAT_EQ(d.g, 0.5f);
}

// x and w are the box's centre and full width before any mirroring, which doubles both.
struct AxisCase {
  const char* what;
  float x, w;
  bool tile, mirror, wrapped;
  BoxAxis expect;
};

// A single piece, relying on the default piece count. scale is the share of the box left after
// cutting at the square's edge, 1 when nothing is cut.
BoxAxis one(float c, float w, float scale = 1.0f) {
  BoxAxis b;
  b.centre[0] = c;
  b.width[0] = w;
  b.scale = scale;
  return b;
}
// weight is the second piece's share of the whole width, such as 0.05 / 0.2 = 0.25; the first
// piece has the rest.
BoxAxis two(float ca, float wa, float cb, float wb, float weight) {
  BoxAxis b;
  b.pieces = 2;
  b.centre[0] = ca;
  b.width[0] = wa;
  b.centre[1] = cb;
  b.width[1] = wb;
  b.weight = weight;
  return b;
}
BoxAxis outside() {
  BoxAxis b;
  b.pieces = 0;
  return b;
}

// Tiling, centre 0.05 and width 0.2: the box spans -0.05 to 0.15. The part from 0 to 0.15 has
// centre 0.075, and the rest wraps to 0.95 to 1, centre 0.975. Mirroring, 0.02 and 0.1: the
// doubled span -0.06 to 0.14 folds back at 0, giving widths 0.14 and 0.06 and a weight of 0.06 /
// 0.2 = 0.3. Unwrapped, each piece keeps the integer part of its own tile, hence 1.07 and 2.03 for
// a box across 2.
TEST(UVLookup, BoxPiecesAlongOneAxis) {
  const AxisCase cases[] = {
      {"tile, inside", 0.5f, 0.2f, true, false, true, one(0.5f, 0.2f)},
      {"tile, over 0", 0.05f, 0.2f, true, false, true, two(0.075f, 0.15f, 0.975f, 0.05f, 0.25f)},
      {"tile, over 0, unwrapped", 2.05f, 0.2f, true, false, false,
       two(2.075f, 0.15f, 1.975f, 0.05f, 0.25f)},
      {"tile, over 1", 0.95f, 0.2f, true, false, true, two(0.925f, 0.15f, 0.025f, 0.05f, 0.25f)},
      {"tile, over 1, unwrapped", -0.05f, 0.2f, true, false, false,
       two(-0.075f, 0.15f, 0.025f, 0.05f, 0.25f)},
      {"mirror, inside", 0.25f, 0.1f, false, true, true, one(0.5f, 0.2f)},
      {"mirror, folds over 0", 0.02f, 0.1f, false, true, true,
       two(0.07f, 0.14f, 0.03f, 0.06f, 0.3f)},
      {"mirror, folds over 0 in the second half, unwrapped", 1.98f, 0.1f, false, true, false,
       two(1.07f, 0.14f, 2.03f, 0.06f, 0.3f)},
      {"mirror, folds over 1", 0.48f, 0.1f, false, true, true,
       two(0.93f, 0.14f, 0.97f, 0.06f, 0.3f)},
      {"mirror, wide box held below a unit", 0.25f, 0.6f, false, true, true, one(0.5f, 0.9999f)},
      {"no repeat, inside", 0.5f, 0.2f, false, false, true, one(0.5f, 0.2f)},
      {"no repeat, around 0", 0.0f, 0.2f, false, false, true, one(0.05f, 0.1f, 0.5f)},
      {"no repeat, around 1", 1.0f, 0.2f, false, false, true, one(0.95f, 0.1f, 0.5f)},
      {"no repeat, wholly below", -0.2f, 0.2f, false, false, true, outside()},
      {"no repeat, wholly above", 1.2f, 0.2f, false, false, true, outside()},
  };
  for (const auto& c : cases) {
    const BoxAxis b = vrel::resolve_box_axis(c.x, c.w, c.tile, c.mirror, c.wrapped);
    // The piece count must match first, since it decides which array entries are meaningful. A
    // mismatch ends the test, so later rows do not run.
    ASSERT_EQ(b.pieces, c.expect.pieces) << c.what;
    for (int i = 0; i < b.pieces; ++i) {
      EXPECT_NEAR(b.centre[i], c.expect.centre[i], 1e-6f) << c.what << " piece " << i;
      EXPECT_NEAR(b.width[i], c.expect.width[i], 1e-6f) << c.what << " piece " << i;
    }
    // weight matters only for a split box and scale only for a single piece, so the other one is
    // not compared.
    if (b.pieces == 2) {
      EXPECT_NEAR(b.weight, c.expect.weight, 1e-5f) << c.what;
    } else if (b.pieces == 1) {
      EXPECT_NEAR(b.scale, c.expect.scale, 1e-6f) << c.what;
    }
  }
}

// A width of exactly 1 is reduced too. Below one unit a box can cross at most one integer edge, so
// two pieces per axis are enough. NaN becomes 0.
TEST(UVLookup, FilterWidthsAreHeldInsideAUnitAndNeverNegative) {
  EXPECT_EQ(vrel::box_width(1.5f), 0.9999f);
  EXPECT_EQ(vrel::box_width(1.0f), 0.9999f);
  EXPECT_EQ(vrel::box_width(0.25f), 0.25f);
  EXPECT_EQ(vrel::box_width(-0.3f), 0.0f);
  EXPECT_EQ(vrel::box_width(std::nanf("")), 0.0f);
}

struct BoxCall {
  float u, v, du, dv;
};

// The box spans -0.1 to 0.1 in u, so the lookup sees only 0 to 0.1 and its colour is scaled by
// 0.5, alpha included: red 0.8 becomes 0.4.
TEST(UVLookup, BoxAroundZeroWithoutRepeatIsTheInsideShareOfTheInsideColour) {
  std::vector<BoxCall> calls;
  UVWrap wrap;
  const VColor c = vrel::box_filtered_lookup(wrap, 0.0f, 0.5f, 0.2f, 0.1f,
                                             [&](float u, float v, float du, float dv) {
                                               calls.push_back({u, v, du, dv});
                                               return VColor{0.8f, 0.4f, 0.2f, 1.0f};
                                             });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NEAR(calls[0].u, 0.05f, 1e-7f);
  EXPECT_NEAR(calls[0].du, 0.1f, 1e-7f);
  EXPECT_EQ(calls[0].v, 0.5f);
  EXPECT_EQ(calls[0].dv, 0.1f);
  EXPECT_NEAR(c.r, 0.4f, 1e-6f);
  EXPECT_NEAR(c.a, 0.5f, 1e-6f);
}

// The u box alone would split in two across 0, but v lying outside settles the result before any
// lookup.
TEST(UVLookup, BoxWhollyOutsideIsTheOutsideMarkerWithoutALookup) {
  UVWrap wrap;
  wrap.tile_u = true;
  for (const float v : {-0.5f, 1.3f}) {
    const VColor c =
        vrel::box_filtered_lookup(wrap, 0.05f, v, 0.2f, 0.2f, [](float, float, float, float) {
          ADD_FAILURE() << "looked up outside the square";
          return VColor{1, 1, 1, 1};
        });
    EXPECT_EQ(c.a, vrel::kOutsideAlpha);
    EXPECT_EQ(c.r, 0.0f);
  }
}

TEST(UVLookup, BoxSplitAlongBothAxesCombinesFourPiecesByTheirWeights) {
  std::vector<BoxCall> calls;
  UVWrap wrap;
  wrap.tile_u = wrap.tile_v = true;
  // u pieces 0.075 (weight 0.75) and 0.975 (0.25); v pieces 0.85 (0.75)
  // and 0.05 (0.25).
  const VColor c = vrel::box_filtered_lookup(wrap, 0.05f, 0.9f, 0.2f, 0.4f,
                                             [&](float u, float v, float du, float dv) {
                                               calls.push_back({u, v, du, dv});
                                               // Returning the arguments as colour turns each
                                               // channel into the weighted mean of that argument
                                               // over the pieces.
                                               return VColor{u, v, du, 1.0f};
                                             });
  ASSERT_EQ(calls.size(), 4u);
  // Red depends on u alone, so the v weights sum out: 0.075 * 0.75 + 0.975 * 0.25 = 0.3. Alpha
  // near 1 shows that the four products of weights sum to one.
  EXPECT_NEAR(c.r, 0.075f * 0.75f + 0.975f * 0.25f, 1e-6f);
  EXPECT_NEAR(c.g, 0.85f * 0.75f + 0.05f * 0.25f, 1e-6f);
  EXPECT_NEAR(c.b, 0.15f * 0.75f + 0.05f * 0.25f, 1e-6f);
  EXPECT_NEAR(c.a, 1.0f, 1e-6f);
}

// Both widths are held at 0, and the zero-width box still counts in full: one lookup, with its
// colour unscaled.
TEST(UVLookup, NegativeFootprintFiltersAsAPoint) {
  std::vector<BoxCall> calls;
  const VColor c = vrel::box_filtered_lookup(UVWrap{}, 0.3f, 0.6f, -0.2f, -0.1f,
                                             [&](float u, float v, float du, float dv) {
                                               calls.push_back({u, v, du, dv});
                                               return VColor{1, 1, 1, 1};
                                             });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].du, 0.0f);
  EXPECT_EQ(calls[0].dv, 0.0f);
  EXPECT_EQ(c.r, 1.0f);
}

}  // namespace
