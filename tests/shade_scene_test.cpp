// The samples vrel-shade shades: real hits on the unit square, consistent
// with the camera's raster, and parent chains behind panels.
#include <cmath>

#include "fixture.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/userdata.h"

namespace {

using vh::Mat4;

void expect_near(VVector a, VVector b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Installs a shade scene and traces rays into path, whose VState results the tests compare with
// geometry worked out by hand.
class ShadeSceneTest : public vt::HostTest {
 protected:
  // Installing a scene sets the camera record; later tests expect the defaults.
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  // Parses the settings, then installs them, which also sets rt().camera. With sizes of 0 and no
  // settings the raster is kDefaultShadeResolution wide; positive sizes set it directly.
  vh::ShadeWorld install(const vt::json& settings, int w = 0, int h = 0) {
    return vh::install_shade_scene(vh::parse_shade_scene(settings, "state"), w, h);
  }
  // The camera-space point of an internal-space one.
  VVector in_camera(VVector p) {
    VVector c;
    mi_point_to_camera(nullptr, &c, &p);
    return c;
  }
  vh::RayPath path;
};

TEST_F(ShadeSceneTest, DefaultSampleIsAnEyeRayHitAtItsTextureCoordinates) {
  const vh::ShadeWorld world = install(vt::json());
  const VCamera& cam = rt().camera;
  EXPECT_TRUE(cam.orthographic);
  EXPECT_EQ(cam.x_resolution, vh::kDefaultShadeResolution);
  // Outside the unit square the sample lies on its plane.
  const float uvs[][2] = {{0.25f, 0.75f}, {0.9f, 0.1f}, {0.5f, 0.5f}, {1.5f, -0.25f}};
  for (const auto& uv : uvs) {
    VState* st = path.aim_at_square(world, &sample.context, uv[0], uv[1]);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->pri, nullptr);
    ASSERT_NE(st->tex_list, nullptr);
    EXPECT_EQ(st->tex_list[0].x, uv[0]);
    EXPECT_EQ(st->tex_list[0].y, uv[1]);
    EXPECT_EQ(st->type, VRAY_EYE);
    EXPECT_EQ(st->parent, nullptr);
    // The default camera's raster covers the unit square exactly, so a raster position is u, v
    // times the resolution. It looks along -z from a height of 1, hence the dot_nd of -1 and the
    // dist of 1 below.
    EXPECT_NEAR(st->raster_x, uv[0] * cam.x_resolution, 1e-3f);
    EXPECT_NEAR(st->raster_y, uv[1] * cam.y_resolution, 1e-3f);
    expect_near(st->point, {uv[0], uv[1], 0}, 1e-6f);
    expect_near(st->normal, {0, 0, 1}, 1e-6f);
    EXPECT_FLOAT_EQ(st->dot_nd, -1.0f);
    EXPECT_NEAR(st->dist, 1.0, 1e-6);
  }
}

// Raster position and hit agree both ways, whatever the camera kind, with
// internal space, world and the square's object space all different.
TEST_F(ShadeSceneTest, RasterPositionAndHitPointAgree) {
  const vt::json internal = {1, 0,  0, 0, 0, 0,  1, 0,
                             0, -1, 0, 0, 5, -1, 2, 1};  // x-rotation, shift
  // Row vectors, with the shift in the last row: a square point (u, v, 0) goes to (2u - 0.5, 2v -
  // 0.5, 0) in world space, so mixing up texture and world coordinates would show.
  const vt::json square = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -0.5, -0.5, 0, 1};
  for (bool ortho : {true, false}) {
    SCOPED_TRACE(ortho ? "orthographic" : "perspective");
    const vh::ShadeWorld world = install(
        {{"internal_to_world", internal},
         {"square", {{"object_to_world", square}}},
         {"camera",
          {{"orthographic", ortho}, {"position", {0.3, 0.2, 3}}, {"focal", 3}, {"aperture", 1.5}}}},
        40, 30);
    const VCamera& cam = rt().camera;
    // Width of a pixel on the image plane: 1.5 / 40 = 0.0375.
    const float unit = cam.aperture / cam.x_resolution;
    for (const auto& r : {std::array<float, 2>{20.5f, 15.5f}, {3.5f, 27.5f}, {38.5f, 0.5f}}) {
      VState* st = path.trace_from_raster(world, &sample.context, r[0], r[1]);
      ASSERT_NE(st->pri, nullptr);
      float rx, ry;
      ASSERT_TRUE(vh::geometry().raster_position(cam, st->point, &rx, &ry));
      EXPECT_NEAR(rx, r[0], 1e-3f);
      EXPECT_NEAR(ry, r[1], 1e-3f);
      // The image-plane offset of the point, in raster units.
      const VVector c = in_camera(st->point);
      // The camera looks along its -z axis. In perspective an offset shrinks with distance, so it
      // is first scaled back to the plane at the focal length; orthographic offsets do not depend
      // on depth. For raster x 20.5 the result is 20.5 - 20 = 0.5 pixel, or 0.01875 on that plane.
      const float depth = ortho ? 1.0f : -c.z / cam.focal;
      EXPECT_NEAR(c.x / depth / unit, r[0] - 0.5f * cam.x_resolution, 1e-3f);
      EXPECT_NEAR(c.y / depth / unit, r[1] - 0.5f * cam.y_resolution, 1e-3f);
      // And the sample aimed at this hit's u, v comes back to the raster.
      VState* aimed =
          path.aim_at_square(world, &sample.context, st->tex_list[0].x, st->tex_list[0].y);
      ASSERT_NE(aimed, nullptr);
      EXPECT_NEAR(aimed->raster_x, r[0], 1e-3f);
      EXPECT_NEAR(aimed->raster_y, r[1], 1e-3f);
    }
  }
}

TEST_F(ShadeSceneTest, GridPixelsStepByOnePixelOfTheSquare) {
  const vh::ShadeWorld world = install(vt::json(), 64, 32);
  EXPECT_EQ(rt().camera.x_resolution, 64);
  EXPECT_EQ(rt().camera.y_resolution, 32);
  VState* a = path.trace_from_raster(world, &sample.context, 10.5f, 7.5f);
  // A copy, because the next trace goes through the same path object and may replace the states
  // that a points into.
  const VVector ta = a->tex_list[0];
  VState* b = path.trace_from_raster(world, &sample.context, 11.5f, 8.5f);
  EXPECT_NEAR(b->tex_list[0].x - ta.x, 1.0f / 64, 1e-6f);
  // 32 rows at 1/64 each cover half the square's height: the pixel size follows from the width on
  // both axes.
  EXPECT_NEAR(b->tex_list[0].y - ta.y, 1.0f / 64, 1e-6f);  // square pixels, y upward
  EXPECT_NEAR(ta.x, 10.5f / 64, 1e-6f);
}

// The eye ray meets a 45-degree mirror halfway and the reflected ray reaches
// the square turned to face it, at the same path length as the direct view.
TEST_F(ShadeSceneTest, MirrorGivesAReflectionRayWithTheEyeHitAsParent) {
  // Takes a square point (u, v, 0) to (1, v, u) and its normal (0, 0, 1) to (-1, 0, 0): the square
  // stands in the plane x = 1, facing the mirror.
  const vt::json square_x1 = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 1};
  const vh::ShadeWorld world =
      install({{"square", {{"object_to_world", square_x1}}},
               {"camera", {{"look_at", {0.5, 0.5, 0}}}},
               {"panels", {{{"center", {0.5, 0.5, 0.5}}, {"normal", {1, 0, 1}}, {"size", 2}}}}},
              64, 64);
  for (const auto& r : {std::array<float, 2>{16.5f, 40.5f}, {50.5f, 3.5f}}) {
    VState* st = path.trace_from_raster(world, &sample.context, r[0], r[1]);
    ASSERT_EQ(path.size(), 2u);
    ASSERT_NE(st->pri, nullptr);
    const VState* eye = st->parent;
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->parent, nullptr);
    EXPECT_EQ(eye->type, VRAY_EYE);
    EXPECT_EQ(eye->instance, world.panels[0].instance);
    EXPECT_EQ(st->type, VRAY_REFLECT);
    EXPECT_EQ(st->reflection_level, 1);
    EXPECT_EQ(st->refraction_level, 0);
    EXPECT_EQ(st->instance, world.square);
    expect_near(st->org, eye->point, 0);
    expect_near(st->dir, {1, 0, 0}, 1e-6f);
    EXPECT_EQ(st->raster_x, r[0]);
    EXPECT_EQ(st->raster_y, r[1]);
    // The mirror lies in the plane x + z = 1. An eye ray going down from z = 1 meets it after a
    // distance x, and the reflected ray runs 1 - x further to the square at height z = 1 - x,
    // which is its u. Raster 16.5 gives x = 0.2578125 and u = 0.7421875, and the two lengths add
    // up to 1.
    const float x = r[0] / 64, y = r[1] / 64;
    EXPECT_NEAR(st->tex_list[0].x, 1.0f - x, 1e-5f);  // seen mirrored
    EXPECT_NEAR(st->tex_list[0].y, y, 1e-5f);
    EXPECT_NEAR(eye->dist + st->dist, 1.0, 1e-5);
    EXPECT_LT(st->dot_nd, 0.0f);
  }
}

TEST_F(ShadeSceneTest, PanelsSpawnTheirRayTypeWithLevelsAndMedium) {
  struct Case {
    const char* ray;
    int type, reflection, refraction;
    float ior;
  };
  // Transparent and refracted rays both raise refraction_level. The panel is given an ior of 1.5
  // in both cases, but a transparent ray goes on with 1.0.
  const Case cases[] = {{"transparent", VRAY_TRANSPARENT, 0, 1, 1.0f},
                        {"refract", VRAY_REFRACT, 0, 1, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ray);
    const vh::ShadeWorld world = install(
        {{"panels",
          {{{"center", {0.5, 0.5, 0.5}}, {"normal", {0, 0, 1}}, {"ray", c.ray}, {"ior", 1.5}}}}},
        8, 8);
    VState* st = path.trace_from_raster(world, &sample.context, 2.5f, 5.5f);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(st->type, c.type);
    EXPECT_EQ(st->reflection_level, c.reflection);
    EXPECT_EQ(st->refraction_level, c.refraction);
    EXPECT_FLOAT_EQ(st->ior, c.ior);
    EXPECT_FLOAT_EQ(st->ior_in, 1.0f);
    EXPECT_NEAR(st->tex_list[0].x, 2.5f / 8, 1e-6f);  // straight through at normal incidence
    EXPECT_NEAR(st->tex_list[0].y, 5.5f / 8, 1e-6f);
  }
}

TEST_F(ShadeSceneTest, TheSquareCarriesNodeAndObjectData) {
  const VTag node = vh::add_user_data(rt(), 7, {1, 2, 3}, 12);
  const VTag object = vh::add_user_data(rt(), 8, {4}, 4);
  const vh::ShadeWorld world = vh::install_shade_scene(vh::ShadeScene{}, 4, 4, node, object);
  VState* st = path.trace_from_raster(world, &sample.context, 1.5f, 2.5f);
  ASSERT_EQ(st->instance, world.square);
  VTag got = 0;
  EXPECT_TRUE(mi_query(VQ_INST_DATA, st, st->instance, &got, nullptr));
  EXPECT_EQ(got, node);
  // The object query takes 0 in place of an instance tag and finds the data through the state. got
  // still holds the node tag here, so a query that wrote nothing would fail the check below.
  EXPECT_TRUE(mi_query(VQ_OBJ_DATA, st, 0, &got, nullptr));
  EXPECT_EQ(got, object);
}

TEST_F(ShadeSceneTest, ARayThatMissesHasNoHit) {
  // A pixel is 4 / 8 = 0.5 wide, so raster 0.5 lies (0.5 - 4) * 0.5 = -1.75 from the centre, well
  // outside the square's half width of 0.5.
  const vh::ShadeWorld world = install({{"camera", {{"aperture", 4}}}}, 8, 8);
  VState* st = path.trace_from_raster(world, &sample.context, 0.5f, 0.5f);
  EXPECT_EQ(st->pri, nullptr);
  EXPECT_EQ(st->tex_list, nullptr);
  EXPECT_EQ(st->instance, 0u);
}

// The settings are only parsed, never installed. Each message starts with the name passed to the
// parser and follows the keys, with an index for arrays, to the place at fault.
TEST_F(ShadeSceneTest, BadSettingsNameThePlace) {
  struct Case {
    vt::json settings;
    const char* message;
  };
  const Case cases[] = {
      {{{"camera", {{"aperture", 0}}}}, "state.camera.aperture: expected a positive number"},
      {{{"camera", {{"resolution", {0, 4}}}}},
       "state.camera.resolution: expected [width, height], each an integer from 1 to 16384"},
      {{{"camera", {{"position", {0.5, 0.5, 0}}}}},
       "state.camera: the view direction is zero or parallel to up"},
      {{{"camera", {{"fov", 1}}}}, "state.camera.fov: unknown key"},
      {{{"internal_to_world", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
       "state.internal_to_world: expected an invertible transform"},
      {{{"square", {{"texture_spaces", 0}}}},
       "state.square.texture_spaces: expected an integer from 1 to 64"},
      {{{"panels", {{{"center", {0, 0, 0}}, {"normal", {0, 0, 0}}}}}},
       "state.panels[0].normal: expected a non-zero vector"},
      {{{"panels", {{{"center", {0, 0, 0}}, {"normal", {0, 0, 1}}, {"ray", "bounce"}}}}},
       "state.panels[0].ray: expected \"reflect\", \"refract\" or \"transparent\""},
  };
  for (const Case& c : cases) {
    // Stays as it is if nothing is thrown, so a case accepted by mistake shows up as a failed
    // comparison.
    std::string got = "no error";
    try {
      vh::parse_shade_scene(c.settings, "state");
    } catch (const vh::InputError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message) << c.settings.dump();
  }
}

}  // namespace
