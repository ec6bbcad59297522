// The 2-D procedural textures beside the checker: one box-filtered bricks
// sample straddling a joint through the whole path (compare with
// BM_CheckerBoxFilteredSample in the same run), gradient lookups with 2, 8
// and 64 keys (and the binary ramp search alone beside the walk from the
// middle key it replaced), and the gradient's lighting shape with 1 and 8
// lights.
#include <benchmark/benchmark.h>

#include <vector>

#include "fixture.h"
#include "procedural/vrel_Tex_Gradient.h"
#include "vrelhost/lights.h"
#include "vrelhost/shade_scene.h"

namespace {

using vt::json;

// A scene of the sample square seen by a 64 x 64 view, with a texture over
// a generator tiled 4 times; start() aims at (u, v) of the square.
struct Square {
  Square(const std::string& shader, json params) {
    vh::Runtime& rt = vt::runtime();
    rt.clear_scene();
    rt.add_instance("uv", "vrel_base_UVGenerator",
                    {{"tiling_u", 4.0}, {"tiling_v", 4.0}, {"tile_u", true}, {"tile_v", true}});
    params["coordinates"] = "uv";
    texture = &rt.add_instance("texture", shader, params);
  }
  void start(float u, float v) {
    world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
    vt::runtime().init();
    state = path.aim_at_square(world, &sample.context, u, v);
  }
  ~Square() {
    vt::runtime().clear_scene();
    vt::runtime().reset_settings();
  }
  VColor shade() {
    VColor c;
    vt::runtime().call(texture, &c, state, nullptr, VSHADER_TEXTURE);
    return c;
  }
  vh::Instance* texture;
  vh::ShadeWorld world;
  vh::Sample sample;
  vh::RayPath path;
  VState* state = nullptr;
};

void BM_BricksBoxFilteredSample(benchmark::State& bs) {
  // Mortar black, bricks white: the colour is the coverage.
  Square sq(
      "vrel_Tex_Bricks",
      {{"mortar_color", {0, 0, 0, 1}}, {"brick_color", {1, 1, 1, 1}}, {"color_variance", 0.0}});
  // u' = 0.12 lies near the end of a brick of its (shifted) row; the pixel's
  // footprint of a quarter cell straddles the joint.
  sq.start(0.03f, 0.295f);
  const VColor probe = sq.shade();
  if (!(probe.r > 0.05f && probe.r < 0.95f))
    bs.SkipWithError("the sample does not straddle a joint");
  VColor c;
  for (auto _ : bs) {
    vt::runtime().call(sq.texture, &c, sq.state, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_BricksBoxFilteredSample);

// n keys evenly spread over [0, 1], colours of a fixed ramp.
json gradient_keys(int n) {
  json pos = json::array(), kind = json::array(), col = json::array();
  for (int i = 0; i < n; ++i) {
    const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
    pos.push_back(t);
    kind.push_back(0);
    col.push_back({t, 1 - t, 0.5, 1});
  }
  return {{"key_positions", pos}, {"key_interpolations", kind}, {"key_colors", col}};
}

void BM_GradientSample(benchmark::State& bs) {
  Square sq("vrel_Tex_Gradient", gradient_keys(static_cast<int>(bs.range(0))));
  sq.start(0.1f, 0.3f);
  VColor c;
  for (auto _ : bs) {
    vt::runtime().call(sq.texture, &c, sq.state, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_GradientSample)->Arg(2)->Arg(8)->Arg(64);

// The ramp search alone, over positions spread across the ramp.
std::vector<vrel::GradientKey> ramp_of(int n) {
  std::vector<vrel::GradientKey> k(static_cast<size_t>(n) + 1);
  for (int i = 0; i < n; ++i)
    k[i] = vrel::GradientKey{n > 1 ? static_cast<float>(i) / (n - 1) : 0.0f, i,
                             vrel::KeyInterpolation::Linear, VColor{1, 1, 1, 1}, 0.0f};
  vrel::build_gradient_keys(k.data(), n);
  return k;
}

// Positions swept across the ramp in small steps, as neighbouring samples
// of a surface find them.
template <class Search>
void ramp_search(benchmark::State& bs, Search&& search) {
  const int n = static_cast<int>(bs.range(0));
  const std::vector<vrel::GradientKey> k = ramp_of(n);
  float p = 0.0f;
  for (auto _ : bs) {
    benchmark::DoNotOptimize(search(k, n, p));
    p += 0.0103f;
    if (p > 1.0f) p -= 1.0f;
  }
}

// The library's binary search.
void BM_RampSearchBinary(benchmark::State& bs) {
  ramp_search(bs, [](const std::vector<vrel::GradientKey>& k, int n, float p) {
    return vrel::ramp_key_index(k.data(), n, p);
  });
}

// The walk from the middle key it replaced, out of line like the library's.
__attribute__((noinline)) int walk(const vrel::GradientKey* k, int n, float p) {
  int i = n / 2;
  if (k[i].position > p) {
    while (i > 0 && k[i].position > p) --i;
  } else {
    while (k[i + 1].position <= p) ++i;
  }
  return i;
}

void BM_RampSearchWalk(benchmark::State& bs) {
  ramp_search(bs, [](const std::vector<vrel::GradientKey>& k, int n, float p) {
    return walk(k.data(), n, p);
  });
}

BENCHMARK(BM_RampSearchBinary)->Arg(2)->Arg(8)->Arg(64);
BENCHMARK(BM_RampSearchWalk)->Arg(2)->Arg(8)->Arg(64);

void BM_GradientLightingShape(benchmark::State& bs) {
  json params = gradient_keys(8);
  params["gradient_type"] = 3;
  Square sq("vrel_Tex_Gradient", params);
  for (int i = 0; i < bs.range(0); ++i) {
    vh::Instance& shader = vt::runtime().add_instance("light" + std::to_string(i), "t_report_light",
                                                      {{"color", {0.1, 0.1, 0.1, 1}}});
    vh::LightDesc d;
    d.name = "l" + std::to_string(i);
    d.position = {static_cast<float>(i) * 0.1f, 0.5f, 2.0f};
    d.shader = shader.tag;
    vh::add_light(d);
  }
  sq.start(0.4f, 0.6f);
  VColor c;
  for (auto _ : bs) {
    vt::runtime().call(sq.texture, &c, sq.state, nullptr, VSHADER_TEXTURE);
    benchmark::DoNotOptimize(c);
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_GradientLightingShape)->Arg(1)->Arg(8);

}  // namespace
