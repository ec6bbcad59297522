// A material call by tag (vrelCallMaterial on a material and on a material
// phenomenon) against a direct call of the same surface shader, and the
// decal's main over stacks of 1, 4 and 16 decals. Run with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true and
// compare the medians.
#include <benchmark/benchmark.h>

#include "fixture.h"
#include "materials/vrelCallMaterial.h"
#include "vrelhost/materials.h"
#include "vrelhost/shade_scene.h"

namespace {

// The surface shader, by the second range: 0 a colour pass-through (the
// cheapest shader there is), 1 a box-filtered checker through its UV
// generator on a real hit of the sample square (a textured surface).
struct CallScene {
  explicit CallScene(int64_t kind) {
    vh::Runtime& rt = vt::runtime();
    rt.clear_scene();
    if (kind == 0) {
      rt.add_instance("surface", "vrel_Utility_ColorPassThrough",
                      {{"color", {0.25, 0.5, 0.75, 1}}});
    } else {
      rt.add_instance("uv", "vrel_base_UVGenerator", {{"tiling_u", 4.0}, {"tiling_v", 4.0}});
      rt.add_instance("surface", "vrel_Tex_Checker",
                      {{"color1", {0, 0, 0, 1}}, {"color2", {1, 1, 1, 1}}, {"coordinates", "uv"}});
    }
    rt.add_instance("caller", "QuorTools", vh::json::object());
    world = vh::install_shade_scene(vh::ShadeScene{}, 64, 64);
    rt.init();
    surface = rt.find("surface")->tag;
    vh::MaterialShaders m;
    m.surface = surface;
    material = vh::add_material("m", m);
    vh::PhenomenonShaders p;
    p.surface = surface;
    phenomenon = vh::add_phenomenon("p", p);
    state = path.aim_at_square(world, &sample.context, 0.375f, 0.31f);
    state->shader = &rt.find("caller")->record.pub;
    state->call_type = VSHADER_MATERIAL;
  }
  ~CallScene() {
    vt::runtime().clear_scene();
    vt::runtime().reset_settings();
  }
  VTag surface = 0, material = 0, phenomenon = 0;
  vh::ShadeWorld world;
  vh::Sample sample;
  vh::RayPath path;
  VState* state = nullptr;
};

// First range: 0 direct, 1 through a material, 2 through a phenomenon.
void BM_SurfaceCall(benchmark::State& bs) {
  CallScene scene(bs.range(1));
  VState* st = scene.state;
  VColor c{};
  if (bs.range(0) == 0) {
    for (auto _ : bs) {
      benchmark::DoNotOptimize(mi_call_shader_x(&c, VSHADER_MATERIAL, st, scene.surface, nullptr));
      benchmark::DoNotOptimize(c);
    }
  } else {
    const VTag tag = bs.range(0) == 1 ? scene.material : scene.phenomenon;
    for (auto _ : bs) {
      benchmark::DoNotOptimize(vrelCallMaterial(&c, st, tag, nullptr));
      benchmark::DoNotOptimize(c);
    }
  }
  static const char* const kHow[] = {"direct", "material", "phenomenon"};
  static const char* const kSurface[] = {"pass-through", "filtered checker"};
  bs.SetLabel(std::string(kHow[bs.range(0)]) + ", " + kSurface[bs.range(1)]);
}
BENCHMARK(BM_SurfaceCall)->ArgsProduct({{0, 1, 2}, {0, 1}});

// The decal over a base, with n decals of which the sample falls into every
// one (each maps the point onto the same spot of the next).
void BM_DecalStack(benchmark::State& bs) {
  vh::Runtime& rt = vt::runtime();
  rt.clear_scene();
  const int n = static_cast<int>(bs.range(0));
  vh::MaterialShaders base, print;
  base.surface =
      rt.add_instance("base", "vrel_Utility_ColorPassThrough", {{"color", {0.2, 0.2, 0.2, 1}}}).tag;
  print.surface =
      rt.add_instance("print", "vrel_Utility_ColorPassThrough", {{"color", {1, 0, 0, 0.5}}}).tag;
  const VTag base_tag = vh::add_material("base", base);
  const VTag print_tag = vh::add_material("print", print);
  vh::json materials = vh::json::array(), origins = vh::json::array(), u = vh::json::array(),
           v = vh::json::array(), c = vh::json::array();
  for (int i = 0; i < n; ++i) {
    materials.push_back(print_tag);
    origins.push_back({0, 0, 0});
    u.push_back({1, 0, 0});
    v.push_back({0, 1, 0});
    c.push_back({0, 0, 0});
  }
  rt.add_instance("decal", "vrel_decal",
                  {{"base_material", base_tag},
                   {"decal_materials", materials},
                   {"decal_origins", origins},
                   {"decal_u_ends", u},
                   {"decal_v_ends", v},
                   {"decal_points_c", c}});
  rt.init();
  vh::Instance* decal = rt.find("decal");
  vh::Sample sample;
  VVector tex[1];
  sample.state.tex_list = tex;
  VColor result{};
  for (auto _ : bs) {
    tex[0] = VVector{0.5f, 0.5f, 0.0f};
    rt.call(decal, &result, &sample.state, nullptr, VSHADER_MATERIAL);
    benchmark::DoNotOptimize(result);
  }
  rt.clear_scene();
}
BENCHMARK(BM_DecalStack)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
