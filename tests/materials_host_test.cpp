// The material shaders through the host: instance init with scene data,
// per-sample bump pairs and node colours, attachments to record fields,
// the shadow-ray variant, and the glossy sampler's shader-state key.
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "context/vrel_scene_data.h"
#include "fixture.h"
#include "materials/materials.h"
#include "vrel/material_records.h"
#include "vrelhost/userdata.h"

namespace {

using vh::DataKind;
using vt::json;

class MaterialHostTest : public vt::HostTest {
 protected:
  void scene(const json& desc) {
    rt().options.userdata = vh::user_data_from_json(rt(), desc, DataKind::Scene, "scene");
  }
  // A node hit by `state`, carrying the given node data.
  VTag node(const json& desc) {
    return vh::add_node(rt(), vh::user_data_from_json(rt(), desc, DataKind::Node, "node"), 0);
  }
  template <class R>
  R run(const std::string& name, int ray_type = VRAY_EYE, VTag hit = 0) {
    R r;
    sample.new_sample();
    sample.state.type = ray_type;
    sample.state.instance = hit;
    EXPECT_TRUE(call(name, &r, nullptr, VSHADER_MATERIAL));
    return r;
  }
};

TEST_F(MaterialHostTest, CeramicUsesSceneScaleAndItsBumpPairPerSample) {
  add("bump", "QuorTools");
  add("on", "vrel_Shd_Ceramic_trelk",
      {{"selector_a", 1},
       {"selector_b", 2},
       {"bump_enable", 1},
       {"bump_shader", "bump"},
       {"relief_amount", 2.0},
       {"base_color", {1, 0, 0, 1}}});
  add("off", "vrel_Shd_Ceramic_trelk", {{"bump_enable", 0}, {"bump_shader", "bump"}});
  scene({{"layout", "corvane"}, {"GetMetersPerUnit", 0.01}, {"GetMaterialPassThroughFlag", 1}});
  rt().init();
  const VTag bump = rt().find("bump")->tag;
  // Main on several threads at once: every result is the record plus the bump.
  std::vector<std::thread> threads;
  std::vector<CeramicRecord> results(8);
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      vh::Sample s;
      rt().call(rt().find("on"), &results[t], &s.state, nullptr, VSHADER_MATERIAL);
    });
  for (auto& t : threads) t.join();
  for (const CeramicRecord& r : results) {
    EXPECT_FLOAT_EQ(r.f(0), 0.2f);
    EXPECT_FLOAT_EQ(r.f(3), 2.0f);
    EXPECT_FLOAT_EQ(r.f(4), 0.39370079f);  // 100 units per metre
    EXPECT_FLOAT_EQ(r.f(9), 0.2f);         // 2 mm
    EXPECT_EQ(r.i(13), 1);
    EXPECT_EQ(r.i(14), 1);
    EXPECT_EQ(r.field[7], bump);
    EXPECT_FLOAT_EQ(r.f(15), 0.95f);
  }
  EXPECT_EQ(run<CeramicRecord>("off").field[7], 0u);
}

TEST_F(MaterialHostTest, ParametersAttachToSingleRecordFields) {
  // The ceramic's first shifted colour drives a node's colour, and the
  // stone's frequency field drives a subsurface length.
  add("ceramic", "vrel_Shd_Ceramic_trelk", {{"base_color", {1, 0, 0, 1}}});
  add("stone", "vrel_Shd_Stone_trelk", {{"selector_a", 2}});
  add("fade", "vrel_Utility_NodeVisibility", {{"color", "=ceramic.field_15"}});
  add("sss", "vrel_Shd_SSS_trelk", {{"length_1", "=stone.field_7"}, {"length_2", 25.4}});
  rt().init();
  const VColor c = run<VColor>("fade");
  EXPECT_FLOAT_EQ(c.r, 0.95f);
  EXPECT_FLOAT_EQ(c.g, 0.1425f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  const SSSRecord s = run<SSSRecord>("sss");
  EXPECT_FLOAT_EQ(s.f(0), 0.3f / 1000.0f * 39.370079f);
  EXPECT_FLOAT_EQ(s.f(1), 1.0f);
}

TEST_F(MaterialHostTest, GlazingTakesTheNodeColourAndShadowRaysSeeOnePane) {
  add("glass", "vrel_Shd_Glazing_trelk",
      {{"pane_count", 2}, {"use_object_color", 1}, {"selector_a", 0}, {"reflectance", 0.1}});
  add("custom", "vrel_Shd_Glazing_trelk",
      {{"pane_count", 2}, {"selector_a", 6}, {"custom_color", "=fade"}, {"reflectance", 0.1}});
  add("fade", "vrel_Utility_NodeVisibility", {{"color", {0.5, 0.5, 0.5, 1}}});
  rt().init();
  const VTag hit = node({{"layout", "corvane"}, {"GetObjectColor", {0.5, 0.5, 0.5, 1}}});
  GlazingRecord r = run<GlazingRecord>("glass", VRAY_EYE, hit);
  EXPECT_FLOAT_EQ(r.f(0), 0.25f);
  EXPECT_FLOAT_EQ(r.f(4), 0.125f);
  EXPECT_FLOAT_EQ(r.f(8), 0.05f);
  // Without node data the preset's stack stays.
  r = run<GlazingRecord>("glass");
  EXPECT_FLOAT_EQ(r.f(0), 0.858f * 0.858f);
  // The custom colour is evaluated per sample; here the fading node fades
  // it by the node's visibility (alpha 1: unchanged).
  r = run<GlazingRecord>("custom", VRAY_SHADOW, hit);
  EXPECT_FLOAT_EQ(r.f(0), 0.25f);
  EXPECT_FLOAT_EQ(r.f(4), 0.05f);
  EXPECT_FLOAT_EQ(r.f(6), 0.05f);
  EXPECT_EQ(r.f(7), 0.0f);
}

TEST_F(MaterialHostTest, MalformedOrMissingNodeDataKeepsResultsDefined) {
  add("glass", "vrel_Shd_Glazing_trelk", {{"pane_count", 3}, {"use_object_color", 1}});
  add("solid", "vrel_Shd_SolidGlass_trelk", {{"use_object_color", 1}, {"reflectance", 0.0}});
  add("water", "vrel_Shd_Water_trelk", {{"use_object_color", 1}, {"selector_a", 1}});
  rt().init();
  // A labelled block too small for the colour: the default (0, 0, 0, 0).
  const VTag small =
      node({{"label", static_cast<int64_t>(kCorvaneLabel)}, {"words", {1}}, {"size", 4}});
  const GlazingRecord g = run<GlazingRecord>("glass", VRAY_EYE, small);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(g.f(i))) << i;
  EXPECT_EQ(g.f(0), 0.0f);
  // SolidGlass with reflectance 0 per sample: white, no zero-degree term.
  const SolidGlassRecord s = run<SolidGlassRecord>("solid", VRAY_EYE, small);
  EXPECT_EQ(s.f(0) + s.f(1) + s.f(2) + s.f(3), 4.0f);
  EXPECT_EQ(s.f(4), 0.0f);
  // Water: the node's colour into both colours when found, else the record.
  const VTag blue = node({{"layout", "legacy"}, {"GetObjectColor", {0.1, 0.2, 0.9, 0.5}}});
  WaterRecord w = run<WaterRecord>("water", VRAY_EYE, blue);
  EXPECT_FLOAT_EQ(w.f(10), 0.9f);
  EXPECT_FLOAT_EQ(w.f(11), 0.5f);
  EXPECT_FLOAT_EQ(w.f(14), 0.9f);
  EXPECT_FLOAT_EQ(w.f(15), 0.5f);
  w = run<WaterRecord>("water");
  EXPECT_FLOAT_EQ(w.f(14), 0.77f);  // colour choice 0
  EXPECT_EQ(w.f(15), 0.0f);
}

TEST_F(MaterialHostTest, SharedBodiesMirrorAndOptimizer) {
  add("bump", "QuorTools");
  add("fabric", "vrel_Shd_Fabric_trelk", {{"bump_enable", 1}, {"bump_shader", "bump"}});
  add("paint", "vrel_Shd_MetallicPaint_trelk", {{"bump_enable", 1}, {"bump_shader", "bump"}});
  add("mirror", "vrel_Shd_Mirror_trelk", {{"bump_enable", 1}, {"bump_shader", "bump"}});
  add("flat", "vrel_Shd_Mirror_trelk", {{"bump_shader", "bump"}});
  add("opt", "vrel_Mia_Optimizer",
      {{"preset", 4}, {"reflection_samples", 10}, {"refraction_samples", 20}, {"setting_17", 3}});
  scene({{"layout", "legacy"},
         {"GetBlurredReflectionMultiplier", 0.25},
         {"GetBlurredRefractionMultiplier", 2.0}});
  rt().init();
  const VTag bump = rt().find("bump")->tag;
  EXPECT_EQ(run<FabricRecord>("fabric").field[6], bump);
  const MetallicPaintRecord p = run<MetallicPaintRecord>("paint");
  EXPECT_EQ(p.field[6], bump);
  EXPECT_FLOAT_EQ(p.f(0), 0.98f);
  EXPECT_EQ(run<VTag>("mirror"), bump);
  EXPECT_EQ(run<VTag>("flat"), 0u);
  const OptimizerSettings o = run<OptimizerSettings>("opt");
  EXPECT_EQ(o.i(0), 3);   // ceil(10 x 0.25)
  EXPECT_EQ(o.i(3), 40);  // 20 x 2
  EXPECT_EQ(o.i(17), -1);
}

TEST_F(MaterialHostTest, NodeVisibilityFadesByTheNodesAlpha) {
  add("black", "vrel_Utility_NodeVisibility", {{"color", {0.2, 0.4, 0.6, 0.8}}});
  add("white", "vrel_Utility_NodeVisibility",
      {{"color", {0.2, 0.4, 0.6, 0.8}}, {"fade_to_white", true}});
  rt().init();
  const VTag hidden = node({{"layout", "corvane"}, {"GetObjectColor", {0.3, 0.3, 0.3, 0.0}}});
  VColor c = run<VColor>("black", VRAY_EYE, hidden);
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  c = run<VColor>("white", VRAY_EYE, hidden);
  EXPECT_EQ(c.r + c.g + c.b + c.a, 4.0f);
  c = run<VColor>("white");  // no node data: unchanged
  EXPECT_FLOAT_EQ(c.g, 0.4f);
}

TEST_F(MaterialHostTest, GlossySamplerKeyExistsExactlyWhileTheEyeRayIsTraced) {
  add("lens", "vrel_core_glossy_sampler", {{"reject_enable", 1}, {"reject_factor", 2.0}});
  rt().init();
  int traced = 0;
  rt().eye_tracer = [&](VColor* result, VState* state, const VVector* org, const VVector* dir) {
    ++traced;
    EXPECT_EQ(org->x, 1.0f);
    EXPECT_EQ(dir->z, -1.0f);
    int size = 0;
    auto* rec =
        static_cast<vrel::GlossyAverageRecord*>(mi_shaderstate_get(state, "miW_SmpAvgFunc", &size));
    EXPECT_EQ(size, 16);
    if (!rec) return VBool{0};
    // A shader down the ray tree averages its samples with it.
    const VColor samples[2] = {VColor{0.1f, 0.2f, 0.3f, 1.0f}, VColor{30, 30, 30, 1}};
    rec->average(nullptr, result, 2, samples, nullptr, rec->user);
    return VBool{1};
  };
  sample.state.org = VVector{1.0f, 0.0f, 0.0f};
  sample.state.dir = VVector{0.0f, 0.0f, -1.0f};
  EXPECT_EQ(mi_shaderstate_get(&sample.state, "miW_SmpAvgFunc", nullptr), nullptr);
  VColor c{};
  EXPECT_TRUE(call("lens", &c, nullptr, VSHADER_LENS));
  EXPECT_EQ(traced, 1);
  EXPECT_FLOAT_EQ(c.g, 0.2f);  // the bright sample was rejected
  int size = -1;
  EXPECT_EQ(mi_shaderstate_get(&sample.state, "miW_SmpAvgFunc", &size), nullptr);
  // A trace that misses: the lens returns its boolean, the key is gone.
  rt().eye_tracer = [](VColor* r, VState*, const VVector*, const VVector*) {
    *r = VColor{};
    return VBool{0};
  };
  EXPECT_FALSE(call("lens", &c, nullptr, VSHADER_LENS));
  EXPECT_EQ(mi_shaderstate_get(&sample.state, "miW_SmpAvgFunc", nullptr), nullptr);
}

}  // namespace
