// The solid textures on a fixed set of hits of the sample square, each
// through its XYZ generator: a colour sample and a bump sample per texture.
// And the noise shader's fractal sum against a widely used single-header
// fractal gradient noise of the same octave count, on the same points in the
// same run, counted per octave.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "procedural/noise.h"
#include "procedural/vrel_Utility_Noise.h"
#include "vrel/texture_requests.h"
#include "vrelhost/shade_scene.h"

#include <stb/stb_perlin.h>

namespace {

// ---------------------------------------------------------------------------
// The fractal sum.

struct Point {
  float x, y, z;
};

const std::vector<Point>& points() {
  static const std::vector<Point> pts = [] {
    vh::Sample s;
    vrel::noise_tables_init(&s.state);
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::vector<Point> v(4096);
    for (Point& p : v) p = {u(gen), u(gen), u(gen)};
    return v;
  }();
  return pts;
}

template <class F>
void per_octave(benchmark::State& state, F f) {
  const std::vector<Point>& pts = points();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const Point& p : pts) sum += f(p);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()) * state.range(0));
}

// The shader's path at a fixed phase, through the slice of the noise at it.
void BM_NoiseShaderFractal(benchmark::State& state) {
  const float octaves = static_cast<float>(state.range(0));
  static const auto slice = [] {
    points();  // builds the tables
    auto sl = std::make_unique<vrel::LatticeSlice4d>();
    vrel::lattice_slice_4d_init(sl.get(), 0.25f);
    return sl;
  }();
  vrel::NoiseSettings s{};
  s.noise_type = static_cast<int32_t>(vrel::NoiseType::Fractal);
  s.levels = octaves;
  s.phase = 0.25f;
  s.threshold_low = 0.0f;
  s.threshold_high = 1.0f;
  s.size = 1.0f;
  s.mean_value = 0.5f;
  s.mean_abs_noise = 0.2f;
  s.ready = true;
  s.slice = slice.get();
  per_octave(state, [&](const Point& p) {
    return vrel::noise_value(s, {p.x, p.y, p.z}, octaves, 0.0f);
  });
}
void BM_StbFbm(benchmark::State& state) {
  const int octaves = static_cast<int>(state.range(0));
  per_octave(state, [&](const Point& p) {
    return stb_perlin_fbm_noise3(p.x, p.y, p.z, 2.0f, 0.5f, octaves);
  });
}
BENCHMARK(BM_NoiseShaderFractal)->Arg(3)->Arg(6)->Arg(10);
BENCHMARK(BM_StbFbm)->Arg(3)->Arg(6)->Arg(10);

// ---------------------------------------------------------------------------
// Texture samples.

constexpr int kGrid = 8;  // kGrid x kGrid hits across the square

struct Hits {
  std::vector<std::unique_ptr<vh::Sample>> samples;
  std::vector<std::unique_ptr<vh::RayPath>> paths;
  std::vector<VState*> states;
};

// One texture over an XYZ generator that tiles the square eight times, with
// `params` added to its own.
void texture_sample(benchmark::State& bs, const char* shader, const vh::json& params,
                    int32_t kind) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  rt.add_instance("xyz", "vrel_Utility_XYZGenerator", {{"tiling", {8, 8, 8}}});
  vh::json p = {{"coordinates", "xyz"}};
  p.update(params);
  rt.add_instance("tex", shader, p);
  const vh::ShadeWorld world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
  rt.init();
  Hits hits;
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      hits.samples.push_back(std::make_unique<vh::Sample>());
      hits.paths.push_back(std::make_unique<vh::RayPath>());
      hits.states.push_back(hits.paths.back()->aim_at_square(
          world, &hits.samples.back()->context, (i + 0.37f) / kGrid, (j + 0.61f) / kGrid));
    }
  vh::Instance* tex = rt.find("tex");
  RequestRecord request{kind, kCoordinateSurface, 0};
  VColor c;
  for (auto _ : bs) {
    for (VState* st : hits.states) {
      rt.call(tex, &c, st, &request, VSHADER_TEXTURE);
      benchmark::DoNotOptimize(c);
    }
  }
  bs.SetItemsProcessed(bs.iterations() * static_cast<int64_t>(hits.states.size()));
  rt.clear_scene();
  rt.reset_settings();
}

struct TextureCase {
  const char* name;
  const char* shader;
  vh::json params;
};

const std::vector<TextureCase>& texture_cases() {
  static const std::vector<TextureCase> cases = {
      {"NoiseRegular", "vrel_Utility_Noise", {{"noise_type", 0}}},
      {"NoiseFractal", "vrel_Utility_Noise", {{"noise_type", 1}, {"levels", 6}}},
      {"NoiseTurbulence", "vrel_Utility_Noise", {{"noise_type", 2}, {"levels", 6}}},
      {"CellularCircular", "vrel_Tex_Cellular", vh::json::object()},
      {"CellularChipsFractal",
       "vrel_Tex_Cellular",
       {{"cell_type", 1}, {"fractal", true}, {"iterations", 3}}},
      {"Marble", "vrel_Tex_Marble", vh::json::object()},
      {"Wood", "vrel_Tex_Wood", vh::json::object()},
      {"Smoke", "vrel_Tex_Smoke", {{"iterations", 6}}},
      {"Speckle", "vrel_Tex_Speckle", vh::json::object()},
      {"Water", "vrel_Tex_Water", {{"wave_count", 5}}},
  };
  return cases;
}

[[maybe_unused]] const bool registered = [] {
  for (const TextureCase& c : texture_cases())
    for (const auto& [suffix, kind] :
         {std::pair{"Color", kRequestColor}, std::pair{"Bump", kRequestBump}})
      benchmark::RegisterBenchmark(("BM_" + std::string(c.name) + suffix).c_str(),
                                   [&c, kind = kind](benchmark::State& bs) {
                                     texture_sample(bs, c.shader, c.params, kind);
                                   });
  return true;
}();

}  // namespace
