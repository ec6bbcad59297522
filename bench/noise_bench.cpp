// Throughput of the noise primitives, with a widely used single-header
// gradient noise evaluated on the same points in the same run as a yardstick.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "procedural/noise.h"
#include "vrelhost/runtime.h"

#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

namespace {

struct Point {
  float x, y, z, w;
};

// Built on the first call. The noise tables are set up in the same initializer, so a benchmark
// that gets its points here, before its timed loop, also finds the tables ready.
const std::vector<Point>& points() {
  static const std::vector<Point> pts = [] {
    vh::Sample s;
    vrel::noise_tables_init(&s.state);
    // The fixed seed gives each noise function the same points in every run.
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<Point> v(4096);
    for (Point& p : v) p = {u(gen), u(gen), u(gen), u(gen)};
    return v;
  }();
  return pts;
}

constexpr int kOctaves = 6;

// Frequencies run 1, 2, 4 up to 32 and amplitudes 1, 0.5 down to 1/32, matching the 2.0, 0.5 and
// kOctaves handed to the stb version. The sum isn't normalised: the amplitudes add up to 1.96875.
float lattice_fbm(float x, float y, float z) {
  float sum = 0.0f, freq = 1.0f, amp = 1.0f;
  for (int i = 0; i < kOctaves; ++i) {
    sum += vrel::lattice_noise_3d(x * freq, y * freq, z * freq) * amp;
    freq *= 2.0f;
    amp *= 0.5f;
  }
  return sum;
}

// The callable's type is a template parameter, so the compiler can inline the lambda instead of
// paying for an indirect call per point.
template <class F>
void run(benchmark::State& state, F f) {
  const std::vector<Point>& pts = points();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const Point& p : pts) sum += f(p);
    // Consuming the sum keeps the evaluations from being optimised away.
    benchmark::DoNotOptimize(sum);
  }
  // One iteration covers all 4096 points, so the rate is in evaluations, not passes.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}

void BM_LatticeNoise3d(benchmark::State& state) {
  run(state, [](const Point& p) { return vrel::lattice_noise_3d(p.x, p.y, p.z); });
}
void BM_StbPerlinNoise3(benchmark::State& state) {
  // The three zeros are stb's wrap arguments and ask for no shorter repeat period.
  run(state, [](const Point& p) { return stb_perlin_noise3(p.x, p.y, p.z, 0, 0, 0); });
}
void BM_LatticeFbm6(benchmark::State& state) {
  run(state, [](const Point& p) { return lattice_fbm(p.x, p.y, p.z); });
}
void BM_StbPerlinFbm6(benchmark::State& state) {
  run(state,
      [](const Point& p) { return stb_perlin_fbm_noise3(p.x, p.y, p.z, 2.0f, 0.5f, kOctaves); });
}
void BM_LatticeNoise4d(benchmark::State& state) {
  run(state, [](const Point& p) { return vrel::lattice_noise_4d(p.x, p.y, p.z, p.w); });
}
void BM_CellularDistances2(benchmark::State& state) {
  run(state, [](const Point& p) {
    // The arrays must hold as many entries as the count passed below, here 2. Only F enters the
    // returned sum.
    float F[2];
    int32_t ID[2];
    VVector D[2];
    vrel::cellular_distances(p.x, p.y, p.z, 2, F, ID, D, 0.0f);
    return F[0] + F[1];
  });
}
void BM_ReferenceNoise3d(benchmark::State& state) {
  run(state, [](const Point& p) { return vrel::reference_noise_3d(p.x, p.y, p.z); });
}

BENCHMARK(BM_LatticeNoise3d);
BENCHMARK(BM_StbPerlinNoise3);
BENCHMARK(BM_LatticeFbm6);
BENCHMARK(BM_StbPerlinFbm6);
BENCHMARK(BM_LatticeNoise4d);
BENCHMARK(BM_CellularDistances2);
BENCHMARK(BM_ReferenceNoise3d);

}  // namespace
