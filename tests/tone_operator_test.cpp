// The tone operator: its curve set-up, the forward and inverse maps, and the
// lens shader around a camera ray (the record it leaves for the sky, the
// background rule, the linear frame buffer); the colour correction node.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "lights/vrel_Utility_ColorCorrection.h"
#include "vrelhost/render.h"
#include "vrelhost/scene_file.h"

namespace {

using vt::json;

// Value-initialisation zeroes the fields not set here, so white balance, luminance mode and both
// extra ranges start off. The tests switch on what they need on top of that; a new field is 0 in
// them unless it is set here.
ToneOpParams default_params() {
  ToneOpParams p{};
  p.enabled = 1;
  p.input_scale = 1.0f;
  p.white_point = VColor{1, 1, 1, 1};
  p.brightness = 50.0f;
  p.contrast = 50.0f;
  p.midtones = 1.0f;
  return p;
}

// A plain curve, x 2 / (x + 1), with an input factor of 1.
ToneOpData simple_curve(bool per_channel, bool desaturate = false) {
  // The forward map is tone_a x / (tone_b x + tone_c), so these values give 1 at x = 1, 1.5 at x =
  // 3 and a ceiling of tone_a / tone_b = 2. Because tone_b and tone_c are both 1, swapping them
  // would go unnoticed with this curve; the test of tone_op_data checks them apart.
  ToneOpData d{};
  d.tone_a = 2.0f;
  d.tone_b = 1.0f;
  d.tone_c = 1.0f;
  d.input_factor = 1.0f;
  d.white_balance_factors = VColor{1, 1, 1, 1};
  d.per_channel = per_channel;
  d.low_light_desaturation = desaturate;
  d.enabled = 1;
  return d;
}

// The tolerance is absolute, and 0 demands equal values. The checks don't stop the test, so one
// bad colour reports each of its wrong channels, and `what` names the case in loops that set no
// trace.
void expect_rgba(const VColor& c, const VColor& want, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
  EXPECT_NEAR(c.a, want.a, tol) << what;
}

TEST(ToneOperator, CurveFollowsBrightnessContrastMidtonesAndRanges) {
  struct Case {
    const char* what;
    float brightness, contrast, midtones;
    bool range1, range2;
    // k is 0.7 times the brightness, with a negative brightness taken as 0: 50 gives 35 and 80
    // gives 56. s goes from 2 to 4 when both extra ranges are on, while the first range alone
    // leaves it at 2.
    double k, s;  // the exposure and the decades it is lowered by
  } cases[] = {
      {"defaults", 50, 50, 1, false, false, 35, 2},
      {"negative brightness counts as 0", -20, 50, 1, false, false, 0, 2},
      {"both extra ranges", 50, 50, 1, true, true, 35, 4},
      {"one extra range alone", 50, 50, 1, true, false, 35, 2},
      {"midtones and contrast", 80, 10, 3, false, false, 56, 2},
  };
  for (const Case& c : cases) {
    ToneOpParams p = default_params();
    p.brightness = c.brightness;
    p.contrast = c.contrast;
    p.midtones = c.midtones;
    p.extra_range_1 = c.range1;
    p.extra_range_2 = c.range2;
    p.input_scale = 6.0f;
    const ToneOpData d = vrel::tone_op_data(p);
    // For the defaults m = 5.5 x 10^(1.75 - 3 - 2), about 0.00309. With w = 0.04 x 50 = 2 and v =
    // 2^0 = 1 this gives tone_a = 3m, tone_b = pi m and tone_c = 2. The exposure m cancels in
    // tone_a / tone_b, so the ceiling (w + 1) / pi depends on the contrast alone.
    const double m = 5.5 * std::pow(10.0, c.k / 20.0 - 3.0 - c.s);
    const double w = 0.04 * c.contrast, v = std::pow(2.0, c.midtones - 1.0);
    // The expected values are doubles and the fields have float precision, so the tolerance is
    // scaled by the expected value. A fixed 1e-6 would be loose for numbers as small as these.
    EXPECT_NEAR(d.tone_a, (w + 1) * m, 1e-6 * (w + 1) * m) << c.what;
    EXPECT_NEAR(d.tone_b, M_PI * m, 1e-6 * M_PI * m) << c.what;
    EXPECT_NEAR(d.tone_c, w / v, 1e-6 * w / v) << c.what;
    EXPECT_NEAR(d.input_factor, 6.0 / M_PI, 1e-6) << c.what;
    EXPECT_EQ(d.per_channel, 1) << c.what;
  }
  ToneOpParams p = default_params();
  // The flag is turned round on its way into the data: luminance_mode 1 becomes per_channel 0, and
  // the zero of the default parameters became per_channel 1 in the loop above.
  p.luminance_mode = 1;
  EXPECT_EQ(vrel::tone_op_data(p).per_channel, 0);
}

TEST(ToneOperator, WhiteBalanceFactorsMakeTheWhitePointNeutral) {
  ToneOpParams p = default_params();
  p.white_balance = 1;
  p.white_point = VColor{0.5f, 1.0f, 0.0f, 1.0f};
  const ToneOpData d = vrel::tone_op_data(p);
  // The luminance of the white point, 0.7865; the blue term is missing because blue is 0. Each
  // factor is this luminance over the channel, so red 0.5 x 1.573 and green 1 x 0.7865 both come
  // out at 0.7865. The floor of 0.001 under the divisor keeps the blue factor finite, at 786.5.
  const float y = 0.655f * 1.0f + 0.263f * 0.5f;
  EXPECT_FLOAT_EQ(d.white_balance_factors.r, y / 0.5f);
  EXPECT_FLOAT_EQ(d.white_balance_factors.g, y);
  EXPECT_FLOAT_EQ(d.white_balance_factors.b, y / 0.001f);  // a channel not above 0.001
  // Off, the factors are the white point itself and are not applied.
  p.white_balance = 0;
  const ToneOpData off = vrel::tone_op_data(p);
  EXPECT_EQ(off.white_balance_factors.r, 0.5f);
  // Had the stored factors (0.5, 1, 0) been applied, blue would be 0 and red would not. Equal
  // channels show that tone_map goes by the on switch and not by the factors.
  VColor c{1.0f, 1.0f, 1.0f, 1.0f};
  vrel::tone_map(&c, &off);
  EXPECT_FLOAT_EQ(c.r, c.b);
}

TEST(ToneOperator, ForwardMapPerChannelAndByLuminance) {
  const auto curve = [](float x) { return 2.0f * x / (x + 1.0f); };
  // Luminance of (1, 3, 0.5): green first.
  const float l = 0.655f * 3.0f + 0.263f * 1.0f + 0.082f * 0.5f;
  // The curve value of the luminance divided by the luminance: 2l / (l + 1) / l = 2 / (l + 1).
  // With l = 2.269 it is about 0.612. One factor for all three channels keeps their ratios, and in
  // this form black needs no division by its zero luminance.
  const float k = 2.0f / (l + 1.0f);
  struct Case {
    const char* what;
    bool per_channel;
    VColor in, want;
  } cases[] = {
      {"per channel", true, {1, 3, 0.5f, 0.25f}, {curve(1), curve(3), curve(0.5f), 0.25f}},
      {"per channel clips what is not positive", true, {-1, 0, 3, 1}, {0, 0, curve(3), 1}},
      {"by luminance", false, {1, 3, 0.5f, 0.5f}, {k, 3 * k, 0.5f * k, 0.5f}},
      {"by luminance, black", false, {0, 0, 0, 1}, {0, 0, 0, 1}},
  };
  // The input -1 is the pole of this curve, where x + 1 is 0, so a channel that is not positive
  // has to be cut off before the division. The fourth component of each case shows that alpha
  // passes through unmapped.
  for (const Case& c : cases) {
    const ToneOpData d = simple_curve(c.per_channel);
    VColor x = c.in;
    vrel::tone_map(&x, &d);
    expect_rgba(x, c.want, 1e-6f, c.what);
  }
  // The input factor and the white balance scale the colour first.
  ToneOpData d = simple_curve(true);
  // The channels reach the curve as 1 x 2 x 0.5 = 1, 1 x 2 x 1 = 2 and 1 x 2 x 2 = 4. Scaling
  // after the curve would give different results, since the curve is not linear.
  d.input_factor = 2.0f;
  d.white_balance_on = 1;
  d.white_balance_factors = VColor{0.5f, 1.0f, 2.0f, 1.0f};
  VColor x{1, 1, 1, 1};
  vrel::tone_map(&x, &d);
  expect_rgba(x, {curve(1), curve(2), curve(4), 1}, 1e-6f, "scaled input");
}

TEST(ToneOperator, LowLightDesaturationBlendsTowardsScotopicGrey) {
  // Two different weightings are at work: `lum` decides how far to desaturate, and `grey` is the
  // value blended towards. `grey` leans more on blue and less on red, so a dark blue turns into a
  // lighter grey than a dark red does.
  const auto grey = [](const VColor& c) { return 0.608f * c.g + 0.062f * c.r + 0.33f * c.b; };
  const auto lum = [](const VColor& c) { return 0.655f * c.g + 0.263f * c.r + 0.082f * c.b; };
  const ToneOpData d = simple_curve(true, true);
  const auto curve = [](float x) { return 2.0f * x / (x + 1.0f); };
  // Below the scotopic threshold every channel is the grey.
  const VColor dark{0.004f, 0.002f, 0.008f, 1};
  // Guards the choice of input: the luminance is about 0.0030, under the threshold. If `dark` is
  // changed to something brighter, this stops the test before it checks the wrong branch.
  ASSERT_LE(lum(dark), 0.00562f);
  VColor x = dark;
  vrel::tone_map(&x, &d);
  expect_rgba(x, {curve(grey(dark)), curve(grey(dark)), curve(grey(dark)), 1}, 1e-7f, "scotopic");
  // In between, a blend by where the luminance lies.
  const VColor dim{1.0f, 3.0f, 0.5f, 1};
  // The weight runs from 0 at 0.00562 to 1 at 0.00562 + 5.61438 = 5.62. Here the luminance is
  // 2.269, so f is about 0.403. With a grey of 2.051 the red channel becomes 0.403 x 1 + 0.597 x
  // 2.051, about 1.63, and only then goes through the curve.
  const float f = (lum(dim) - 0.00562f) / 5.61438f;
  const auto blend = [&](float ch) { return curve(f * ch + (1 - f) * grey(dim)); };
  x = dim;
  vrel::tone_map(&x, &d);
  expect_rgba(x, {blend(1.0f), blend(3.0f), blend(0.5f), 1}, 1e-6f, "mesopic");
  // Above 5.62 nothing changes.
  x = VColor{4, 8, 2, 1};
  vrel::tone_map(&x, &d);
  expect_rgba(x, {curve(4), curve(8), curve(2), 1}, 1e-6f, "photopic");
}

TEST(ToneOperator, InverseMapUndoesTheForwardMapBelowItsCeiling) {
  ToneOpParams p = default_params();
  p.input_scale = 600.0f;
  // Contrast 80 makes the ceiling (0.04 x 80 + 1) / pi, about 1.34. At the default 50 it would be
  // 3 / pi, about 0.95, and the white start colour below would lie above it, where the curve has
  // no inverse.
  p.contrast = 80.0f;
  p.white_balance = 1;
  p.white_point = VColor{1.0f, 0.9f, 0.7f, 1.0f};
  for (const bool luminance : {false, true}) {
    p.luminance_mode = luminance;
    const ToneOpData d = vrel::tone_op_data(p);
    const float ceiling = d.tone_a / d.tone_b;
    ASSERT_GT(ceiling, 1.0f);
    for (const VColor start :
         {VColor{0.2f, 0.5f, 0.9f, 0.3f}, VColor{1.0f, 1.0f, 1.0f, 1.0f},
          VColor{0.0f, 0.6f, 0.01f, 1.0f}, VColor{0.001f, 0.002f, 0.0f, 0.0f}}) {
      VColor x = start;
      vrel::inverse_tone_map(&x, &d);
      // The sign is checked before mapping forward again, because tone_map clips what is not
      // positive and would hide a negative result for a zero channel.
      EXPECT_TRUE(x.r >= 0.0f && x.g >= 0.0f && x.b >= 0.0f);
      vrel::tone_map(&x, &d);
      expect_rgba(x, start, 2e-5f, luminance ? "by luminance" : "per channel");
    }
  }
  // Wholly non-positive colours become black; the desaturation is not undone.
  const ToneOpData d = simple_curve(true, true);
  VColor x{-1.0f, 0.0f, -0.5f, 0.75f};
  vrel::inverse_tone_map(&x, &d);
  expect_rgba(x, {0, 0, 0, 0.75f}, 0.0f, "non-positive");
  // The undone colour is still under the scotopic threshold, so mapping it forward makes all
  // channels the same grey. Red and blue were equal from the start; it is the green check that
  // shows the tint is lost.
  const VColor tinted{0.001f, 0.004f, 0.001f, 1};
  x = tinted;
  vrel::inverse_tone_map(&x, &d);
  vrel::tone_map(&x, &d);
  EXPECT_NEAR(x.r, x.b, 1e-6f);
  EXPECT_GT(std::fabs(x.g - tinted.g), 1e-4f);
}

TEST(ToneOperator, InverseMapStaysFiniteWithoutAnInverse) {
  struct Case {
    const char* what;
    VColor white_point;
    float input_scale;
    VColor display;
  } cases[] = {
      {"black white point", {0, 0, 0, 1}, 300.0f, {0.5f, 0.5f, 0.5f, 1}},
      {"input scale 0", {1, 1, 1, 1}, 0.0f, {0.5f, 0.5f, 0.5f, 1}},
      {"at the ceiling", {1, 1, 1, 1}, 300.0f, {40.0f, 0.5f, 0.5f, 1}},
  };
  // Each case takes away a divisor of the inverse. A black white point has luminance 0 and so
  // gives white balance factors of 0, an input scale of 0 gives an input factor of 0, and 40 lies
  // far above the ceiling of about 0.95. Just finiteness is required, not a particular colour.
  for (const Case& c : cases) {
    ToneOpParams p = default_params();
    p.white_balance = 1;
    p.white_point = c.white_point;
    p.input_scale = c.input_scale;
    const ToneOpData d = vrel::tone_op_data(p);
    VColor x = c.display;
    vrel::inverse_tone_map(&x, &d);
    EXPECT_TRUE(std::isfinite(x.r) && std::isfinite(x.g) && std::isfinite(x.b)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The lens shader, with an eye tracer that stands for the scene.

class ToneOpLens : public vt::HostTest {
 protected:
  // Adds the lens; the eye tracer (which clearing the scene removes) stands
  // for the scene: it notes the shader state it sees and returns
  // `scene_color`, with a hit or not.
  ToneOpData tone(const json& params) {
    add("tone", "vrel_ToneOpLog", params);
    rt().link();
    rt().init();
    // The tracer captures `this` and reads the members when it is called, so a test may set `hit`,
    // `sky_says_hdr` or `trace_result` after tone() and before the call. It has to be installed
    // again after each clear_scene, which tone() does.
    rt().eye_tracer = [this](VColor* result, VState* state, const VVector*, const VVector*) {
      int size = 0;
      const void* rec = mi_shaderstate_get(state, "KEY_7", &size);
      seen_record = rec && size == sizeof(ToneOpRecord);
      // The record is copied while the ray is being traced, because the lens takes it off the
      // state before it returns. The size check comes first so that memcpy can't read past a
      // shorter value.
      if (seen_record) std::memcpy(&record, rec, sizeof record);
      const auto* hdr = static_cast<const int32_t*>(mi_shaderstate_get(state, "SKY_IS_HDR", &size));
      seen_sky_is_hdr = hdr ? *hdr : -1;
      if (sky_says_hdr) {
        const int32_t one = 1;
        mi_shaderstate_set(state, "SKY_IS_HDR", &one, 4, VSS_LIFETIME_EYERAY);
      }
      state->pri = hit ? &hit_marker : nullptr;
      *result = scene_color;
      return trace_result;
    };
    // Returned by value, so the expected colours don't depend on the shader's own slot. The slot
    // is read after init has run.
    return *static_cast<const ToneOpData*>(rt().find("tone")->user_slot);
  }
  // The colour is taken by value, so `scene_color` can be passed and keeps its linear value for
  // later checks.
  static VColor mapped(VColor c, const ToneOpData& d) {
    vrel::tone_map(&c, &d);
    return c;
  }

  VColor scene_color{0.4f, 0.6f, 0.9f, 0.5f};
  bool hit = true, sky_says_hdr = false;
  VBool trace_result = 1;
  bool seen_record = false;
  ToneOpRecord record{};
  // -2 means the tracer never ran and -1 that it ran but found no key, so neither can be mistaken
  // for a flag of 0.
  int32_t seen_sky_is_hdr = -2;
  int hit_marker = 0;
};

const json kExposure = {{"input_scale", 300.0}, {"contrast", 80.0}};

TEST_F(ToneOpLens, SetsItsRecordForTheCameraRayAndRemovesItAfter) {
  const ToneOpData d = tone(kExposure);
  VColor c{};
  EXPECT_EQ(call("tone", &c, nullptr, VSHADER_LENS), 1);
  ASSERT_TRUE(seen_record);
  EXPECT_EQ(record.tone_map_background, 0);
  // The record points at the shader's own data rather than a copy, so whoever uses it needs that
  // slot to be alive.
  EXPECT_EQ(record.data, rt().find("tone")->user_slot);
  ASSERT_TRUE(record.forward && record.inverse);
  VColor x = scene_color;
  record.forward(&x, record.data);
  expect_rgba(x, mapped(scene_color, d), 0.0f, "forward");
  record.inverse(&x, record.data);
  expect_rgba(x, scene_color, 1e-5f, "inverse");
  // 0 and not -1: the lens writes the key before it traces. Unlike the record, the key is still on
  // the state afterwards, as the last checks show.
  EXPECT_EQ(seen_sky_is_hdr, 0);
  int size = 0;
  EXPECT_EQ(mi_shaderstate_get(&sample.state, "KEY_7", &size), nullptr);
  const auto* hdr =
      static_cast<const int32_t*>(mi_shaderstate_get(&sample.state, "SKY_IS_HDR", &size));
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(*hdr, 0);
}

TEST_F(ToneOpLens, LeavesABackgroundAloneUnlessAskedOrTheSkyIsHighDynamicRange) {
  struct Case {
    const char* what;
    bool tone_map_background, hit, sky_hdr, mapped;
  } cases[] = {
      {"a hit", false, true, false, true},
      {"the background", false, false, false, false},
      {"an HDR sky", false, false, true, true},
      {"the background, tone-mapped", true, false, false, true},
  };
  // The colour is mapped if the ray hit something, the background is asked for, or the sky raised
  // its flag during the trace; the second case has none of the three. The flag is set inside the
  // tracer, so the lens has to read it after the trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToneOpData d =
        tone({{"input_scale", 300.0}, {"tone_map_background", c.tone_map_background}});
    hit = c.hit;
    sky_says_hdr = c.sky_hdr;
    trace_result = 0;  // the lens succeeds whatever the trace returns
    VColor out{};
    EXPECT_EQ(call("tone", &out, nullptr, VSHADER_LENS), 1);
    expect_rgba(out, c.mapped ? mapped(scene_color, d) : scene_color, 0.0f, c.what);
    EXPECT_EQ(record.tone_map_background, c.tone_map_background ? 1 : 0);
    // Clearing lets the next case add a shader named "tone" again, and the reset gives it a sample
    // state without leftovers from this one.
    rt().clear_scene();
    sample.reset();
  }
}

TEST_F(ToneOpLens, DisabledItIsAPlainCameraRay) {
  tone({{"enabled", false}});
  trace_result = 0;
  VColor out{};
  // With the operator off the lens hands on the trace's own result, 0 here, where the enabled lens
  // returned 1. That `out` holds the scene colour proves the tracer ran, so the absent record
  // below means none was set.
  EXPECT_EQ(call("tone", &out, nullptr, VSHADER_LENS), 0);
  expect_rgba(out, scene_color, 0.0f, "traced");
  EXPECT_FALSE(seen_record);
  // As another kind of shader it leaves the colour alone.
  out = VColor{2, 2, 2, 1};
  EXPECT_EQ(call("tone", &out, nullptr, VSHADER_OUTPUT), 1);
  expect_rgba(out, {2, 2, 2, 1}, 0.0f, "untouched");
}

TEST_F(ToneOpLens, StoresTheLinearColourInItsFrameBuffer) {
  // The setting is not a plain boolean: 1 stores the colour and 2 leaves the buffer at its zeros.
  // With 1 the buffer gets the colour as traced, alpha included, while the lens result is the
  // mapped one.
  for (const int store : {1, 2}) {
    json p = kExposure;
    p["store_linear"] = store;
    p["linear_buffer"] = 5;
    tone(p);
    rt().framebuffers.declare(5, vh::FrameBuffers::Type::Color, 1, 1);
    // The centre of the single pixel of the 1 x 1 buffer.
    sample.state.raster_x = sample.state.raster_y = 0.5f;
    VColor out{};
    call("tone", &out, nullptr, VSHADER_LENS);
    const std::vector<float>& px = rt().framebuffers.get(5)->data;
    if (store == 1) {
      EXPECT_EQ(px, (std::vector<float>{0.4f, 0.6f, 0.9f, 0.5f}));
      EXPECT_NE(out.r, scene_color.r);
    } else {
      EXPECT_EQ(px, (std::vector<float>{0, 0, 0, 0}));
    }
    // The buffer is dropped between the passes so that the second one, which expects zeros, starts
    // from a newly declared buffer. `px` refers to its data and must not be used past this point.
    rt().framebuffers.clear();
    rt().clear_scene();
    sample.reset();
  }
}

TEST_F(ToneOpLens, OnAColourAlreadyThereMapsAllButALowRangeBackground) {
  struct Case {
    const char* what;
    int ray_type;
    bool tone_map_background;
    int32_t sky_is_hdr;  // -1: no key
    bool mapped;
  } cases[] = {
      {"environment ray", VRAY_ENVIRONMENT, false, -1, false},
      {"environment ray, HDR sky", VRAY_ENVIRONMENT, false, 1, true},
      {"environment ray, sky says not HDR", VRAY_ENVIRONMENT, false, 0, false},
      {"environment ray, background mapped", VRAY_ENVIRONMENT, true, -1, true},
      {"reflection ray", VRAY_REFLECT, false, -1, true},
  };
  // No ray is traced here: the shader works on the colour already in `out`. The ray type takes the
  // place of the hit test, with an environment ray counting as background. A missing key and a key
  // of 0 have the same effect.
  for (const Case& c : cases) {
    const ToneOpData d =
        tone({{"input_scale", 300.0}, {"tone_map_background", c.tone_map_background}});
    sample.state.type = c.ray_type;
    if (c.sky_is_hdr >= 0)
      mi_shaderstate_set(&sample.state, "SKY_IS_HDR", &c.sky_is_hdr, 4, VSS_LIFETIME_EYERAY);
    VColor out = scene_color;
    EXPECT_EQ(call("tone", &out, nullptr, VSHADER_ENVIRONMENT), 1);
    expect_rgba(out, c.mapped ? mapped(scene_color, d) : scene_color, 0.0f, c.what);
    rt().clear_scene();
    sample.reset();
  }
}

// In a chain of lens shaders the tone operator maps what the lenses after it
// made of the camera ray, and still tells a hit from the background.
TEST_F(ToneOpLens, MapsWhatTheLensesAfterItReturnInAChain) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time from writing to, or removing,
  // each other's directory.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("vrel_tone_chain_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const json doc = {
      {"options", {{"resolution", {4, 2}}, {"samples", 1}}},
      {"camera",
       {{"position", {0, 5, 0}},
        {"target", {0, 0, 0}},
        {"up", {0, 0, -1}},
        {"orthographic", true},
        {"width", 2}}},
      {"shaders",
       {{{"name", "surface"},
         {"shader", "vrel_standin_material"},
         {"params",
          {{"ambient", {1, 1, 1, 1}}, {"diffuse", {0.8, 0.4, 0.2, 1}}, {"lights", {"off"}}}}},
        {{"name", "off"}, {"shader", "vrel_standin_point_light"}, {"params", {{"intensity", 0}}}},
        {{"name", "sky"}, {"shader", "t_color"}, {"params", {{"c", {0.2, 0.4, 0.6, 1}}}}},
        {{"name", "tone"}, {"shader", "vrel_ToneOpLog"}, {"params", kExposure}},
        {{"name", "grey"}, {"shader", "to_bw"}, {"params", {{"weights", {0.5, 0.25, 0.25}}}}}}},
      {"materials", {{{"name", "m"}, {"surface", "surface"}}}},
      {"lights", {{{"name", "off"}, {"shader", "off"}, {"position", {0, 3, 0}}}}},
      // A plane under the left half of the picture; the right half sees the sky.
      {"objects",
       {{{"type", "plane"}, {"scale", 2}, {"translate", {-1, 0, 0}}, {"material", "m"}}}},
      {"lens", {"tone", "grey"}},
      {"environment", "sky"}};
  const std::string path = (dir / "chain.json").string();
  std::ofstream(path) << doc.dump();
  vh::SceneOverrides ov;
  ov.use_loaded_modules = true;
  const vh::Scene scene = vh::load_scene(path, ov);
  rt().init();
  // Copied between init and exit, so the expected colours can still be worked out after the
  // render.
  const ToneOpData d = *static_cast<const ToneOpData*>(rt().find("tone")->user_slot);
  rt().exit();
  const vh::Image im = vh::render(scene, vh::RenderOptions{});
  fs::remove_all(dir);
  // Reads the first row, four floats per pixel. Pixels 0 and 3 are the outer ones, well away from
  // the edge of the plane in the middle.
  const auto at = [&](int x) {
    const float* p = &im.rgba[static_cast<size_t>(x) * 4];
    return VColor{p[0], p[1], p[2], p[3]};
  };
  // The light has intensity 0, so the white ambient term leaves the diffuse colour: 0.4 + 0.1 +
  // 0.05 = 0.55. This grey is then mapped; mapping the channels first and weighting them
  // afterwards would give another value. The sky's grey is 0.35 and stays unmapped as background.
  const float surface_grey = 0.5f * 0.8f + 0.25f * 0.4f + 0.25f * 0.2f;
  const float sky_grey = 0.5f * 0.2f + 0.25f * 0.4f + 0.25f * 0.6f;
  expect_rgba(at(0), mapped({surface_grey, surface_grey, surface_grey, 1}, d), 1e-6f, "hit");
  expect_rgba(at(3), {sky_grey, sky_grey, sky_grey, 1}, 1e-6f, "background");
}

// ---------------------------------------------------------------------------
// Colour correction.

ColorCorrection neutral() {
  // Contrast and bias are neutral at 0.5, not at 0 or 1: in the gain formula below, 1 - 0.5 = 0.5
  // makes the power equal 2v, and half of that is v again. Highlights stay off through the zeroed
  // highlight_on.
  ColorCorrection c{};
  c.gamma = 1.0f;
  c.contrast = 0.5f;
  c.bias = 0.5f;
  c.hue_factor = c.saturation_factor = c.value_factor = 1.0f;
  c.highlight_gain = 1.0f;
  c.highlight_threshold = 0.8f;
  c.highlight_falloff = 1.0f;
  return c;
}

TEST(ColorCorrection, HueSaturationValueOfTheNode) {
  struct Case {
    VColor rgb, hsv;
  } cases[] = {
      {{1, 0, 0, 0.5f}, {0, 1, 1, 0.5f}},
      {{1, 0.5f, 0, 1}, {1.0f / 12, 1, 1, 1}},
      {{0.5f, 1, 0, 1}, {0.25f, 1, 1, 1}},
      {{0, 1, 0.5f, 1}, {5.0f / 12, 1, 1, 1}},
      {{0, 0, 1, 1}, {4.0f / 6, 1, 1, 1}},
      {{1, 0, 0.5f, 1}, {11.0f / 12, 1, 1, 1}},
      {{0.4f, 0.2f, 0.2f, 1}, {0, 0.5f, 0.4f, 1}},
      {{0.3f, 0.3f, 0.3f, 1}, {0, 0, 0.3f, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  // Hue is a fraction of a full turn, so (0, 1, 0.5) at 5/12 lies in the middle of sector 2. Greys
  // and black have no hue and get 0, and black also gets saturation 0 in place of a division by
  // its zero value. The 9s would show up if a valid hue were taken as outside.
  for (const Case& c : cases) {
    const VColor hsv = vrel::correction_rgb_to_hsv(c.rgb);
    expect_rgba(hsv, c.hsv, 1e-6f, "to hsv");
    expect_rgba(vrel::correction_hsv_to_rgb(hsv, VColor{9, 9, 9, 9}), c.rgb, 1e-6f, "and back");
  }
  // Sector 6 (h from 1 to 7/6) is sector 0 again; beyond it, or below 0, the
  // colour is the one given for outside.
  expect_rgba(vrel::correction_hsv_to_rgb({1, 1, 1, 1}, {9, 9, 9, 9}), {1, 0, 0, 1}, 1e-6f, "h 1");
  // 1.2 is just past 7/6, about 1.167. NaN is included because it compares false with both limits
  // and still has to end up outside.
  for (const float h : {-0.1f, 1.2f, NAN})
    expect_rgba(vrel::correction_hsv_to_rgb({h, 1, 1, 1}, {7, 8, 9, 1}), {7, 8, 9, 1}, 0.0f,
                "outside");
}

TEST(ColorCorrection, EachCorrectionInTurn) {
  const VColor x{0.25f, 0.5f, 0.75f, 0.8f};
  // For g = 0.8, v = 0.25 has exponent 1 and gives 0.5 x 0.2 = 0.1; 0.75 mirrors it to 0.9, and
  // 0.5 stays put. Above 1 the logarithm would be of a negative number, which is why the node caps
  // such a channel at 0.999.
  const auto gain = [](float v, float g) {
    return v < 0.5f ? 0.5f * std::pow(1 - g, std::log(2 * v) / std::log(0.5f))
                    : 1 - 0.5f * std::pow(1 - g, std::log(2 - 2 * v) / std::log(0.5f));
  };
  struct Case {
    const char* what;
    void (*set)(ColorCorrection&);
    VColor in, want;
  } cases[] = {
      {"neutral", [](ColorCorrection&) {}, x, x},
      {"invert, alpha too",
       [](ColorCorrection& c) { c.invert = 1; },
       x,
       {0.75f, 0.5f, 0.25f, 0.2f}},
      {"gamma 2, alpha too",
       [](ColorCorrection& c) { c.gamma = 2; },
       x,
       {0.5f, std::sqrt(0.5f), std::sqrt(0.75f), std::sqrt(0.8f)}},
      {"gamma 0 counts as 0.001",
       [](ColorCorrection& c) { c.gamma = 0; },
       {0.999f, 1, 1, 1},
       {std::pow(0.999f, 1000.0f), 1, 1, 1}},
      {"contrast, alpha too",
       [](ColorCorrection& c) { c.contrast = 0.8f; },
       x,
       {gain(0.25f, 0.8f), 0.5f, gain(0.75f, 0.8f), gain(0.8f, 0.8f)}},
      {"contrast treats a channel above 1 as 0.999",
       [](ColorCorrection& c) { c.contrast = 0.8f; },
       {1.5f, 0.5f, 0.5f, 1},
       {gain(0.999f, 0.8f), 0.5f, 0.5f, gain(0.999f, 0.8f)}},
      {"bias, alpha too",
       [](ColorCorrection& c) { c.bias = 0.25f; },
       x,
       {0.0625f, 0.25f, 0.5625f, 0.64f}},
      {"value factor",
       [](ColorCorrection& c) { c.value_factor = 0.5f; },
       {0.8f, 0.4f, 0.2f, 0.3f},
       {0.4f, 0.2f, 0.1f, 0.3f}},
      {"no saturation",
       [](ColorCorrection& c) { c.saturation_factor = 0; },
       {0.8f, 0.4f, 0.2f, 1},
       {0.8f, 0.8f, 0.8f, 1}},
      {"hue turned a third",
       [](ColorCorrection& c) { c.hue_factor = 5; },
       {1, 0.5f, 0, 1},
       {0, 1, 0.5f, 1}},
      {"a hue beyond the sectors keeps h, s, v",
       [](ColorCorrection& c) { c.hue_factor = 20; },
       {1, 0.5f, 0, 1},
       {1.0f / 12, 1, 1, 1}},
      {"factors adding up to 3 leave hue alone",
       [](ColorCorrection& c) {
         // 2 + 0 + 1 has the same sum as three neutral factors, and that sum is what skips the
         // step. Otherwise the saturation of 0 would turn this colour white.
         c.hue_factor = 2;
         c.saturation_factor = 0;
       },
       {1, 0.5f, 0, 1},
       {1, 0.5f, 0, 1}},
      {"highlight, full boost",
       [](ColorCorrection& c) {
         c.highlight_on = 0.5f;  // any non-zero value
         c.highlight_gain = 2;
         c.highlight_threshold = 0.5f;
       },
       {1, 1, 1, 0.5f},
       {2, 2, 2, 0.5f}},
      {"highlight, half way",
       [](ColorCorrection& c) {
         c.highlight_on = 1;
         c.highlight_gain = 2;
         // 0.75 is half way from the threshold to 1, so half of the extra gain applies: 0.75 x 1.5
         // = 1.125. In the case before, 1 gets the whole gain of 2. Alpha is not boosted.
         c.highlight_threshold = 0.5f;
       },
       {0.75f, 0.75f, 0.75f, 1},
       {1.125f, 1.125f, 1.125f, 1}},
      {"highlight below the threshold",
       [](ColorCorrection& c) {
         c.highlight_on = 1;
         // The threshold stays at the neutral 0.8, above the largest channel of x, 0.75.
         c.highlight_gain = 2;
       },
       x, x},
      {"highlight gain not above 1",
       [](ColorCorrection& c) {
         c.highlight_on = 1;
         c.highlight_gain = 1;
         c.highlight_threshold = 0;
       },
       {1, 1, 1, 1},
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Each case starts from neutral settings again, so the one change it makes is the sole cause
    // of its result.
    ColorCorrection cc = neutral();
    c.set(cc);
    expect_rgba(vrel::color_correct(c.in, cc), c.want, 2e-6f, c.what);
  }
}

class ColorCorrectionNode : public vt::HostTest {};

TEST_F(ColorCorrectionNode, PrecomputedCorrectionsAreFixedAtInitialisation) {
  // `gamma` is attached to a counter that returns 1, 2, 3 ... per call.
  for (const bool precompute : {true, false}) {
    SCOPED_TRACE(precompute ? "precomputed" : "evaluated per call");
    add("count", "t_threads");
    add("cc", "vrel_Utility_ColorCorrection",
        {{"color", {0.25, 0.25, 0.25, 1}}, {"gamma", "=count"}, {"precompute", precompute}});
    rt().link();
    rt().init();
    VColor a{}, b{};
    // The two calls tell the modes apart: precomputed, both use the gamma of 1 fetched during
    // init, so the counter no longer matters. Evaluated per call, the second gets gamma 2 and 0.25
    // becomes 0.5. The first call expecting gamma 1 also means init must not use up a count in
    // that mode.
    EXPECT_EQ(call("cc", &a), 1);
    EXPECT_EQ(call("cc", &b), 1);
    if (precompute) {
      EXPECT_EQ(a.r, 0.25f);  // gamma 1 from the first evaluation
      EXPECT_EQ(b.r, 0.25f);
    } else {
      EXPECT_FLOAT_EQ(a.r, std::pow(0.25f, 1.0f / 1.0f));
      EXPECT_FLOAT_EQ(b.r, std::pow(0.25f, 1.0f / 2.0f));
    }
    // The second round expects the count to begin at 1 again, so the counter must not outlive the
    // first.
    rt().clear_scene();
  }
}

}  // namespace
