// The tone operator's work per camera ray, the forward map of one colour
// with white balance and low-light desaturation, beside a plain exposure
// and gamma of the same colours; and one background lookup of the sky
// environment on a secondary ray under the tone operator (the inverse map),
// beside the same lookup without it.
//   build/bench/vrel_bench --benchmark_filter='Tone|Exposure|Sky' \
//     --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "fixture.h"
#include "lights/vrel_Utility_ColorCorrection.h"

namespace {

// Radiances from deep shadow (desaturated) to highlights, cycled through so
// that every branch of the map is taken.
constexpr int kColors = 8;
const VColor kRadiance[kColors] = {
    {0.001f, 0.002f, 0.001f, 1}, {0.01f, 0.02f, 0.015f, 1}, {0.05f, 0.04f, 0.02f, 1},
    {0.2f, 0.3f, 0.4f, 1},       {0.5f, 0.45f, 0.3f, 1},    {0.9f, 0.8f, 0.7f, 1},
    {2.0f, 1.5f, 1.0f, 1},       {8.0f, 7.0f, 6.0f, 1},
};

void BM_ToneMapForward(benchmark::State& bs) {
  ToneOpParams p{};
  p.enabled = 1;
  p.input_scale = 700.0f;
  p.white_balance = 1;
  p.low_light_desaturation = 1;
  p.white_point = VColor{1.0f, 0.95f, 0.85f, 1.0f};
  p.brightness = 50.0f;
  p.contrast = 80.0f;
  p.midtones = 1.0f;
  const ToneOpData d = vrel::tone_op_data(p);
  int k = 0;
  for (auto _ : bs) {
    VColor c = kRadiance[k];
    k = (k + 1) & (kColors - 1);
    vrel::tone_map(&c, &d);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_ToneMapForward);

void BM_ExposureGammaPeer(benchmark::State& bs) {
  const float exposure = 700.0f / 3.1415927f * 0.004f, inv_gamma = 1.0f / 2.2f;
  int k = 0;
  for (auto _ : bs) {
    VColor c = kRadiance[k];
    k = (k + 1) & (kColors - 1);
    c.r = std::pow(c.r * exposure, inv_gamma);
    c.g = std::pow(c.g * exposure, inv_gamma);
    c.b = std::pow(c.b * exposure, inv_gamma);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_ExposureGammaPeer);

// One lookup of a colour background by a reflection ray, with the record the
// library's tone operator leaves for the camera ray in place (arg 1) or not
// (arg 0).
void BM_SkyBackgroundLookup(benchmark::State& bs) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  rt.add_instance("tone", "vrel_ToneOpLog", {{"input_scale", 700.0}, {"contrast", 80.0}});
  rt.add_instance("env", "vrel_SS_Environment",
                  {{"background_color", {0.3, 0.5, 0.85, 1}}, {"keep_shader_alpha", true}});
  rt.link();
  rt.init();
  ToneOpRecord record{};
  rt.eye_tracer = [&record](VColor* r, VState* s, const VVector*, const VVector*) {
    std::memcpy(&record, mi_shaderstate_get(s, "KEY_7", nullptr), sizeof record);
    *r = VColor{0, 0, 0, 1};
    return VBool{1};
  };
  vh::Sample sample;
  VColor c;
  rt.call(rt.find("tone"), &c, &sample.state, nullptr, VSHADER_LENS);
  sample.new_sample();
  if (bs.range(0)) {
    mi_shaderstate_set(&sample.state, "KEY_7", &record, sizeof record, VSS_LIFETIME_EYERAY);
    const int32_t zero = 0;
    mi_shaderstate_set(&sample.state, "SKY_IS_HDR", &zero, sizeof zero, VSS_LIFETIME_EYERAY);
  }
  sample.state.type = VRAY_REFLECT;
  sample.state.dir = VVector{0.0f, 0.6f, -0.8f};
  vh::Instance* env = rt.find("env");
  for (auto _ : bs) {
    rt.call(env, &c, &sample.state, nullptr, VSHADER_ENVIRONMENT);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
  rt.clear_scene();
  rt.reset_settings();
}
BENCHMARK(BM_SkyBackgroundLookup)->Arg(0)->Arg(1);

}  // namespace
