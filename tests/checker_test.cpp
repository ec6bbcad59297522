// The checker through its UV generator on real hits of the sample square:
// hard and filtered edges, request kinds, lazy sides, bump vectors, the
// scene's ignore-transforms flag, the coordinate request record, and the
// generator's refusal of lookup callbacks that are not the library's.
#include <cmath>

#include "fixture.h"
#include "vrel/texture_requests.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

const VColor kColor1{0.0f, 0.0f, 0.0f, 1.0f};
const VColor kColor2{1.0f, 0.5f, 0.25f, 1.0f};

class CheckerTest : public vt::HostTest {
 protected:
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  // A checker over a generator; `gen` and `checker` parameters added to the
  // defaults. Installs a 64 x 64 view of the square.
  void build(const json& gen = json::object(), const json& checker = json::object()) {
    json g = {{"tile_u", true}, {"tile_v", true}};
    g.update(gen);
    add("uv", "vrel_base_UVGenerator", g);
    json c = {{"color1", {kColor1.r, kColor1.g, kColor1.b, kColor1.a}},
              {"color2", {kColor2.r, kColor2.g, kColor2.b, kColor2.a}},
              {"coordinates", "uv"}};
    c.update(checker);
    add("checker", "vrel_Tex_Checker", c);
    world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
    rt().init();
  }
  VState* at(float u, float v) {
    VState* st = path.aim_at_square(world, &sample.context, u, v);
    EXPECT_NE(st, nullptr);
    return st;
  }
  VColor shade(float u, float v, void* arg = nullptr, const char* root = "checker") {
    VColor c{-7.0f, -7.0f, -7.0f, -7.0f};
    EXPECT_TRUE(rt().call(rt().find(root), &c, at(u, v), arg, VSHADER_TEXTURE));
    return c;
  }
  vh::ShadeWorld world;
  vh::RayPath path;
};

void expect_color(const VColor& c, const VColor& e, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, e.r, tol);
  EXPECT_NEAR(c.g, e.g, tol);
  EXPECT_NEAR(c.b, e.b, tol);
  EXPECT_NEAR(c.a, e.a, tol);
}

TEST_F(CheckerTest, HardEdgesWithoutFootprint) {
  build({{"blur", 0.0}});
  expect_color(shade(0.25f, 0.25f), kColor2);
  expect_color(shade(0.75f, 0.25f), kColor1);
  expect_color(shade(0.75f, 0.75f), kColor2);
  expect_color(shade(0.25f, 0.75f), kColor1);
}

TEST_F(CheckerTest, EdgesBlendOverThePixelFootprint) {
  // One pixel of the 64-pixel view is 1/64 in u; a sample on the edge sees
  // half of each side.
  build();
  expect_color(shade(0.5f, 0.25f), {0.5f, 0.25f, 0.125f, 1.0f}, 1e-4f);
  // A quarter pixel inside the side-2 square.
  const VColor c = shade(0.5f - 0.25f / 64.0f, 0.25f);
  EXPECT_NEAR(c.r, 0.75f, 1e-3f);
  // Well inside a square the colour is exact.
  expect_color(shade(0.3f, 0.2f), kColor2);
}

TEST_F(CheckerTest, TilingMirroringAndOffsetsPlaceThePattern) {
  // Four repeats: (0.1, 0.1) lands on (0.4, 0.4) of the pattern.
  build({{"blur", 0.0}, {"tiling_u", 4.0}, {"tiling_v", 4.0}});
  expect_color(shade(0.1f, 0.1f), kColor2);
  expect_color(shade(0.15f, 0.1f), kColor1);  // 0.6 in u
  rt().clear_scene();
  // A quarter offset moves the edge at u = 0.5 to u = 0.75.
  build({{"blur", 0.0}, {"offset_u", 0.25}});
  expect_color(shade(0.6f, 0.25f), kColor2);
  expect_color(shade(0.8f, 0.25f), kColor1);
  rt().clear_scene();
  // Mirrored twice over u: 0.4 lands on 0.8, mirrored back to 0.4.
  build({{"blur", 0.0}, {"tiling_u", 2.0}, {"tile_u", false}, {"mirror_u", true}});
  expect_color(shade(0.4f, 0.25f), kColor2);
  rt().clear_scene();
  build({{"blur", 0.0}, {"tiling_u", 2.0}});
  expect_color(shade(0.4f, 0.25f), kColor1);
}

TEST_F(CheckerTest, TransformsIgnoredByTheSceneFlag) {
  build({{"blur", 0.0}, {"offset_u", 0.25}, {"tiling_u", 4.0}, {"tiling_v", 4.0}});
  // Placed, (0.6, 0.3) lands on (1.4, 1.2).
  expect_color(shade(0.6f, 0.3f), kColor2);
  rt().options.userdata =
      vh::user_data_from_json(rt(), {{"layout", "corvane"}, {"GetIgnoreTextureTransformsFlag", 1}},
                              vh::DataKind::Scene, "scene_data");
  // No offset and no tiling: the square's own coordinates.
  expect_color(shade(0.6f, 0.3f), kColor1);
  expect_color(shade(0.4f, 0.3f), kColor2);
  expect_color(shade(0.4f, 0.7f), kColor1);
}

TEST_F(CheckerTest, RequestKindsOutsideColourAndBumpLeaveTheResultUntouched) {
  build();
  for (const int kind : {-1, 3}) {
    RequestRecord request{kind, 0, 0};
    expect_color(shade(0.25f, 0.25f, &request), {-7.0f, -7.0f, -7.0f, -7.0f}, 0.0f);
  }
  RequestRecord mono{kRequestMono, 0, 0};
  expect_color(shade(0.25f, 0.25f, &mono), kColor2);
}

TEST_F(CheckerTest, WithoutCoordinatesColourIsClearAndBumpIsZero) {
  build(json::object(), {{"coordinates", nullptr}});
  expect_color(shade(0.25f, 0.25f), {0, 0, 0, 0}, 0.0f);
  RequestRecord bump{kRequestBump, 0, 0};
  const VColor g = shade(0.5f, 0.25f, &bump);
  EXPECT_EQ(g.r, 0.0f);
  EXPECT_EQ(g.g, 0.0f);
  EXPECT_EQ(g.b, 0.0f);
  EXPECT_EQ(g.a, -7.0f);  // alpha untouched
}

TEST_F(CheckerTest, ASideWhoseWeightIsUnusedIsNeverCalled) {
  // t_threads counts its calls on this thread: the next direct call tells how
  // often the checker called it.
  add("side", "t_threads");
  build({{"blur", 0.0}}, {{"map2", "side"}});
  auto count = [&] {
    float n = 0.0f;
    rt().call(rt().find("side"), &n, &sample.state, nullptr, VSHADER_TEXTURE);
    return n;
  };
  expect_color(shade(0.75f, 0.25f), kColor1);
  EXPECT_EQ(count(), 1.0f);  // this is the first call
  const VColor c = shade(0.25f, 0.25f);
  EXPECT_EQ(c.r, 2.0f);  // the counter's value is the side's colour
  EXPECT_EQ(count(), 3.0f);
}

TEST_F(CheckerTest, MapsReplaceTheirColoursOnlyWhenSwitchedOn) {
  add("red", "t_color", {{"c", {1, 0, 0, 1}}});
  build({{"blur", 0.0}}, {{"map1", "red"}, {"map2", "red"}, {"map2_on", false}});
  expect_color(shade(0.75f, 0.25f), {1, 0, 0, 1});
  expect_color(shade(0.25f, 0.25f), kColor2);
}

TEST_F(CheckerTest, BumpGradientPointsAcrossTheEdgeAlongTheSurface) {
  build();
  RequestRecord bump{kRequestBump, 0, 0};
  // At u = 0.5 the intensity falls from side 2 to side 1 with increasing u:
  // the gradient points along +u, which is +x on the square.
  const VColor g = shade(0.5f - 0.25f / 64.0f, 0.25f, &bump);
  EXPECT_GT(g.r, 1.0f);
  EXPECT_NEAR(g.g, 0.0f, 1e-4f);
  EXPECT_NEAR(g.b, 0.0f, 1e-4f);
  EXPECT_EQ(g.a, -7.0f);
  // Inside a square there is no gradient.
  const VColor flat = shade(0.25f, 0.25f, &bump);
  EXPECT_EQ(flat.r, 0.0f);
  EXPECT_EQ(flat.g, 0.0f);
}

TEST_F(CheckerTest, ZeroFootprintInBumpModeGivesNoGradient) {
  build({{"blur", 0.0}});
  RequestRecord bump{kRequestBump, 0, 0};
  const VColor g = shade(0.5f, 0.25f, &bump);
  EXPECT_EQ(g.r, 0.0f);
  EXPECT_EQ(g.g, 0.0f);
  EXPECT_EQ(g.b, 0.0f);
}

TEST_F(CheckerTest, GeneratorFillsTheCoordinateRecordItIsGiven) {
  build({{"tiling_u", 2.0}});
  UVCoordRequest rec{};
  rec.marker = kUVCoordMarker;
  rec.flags = kUVCoordUVW | kUVCoordFootprint | kUVCoordDirections;
  rec.u_direction = {9, 9, 9};
  VState* st = at(0.3f, 0.6f);
  st->user = &rec;
  st->user_size = kCoordRequestSize;
  VColor c;
  ASSERT_TRUE(rt().call(rt().find("checker"), &c, st, nullptr, VSHADER_TEXTURE));
  EXPECT_NEAR(rec.uvw.x, 0.6f, 1e-5f);
  EXPECT_NEAR(rec.uvw.y, 0.6f, 1e-5f);
  EXPECT_NEAR(rec.footprint.x, 2.0f / 64.0f, 1e-5f);
  EXPECT_NEAR(rec.footprint.y, 1.0f / 64.0f, 1e-5f);
  // Directions are served in bump mode only.
  EXPECT_EQ(rec.u_direction.x, 9.0f);

  // A record of another size is not the generator's.
  UVCoordRequest other{};
  other.marker = kUVCoordMarker;
  other.flags = kUVCoordUVW;
  st->user = &other;
  st->user_size = kCoordRequestSize - 4;
  ASSERT_TRUE(rt().call(rt().find("checker"), &c, st, nullptr, VSHADER_TEXTURE));
  EXPECT_EQ(other.uvw.x, 0.0f);
}

VColor* foreign_point(VColor* out, VState*, UVLookupRequest*, float, float) {
  ADD_FAILURE() << "the generator called a foreign callback";
  *out = VColor{5, 5, 5, 5};
  return out;
}
VColor* foreign_box(VColor* out, VState*, UVLookupRequest*, float, float, float, float) {
  ADD_FAILURE() << "the generator called a foreign callback";
  *out = VColor{5, 5, 5, 5};
  return out;
}

TEST_F(CheckerTest, ForeignLookupCallbacksAreNoRequest) {
  build({{"tiling_u", 2.0}});
  UVLookupRequest request{};
  request.marker = kUVLookupMarker;
  request.point_lookup = &foreign_point;
  request.box_lookup = &foreign_box;
  request.filtered = 1;
  // Treated as a call without a request: r, g, b are the coordinates.
  const VColor c = shade(0.3f, 0.6f, &request, "uv");
  EXPECT_NEAR(c.r, 0.6f, 1e-5f);
  EXPECT_NEAR(c.g, 0.6f, 1e-5f);
  EXPECT_EQ(c.a, -7.0f);
  request.box_lookup = nullptr;
  const VColor d = shade(0.3f, 0.6f, &request, "uv");
  EXPECT_NEAR(d.r, 0.6f, 1e-5f);
}

TEST_F(CheckerTest, UVCoordinateReturnsCoordinatesAndBlurredFootprint) {
  add("coords", "vrel_UVCoordinate",
      {{"tiling_u", 2.0}, {"blur", 2.0}, {"blur_offset", 0.01}, {"tile_u", true}});
  world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
  rt().init();
  struct {
    VVector uvw, footprint;
  } r{};
  RequestRecord environment{kRequestColor, kCoordinateEnvironment, 0};
  // The record is ignored: the hit surface's coordinates either way.
  ASSERT_TRUE(rt().call(rt().find("coords"), &r, at(0.3f, 0.6f), &environment, VSHADER_TEXTURE));
  EXPECT_NEAR(r.uvw.x, 0.6f, 1e-5f);
  EXPECT_NEAR(r.uvw.y, 0.6f, 1e-5f);
  EXPECT_NEAR(r.footprint.x, 2.0f * 2.0f / 64.0f + 0.01f, 1e-5f);
  EXPECT_NEAR(r.footprint.y, 2.0f / 64.0f + 0.01f, 1e-5f);
  EXPECT_EQ(r.footprint.z, 0.0f);
}

}  // namespace
