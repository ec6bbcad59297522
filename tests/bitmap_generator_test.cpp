// The bitmap through the library's UV generator on real hits of the sample
// square: texels at texel centres, tiling, filtering over the pixel
// footprint, and bump vectors along the surface.
#include <cmath>

#include "fixture.h"
#include "vrel/texture_requests.h"
#include "vrelhost/images.h"
#include "vrelhost/shade_scene.h"

namespace {

using vt::json;

constexpr float k255 = 1.0f / 255.0f;

// Texel (x, y) of the ramp: r = 40 x, g = 40 y, b = 20 (x + y), in 255ths.
VColor ramp_texel(int x, int y) {
  return VColor{x * 40 * k255, y * 40 * k255, (x + y) * 20 * k255, 1};
}

class BitmapGeneratorTest : public vt::HostTest {
 protected:
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  void build(const json& gen, const json& bitmap, int resolution = 64) {
    std::vector<VColor> px;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) px.push_back(ramp_texel(x, y));
    json g = {{"tile_u", true}, {"tile_v", true}};
    g.update(gen);
    add("uv", "vrel_base_UVGenerator", g);
    json b = {{"image", vh::add_image(rt(), "ramp", 4, 4, px, vh::PixelFormat::U8)},
              {"coordinates", "uv"}};
    b.update(bitmap);
    add("bm", "vrel_Bitmap", b);
    world = vh::install_shade_scene(vh::ShadeScene{}, resolution, resolution);
    rt().init();
  }
  VColor shade(float u, float v, int kind = kRequestColor) {
    VState* st = path.aim_at_square(world, &sample.context, u, v);
    EXPECT_NE(st, nullptr);
    RequestRecord record{kind, 0, 0};
    VColor c{-7, -7, -7, -7};
    EXPECT_TRUE(rt().call(rt().find("bm"), &c, st, &record, VSHADER_TEXTURE));
    return c;
  }
  vh::ShadeWorld world;
  vh::RayPath path;
};

void expect_color(const VColor& c, const VColor& e, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, e.r, tol) << what;
  EXPECT_NEAR(c.g, e.g, tol) << what;
  EXPECT_NEAR(c.b, e.b, tol) << what;
  EXPECT_NEAR(c.a, e.a, tol) << what;
}

TEST_F(BitmapGeneratorTest, TexelCentresPointSampledAndFilteredWithoutBlur) {
  // Without blur the box has no size: the full-resolution sampler at the
  // texel centre returns the texel.
  for (const json& bitmap : {json{{"filtering", 2}}, json{{"filtering", 1}}}) {
    build({{"blur", 0.0}, {"tiling_u", 2.0}}, bitmap);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const std::string what =
            bitmap.dump() + " texel " + std::to_string(x) + "," + std::to_string(y);
        // Two tiles along u: the texel centre recurs at u and u + 1/2.
        expect_color(shade((x + 0.5f) / 8.0f, (y + 0.5f) / 4.0f), ramp_texel(x, y), 1e-6f, what);
        expect_color(shade(0.5f + (x + 0.5f) / 8.0f, (y + 0.5f) / 4.0f), ramp_texel(x, y), 1e-6f,
                     what);
      }
    rt().clear_scene();
  }
}

TEST_F(BitmapGeneratorTest, AFineCheckerSeenFromAfarFiltersToGrey) {
  // Black and white texels of a 64 x 64 image, half the square to a pixel:
  // the footprint covers 32 texels, so the lookup blends pyramid levels in
  // which every texel is the mean 0.5, stored as 128 / 255. Point sampling
  // keeps a single texel.
  std::vector<VColor> px;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float w = (x + y) % 2 ? 1.0f : 0.0f;
      px.push_back(VColor{w, w, w, 1});
    }
  for (int filtering : {1, 2}) {
    const VTag checker = vh::add_image(rt(), "checker", 64, 64, px, vh::PixelFormat::U8);
    build(json::object(), {{"filtering", filtering}, {"image", checker}}, 2);
    const VColor c = shade(0.3f, 0.6f);
    if (filtering == 1) {
      expect_color(c, VColor{128 * k255, 128 * k255, 128 * k255, 1}, 1e-6f, "filtered");
    } else {
      EXPECT_TRUE(c.r == 0.0f || c.r == 1.0f) << c.r;
    }
    rt().clear_scene();
  }
}

TEST_F(BitmapGeneratorTest, BumpFollowsTheSurfaceDirections) {
  // Intensity grows along u (+x on the square) and along v (+y): the bump
  // vector points against both, in the square's plane.
  build(json::object(), {{"filtering", 2}});
  // Just below a texel boundary, so that one pixel's step crosses it.
  const VColor b = shade(0.49f, 0.49f, kRequestBump);
  EXPECT_LT(b.r, 0.0f);
  EXPECT_LT(b.g, 0.0f);
  EXPECT_NEAR(b.b, 0.0f, 1e-6f);
  EXPECT_EQ(b.a, -7.0f);
}

}  // namespace
