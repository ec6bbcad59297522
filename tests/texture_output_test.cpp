// The texture output stage: the adjustments on plain values, the request
// kinds through vrel_Tex_Output and vrel_Utility_Output, the curve calls and
// the frame-buffer write.
#include <cmath>
#include <cstring>

#include "fixture.h"
#include "texspace/vrel_Utility_Output.h"
#include "vrel/curve_request.h"
#include "vrel/texture_requests.h"

namespace {

using vt::json;

void expect_color(const VColor& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

struct AdjustCase {
  const char* what;
  vrel::OutputAdjust adjust;
  VColor in;
  VColor color_out;  // through adjust_color
  VColor mono_out;   // through adjust_mono
};

vrel::OutputAdjust with(float amount, float offset, float level, bool invert = false,
                        bool clamp = false, bool alpha_from_rgb = false) {
  vrel::OutputAdjust a;
  a.output_amount = amount;
  a.rgb_offset = offset;
  a.rgb_level = level;
  a.invert = invert;
  a.clamp = clamp;
  a.alpha_from_rgb = alpha_from_rgb;
  return a;
}

TEST(OutputStage, ColorAndMonoAdjustments) {
  const AdjustCase cases[] = {
      {"identity",
       with(1, 0, 1),
       {0.2f, 0.4f, 0.6f, 0.5f},
       {0.2f, 0.4f, 0.6f, 0.5f},
       {0.2f, 0.4f, 0.6f, 0.5f}},
      {"amount",
       with(2, 0, 1),
       {0.1f, 0.2f, 0.3f, 0.5f},
       {0.2f, 0.4f, 0.6f, 0.5f},
       {0.2f, 0.4f, 0.6f, 0.5f}},
      {"offset on zero alpha",
       with(1, 0.5f, 1),
       {0.1f, 0.2f, 0.3f, 0.0f},
       {0.1f, 0.2f, 0.3f, 0.0f},
       {0.6f, 0.7f, 0.8f, 0.0f}},
      {"offset scaled by alpha",
       with(1, 0.5f, 1),
       {0.1f, 0.2f, 0.3f, 0.5f},
       {0.35f, 0.45f, 0.55f, 0.5f},
       {0.6f, 0.7f, 0.8f, 0.5f}},
      {"level scales alpha for colours only",
       with(1, 0, 0.5f),
       {0.2f, 0.4f, 0.6f, 1.0f},
       {0.1f, 0.2f, 0.3f, 0.5f},
       {0.1f, 0.2f, 0.3f, 1.0f}},
      {"amount, offset and level in order",
       with(2, 0.1f, 0.5f),
       {0.1f, 0.2f, 0.3f, 1.0f},
       {0.15f, 0.25f, 0.35f, 0.5f},
       {0.15f, 0.25f, 0.35f, 1.0f}},
      {"invert",
       with(1, 0, 1, true),
       {0.25f, 0.5f, 1.5f, 0.3f},
       {0.75f, 0.5f, -0.5f, 0.3f},
       {0.75f, 0.5f, -0.5f, 0.3f}},
      {"clamp, alpha too for colours",
       with(1, 0, 1, false, true),
       {-0.5f, 0.5f, 2.0f, 3.0f},
       {0.0f, 0.5f, 1.0f, 1.0f},
       {0.0f, 0.5f, 1.0f, 3.0f}},
      {"invert then clamp",
       with(1, 0, 1, true, true),
       {-0.5f, 0.5f, 2.0f, 1.0f},
       {1.0f, 0.5f, 0.0f, 1.0f},
       {1.0f, 0.5f, 0.0f, 1.0f}},
      {"alpha from rgb after clamp",
       with(1, 0, 1, false, true, true),
       {0.3f, 0.6f, 1.5f, 0.0f},
       {0.3f, 0.6f, 1.0f, (0.3f + 0.6f + 1.0f) / 3.0f},
       {0.3f, 0.6f, 1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VColor col = c.in;
    vrel::adjust_color(c.adjust, col);
    expect_color(col, c.color_out.r, c.color_out.g, c.color_out.b, c.color_out.a);
    VColor mono = c.in;
    vrel::adjust_mono(c.adjust, mono);
    expect_color(mono, c.mono_out.r, c.mono_out.g, c.mono_out.b, c.mono_out.a);
  }
}

TEST(OutputStage, ClampKeepsNaN) {
  const float nan = std::nanf("");
  VColor c{nan, 2.0f, -1.0f, nan};
  vrel::adjust_color(with(1, 0, 1, false, true), c);
  EXPECT_TRUE(std::isnan(c.r));
  EXPECT_TRUE(std::isnan(c.a));
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.b, 0.0f);
  VColor m{nan, 0.5f, nan, 0.0f};
  vrel::adjust_mono(with(1, 0, 1, false, true), m);
  EXPECT_TRUE(std::isnan(m.r));
  EXPECT_TRUE(std::isnan(m.b));
}

TEST(OutputStage, BumpIsScaledAndNegated) {
  vrel::OutputAdjust a;
  a.bump_amount = 2.0f;
  a.rgb_offset = 5.0f;  // not applied to bump vectors
  VColor v{0.1f, -0.2f, 0.3f, 0.7f};
  vrel::adjust_bump(a, v);
  expect_color(v, 0.2f, -0.4f, 0.6f, 0.7f);
  a.invert = true;
  vrel::adjust_bump(a, v);
  expect_color(v, -0.4f, 0.8f, -1.2f, 0.7f);
}

TEST(OutputStage, CurveRequestHasOnlyTheCallersWords) {
  const CurveRequest r = make_curve_request(2, 0.75f);
  EXPECT_EQ(r.curve_index, 2);
  EXPECT_EQ(r.input_value, 0.75f);
  EXPECT_EQ(r.use_table, 1);
  EXPECT_EQ(r.curve_flags, 0);
  EXPECT_EQ(r.x_min, 0.0f);
  EXPECT_EQ(r.x_max, 0.0f);
  EXPECT_EQ(r.y_min, 0.0f);
  EXPECT_EQ(r.y_max, 0.0f);
}

class TexOutputTest : public vt::HostTest {
 protected:
  VColor run(const std::string& name, const RequestRecord* request) {
    VColor c{-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_TRUE(call(name, &c, const_cast<RequestRecord*>(request)));
    return c;
  }
};

// A disabled texture gives white for colour and mono requests and (0, 0, 0, 1)
// for bump requests; the output shader then works on the request kind it is
// passed: level 0.5 scales alpha for colours only and is not applied to bumps.
TEST_F(TexOutputTest, RequestKindsThroughTheOutputShader) {
  add("out", "vrel_Utility_Output", {{"rgb_level", 0.5}, {"bump_amount", 3.0}});
  add("tex", "vrel_Tex_Output", {{"texture_enabled", false}, {"output", "out"}});
  rt().init();
  const RequestRecord colour{0, 0, 0}, mono{1, 0, 0}, bump{2, 0, 0}, other{3, 0, 0},
      negative{-1, 0, 0};
  expect_color(run("tex", nullptr), 0.5f, 0.5f, 0.5f, 0.5f);
  expect_color(run("tex", &colour), 0.5f, 0.5f, 0.5f, 0.5f);
  expect_color(run("tex", &mono), 0.5f, 0.5f, 0.5f, 1.0f);
  expect_color(run("tex", &bump), 0.0f, 0.0f, 0.0f, 1.0f);
  // The wrapper treats any other kind as bump; the output shader leaves it alone.
  expect_color(run("tex", &other), 0.0f, 0.0f, 0.0f, 1.0f);
  expect_color(run("tex", &negative), 0.0f, 0.0f, 0.0f, 1.0f);
}

TEST_F(TexOutputTest, TextureReceivesTheSameRequest) {
  // The inner wrapper is disabled, so its result shows the kind it was sent.
  add("inner", "vrel_Tex_Output", {{"texture_enabled", false}});
  add("tex", "vrel_Tex_Output", {{"texture", "inner"}});
  rt().init();
  const RequestRecord bump{2, 0, 0};
  expect_color(run("tex", nullptr), 1.0f, 1.0f, 1.0f, 1.0f);
  expect_color(run("tex", &bump), 0.0f, 0.0f, 0.0f, 1.0f);
}

TEST_F(TexOutputTest, FailingTextureGivesClearColourAndOutputStillRuns) {
  add("broken", "vrel_Utility_Shader_PassThrough");  // calls nothing, fails
  add("out", "vrel_Utility_Output", {{"invert", true}});
  add("tex", "vrel_Tex_Output", {{"texture", "broken"}, {"output", "out"}});
  add("plain", "vrel_Tex_Output", {{"texture", "broken"}});
  rt().init();
  expect_color(run("tex", nullptr), 1.0f, 1.0f, 1.0f, 0.0f);
  expect_color(run("plain", nullptr), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST_F(TexOutputTest, UtilityOutputLeavesUnknownKindsUntouched) {
  add("out", "vrel_Utility_Output",
      {{"bump_amount", 2.0}, {"output_amount", 5.0}, {"invert", true}});
  rt().init();
  RequestRecord kind3{3, 0, 0};
  VColor c{0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_TRUE(call("out", &c, &kind3));
  expect_color(c, 0.1f, 0.2f, 0.3f, 0.4f);
  RequestRecord bump{2, 0, 0};
  EXPECT_TRUE(call("out", &c, &bump));
  expect_color(c, -0.2f, -0.4f, -0.6f, 0.4f);
}

// Every setting read through evaluation: the level comes from a chain of
// conversion nodes, 0.25 + 0.25 averaged over three channels.
TEST_F(TexOutputTest, AttachedSettings) {
  add("level_color", "vrel_Utility_Float_to_Color", {{"value", 0.5}});
  add("level", "vrel_Utility_Color_to_Float", {{"color", "=level_color"}});
  add("invert", "vrel_Utility_Bool_to_Int", {{"value", true}});
  add("out", "vrel_Utility_Output", {{"rgb_level", "=level"}, {"invert", "=invert"}});
  add("colour", "vrel_Utility_ColorPassThrough", {{"color", {0.2, 0.4, 0.6, 1.0}}});
  add("tex", "vrel_Tex_Output", {{"texture", "colour"}, {"output", "out"}});
  rt().init();
  expect_color(run("tex", nullptr), 0.9f, 0.8f, 0.7f, 0.5f);
}

// A vrel_Utility_Output used as the curve shader shows what each curve call
// carries: the channel's value as input, and the curve index as its request
// kind (0 colour: the offset times the zero alpha adds nothing; 1 mono: the
// offset adds; 2 bump: only the bump amount).
TEST_F(TexOutputTest, ColourMapCallsTheCurvesPerChannel) {
  add("curve", "vrel_Utility_Output",
      {{"output_amount", 2.0}, {"rgb_offset", 0.5}, {"bump_amount", 3.0}});
  add("rgb", "vrel_Utility_Output",
      {{"use_color_map", true}, {"rgb_color_map", true}, {"rgb_curve", "curve"}});
  add("mono", "vrel_Utility_Output",
      {{"use_color_map", true}, {"rgb_color_map", false}, {"mono_curve", "curve"}});
  add("unused", "vrel_Utility_Output",
      {{"use_color_map", false}, {"rgb_color_map", true}, {"rgb_curve", "curve"}});
  rt().init();
  RequestRecord mono_request{1, 0, 0};
  VColor c{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("rgb", &c));
  expect_color(c, 0.2f, 0.9f, 0.9f, 1.0f);
  c = VColor{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("rgb", &c, &mono_request));
  expect_color(c, 0.6666667f, 0.6666667f, 0.6666667f, 1.0f);
  c = VColor{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("mono", &c));
  expect_color(c, 0.2f, 0.4f, 0.6f, 1.0f);
  c = VColor{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("mono", &c, &mono_request));
  expect_color(c, 0.2f, 0.2f, 0.2f, 1.0f);
  c = VColor{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("unused", &c));
  expect_color(c, 0.1f, 0.2f, 0.3f, 1.0f);
}

TEST_F(TexOutputTest, FailingCurveKeepsWhatTheCallReturned) {
  add("broken", "vrel_Utility_Shader_PassThrough");
  add("rgb", "vrel_Utility_Output",
      {{"use_color_map", true}, {"rgb_color_map", true}, {"rgb_curve", "broken"}});
  rt().init();
  VColor c{0.1f, 0.2f, 0.3f, 1.0f};
  EXPECT_TRUE(call("rgb", &c));
  expect_color(c, 0.1f, 0.2f, 0.3f, 1.0f);
}

// The frame-buffer value reaches buffer 0 on eye rays only; a buffer declared
// with colour elements gets the integer in its first word and zeros after it.
TEST_F(TexOutputTest, FrameBufferValueOnEyeRaysOnly) {
  add("tex", "vrel_Tex_Output", {{"frame_buffer_value", 7}});
  add("zero", "vrel_Tex_Output", {{"frame_buffer_value", 0}});
  rt().init();
  struct Case {
    int ray_type;
    const char* shader;
    int32_t expected;
  } cases[] = {{VRAY_REFLECT, "tex", 0},
               {VRAY_SHADOW, "tex", 0},
               {VRAY_EYE, "zero", 0},
               {VRAY_EYE, "tex", 7}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.shader) + " ray type " + std::to_string(k.ray_type));
    rt().framebuffers.declare(0, vh::FrameBuffers::Type::Color, 2, 2);
    sample.state.type = k.ray_type;
    sample.state.raster_x = 1.5f;
    sample.state.raster_y = 0.5f;
    run(k.shader, nullptr);
    const auto* fb = rt().framebuffers.get(0);
    ASSERT_NE(fb, nullptr);
    int32_t words[4];
    std::memcpy(words, &fb->data[4], sizeof words);
    EXPECT_EQ(words[0], k.expected);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[2], 0);
    EXPECT_EQ(words[3], 0);
  }
}

}  // namespace
