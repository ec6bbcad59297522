// The pure texture-space helpers: affine matrices, dominant axes,
// barycentric weights, the screen derivatives on explicit vertices and the
// rotation that unfolds secondary rays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "texspace/vrel_Utility_XYZGenerator.h"
#include "texspace/vrel_aux_context_utilities.h"

namespace {

constexpr float kPi = 3.14159265f;

void expect_near(VVector a, VVector b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

bool finite(VVector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const BaryDerivatives& d) {
  return std::isfinite(d.db1_dx) && std::isfinite(d.db1_dy) && std::isfinite(d.db2_dx) &&
         std::isfinite(d.db2_dy);
}

TEST(Affine, PlacementRotatesTheTranslationButDoesNotScaleIt) {
  // Tiling 2 with offset (1, 0, 0): the origin goes to the offset, not twice it.
  Affine43 m = xyz_placement_matrix({1, 0, 0}, {0, 0, 0}, {2, 2, 2});
  expect_near(affine_transform_point(m, {0, 0, 0}), {1, 0, 0});
  expect_near(affine_transform_point(m, {1, 1, 0}), {3, 2, 0});
  // A quarter turn about z carries x onto y, the translation included.
  m = xyz_placement_matrix({1, 0, 0}, {0, 0, kPi / 2}, {1, 1, 1});
  expect_near(affine_transform_point(m, {1, 0, 0}), {0, 2, 0});
  expect_near(affine_transform_vector(m, {1, 0, 0}), {0, 1, 0});
  // Quarter turns about x and y, one after the other: x -> x -> -z, y -> z -> x.
  m = xyz_placement_matrix({0, 0, 0}, {kPi / 2, kPi / 2, 0}, {1, 1, 1});
  expect_near(affine_transform_vector(m, {1, 0, 0}), {0, 0, -1});
  expect_near(affine_transform_vector(m, {0, 1, 0}), {1, 0, 0});
  expect_near(affine_column(m, 0), {0, 1, 0});
  expect_near(affine_row(m, 1), {1, 0, 0});
}

TEST(Affine, InverseUndoesTheTransformAndStaysFiniteWhenSingular) {
  Affine43 m = xyz_placement_matrix({1, -2, 3}, {0.3f, -1.1f, 2.0f}, {2, 0.5f, 3});
  const Affine43 inv = affine_inverse(m);
  for (VVector p : {VVector{0, 0, 0}, VVector{1, 2, 3}, VVector{-4, 0.5f, 7}})
    expect_near(affine_transform_point(inv, affine_transform_point(m, p)), p, 1e-4f);

  // Rows (1,0,0), (0,1,0), (0,0,0): the cofactors over 10000000 in place of
  // 1 / determinant.
  affine_identity(&m);
  affine_set_row(&m, 2, {0, 0, 0});
  affine_set_row(&m, 3, {1, 1, 1});
  const Affine43 s = affine_inverse(m);
  for (const VVector& r : s.row) EXPECT_TRUE(finite(r));
  expect_near(s.row[0], {0, 0, 0});
  expect_near(s.row[2], {0, 0, 10000000.0f});
  expect_near(s.row[3], {0, 0, -10000000.0f});
}

TEST(Affine, WidthsTakeMagnitudesThroughTheLinearPart) {
  Affine43 m;
  affine_identity(&m);
  affine_rotate_z(&m, kPi);
  // A half turn flips the vector but not the width.
  expect_near(affine_transform_vector(m, {1, 2, 3}), {-1, -2, 3});
  expect_near(affine_transform_width(m, {1, 2, 3}), {1, 2, 3});
  affine_identity(&m);
  affine_rotate_z(&m, kPi / 4);
  affine_scale(&m, {2, 1, 1});
  const float h = std::sqrt(0.5f);
  // The scale acts after the rotation: rows (2h, h, 0) and (-2h, h, 0).
  expect_near(affine_transform_width(m, {1, 1, 0}), {4 * h, 2 * h, 0});
}

TEST(DominantAxis, LargestMagnitudeWithTiesToTheLaterAxis) {
  const struct {
    VVector v;
    int axis;
  } cases[] = {
      {{1, 1, 0}, 1},  {{0, 0, 0}, 3},  {{1, 0, 0}, 0},  {{1, 1, 1}, 2},
      {{-3, 1, 2}, 0}, {{0, -2, 2}, 2}, {{0, 2, -1}, 1}, {{0, 0, -0.0f}, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dominant_axis(c.v), c.axis) << c.v.x << " " << c.v.y << " " << c.v.z;
}

TEST(Barycentric, WeightsInEachProjectionPlane) {
  const struct {
    VVector o, p, q;
  } triangles[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},         // drops z
      {{1, 0, 0}, {1, 2, 0}, {1, 0, 3}},         // drops x
      {{0, 1, 0}, {2, 1, 1}, {-1, 1, 3}},        // drops y
      {{0, 0, 0}, {1, 1, 0.2f}, {-1, 1, 0.1f}},  // tilted
  };
  for (const auto& t : triangles) {
    for (VVector w : {VVector{0.2f, 0.3f, 0.5f}, VVector{1, 0, 0}, VVector{-0.5f, 1.0f, 0.5f}}) {
      const VVector target{w.x * t.o.x + w.y * t.p.x + w.z * t.q.x,
                           w.x * t.o.y + w.y * t.p.y + w.z * t.q.y,
                           w.x * t.o.z + w.y * t.p.z + w.z * t.q.z};
      expect_near(barycentric_in_triangle(t.o, t.p, t.q, target), w, 1e-5f);
    }
  }
  // No area: all weight on the first vertex.
  expect_near(barycentric_in_triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 0, 0}), {1, 0, 0});
}

// The barycentric weights (b1, b2) of the point where the ray of screen
// offsets (x, y) meets the plane of p, computed directly in double precision.
void exact_weights(const VVector p[3], double x, double y, double sx, double sy, double* b1,
                   double* b2) {
  const double r[3] = {x / sx, y / sy, 1.0};
  double e1[3], e2[3], n[3], p0[3];
  for (int i = 0; i < 3; ++i) {
    p0[i] = (&p[0].x)[i];
    e1[i] = (&p[1].x)[i] - p0[i];
    e2[i] = (&p[2].x)[i] - p0[i];
  }
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const double t =
      (n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]) / (n[0] * r[0] + n[1] * r[1] + n[2] * r[2]);
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = t * r[i] - p0[i];
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // b1 = ((w x e2) . n) / |n|^2, b2 = ((e1 x w) . n) / |n|^2.
  auto triple = [&](const double* a, const double* b) {
    return (a[1] * b[2] - a[2] * b[1]) * n[0] + (a[2] * b[0] - a[0] * b[2]) * n[1] +
           (a[0] * b[1] - a[1] * b[0]) * n[2];
  };
  *b1 = triple(w, e2) / nn;
  *b2 = triple(e1, w) / nn;
}

TEST(Derivatives, PerspectiveMatchesTheRayPlaneIntersection) {
  const float sx = -400.0f, sy = 400.0f;  // a perspective camera's scales
  const std::vector<std::vector<VVector>> triangles = {
      {{-1, -1, -4}, {1, -1, -5}, {0, 1.5f, -6}},
      {{-2, 0, -3}, {2, 0.5f, -3.5f}, {0, 0, -9}},
      {{0.5f, -1, -2}, {0.5f, 1, -2.5f}, {1.5f, 0, -2}},
  };
  for (const auto& tri : triangles) {
    const VVector* p = tri.data();
    const VVector e1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const VVector e2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    const VVector n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                    e1.x * e2.y - e1.y * e2.x};
    for (const auto& xy : {std::pair{3.5f, -20.5f}, std::pair{-40.5f, 12.5f}}) {
      const double x = xy.first, y = xy.second, h = 0.01;
      // The depth of the point the ray meets.
      const float depth = [&] {
        const double r[3] = {x / sx, y / sy, 1.0};
        return static_cast<float>((n.x * p[0].x + n.y * p[0].y + n.z * p[0].z) /
                                  (n.x * r[0] + n.y * r[1] + n.z * r[2]));
      }();
      const BaryDerivatives d = perspective_derivatives(p, n, depth, xy.first, xy.second, sx, sy);
      double b1p, b2p, b1m, b2m;
      exact_weights(p, x + h, y, sx, sy, &b1p, &b2p);
      exact_weights(p, x - h, y, sx, sy, &b1m, &b2m);
      const double db1_dx = (b1p - b1m) / (2 * h), db2_dx = (b2p - b2m) / (2 * h);
      exact_weights(p, x, y + h, sx, sy, &b1p, &b2p);
      exact_weights(p, x, y - h, sx, sy, &b1m, &b2m);
      const double db1_dy = (b1p - b1m) / (2 * h), db2_dy = (b2p - b2m) / (2 * h);
      const double tol =
          1e-3 * (std::fabs(db1_dx) + std::fabs(db1_dy) + std::fabs(db2_dx) + std::fabs(db2_dy));
      EXPECT_NEAR(d.db1_dx, db1_dx, tol);
      EXPECT_NEAR(d.db1_dy, db1_dy, tol);
      EXPECT_NEAR(d.db2_dx, db2_dx, tol);
      EXPECT_NEAR(d.db2_dy, db2_dy, tol);
      // Any axis with a non-zero normal component gives the same result.
      const BaryDerivatives other =
          perspective_derivatives(p, {1, 0, 0}, depth, xy.first, xy.second, sx, sy);
      EXPECT_NEAR(other.db1_dx, d.db1_dx, tol);
      EXPECT_NEAR(other.db2_dy, d.db2_dy, tol);
    }
  }
}

TEST(Derivatives, FacingTriangleScalesWithDepth) {
  // The same triangle, facing the camera, at depth 2 and depth 4.
  const VVector near[3] = {{0, 0, -2}, {1, 0, -2}, {0, 1, -2}};
  const VVector far[3] = {{0, 0, -4}, {1, 0, -4}, {0, 1, -4}};
  const BaryDerivatives a = perspective_derivatives(near, {0, 0, 1}, -2, 10.5f, -3.5f, -500, 500);
  const BaryDerivatives b = perspective_derivatives(far, {0, 0, 1}, -4, 10.5f, -3.5f, -500, 500);
  EXPECT_NEAR(b.db1_dx, 2 * a.db1_dx, 1e-6f);
  EXPECT_NEAR(b.db2_dy, 2 * a.db2_dy, 1e-6f);
  EXPECT_NEAR(a.db1_dx, 2.0f / 500.0f, 1e-6f);  // one unit spans 250 pixels
  EXPECT_NEAR(a.db1_dy, 0.0f, 1e-7f);
}

TEST(Derivatives, OrthographicIsIndependentOfDepthAndDegenerateStaysFinite) {
  const VVector p[3] = {{0, 0, -5}, {2, 0, -6}, {0, 1, -9}};
  const BaryDerivatives d = orthographic_derivatives(p, 10, -10);
  EXPECT_FLOAT_EQ(d.db1_dx, 0.05f);
  EXPECT_FLOAT_EQ(d.db1_dy, 0.0f);
  EXPECT_FLOAT_EQ(d.db2_dx, 0.0f);
  EXPECT_FLOAT_EQ(d.db2_dy, -0.1f);

  // A triangle seen edge-on, a line and a point.
  const VVector edge[3] = {{0, 0, -1}, {1, 0, -2}, {2, 0, -3}};
  const VVector dot3[3] = {{1, 1, -1}, {1, 1, -1}, {1, 1, -1}};
  EXPECT_TRUE(finite(orthographic_derivatives(edge, 10, -10)));
  EXPECT_TRUE(finite(perspective_derivatives(edge, {0, 1, 0}, -2, 1, 1, -10, 10)));
  EXPECT_TRUE(finite(perspective_derivatives(dot3, {0, 0, 0}, -1, 1, 1, -10, 10)));
  EXPECT_TRUE(finite(raster_vertex_derivatives({1, 1, 0}, {1, 1, 0}, {1, 1, 0})));
}

TEST(Derivatives, UnfoldingRotationCarriesOneDirectionOntoTheOther) {
  const float h = std::sqrt(0.5f);
  const struct {
    VVector d, da;
  } cases[] = {
      {{0, 0, -1}, {0, 0, -1}},   // unchanged
      {{1, 0, 0}, {0, 1, 0}},     // quarter turn
      {{h, 0, -h}, {-h, 0, -h}},  // a mirror bounce
      {{0, 0, 1}, {0, 0, -1}},    // reversed: a point reflection
  };
  for (const auto& c : cases) {
    float m[16];
    unfolding_rotation(c.d, c.da, m);
    const VVector r{c.d.x * m[0] + c.d.y * m[4] + c.d.z * m[8],
                    c.d.x * m[1] + c.d.y * m[5] + c.d.z * m[9],
                    c.d.x * m[2] + c.d.y * m[6] + c.d.z * m[10]};
    expect_near(r, c.da);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m[i]));
  }
}

}  // namespace

namespace {

TEST(XYZPlacement, RebuildsOnlyWhenAnInputChanges) {
  XYZGeneratorThreadData td{};
  xyz_update_placement(&td, {0, 0, 0}, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(td.matrix_valid, 1);
  expect_near(affine_transform_point(td.placement_matrix, {1, 2, 3}), {1, 2, 3});

  // Unchanged inputs keep the built matrix.
  td.placement_matrix.row[3] = {7, 7, 7};
  xyz_update_placement(&td, {0, 0, 0}, {0, 0, 0}, {1, 1, 1});
  expect_near(td.placement_matrix.row[3], {7, 7, 7});

  // A new tiling rebuilds it, and the axes stay unit length.
  xyz_update_placement(&td, {0, 0, 0}, {0, 0, kPi / 2}, {2, 3, 4});
  expect_near(td.axis_x, {0, 1, 0});
  expect_near(td.axis_y, {-1, 0, 0});
  expect_near(td.axis_z, {0, 0, 1});
  expect_near(affine_transform_vector(td.placement_matrix, {1, 0, 0}), {0, 3, 0});

  // A NaN never compares equal, so the matrix follows it every time.
  const float nan = std::nanf("");
  xyz_update_placement(&td, {nan, 0, 0}, {0, 0, 0}, {1, 1, 1});
  td.placement_matrix.row[0] = {5, 5, 5};
  xyz_update_placement(&td, {nan, 0, 0}, {0, 0, 0}, {1, 1, 1});
  expect_near(td.placement_matrix.row[0], {1, 0, 0});

  // A zero tiling leaves zero axes rather than NaN.
  xyz_update_placement(&td, {0, 0, 0}, {0, 0, 0}, {0, 1, 1});
  expect_near(td.axis_x, {0, 0, 0});
}

}  // namespace
