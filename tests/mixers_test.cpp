// Mixers and switchers: the blend arithmetic on plain values, and the nodes
// through the host with shaders attached, failing or missing.
#include <cstring>

#include "fixture.h"
#include "probes.h"
#include "utility/vrel_Utility_General.h"
#include "vrel/texture_requests.h"
#include "vrelhost/lightmap.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

// Compares the four channels one by one with a tolerance of 4 float steps. The checks are not
// fatal, so one call can report several wrong channels. Next to an expected 0 the steps are tiny,
// so there the match is practically exact.
void expect_color(const VColor& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

TEST(Mixers, BlendModes) {
  const VColor a{0.1f, 0.2f, 0.3f, 0.4f}, b{0.5f, 0.5f, 0.5f, 0.5f};
  // Each row gives a mode, a mix, the zero_unknown flag and the colour expected from a and b. The
  // mix goes from a to the mode's result: multiply gives 0.1 x 0.5 = 0.05, and at mix 0.5 the red
  // is 0.1 + 0.5 (0.05 - 0.1) = 0.075. An unknown mode leaves a as it is, or with zero_unknown
  // fades rgb towards 0 while alpha stays 0.4.
  const struct {
    int mode;
    float mix;
    bool zero_unknown;
    VColor out;
  } cases[] = {
      {0, 1.0f, false, b},
      {1, 1.0f, false, {0.6f, 0.7f, 0.8f, 0.9f}},
      {2, 1.0f, false, {0.05f, 0.1f, 0.15f, 0.2f}},
      {11, 1.0f, false, {0.1f, 0.2f, 0.3f, 0.4f}},  // 2AB on A < 0.5
      {1, 0.0f, false, a},
      {2, 0.5f, false, {0.075f, 0.15f, 0.225f, 0.3f}},
      {1, 2.0f, false, {1.1f, 1.2f, 1.3f, 1.4f}},  // mix is not clamped
      {5, 1.0f, false, a},
      {5, 1.0f, true, {0.0f, 0.0f, 0.0f, 0.4f}},
      {5, 0.5f, true, {0.05f, 0.1f, 0.15f, 0.4f}},
      {-1, 0.0f, true, a},
  };
  for (const auto& c : cases) {
    // expect_color reports its own lines, so the trace is what tells which row failed.
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " mix " + std::to_string(c.mix));
    const VColor r = vrel::blend_two(a, b, c.mode, c.mix, c.zero_unknown);
    expect_color(r, c.out.r, c.out.g, c.out.b, c.out.a);
  }
  // Overlay takes its branch on A: at A = 0.5 the screen branch gives B.
  const VColor half{0.5f, 0.5f, 0.5f, 0.5f}, other{0.2f, 0.9f, 0.0f, 1.0f};
  // Worked for red: 1 - 2 (1 - 0.5)(1 - 0.2) = 0.2; for green: 1 - 2 (0.5)(0.1) = 0.9. Mix 1
  // returns the mode's result unchanged.
  const VColor r = vrel::blend_two(half, other, 11, 1.0f, false);
  expect_color(r, 0.2f, 0.9f, 0.0f, 1.0f);
}

TEST(Mixers, SwitchBlend) {
  const VColor fallback{1.0f, 0.0f, 0.0f, 1.0f}, s{0.0f, 1.0f, 0.0f, 0.0f};
  // A straight mix over all four channels: red 1 + 0.25 (0 - 1) = 0.75, green 0.25, alpha 0.75.
  expect_color(vrel::switch_blend(fallback, s, 0.25f), 0.75f, 0.25f, 0.0f, 0.75f);
  expect_color(vrel::switch_blend(fallback, s, 1.0f), 0.0f, 1.0f, 0.0f, 0.0f);
  // Amounts above 1 are held at 1. Without that limit red would be 1 + 3 (0 - 1) = -2.
  expect_color(vrel::switch_blend(fallback, s, 3.0f), 0.0f, 1.0f, 0.0f, 0.0f);
  // The marker alpha means that the shader has no colour here, so the fallback comes back whole at
  // either amount. An ordinary mix at 0.5 would give red 0.65.
  const VColor outside{0.3f, 0.3f, 0.3f, vrel::kOutsideAlpha};
  expect_color(vrel::switch_blend(fallback, outside, 1.0f), 1.0f, 0.0f, 0.0f, 1.0f);
  expect_color(vrel::switch_blend(fallback, outside, 0.5f), 1.0f, 0.0f, 0.0f, 1.0f);
}

// Builds small node networks by name. The tests add their nodes, call rt().init(), and only then
// run a node and look at its result.
class MixersHost : public vt::HostTest {
 protected:
  // A constant colour node.
  void colour(const std::string& name, const json& c) {
    add(name, "vrel_Utility_ColorPassThrough", {{"color", c}});
  }
  // A shader whose call fails, leaving its result untouched.
  void broken(const std::string& name) { add(name, "vrel_Utility_Shader_PassThrough"); }
  // The result starts at -1 in each channel, a value no expected colour uses. A call that fails
  // without writing can therefore be told from one that wrote black.
  VColor run(const std::string& name, bool expect_ok = true) {
    VColor c{-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_EQ(call(name, &c) != 0, expect_ok) << name;
    return c;
  }
  // Reads the first pixel of buffer 0 as an integer by copying its four bytes, which needs no
  // aligned or typed access. The buffer must have been declared as Int32 before this is called.
  int32_t fb0() {
    int32_t v;
    std::memcpy(&v, &rt().framebuffers.get(0)->data[0], 4);
    return v;
  }
};

TEST_F(MixersHost, Switch8Shader) {
  json params = {{"forward_kind", 0}};
  for (int i = 0; i < 8; ++i) {
    // Red is 0.1 times the index, so the result alone shows which shader was chosen.
    colour("c" + std::to_string(i), {0.1 * i, 0.0, 0.0, 1.0});
    params["shader_" + std::to_string(i)] = "c" + std::to_string(i);
  }
  broken("bad");
  // Replaces "c6" in the shared parameters, so selector 6 reaches the failing shader.
  params["shader_6"] = "bad";
  for (int sel : {-1, 0, 3, 6, 7, 8}) {
    json p = params;
    // Each node gets its own copy of the parameters, so setting one selector does not affect the
    // others.
    p["selector"] = sel;
    // Node names are one above the selector, which keeps -1 out of the name: selector 3 is "sw4",
    // and selector 8 is "sw9".
    add("sw" + std::to_string(sel + 1), "vrel_Utility_Switch8Shader", p);
  }
  // The forwarded kind reaches the chosen shader: a disabled wrapper answers
  // a bump request with (0, 0, 0, 1).
  add("kind", "vrel_Tex_Output", {{"texture_enabled", false}});
  add("bump", "vrel_Utility_Switch8Shader",
      {{"selector", 2}, {"forward_kind", 2}, {"shader_2", "kind"}});
  // Same chosen shader as "bump" but with kind 0. The wrapper then answers white, so the two
  // results differ only through forward_kind.
  add("colour", "vrel_Utility_Switch8Shader",
      {{"selector", 2}, {"forward_kind", 0}, {"shader_2", "kind"}});
  rt().init();
  // "sw1" is selector 0 and "sw8" is selector 7, the two ends of the valid range.
  expect_color(run("sw1"), 0.0f, 0.0f, 0.0f, 1.0f);
  expect_color(run("sw4"), 0.3f, 0.0f, 0.0f, 1.0f);
  expect_color(run("sw8"), 0.7f, 0.0f, 0.0f, 1.0f);
  for (const char* name : {"sw0", "sw9", "sw7"})  // -1, 8, and the failing shader
    expect_color(run(name, false), -1.0f, -1.0f, -1.0f, -1.0f);
  expect_color(run("bump"), 0.0f, 0.0f, 0.0f, 1.0f);
  expect_color(run("colour"), 1.0f, 1.0f, 1.0f, 1.0f);
}

// Only the chosen colour is evaluated: each colour comes from a wrapper that
// writes its own frame-buffer value, and buffer 0 holds the last one written.
TEST_F(MixersHost, Switch8ColorEvaluatesOnlyTheChosenColour) {
  json params;
  for (int i = 0; i < 8; ++i) {
    add("t" + std::to_string(i), "vrel_Tex_Output",
        {{"texture_enabled", false}, {"frame_buffer_value", 10 + i}});
    // The leading "=" attaches the node's output as the parameter's value. A plain name, as in
    // shader_0 above, hands over the shader itself.
    params["color_" + std::to_string(i)] = "=t" + std::to_string(i);
  }
  for (int sel : {-1, 2, 8}) {
    json p = params;
    p["selector"] = sel;
    add("sw" + std::to_string(sel + 1), "vrel_Utility_Switch8Color", p);
  }
  rt().init();
  // The wrappers write into this buffer, so it has to exist before the first run. One pixel is
  // enough for fb0.
  rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 1, 1);
  expect_color(run("sw3"), 1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(fb0(), 12);
  // A selector outside 0 to 7 is not a failure here, unlike in the shader version: the call
  // succeeds with all channels 0.
  expect_color(run("sw0"), 0.0f, 0.0f, 0.0f, 0.0f);
  expect_color(run("sw9"), 0.0f, 0.0f, 0.0f, 0.0f);
  // Still 12 from selector 2. Had either call evaluated a colour, the buffer would hold that
  // wrapper's value between 10 and 17.
  EXPECT_EQ(fb0(), 12);
}

TEST_F(MixersHost, ColorShaderSwitcher) {
  colour("s", {0.0, 1.0, 0.0, 0.0});
  // Same green as "s", but alpha -10000 marks it as outside, so the switcher must return its
  // fallback.
  colour("outside", {0.0, 1.0, 0.0, -10000.0});
  broken("bad");
  const json fallback = {1.0, 0.0, 0.0, 1.0};
  // In the "quarter" row red is 1 + 0.25 (0 - 1) = 0.75 and alpha is also 0.75. The "full" row
  // sets neither amount nor use_shader, so it also pins their defaults: shader on, amount 1.
  const struct {
    const char* name;
    json params;
    VColor out;
  } cases[] = {
      {"off", {{"use_shader", false}, {"shader", "s"}}, {1, 0, 0, 1}},
      {"zero", {{"amount", 0.0}, {"shader", "s"}}, {1, 0, 0, 1}},
      {"negative", {{"amount", -1.0}, {"shader", "s"}}, {1, 0, 0, 1}},
      {"no_shader", json::object(), {1, 0, 0, 1}},
      {"quarter", {{"amount", 0.25}, {"shader", "s"}}, {0.75f, 0.25f, 0, 0.75f}},
      {"full", {{"shader", "s"}}, {0, 1, 0, 0}},
      {"outside", {{"shader", "outside"}}, {1, 0, 0, 1}},
      {"failing", {{"shader", "bad"}, {"amount", 0.5}}, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    json p = c.params;
    p["color"] = fallback;
    // The prefix keeps the case "outside" apart from the colour node of that name.
    add(std::string("sw_") + c.name, "vrel_Utility_ColorShaderSwitcher", p);
  }
  rt().init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // run expects success for each row, the failing shader included: the switcher hides that
    // failure behind the fallback.
    expect_color(run(std::string("sw_") + c.name), c.out.r, c.out.g, c.out.b, c.out.a);
  }
}

TEST_F(MixersHost, ScalarShaderSwitcher) {
  colour("s", {0.8, 0.0, 0.0, -10000.0});  // no outside test here: 0.8 is used
  broken("bad");
  // The scalar is the shader's red channel, mixed from the plain value: 0.2 + 0.5 (0.8 - 0.2) =
  // 0.5 in the "half" row. A failing shader leaves the 0.2.
  const struct {
    const char* name;
    json params;
    float out;
  } cases[] = {
      {"off", {{"use_shader", false}, {"shader", "s"}}, 0.2f},
      {"zero", {{"amount", 0.0}, {"shader", "s"}}, 0.2f},
      {"no_shader", json::object(), 0.2f},
      {"half", {{"amount", 0.5}, {"shader", "s"}}, 0.5f},
      {"full", {{"shader", "s"}}, 0.8f},
      {"failing", {{"shader", "bad"}}, 0.2f},
  };
  for (const auto& c : cases) {
    json p = c.params;
    p["value"] = 0.2;
    add(std::string("sw_") + c.name, "vrel_Utility_ScalarShaderSwitcher", p);
  }
  rt().init();
  for (const auto& c : cases) {
    // Starts at a value no row expects, so a result that was never written cannot pass.
    float f = -1.0f;
    EXPECT_TRUE(call(std::string("sw_") + c.name, &f));
    EXPECT_FLOAT_EQ(f, c.out) << c.name;
  }
}

TEST_F(MixersHost, Mix2ColorWithAttachedInputs) {
  colour("a", {0.1, 0.2, 0.3, 0.4});
  add("mode", "vrel_Utility_IntState", {{"value", 1}});
  add("mix", "vrel_Utility_ScalarState", {{"value", 1.0}});
  // Three of the four parameters come from other nodes. Mode 1 adds at full mix, so red is 0.1 +
  // 0.5 = 0.6 only if the attached colour, mode and mix all arrive.
  add("m", "vrel_Utility_Mix2Color",
      {{"color1", "=a"}, {"color2", {0.5, 0.5, 0.5, 0.5}}, {"mode", "=mode"}, {"mix", "=mix"}});
  rt().init();
  expect_color(run("m"), 0.6f, 0.7f, 0.8f, 0.9f);
}

TEST_F(MixersHost, Mix2Shader) {
  colour("a", {0.1, 0.2, 0.3, 0.4});
  colour("b", {0.5, 0.5, 0.5, 0.5});
  broken("bad");
  add("add", "vrel_Utility_Mix2Shader", {{"shader1", "a"}, {"shader2", "b"}, {"mode", 1}});
  // At mix 0 the second shader cannot change the result, so its absence is accepted. "no_second"
  // below differs in having mix 0.5, and fails.
  add("mix0_no_second", "vrel_Utility_Mix2Shader", {{"shader1", "a"}, {"mode", 1}, {"mix", 0.0}});
  // first_only returns the first shader's colour, and the failing second one does not fail the
  // call.
  add("first_only", "vrel_Utility_Mix2Shader",
      {{"shader1", "a"}, {"shader2", "bad"}, {"mode", 1}, {"first_only", true}});
  // Mode 5 is unknown and fades rgb to black here: 0.1 becomes 0.05 at mix 0.5, while alpha keeps
  // 0.4.
  add("unknown_mode", "vrel_Utility_Mix2Shader",
      {{"shader1", "a"}, {"shader2", "b"}, {"mode", 5}, {"mix", 0.5}});
  add("bad_first", "vrel_Utility_Mix2Shader", {{"shader1", "bad"}, {"shader2", "b"}});
  add("bad_second", "vrel_Utility_Mix2Shader", {{"shader1", "a"}, {"shader2", "bad"}});
  add("no_second", "vrel_Utility_Mix2Shader", {{"shader1", "a"}, {"mix", 0.5}});
  rt().init();
  expect_color(run("add"), 0.6f, 0.7f, 0.8f, 0.9f);
  expect_color(run("mix0_no_second"), 0.1f, 0.2f, 0.3f, 0.4f);
  expect_color(run("first_only"), 0.1f, 0.2f, 0.3f, 0.4f);
  expect_color(run("unknown_mode"), 0.05f, 0.1f, 0.15f, 0.4f);
  // A needed shader that fails or is missing fails the mixer, and the caller's colour stays
  // unwritten.
  for (const char* name : {"bad_first", "bad_second", "no_second"})
    expect_color(run(name, false), -1.0f, -1.0f, -1.0f, -1.0f);
}

TEST_F(MixersHost, Mix8ShaderUsesBaseAndFirstLayer) {
  colour("a", {0.2, 0.4, 0.6, 1.0});
  colour("b", {0.5, 0.5, 0.5, 0.5});
  broken("bad");
  // Layer 3's weight runs a wrapper that writes buffer 0, though it does not
  // enter the result.
  add("side", "vrel_Tex_Output", {{"texture_enabled", false}, {"frame_buffer_value", 9}});
  // The weight differs per channel, so swapped channels would show up in the results.
  const json w = {1.0, 2.0, 0.0, 1.0};
  add("add", "vrel_Utility_Mix8Shader",
      {{"base_shader", "a"},
       {"layer1_shader", "b"},
       {"layer1_weight", w},
       {"layer1_mode", 0},
       {"layer2_shader", "bad"},
       {"layer3_weight", "=side"}});
  // Mode 2 multiplies base, layer and weight: red 0.2 x 0.5 x 1 = 0.1, green 0.4 x 0.5 x 2 = 0.4,
  // blue 0 through its zero weight.
  add("mul", "vrel_Utility_Mix8Shader",
      {{"base_shader", "a"}, {"layer1_shader", "b"}, {"layer1_weight", w}, {"layer1_mode", 2}});
  add("bad_base", "vrel_Utility_Mix8Shader", {{"base_shader", "bad"}, {"layer1_shader", "b"}});
  add("no_layer", "vrel_Utility_Mix8Shader", {{"base_shader", "a"}});
  rt().init();
  rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 1, 1);
  // Mode 0 adds the weighted layer to the base: 0.2 + 0.5 x 1 = 0.7 and 0.4 + 0.5 x 2 = 1.4. The
  // failing shader on layer 2 does not fail the call.
  expect_color(run("add"), 0.7f, 1.4f, 0.6f, 1.5f);
  EXPECT_EQ(fb0(), 9);
  expect_color(run("mul"), 0.1f, 0.4f, 0.0f, 0.5f);
  for (const char* name : {"bad_base", "no_layer"})
    expect_color(run(name, false), -1.0f, -1.0f, -1.0f, -1.0f);
}

TEST_F(MixersHost, SimpleMixers) {
  colour("a", {0.0, 1.0, 2.0, 1.0});
  add("mix", "vrel_Utility_ScalarState", {{"value", 0.25}});
  add("cm", "vrel_Utility_SimpleMixer",
      {{"mix", "=mix"}, {"color1", "=a"}, {"color2", {4, 4, 4, 0}}});
  add("fm", "vrel_Utility_SimpleFloatMixer", {{"mix", 1.5}, {"value1", 1.0}, {"value2", 3.0}});
  rt().init();
  // Each channel is color1 + 0.25 (color2 - color1): red 0 + 0.25 x 4 = 1, green 1 + 0.25 x 3 =
  // 1.75, alpha 1 - 0.25 = 0.75.
  expect_color(run("cm"), 1.0f, 1.75f, 2.5f, 0.75f);
  float f = 0.0f;
  ASSERT_TRUE(call("fm", &f));
  EXPECT_FLOAT_EQ(f, 4.0f);  // mix is not clamped
  // Without a parameter block both fail with their fixed results.
  VColor c{};
  // Calls the entry directly with a null parameter block, past the node lookup. The colour starts
  // at zero, so the alpha of 1 shows that the failing call did write.
  EXPECT_FALSE(rt().entry("vrel_Utility_SimpleMixer")->main(&c, &sample.state, nullptr, nullptr));
  expect_color(c, 0.0f, 0.0f, 0.0f, 1.0f);
  // Any value but 0 will do, so that the 0 below must come from the call.
  f = 5.0f;
  EXPECT_FALSE(
      rt().entry("vrel_Utility_SimpleFloatMixer")->main(&f, &sample.state, nullptr, nullptr));
  EXPECT_EQ(f, 0.0f);
}

TEST_F(MixersHost, ColorByObjectSwitch) {
  add("on", "vrel_Utility_ColorByObject_Switch", {{"color", {0.1, 0.2, 0.3, 0.4}}});
  add("off", "vrel_Utility_ColorByObject_Switch",
      {{"use_object_color", false}, {"color", {0.1, 0.2, 0.3, 0.4}}});
  const VTag with_colour = vh::add_node(
      rt(),
      vh::user_data_from_json(rt(), {{"layout", "corvane"}, {"GetObjectColor", {1, 0.5, 0.25, 1}}},
                              vh::DataKind::Node, "test"),
      0);
  // The same data under a second layout name: the shader has to find the object colour in both.
  const VTag legacy = vh::add_node(
      rt(),
      vh::user_data_from_json(rt(), {{"layout", "legacy"}, {"GetObjectColor", {0, 0, 1, 0.5}}},
                              vh::DataKind::Node, "test"),
      0);
  // A node without user data. The shader then falls back to its own color parameter.
  const VTag without = vh::add_node(rt(), 0, 0);
  rt().init();
  const struct {
    const char* shader;
    VTag node;
    VColor out;
  } cases[] = {
      {"on", with_colour, {1, 0.5f, 0.25f, 1}},       {"on", legacy, {0, 0, 1, 0.5f}},
      {"on", without, {0.1f, 0.2f, 0.3f, 0.4f}},      {"on", 0, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"off", with_colour, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " node " + std::to_string(c.node));
    // The instance in the state decides whose user data is read. With 0 there is no node to ask,
    // and the shader's own colour is expected.
    sample.state.instance = c.node;
    expect_color(run(c.shader), c.out.r, c.out.g, c.out.b, c.out.a);
  }
}

class LightmapTest : public vt::HostTest {
 protected:
  static VLightmapVertex vertex() {
    return VLightmapVertex{{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}, 17, 4};
  }
  // Compares the record's 32 bytes as eight integers, so the floats must match bit for bit and the
  // two trailing integers are covered as well.
  static void expect_vertex_words(const vt::ProbeResult& r, const VLightmapVertex& v) {
    int32_t words[8];
    std::memcpy(words, &v, sizeof words);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.arg[i], words[i]) << "word " << i;
  }
};

TEST_F(LightmapTest, HostCallsCarryTheVertexRecord) {
  add("probe", "t_probe", {{"arg_words", 8}});
  rt().init();
  // The ray type and point set here differ from what the lightmap call uses. The last two checks
  // can so tell that the host put the state back after the call.
  sample.state.type = VRAY_EYE;
  sample.state.point = VVector{9, 9, 9};
  vt::ProbeResult r{};
  ASSERT_TRUE(vh::call_lightmap_vertex(rt().find("probe"), &r, &sample.state, vertex()));
  EXPECT_EQ(r.call_type, VSHADER_LIGHTMAP);
  EXPECT_EQ(r.ray_type, VRAY_LIGHTMAP);
  EXPECT_EQ(r.has_arg, 1);
  expect_vertex_words(r, vertex());
  EXPECT_EQ(sample.state.type, VRAY_EYE);
  EXPECT_EQ(sample.state.point.x, 9.0f);
}

TEST_F(LightmapTest, SwitcherForwardsLightmapCalls) {
  add("probe", "t_probe_color", {{"arg_words", 8}});
  add("failing", "t_probe_color", {{"fail", true}});
  add("on", "vrel_Utility_LightmapSwitcher", {{"lightmap_shader", "probe"}});
  add("on_failing", "vrel_Utility_LightmapSwitcher", {{"lightmap_shader", "failing"}});
  rt().init();
  VColor c{};
  ASSERT_TRUE(vh::call_lightmap_vertex(rt().find("on"), &c, &sample.state, vertex()));
  // Reads back what the probe recorded in this sample, since the call itself returns only a
  // colour.
  vt::ProbeResult r = vt::probe_report(sample);
  EXPECT_EQ(r.call_type, VSHADER_LIGHTMAP);
  EXPECT_EQ(r.has_arg, 1);
  EXPECT_EQ(c.r, VSHADER_LIGHTMAP);  // the switcher's result is the probe's
  expect_vertex_words(r, vertex());
  // Other ray types forward no fourth argument, even when one is given.
  sample.new_sample();
  // With an eye ray the record must be dropped even though the call type says lightmap: the ray
  // type decides about the argument.
  sample.state.type = VRAY_EYE;
  VLightmapVertex v = vertex();
  ASSERT_TRUE(call("on", &c, &v, VSHADER_LIGHTMAP));
  r = vt::probe_report(sample);
  EXPECT_EQ(r.call_type, VSHADER_LIGHTMAP);
  EXPECT_EQ(r.has_arg, 0);
  // The lightmap shader's failure is not the switcher's.
  EXPECT_TRUE(vh::call_lightmap_vertex(rt().find("on_failing"), &c, &sample.state, vertex()));
  // The failure of the inner shader must not leave an error message either.
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 0u);
}

TEST_F(LightmapTest, MissingVertexRecordIsAnError) {
  add("probe", "t_probe_color");
  add("on", "vrel_Utility_LightmapSwitcher", {{"lightmap_shader", "probe"}});
  rt().init();
  sample.state.type = VRAY_LIGHTMAP;
  VColor c{-7, -7, -7, -7};
  EXPECT_FALSE(call("on", &c, nullptr, VSHADER_LIGHTMAP));
  // The -7 set before the call is still there, and the probe's report still has call type 0, so
  // the error was raised before any shader ran.
  EXPECT_EQ(c.r, -7);  // nothing called
  EXPECT_EQ(vt::probe_report(sample).call_type, 0);
  EXPECT_EQ(rt().messages.count_containing("lightmap->switcher->4th arg pointer is empty !!"), 1u);
}

// `enabled` is read once per instance: a switcher disabled at init calls
// nothing, not even for a lightmap call without its record, and one enabled
// at init stays enabled.
TEST_F(LightmapTest, EnabledIsReadAtInit) {
  add("probe", "t_probe_color");
  add("off", "vrel_Utility_LightmapSwitcher", {{"lightmap_shader", "probe"}, {"enabled", false}});
  add("on", "vrel_Utility_LightmapSwitcher", {{"lightmap_shader", "probe"}});
  // No lightmap shader at all: the call still succeeds and does nothing.
  add("none", "vrel_Utility_LightmapSwitcher");
  rt().init();
  const int32_t disabled = 0;
  // Overwrites the `enabled` value inside the parameter block after init. The last call still
  // reaches the probe, so the switcher does not read the block again for it.
  std::memcpy(rt().find("on")->params() + 4, &disabled, 4);
  sample.state.type = VRAY_LIGHTMAP;
  VColor c{-7, -7, -7, -7};
  EXPECT_TRUE(call("off", &c, nullptr, VSHADER_LIGHTMAP));
  EXPECT_TRUE(call("none", &c, nullptr, VSHADER_LIGHTMAP));
  EXPECT_EQ(c.r, -7);
  EXPECT_EQ(vt::probe_report(sample).call_type, 0);
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 0u);
  ASSERT_TRUE(vh::call_lightmap_vertex(rt().find("on"), &c, &sample.state, vertex()));
  EXPECT_EQ(vt::probe_report(sample).call_type, VSHADER_LIGHTMAP);
}

}  // namespace
