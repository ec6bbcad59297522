// The host's elliptically filtered lookups: the footprint projection against
// the rays of the neighbouring pixels, the raster-to-texture transform, and
// the lookup's filter, limits, texel interpolation, channels and images.
#include <cmath>
#include <random>
#include <thread>

#include "fixture.h"
#include "vrelhost/images.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/texture_filter.h"

namespace {

using vh::PixelFormat;
using vt::json;

VFilterRequest request(float ecc = 20, float minor = 0, float radius = 0.5f, int bilinear = 1) {
  return VFilterRequest{ecc, minor, radius, bilinear};
}

class TextureFilter : public vt::HostTest {
 protected:
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  VTag image(int w, int h, const std::function<VColor(int, int)>& texel,
             PixelFormat format = PixelFormat::Float) {
    std::vector<VColor> px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px.push_back(texel(x, y));
    return vh::add_image(rt(), "test", w, h, px, format);
  }
  // A lookup at (u, v) whose footprint spans du, dv (texture units per
  // raster unit, along u for x and v for y).
  VColor lookup(VTag tag, float u, float v, float du, float dv, VFilterRequest r = request(),
                bool expect_ok = true) {
    float m[16] = {du, 0, 0, 0, 0, dv, 0, 0, u, v, 1, 0, 0, 0, 0, 1};
    VColor c{-1, -1, -1, -1};
    EXPECT_EQ(mi_lookup_filter_color_texture(&c, &sample.state, tag, &r, m) != 0, expect_ok);
    return c;
  }
};

// The texture positions are those of the rays through the neighbouring
// raster positions, for an orthographic and an oblique perspective view and
// behind a panel the ray passes straight through.
TEST_F(TextureFilter, ProjectionFollowsTheNeighbouringRays) {
  const json oblique = {{"camera",
                         {{"orthographic", false},
                          {"position", {0.2, -1.0, 1.5}},
                          {"look_at", {0.5, 0.5, 0}},
                          {"up", {0, 0, 1}},
                          {"focal", 1.5}}}};
  json behind = oblique;
  behind["panels"] = {{{"center", {0.35, -0.25, 0.75}},
                       {"normal", {0, -1, 1}},
                       {"size", 4},
                       {"ray", "transparent"}}};
  const struct {
    const char* what;
    json settings;
  } scenes[] = {{"orthographic", json::object()}, {"oblique", oblique}, {"behind a panel", behind}};
  for (const auto& s : scenes)
    for (float scale : {0.3f, 1.0f}) {
      SCOPED_TRACE(std::string(s.what) + " scale " + std::to_string(scale));
      const vh::ShadeWorld world =
          vh::install_shade_scene(vh::parse_shade_scene(s.settings, "state"), 64, 48);
      vh::RayPath path, neighbour;
      VState* st = path.trace_from_raster(world, &sample.context, 30.5f, 20.5f);
      ASSERT_NE(st->pri, nullptr);
      EXPECT_EQ(st->parent != nullptr, s.settings.contains("panels"));
      VVector p[3], t[3];
      ASSERT_TRUE(mi_texture_filter_project(p, t, st, scale, 0));
      EXPECT_NEAR(p[1].x - p[0].x, scale, 1e-5f);
      EXPECT_NEAR(p[2].y - p[0].y, scale, 1e-5f);
      for (int k = 0; k < 3; ++k) {
        VState* n = neighbour.trace_from_raster(world, &sample.context, p[k].x, p[k].y);
        ASSERT_NE(n->pri, nullptr);
        EXPECT_NEAR(t[k].x, n->tex_list[0].x, 2e-5f) << k;
        EXPECT_NEAR(t[k].y, n->tex_list[0].y, 2e-5f) << k;
      }
    }
}

TEST_F(TextureFilter, ProjectionNeedsAHitAndATextureSpace) {
  const vh::ShadeWorld world = vh::install_shade_scene(vh::ShadeScene{}, 32, 32);
  vh::RayPath path;
  VState* st = path.trace_from_raster(world, &sample.context, 10.5f, 10.5f);
  VVector p[3], t[3];
  EXPECT_FALSE(mi_texture_filter_project(p, t, st, 0.3f, 1));  // one texture space
  EXPECT_FALSE(mi_texture_filter_project(p, t, st, 0.3f, -1));
  EXPECT_FALSE(mi_texture_filter_project(p, t, st, 0.0f, 0));
  EXPECT_FALSE(mi_texture_filter_project(p, t, st, NAN, 0));
  void* pri = st->pri;
  st->pri = nullptr;
  EXPECT_FALSE(mi_texture_filter_project(p, t, st, 0.3f, 0));
  st->pri = pri;
  EXPECT_TRUE(mi_texture_filter_project(p, t, st, 0.3f, 0));
}

TEST_F(TextureFilter, TransformSolvesTheRasterToTextureMap) {
  const VVector p[3] = {{10, 20, 0}, {11, 21, 0}, {9, 21, 0}};
  // du/dx 0.1, dv/dx 0.02, du/dy -0.04, dv/dy 0.08.
  const float j[4] = {0.1f, 0.02f, -0.04f, 0.08f};
  VVector t[3];
  for (int k = 0; k < 3; ++k) {
    const float dx = p[k].x - p[0].x, dy = p[k].y - p[0].y;
    t[k] = VVector{0.3f + dx * j[0] + dy * j[2], 0.6f + dx * j[1] + dy * j[3], 0};
  }
  float m[16];
  ASSERT_TRUE(mi_texture_filter_transform(m, p, t));
  const float want[16] = {j[0], j[1], 0, 0, j[2], j[3], 0, 0, 0.3f, 0.6f, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-6f) << i;
  // Points on one line, or values that are not finite, give no transform.
  const VVector line[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  EXPECT_FALSE(mi_texture_filter_transform(m, line, t));
  VVector bad[3] = {t[0], t[1], {NAN, 0, 0}};
  EXPECT_FALSE(mi_texture_filter_transform(m, p, bad));
}

// At a tiny footprint the lookup is the bilinear texel lookup of
// mi_lookup_color_texture, same texel centres, v = 0 at the bottom row.
TEST_F(TextureFilter, TinyFootprintsMatchThePlainLookup) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const VTag tag = image(16, 8, [&](int, int) {
    return VColor{unit(rng), unit(rng), unit(rng), unit(rng)};
  });
  for (const auto& uv : {std::array<float, 2>{0.03125f, 0.0625f}, {0.4f, 0.7f}, {0.91f, 0.13f}}) {
    const VColor c = lookup(tag, uv[0], uv[1], 1e-6f, 1e-6f);
    VColor want;
    const VVector at{uv[0], uv[1], 0};
    ASSERT_TRUE(mi_lookup_color_texture(&want, &sample.state, tag, &at));
    EXPECT_NEAR(c.r, want.r, 1e-4f);
    EXPECT_NEAR(c.g, want.g, 1e-4f);
    EXPECT_NEAR(c.b, want.b, 1e-4f);
    EXPECT_NEAR(c.a, want.a, 1e-4f);
  }
}

// A checker of 4-texel cells, and bands of 4 rows: at a cell's centre a
// footprint of a few texels sees the cell; a large one the average; the
// minor-radius limit keeps it sharp, and an eccentricity limit of 1 turns a
// footprint long along the bands into a circle that crosses them.
TEST_F(TextureFilter, FilterAndItsLimits) {
  const VTag checker = image(64, 64, [](int x, int y) {
    const float v = ((x / 4) + (y / 4)) % 2 ? 0.0f : 1.0f;
    return VColor{v, v, v, 1};
  });
  const VTag bands = image(64, 64, [](int, int y) {
    const float v = (y / 4) % 2 ? 1.0f : 0.0f;
    return VColor{v, v, v, 1};
  });
  const float centre = 6.0f / 64;  // of a white cell (1, 1) of the bands
  const float texel = 1.0f / 64;
  const struct {
    const char* what;
    VTag tag;
    float du, dv;
    VFilterRequest r;
    float lo, hi;
  } cases[] = {
      {"a cell", checker, texel, texel, request(), 0.95f, 1.0f},
      {"many cells", checker, 48 * texel, 48 * texel, request(), 0.4f, 0.6f},
      {"many cells, minor radius 1", checker, 48 * texel, 48 * texel, request(20, 1), 0.9f, 1.0f},
      {"along a band", bands, 48 * texel, texel, request(64), 0.95f, 1.0f},
      {"along a band, eccentricity 1", bands, 48 * texel, texel, request(1), 0.35f, 0.65f},
      {"a cell's footprint", checker, 4 * texel, 4 * texel, request(), 0.85f, 1.0f},
      {"twice the circle", checker, 4 * texel, 4 * texel, request(20, 0, 1.0f), 0.3f, 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VColor got = lookup(c.tag, centre, centre, c.du, c.dv, c.r);
    EXPECT_GE(got.r, c.lo);
    EXPECT_LE(got.r, c.hi);
    EXPECT_FLOAT_EQ(got.a, 1.0f);
  }
}

TEST_F(TextureFilter, TexelInterpolationAndChannels) {
  const VTag two = image(2, 1, [](int x, int) {
    return x ? VColor{1, 1, 1, 1} : VColor{0, 0, 0, 1};
  });
  EXPECT_NEAR(lookup(two, 0.5f, 0.5f, 1e-6f, 1e-6f, request(20, 0, 0.5f, 1)).r, 0.5f, 1e-4f);
  const float nearest = lookup(two, 0.55f, 0.5f, 1e-6f, 1e-6f, request(20, 0, 0.5f, 0)).r;
  EXPECT_EQ(nearest, 1.0f);

  const uint8_t grey[4] = {51, 51, 51, 51};
  const VTag one = vh::add_image(rt(), "grey", 2, 2, 1, PixelFormat::U8, grey);
  const VColor g = lookup(one, 0.5f, 0.5f, 0.1f, 0.1f);
  EXPECT_NEAR(g.r, 0.2f, 1e-5f);
  EXPECT_NEAR(g.b, 0.2f, 1e-5f);
  EXPECT_EQ(g.a, 1.0f);
  const uint16_t rgb[3] = {0, 65535, 32768};
  const VTag three = vh::add_image(rt(), "rgb", 1, 1, 3, PixelFormat::U16, rgb);
  const VColor c = lookup(three, 0.5f, 0.5f, 0.1f, 0.1f);
  EXPECT_NEAR(c.r, 0.0f, 1e-5f);
  EXPECT_NEAR(c.g, 1.0f, 1e-5f);
  EXPECT_NEAR(c.b, 0.5f, 1e-4f);
  EXPECT_EQ(c.a, 1.0f);
}

TEST_F(TextureFilter, OnlyImagesWithFiniteTransforms) {
  const VTag tag = image(4, 4, [](int, int) { return VColor{0.5f, 0.5f, 0.5f, 1}; });
  add("shader", "vrel_Utility_ColorPassThrough");
  rt().init();
  const VColor miss = lookup(rt().find("shader")->tag, 0.5f, 0.5f, 0.1f, 0.1f, request(), false);
  EXPECT_EQ(miss.r, 0.0f);
  lookup(0, 0.5f, 0.5f, 0.1f, 0.1f, request(), false);
  lookup(tag, NAN, 0.5f, 0.1f, 0.1f, request(), false);
  lookup(tag, 0.5f, 0.5f, INFINITY, 0.1f, request(), false);
  float m[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0.5f, 0.5f, 1, 0, 0, 0, 0, 1};
  VColor c;
  EXPECT_FALSE(mi_lookup_filter_color_texture(&c, &sample.state, tag, nullptr, m));
  const VFilterRequest r = request();
  EXPECT_FALSE(mi_lookup_filter_color_texture(&c, &sample.state, tag, &r, nullptr));
  // Settings out of their ranges fall back to the defaults.
  EXPECT_NEAR(lookup(tag, 0.5f, 0.5f, 0.1f, 0.1f, request(NAN, -1, -2, 7)).r, 0.5f, 1e-5f);
}

// The images of a cleared scene never answer for the images of the next,
// which reuse their tags.
TEST_F(TextureFilter, ClearedScenesForgetTheirImages) {
  const VTag white = image(4, 4, [](int, int) { return VColor{1, 1, 1, 1}; });
  EXPECT_EQ(lookup(white, 0.5f, 0.5f, 0.1f, 0.1f).r, 1.0f);
  rt().clear_scene();
  const VTag black = image(4, 4, [](int, int) { return VColor{0, 0, 0, 1}; });
  EXPECT_EQ(black, white);
  EXPECT_EQ(lookup(black, 0.5f, 0.5f, 0.1f, 0.1f).r, 0.0f);
}

// Threads that look up a new image at once agree, through the texture
// system's first sight of it and the threads' own caches.
TEST_F(TextureFilter, LookupsOnManyThreads) {
  const VTag tag = image(64, 64, [](int x, int y) {
    const float v = ((x / 4) + (y / 4)) % 2 ? 0.0f : 1.0f;
    return VColor{v, v, v, 1};
  });
  constexpr int kThreads = 8;
  std::vector<float> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const VFilterRequest r = request();
      float sum = 0;
      for (int k = 0; k < 64; ++k) {
        float m[16] = {0.05f, 0, 0, 0, 0, 0.05f, 0, 0, k / 64.0f, 0.3f, 1, 0, 0, 0, 0, 1};
        VColor c{};
        mi_lookup_filter_color_texture(&c, nullptr, tag, &r, m);
        sum += c.r;
      }
      got[i] = sum;
    });
  for (auto& t : threads) t.join();
  for (float v : got) EXPECT_EQ(v, got[0]);
  EXPECT_GT(got[0], 0.0f);
}

}  // namespace
