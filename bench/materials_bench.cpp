// A material conversion's main on the sample path (one query, one copy of
// the 276-byte metal record, the bump pair) against a plain copy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fixture.h"
#include "vrel/material_records.h"

namespace {

struct MetalScene {
  MetalScene() {
    vh::Runtime& rt = vt::runtime();
    rt.clear_scene();
    rt.add_instance("bump", "QuorTools", vh::json::object());
    rt.add_instance(
        "metal", "vrel_Shd_Metal_trelk",
        {{"selector_a", 3}, {"tint_amount", 0.5}, {"bump_enable", 1}, {"bump_shader", "bump"}});
    rt.init();
    inst = rt.find("metal");
  }
  ~MetalScene() { vt::runtime().clear_scene(); }
  vh::Instance* inst = nullptr;
};

void BM_MetalMainThroughHost(benchmark::State& st) {
  MetalScene scene;
  vh::Sample sample;
  MetalRecord result;
  for (auto _ : st) {
    vt::runtime().call(scene.inst, &result, &sample.state, nullptr, VSHADER_MATERIAL);
    benchmark::DoNotOptimize(result);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(sizeof result));
}
BENCHMARK(BM_MetalMainThroughHost);

void BM_PlainCopyOfTheRecord(benchmark::State& st) {
  MetalRecord source, result;
  source.set(0, 1.0f);
  for (auto _ : st) {
    benchmark::DoNotOptimize(&source);
    std::memcpy(&result, &source, sizeof result);
    benchmark::DoNotOptimize(result);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(sizeof result));
}
BENCHMARK(BM_PlainCopyOfTheRecord);

}  // namespace
