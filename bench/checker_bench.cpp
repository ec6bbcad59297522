// One box-filtered checker sample through its UV generator: the checker's
// request, the generator's placement, footprint and box split, and the
// checker's callback, on a real hit of the sample square. The baseline cost
// of a 2-D texture sample.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "vrelhost/shade_scene.h"

namespace {

void BM_CheckerBoxFilteredSample(benchmark::State& bs) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  rt.add_instance("uv", "vrel_base_UVGenerator", {{"tiling_u", 4.0}, {"tiling_v", 4.0}});
  rt.add_instance("checker", "vrel_Tex_Checker",
                  {{"color1", {0, 0, 0, 1}}, {"color2", {1, 1, 1, 1}}, {"coordinates", "uv"}});
  const vh::ShadeWorld world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
  rt.init();
  vh::Sample sample;
  vh::RayPath path;
  // A sample whose footprint straddles an edge of the pattern (u' = 1.5),
  // so that both sides are evaluated and blended.
  VState* st = path.aim_at_square(world, &sample.context, 0.375f, 0.31f);
  vh::Instance* checker = rt.find("checker");
  VColor c;
  for (auto _ : bs) {
    rt.call(checker, &c, st, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
  rt.clear_scene();
  rt.reset_settings();
}
BENCHMARK(BM_CheckerBoxFilteredSample);

}  // namespace
