// The photometric light: one light sample of each shape and of each
// distribution, beside the stand-in point light in the same run; and reading
// a light-profile file of 1 MB, beside the number parse alone and the file
// read alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "vrelhost/geometry.h"
#include "vrelhost/lightprofile.h"
#include "vrelhost/lights.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/tracer.h"

namespace {

namespace fs = std::filesystem;
using vt::json;

// A folder of the run's own, removed at exit.
struct TempDir {
  TempDir()
      : path(fs::temp_directory_path() / ("vrel_photometric_bench_" + std::to_string(getpid()))) {
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& temp_dir() {
  static const TempDir dir;
  return dir.path;
}

// A floor lit by one light of `shape` with the light shader `shader`, and the
// surface state of the floor below the light.
struct LightScene {
  LightScene(const json& light, const json& shader) {
    vh::Runtime& rt = vt::runtime();  // the library first, then the scene's stand-ins
    const json doc = {
        {"scene_data", {{"layout", "corvane"}, {"GetLightTint", {1, 1, 1, 1}}}},
        {"shaders", {shader, {{"name", "floor"}, {"shader", "vrel_standin_material"}}}},
        {"materials", {{{"name", "floor"}, {"surface", "floor"}}}},
        {"lights", {light}},
        {"objects", {{{"type", "plane"}, {"scale", 20}, {"material", "floor"}}}}};
    const fs::path file = temp_dir() / "scene.json";
    std::ofstream(file) << doc.dump();
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    vh::load_scene(file.string(), ov);
    rt.init();
    light_tag = vh::global_lights().at(0);
    vh::tracer().intersect({0.3f, 1, 0.2f}, {0, -1, 0}, 0, 10, &hit);
  }
  ~LightScene() { vt::runtime().clear_scene(); }
  VTag light_tag = 0;
  vh::Hit hit;
};

json lamp(int distribution) {
  json p = {{"distribution", distribution}, {"hotspot_angle", 0.8}, {"falloff_angle", 1.2}};
  if (distribution == 3)
    p["web_profile"] = {{"profile", vt::source_path("examples/profiles/downlight.ies")}};
  return {{"name", "lamp"}, {"shader", "vrel_Light_Photometric"}, {"params", p}};
}

const json kStandin = {{"name", "lamp"}, {"shader", "vrel_standin_point_light"}};

json shape(const char* type) {
  json l = {{"name", "l"},
            {"shader", "lamp"},
            {"type", type},
            {"position", {0, 3, 0}},
            {"direction", {0, -1, 0}}};
  const std::string t = type;
  if (t == "point") l.erase("type");
  if (t == "rectangle") {
    l.erase("direction");
    l["edge_u"] = {0, 0, 0.5};
    l["edge_v"] = {0.5, 0, 0};
  }
  if (t != "point") l["samples"] = {1, 1};
  if (t == "disc" || t == "sphere" || t == "cylinder") l["radius"] = 0.3;
  return l;
}

// One sample of the light at the floor: the call that delivers it and the
// call that ends the light's samples.
void sample_light(benchmark::State& bs, const json& light, const json& shader) {
  LightScene scene(light, shader);
  vh::Sample sample;
  VState* s = &sample.state;
  s->org = {0.3f, 1, 0.2f};
  s->dir = {0, -1, 0};
  vh::fill_state(s, scene.hit);
  VColor c;
  VVector dir;
  float cosine;
  int n;
  for (auto _ : bs) {
    while (mi_sample_light(&c, &dir, &cosine, s, scene.light_tag, &n)) benchmark::DoNotOptimize(c);
  }
}

void BM_StandinPointLight(benchmark::State& bs) { sample_light(bs, shape("point"), kStandin); }
BENCHMARK(BM_StandinPointLight);

void BM_PhotometricShape(benchmark::State& bs, const char* type) {
  sample_light(bs, shape(type), lamp(2));
}
BENCHMARK_CAPTURE(BM_PhotometricShape, point, "point");
BENCHMARK_CAPTURE(BM_PhotometricShape, rectangle, "rectangle");
BENCHMARK_CAPTURE(BM_PhotometricShape, disc, "disc");
BENCHMARK_CAPTURE(BM_PhotometricShape, sphere, "sphere");
BENCHMARK_CAPTURE(BM_PhotometricShape, cylinder, "cylinder");

void BM_PhotometricDistribution(benchmark::State& bs) {
  sample_light(bs, shape("point"), lamp(static_cast<int>(bs.range(0))));
}
// 0 isotropic, 1 spot, 2 diffuse, 3 web, 4 soft-edged spot.
BENCHMARK(BM_PhotometricDistribution)->DenseRange(0, 4);

// ---------------------------------------------------------------------------
// A light-profile file of about 1 MB: 181 vertical by 361 horizontal angles.

const std::string& big_profile() {
  static const std::string path = [] {
    std::ostringstream o;
    o << "IESNA:LM-63-2002\n[TEST] benchmark\nTILT=NONE\n1 -1 1 181 361 1 2 0 0 0\n1 1 50\n";
    for (int v = 0; v <= 180; ++v) o << (v * 0.5) << (v % 10 == 9 ? "\n" : " ");
    o << "\n";
    for (int h = 0; h <= 360; ++h) o << h << (h % 10 == 9 ? "\n" : " ");
    o << "\n";
    char buf[32];
    for (int h = 0; h <= 360; ++h)
      for (int v = 0; v <= 180; ++v) {
        const double c = 1234.5 * std::cos(v * 0.5 * 3.14159265 / 180) * (1.5 + std::sin(h * 0.1));
        std::snprintf(buf, sizeof buf, "%.4f", std::fabs(c));
        o << buf << (v % 10 == 9 ? "\n" : " ");
      }
    const std::string p = (temp_dir() / "big.ies").string();
    std::ofstream(p) << o.str();
    return p;
  }();
  return path;
}

// The whole file in one read, as the reader takes it in.
std::string file_text(const std::string& path) {
  std::string text(fs::file_size(path), '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const size_t got = f ? std::fread(text.data(), 1, text.size(), f) : 0;
  if (f) std::fclose(f);
  text.resize(got);
  return text;
}

void BM_ReadLightProfile(benchmark::State& bs) {
  const std::string& path = big_profile();
  for (auto _ : bs) benchmark::DoNotOptimize(vh::read_light_profile(path).candela.data());
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) *
                       static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ReadLightProfile)->Unit(benchmark::kMillisecond);

// The floor of the reader's cost: every number of the file parsed from the
// text in memory, nothing checked or stored.
void BM_ParseProfileNumbers(benchmark::State& bs) {
  const std::string text = file_text(big_profile());
  const std::string_view body(text.data() + text.find("TILT=NONE") + 10);
  for (auto _ : bs) {
    double sum = 0;
    const char* p = body.data();
    const char* end = p + body.size();
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\n')) ++p;
      double v;
      const auto r = std::from_chars(p, end, v);
      if (r.ec != std::errc()) break;
      sum += v;
      p = r.ptr;
    }
    benchmark::DoNotOptimize(sum);
  }
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseProfileNumbers)->Unit(benchmark::kMillisecond);

// The file read alone.
void BM_ReadProfileFile(benchmark::State& bs) {
  const std::string& path = big_profile();
  for (auto _ : bs) benchmark::DoNotOptimize(file_text(path).size());
  bs.SetBytesProcessed(static_cast<int64_t>(bs.iterations()) *
                       static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ReadProfileFile)->Unit(benchmark::kMillisecond);

}  // namespace
