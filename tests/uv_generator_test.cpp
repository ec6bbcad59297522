// The UV generator's steps on plain values: the placement matrices and their
// per-thread cache, the placement transform, the noise distortion, the
// environment projections and the bump gradient; and the checker's pattern.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "fixture.h"
#include "procedural/noise.h"
#include "procedural/vrel_Tex_Checker.h"
#include "texspace/vrel_Utility_UVGenerator.h"

namespace {

using vrel::PlacementInputs;
using vrel::UVGeneratorParams;
using vrel::UVGeneratorThreadData;

constexpr float kPi = 3.14159265f;

void expect_near(VVector a, VVector b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

UVGeneratorParams plain_params() {
  UVGeneratorParams p{};
  p.tiling_u = p.tiling_v = 1.0f;
  p.blur = 1.0f;
  return p;
}

// A node texture matrix (column-vector layout) that scales x by s and moves
// by t along x.
PlacementInputs with_node_matrix(float s, float t) {
  PlacementInputs in;
  in.has_node_matrix = true;
  const float m[16] = {s, 0, 0, t, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) in.node_matrix[k] = m[k];
  return in;
}

TEST(UVPlacement, NodeMatrixIsInvertedIntoTheTextureMatrix) {
  UVGeneratorThreadData td{};
  vrel::uv_update_placement(&td, with_node_matrix(2.0f, 1.0f), false);
  EXPECT_EQ(td.matrix_active, 1);
  // The node maps texture x to 2x + 1; the texture matrix undoes the scale.
  expect_near(affine_transform_vector(td.texture_matrix, {1, 0, 0}), {0.5f, 0, 0});
  expect_near(affine_transform_point(td.texture_matrix, {3, 0, 0}), {1, 0, 0});
  expect_near(affine_transform_vector(td.inverse_matrix, {1, 0, 0}), {2, 0, 0});
}

TEST(UVPlacement, CacheIsKeyedByEverythingTheMatricesAreBuiltFrom) {
  UVGeneratorThreadData td{};
  vrel::uv_update_placement(&td, with_node_matrix(2.0f, 0.0f), false);
  // Another node's matrix on the same thread, angles unchanged.
  vrel::uv_update_placement(&td, with_node_matrix(4.0f, 0.0f), false);
  expect_near(affine_transform_vector(td.texture_matrix, {1, 0, 0}), {0.25f, 0, 0});
  // A node without a matrix.
  vrel::uv_update_placement(&td, PlacementInputs{}, false);
  EXPECT_EQ(td.matrix_active, 0);
  expect_near(affine_transform_vector(td.texture_matrix, {1, 0, 0}), {1, 0, 0});
  // Another axis plane reorders the rows.
  PlacementInputs vw;
  vw.axis_plane = 1;
  vrel::uv_update_placement(&td, vw, false);
  expect_near(affine_row(td.texture_matrix, 0), {0, 0, 1});
  expect_near(affine_row(td.texture_matrix, 2), {0, 1, 0});
  // The same axis plane for an environment mapping leaves them.
  vw.environment = true;
  vrel::uv_update_placement(&td, vw, false);
  expect_near(affine_row(td.texture_matrix, 0), {1, 0, 0});
}

TEST(UVPlacement, UnchangedInputsReuseTheBuiltMatrices) {
  UVGeneratorThreadData td{};
  PlacementInputs in;
  in.angle_w = 0.5f;
  vrel::uv_update_placement(&td, in, false);
  EXPECT_EQ(td.matrix_active, 1);
  EXPECT_FLOAT_EQ(td.sin_angle_w, std::sin(0.5f));
  td.texture_matrix.row[3] = {7, 7, 7};  // a mark the rebuild would clear
  vrel::uv_update_placement(&td, in, false);
  expect_near(td.texture_matrix.row[3], {7, 7, 7});
  in.angle_w = std::nanf("");
  vrel::uv_update_placement(&td, in, false);
  EXPECT_TRUE(std::isnan(td.texture_matrix.row[0].x));
  // NaN never equals itself, so the matrices are rebuilt on every call.
  td.texture_matrix.row[3] = {7, 7, 7};
  vrel::uv_update_placement(&td, in, false);
  EXPECT_NE(td.texture_matrix.row[3].x, 7.0f);
}

TEST(UVPlacement, IgnoredTransformsGiveIdentityMatricesAndPlaceNothing) {
  UVGeneratorThreadData td{};
  PlacementInputs in = with_node_matrix(2.0f, 1.0f);
  in.angle_w = 1.0f;
  vrel::uv_update_placement(&td, in, false);
  vrel::uv_update_placement(&td, in, true);
  EXPECT_EQ(td.matrix_active, 0);
  expect_near(affine_row(td.texture_matrix, 0), {1, 0, 0});
  expect_near(affine_row(td.inverse_matrix, 3), {0, 0, 0});
  UVGeneratorParams p = plain_params();
  p.offset_u = 0.3f;
  p.tiling_u = 4.0f;
  p.tiling_v = -2.0f;
  VVector uvw{0.2f, 0.7f, 0.0f}, fp{0.01f, 0.02f, 0.0f};
  vrel::uv_placement_transform(p, td, true, &uvw, &fp);
  expect_near(uvw, {0.2f, 0.7f, 0.0f}, 0.0f);
  expect_near(fp, {0.01f, 0.02f, 0.0f}, 0.0f);
  // Without the flag the next call builds the node's matrices again.
  vrel::uv_update_placement(&td, in, false);
  EXPECT_EQ(td.matrix_active, 1);
}

TEST(UVPlacement, TilingOfExactlyOneLeavesCoordinatesAndFootprintAlone) {
  UVGeneratorThreadData td{};
  vrel::uv_update_placement(&td, PlacementInputs{}, false);
  UVGeneratorParams p = plain_params();
  VVector uvw{0.3f, 0.6f, 0.0f}, fp{-0.01f, 0.02f, 0.0f};
  vrel::uv_placement_transform(p, td, false, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.x, 0.3f);
  EXPECT_EQ(fp.x, -0.01f);  // not made positive either
  // -2 doubles and flips u; the footprint stays positive.
  p.tiling_u = -2.0f;
  p.tiling_v = 3.0f;
  uvw = {0.75f, 0.5f, 0.0f};
  fp = {0.01f, 0.02f, 0.0f};
  vrel::uv_placement_transform(p, td, false, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.x, -1.5f);
  EXPECT_FLOAT_EQ(fp.x, 0.02f);
  EXPECT_FLOAT_EQ(uvw.y, 1.5f);
  EXPECT_FLOAT_EQ(fp.y, 0.06f);
}

TEST(UVPlacement, OffsetsAndAxisPlanesAboutTheCentre) {
  UVGeneratorThreadData td{};
  vrel::uv_update_placement(&td, PlacementInputs{}, false);
  UVGeneratorParams p = plain_params();
  p.offset_u = 0.25f;
  VVector uvw{0.5f, 0.5f, 0.5f}, fp{0, 0, 0};
  vrel::uv_placement_transform(p, td, false, &uvw, &fp);
  expect_near(uvw, {0.25f, 0.5f, 0.5f});
  // The VW plane: (u, v, w) becomes (v, w, u), footprint too.
  p = plain_params();
  p.axis_plane = 1;
  uvw = {0.1f, 0.2f, 0.3f};
  fp = {0.01f, 0.02f, 0.03f};
  vrel::uv_placement_transform(p, td, false, &uvw, &fp);
  expect_near(uvw, {0.2f, 0.3f, 0.1f});
  expect_near(fp, {0.02f, 0.03f, 0.01f});
}

TEST(UVPlacement, EnvironmentRotationTurnsAboutThePlacementCentre) {
  UVGeneratorThreadData td{};
  PlacementInputs in;
  in.angle_w = 0.5f;
  in.environment = true;
  vrel::uv_update_placement(&td, in, false);
  const float s = std::sin(0.5f), c = std::cos(0.5f);
  UVGeneratorParams p = plain_params();
  p.environment_mapping = 1;
  p.angle_w = 0.5f;
  for (const bool real_world : {false, true}) {
    p.real_world_scale = real_world;
    const float pc = real_world ? 0.0f : 0.5f;
    VVector uvw{0.8f, 0.6f, 0.0f}, fp{0.01f, 0.02f, 0.01f};
    vrel::uv_placement_transform(p, td, false, &uvw, &fp);
    const float u = 0.8f - pc, v = 0.6f - pc;
    EXPECT_NEAR(uvw.x, u * c + v * s + pc, 1e-6f) << real_world;
    EXPECT_NEAR(uvw.y, v * c - u * s + pc, 1e-6f) << real_world;
    EXPECT_NEAR(fp.x, 0.01f * c + 0.02f * s, 1e-6f);
    EXPECT_NEAR(fp.y, 0.02f * c + 0.01f * s, 1e-6f);
  }
}

TEST(UVNoise, OctavesAreBoundedAndAZeroSizeDistortsNothing) {
  vt::runtime();
  vh::Sample sample;
  vrel::noise_tables_init(&sample.state);
  UVGeneratorParams p = plain_params();
  p.noise_enabled = 1;
  p.noise_amount = 1.0f;
  p.noise_size = 0.37f;
  p.noise_levels = 3;
  VVector uvw{0.3f, 0.45f, 0.0f};
  vrel::uv_noise_distortion(p, &uvw);
  // u moves by the noise of v, and v by the noise of the old u.
  float nu = 0.0f, nv = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float f = static_cast<float>(1 << k);
    nu += std::fabs(vrel::lattice_noise_1d(0.45f / 0.37f * f)) / f;
    nv += std::fabs(vrel::lattice_noise_1d(0.3f / 0.37f * f)) / f;
  }
  EXPECT_NEAR(uvw.x, 0.3f + nu * 0.1f, 1e-6f);
  EXPECT_NEAR(uvw.y, 0.45f + nv * 0.1f, 1e-6f);
  EXPECT_NE(nu, 0.0f);

  VVector many{0.3f, 0.45f, 0.0f}, capped{0.3f, 0.45f, 0.0f};
  p.noise_levels = INT_MAX;
  vrel::uv_noise_distortion(p, &many);
  p.noise_levels = vrel::kMaxNoiseOctaves;
  vrel::uv_noise_distortion(p, &capped);
  EXPECT_EQ(many.x, capped.x);
  EXPECT_TRUE(std::isfinite(many.x));

  p.noise_size = 0.0f;
  VVector none{0.3f, 0.45f, 0.0f};
  vrel::uv_noise_distortion(p, &none);
  EXPECT_EQ(none.x, 0.3f);
  EXPECT_EQ(none.y, 0.45f);
}

TEST(UVEnvironment, ProjectionsOfTheRayDirection) {
  VVector uvw, fp;
  // Looking along -y is the middle of the spherical map.
  ASSERT_TRUE(vrel::environment_projection(vrel::kEnvSpherical, {0, -1, 0}, 0.01f, &uvw, &fp));
  expect_near(uvw, {0.5f, 0.5f, 0.0f});
  EXPECT_NEAR(fp.x, 0.01f / (1.1f * 3.1415927f), 1e-7f);
  // Straight up, with z a hair beyond 1 from rounding: the top, not NaN.
  ASSERT_TRUE(vrel::environment_projection(vrel::kEnvSpherical, {0, 0, 1.0000001f}, 0, &uvw, &fp));
  EXPECT_FLOAT_EQ(uvw.y, 1.0f);
  // Cylinder: the side, the caps, and no direction at all.
  vrel::environment_projection(vrel::kEnvCylindrical, {0, -1, 0}, 0, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.y, 0.5f);
  vrel::environment_projection(vrel::kEnvCylindrical, {0.1f, 0, 0.9f}, 0, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.y, 1.0f - (0.1f / 0.9f) * 0.25f);
  vrel::environment_projection(vrel::kEnvCylindrical, {0.1f, 0, -0.9f}, 0, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.y, (0.1f / -0.9f) * -0.25f);
  vrel::environment_projection(vrel::kEnvCylindrical, {0, 0, 0}, 0, &uvw, &fp);
  EXPECT_FLOAT_EQ(uvw.y, 0.5f);
  // Shrink-wrap: straight up is the centre.
  vrel::environment_projection(vrel::kEnvShrinkWrap, {0, 0, 1}, 0.01f, &uvw, &fp);
  expect_near(uvw, {0.5f, 0.5f, 0.0f});
  EXPECT_NEAR(fp.x, 0.01f / 1.01f / 3.1415927f, 1e-7f);
  EXPECT_FALSE(vrel::environment_projection(7, {0, 0, 1}, 0, &uvw, &fp));
}

TEST(UVBump, GradientByForwardDifferencesOverTheRawFootprint) {
  std::vector<std::pair<float, float>> at;
  auto ramp = [&](float u, float v) {
    at.push_back({u, v});
    return 2.0f * u + 3.0f * v;
  };
  VVector g = vrel::uv_bump_gradient(0.5f, 0.5f, 0.25f, 0.5f, 0.3f, 0.6f, ramp);
  EXPECT_FLOAT_EQ(g.x, -2.0f);
  EXPECT_FLOAT_EQ(g.y, -3.0f);
  EXPECT_EQ(at.size(), 3u);
  // A zero footprint (raw or blurred) gives no gradient and no extra lookup.
  at.clear();
  g = vrel::uv_bump_gradient(0.5f, 0.5f, 0.0f, 0.5f, 0.3f, 0.0f, ramp);
  EXPECT_EQ(g.x, 0.0f);
  EXPECT_EQ(g.y, 0.0f);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].first, 0.5f);
}

TEST(Checker, HardEdgesWithoutFootprintOrBlur) {
  const struct {
    float u, v, weight;
  } cases[] = {{0.25f, 0.25f, 1}, {0.75f, 0.25f, 0}, {0.75f, 0.75f, 1},  {0.25f, 0.75f, 0},
               {0.5f, 0.25f, 1},  {0.5f, 0.75f, 0},  {-0.25f, 0.25f, 0}, {1.25f, 2.25f, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(vrel::checker_weight(c.u, c.v, 0, 0, 0), c.weight) << c.u << ", " << c.v;
  // A width along one axis only still gives the hard pattern.
  EXPECT_EQ(vrel::checker_weight(0.75f, 0.25f, 0.3f, 0.0f, 0.0f), 0.0f);
}

TEST(Checker, BlendedEdgesOverTheFootprint) {
  // A full unit in u covers both halves equally: an even blend whatever v.
  for (const float v : {0.1f, 0.3f, 0.8f})
    EXPECT_FLOAT_EQ(vrel::checker_weight(0.37f, v, 1.0f, 0.1f, 0.0f), 0.5f) << v;
  // A box across the edge at u = 0.5: a quarter of it above 0.5.
  EXPECT_NEAR(vrel::checker_weight(0.45f, 0.25f, 0.2f, 0.1f, 0.0f), 0.75f, 1e-6f);
  // Blur widens both directions: a zero footprint with blur is filtered.
  EXPECT_NEAR(vrel::checker_weight(0.45f, 0.25f, 0.0f, 0.0f, 0.2f), 0.75f, 1e-6f);
  EXPECT_NEAR(vrel::checker_weight(0.45f, 0.45f, 0.0f, 0.0f, 0.2f), 0.25f * 0.25f + 0.75f * 0.75f,
              1e-6f);
}

TEST(Checker, ASideWhoseWeightIsUnusedIsNeverEvaluated) {
  const VColor one{1, 0.5f, 0.25f, 1}, two{0, 0, 1, 0};
  auto never = [] {
    ADD_FAILURE() << "side evaluated";
    return VColor{9, 9, 9, 9};
  };
  // Deep inside a side-1 square with a small box: side 1 alone.
  VColor c = vrel::checker_color(
      0.75f, 0.25f, 0.01f, 0.01f, 0.0f, [&] { return one; }, never);
  EXPECT_EQ(c.r, one.r);
  c = vrel::checker_color(0.25f, 0.25f, 0.01f, 0.01f, 0.0f, never, [&] { return two; });
  EXPECT_EQ(c.b, two.b);
  // Across an edge both sides are blended on all four channels.
  c = vrel::checker_color(
      0.45f, 0.25f, 0.2f, 0.1f, 0.0f, [&] { return one; }, [&] { return two; });
  EXPECT_NEAR(c.r, 0.25f, 1e-6f);
  EXPECT_NEAR(c.b, 0.25f * 0.25f + 0.75f, 1e-6f);
  EXPECT_NEAR(c.a, 0.25f, 1e-6f);
}

}  // namespace
