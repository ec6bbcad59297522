// Geometry of the host: space conversions against the transformation
// queries, the hit triangle's vertex data, texture lists and bounding boxes.
// The scene has internal space, world, object and camera all different, so
// that any two of them mixed up shows.
#include <cmath>

#include "fixture.h"
#include "vrelhost/geometry.h"

namespace {

using vh::Mat4;

// Checks the host's geometry through the calls a shader makes: space conversions, mi_query and
// mi_tri_vectors. The fixture builds a mesh of two triangles and one instance of it; hit() then
// has the host make a hit and fills the shared sample state from it. The calls read that state, so
// a test that needs an instance runs hit() first, and some tests leave it out to see the answer
// without one. Expected values come from the fixture's own numbers, so changing the mesh or a
// transform affects several tests. The last two tests use the geometry object directly, for ray
// intersection and refused input.
constexpr float kTol = 2e-5f;

// The tolerance is absolute, not relative, so callers widen it for larger coordinates and pass 0
// where the components must match exactly.
void expect_near(VVector a, VVector b, float tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Owns the scene and the hit that the sample state is filled from. SetUp leaves the sample without
// a hit; the object is added before the instance because the instance refers to it by tag.
class GeometryTest : public vt::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    vh::Geometry& g = vh::geometry();
    internal_to_world = Mat4::rotate({0.3f, 1.0f, 0.2f}, 0.7f) * Mat4::translate({3, -2, 1});
    g.set_internal_to_world(internal_to_world);
    Mat4 cam;
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with
    // an unset camera.
    ASSERT_TRUE(Mat4::look_at({2, 3, 10}, {0, 0, 0}, {0, 1, 0}, &cam));
    g.set_camera_to_world(cam);
    // Must stay equal to the eye point given to look_at, since the conversion test expects this
    // point to land on the camera's origin.
    camera_position = {2, 3, 10};

    vh::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}};
    // The vertices of triangle 0 share one normal, which the vertex normal test relies on; vertex
    // 3 differs and belongs to triangle 1 alone.
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    // In the second space vertex i holds (10 + i, 20 + i, 30 + i), so a blended value shows which
    // vertices and weights went into it.
    mesh.texture_spaces = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}},
                           {{10, 20, 30}, {11, 21, 31}, {12, 22, 32}, {13, 23, 33}}};
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    object = g.add_object("wedge", mesh);
    // A non-uniform scale, so that normals and vectors transform differently.
    object_to_world =
        Mat4::scale({2, 1, 0.5f}) * Mat4::rotate({0, 1, 0}, 0.4f) * Mat4::translate({1, 2, 3});
    instance = g.add_instance("wedge", object, object_to_world);
  }

  // A hit on triangle `tri` with the weights b1, b2, as a tracer fills it.
  void hit(int tri, double b1, double b2) {
    // On failure ASSERT_TRUE returns from this helper alone; the calling test goes on with a state
    // that was not filled.
    ASSERT_TRUE(vh::geometry().make_hit(instance, tri, b1, b2, 1.0, &h));
    // The direction is set before fill_state, which derives the facing values from it.
    sample.state.dir = VVector{0, 0, -1};
    vh::fill_state(&sample.state, h);
  }

  Mat4 query_matrix(int code) {
    Mat4 m;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed query is reported and
    // the test continues with whatever m holds.
    EXPECT_TRUE(mi_query(code, &sample.state, 0, m.m, nullptr)) << code;
    return m;
  }

  Mat4 internal_to_world, object_to_world;
  VVector camera_position;
  VTag object = 0, instance = 0;
  // Kept in the fixture because the state's texture list points into it; it has to outlive the
  // reads of the sample.
  vh::Hit h;
};

using Conversion = void (*)(VState*, VVector*, const VVector*);

// A round trip alone would pass if both directions shared the same mistake, so the results are
// also compared with the queried matrices and with the transforms the scene was built from.
TEST_F(GeometryTest, ConversionsRoundTripAndAgreeWithTheTransformationQueries) {
  hit(0, 0.2, 0.3);
  VState* s = &sample.state;
  const Mat4 q73 = query_matrix(VQ_TRANS_INTERNAL_TO_CAMERA);
  const Mat4 q76 = query_matrix(VQ_TRANS_CAMERA_TO_INTERNAL);
  const Mat4 q77 = query_matrix(VQ_TRANS_OBJECT_TO_INTERNAL);
  const VVector samples[] = {{0, 0, 0}, {1, -2, 3}, {-4.5f, 0.25f, 7}};
  struct Pair {
    Conversion to, from;
  };
  const Pair points[] = {{mi_point_to_world, mi_point_from_world},
                         {mi_point_to_camera, mi_point_from_camera},
                         {mi_point_to_object, mi_point_from_object}};
  const Pair vectors[] = {{mi_vector_to_world, mi_vector_from_world},
                          {mi_vector_to_camera, mi_vector_from_camera},
                          {mi_vector_to_object, mi_vector_from_object}};
  for (const VVector& p : samples) {
    for (const Pair& c : points) {
      VVector a, b;
      c.to(s, &a, &p);
      c.from(s, &b, &a);
      expect_near(b, p);
    }
    for (const Pair& c : vectors) {
      VVector a, b;
      c.to(s, &a, &p);
      c.from(s, &b, &a);
      expect_near(b, p);
    }
    VVector r, m;
    mi_point_to_camera(s, &r, &p);
    mi_point_transform(&m, &p, q73.m);
    expect_near(r, m);
    mi_point_from_camera(s, &r, &p);
    mi_point_transform(&m, &p, q76.m);
    expect_near(r, m);
    mi_point_from_object(s, &r, &p);
    mi_point_transform(&m, &p, q77.m);
    expect_near(r, m);
    // Vectors go through the same matrices as points, but without the translation.
    mi_vector_to_camera(s, &r, &p);
    mi_vector_transform(&m, &p, q73.m);
    expect_near(r, m);
    mi_vector_from_object(s, &r, &p);
    mi_vector_transform(&m, &p, q77.m);
    expect_near(r, m);

    // Against the transforms the scene was built with.
    VVector world, expect = internal_to_world.point(p);
    mi_point_to_world(s, &world, &p);
    expect_near(world, expect);
    // Chains object to internal to world, which shows that the instance's transform leads to world
    // space and not to internal space.
    mi_point_from_object(s, &r, &p);
    mi_point_to_world(s, &world, &r);
    expect_near(world, object_to_world.point(p));
  }
  // Internal space really is not world space here.
  VVector w, origin{0, 0, 0};
  // The origin moves by the translation (3, -2, 1), whose length is about 3.74 whichever way the
  // rotation turns it.
  mi_point_to_world(s, &w, &origin);
  EXPECT_GT(vh::vlength(w), 1.0f);

  // The camera sits at its position and looks down -z at the world origin.
  VVector cam_internal, in_camera;
  // The camera conversions take internal coordinates, so a world position has to be brought into
  // internal space first.
  mi_point_from_world(s, &cam_internal, &camera_position);
  mi_point_to_camera(s, &in_camera, &cam_internal);
  expect_near(in_camera, {0, 0, 0});
  VVector world_origin{0, 0, 0}, o_internal;
  mi_point_from_world(s, &o_internal, &world_origin);
  mi_point_to_camera(s, &in_camera, &o_internal);
  // The distance is sqrt(4 + 9 + 100), about 10.63; at this size float rounding needs a wider
  // tolerance than the default.
  expect_near(in_camera, {0, 0, -vh::vlength(camera_position)}, 1e-4f);
}

TEST_F(GeometryTest, ObjectSpaceFollowsTheHitInstanceAndQueriesNeedOne) {
  VState* s = &sample.state;
  // Without a hit instance, object space is world space.
  const VVector p{1, 2, 3};
  VVector obj, world;
  mi_point_to_object(s, &obj, &p);
  mi_point_to_world(s, &world, &p);
  expect_near(obj, world);
  float m[16];
  EXPECT_FALSE(mi_query(VQ_TRANS_OBJECT_TO_INTERNAL, s, 0, m, nullptr));
  // Starting at -1 shows that the failing query still writes a count of 0.
  int32_t n = -1;
  EXPECT_FALSE(mi_query(VQ_NUM_TEXTURES, s, 0, &n, nullptr));
  EXPECT_EQ(n, 0);
  hit(1, 0.1, 0.1);
  EXPECT_TRUE(mi_query(VQ_NUM_TEXTURES, s, 0, &n, nullptr));
  EXPECT_EQ(n, 2);
  // The camera queries are inverse to each other.
  const Mat4 both =
      query_matrix(VQ_TRANS_INTERNAL_TO_CAMERA) * query_matrix(VQ_TRANS_CAMERA_TO_INTERNAL);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(both.m[i], Mat4::identity().m[i], 1e-5f) << i;
}

// The corners come in the triangle's index order, so a, b and c pair with bary[0], bary[1] and
// bary[2]. Points are returned in object space, untouched by the instance's transform.
TEST_F(GeometryTest, TriangleVectorsPerSelectorInBarycentricOrder) {
  hit(1, 0.25, 0.5);  // triangle (0, 2, 3)
  VState* s = &sample.state;
  struct Case {
    int which, space;
    VVector a, b, c;
  };
  const Case cases[] = {
      {VTRI_TEXTURE, 0, {0, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}},
      {VTRI_TEXTURE, 1, {10, 20, 30}, {12, 22, 32}, {13, 23, 33}},
      {VTRI_POINT, 0, {0, 0, 0}, {0, 1, 0}, {0, 0, 3}},
  };
  for (const Case& c : cases) {
    VVector a, b, cc;
    // The selector is a character code held in an int; the cast prints it as a letter when the
    // check fails.
    ASSERT_TRUE(mi_tri_vectors(s, c.which, c.space, &a, &b, &cc)) << char(c.which) << c.space;
    expect_near(a, c.a);
    expect_near(b, c.b);
    expect_near(cc, c.c);
  }
  // The weights of the hit blend the vertex data into the hit's own values.
  VVector t[3], p[3], obj;
  ASSERT_TRUE(mi_tri_vectors(s, VTRI_TEXTURE, 1, &t[0], &t[1], &t[2]));
  ASSERT_TRUE(mi_tri_vectors(s, VTRI_POINT, 0, &p[0], &p[1], &p[2]));
  // With b1 = 0.25 and b2 = 0.5 the first weight is 0.25. Texture space 1 then gives x = 0.25 * 10
  // + 0.25 * 12 + 0.5 * 13 = 12, and the points give (0, 0.25, 1.5).
  auto blend = [&](const VVector* v) {
    return vh::vadd(vh::vadd(vh::vscale(v[0], s->bary[0]), vh::vscale(v[1], s->bary[1])),
                    vh::vscale(v[2], s->bary[2]));
  };
  expect_near(blend(t), s->tex_list[1], 1e-4f);
  // The state's point is in internal space and must be taken to object space before it can match
  // the blended corners.
  mi_point_to_object(s, &obj, &s->point);
  expect_near(blend(p), obj);
}

TEST_F(GeometryTest, VertexNormalsAreUnitNormalsInInternalSpace) {
  hit(0, 0.3, 0.3);  // a flat triangle in the object's z = 0 plane
  VState* s = &sample.state;
  VVector n[3];
  ASSERT_TRUE(mi_tri_vectors(s, VTRI_NORMAL, 0, &n[0], &n[1], &n[2]));
  const VVector e1o{2, 0, 0}, e2o{0, 1, 0};
  VVector e1, e2;
  mi_vector_from_object(s, &e1, &e1o);
  mi_vector_from_object(s, &e2, &e2o);
  for (const VVector& v : n) {
    EXPECT_NEAR(vh::vlength(v), 1.0f, 1e-5f);
    EXPECT_NEAR(vh::vdot(v, e1), 0.0f, 1e-5f);
    EXPECT_NEAR(vh::vdot(v, e2), 0.0f, 1e-5f);
    // Being perpendicular to both edges still allows two opposite directions. The cross product
    // picks the side of the object's +z, as the positive scales and the rotations do not mirror.
    EXPECT_GT(vh::vdot(v, vh::vcross(e1, e2)), 0.0f);
  }
}

TEST_F(GeometryTest, TriangleVectorsFailWithoutTheHostsHit) {
  VVector a, b, c;
  VState* s = &sample.state;
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_POINT, 0, &a, &b, &c));  // nothing hit
  hit(0, 0.2, 0.2);
  // With two texture spaces the valid indices are 0 and 1, so -1 and 2 lie just outside either
  // end.
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_TEXTURE, -1, &a, &b, &c));
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_TEXTURE, 2, &a, &b, &c));
  EXPECT_FALSE(mi_tri_vectors(s, 'x', 0, &a, &b, &c));
  // The mesh has triangles 0 and 1, so index 2 is one past the last.
  s->pri_idx = 2;
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_POINT, 0, &a, &b, &c));
  s->pri_idx = 0;
  void* pri = s->pri;
  s->pri = nullptr;  // as a probe leaves it
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_POINT, 0, &a, &b, &c));
  s->pri = &a;  // anything the host did not put there
  EXPECT_FALSE(mi_tri_vectors(s, VTRI_POINT, 0, &a, &b, &c));
  // Success after putting the pointer back shows that pri alone caused the two refusals before it.
  s->pri = pri;
  EXPECT_TRUE(mi_tri_vectors(s, VTRI_POINT, 0, &a, &b, &c));
}

TEST_F(GeometryTest, TextureListHoldsEveryTextureSpaceAndIsWritable) {
  hit(0, 0.25, 0.5);
  VState* s = &sample.state;
  int32_t n = 0;
  ASSERT_TRUE(mi_query(VQ_NUM_TEXTURES, s, 0, &n, nullptr));
  ASSERT_EQ(n, 2);
  ASSERT_NE(s->tex_list, nullptr);
  expect_near(s->tex_list[0], {0.25f, 0.5f, 0});
  // The x value is 10 + 0.25 * 1 + 0.5 * 2 = 11.25; y and z follow the same sum from 20 and 30.
  expect_near(s->tex_list[1], {11.25f, 21.25f, 31.25f});
  for (int i = 0; i < n; ++i) s->tex_list[i] = VVector{float(i), 7, 8};
  // Writes through the state's list arrive in the fixture's hit, so the list is that storage and
  // not a copy.
  EXPECT_EQ(h.tex[1].x, 1.0f);
  EXPECT_EQ(h.tex[0].y, 7.0f);
}

// Unlike the texture count, the box queries succeed without a hit and write zeros. The start value
// of 9 would expose an output left untouched.
TEST_F(GeometryTest, BoundingBoxOfTheHitObjectOrZeros) {
  VState* s = &sample.state;
  VVector lo{9, 9, 9}, hi{9, 9, 9};
  EXPECT_TRUE(mi_query(VQ_OBJ_BBOX_MIN, s, 0, &lo, nullptr));
  EXPECT_TRUE(mi_query(VQ_OBJ_BBOX_MAX, s, 0, &hi, nullptr));
  expect_near(lo, {0, 0, 0}, 0);
  expect_near(hi, {0, 0, 0}, 0);
  hit(0, 0.1, 0.1);
  EXPECT_TRUE(mi_query(VQ_OBJ_BBOX_MIN, s, 0, &lo, nullptr));
  EXPECT_TRUE(mi_query(VQ_OBJ_BBOX_MAX, s, 0, &hi, nullptr));
  expect_near(lo, {0, 0, 0}, 0);
  // The largest object-space coordinates of the mesh, without the instance's scale.
  expect_near(hi, {2, 1, 3}, 0);
  s->pri = nullptr;
  EXPECT_TRUE(mi_query(VQ_OBJ_BBOX_MAX, s, 0, &hi, nullptr));
  expect_near(hi, {0, 0, 0}, 0);
}

TEST_F(GeometryTest, HitFacesTheRayAndIntersectionFindsIt) {
  vh::Geometry& g = vh::geometry();
  ASSERT_TRUE(g.make_hit(instance, 0, 0.2, 0.3, 0.0, &h));
  // A ray towards the hit point from either side finds the same triangle
  // and weights, with the normals turned towards the ray's origin.
  for (float side : {1.0f, -1.0f}) {
    // The geometric normal has unit length, so the origin lies 2 away from the point and the ray
    // should report t = 2.
    const VVector org = vh::vadd(h.point, vh::vscale(h.normal_geom, 2.0f * side));
    const VVector dir = vh::vnormalize(vh::vsub(h.point, org));
    vh::Hit found;
    ASSERT_TRUE(g.intersect(org, dir, 0.0, 100.0, &found));
    EXPECT_EQ(found.instance, instance);
    EXPECT_EQ(found.triangle, 0);
    EXPECT_NEAR(found.bary[1], 0.2f, 1e-5f);
    EXPECT_NEAR(found.bary[2], 0.3f, 1e-5f);
    EXPECT_NEAR(found.t, 2.0, 1e-5);
    VState& st = sample.state;
    st.org = org;
    st.dir = dir;
    vh::fill_state(&st, found);
    EXPECT_LT(st.dot_nd, 0.0f);
    // From the back side the normal has to be flipped to face the origin, and inv_normal records
    // that; dot_nd is about -1 from both sides.
    EXPECT_EQ(st.inv_normal, side < 0 ? 1 : 0);
    EXPECT_NEAR(st.dot_nd, -1.0f, 1e-5f);
    // The same ray leaving the triangle it hit finds nothing else.
    EXPECT_FALSE(g.intersect(org, dir, 0.0, 100.0, &found, instance, 0));
  }
}

// Before the next check the previous bad value is replaced or cleared, so one problem at a time
// decides the message. The last argument of the add calls is the prefix that the message starts
// with.
TEST_F(GeometryTest, BadMeshesAndTransformsAreRefusedWithThePlace) {
  vh::Geometry& g = vh::geometry();
  vh::Mesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {{0, 1, 3}};
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const vh::InputError& e) {
      return std::string(e.what());
    }
    // Input that is accepted yields this text, which then fails the comparison; an exception of
    // another type passes through and fails the test.
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { g.add_object("m", mesh, "mesh"); }),
            "mesh.triangles[0]: vertex index 3 out of range (3 vertices)");
  mesh.triangles = {{0, 1, 2}};
  mesh.texture_spaces = {{{0, 0, 0}}};
  EXPECT_EQ(message([&] { g.add_object("m", mesh, "mesh"); }),
            "mesh.texture_spaces[0]: 1 vectors for 3 vertices");
  mesh.texture_spaces.clear();
  mesh.positions[1].x = NAN;
  EXPECT_EQ(message([&] { g.add_object("m", mesh, "mesh"); }),
            "mesh.positions[1]: not a finite vector");
  // A scale of 0 along y flattens space, so the matrix has no inverse although its numbers are
  // finite.
  EXPECT_EQ(message([&] {
              g.add_instance("i", object, Mat4::scale({1, 0, 1}), "inst");
            }),
            "inst.object_to_world: expected an invertible transform with finite numbers");
  EXPECT_EQ(message([&] { g.add_instance("i", 12345, Mat4::identity(), "inst"); }),
            "inst.object: tag 12345 is not an object");
}

}  // namespace
