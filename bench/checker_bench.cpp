// One box-filtered checker sample through its UV generator: the checker's
// request, the generator's placement, footprint and box split, and the
// checker's callback, on real hits of the sample square. The baseline cost
// of a 2-D texture sample.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "vrelhost/shade_scene.h"

namespace {

// Two hits whose footprints straddle an edge of the pattern (u' = 1.5), so
// that both sides are evaluated and blended. The iterations alternate
// between them: every sample is on a new hit, as in a render, and pays for
// its screen derivatives (kept only for further lookups on the same hit).
struct CheckerSetup {
  vh::Sample sample;
  vh::RayPath paths[2];
  VState* hits[2];
  vh::Instance* checker;
};

void set_up_checker(CheckerSetup* s) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  rt.add_instance("uv", "vrel_base_UVGenerator", {{"tiling_u", 4.0}, {"tiling_v", 4.0}});
  rt.add_instance("checker", "vrel_Tex_Checker",
                  {{"color1", {0, 0, 0, 1}}, {"color2", {1, 1, 1, 1}}, {"coordinates", "uv"}});
  const vh::ShadeWorld world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
  rt.init();
  s->hits[0] = s->paths[0].aim_at_square(world, &s->sample.context, 0.375f, 0.31f);
  s->hits[1] = s->paths[1].aim_at_square(world, &s->sample.context, 0.375f, 0.69f);
  s->checker = rt.find("checker");
}

// `lookups_per_hit` checker samples on each hit, the hits alternating.
void checker_samples(benchmark::State& bs, int lookups_per_hit) {
  CheckerSetup s;
  set_up_checker(&s);
  vh::Runtime& rt = vt::runtime();
  VColor c;
  size_t k = 0;
  for (auto _ : bs) {
    VState* hit = s.hits[k++ & 1];
    for (int i = 0; i < lookups_per_hit; ++i) {
      rt.call(s.checker, &c, hit, nullptr, VSHADER_TEXTURE);
      benchmark::DoNotOptimize(c);
    }
  }
  bs.SetItemsProcessed(bs.iterations());
  rt.clear_scene();
  rt.reset_settings();
}

void BM_CheckerBoxFilteredSample(benchmark::State& bs) { checker_samples(bs, 1); }
BENCHMARK(BM_CheckerBoxFilteredSample);

// A material with two textures on the same coordinates (a colour and, say,
// a specular map): the second lookup on a hit reuses its screen derivatives.
// Per item: one hit, two checker samples.
void BM_CheckerTwoLookupsPerHit(benchmark::State& bs) { checker_samples(bs, 2); }
BENCHMARK(BM_CheckerTwoLookupsPerHit);

}  // namespace
