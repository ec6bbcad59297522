// The sky environment (background, its keys, the frame-buffer mark, the
// inverse tone map for secondary rays, the recursion guard, the sky lights
// during final gathering), the simple environment and the default light.
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "fixture.h"
#include "lights/vrel_Utility_ColorCorrection.h"
#include "vrel/light_report.h"
#include "vrelhost/final_gather.h"
#include "vrelhost/lights.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

void expect_rgba(const VColor& c, const VColor& want, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
  EXPECT_NEAR(c.a, want.a, tol) << what;
}

const VColor kShaderColor{0.1f, 0.2f, 0.3f, 1.0f};
// The expected colours are floats compared at tolerance 0, so these doubles must reach the shader
// as the nearest float. The alpha of 1 is not carried through: results end in 0 or 1 according to
// KEY_1.
const json kBackground = {0.7, 0.6, 0.5, 1.0};

// Shades a scene with one environment. A test adds the shaders it refers to, calls env, sets state
// keys and then calls shade; next_case clears the scene so that the same names can be added again.
class SkyEnvironment : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    sample.state.dir = VVector{0, 0, -1};
    sample.state.type = VRAY_REFLECT;
  }
  // Adds the environment (named "env") and what it refers to, and runs the inits.
  void env(json params, const std::string& shader = "vrel_SS_Environment") {
    add("env", shader, params);
    // Linking follows the last add, so that shaders named in the parameters exist by then, and
    // comes before the inits. The tag goes into the state for shaders that look up the environment
    // themselves.
    rt().link();
    rt().init();
    sample.state.environment = rt().find("env")->tag;
  }
  VBool shade(VColor* c, int ray_type) {
    sample.state.type = ray_type;
    return call("env", c, nullptr, VSHADER_ENVIRONMENT);
  }
  void set_key(const char* key, const void* value, int size) {
    mi_shaderstate_set(&sample.state, key, value, size, VSS_LIFETIME_EYERAY);
  }
  void next_case() {
    rt().clear_scene();
    sample.reset();
    sample.state.dir = VVector{0, 0, -1};
  }
};

// KEY_1 holds two int32 words: the first lets the background shader show, the second asks for a
// transparent background. {0, 0} gives the plain background with alpha 1, {0, 1} the same with
// alpha 0. Without the key the shader shows and its alpha becomes 0 unless keep_shader_alpha is
// set.
TEST_F(SkyEnvironment, BackgroundAlphaFollowsTheTransparencyKeyAndTheShaderAlpha) {
  const VColor bg{0.7f, 0.6f, 0.5f, 0};
  struct Case {
    const char* what;
    std::vector<int32_t> key1;  // empty: no key
    bool keep_alpha, with_shader;
    VColor want;
  } cases[] = {
      {"no key: shader, transparent", {}, false, true, {0.1f, 0.2f, 0.3f, 0}},
      {"shader alpha kept", {1, 1}, true, true, kShaderColor},
      {"opaque background, shader alpha", {1, 0}, false, true, kShaderColor},
      {"shader not shown, opaque", {0, 0}, false, true, {bg.r, bg.g, bg.b, 1}},
      {"shader not shown, transparent", {0, 1}, true, true, bg},
      {"no shader", {}, true, false, bg},
      {"a key too short is no key", {0}, false, true, {0.1f, 0.2f, 0.3f, 0}},
  };
  for (const Case& c : cases) {
    add("sky", "t_color", {{"c", {kShaderColor.r, kShaderColor.g, kShaderColor.b, 1}}});
    json p = {{"keep_shader_alpha", c.keep_alpha}, {"background_color", kBackground}};
    if (c.with_shader) p["background_shader"] = "sky";
    env(p);
    if (!c.key1.empty())
      set_key("KEY_1", c.key1.data(), static_cast<int>(c.key1.size() * sizeof(int32_t)));
    VColor out{};
    EXPECT_EQ(shade(&out, VRAY_REFLECT), 1) << c.what;
    expect_rgba(out, c.want, 0.0f, c.what);
    next_case();
  }
}

TEST_F(SkyEnvironment, OverrideKeyReplacesShaderAndColour) {
  // The layout of KEY_2: a 4-byte tag and four floats, 20 bytes together. A tag of 0 selects the
  // colour. At 16 bytes the whole override is dropped, tag included, and "sky" shows.
  struct Override {
    VTag shader;
    VColor color;
  };
  struct Case {
    const char* what;
    bool override_shader;
    int size;
    VColor want;
  } cases[] = {
      {"override shader", true, 20, {0.9f, 0.8f, 0.7f, 1}},
      {"override colour", false, 20, {0.25f, 0.5f, 0.75f, 1}},
      {"too short to read", true, 16, kShaderColor},
  };
  for (const Case& c : cases) {
    add("sky", "t_color", {{"c", {kShaderColor.r, kShaderColor.g, kShaderColor.b, 1}}});
    add("other", "t_color", {{"c", {0.9, 0.8, 0.7, 1}}});
    env({{"background_shader", "sky"}, {"background_color", kBackground}});
    const Override o{c.override_shader ? rt().find("other")->tag : 0, {0.25f, 0.5f, 0.75f, 0.1f}};
    // Shader shown, background opaque. The override colour has alpha 0.1 but 1 is expected, so the
    // alpha follows this key.
    const int32_t opaque[2] = {1, 0};
    set_key("KEY_1", opaque, sizeof opaque);
    set_key("KEY_2", &o, c.size);
    VColor out{};
    shade(&out, VRAY_REFLECT);
    expect_rgba(out, c.want, 0.0f, c.what);
    next_case();
  }
}

TEST_F(SkyEnvironment, BackgroundShaderLooksUpColourInEnvironmentCoordinatesFacingTheRay) {
  add("sky", "t_request");
  env({{"background_shader", "sky"}, {"keep_shader_alpha", true}});
  // Both normals start with z at 0, so the 1 expected below has to come from the environment
  // shader turning them against the ray direction (0, 0, -1).
  sample.state.normal = sample.state.normal_geom = VVector{0, 1, 0};
  VColor out{};
  shade(&out, VRAY_REFLECT);
  // The request (colour, environment coordinates, every texture space), and
  // the shading normal's z as alpha: the ray direction negated.
  expect_rgba(out, {0, 2, 0, 1}, 0.0f, "request and normal");
  EXPECT_EQ(sample.state.normal_geom.z, 1.0f);
  next_case();

  // A failing shader shows opaque black.
  add("broken", "t_fail");
  env({{"background_shader", "broken"}, {"keep_shader_alpha", true}});
  out = VColor{9, 9, 9, 9};
  EXPECT_EQ(shade(&out, VRAY_REFLECT), 1);
  expect_rgba(out, {0, 0, 0, 1}, 0.0f, "failed shader");
}

TEST_F(SkyEnvironment, CameraRaysMarkTheBackgroundInFrameBufferTwo) {
  for (const int ray : {VRAY_EYE, VRAY_REFLECT}) {
    env({{"background_color", kBackground}});
    rt().framebuffers.declare(2, vh::FrameBuffers::Type::Color, 1, 1);
    // This raster position falls in the one pixel of the 1 by 1 buffer, whose four channels are
    // px[0] to px[3].
    sample.state.raster_x = sample.state.raster_y = 0.5f;
    VColor out{};
    shade(&out, ray);
    const std::vector<float>& px = rt().framebuffers.get(2)->data;
    int32_t mark = 0;
    // The mark is an int32 kept in the bits of a float channel, so its bytes are copied;
    // converting the float's value would not give 65535.
    std::memcpy(&mark, &px[0], 4);
    EXPECT_EQ(mark, ray == VRAY_EYE ? 65535 : 0);
    EXPECT_EQ(px[1], 0.0f);  // the mark is padded to the buffer's width
    EXPECT_EQ(px[3], 0.0f);
    next_case();
  }
}

TEST_F(SkyEnvironment, TheBackgroundOfACameraRayGoesIntoTheRenderElements) {
  for (const int ray : {VRAY_EYE, VRAY_REFLECT}) {
    if (!rt().declarations().find("vrel_standin_element"))
      rt().add_module(vh::default_standins_path(),
                      std::string(VREL_SOURCE_DIR) + "/host/standins/vrel_standins.mi");
    add("result", "t_element", {{"c", {0, 0, 0, 0}}});
    add("first_words", "vrel_standin_element", {{"offset", 0}});
    env({{"background_color", kBackground}});
    vh::RenderElementSettings settings;
    // The order here fixes the indices used below: color(0) is "result" and color(1) is
    // "first_words", whose leading channels hold integers as raw bits.
    settings.elements = {{"result", rt().find("result")->tag, false},
                         {"first_words", rt().find("first_words")->tag, false}};
    vh::RenderElementBuffers buffers(settings);
    buffers.install(&sample.state);
    VColor out{};
    shade(&out, ray);
    if (ray == VRAY_EYE) {
      expect_rgba(buffers.color(0), {0.7f, 0.6f, 0.5f, 0}, 0.0f, "the background");
      int32_t words[2];
      std::memcpy(words, &buffers.color(1), sizeof words);
      EXPECT_EQ(words[0], 1);  // from the environment
      EXPECT_EQ(words[1], 0);
    } else {
      EXPECT_FALSE(buffers.written(&sample.state));
    }
    next_case();
  }
}

// The "KEY_7" record the library's tone operator leaves while it traces a
// camera ray, caught by an eye tracer; its maps are the module's own.
class SkyUnderToneMapping : public SkyEnvironment {
 protected:
  // Runs the tone operator as a lens shader. It calls the eye tracer for its camera ray, and the
  // tracer copies KEY_7 while the record is in the state. The test then sets that copy, altered or
  // not, on its own sample.
  void SetUp() override {
    SkyEnvironment::SetUp();
    add("tone", "vrel_ToneOpLog", {{"input_scale", 300.0}, {"contrast", 80.0}});
    add("sky", "t_color", {{"c", {0.2, 0.5, 0.9, 1}}});
    env({{"background_shader", "sky"}, {"keep_shader_alpha", true}});
    rt().eye_tracer = [this](VColor* r, VState* s, const VVector*, const VVector*) {
      int size = 0;
      const void* rec = mi_shaderstate_get(s, "KEY_7", &size);
      if (rec && size == sizeof record) std::memcpy(&record, rec, sizeof record);
      *r = VColor{0, 0, 0, 1};
      return VBool{1};
    };
    VColor ignored;
    call("tone", &ignored, nullptr, VSHADER_LENS);
    // A record that was missing or of another size leaves data null. A fatal failure in SetUp
    // keeps the test body from running, so that null does not reach inverse_tone_map.
    ASSERT_NE(record.data, nullptr);
  }
  ToneOpRecord record{};
};

TEST_F(SkyUnderToneMapping, SecondaryRaysSeeTheBackgroundThroughTheInverseMap) {
  // Worked out with the library's own map and the user pointer from the record, so the cases can
  // be compared at tolerance 0.
  VColor inverse{0.2f, 0.5f, 0.9f, 1.0f};
  vrel::inverse_tone_map(&inverse, record.data);
  const VColor plain{0.2f, 0.5f, 0.9f, 1.0f};
  // The inverse map needs a secondary ray, SKY_IS_HDR absent or 0, tone_map_background off, the
  // library's inverse callback, a user pointer and the full 32-byte record. The cases that expect
  // the plain colour break one of these conditions each.
  struct Case {
    const char* what;
    int ray;
    void (*change)(ToneOpRecord&);
    int size;
    int32_t sky_is_hdr;  // -1: no key
    bool gathering;
    bool inverted;
  } cases[] = {
      {"reflection ray", VRAY_REFLECT, [](ToneOpRecord&) {}, 32, -1, false, true},
      {"sky not HDR", VRAY_REFRACT, [](ToneOpRecord&) {}, 32, 0, false, true},
      {"camera ray", VRAY_EYE, [](ToneOpRecord&) {}, 32, -1, false, false},
      {"HDR sky", VRAY_REFLECT, [](ToneOpRecord&) {}, 32, 1, false, false},
      {"background tone-mapped", VRAY_REFLECT, [](ToneOpRecord& r) { r.tone_map_background = 1; },
       32, -1, false, false},
      {"a callback that is not the library's inverse map", VRAY_REFLECT,
       [](ToneOpRecord& r) { r.inverse = r.forward; }, 32, -1, false, false},
      {"no user pointer", VRAY_REFLECT, [](ToneOpRecord& r) { r.data = nullptr; }, 32, -1, false,
       false},
      {"record too short", VRAY_REFLECT, [](ToneOpRecord&) {}, 24, -1, false, false},
  };
  for (const Case& c : cases) {
    ToneOpRecord rec = record;
    c.change(rec);
    set_key("KEY_7", &rec, c.size);
    if (c.sky_is_hdr >= 0) set_key("SKY_IS_HDR", &c.sky_is_hdr, 4);
    VColor out{};
    EXPECT_EQ(shade(&out, c.ray), 1);
    expect_rgba(out, c.inverted ? inverse : plain, 0.0f, c.what);
    // A new sample is enough between cases; next_case would clear the scene, and with it env and
    // the tone operator the record was taken from.
    sample.new_sample();
  }
  // What comes back through the inverse map and then the forward map is the
  // background as it was.
  VColor round_trip = inverse;
  vrel::tone_map(&round_trip, record.data);
  expect_rgba(round_trip, plain, 1e-6f, "round trip");
}

TEST_F(SkyEnvironment, ABackgroundShaderThatLooksUpTheEnvironmentFindsItBusy) {
  add("sky", "t_env_lookup");
  env({{"background_shader", "sky"}, {"keep_shader_alpha", true}});
  // The second pass shows that the guard is released when the outer call returns; if it stayed
  // set, the outer call itself would be refused.
  for (int k = 0; k < 2; ++k) {
    VColor out{};
    EXPECT_EQ(shade(&out, VRAY_REFLECT), 1);
    // The nested call returned false and wrote nothing over the grey.
    expect_rgba(out, {0.5f, 0.5f, 0.5f, 0}, 0.0f, "nested lookup");
  }
}

// A guard shared between threads could find another thread's call in progress and return false.
// Four threads making 500 calls each give that many chances to overlap.
TEST_F(SkyEnvironment, EveryThreadHasItsOwnRecursionGuard) {
  add("sky", "t_color");
  env({{"background_shader", "sky"}});
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      // Each thread has its own state. The fixture's shade is not used here, because it writes to
      // the one sample they would share.
      vh::Sample s;
      s.state.type = VRAY_REFLECT;
      for (int i = 0; i < 500; ++i) {
        VColor out{};
        if (!rt().call(rt().find("env"), &out, &s.state, nullptr, VSHADER_ENVIRONMENT)) ++failures;
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The exit releases every thread's guard (the fixture checks for leaks).
}

// ---------------------------------------------------------------------------
// The sky-light branch.

class SkyLights : public SkyEnvironment {
 protected:
  // A light shader delivering `color` wherever it is sampled from.
  VTag lamp(const std::string& name, const json& color) {
    // Without falloff or shadow the light's position drops out and a sample is the colour times 2:
    // {1, 0.5, 0.25} arrives as {2, 1, 0.5}.
    return add(name, "vrel_standin_point_light",
               {{"color", color}, {"intensity", 2.0}, {"inverse_square", false}, {"shadow", false}})
        .tag;
  }
  VTag light(VTag shader, vh::LightShape shape = vh::LightShape::Point) {
    vh::LightDesc d;
    d.shape = shape;
    d.position = VVector{0, 10, 0};
    d.edge_u = VVector{2, 0, 0};
    d.edge_v = VVector{0, 0, 2};
    d.samples_u = d.samples_v = shape == vh::LightShape::Rectangle ? 2 : 1;
    d.shader = shader;
    return vh::add_light(d);
  }
  void standins() {
    rt().add_module(vh::default_standins_path(),
                    std::string(VREL_SOURCE_DIR) + "/host/standins/vrel_standins.mi");
  }
};

TEST_F(SkyLights, FinalGatheringReturnsTheMeanOfEachSkyLight) {
  if (!rt().declarations().find("vrel_standin_point_light")) standins();
  const VTag warm = lamp("warm", {1.0, 0.5, 0.25, 1});
  const VTag cool = lamp("cool", {0.0, 0.25, 0.5, 1});
  // Four samples of the rectangle, each the same colour: divided by four.
  const json lights = {light(warm), 0, light(cool, vh::LightShape::Rectangle)};
  env({{"sky_lights", lights}, {"background_color", kBackground}});
  // warm gives {2, 1, 0.5}; cool gives {0, 0.5, 1} in each of its four samples, and so as their
  // mean. The sum is {2, 1.5, 1.5}. The tag 0 in the list adds nothing, and alpha ends at 0.
  const VColor want{2.0f, 1.5f, 1.5f, 0.0f};
  {
    // Gathering lasts as long as this object. The braces end it before the final-gather ray below,
    // which has to take the branch by its ray type alone.
    const vh::FinalGatherScope gathering;
    VColor out{9, 9, 9, 9};
    EXPECT_EQ(shade(&out, VRAY_REFLECT), 1);
    expect_rgba(out, want, 1e-6f, "query 142");
    // KEY_0 marks that sky lights are being sampled. It has to be gone afterwards, or later
    // lookups would show the background instead.
    EXPECT_EQ(mi_shaderstate_get(&sample.state, "KEY_0", nullptr), nullptr);
  }
  // A final-gather ray takes the branch itself under the current conventions.
  VColor out{};
  shade(&out, VRAY_FINALGATHER);
  expect_rgba(out, want, 1e-6f, "final-gather ray");
  // While the sky lights are being sampled the background is shown.
  const int32_t busy = 1;
  set_key("KEY_0", &busy, 4);
  shade(&out, VRAY_FINALGATHER);
  expect_rgba(out, {0.7f, 0.6f, 0.5f, 0}, 0.0f, "sampling already");
}

// With no sky lights in the scene, taking the branch would give {0, 0, 0, 0}, as the last case of
// the next test shows. Seeing the background therefore means the branch was not entered.
TEST_F(SkyLights, OlderConventionsLeaveFinalGatherRaysTheBackground) {
  rt().options.userdata = vh::user_data_from_json(
      rt(), {{"layout", "corvane"}, {"GetHostConventionsFlag", 0}}, vh::DataKind::Scene, "scene");
  env({{"background_color", kBackground}});
  sample.reset();
  VColor out{};
  shade(&out, VRAY_FINALGATHER);
  expect_rgba(out, {0.7f, 0.6f, 0.5f, 0}, 0.0f, "background");
}

// The fallback's answer is returned with its own alpha, 1 for warm, whereas the sky-light sum has
// alpha 0. When the fallback fails the result is {0, 0, 0, 0}, yet the environment still returns
// 1.
TEST_F(SkyLights, WithoutSkyLightsTheFallbackLightOrBlack) {
  if (!rt().declarations().find("vrel_standin_point_light")) standins();
  struct Case {
    const char* what;
    const char* fallback;  // empty: none
    VColor want;
  } cases[] = {
      {"fallback light", "warm", {2.0f, 1.0f, 0.5f, 1.0f}},
      {"failing fallback", "broken", {0, 0, 0, 0}},
      {"neither", "", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    lamp("warm", {1.0, 0.5, 0.25, 1});
    add("broken", "t_fail");
    json p = {{"background_color", kBackground}};
    if (*c.fallback) p["fallback_light"] = c.fallback;
    env(p);
    const vh::FinalGatherScope gathering;
    VColor out{9, 9, 9, 9};
    EXPECT_EQ(shade(&out, VRAY_REFLECT), 1);
    expect_rgba(out, c.want, 0.0f, c.what);
    next_case();
  }
}

// This nested lookup is answered, unlike one made by a background shader, which finds the guard
// busy. As the sky lights are being sampled, it gets the background and does not sample them
// again.
TEST_F(SkyLights, ASkyLightThatLooksUpTheEnvironmentSeesTheBackground) {
  add("looker", "t_env_lookup");
  const VTag l = light(rt().find("looker")->tag);
  env({{"sky_lights", {l}}, {"background_color", kBackground}});
  const int32_t opaque[2] = {0, 0};
  // Shader not shown, background opaque: the environment's own alpha would be 1, and the 0
  // expected below is that of the sky-light sum.
  set_key("KEY_1", opaque, sizeof opaque);
  const vh::FinalGatherScope gathering;
  VColor out{};
  shade(&out, VRAY_REFLECT);
  expect_rgba(out, {0.7f, 0.6f, 0.5f, 0}, 0.0f, "background through the light");
}

// ---------------------------------------------------------------------------
// vrel_environment.

TEST_F(SkyEnvironment, SimpleEnvironmentShowsItsColourOnlyToCameraRays) {
  // The colour needs use_background_color equal to 1, a camera ray and no final gathering,
  // together. Otherwise environment_shader answers, and without one the call returns 0 with the
  // output cleared.
  struct Case {
    const char* what;
    int use_color, ray;
    bool gathering, with_shader;
    VBool ok;
    bool color;  // the colour rather than the shader's answer
  } cases[] = {
      {"camera ray", 1, VRAY_EYE, false, true, 1, true},
      {"only 1 switches it on", 2, VRAY_EYE, false, true, 1, false},
      {"secondary ray", 1, VRAY_REFLECT, false, true, 1, false},
      {"final gathering", 1, VRAY_EYE, true, true, 1, false},
      {"no shader", 0, VRAY_EYE, false, false, 0, false},
  };
  for (const Case& c : cases) {
    add("inner", "t_calltype");
    json p = {{"use_background_color", c.use_color}, {"background_color", {0.5, 0.25, 0.125, 1}}};
    if (c.with_shader) p["environment_shader"] = "inner";
    env(p, "vrel_environment");
    VColor out{9, 9, 9, 9};
    std::optional<vh::FinalGatherScope> gathering;
    if (c.gathering) gathering.emplace();
    EXPECT_EQ(shade(&out, c.ray), c.ok) << c.what;
    if (c.color) {
      expect_rgba(out, {0.5f, 0.25f, 0.125f, 1}, 0.0f, c.what);
    } else if (c.with_shader) {
      // The inner shader leaves its call type as integer bits in r. Finding VSHADER_ENVIRONMENT
      // there shows that it ran and was called as an environment shader.
      int32_t call_type = -1;
      std::memcpy(&call_type, &out.r, 4);
      EXPECT_EQ(call_type, VSHADER_ENVIRONMENT) << c.what;
    } else {
      expect_rgba(out, {0, 0, 0, 0}, 0.0f, c.what);
    }
    next_case();
  }
}

// ---------------------------------------------------------------------------
// vrel_Light_Default.

class DefaultLight : public vt::HostTest {
 protected:
  // A null tint sets no user data, and the light then sees a black tint. Inside a loop this relies
  // on clear_scene having dropped the data of the case before.
  void light(const json& params, const json& tint) {
    if (!tint.is_null())
      rt().options.userdata = vh::user_data_from_json(
          rt(), {{"layout", "corvane"}, {"GetLightTint", tint}}, vh::DataKind::Scene, "scene");
    add("light", "vrel_Light_Default", params);
    rt().link();
    rt().init();
    sample.state.type = VRAY_LIGHT;
    // A marker value: a light that delivers sets the volume to 0, one that refuses leaves 77 in
    // place.
    sample.state.volume = 77;
  }
};

TEST_F(DefaultLight, ColourIsIntensityTimesColourTimesTheSceneTint) {
  // By channel, 1 x 4 x 0.5, 0.5 x 4 x 1 and 0.25 x 4 x 2 each make 2. Alpha comes out as 0
  // despite the colour's 0.9, and the cosine of 0.25 is not multiplied in.
  light({{"color", {1.0, 0.5, 0.25, 0.9}}, {"intensity", 4.0}}, {0.5, 1.0, 2.0, 1.0});
  sample.state.dot_nd = 0.25f;
  VColor out{};
  EXPECT_EQ(call("light", &out, nullptr, VSHADER_LIGHT), 1);
  expect_rgba(out, {2.0f, 2.0f, 2.0f, 0.0f}, 0.0f, "colour");
  EXPECT_EQ(sample.state.volume, 0u);
  EXPECT_EQ(sample.state.dot_nd, 0.25f);
}

TEST_F(DefaultLight, ABlackLightOrABackFacingPointGetsNothing) {
  // Black is refused even for an ambient-only light. A negative cosine is refused unless the light
  // is ambient only; then dot_nd is raised to 1.
  struct Case {
    const char* what;
    json params, tint;
    float cosine;
    VBool ok;
    float cosine_after;
  } cases[] = {
      {"intensity 0", {{"intensity", 0.0}}, {1, 1, 1, 1}, 0.5f, 0, 0.5f},
      {"black colour", {{"color", {0, 0, 0, 1}}}, {1, 1, 1, 1}, 0.5f, 0, 0.5f},
      {"no scene data: black tint", {{"ambient_only", true}}, nullptr, -0.5f, 0, -0.5f},
      {"back-facing", json::object(), {1, 1, 1, 1}, -0.5f, 0, -0.5f},
      {"back-facing, ambient only", {{"ambient_only", true}}, {1, 1, 1, 1}, -0.5f, 1, 1.0f},
  };
  for (const Case& c : cases) {
    light(c.params, c.tint);
    sample.state.dot_nd = c.cosine;
    VColor out{9, 9, 9, 9};
    EXPECT_EQ(call("light", &out, nullptr, VSHADER_LIGHT), c.ok) << c.what;
    EXPECT_EQ(sample.state.dot_nd, c.cosine_after) << c.what;
    if (!c.ok) {
      expect_rgba(out, {9, 9, 9, 9}, 0.0f, c.what);
      EXPECT_EQ(sample.state.volume, 77u) << c.what;
    }
    rt().clear_scene();
    sample.reset();
  }
}

TEST_F(DefaultLight, DescribesItselfInTheCallersLightRecord) {
  // The diffuse and specular floats sit at bytes 12 and 16 and a further word at 24, so 28 bytes
  // is the least that holds them. A 24-byte record gets nothing written, though both floats would
  // fit.
  struct Case {
    const char* what;
    bool ambient_only;
    int size;
    float diffuse, specular;
    uint32_t byte24;
  } cases[] = {
      {"diffuse and specular", false, 28, 1.0f, 1.0f, 0},
      {"ambient only", true, 32, 1.0f, 0.0f, 0xFFFFFFFFu},
      {"a record too short is left alone", false, 24, -1.0f, -1.0f, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    light({{"ambient_only", c.ambient_only}}, {1, 1, 1, 1});
    std::vector<unsigned char> bytes(static_cast<size_t>(c.size), 0xFF);
    // Four bytes of 0xFF read as a NaN, which is not equal to itself. Starting the two floats at
    // -1 lets the untouched case be checked with EXPECT_EQ.
    const float minus_one = -1.0f;
    std::memcpy(&bytes[12], &minus_one, 4);
    std::memcpy(&bytes[16], &minus_one, 4);
    mi_shaderstate_set(&sample.state, "miWMLD", bytes.data(), c.size, VSS_LIFETIME_EYERAY);
    sample.state.dot_nd = 0.5f;
    VColor out{};
    EXPECT_EQ(call("light", &out, nullptr, VSHADER_LIGHT), 1);
    const auto* rec =
        static_cast<const unsigned char*>(mi_shaderstate_get(&sample.state, "miWMLD", nullptr));
    float diffuse, specular;
    uint32_t byte24 = 0xFFFFFFFFu;
    std::memcpy(&diffuse, rec + 12, 4);
    std::memcpy(&specular, rec + 16, 4);
    if (c.size >= 28) std::memcpy(&byte24, rec + 24, 4);
    EXPECT_EQ(diffuse, c.diffuse) << c.what;
    EXPECT_EQ(specular, c.specular) << c.what;
    EXPECT_EQ(byte24, c.byte24) << c.what;
    rt().clear_scene();
    sample.reset();
  }
}

TEST_F(DefaultLight, ReportsItselfToALightIteration) {
  // A light that refuses leaves the zeroed record alone, so filled stays 0. The ambient-only light
  // reports the cosine it uses, 1, not the -0.5 it was given.
  struct Case {
    const char* what;
    json params;
    float cosine;
    int size;
    LightReport want;
  } cases[] = {
      {"lit",
       json::object(),
       0.25f,
       16,
       {1, 0.25f, 0, kLightAffectsDiffuse | kLightAffectsSpecular}},
      {"ambient only", {{"ambient_only", true}}, -0.5f, 16, {1, 1.0f, 1, 3}},
      {"back-facing", json::object(), -0.5f, 16, {0, 0, 0, 0}},
      {"black", {{"intensity", 0.0}}, 0.5f, 16, {0, 0, 0, 0}},
      {"a record too short", json::object(), 0.5f, 12, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    light(c.params, {1, 1, 1, 1});
    const LightReport zero{};
    mi_shaderstate_set(&sample.state, kLightReportKey, &zero, c.size, VSS_LIFETIME_SAMPLE);
    sample.state.dot_nd = c.cosine;
    VColor out{};
    call("light", &out, nullptr, VSHADER_LIGHT);
    // Zeroed first, because a 12-byte record fills just the first three fields; copying c.size
    // bytes keeps the read inside it and leaves light_flags at 0.
    LightReport got{};
    std::memcpy(&got, mi_shaderstate_get(&sample.state, kLightReportKey, nullptr),
                static_cast<size_t>(c.size));
    EXPECT_EQ(got.filled, c.want.filled) << c.what;
    EXPECT_EQ(got.cosine, c.want.cosine) << c.what;
    EXPECT_EQ(got.ambient_only, c.want.ambient_only) << c.what;
    EXPECT_EQ(got.light_flags, c.want.light_flags) << c.what;
    rt().clear_scene();
    sample.reset();
  }
}

}  // namespace
