// A curve evaluated from its working table, and through the curve control
// and the host; the layer-stack mixer in colour mode with 1, 4 and 16 layers
// against as many two-input mixes, each blending one layer's colour into the
// running result, in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "utility/vrel_Utility_Curve.h"

namespace {

using vt::json;

constexpr size_t kInputs = 1 << 12;

std::vector<float> inputs() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> x(kInputs);
  for (float& v : x) v = unit(rng);
  return x;
}

// An ease curve over [0, 1] in a table of 256 intervals.
void BM_CurveFromTable(benchmark::State& bs) {
  const vrel::CurveKey keys[2] = {{0, 0, 0, 0, 0.5f, 0, 0}, {1, 1, -0.5f, 0, 0, 0, 0}};
  CurveRequest range = make_curve_request(0, 0.0f);
  range.x_max = 1.0f;
  vrel::WorkingKey working[2];
  vrel::build_working_keys(keys, 2, 0, range, working);
  constexpr int32_t kSize = 256;
  std::vector<float> values(kSize + 1);
  vrel::build_curve_table(working, 2, kSize, 0.0f, 1.0f, values.data());
  const vrel::CurveTable table{kSize, 0.0f, 1.0f / kSize, float(kSize - 1), values.data()};
  const std::vector<float> x = inputs();
  size_t i = 0;
  for (auto _ : bs) {
    float y = vrel::curve_table_value(table, x[i++ & (kInputs - 1)]);
    benchmark::DoNotOptimize(y);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_CurveFromTable);

// The same curve as the output stage reaches it: the control completes the
// request and calls the curve, which answers from its table.
void BM_CurveThroughControl(benchmark::State& bs) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  rt.add_instance(
      "ease", "vrel_Utility_Curve",
      {{"keys", {{{"x", 0}, {"y", 0}, {"out_dx", 0.5}}, {{"x", 1}, {"y", 1}, {"in_dx", -0.5}}}}});
  rt.add_instance("control", "vrel_Utility_CurveControl", {{"curves", {"ease"}}});
  rt.init();
  vh::Instance* control = rt.find("control");
  vh::Sample sample;
  const std::vector<float> x = inputs();
  size_t i = 0;
  VColor c{};
  for (auto _ : bs) {
    CurveRequest r = make_curve_request(0, x[i++ & (kInputs - 1)]);
    rt.call(control, &c, &sample.state, &r, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
  rt.clear_scene();
}
BENCHMARK(BM_CurveThroughControl);

// ---------------------------------------------------------------------------

json layer_colour(int i) {
  return {0.1 + 0.05 * (i % 7), 0.2 + 0.03 * (i % 5), 0.9 - 0.04 * (i % 11), 1.0};
}

void add_layer_shaders(vh::Runtime& rt, int n) {
  for (int i = 0; i < n; ++i)
    rt.add_instance("layer" + std::to_string(i), "vrel_Utility_ColorPassThrough",
                    {{"color", layer_colour(i)}});
}

// Calls `root` on a fresh sample per iteration; reports the time per layer.
void run(benchmark::State& bs, const std::string& root, int layers) {
  vh::Runtime& rt = vt::runtime();
  rt.init();
  vh::Instance* inst = rt.find(root);
  vh::Sample sample;
  VColor c{};
  for (auto _ : bs) {
    rt.call(inst, &c, &sample.state, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations() * layers);
  bs.counters["layers"] = layers;
  rt.clear_scene();
}

// The layers added over the first one, each a multiply at full opacity.
void BM_MultiMixerColour(benchmark::State& bs) {
  const int n = static_cast<int>(bs.range(0));
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  add_layer_shaders(rt, n);
  json layers = json::array();
  for (int i = 0; i < n; ++i)
    layers.push_back({{"layer_shader", "layer" + std::to_string(i)}, {"blend_mode", 2}});
  rt.add_instance("stack", "vrel_Utility_MultiMixer", {{"layers", layers}});
  run(bs, "stack", n);
}
BENCHMARK(BM_MultiMixerColour)->Arg(1)->Arg(4)->Arg(16);

// The same stack as a chain of two-input mixes: mix i multiplies layer i into
// mix i - 1 (the first into white).
void BM_Mix2ColorChain(benchmark::State& bs) {
  const int n = static_cast<int>(bs.range(0));
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  add_layer_shaders(rt, n);
  for (int i = 0; i < n; ++i)
    rt.add_instance("mix" + std::to_string(i), "vrel_Utility_Mix2Color",
                    {{"color1", i ? json("=mix" + std::to_string(i - 1)) : json({1, 1, 1, 1})},
                     {"color2", "=layer" + std::to_string(i)},
                     {"mode", 2}});
  run(bs, "mix" + std::to_string(n - 1), n);
}
BENCHMARK(BM_Mix2ColorChain)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
