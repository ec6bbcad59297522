// One elliptically filtered vrel_Utility_TexLookup sample (coordinates from
// an attached remap shader, the footprint projection, three remap calls, the
// transform and the host's filtered lookup) against OpenImageIO's
// TextureSystem called directly at the same positions with the same
// derivatives, on a 1024 x 1024 8-bit image tiled 8 times over a square
// seen at a grazing angle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "fixture.h"
#include "vrelhost/images.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/texture_filter.h"

namespace {

using vt::json;

constexpr int kSide = 1024;
constexpr int kRaster = 64;

struct LookupPoint {
  VState* state;
  float s, t;
  float d[4];
};

// The scene, built afresh by each benchmark (others clear the runtime's
// scene): the samples of a grid of pixels and, for each, what the host hands
// the texture system.
struct GrazingScene {
  VTag image = 0;
  std::vector<std::unique_ptr<vh::RayPath>> paths;
  std::vector<LookupPoint> points;
  vh::SampleContext context;
  OIIO::TextureOpt opt;

  GrazingScene() {
    vh::Runtime& rt = vt::runtime();
    vt::load_standins();
    rt.clear_scene();
    std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 4);
    std::mt19937 rng(9);
    for (auto& b : px) b = static_cast<uint8_t>(rng() >> 24);
    image = vh::add_image(rt, "bench", kSide, kSide, 4, vh::PixelFormat::U8, px.data());
    rt.add_instance("uv", "vrel_standin_uv_remap", {{"tiling_u", 8}, {"tiling_v", 8}});
    rt.add_instance("lookup", "vrel_Utility_TexLookup",
                    {{"uv_coords", "=uv"},
                     {"filter_on", true},
                     {"coordinate_shader", "uv"},
                     {"texture_0", image}});
    const json settings = {{"camera",
                            {{"orthographic", false},
                             {"focal", 1.2},
                             {"position", {0.5, -0.6, 0.35}},
                             {"look_at", {0.5, 0.6, 0}},
                             {"up", {0, 0, 1}}}}};
    const vh::ShadeWorld world =
        vh::install_shade_scene(vh::parse_shade_scene(settings, "state"), kRaster, kRaster);
    rt.init();
    const VFilterRequest request{20, 0, 0.5f, 1};
    for (int y = 0; y < kRaster; y += 4)
      for (int x = 0; x < kRaster; x += 4) {
        paths.push_back(std::make_unique<vh::RayPath>());
        VState* st = paths.back()->trace_from_raster(world, &context, x + 0.5f, y + 0.5f);
        if (!st || !st->pri) continue;
        VVector p[3], t[3];
        float m[16];
        if (!mi_texture_filter_project(p, t, st, 0.3f, 0)) continue;
        for (VVector& v : t) v = VVector{v.x * 8, v.y * 8, v.z};
        if (!mi_texture_filter_transform(m, p, t)) continue;
        LookupPoint lp{st, m[8], m[9], {}};
        vh::filter_lookup_setup(request, m, kSide, kSide, &opt, lp.d);
        points.push_back(lp);
      }
  }
};

void BM_TexLookupFiltered(benchmark::State& bs) {
  const auto scene = std::make_unique<GrazingScene>();
  const GrazingScene& s = *scene;
  vh::Instance* lookup = vh::Runtime::get().find("lookup");
  VColor c{};
  for (const auto& p : s.points)
    vh::Runtime::get().call(lookup, &c, p.state, nullptr, VSHADER_TEXTURE);
  size_t i = 0;
  for (auto _ : bs) {
    const LookupPoint& p = s.points[i++ % s.points.size()];
    vh::Runtime::get().call(lookup, &c, p.state, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
  vh::Runtime::get().clear_scene();
}
BENCHMARK(BM_TexLookupFiltered);

void BM_OiioTextureDirect(benchmark::State& bs) {
  const auto scene = std::make_unique<GrazingScene>();
  const GrazingScene& s = *scene;
  OIIO::TextureSystem* ts = vh::texture_system();
  OIIO::TextureSystem::Perthread* thread = ts->get_perthread_info();
  int channels = 0;
  OIIO::TextureSystem::TextureHandle* handle = vh::texture_handle(s.image, &channels);
  OIIO::TextureOpt opt = s.opt;
  float out[4];
  for (const auto& p : s.points)
    ts->texture(handle, thread, opt, p.s, p.t, p.d[0], p.d[1], p.d[2], p.d[3], 4, out);
  size_t i = 0;
  bool ok = true;
  for (auto _ : bs) {
    const LookupPoint& p = s.points[i++ % s.points.size()];
    ok &= ts->texture(handle, thread, opt, p.s, p.t, p.d[0], p.d[1], p.d[2], p.d[3], 4, out);
    benchmark::DoNotOptimize(out);
  }
  if (!ok) bs.SkipWithError("texture lookup failed");
  bs.SetItemsProcessed(bs.iterations());
  vh::Runtime::get().clear_scene();
}
BENCHMARK(BM_OiioTextureDirect);

// Both at once: each iteration looks up one sample through the node and the
// same sample directly, timing each, so that the machine's load weighs on
// both alike. Reports the mean time of each and their ratio.
void BM_TexLookupAgainstOiio(benchmark::State& bs) {
  using Clock = std::chrono::steady_clock;
  const auto scene = std::make_unique<GrazingScene>();
  const GrazingScene& s = *scene;
  vh::Instance* lookup = vh::Runtime::get().find("lookup");
  OIIO::TextureSystem* ts = vh::texture_system();
  OIIO::TextureSystem::Perthread* thread = ts->get_perthread_info();
  int channels = 0;
  OIIO::TextureSystem::TextureHandle* handle = vh::texture_handle(s.image, &channels);
  OIIO::TextureOpt opt = s.opt;
  VColor c{};
  float out[4];
  for (const auto& p : s.points) {
    vh::Runtime::get().call(lookup, &c, p.state, nullptr, VSHADER_TEXTURE);
    ts->texture(handle, thread, opt, p.s, p.t, p.d[0], p.d[1], p.d[2], p.d[3], 4, out);
  }
  Clock::duration node{}, direct{};
  size_t i = 0;
  for (auto _ : bs) {
    const LookupPoint& p = s.points[i % s.points.size()];
    // Which goes first alternates, so that neither always finds the texels
    // the other has just brought into the caches.
    const bool node_first = (i++ & 1) == 0;
    for (int k = 0; k < 2; ++k) {
      const Clock::time_point t0 = Clock::now();
      if ((k == 0) == node_first) {
        vh::Runtime::get().call(lookup, &c, p.state, nullptr, VSHADER_TEXTURE);
        node += Clock::now() - t0;
      } else {
        ts->texture(handle, thread, opt, p.s, p.t, p.d[0], p.d[1], p.d[2], p.d[3], 4, out);
        direct += Clock::now() - t0;
      }
    }
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(out);
  }
  const double n = static_cast<double>(bs.iterations());
  const double node_ns = std::chrono::duration<double, std::nano>(node).count() / n;
  const double direct_ns = std::chrono::duration<double, std::nano>(direct).count() / n;
  bs.counters["node_ns"] = node_ns;
  bs.counters["direct_ns"] = direct_ns;
  bs.counters["ratio"] = node_ns / direct_ns;
  vh::Runtime::get().clear_scene();
}
BENCHMARK(BM_TexLookupAgainstOiio);

}  // namespace
