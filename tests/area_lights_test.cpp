// Area lights of the preview renderer: the shapes of scene files, their
// queries, where their samples lie, and the lights that rays can see.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/lights.h"
#include "vrelhost/render.h"
#include "vrelhost/scene_file.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// Each test writes a scene description to a JSON file, has the scene loader read it, and then
// queries or renders what came of it.
class AreaLightTest : public vt::HostTest {
 protected:
  // The overload with an error code keeps removal from throwing; a test that failed before its
  // first load() leaves no file, and that is no error here.
  void TearDown() override {
    vt::HostTest::TearDown();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before load_scene() opens it. A named stream would still hold unwritten text at that point.
  // Repeated calls overwrite the same file.
  vh::Scene load(const json& doc) {
    std::ofstream(path_) << doc.dump(1);
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    return vh::load_scene(path_, ov);
  }
  // Searches by name and returns the tag of the light's instance, not of the light element behind
  // it; 0 means that no light has the name.
  VTag light(const std::string& name) {
    for (VTag t : vh::global_lights())
      if (vh::find_light(t)->name == name) return t;
    return 0;
  }
  // The process id keeps test processes that run at the same time from writing over each other's
  // scene.
  std::string path_ =
      (fs::path(::testing::TempDir()) / ("vrel_area_lights_" + std::to_string(getpid()) + ".json"))
          .string();
};

// A scene of one light and a floor, seen from above.
json scene_with(const json& light, const std::string& light_shader = "t_light_origin") {
  // Works on a copy, so a table entry stays as written and its dump in a failure trace shows just
  // the case's own keys.
  json l = light;
  l["name"] = "lamp";
  l["shader"] = "lamp";
  // The view runs straight down the y axis, so the up vector has to lie in the floor's plane; one
  // along y would be parallel to the view. The order of the shader list matters too: the ray test
  // sets the floor's parameters through index 1.
  return json{{"options", {{"resolution", {8, 8}}, {"samples", 1}}},
              {"camera",
               {{"position", {0, 10, 0}}, {"target", {0, 0, 0}}, {"up", {0, 0, -1}}, {"fov", 30}}},
              {"shaders",
               {{{"name", "lamp"}, {"shader", light_shader}},
                {{"name", "floor"}, {"shader", "vrel_standin_material"}},
                {{"name", "sky"}, {"shader", "t_ray"}}}},
              {"materials", {{{"name", "floor"}, {"surface", "floor"}}}},
              {"lights", {l}},
              {"objects", {{{"type", "plane"}, {"scale", 20}, {"material", "floor"}}}},
              {"environment", "sky"}};
}

TEST_F(AreaLightTest, EachShapeAnswersItsOwnQueries) {
  struct Case {
    json light;
    int area_type;
    // 0 marks the point light, which has no query of its own; the block that checks values is
    // skipped for it.
    int query;     // the shape's own query
    float expect;  // its first float
    int foreign;   // a query of another shape, which must fail
  } cases[] = {
      {{{"type", "point"}, {"position", {1, 2, 3}}}, 0, 0, 0, VQ_LIGHT_AREA_D_RADIUS},
      {{{"type", "rectangle"},
        {"position", {0, 4, 0}},
        {"edge_u", {2, 0, 0}},
        {"edge_v", {0, 0, 1}}},
       1,
       VQ_LIGHT_AREA_R_EDGE_U,
       2,
       VQ_LIGHT_AREA_S_RADIUS},
      {{{"type", "disc"}, {"position", {0, 4, 0}}, {"radius", 0.5}},
       2,
       VQ_LIGHT_AREA_D_RADIUS,
       0.5,
       VQ_LIGHT_AREA_C_AXIS},
      {{{"type", "sphere"}, {"position", {0, 4, 0}}, {"radius", 0.25}},
       3,
       VQ_LIGHT_AREA_S_RADIUS,
       0.25,
       VQ_LIGHT_AREA_D_NORMAL},
      {{{"type", "cylinder"}, {"position", {0, 4, 0}}, {"radius", 0.1}, {"axis", {0, 1.5, 0}}},
       4,
       VQ_LIGHT_AREA_C_RADIUS,
       0.1,
       VQ_LIGHT_AREA_D_RADIUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.light.dump());
    load(scene_with(c.light));
    // The name leads to the instance, and VQ_INST_ITEM leads from there to the light element. The
    // transform is asked of the instance further down, the shape of the element.
    const VTag inst = light("lamp");
    VTag item = 0;
    ASSERT_TRUE(mi_query(VQ_INST_ITEM, nullptr, inst, &item, nullptr));
    int32_t area = -1;
    // Start values that no case expects, so a query that reports success without writing is
    // caught.
    VVector origin{9, 9, 9};
    ASSERT_TRUE(mi_query(VQ_LIGHT_AREA, nullptr, item, &area, nullptr));
    ASSERT_TRUE(mi_query(VQ_LIGHT_ORIGIN, nullptr, item, &origin, nullptr));
    EXPECT_EQ(area, c.area_type);
    // The origin is zero even for the point light placed at (1, 2, 3): the position is held in the
    // instance's transform and the element stays at the origin of light space.
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(origin.z, 0.0f);
    // The light element holds what the queries answer, at its fixed places.
    const auto* bytes = static_cast<const unsigned char*>(mi_db_access(item));
    int32_t at4;
    // Copying the bytes avoids reading an int through a pointer to unsigned char, for which
    // neither type nor alignment would be right.
    std::memcpy(&at4, bytes + 4, 4);
    EXPECT_EQ(at4, c.area_type);
    if (c.query) {
      // Room for three floats, because the rectangle's edge query answers with a vector; a radius
      // needs just the first.
      float f[3] = {-1, -1, -1};
      ASSERT_TRUE(mi_query(c.query, nullptr, item, f, nullptr));
      EXPECT_EQ(f[0], c.expect);
      float raw;
      // The offset depends on the shape: the disc's and the cylinder's radius lie at byte 84, the
      // rectangle's first edge and the sphere's radius at byte 72.
      std::memcpy(
          &raw,
          bytes +
              (c.query == VQ_LIGHT_AREA_D_RADIUS || c.query == VQ_LIGHT_AREA_C_RADIUS ? 84 : 72),
          4);
      EXPECT_EQ(raw, c.expect);
    }
    // Ends the access begun by mi_db_access(); bytes is not read after this.
    mi_db_unpin(item);
    float ignored[3];
    EXPECT_FALSE(mi_query(c.foreign, nullptr, item, ignored, nullptr));
    // Query 4: the instance's transform, light space to internal space.
    float m[16];
    ASSERT_TRUE(mi_query(VQ_INST_TRANSFORM, nullptr, inst, m, nullptr));
    // Element 13 is row 3, column 1 of the 4 x 4 matrix, the y part of the translation: 2 for the
    // point light, 4 for the others.
    EXPECT_EQ(m[13], c.light["position"][1].get<float>());
    // The next pass loads another light called "lamp", so this one must be gone before it is
    // looked up by name.
    rt().clear_scene();
  }
  // The cylinder's half-axis and the disc's normal, in light space.
  load(scene_with(
      {{"type", "cylinder"}, {"position", {0, 4, 0}}, {"radius", 0.1}, {"axis", {0, 0, 2}}}));
  VVector axis{};
  // Here the instance tag goes straight into the query, unlike in the loop above, so shape queries
  // have to accept an instance as well as its element.
  ASSERT_TRUE(mi_query(VQ_LIGHT_AREA_C_AXIS, nullptr, light("lamp"), &axis, nullptr));
  EXPECT_EQ(axis.z, 2.0f);
  rt().clear_scene();
  load(scene_with({{"type", "disc"}, {"position", {0, 4, 0}}, {"radius", 1}}));
  VVector normal{};
  ASSERT_TRUE(mi_query(VQ_LIGHT_AREA_D_NORMAL, nullptr, light("lamp"), &normal, nullptr));
  // With neither rotate nor direction given, a disc faces along the negative z axis of light
  // space.
  EXPECT_EQ(normal.z, -1.0f);
}

TEST_F(AreaLightTest, SamplesLieOnTheShapeOnTheSideThatFacesThePoint) {
  // Each light faces the lit point (0, 0, 0) from above; direction [0, -1, 0]
  // turns light-space -z downward.
  struct Case {
    json light;
    // Checks a sample s (light space) of the light seen from p (light space).
    std::function<void(VVector s, VVector p)> on_shape;
  } cases[] = {
      {{{"type", "rectangle"}, {"edge_u", {2, 0, 0}}, {"edge_v", {0, 0, 1}}},
       [](VVector s, VVector) {
         // The edges span the rectangle's plane: the world z edge becomes light-space y. Edge
         // lengths 2 and 1, centred on the position, give half extents of 1 and 0.5.
         EXPECT_NEAR(s.z, 0, 1e-5);
         EXPECT_LE(std::fabs(s.x), 1.0f);
         EXPECT_LE(std::fabs(s.y), 0.5f);
       }},
      {{{"type", "disc"}, {"radius", 0.5}, {"direction", {0, -1, 0}}},
       [](VVector s, VVector) {
         EXPECT_NEAR(s.z, 0, 1e-5);
         EXPECT_LE(std::hypot(s.x, s.y), 0.5f + 1e-5f);
       }},
      {{{"type", "sphere"}, {"radius", 0.5}},
       [](VVector s, VVector p) {
         EXPECT_NEAR(vh::vlength(s), 0.5f, 1e-5);
         // A sample on the far half would have a negative dot product with p, since a sphere's
         // normal at s points along s.
         EXPECT_GE(vh::vdot(s, p), 0.0f);  // the half toward the point
       }},
      {{{"type", "cylinder"}, {"radius", 0.25}, {"axis", {0, 0, 1}}, {"direction", {1, 0, 0}}},
       [](VVector s, VVector p) {
         EXPECT_NEAR(std::hypot(s.x, s.y), 0.25f, 1e-5);
         // The axis is a half-axis: length 1 lets samples reach from -1 to 1 along z.
         EXPECT_LE(std::fabs(s.z), 1.0f + 1e-5f);
         // The normal of the cylinder's side has no z part, so the facing test leaves z out.
         // Direction [1, 0, 0] lays the axis level, which puts the lit point beside the cylinder
         // and not off one of its ends.
         EXPECT_GE(s.x * p.x + s.y * p.y, 0.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.light.dump());
    json l = c.light;
    l["position"] = {0, 3, 0};
    // A grid of 3 by 2, hence the 6 samples expected after the loop.
    l["samples"] = {3, 2};
    load(scene_with(l));
    const VTag tag = light("lamp");
    VState* st = &sample.state;
    st->point = {0, 0, 0};
    st->normal = {0, 1, 0};
    st->pri = nullptr;
    VColor c0;
    VVector dir;
    float cosine;
    int n = 0, delivered = 0;
    // mi_point_to_light() takes no light argument, so the state has to name the light before the
    // first conversion.
    st->light_instance = tag;
    VVector p;
    mi_point_to_light(st, &p, &st->point);
    // n carries the sample number from one call to the next and must start at 0; the call returns
    // false once the samples are used up.
    while (mi_sample_light(&c0, &dir, &cosine, st, tag, &n)) {
      ++delivered;
      // The t_light_origin shader returns data in place of a colour: the sample's position in r, g
      // and b, and the light's tag in a.
      EXPECT_EQ(c0.a, static_cast<float>(tag));
      VVector s;
      const VVector at{c0.r, c0.g, c0.b};
      mi_point_to_light(st, &s, &at);
      c.on_shape(s, p);
    }
    // The loop's own count and the sampler's counter have to agree; a skipped sample would leave
    // delivered behind n.
    EXPECT_EQ(delivered, 6);
    EXPECT_EQ(n, 6);
    rt().clear_scene();
    // Drops the light tag and the point set above, which belong to the scene just cleared.
    sample.reset();
  }
}

TEST_F(AreaLightTest, RaysSeeVisibleLightsWithTheirOwnRayType) {
  // The camera looks down at a light between it and the floor; the floor is
  // a mirror, transparent or plain, and the light hangs above or below it.
  struct Case {
    const char* what;
    json light;
    json floor;     // the floor material
    // The camera is at height 10 and the floor at 0. A light at 4 is met directly, one at -3 after
    // passing through the floor, and one at 30, above the camera, after reflection.
    float light_y;  // height of the light
    // The last number gives just a sign and is not compared as a value.
    VColor expect;  // centre pixel: ray type, call type, light named, sign of dot_nd
  } cases[] = {
      {"a disc seen by the eye",
       {{"type", "disc"}, {"radius", 3}, {"rotate", {90, 0, 0}}},
       json::object(),
       4,
       {0, 2, 1, -1}},
      {"a sphere seen by the eye",
       {{"type", "sphere"}, {"radius", 1}},
       json::object(),
       4,
       {0, 2, 1, -1}},
      {"a cylinder seen by the eye",
       {{"type", "cylinder"}, {"radius", 1}, {"axis", {3, 0, 0}}},
       json::object(),
       4,
       {0, 2, 1, -1}},
      {"a rectangle seen by the eye",
       {{"type", "rectangle"}, {"edge_u", {3, 0, 0}}, {"edge_v", {0, 0, 3}}},
       json::object(),
       4,
       {0, 2, 1, -1}},
      {"seen through a transparent floor",
       {{"type", "sphere"}, {"radius", 1}},
       {{"diffuse", {0, 0, 0, 1}}, {"transparency", {1, 1, 1, 1}}},
       -3,
       {1, 2, 1, -1}},
      {"seen in a mirror",
       {{"type", "sphere"}, {"radius", 4}},
       {{"diffuse", {0, 0, 0, 1}}, {"reflection", {1, 1, 1, 1}}},
       30,
       {2, 2, 1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json l = c.light;
    l["position"] = {0, c.light_y, 0};
    l["visible"] = true;
    json doc = scene_with(l, "t_emitter");
    // Index 1 is the floor in scene_with(); an empty object leaves its material at the defaults.
    doc["shaders"][1]["params"] = c.floor;
    vh::RenderOptions o;
    o.threads = 1;
    const vh::Image im = vh::render(load(doc), o);
    // An 8 x 8 image has no middle pixel, so this takes (4, 4), next to the centre. With four
    // floats to a pixel it starts at float (4 * 8 + 4) * 4 = 144.
    const float* px = &im.rgba[(4 * im.width + 4) * 4];
    EXPECT_EQ(px[0], c.expect.r);
    EXPECT_EQ(px[1], c.expect.g);
    EXPECT_EQ(px[2], c.expect.b);
    // The sign is checked for eye rays, type 0, alone.
    if (c.expect.r == 0) {
      EXPECT_LT(px[3], 0.0f);  // the normal faces the ray
    }
    rt().clear_scene();
  }
  // Lights are not seen unless marked visible, nor from behind something opaque.
  for (float y : {4.0f, -3.0f}) {
    json l = {{"type", "sphere"}, {"radius", 1}, {"position", {0, y, 0}}};
    // The light at 4 is in the ray's way but unmarked; the one at -3 is marked but lies under the
    // default floor.
    if (y < 0) l["visible"] = true;
    vh::RenderOptions o;
    const vh::Image im = vh::render(load(scene_with(l, "t_emitter")), o);
    const float* px = &im.rgba[(4 * im.width + 4) * 4];
    // Which colour the floor gives does not matter here, just that the pixel is not the result of
    // a light call, type 2.
    EXPECT_NE(px[1], 2.0f) << y;  // not a light call
    rt().clear_scene();
  }
}

TEST_F(AreaLightTest, BadLightsNameTheirPlace) {
  struct Case {
    json light;
    // A part of the expected text, starting with the JSON path of the offending key. Where two
    // keys clash, the path stops at the light itself.
    const char* message;
  } cases[] = {
      {{{"type", "disc"}, {"position", {0, 1, 0}}}, "lights[0].radius: missing"},
      {{{"type", "sphere"}, {"position", {0, 1, 0}}, {"radius", -1}},
       "lights[0].radius: expected a radius above 0"},
      {{{"type", "cylinder"}, {"position", {0, 1, 0}}, {"radius", 1}, {"axis", {0, 0, 0}}},
       "lights[0].axis: expected a half-axis"},
      {{{"type", "point"}, {"position", {0, 1, 0}}, {"visible", true}},
       "lights[0].visible: a point light does not take this"},
      {{{"type", "sphere"}, {"position", {0, 1, 0}}, {"radius", 1}, {"axis", {0, 0, 1}}},
       "lights[0].axis: a sphere light"},
      {{{"type", "rectangle"},
        {"position", {0, 1, 0}},
        {"edge_u", {1, 0, 0}},
        {"edge_v", {0, 0, 1}},
        {"rotate", {0, 0, 0}}},
       "lights[0].rotate: a rectangle light"},
      {{{"type", "disc"},
        {"position", {0, 1, 0}},
        {"radius", 1},
        {"rotate", {0, 0, 0}},
        {"direction", {0, -1, 0}}},
       "lights[0]: give either rotate or direction"},
      {{{"type", "disc"}, {"position", {0, 1, 0}}, {"radius", 1}, {"direction", {0, 0, 0}}},
       "lights[0].direction: expected a non-zero direction"},
      {{{"type", "disc"}, {"position", {0, 1, 0}}, {"radius", 1}, {"scale", 0}},
       "lights[0].scale: expected non-zero scales"},
      {{{"type", "tube"}, {"position", {0, 1, 0}}}, "lights[0].type: unknown light type \"tube\""},
  };
  for (const Case& c : cases) {
    try {
      load(scene_with(c.light));
      // Reached when load() accepts the bad light; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.light.dump();
    } catch (const vh::InputError& e) {
      // Searches for the text inside the message, so the loader may put more around it. An
      // exception of another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
