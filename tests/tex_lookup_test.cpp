// The texture lookup node: slots and their stand-in colours, the gamma,
// plain and filtered lookups, and an index outside the eight slots.
#include <cmath>

#include "fixture.h"
#include "vrelhost/images.h"
#include "vrelhost/shade_scene.h"

namespace {

using vt::json;

class TexLookupHost : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    vt::load_standins();
    // 16 x 16 texels, one-texel stripes along u: 0.2 on even columns, 0.8 on odd.
    std::vector<VColor> px;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float v = x % 2 ? 0.8f : 0.2f;
        px.push_back(VColor{v, v, v, 1});
      }
    stripes_ = vh::add_image(rt(), "stripes", 16, 16, px, vh::PixelFormat::Float);
    add("uv", "vrel_standin_uv_remap");
    add("fails", "t_fail");
  }
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  json params(json extra) {
    json p = {{"uv_coords", "=uv"},
              {"texture_2", stripes_},
              {"texture_3", "fails"},
              {"texture_index", 2},
              {"color_2", {0.25, 0.5, 1.0, 0.0}},
              {"color_3", {0.36, 0.64, 0.04, 0.16}},
              {"color_4", {0.1, 0.2, 0.3, 0.4}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
  }
  // Shades the lookup at (u, v) of the square seen by an orthographic
  // camera of `side` x `side` pixels.
  VColor shade(const std::string& name, float u, float v, int side = 64, float focal = 2) {
    const vh::ShadeWorld world = vh::install_shade_scene(
        vh::parse_shade_scene({{"camera", {{"focal", focal}}}}, "state"), side, side);
    rt().init();
    vh::RayPath path;
    VState* st = path.aim_at_square(world, &sample.context, u, v);
    VColor c{-1, -1, -1, -1};
    EXPECT_TRUE(rt().call(rt().find(name), &c, st, nullptr, VSHADER_TEXTURE));
    return c;
  }
  VTag stripes_ = 0;
};

void expect_color(const VColor& c, float r, float g, float b, float a, float tol = 1e-5f) {
  EXPECT_NEAR(c.r, r, tol);
  EXPECT_NEAR(c.g, g, tol);
  EXPECT_NEAR(c.b, b, tol);
  EXPECT_NEAR(c.a, a, tol);
}

TEST_F(TexLookupHost, SlotsColoursAndGamma) {
  add("image", "vrel_Utility_TexLookup", params({}));
  add("colours", "vrel_Utility_TexLookup", params({{"use_colors", true}}));
  add("gamma2", "vrel_Utility_TexLookup", params({{"use_colors", true}, {"gamma", 2.0}}));
  add("gamma0", "vrel_Utility_TexLookup", params({{"texture_index", 4}, {"gamma", 0.0}}));
  add("missing", "vrel_Utility_TexLookup", params({{"texture_index", 4}, {"gamma", 0.5}}));
  add("failing", "vrel_Utility_TexLookup", params({{"texture_index", 3}, {"gamma", 2.0}}));
  for (int index : {8, -1, 1 << 20})
    add("out" + std::to_string(index), "vrel_Utility_TexLookup",
        params({{"texture_index", index}, {"gamma", 0.5}}));
  const struct {
    const char* name;
    VColor out;
  } cases[] = {
      {"image", {0.8f, 0.8f, 0.8f, 1.0f}},  // texel 9 at its centre
      {"colours", {0.25f, 0.5f, 1.0f, 0.0f}},
      {"gamma2", {0.5f, std::sqrt(0.5f), 1.0f, 0.0f}},  // alpha included
      {"gamma0", {0.0f, 0.0f, 0.0f, 0.0f}},             // to the power 10000
      {"missing", {0.01f, 0.04f, 0.09f, 0.16f}},        // the slot's colour, gamma-corrected
      {"failing", {0.6f, 0.8f, 0.2f, 0.4f}},
      {"out8", {0, 0, 0, 0}},
      {"out-1", {0, 0, 0, 0}},
      {"out1048576", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt().exit();
    const VColor got = shade(c.name, 9.5f / 16, 0.5f);
    expect_color(got, c.out.r, c.out.g, c.out.b, c.out.a);
  }
}

// Through the filter a pixel four texels wide averages the stripes; plain
// lookups (no coordinate shader, a camera of focal length 1) give the texel.
TEST_F(TexLookupHost, FilteredLookups) {
  add("filtered", "vrel_Utility_TexLookup",
      params({{"filter_on", true}, {"coordinate_shader", "uv"}}));
  add("unfiltered", "vrel_Utility_TexLookup", params({{"filter_on", true}}));
  const struct {
    const char* name;
    int side;
    float focal;
    float out;
  } cases[] = {
      {"filtered", 4, 2, 0.5f},
      {"filtered", 64, 2, 0.8f},
      {"filtered", 4, 1, 0.8f},
      {"unfiltered", 4, 2, 0.8f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.side) + " focal " +
                 std::to_string(c.focal));
    rt().exit();
    const VColor got = shade(c.name, 9.5f / 16, 0.5f, c.side, c.focal);
    EXPECT_NEAR(got.r, c.out, 0.02f);
    EXPECT_EQ(got.a, 1.0f);
  }
}

}  // namespace
