// The host's cost on every sample's path: a shader call, and a parameter read
// in place or through an attachment.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "frame/vrel_frame.h"

namespace {

struct Scene {
  Scene() {
    vh::Runtime& rt = vt::runtime();
    rt.clear_scene();
    rt.add_instance("q", "QuorTools", vt::json::object());
    rt.add_instance("record", "vrel_Shd_Metal_trelk", vt::json::object());
    rt.add_instance("scale", "vrel_scale_internal_to_meters", {{"value", 2.0}});
    rt.add_instance("attached", "vrel_scale_internal_to_meters", {{"value", "=scale"}});
    rt.init();
  }
  ~Scene() { vt::runtime().clear_scene(); }
};

void BM_CallQuorTools(benchmark::State& bs) {
  Scene scene;
  vh::Sample sample;
  const VTag tag = vt::runtime().find("q")->tag;
  VColor c;
  for (auto _ : bs) {
    benchmark::DoNotOptimize(mi_call_shader_x(&c, VSHADER_TEXTURE, &sample.state, tag, nullptr));
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CallQuorTools);

// The same call through the library's helper, which first asks the host for
// the callee's result size (range 0: a colour callee, called in place;
// range 1: a conversion record, called on scratch space).
void BM_CallThroughTheSizeCheck(benchmark::State& bs) {
  Scene scene;
  vh::Sample sample;
  const VTag tag = vt::runtime().find(bs.range(0) ? "record" : "q")->tag;
  VColor c;
  for (auto _ : bs) {
    benchmark::DoNotOptimize(
        vrel::call_color_shader(&c, VSHADER_TEXTURE, &sample.state, tag, nullptr));
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CallThroughTheSizeCheck)->Arg(0)->Arg(1);

// One parameter read through evaluation, with the parameter read in place
// (range 0) or attached to another shader (range 1).
void BM_ParameterRead(benchmark::State& bs) {
  Scene scene;
  vh::Sample sample;
  vh::Instance* inst = vt::runtime().find(bs.range(0) ? "attached" : "scale");
  sample.state.shader = &inst->record.pub;
  auto* value = reinterpret_cast<float*>(inst->params());
  for (auto _ : bs) benchmark::DoNotOptimize(vrel::ev(&sample.state, value));
  sample.state.shader = nullptr;
}
BENCHMARK(BM_ParameterRead)->Arg(0)->Arg(1);

}  // namespace
