// The photometric light's pure functions: the far fade, the distributions,
// the emitter shapes and their falloffs, the projector mapping, the shadow
// colour blend, photon emission and the volume segment walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lights/photometric.h"

namespace {

using namespace vrel::photometric;

constexpr float kPi = 3.14159265f;

// Builds the light the tests start from: one metre per unit, an identity transform and zeros
// elsewhere, so the origin is (0, 0, 0) and no emitter shape is filled in. Spots go through
// `set_spot_cone`, while the other distributions just get a vertical range and ignore both angles.
// `hotspot` and `falloff` are full cone angles in radians: the default 0.6 puts the half-intensity
// point 0.3 from the axis.
PhotometricLightData light(Distribution type, float hotspot = 0.6f, float falloff = 0.8f) {
  PhotometricLightData d{};
  d.meters_per_unit = 1;
  d.physical_scale = 1;
  d.scale_is_identity = 1;
  d.scale_matrix[0] = d.scale_matrix[5] = d.scale_matrix[10] = d.scale_matrix[15] = 1;
  if (type == Distribution::Spot || type == Distribution::SoftSpot) {
    set_spot_cone(d, hotspot, falloff, type);
  } else {
    d.distribution_type = static_cast<int32_t>(type);
    // Vertical angles count from -z, so a diffuse light covers a quarter turn and the others the
    // half turn up to +z. A web gets the full half turn too; tests that need a narrower profile
    // overwrite it.
    d.vertical_max = type == Distribution::Diffuse ? 1.5707964f : 3.1415927f;
  }
  return d;
}

// The unit direction at `angle` from the light's -z axis, in the xz plane.
VVector off_axis(float angle) { return {std::sin(angle), 0, -std::cos(angle)}; }

// With t = (d - s) / (e - s) the expected fade is 1 - t^2 (3 - 2t): d = 2.5 between 2 and 4 gives
// t = 0.25 and 1 - 0.0625 * 2.5 = 0.84375. A start or an end of 0 turns the fade off, so a
// distance of 100 still gives 1. The end itself counts as inside, with a fade of 0.
TEST(PhotometricLight, TheFarFadeEasesOutBetweenItsStartAndEnd) {
  struct Case {
    float d, s, e;
    bool inside;
    float fade;
  } cases[] = {{1, 2, 4, true, 1},          {3, 2, 4, true, 0.5f}, {4, 2, 4, true, 0},
               {4.001f, 2, 4, false, 1},    {100, 0, 4, true, 1},  {100, 2, 0, true, 1},
               {2.5f, 2, 4, true, 0.84375f}};
  for (const Case& c : cases) {
    // The fade starts at -1, which no case expects, so a call that returns true without writing
    // its output fails.
    float fade = -1;
    EXPECT_EQ(far_fade(c.d, c.s, c.e, &fade), c.inside) << c.d;
    // Beyond the end only the return value counts; the fade listed for 4.001 is not compared.
    if (c.inside) {
      EXPECT_FLOAT_EQ(fade, c.fade) << c.d;
    }
  }
}

TEST(PhotometricLight, DistributionsShapeTheBeam) {
  struct Case {
    const char* what;
    PhotometricLightData d;
    float angle;  // from the light's -z axis
    float expect;
  } cases[] = {
      {"isotropic, any direction", light(Distribution::Isotropic), 2.5f, 1},
      {"diffuse, straight down", light(Distribution::Diffuse), 0, 1},
      {"diffuse, at 60 degrees", light(Distribution::Diffuse), kPi / 3, 0.5f},
      {"diffuse, level with the light", light(Distribution::Diffuse), kPi / 2, 0},
      {"diffuse, above the light", light(Distribution::Diffuse), 2.0f, 0},
      {"web without a profile, as diffuse", light(Distribution::Web), kPi / 3, 0.5f},
      {"spot, on its axis", light(Distribution::Spot), 0, 1},
      {"spot, at the hotspot half-angle", light(Distribution::Spot), 0.3f, 0.5f},
      {"spot, beyond the falloff half-angle", light(Distribution::Spot), 0.41f, 0},
      // A hotspot of 0 has no power law: nothing, not infinite light.
      {"spot with a hotspot of 0", light(Distribution::Spot, 0, 0.8f), 0.1f, 0},
      {"spot with a hotspot of a half turn", light(Distribution::Spot, 3.2f, 3.2f), 0.1f, 0},
      {"soft spot with a hotspot of 0", light(Distribution::SoftSpot, 0, 0.8f), 0, 0},
      {"soft spot, at the hotspot half-angle", light(Distribution::SoftSpot), 0.3f, 0.5f},
      {"soft spot, beyond the outer edge", light(Distribution::SoftSpot), 0.5f, 0},
  };
  for (const Case& c : cases) {
    const float f = distribution_factor(c.d, off_axis(c.angle));
    EXPECT_NEAR(f, c.expect, 1e-5) << c.what;
    EXPECT_TRUE(std::isfinite(f)) << c.what;
  }
  // The soft spot falls smoothly to 0 from the falloff to its outer edge.
  const PhotometricLightData soft = light(Distribution::SoftSpot);
  float last = 1;
  // The angles run from the hotspot's edge to past the outer edge, so the whole descent is
  // sampled. A value may exceed the one before it by 1e-6, which leaves room for float rounding.
  for (float a = 0.3f; a < 0.5f; a += 0.005f) {
    const float f = distribution_factor(soft, off_axis(a));
    EXPECT_LE(f, last + 1e-6f) << a;
    last = f;
  }
  EXPECT_GT(distribution_factor(soft, off_axis(0.41f)), 0.0f);  // inside the blend band
}

// `shape_reference` takes the point p and writes two points: r, the reference, and a, the one
// attenuation is measured from. For a rectangle or disc both are half the nearest point on the
// shape: a disc of radius 1 seen from (3, 4, -3) has its nearest point at (0.6, 0.8, 0), which
// gives (0.3, 0.4, 0). A cylinder halves only r.
TEST(PhotometricLight, EmitterShapesGiveTheReferenceAndAttenuationPoints) {
  PhotometricLightData rect = light(Distribution::Isotropic);
  rect.area_type = static_cast<int32_t>(AreaType::Rectangle);
  // The edges are full side lengths centred on the origin, so this rectangle spans x from -1 to 1
  // and y from -0.5 to 0.5. The point (5, -4, -3) clamps to (1, -0.5, 0) before the halving.
  rect.edge_u = {2, 0, 0};
  rect.edge_v = {0, 1, 0};
  PhotometricLightData disc = light(Distribution::Isotropic);
  disc.area_type = static_cast<int32_t>(AreaType::Disc);
  disc.shape_radius = 1;
  PhotometricLightData cyl_z = light(Distribution::Isotropic);
  cyl_z.area_type = static_cast<int32_t>(AreaType::Cylinder);
  // The axis reaches its full length to either side of the origin: a point at z = 5 clamps to z =
  // 2, not to 1.
  cyl_z.cylinder_axis = {0, 0, 2};
  PhotometricLightData cyl_y = cyl_z;
  cyl_y.cylinder_axis = {0, -2, 0};  // either sign of the axis
  PhotometricLightData sphere = light(Distribution::Isotropic);
  sphere.area_type = static_cast<int32_t>(AreaType::Sphere);
  // An origin away from zero tells the sphere's centre apart from an output left at zero.
  sphere.light_origin = {1, 1, 1};
  struct Case {
    const char* what;
    const PhotometricLightData* d;
    VVector p, r, a;
  } cases[] = {
      // Half way between the origin and the nearest point of the rectangle.
      {"rectangle, over it", &rect, {0.5f, 0.25f, -3}, {0.25f, 0.125f, 0}, {0.25f, 0.125f, 0}},
      {"rectangle, beside it", &rect, {5, -4, -3}, {0.5f, -0.25f, 0}, {0.5f, -0.25f, 0}},
      {"disc, over it", &disc, {0.5f, 0, -3}, {0.25f, 0, 0}, {0.25f, 0, 0}},
      {"disc, beside it", &disc, {3, 4, -3}, {0.3f, 0.4f, 0}, {0.3f, 0.4f, 0}},
      {"cylinder along z", &cyl_z, {3, 0, 5}, {0, 0, 1}, {0, 0, 2}},
      {"cylinder along y", &cyl_y, {3, -1, 5}, {0, -0.5f, 0}, {0, -1, 0}},
      {"sphere: its centre", &sphere, {3, 0, 5}, {1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    VVector r, a;
    shape_reference(*c.d, c.p, &r, &a);
    EXPECT_NEAR(r.x, c.r.x, 1e-6) << c.what;
    EXPECT_NEAR(r.y, c.r.y, 1e-6) << c.what;
    EXPECT_NEAR(r.z, c.r.z, 1e-6) << c.what;
    EXPECT_NEAR(a.x, c.a.x, 1e-6) << c.what;
    EXPECT_NEAR(a.y, c.a.y, 1e-6) << c.what;
    EXPECT_NEAR(a.z, c.a.z, 1e-6) << c.what;
  }
}

// Up to twice the diagonal the falloff is measured from the reference point, from four times the
// diagonal on it is measured from the light's origin, and between the two it blends. Edges of 3
// and 4 have a diagonal of 5, so the blend runs from r = 10 to r = 20.
TEST(PhotometricLight, TheRectangleFalloffMovesSmoothlyFromItsReferenceToItsOrigin) {
  PhotometricLightData d = light(Distribution::Isotropic);
  d.area_type = static_cast<int32_t>(AreaType::Rectangle);
  d.edge_u = {3, 0, 0};
  d.edge_v = {0, 4, 0};
  const float w = 2 * 5.0f;  // twice the diagonal
  // Evaluates the falloff at distance r from the origin; (0.6, 0, -0.8) is a unit vector, so r is
  // the true distance. Returns the falloff first, then the pair of plain inverse squares it should
  // lie between: from the reference point and from the origin.
  auto at = [&](float r) {
    const VVector p{0.6f * r, 0, -0.8f * r};
    VVector ref, att;
    shape_reference(d, p, &ref, &att);
    return std::make_pair(rectangle_falloff(d, p, ref, nullptr, 2),
                          std::make_pair(inverse_square(p, ref, nullptr, 2),
                                         inverse_square(p, d.light_origin, nullptr, 2)));
  };
  // Exact equality holds because outside the blend the result is one of the two inverse squares,
  // with no mixing arithmetic to round it.
  EXPECT_EQ(at(0.9f * w).first, at(0.9f * w).second.first);   // the reference point
  EXPECT_EQ(at(2.1f * w).first, at(2.1f * w).second.second);  // the origin
  const auto mid = at(1.5f * w);                              // half way, t = 0.5
  EXPECT_NEAR(mid.first, 0.5f * (mid.second.first + mid.second.second), 1e-9);
  float prev = at(w).first;
  for (float r = w; r <= 2 * w; r += 0.05f) {
    const float g = at(r).first;
    EXPECT_NEAR(g, prev, 2e-4f) << r;  // no jump
    prev = g;
  }
  EXPECT_NEAR(at(2 * w).first, at(2 * w).second.second, 1e-9);

  // A line: the distance to the segment along edge v, in metres.
  d.linear_flag = 1;
  // Edge v is 4 long, so the segment runs from y = -2 to y = 2. The point (0, -5, 4) is nearest to
  // the end (0, -2, 0), 3 along y and 4 along z, hence a distance of 5. The expected value is 1 /
  // (4 d^2), which is 0.01 there.
  struct Case {
    VVector p;
    float dist;
  } line[] = {{{3, 0, 0}, 3}, {{0, 5, 0}, 3}, {{0, -5, 4}, 5}, {{0, 1, -2}, 2}};
  // The reference is passed as zeros: a line measures from its segment, so (0, 5, 0) must give 3
  // and not its distance of 5 from the origin.
  for (const Case& c : line)
    EXPECT_NEAR(rectangle_falloff(d, c.p, {}, nullptr, 2), 1 / (4 * c.dist * c.dist), 1e-7);
}

TEST(PhotometricLight, ProjectorCoordinatesStayFinite) {
  const PhotometricLightData spot = light(Distribution::Spot, 0.6f, kPi / 2);
  const PhotometricLightData iso = light(Distribution::Isotropic);
  PhotometricLightData web = light(Distribution::Web);
  web.vertical_max = 0.5f;
  web.falloff = 1.0f;  // twice the web's vertical range
  struct Case {
    const char* what;
    const PhotometricLightData* d;
    VVector v;
    bool ok;
    float u, w;
  } cases[] = {
      {"spot, on the axis", &spot, {0, 0, -2}, true, 0.5f, 0.5f},
      {"spot, at the falloff edge", &spot, {1, 0, -1}, true, 1.0f, 0.5f},
      {"spot, sideways (V.z = 0)", &spot, {1, 0, 0}, false, 0, 0},
      {"web, on the axis", &web, {0, 0, -1}, true, 0.5f, 0.5f},
      {"cube -z", &iso, {0, 0, -1}, true, 0.5f, 0.5f},
      {"cube +z", &iso, {0, 0, 3}, true, 0.5f, 0.5f},
      {"cube +x", &iso, {2, 0, 0}, true, 0.5f, 0.5f},
      {"cube -y", &iso, {0.5f, -2, 0}, true, 0.625f, 0.5f},
      {"cube, the zero vector", &iso, {0, 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    float u = -1, w = -1;
    EXPECT_EQ(projector_uv(*c.d, c.v, &u, &w), c.ok) << c.what;
    // A rejected direction has no coordinates to compare, so the zeros in those rows are
    // placeholders.
    if (!c.ok) continue;
    EXPECT_NEAR(u, c.u, 1e-6) << c.what;
    EXPECT_NEAR(w, c.w, 1e-6) << c.what;
  }
}

// The expected result is x * clamp(1 - a, 0, 1) + c * a, where c is k, or k * x when `affects` is
// set. Only the first weight is clamped: a = 1.5 gives 0 + 0.5 * 1.5 = 0.75, and a = -0.5 gives 2
// - 0.25 = 1.75. A plain interpolation would give -0.25 and 2.75.
TEST(PhotometricLight, ShadowColourBlendsByTheShadowedShare) {
  struct Case {
    float x, k, a;
    bool affects;
    float expect;
  } cases[] = {
      {2, 0.5f, 0.5f, false, 1.25f}, {2, 0.5f, 0.5f, true, 1.5f},    {2, 0.5f, 0, false, 2},
      {2, 0.5f, 1, false, 0.5f},     {2, 0.5f, 1, true, 1},          {2, 0.5f, 1.5f, false, 0.75f},
      {2, 0.5f, 1.5f, true, 1.5f},   {2, 0.5f, -0.5f, false, 1.75f}, {2, 0.5f, -0.5f, true, 1.5f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(shadow_blend(c.x, c.k, c.a, c.affects), c.expect) << c.a << " " << c.affects;
  // White has a weight of 1, so the channel weights add up to 1; the fourth component is 0 and is
  // not needed for that.
  EXPECT_NEAR(shadow_weight({1, 1, 1, 0}), 1.0f, 1e-7);
}

TEST(PhotometricLight, ShapedCosineAndEmitterArea) {
  EXPECT_FLOAT_EQ(shaped_cosine(0.5f, 0, 0, 0, 0), 0.5f);
  EXPECT_FLOAT_EQ(shaped_cosine(0.5f, 1, 0, 0, 0), 0.375f);  // k^2 (2 - k)
  EXPECT_FLOAT_EQ(shaped_cosine(0.5f, 0, 50, 1.5f, -0.5f), 2.0f);

  PhotometricLightData d = light(Distribution::Isotropic);
  // Two metres per unit scales areas by 4, so a disc of radius 0.5 has pi * 0.25 * 4 square
  // metres. The sphere counts its round outline, pi r^2, and the cylinder its length times its
  // diameter, 3 * 0.5 * 4 = 6, not their full surfaces. A point has the neutral area 1.
  d.meters_per_unit = 2;
  struct Case {
    AreaType type;
    float radius;
    float expect;
  } cases[] = {{AreaType::Point, 1, 1},
               {AreaType::Disc, 0.5f, kPi * 0.25f * 4},
               {AreaType::Sphere, 0.5f, kPi * 0.25f * 4},
               {AreaType::Disc, 0, 1},  // no area: as a point
               {AreaType::Rectangle, 0, 3 * 2 * 4},
               {AreaType::Cylinder, 0.25f, 3 * 0.5f * 4}};
  d.edge_u = {3, 0, 0};
  d.edge_v = {0, 2, 0};
  d.cylinder_axis = {0, 0, 3};
  for (const Case& c : cases) {
    d.area_type = static_cast<int32_t>(c.type);
    d.shape_radius = c.radius;
    EXPECT_NEAR(emitter_area(d), c.expect, 1e-5) << static_cast<int>(c.type);
  }
}

// One light serves for the four shapes because each reads its own fields; the disc, sphere and
// cylinder share `shape_radius`. Sphere and cylinder points must lie on the surface, while disc
// and rectangle points may fall anywhere inside the outline.
TEST(PhotometricLight, PhotonsLeaveFromTheShapeIntoTheDistribution) {
  PhotometricLightData d = light(Distribution::Isotropic);
  d.shape_radius = 0.5f;
  d.edge_u = {2, 0, 0};
  d.edge_v = {0, 1, 0};
  d.cylinder_axis = {0, 0, 1.5f};
  for (double s0 : {0.0, 0.3, 0.99})
    for (double s1 : {0.0, 0.5, 0.99}) {
      d.area_type = static_cast<int32_t>(AreaType::Disc);
      VVector p = emission_point(d, s0, s1);
      EXPECT_EQ(p.z, 0.0f);
      EXPECT_LE(std::hypot(p.x, p.y), 0.5f + 1e-6f);
      d.area_type = static_cast<int32_t>(AreaType::Sphere);
      EXPECT_NEAR(vrel::length(emission_point(d, s0, s1)), 0.5f, 1e-6);
      d.area_type = static_cast<int32_t>(AreaType::Cylinder);
      p = emission_point(d, s0, s1);
      EXPECT_NEAR(std::hypot(p.x, p.y), 0.5f, 1e-6);
      EXPECT_LE(std::fabs(p.z), 1.5f + 1e-6f);
      d.area_type = static_cast<int32_t>(AreaType::Rectangle);
      p = emission_point(d, s0, s1);
      // Sides of 2 and 1 centred on the origin allow at most 1 in x and 0.5 in y.
      EXPECT_LE(std::fabs(p.x), 1.0f);
      EXPECT_LE(std::fabs(p.y), 0.5f);
    }
  // The cosine against +z of the drawn directions, at the ends of the draw.
  struct Case {
    PhotometricLightData d;
    double lo, hi;
  } cases[] = {{light(Distribution::Isotropic), -1, 1},
               {light(Distribution::Diffuse), -1, 0},
               {light(Distribution::Spot, 0.6f, 0.8f), -1, -std::cos(0.4)},
               {light(Distribution::SoftSpot, 0.6f, 0.8f), -1,
                -std::cos(0.4) + (std::cos(0.3) - std::cos(0.4))}};
  // Draws of 0 and 1 must reach the two ends of the cosine range, in either order, hence the min
  // and max. The light points along -z, so -1 is its axis. The soft spot's limit of -0.8868 lies
  // beyond the falloff's -0.9211, so photons also reach the blend band.
  for (const Case& c : cases) {
    double lo, hi, phi;
    ASSERT_TRUE(emission_angles(c.d, 0, 0.25, &lo, &phi));
    ASSERT_TRUE(emission_angles(c.d, 1, 0.25, &hi, &phi));
    EXPECT_NEAR(std::min(lo, hi), c.lo, 1e-6);
    EXPECT_NEAR(std::max(lo, hi), c.hi, 1e-6);
    EXPECT_NEAR(phi, 0.25 * 6.2831855, 1e-6);
  }
  // A web draws within the profile's ranges and rejects the rest.
  PhotometricLightData web = light(Distribution::Web);
  web.vertical_min = 0;
  web.vertical_max = kPi / 2;
  web.horizontal_min = 1;
  web.horizontal_max = 2;
  double c, phi;
  EXPECT_TRUE(emission_angles(web, 0.25, 0.5, &c, &phi));
  // A horizontal draw of 0.5 lands in the middle of the range from 1 to 2.
  EXPECT_NEAR(phi, 1.5, 1e-9);
  EXPECT_FALSE(emission_angles(web, 0.75, 0.5, &c, &phi));  // upward, outside 0..90 degrees
}

// Records the walk's stretches.
struct Recorder : StretchSink {
  struct Stretch {
    double start, end, sample;
    bool lit;
  };
  std::vector<Stretch> all;
  // A negative value never stops the walk. Otherwise the callback that records the stretch with
  // this number returns false: with 3, the third stretch is stored and is the last one wanted.
  int stop_after = -1;
  bool black(double s, double e) override {
    // Black stretches have no sample position; -1 fills the field.
    all.push_back({s, e, -1, false});
    return stop_after < 0 || static_cast<int>(all.size()) < stop_after;
  }
  bool lit(double s, double e, double t) override {
    all.push_back({s, e, t, true});
    return stop_after < 0 || static_cast<int>(all.size()) < stop_after;
  }
};

// Runs the two steps in their required order: `lit_intervals` clips the segment to the light's
// reach, then `walk_segment` cuts what is left into n steps. When nothing is lit the walk is
// skipped and one black stretch covers the segment.
Recorder walk(const PhotometricLightData& d, VVector o, VVector dir, double end, int n) {
  const double od[3] = {o.x, o.y, o.z}, dd[3] = {dir.x, dir.y, dir.z};
  Recorder r;
  LitIntervals lit;
  if (!lit_intervals(d, od, dd, end, &lit))
    r.black(0, end);
  else
    walk_segment(lit, od, dd, end, n, r);
  return r;
}

TEST(PhotometricLight, VolumeSegmentsAreClippedToTheLightsReach) {
  PhotometricLightData iso = light(Distribution::Isotropic);
  iso.volume_range_sq = 25;  // a sphere of radius 5
  const PhotometricLightData spot = [] {
    PhotometricLightData s = light(Distribution::Spot, 0.5f, 2 * std::atan(0.5f));
    s.volume_range_sq = 1e6;
    return s;
  }();
  struct Case {
    const char* what;
    const PhotometricLightData* d;
    VVector o, dir;
    double end;
    // A negative `first_end` means the end is not checked. The segment starting inside the sphere
    // uses it, as its first lit step ends wherever the step sizes put it.
    double first_start, first_end;  // the first stretch
    bool first_lit;
  } cases[] = {
      {"a segment that misses the sphere", &iso, {10, 10, 0}, {1, 0, 0}, 20, 0, 20, false},
      {"a segment from inside the sphere", &iso, {0, 1, 0}, {1, 0, 0}, 20, 0, -1, true},
      // The cone of half-angle atan(1/2) below the light: at z = -4 it spans
      // x from -2 to 2; the segment along x at z = -4 enters it at t = 3.
      {"a segment that enters a spot's cone", &spot, {-5, 0, -4}, {1, 0, 0}, 20, 0, 3, false},
      {"a zero direction", &iso, {0, 0, 0}, {0, 0, 0}, 20, 0, 20, false},
      {"a NaN origin", &iso, {NAN, 0, 0}, {1, 0, 0}, 20, 0, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Recorder r = walk(*c.d, c.o, c.dir, c.end, 8);
    ASSERT_FALSE(r.all.empty());
    EXPECT_NEAR(r.all[0].start, c.first_start, 1e-6);
    if (c.first_end >= 0) {
      EXPECT_NEAR(r.all[0].end, c.first_end, 1e-6);
    }
    EXPECT_EQ(r.all[0].lit, c.first_lit);
    // A black stretch that already covers the whole segment must be the only one.
    if (!c.first_lit && c.first_end == c.end) {
      EXPECT_EQ(r.all.size(), 1u);
    }
    // Stretches follow one another without overlap and end at the segment's end.
    for (size_t i = 1; i < r.all.size(); ++i) EXPECT_GE(r.all[i].start, r.all[i - 1].end - 1e-9);
    EXPECT_NEAR(r.all.back().end, c.end, 1e-6);
  }
  // The spot: two black stretches around the cone and 8 lit steps inside it.
  const Recorder r = walk(spot, {-5, 0, -4}, {1, 0, 0}, 20, 8);
  int lit = 0;
  for (const auto& s : r.all) lit += s.lit;
  EXPECT_EQ(lit, 8);
  // The segment leaves the cone at x = 2, which is t = 7, so the last black stretch runs from 7 to
  // 20.
  EXPECT_NEAR(r.all.back().start, 7, 1e-6);
  EXPECT_FALSE(r.all.back().lit);
}

TEST(PhotometricLight, VolumeStepsGrowAwayFromTheClosestApproach) {
  PhotometricLightData iso = light(Distribution::Isotropic);
  // A reach of 10000 keeps the whole segment lit, so the 40 stretches are exactly the 40 steps
  // asked for, with no black ones among them.
  iso.volume_range_sq = 1e8;
  // From x = -10 to x = 30 past the light at distance 1: closest at t = 10.
  const Recorder r = walk(iso, {-10, 1, 0}, {1, 0, 0}, 40, 40);
  ASSERT_EQ(r.all.size(), 40u);
  size_t nearest = 0;
  for (size_t i = 0; i < r.all.size(); ++i) {
    const auto& s = r.all[i];
    EXPECT_TRUE(s.lit);
    // The sample is the step's boundary nearer the closest approach.
    EXPECT_TRUE(s.sample == s.start || s.sample == s.end) << i;
    EXPECT_LE(std::fabs(s.sample - 10),
              std::fmin(std::fabs(s.start - 10), std::fabs(s.end - 10)) + 1e-9);
    // The strict comparison keeps the first of equal samples. The step that ends at t = 10 and the
    // step that starts there can share that boundary as their sample, so the loops below leave
    // `nearest` itself out.
    if (std::fabs(s.sample - 10) < std::fabs(r.all[nearest].sample - 10)) nearest = i;
  }
  EXPECT_NEAR(r.all[nearest].sample, 10, 1e-9);
  // Steps are shortest at the closest approach and lengthen away from it.
  for (size_t i = nearest + 1; i + 1 < r.all.size(); ++i)
    EXPECT_GT(r.all[i + 1].end - r.all[i + 1].start, r.all[i].end - r.all[i].start);
  // Stopping at i > 1 keeps the unsigned index i - 2 from wrapping below zero.
  for (size_t i = nearest; i > 1; --i)
    EXPECT_GT(r.all[i - 2].end - r.all[i - 2].start, r.all[i - 1].end - r.all[i - 1].start);

  // One step covers the lit part and samples the closest approach.
  const Recorder one = walk(iso, {-10, 1, 0}, {1, 0, 0}, 40, 1);
  ASSERT_EQ(one.all.size(), 1u);
  EXPECT_EQ(one.all[0].start, 0);
  EXPECT_EQ(one.all[0].end, 40);
  EXPECT_NEAR(one.all[0].sample, 10, 1e-9);
  // Long walks keep finite, ordered boundaries (the step sums would
  // overflow 32-bit integers beyond about a thousand steps).
  const Recorder many = walk(iso, {-10, 1, 0}, {1, 0, 0}, 40, 5000);
  ASSERT_EQ(many.all.size(), 5000u);
  for (const auto& s : many.all) ASSERT_TRUE(std::isfinite(s.start) && s.end >= s.start);
  // A sink that stops the walk ends it at once.
  Recorder stop;
  // `walk` makes its own recorder that never stops, so this case calls `lit_intervals` and
  // `walk_segment` directly.
  stop.stop_after = 3;
  LitIntervals lit;
  const double o[3] = {-10, 1, 0}, d[3] = {1, 0, 0};
  ASSERT_TRUE(lit_intervals(iso, o, d, 40, &lit));
  walk_segment(lit, o, d, 40, 40, stop);
  EXPECT_EQ(stop.all.size(), 3u);
}

// Both cones cut the line z = -1, which passes under the light at t = 10. The offsets are tan 30 =
// 0.577 and tan 60 = 1.732, so the line is lit from 8.268 to 9.423 and from 10.577 to 11.732.
// `lit.at` holds these as start and end pairs in order, with `count` counting pairs.
TEST(PhotometricLight, AnInnerConeLeavesTwoLitIntervals) {
  // A web lit only between 30 and 60 degrees from -z.
  PhotometricLightData d = light(Distribution::Web);
  d.vertical_min = kPi / 6;
  d.vertical_max = kPi / 3;
  d.volume_range_sq = 1e8;
  const double o[3] = {-10, 0, -1}, dir[3] = {1, 0, 0};
  LitIntervals lit;
  ASSERT_TRUE(lit_intervals(d, o, dir, 20, &lit));
  ASSERT_EQ(lit.count, 2);
  // |x| / 1 between tan 30 and tan 60 degrees.
  const double a = std::tan(kPi / 6), b = std::tan(kPi / 3);
  EXPECT_NEAR(lit.at[0], 10 - b, 1e-5);
  EXPECT_NEAR(lit.at[1], 10 - a, 1e-5);
  EXPECT_NEAR(lit.at[2], 10 + a, 1e-5);
  EXPECT_NEAR(lit.at[3], 10 + b, 1e-5);
  // The walk makes no stretch in the gap between them.
  Recorder r;
  walk_segment(lit, o, dir, 20, 10, r);
  for (const auto& s : r.all)
    if (s.lit) {
      // A lit stretch must end before the gap or start after it; one that bridged the gap would
      // fail both halves.
      EXPECT_TRUE(s.end <= lit.at[1] + 1e-9 || s.start >= lit.at[2] - 1e-9);
    }
}

}  // namespace
