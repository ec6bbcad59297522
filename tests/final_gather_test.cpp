// Final gathering in the preview renderer: the gather rays, what they bring
// back from surfaces and from the sky lights of the sky environment, query
// 142, the option in scene files and determinism over threads.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/render.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/tracer.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

class FinalGather : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("vrel_final_gather_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    vt::HostTest::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  vh::Scene load(const json& doc) {
    const std::string path = (dir_ / "scene.json").string();
    std::ofstream(path) << doc.dump(1);
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    return vh::load_scene(path, ov);
  }
  vh::Image render(const json& doc, int threads = 1, vh::RenderStats* stats = nullptr) {
    vh::RenderOptions o;
    o.threads = threads;
    const vh::Image im = vh::render(load(doc), o, stats);
    rt().clear_scene();
    return im;
  }
  static VColor pixel(const vh::Image& im, int x, int y) {
    const float* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
    return VColor{p[0], p[1], p[2], p[3]};
  }
  fs::path dir_;
};

// A grey floor seen from above, lit by nothing but what final gathering
// brings: its material names a light that is off, and the sky light lights
// the scene only through the sky environment.
json gathered_floor(int rays) {
  return json{
      {"options", {{"resolution", {4, 4}}, {"samples", 2}, {"final_gather", rays}}},
      {"camera",
       {{"position", {0, 5, 0}},
        {"target", {0, 0, 0}},
        {"up", {0, 0, -1}},
        {"orthographic", true},
        {"width", 2}}},
      {"shaders",
       {{{"name", "grey"},
         {"shader", "vrel_standin_material"},
         {"params", {{"diffuse", {0.5, 0.5, 0.5, 1}}, {"lights", {"off"}}}}},
        {{"name", "off"}, {"shader", "vrel_standin_point_light"}, {"params", {{"intensity", 0}}}},
        {{"name", "sky_lamp"},
         {"shader", "vrel_standin_point_light"},
         {"params", {{"color", {1, 0.8, 0.6, 1}}, {"inverse_square", false}}}},
        {{"name", "sky"},
         {"shader", "vrel_SS_Environment"},
         {"params", {{"sky_lights", {"sky"}}, {"background_color", {0.2, 0.3, 0.4, 1}}}}}}},
      {"materials", {{{"name", "grey"}, {"surface", "grey"}}}},
      {"lights",
       {{{"name", "off"}, {"shader", "off"}, {"position", {0, 3, 0}}},
        {{"name", "sky"}, {"shader", "sky_lamp"}, {"position", {0, 50, 0}}}}},
      {"objects", {{{"name", "floor"}, {"type", "plane"}, {"scale", 200}, {"material", "grey"}}}},
      {"environment", "sky"}};
}

TEST_F(FinalGather, SkyLightsLightTheSceneThroughTheGatherRays) {
  vh::RenderStats stats;
  const vh::Image lit = render(gathered_floor(16), 1, &stats);
  // Every gather ray leaves the scene and brings the sky light's colour.
  for (const VColor& p : {pixel(lit, 0, 0), pixel(lit, 3, 2)}) {
    EXPECT_NEAR(p.r, 0.5f, 1e-6f);
    EXPECT_NEAR(p.g, 0.4f, 1e-6f);
    EXPECT_NEAR(p.b, 0.3f, 1e-6f);
  }
  EXPECT_EQ(stats.rays[vh::TraceCounts::kFinalGather], 4u * 4u * 2u * 16u);
  EXPECT_NE(vh::summary_text(vh::Scene{}, stats).find("final gather 512"), std::string::npos);
  // Without final gathering the floor stays black.
  const VColor dark = pixel(render(gathered_floor(0)), 1, 1);
  EXPECT_EQ(dark.r, 0.0f);
  EXPECT_EQ(dark.b, 0.0f);
}

TEST_F(FinalGather, GatherRaysShadeWhatTheyHitAsGatherRaysOverOneBounce) {
  struct Case {
    const char* ceiling;  // the ceiling's surface shader
    VColor want;          // on the grey floor
  } cases[] = {
      // The ray type 20, levels unchanged, spawned by the camera ray.
      {"t_ray", {10.0f, 0.0f, 0.0f, 1.0f}},
      // Query 142 answers 1 while gathering.
      {"t_gathering", {0.5f, 0.5f, 0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    json doc = gathered_floor(9);
    doc["shaders"].push_back({{"name", "probe"}, {"shader", c.ceiling}});
    doc["materials"].push_back({{"name", "probe"}, {"surface", "probe"}});
    doc["objects"].push_back({{"type", "plane"},
                              {"scale", 200},
                              {"rotate", {180, 0, 0}},
                              {"translate", {0, 10, 0}},
                              {"material", "probe"}});
    const VColor p = pixel(render(doc), 2, 1);
    EXPECT_NEAR(p.r, c.want.r, 1e-6f) << c.ceiling;
    EXPECT_NEAR(p.g, c.want.g, 1e-6f) << c.ceiling;
    EXPECT_NEAR(p.b, c.want.b, 1e-6f) << c.ceiling;
  }
  // Outside a gather the query answers 0.
  json doc = gathered_floor(9);
  doc["camera"]["target"] = {0, 10, 0};
  doc["shaders"].push_back({{"name", "probe"}, {"shader", "t_gathering"}});
  doc["environment"] = "probe";
  const VColor sky = pixel(render(doc), 1, 1);
  EXPECT_EQ(sky.r, 0.0f);
  EXPECT_EQ(sky.g, 1.0f);
}

TEST_F(FinalGather, OccludersDarkenAndThePictureIsTheSameOnAnyNumberOfThreads) {
  json doc = gathered_floor(12);
  doc["options"]["resolution"] = {16, 16};
  doc["camera"]["width"] = 6;
  doc["objects"].push_back(
      {{"type", "box"}, {"scale", 1.5}, {"translate", {0, 1.2, 0}}, {"material", "grey"}});
  const vh::Image one = render(doc, 1);
  const vh::Image many = render(doc, 6);
  ASSERT_EQ(one.rgba.size(), many.rgba.size());
  EXPECT_EQ(std::memcmp(one.rgba.data(), many.rgba.data(), one.rgba.size() * sizeof(float)), 0);
  const VColor open = pixel(one, 0, 0), near_box = pixel(one, 5, 8);
  EXPECT_NEAR(open.r, 0.5f, 0.05f);
  EXPECT_LT(near_box.r, 0.9f * open.r);
  EXPECT_GT(near_box.r, 0.0f);
}

TEST_F(FinalGather, RaysPerGatherAreBoundedInSceneFiles) {
  for (const json& bad : {json(-1), json(5000), json(1.5)}) {
    json doc = gathered_floor(0);
    doc["options"]["final_gather"] = bad;
    try {
      load(doc);
      ADD_FAILURE() << bad.dump() << " accepted";
    } catch (const vh::InputError& e) {
      EXPECT_NE(std::string(e.what()).find("options.final_gather: expected an integer"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
