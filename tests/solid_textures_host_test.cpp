// The solid textures through the host on real hits of the sample square,
// over an XYZ generator: colour, mono and bump requests, the frame buffer,
// sizes of 0, the request kinds their maps are asked for and the records
// they pass, the level of detail of the noise, the marble's one message and
// the water's wave count.
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "procedural/noise.h"
#include "procedural/vrel_Tex_Cellular.h"
#include "procedural/vrel_Tex_Marble.h"
#include "procedural/vrel_Tex_Smoke.h"
#include "procedural/vrel_Tex_Speckle.h"
#include "procedural/vrel_Tex_Water.h"
#include "procedural/vrel_Tex_Wood.h"
#include "vrel/texture_requests.h"
#include "vrelhost/shade_scene.h"

namespace {

using vt::json;

constexpr float kUntouched = -7.0f;

class SolidTextureTest : public vt::HostTest {
 protected:
  // The tests compare with the patterns computed here, on this program's
  // own copy of the noise tables.
  static void SetUpTestSuite() {
    vt::runtime();
    vh::Sample s;
    vrel::noise_tables_init(&s.state);
  }
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  // `shader` as "tex" over an XYZ generator ("xyz") that tiles the square
  // four times, unless `params` names coordinates of its own.
  void build(const std::string& shader, json params = json::object()) {
    add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}});
    if (!params.contains("coordinates")) params["coordinates"] = "xyz";
    add("tex", shader, params);
    install();
  }
  void install() {
    world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
    rt().init();
  }
  VColor shade(float u, float v, void* arg = nullptr, const char* name = "tex") {
    VState* st = path.aim_at_square(world, &sample.context, u, v);
    EXPECT_NE(st, nullptr);
    VColor c{kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_TRUE(rt().call(rt().find(name), &c, st, arg, VSHADER_TEXTURE));
    return c;
  }
  vh::ShadeWorld world;
  vh::RayPath path;
};

bool same(const VColor& a, const VColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TextureCase {
  const char* shader;
  json params;
  bool bump_alpha_one;     // noise and marble set alpha 1 on bump vectors
  size_t instance_blocks;  // the noise keeps the slice of its noise at its phase beside its means
};

const std::vector<TextureCase>& textures() {
  static const std::vector<TextureCase> cases = {
      {"vrel_Utility_Noise", {{"noise_type", 1}, {"levels", 4}}, true, 2},
      {"vrel_Utility_Noise", {{"noise_type", 2}, {"levels", 4}, {"size", 0.5}}, true, 2},
      {"vrel_Tex_Cellular", {{"size", 0.3}}, false, 1},
      {"vrel_Tex_Cellular", {{"size", 0.3}, {"cell_type", 1}, {"fractal", true}}, false, 1},
      {"vrel_Tex_Marble", {{"size", 1}, {"vein_width", 0.1}}, true, 1},
      {"vrel_Tex_Wood", json::object(), false, 0},
      {"vrel_Tex_Smoke", {{"size", 0.5}}, false, 1},
      {"vrel_Tex_Speckle", {{"size", 4}}, false, 0},
      {"vrel_Tex_Water", {{"wave_count", 4}, {"wave_radius", 3}}, false, 1},
  };
  return cases;
}

TEST_F(SolidTextureTest, EveryTextureShadesItsPatternAndBumpVector) {
  const float points[][2] = {{0.13f, 0.21f}, {0.52f, 0.77f}, {0.81f, 0.34f}, {0.37f, 0.58f}};
  for (const TextureCase& t : textures()) {
    SCOPED_TRACE(std::string(t.shader) + " " + t.params.dump());
    build(t.shader, t.params);
    // Only the shaders with instance data hold memory before the first call.
    EXPECT_EQ(rt().memory.count(), t.instance_blocks);
    RequestRecord mono{kRequestMono, 0, 0}, bump{kRequestBump, 0, 0}, other{3, 0, 0};
    bool colour_varies = false, bump_varies = false;
    VColor first{};
    for (const auto& p : points) {
      const VColor c = shade(p[0], p[1]);
      for (const float v : {c.r, c.g, c.b}) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
      EXPECT_EQ(c.a, 1.0f);
      EXPECT_TRUE(same(shade(p[0], p[1], &mono), c));
      if (&p == &points[0]) first = c;
      colour_varies = colour_varies || !same(c, first);

      const VColor g = shade(p[0], p[1], &bump);
      for (const float v : {g.r, g.g, g.b}) EXPECT_TRUE(std::isfinite(v)) << v;
      EXPECT_EQ(g.a, t.bump_alpha_one ? 1.0f : kUntouched);
      bump_varies = bump_varies || g.r != 0.0f || g.g != 0.0f || g.b != 0.0f;
      // Every kind but colour and mono asks for the bump vector.
      EXPECT_TRUE(same(shade(p[0], p[1], &other), g));
    }
    EXPECT_TRUE(colour_varies);
    EXPECT_TRUE(bump_varies);
    rt().clear_scene();
  }
}

TEST_F(SolidTextureTest, FrameBufferValueOnEyeRaysOnly) {
  for (const TextureCase& t : textures()) {
    SCOPED_TRACE(t.shader);
    json params = t.params;
    params["frame_buffer_value"] = 7;
    build(t.shader, params);
    for (const int ray_type : {VRAY_REFLECT, VRAY_EYE}) {
      rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 1, 1);
      VState* st = path.aim_at_square(world, &sample.context, 0.5f, 0.5f);
      st->type = ray_type;
      st->raster_x = 0.5f;
      st->raster_y = 0.5f;
      VColor c;
      ASSERT_TRUE(rt().call(rt().find("tex"), &c, st, nullptr, VSHADER_TEXTURE));
      int32_t written;
      std::memcpy(&written, &rt().framebuffers.get(0)->data[0], 4);
      EXPECT_EQ(written, ray_type == VRAY_EYE ? 7 : 0);
    }
    rt().clear_scene();
  }
}

TEST_F(SolidTextureTest, SizesOfZeroReadAsTheirStatedSizes) {
  // Each texture at size 0 against the same texture at the size 0 stands
  // for: 0.0001, except for the smoke's colour, which reads it as 1.
  struct Case {
    const char* shader;
    float color_size, bump_size;
  };
  const Case cases[] = {
      {"vrel_Utility_Noise", 0.0001f, 0.0001f}, {"vrel_Tex_Cellular", 0.0001f, 0.0001f},
      {"vrel_Tex_Marble", 0.0001f, 0.0001f},    {"vrel_Tex_Wood", 0.0001f, 0.0001f},
      {"vrel_Tex_Smoke", 1.0f, 0.0001f},        {"vrel_Tex_Speckle", 0.0001f, 0.0001f},
  };
  RequestRecord bump{kRequestBump, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {0.001, 0.001, 0.001}}});
    add("tex", c.shader, {{"size", 0}, {"coordinates", "xyz"}});
    add("color", c.shader, {{"size", c.color_size}, {"coordinates", "xyz"}});
    add("bump", c.shader, {{"size", c.bump_size}, {"coordinates", "xyz"}});
    install();
    for (const float u : {0.2f, 0.7f}) {
      const VColor zero = shade(u, 0.4f);
      for (const float v : {zero.r, zero.g, zero.b}) EXPECT_TRUE(std::isfinite(v));
      EXPECT_TRUE(same(zero, shade(u, 0.4f, nullptr, "color")));
      EXPECT_TRUE(same(shade(u, 0.4f, &bump), shade(u, 0.4f, &bump, "bump")));
    }
    rt().clear_scene();
  }
}

TEST_F(SolidTextureTest, NoiseWithoutCoordinatesIsUniformAndFlat) {
  // Thresholds above every noise value give side 1, which is colour1: the
  // map is switched on but not attached.
  build("vrel_Utility_Noise", {{"coordinates", nullptr},
                               {"color1", {0.2, 0.4, 0.6, 1}},
                               {"threshold_low", 2},
                               {"threshold_high", 3},
                               {"map1_on", true}});
  const VColor c = shade(0.1f, 0.1f);
  EXPECT_TRUE(same(c, VColor{0.2f, 0.4f, 0.6f, 1.0f}));
  EXPECT_TRUE(same(shade(0.9f, 0.6f), c));
  RequestRecord bump{kRequestBump, 0, 0};
  EXPECT_TRUE(same(shade(0.4f, 0.4f, &bump), VColor{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(SolidTextureTest, NoiseFadesToItsMeanOverLargeFootprints) {
  add("sharp", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}, {"blur", 0}});
  add("wide", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}, {"blur_offset", 1.0e6}});
  add("tex", "vrel_Utility_Noise", {{"noise_type", 1}, {"levels", 6}, {"coordinates", "sharp"}});
  add("far", "vrel_Utility_Noise", {{"noise_type", 1}, {"levels", 6}, {"coordinates", "wide"}});
  install();
  // Far beyond a cell per sample every point shows the same mean, which
  // lies between the extremes the sharp samples reach.
  const VColor mean = shade(0.3f, 0.3f, nullptr, "far");
  float lo = 1.0f, hi = 0.0f;
  for (float u = 0.05f; u < 1.0f; u += 0.1f) {
    EXPECT_TRUE(same(shade(u, 0.7f, nullptr, "far"), mean));
    const float r = shade(u, 0.7f).r;
    lo = std::fmin(lo, r);
    hi = std::fmax(hi, r);
  }
  EXPECT_GT(mean.r, lo);
  EXPECT_LT(mean.r, hi);
  EXPECT_NEAR(mean.r, 0.5f, 0.05f);
}

TEST_F(SolidTextureTest, NoiseFollowsAPhaseThatChangesFromSampleToSample) {
  // The attached phase counts its reads on this thread: 1 at the instance
  // init, then 2 at the first sample. That sample must come out as a noise
  // made at phase 2 does.
  add("count", "t_threads");
  add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}});
  add("moving", "vrel_Utility_Noise",
      {{"noise_type", 1}, {"levels", 3}, {"phase", "=count"}, {"coordinates", "xyz"}});
  add("fixed", "vrel_Utility_Noise",
      {{"noise_type", 1}, {"levels", 3}, {"phase", 2}, {"coordinates", "xyz"}});
  install();
  const VColor moving = shade(0.3f, 0.6f, nullptr, "moving");
  EXPECT_TRUE(same(moving, shade(0.3f, 0.6f, nullptr, "fixed")));
  EXPECT_FALSE(same(shade(0.3f, 0.6f, nullptr, "moving"), moving));
}

// A fixed point from t_color as the coordinate shader: it fills no
// coordinate record, so the axes are zero and the texture's own gradient
// vanishes, which leaves only the maps' share of a bump vector.
json fixed_point(VVector p) { return {{"c", {p.x, p.y, p.z, 1}}}; }

TEST_F(SolidTextureTest, BumpMapsAreAskedForTheirKindsThroughLocalRecords) {
  const VVector p{0.31f, 0.47f, 0.23f};
  add("at", "t_color", fixed_point(p));
  add("kind", "t_request_kind");
  add("noise", "vrel_Utility_Noise",
      {{"coordinates", "at"}, {"map1", "kind"}, {"color2", {0.6, 0.6, 0.6, 1}}, {"levels", 3}});
  add("wood", "vrel_Tex_Wood",
      {{"coordinates", "at"}, {"map1", "kind"}, {"color2", {0.6, 0.6, 0.6, 1}}});
  add("smoke", "vrel_Tex_Smoke", {{"coordinates", "at"}, {"map2", "kind"}, {"size", 0.1}});
  add("speckle", "vrel_Tex_Speckle", {{"coordinates", "at"}, {"map2", "kind"}, {"size", 2}});
  install();
  RequestRecord bump{kRequestBump, 0, 0};

  // Noise and wood: the map's colour for kind 0 is black, its vector for
  // kind 2 is (2, 2, 2); the weight is the intensity of the texture's own
  // colour, n x 0.6 with n its pattern value.
  for (const char* name : {"noise", "wood"}) {
    SCOPED_TRACE(name);
    RequestRecord color{kRequestColor, 0, 0};
    const VColor own = shade(0.5f, 0.5f, &color, name);
    const float n = own.r / 0.6f;
    EXPECT_GT(n, 0.0f);
    EXPECT_LT(n, 1.0f);
    const VColor g = shade(0.5f, 0.5f, &bump, name);
    EXPECT_NEAR(g.r, 2.0f - 2.0f * own.r, 1e-5f);
    EXPECT_NEAR(g.b, 2.0f - 2.0f * own.r, 1e-5f);
    EXPECT_EQ(bump.request_kind, kRequestBump);
  }
  // Smoke and speckle: the map's mono value 1 and vector (2, 2, 2), weighted
  // by the pattern value, which for the speckle is not clamped to 1.
  const float smoke =
      vrel::smoke_value(vrel::smoke_offsets(), 4, 1.5f, 0.0f, {p.x / 0.1f, p.y / 0.1f, p.z / 0.1f});
  EXPECT_NEAR(shade(0.5f, 0.5f, &bump, "smoke").r, 2.0f * smoke, 1e-5f);
  const float speckle = vrel::speckle_value({p.x * 5.0f, p.y * 5.0f, p.z * 5.0f});
  EXPECT_NEAR(shade(0.5f, 0.5f, &bump, "speckle").g, 2.0f * speckle, 1e-5f);
  EXPECT_EQ(bump.request_kind, kRequestBump);
}

TEST_F(SolidTextureTest, CellularBlendsItsDivisionMapsBetweenThresholds) {
  const VVector p{0.31f, 0.47f, 0.23f};
  // The value at p when it lies between the bump bands.
  vrel::CellularParams cp{};
  cp.size = 0.2f;
  cp.spread = 0.5f;
  cp.threshold_low = -10.0f;
  cp.threshold_mid = 0.0f;
  cp.threshold_high = 10.0f;
  const VVector at{p.x + 1000.0f, p.y + 1000.0f, p.z + 1000.0f};
  const float h = vrel::cellular_bump_value(vrel::cellular_settings(cp), at, 0.0f).h;
  cp.threshold_low = h - 0.3f;
  cp.threshold_mid = h + 0.3f;
  cp.threshold_high = h + 1.0f;
  const float t = vrel::division_position(vrel::cellular_settings(cp), h);
  add("at", "t_color", fixed_point(p));
  add("kind", "t_request_kind");
  add("tex", "vrel_Tex_Cellular",
      {{"coordinates", "at"},
       {"division_map1", "kind"},
       {"size", cp.size},
       {"spread", cp.spread},
       {"threshold_low", cp.threshold_low},
       {"threshold_mid", cp.threshold_mid},
       {"threshold_high", cp.threshold_high}});
  install();
  // Division 1's map gives intensity 1 for its mono value and (2, 2, 2) for
  // its vector; the cell side has intensity 1 and no vector.
  RequestRecord bump{kRequestBump, 0, 0};
  const VColor g = shade(0.5f, 0.5f, &bump);
  EXPECT_NEAR(g.r, 2.0f * t, 1e-5f);
  EXPECT_NEAR(g.g, 2.0f * t, 1e-5f);
  EXPECT_EQ(g.a, kUntouched);
  EXPECT_EQ(bump.request_kind, kRequestBump);
}

TEST_F(SolidTextureTest, CellularThresholdsFromShadersAreTheirEvaluatedValues) {
  // The instance derives its spans from the block once; one whose thresholds
  // come from shaders derives them from what those shaders give.
  add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}});
  add("low", "t_add", {{"a", 0.25}, {"b", 0.0}});
  add("mid", "t_add", {{"a", 0.5}, {"b", 0.0}});
  add("high", "t_add", {{"a", 0.75}, {"b", 0.0}});
  const json common = {{"coordinates", "xyz"}, {"size", 0.3}, {"variation", 40}};
  json in_place = common, attached = common;
  in_place.update({{"threshold_low", 0.25}, {"threshold_mid", 0.5}, {"threshold_high", 0.75}});
  attached.update(
      {{"threshold_low", "=low"}, {"threshold_mid", "=mid"}, {"threshold_high", "=high"}});
  add("in_place", "vrel_Tex_Cellular", in_place);
  add("attached", "vrel_Tex_Cellular", attached);
  install();
  bool varies = false;
  const VColor first = shade(0.1f, 0.1f, nullptr, "in_place");
  for (int k = 0; k < 16; ++k) {
    const float u = 0.05f + 0.06f * k, v = 0.9f - 0.05f * k;
    const VColor a = shade(u, v, nullptr, "in_place");
    EXPECT_TRUE(same(a, shade(u, v, nullptr, "attached"))) << u << " " << v;
    varies = varies || !same(a, first);
  }
  EXPECT_TRUE(varies);
}

TEST_F(SolidTextureTest, ARecordSharedByThreadsIsNeverWritten) {
  // Every thread passes the same record, as a caller's constant or shared
  // record would be; the bump paths with maps work on copies of their own.
  add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}});
  add("kind", "t_request_kind");
  const json maps = {{"coordinates", "xyz"}, {"map1", "kind"}, {"map2", "kind"}};
  const char* names[] = {"vrel_Utility_Noise", "vrel_Tex_Wood", "vrel_Tex_Smoke",
                         "vrel_Tex_Speckle", "vrel_Tex_Marble"};
  for (const char* n : names) add(n, n, maps);
  add("cellular", "vrel_Tex_Cellular",
      {{"coordinates", "xyz"},
       {"cell_map", "kind"},
       {"division_map1", "kind"},
       {"division_map2", "kind"},
       {"threshold_low", 0.3},
       {"threshold_mid", 0.6}});
  install();
  const RequestRecord shared_record{3, kCoordinateSurface, 0};
  RequestRecord shared = shared_record;
  std::vector<std::thread> pool;
  std::vector<std::vector<float>> seen(4);
  for (int i = 0; i < 4; ++i)
    pool.emplace_back([&, i] {
      vh::Sample s;
      vh::RayPath p;
      for (int k = 0; k < 8; ++k) {
        VState* st = p.aim_at_square(world, &s.context, 0.1f + 0.1f * k, 0.6f);
        for (const char* n : {"vrel_Utility_Noise", "vrel_Tex_Wood", "vrel_Tex_Smoke",
                              "vrel_Tex_Speckle", "vrel_Tex_Marble", "cellular"}) {
          VColor c;
          rt().call(rt().find(n), &c, st, &shared, VSHADER_TEXTURE);
          seen[i].push_back(c.r);
        }
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(std::memcmp(&shared, &shared_record, sizeof shared), 0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
}

TEST_F(SolidTextureTest, MarbleReportsAMissingCoordinateShaderOncePerInstanceOnAllThreads) {
  add("kind", "t_request_kind");
  add("m1", "vrel_Tex_Marble", {{"map1", "kind"}, {"map2", "kind"}});
  add("m2", "vrel_Tex_Marble");
  add("wood", "vrel_Tex_Wood");
  install();
  RequestRecord bump{kRequestBump, 0, 0};
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i)
    pool.emplace_back([&] {
      vh::Sample s;
      for (int k = 0; k < 10; ++k)
        for (const char* n : {"m1", "m2", "wood"}) {
          VColor c;
          rt().call(rt().find(n), &c, &s.state, k % 2 ? &bump : nullptr, VSHADER_TEXTURE);
        }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(rt().messages.count_containing("requires xyz coordinate shader"), 2u);
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 2u);
  // Without a record of the caller's the maps get a colour request of the
  // marble's own (kind 0), never none.
  VColor c;
  ASSERT_TRUE(call("m1", &c));
  EXPECT_TRUE(same(c, VColor{0.0f, 0.0f, 0.0f, 1.0f}));
  // The bump vector of a marble without coordinates is flat, alpha 1.
  ASSERT_TRUE(call("m2", &c, &bump));
  EXPECT_TRUE(same(c, VColor{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(SolidTextureTest, WaterKeepsTheWaveCountItMadeItsWavesFor) {
  // t_count_bits gives the bits of a float count of its calls: as the wave
  // count it is far above the cap at init, and a different count at every
  // later read, which must not reach past the waves made.
  add("count", "t_count_bits");
  add("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {4, 4, 4}}});
  add("tex", "vrel_Tex_Water",
      {{"wave_count", "=count"}, {"wave_radius", 2}, {"coordinates", "xyz"}});
  add("none", "vrel_Tex_Water", {{"wave_count", 0}, {"wave_radius", 2}, {"coordinates", "xyz"}});
  add("one", "vrel_Tex_Water", {{"wave_count", 1}, {"wave_radius", 2}, {"coordinates", "xyz"}});
  install();
  EXPECT_EQ(rt().messages.count_containing("waves are made"), 1u);
  RequestRecord bump{kRequestBump, 0, 0};
  for (const float u : {0.2f, 0.6f}) {
    const VColor c = shade(u, 0.3f);
    EXPECT_TRUE(c.r >= 0.0f && c.r <= 1.0f);
    EXPECT_TRUE(std::isfinite(shade(u, 0.3f, &bump).r));
    // No waves asked for makes one, and divides by 1.
    EXPECT_TRUE(same(shade(u, 0.3f, nullptr, "none"), shade(u, 0.3f, nullptr, "one")));
  }
}

}  // namespace
