// The layer-stack mixer: the 21 blend modes on plain values, and stacks
// through the host (masks, weights, mute, solo, mono, bump vectors, bump and
// shade, failing layers and empty stacks).
#include <cmath>

#include "fixture.h"
#include "utility/vrel_Utility_MultiMixer.h"
#include "vrel/texture_requests.h"

namespace {

using vt::json;

// Uses a fixed absolute tolerance instead of float steps, so that small rounding errors around 0
// are accepted too.
void expect_color(const VColor& c, float r, float g, float b, float a, float tol = 1e-6f) {
  EXPECT_NEAR(c.r, r, tol);
  EXPECT_NEAR(c.g, g, tol);
  EXPECT_NEAR(c.b, b, tol);
  EXPECT_NEAR(c.a, a, tol);
}

// Every mode on two pairs of values, at full and at half opacity (modes 3,
// 4 and 7 to 10 use the opacity inside the formula as well).
TEST(MultiMixer, BlendModes) {
  // Each row holds a base value a, a layer value l, an opacity o and one result per mode, in mode
  // order. Mode 2 at half opacity: the product is 0.1875, and 0.25 + 0.5 (0.1875 - 0.25) =
  // 0.21875. Mode 3 uses the opacity twice: 0.5 x 0.8125 = 0.40625, then 0.25 + 0.5 (0.40625 -
  // 0.25) = 0.328125.
  const struct {
    float a, l, o;
    // Sized by the mode count. If a mode is added, each row needs its value at that index, because
    // entries left out are silently 0.
    float out[vrel::kLayerBlendModeCount];
  } cases[] = {
      {0.25f, 0.75f, 1.0f, {0.75f, 1.0f, 0.1875f, 0.8125f, 0.0f,   0.25f,  0.75f,
                            0.5f,  0.5f, 1.0f,    0.625f,  0.375f, 0.625f, 0.375f,
                            1.0f,  0.0f, 0.25f,   0.75f,   0.75f,  0.25f,  0.75f}},
      {0.25f, 0.75f, 0.5f, {0.5f,    0.625f,   0.21875f, 0.328125f, -0.0625f, 0.25f,   0.5f,
                            0.1875f, 0.28125f, 0.4375f,  0.34375f,  0.3125f,  0.4375f, 0.3125f,
                            0.625f,  0.125f,   0.25f,    0.5f,      0.5f,     0.25f,   0.5f}},
      {0.75f, 0.25f, 1.0f, {0.25f, 1.0f, 0.1875f, 0.8125f, 0.0f,   0.25f,  0.75f,
                            0.5f,  0.5f, 1.0f,    0.625f,  0.625f, 0.375f, 0.65625f,
                            1.0f,  0.0f, 0.75f,   0.25f,   0.25f,  0.75f,  0.25f}},
      {0.75f, 0.25f, 0.5f, {0.5f,    0.875f,   0.46875f, 0.578125f, 0.3125f, 0.5f,    0.75f,
                            0.6875f, 0.59375f, 0.8125f,  0.71875f,  0.6875f, 0.5625f, 0.703125f,
                            0.875f,  0.375f,   0.75f,    0.5f,      0.5f,    0.75f,   0.5f}},
  };
  for (const auto& c : cases)
    for (int32_t mode = 0; mode < vrel::kLayerBlendModeCount; ++mode) {
      SCOPED_TRACE("a " + std::to_string(c.a) + " o " + std::to_string(c.o) + " mode " +
                   std::to_string(mode));
      VColor out;
      // All four channels carry the same value, so one number per mode checks alpha along with
      // rgb.
      ASSERT_TRUE(vrel::blend_layer(mode, VColor{c.a, c.a, c.a, c.a}, VColor{c.l, c.l, c.l, c.l},
                                    c.o, &out));
      expect_color(out, c.out[mode], c.out[mode], c.out[mode], c.out[mode]);
    }
}

TEST(MultiMixer, DivisionsAtTheirLimits) {
  using M = vrel::LayerBlendMode;
  // Each row brings the divisor of its formula to 0: 1 - l for dodge and reflect, l for burn and
  // freeze, 1 - a for glow, a for heat. The expected value is a plain 1 or 0, never an infinity or
  // NaN, and is compared exactly.
  const struct {
    M mode;
    float a, l, out;
  } cases[] = {
      {M::ColorDodge, 0.3f, 1.0f, 1.0f}, {M::ColorBurn, 0.3f, 0.0f, 0.0f},
      {M::Reflect, 0.3f, 1.0f, 1.0f},    {M::Glow, 1.0f, 0.3f, 1.0f},
      {M::Freeze, 0.3f, 0.0f, 0.0f},     {M::Heat, 0.0f, 0.3f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vrel::blend_channel(c.mode, c.a, c.l, 1.0f), c.out) << static_cast<int>(c.mode);
}

TEST(MultiMixer, ChannelsBlendSeparatelyAndUnknownModesLeaveTheColour) {
  const VColor a{0.1f, 0.2f, 0.3f, 0.4f}, l{0.5f, 0.5f, 0.5f, 1.0f};
  VColor out{};
  // Alpha is added like the other channels and not clamped: 0.4 + 1.0 = 1.4.
  ASSERT_TRUE(vrel::blend_layer(static_cast<int32_t>(vrel::LayerBlendMode::Add), a, l, 1.0f, &out));
  expect_color(out, 0.6f, 0.7f, 0.8f, 1.4f);
  // The valid modes are 0 to 20, so -1 and 21 are the nearest values outside. The 9s prove that
  // the output is not written when false is returned.
  for (int32_t mode : {-1, 21, 1000}) {
    VColor untouched{9, 9, 9, 9};
    EXPECT_FALSE(vrel::blend_layer(mode, a, l, 1.0f, &untouched)) << mode;
    expect_color(untouched, 9, 9, 9, 9);
  }
}

// ---------------------------------------------------------------------------
// Through the host.

json layer(const std::string& shader, int mode = 0, float weight = 1.0f, json mask = {1, 1, 1, 1},
           bool muted = false) {
  // An empty shader name becomes a JSON null, which stands for a layer without a shader. The
  // defaults describe a fully visible layer that replaces what is below it.
  return {{"layer_shader", shader.empty() ? json(nullptr) : json(shader)},
          {"mask", mask},
          {"blend_mode", mode},
          {"weight", weight},
          {"muted", muted}};
}

class MultiMixerHost : public vt::HostTest {
 protected:
  // The base class is set up first, then the shaders shared by the tests are added. The mixers
  // refer to them by name.
  void SetUp() override {
    vt::HostTest::SetUp();
    add("red", "vrel_Utility_ColorPassThrough", {{"color", {0.8, 0.2, 0.1, 0.5}}});
    add("grey", "vrel_Utility_ColorPassThrough", {{"color", {0.5, 0.5, 0.5, 1.0}}});
    add("fails", "t_fail");
    // White for colour and mono requests, (0, 0, 0, 1) for bump requests.
    add("by_kind", "vrel_Tex_Output", {{"texture_enabled", false}});
  }
  // The options in extra sit next to "layers" in the same parameter object. It is taken by value,
  // so adding the layers does not touch the caller's copy.
  void mixer(const std::string& name, json layers, json extra = json::object()) {
    extra["layers"] = std::move(layers);
    add(name, "vrel_Utility_MultiMixer", extra);
  }
  VColor run(const std::string& name, bool expect_ok = true) {
    VColor c{-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(call(name, &c) != 0, expect_ok) << name;
    return c;
  }
};

TEST_F(MultiMixerHost, Stacks) {
  // A mask with black rgb hides the layer. Its alpha of 1 does not count.
  mixer("masked_out", {layer("red"), layer("grey", 2, 1.0f, {0, 0, 0, 1})});
  mixer("replace", {layer("red"), layer("grey", 0, 0.5f)});
  mixer("unknown_mode", {layer("red"), layer("grey", 21)});
  // Layer 0 has no layer below to blend with, so its weight scales its rgb: 0.8 x 0.5 = 0.4, with
  // alpha left at 0.5. The weight of 0 then drops the grey layer.
  mixer("base_weight", {layer("red", 0, 0.5f), layer("grey", 0, 0.0f)});
  // The mask's r, g and b average 0.5, and mode 1 adds half of the grey: 0.8 + 0.5 x 0.5 = 1.05.
  // Alpha gets 0.5 + 0.5 x 1 = 1.
  mixer("half_mask", {layer("red"), layer("grey", 1, 1.0f, {0.25, 0.5, 0.75, 0})});
  mixer("muted", {layer("red"), layer("grey", 0, 1.0f, {1, 1, 1, 1}, true)});
  // A failing shader does no harm while its layer has weight 0 or is muted, and a layer without a
  // shader is passed over.
  mixer("skipped_failures", {layer("red"), layer("fails", 0, 0.0f),
                             layer("fails", 0, 1.0f, {1, 1, 1, 1}, true), layer("", 0)});
  // With nothing at the bottom, adding starts from zero and gives the grey itself, alpha included.
  mixer("no_base", {layer(""), layer("grey", 1)});
  mixer("three", {layer("grey"), layer("red", 2), layer("grey", 11)});
  rt().init();
  const struct {
    const char* name;
    VColor out;
  } cases[] = {
      {"masked_out", {0.8f, 0.2f, 0.1f, 0.5f}},
      {"replace", {0.25f, 0.25f, 0.25f, 1.0f}},  // weight scales rgb, not alpha
      {"unknown_mode", {0.8f, 0.2f, 0.1f, 0.5f}},
      {"base_weight", {0.4f, 0.1f, 0.05f, 0.5f}},
      {"half_mask", {1.05f, 0.45f, 0.35f, 1.0f}},  // opacity 0.5
      {"muted", {0.8f, 0.2f, 0.1f, 0.5f}},
      {"skipped_failures", {0.8f, 0.2f, 0.1f, 0.5f}},
      {"no_base", {0.5f, 0.5f, 0.5f, 1.0f}},
      // grey x red = (0.4, 0.1, 0.05, 0.5); overlay with grey: by a below
      // 0.5, 2 a l = a, and at a = 0.5 on alpha, 1 - 2 (0.5)(0.0) = 1.
      {"three", {0.4f, 0.1f, 0.05f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VColor got = run(c.name);
    expect_color(got, c.out.r, c.out.g, c.out.b, c.out.a, 1e-6f);
  }
}

TEST_F(MultiMixerHost, SoloAndSingleLayers) {
  // One layer is always soloed: its weight, mask and mode do not apply.
  mixer("single", {layer("red", 2, 0.25f, {0, 0, 0, 0})});
  // Solo returns layer 1 as it is. Weight 0.1 or mode 2 would give other numbers than the plain
  // grey.
  mixer("solo", {layer("red"), layer("grey", 2, 0.1f)}, {{"solo", true}, {"solo_layer", 1}});
  // Solo indices are clamped to the stack: 9 becomes 1, the grey layer, and -3 below becomes 0,
  // the red one.
  mixer("solo_clamped", {layer("red"), layer("grey")}, {{"solo", true}, {"solo_layer", 9}});
  mixer("solo_below", {layer("red"), layer("grey")}, {{"solo", true}, {"solo_layer", -3}});
  // solo_layer is not set and layer 0 is used. That layer has no shader, so the call fails instead
  // of moving on to the grey one.
  mixer("solo_empty", {layer(""), layer("grey")}, {{"solo", true}});
  mixer("empty", json::array());
  rt().init();
  expect_color(run("single"), 0.8f, 0.2f, 0.1f, 0.5f);
  expect_color(run("solo"), 0.5f, 0.5f, 0.5f, 1.0f);
  expect_color(run("solo_clamped"), 0.5f, 0.5f, 0.5f, 1.0f);
  expect_color(run("solo_below"), 0.8f, 0.2f, 0.1f, 0.5f);
  const VColor untouched = run("solo_empty", false);
  expect_color(untouched, -1, -1, -1, -1);
  // An empty stack succeeds and writes zeros, alpha too, whereas the soloed empty layer above
  // fails and writes nothing.
  expect_color(run("empty"), 0, 0, 0, 0);
}

TEST_F(MultiMixerHost, FailingLayersFailTheStack) {
  // These layers are visible, with weight 1 and no mute, so their failure counts. Neither a good
  // layer above nor one below saves the call, and no partial colour is written.
  mixer("base", {layer("fails"), layer("grey")});
  mixer("upper", {layer("red"), layer("fails", 1)});
  rt().init();
  for (const char* name : {"base", "upper"}) {
    SCOPED_TRACE(name);
    expect_color(run(name, false), -1, -1, -1, -1);
  }
}

// The mix mode is the request kind the layers get: colour and mono ask for
// colours (white), bump asks for vectors; mono averages r, g and b.
TEST_F(MultiMixerHost, MixModes) {
  for (int mode : {0, 1, 2, 7, -1})
    mixer("m" + std::to_string(mode), {layer("red"), layer("by_kind", 1, 0.5f)},
          {{"mix_mode", mode}});
  rt().init();
  // Colour: 0.8 + 0.5 x 1 = 1.3, while alpha adds in full, 0.5 + 1 = 1.5, because the weight
  // scales only rgb. Mono: (1.3 + 0.7 + 0.6) / 3 = 0.8667. Bump: the layer's rgb is 0, so only
  // alpha changes.
  const struct {
    int mode;
    VColor out;
  } cases[] = {
      {0, {1.3f, 0.7f, 0.6f, 1.5f}},  {1, {0.8666667f, 0.8666667f, 0.8666667f, 1.5f}},
      {2, {0.8f, 0.2f, 0.1f, 1.5f}},  {7, {1.3f, 0.7f, 0.6f, 1.5f}},  // outside 0..3: colour
      {-1, {1.3f, 0.7f, 0.6f, 1.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mix mode " + std::to_string(c.mode));
    expect_color(run("m" + std::to_string(c.mode)), c.out.r, c.out.g, c.out.b, c.out.a, 1e-6f);
  }
}

// Bump and shade: layer 1's vector times its weight and layer 0's weight
// bends the normal, then layer 0 (the normal itself) is shaded with it.
TEST_F(MultiMixerHost, BumpAndShade) {
  // Returns the current normal as a colour, so the mixer's result shows which normal layer 0 was
  // shaded with.
  add("normal", "vrel_Utility_State", {{"state_vector", 1}, {"mode", 0}});
  add("vector", "vrel_Utility_ColorPassThrough", {{"color", {0.2, 0.0, 0.0, 1.0}}});
  add("vector2", "vrel_Utility_ColorPassThrough", {{"color", {0.0, 0.3, 0.0, 1.0}}});
  // Both weights apply to the bend: 0.2 x 2 x 0.5 = 0.2 in x, added to the normal (0, 0, 1).
  mixer("bump", {layer("normal", 0, 0.5f), layer("vector", 0, 2.0f)}, {{"mix_mode", 3}});
  // Two vectors add up before shading: (0.2, 0, 0) and (0, 0.3, 0) bend the normal to (0.2, 0.3,
  // 1).
  mixer("bump2", {layer("normal", 0, 1.0f), layer("vector"), layer("vector2", 1)},
        {{"mix_mode", 3}});
  mixer("no_shader", {layer("", 0, 1.0f), layer("vector")}, {{"mix_mode", 3}});
  rt().init();
  const struct {
    const char* name;
    VVector n;
  } cases[] = {{"bump", {0.2f, 0.0f, 1.0f}}, {"bump2", {0.2f, 0.3f, 1.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run leaves the bent normal in the state, so each case starts from a fresh sample and a
    // normal set anew.
    sample.reset();
    sample.state.normal = VVector{0, 0, 1};
    const VColor got = run(c.name);
    // The bent normal is scaled back to length 1. For (0.2, 0, 1) the length is the root of 1.04,
    // so x becomes about 0.196.
    const float len = std::sqrt(c.n.x * c.n.x + c.n.y * c.n.y + c.n.z * c.n.z);
    EXPECT_NEAR(got.r, c.n.x / len, 1e-6f);
    EXPECT_NEAR(got.g, c.n.y / len, 1e-6f);
    EXPECT_NEAR(got.b, c.n.z / len, 1e-6f);
    EXPECT_NEAR(sample.state.normal.x, c.n.x / len, 1e-6f);
  }
  // Without a shader on layer 0 the normal is bent but nothing is shaded.
  sample.reset();
  sample.state.normal = VVector{0, 0, 1};
  expect_color(run("no_shader", false), -1, -1, -1, -1);
  EXPECT_GT(sample.state.normal.x, 0.0f);
}

}  // namespace
