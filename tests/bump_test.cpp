// The bump nodes: their arithmetic on plain values, and through the host the
// bump request, failing and missing inputs, the height image's finite
// differences (plain and filtered) and the probes.
#include <cmath>
#include <cstring>

#include "fixture.h"
#include "frame/vector_math.h"
#include "utility/vrel_Utility_Bump.h"
#include "utility/vrel_Utility_BumpLookup.h"
#include "vrel/texture_requests.h"
#include "vrelhost/images.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

void expect_vector(VVector v, VVector want, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, want.x, tol);
  EXPECT_NEAR(v.y, want.y, tol);
  EXPECT_NEAR(v.z, want.z, tol);
}

VVector unit(VVector v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return VVector{v.x / len, v.y / len, v.z / len};
}

TEST(Bump, MixOfVectors) {
  const struct {
    const char* what;
    VVector v[3];
    float w[3];
    float amount;
    VVector out;
  } cases[] = {
      {"all three", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2, 3}, 1, {1, 2, 3}},
      {"amount", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1}, 0.5f, {0.5f, 0.5f, 0.5f}},
      {"second sums to 0", {{1, 0, 0}, {1, -1, 0}, {0, 0, 1}}, {1, 5, 1}, 1, {1, 0, 1}},
      {"third sums to 0", {{1, 0, 0}, {0, 1, 0}, {2, 0, -2}}, {1, 1, 9}, 1, {1, 1, 0}},
      {"first always counts", {{1, -1, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 0, 0}, 1, {2, -2, 0}},
      {"zero weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_vector(vrel::mix_bump_vectors(c.v, c.w, c.amount), c.out);
  }
}

TEST(Bump, HeightDifferencesBendAgainstTheAmount) {
  const VVector n{0, 0, 1}, tu{1, 0, 0}, tv{0, 1, 0};
  // Brighter in +u by 0.1: the normal tilts by -9 x 0.1 along u.
  expect_vector(vrel::height_bump_normal(n, tu, tv, 0.5f, 0.6f, 0.5f, 1.0f), unit({-0.9f, 0, 1}));
  expect_vector(vrel::height_bump_normal(n, tu, tv, 0.5f, 0.6f, 0.4f, -1.0f),
                unit({0.9f, -0.9f, 1}));
  // Equal heights leave the normal.
  expect_vector(vrel::height_bump_normal(n, tu, tv, 0.5f, 0.5f, 0.5f, 3.0f), n);
  // A result of length 0 is kept as it is.
  expect_vector(vrel::height_bump_normal(n, tu, {0, 0, 1}, 0.0f, 0.0f, 1.0f / 9, 1.0f), {0, 0, 0});
}

TEST(Bump, ProbeNormalAndFrame) {
  const VVector n{0, 0, 1};
  VVector t1, t2;
  vrel::probe_frame(n, {0.5f, 0.25f, 0}, &t1, &t2);
  expect_vector(t1, unit({-0.25f, 0.5f, 0}));
  expect_vector(t2, unit({0.5f, 0.25f, 0}));
  // A point along the normal (or at the origin) takes the nudged position.
  vrel::probe_frame(n, {0, 0, 2}, &t1, &t2);
  expect_vector(t1, {0, 1, 0});
  expect_vector(t2, {1, 0, 0});
  // Level probes give the normal, on whichever side; a rise along +x tilts it.
  const VVector level[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  expect_vector(vrel::probe_normal(level, n), n);
  expect_vector(vrel::probe_normal(level, {0, 0, -1}), {0, 0, -1});
  const VVector rising[4] = {{1, 0, 0.5f}, {-1, 0, -0.5f}, {0, 1, 0}, {0, -1, 0}};
  expect_vector(vrel::probe_normal(rising, n), unit({-0.5f, 0, 1}));
}

// ---------------------------------------------------------------------------
// Through the host.

class BumpHost : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    vt::load_standins();
    add("vector", "vrel_Utility_ColorPassThrough", {{"color", {0.3, 0.0, 0.0, 1.0}}});
    add("sideways", "vrel_Utility_ColorPassThrough", {{"color", {0.0, 0.4, 0.0, 1.0}}});
    add("zero_sum", "vrel_Utility_ColorPassThrough", {{"color", {1.0, -1.0, 0.0, 1.0}}});
    add("fails", "t_fail");
    // White for colour requests, (0, 0, 0) for bump requests.
    add("by_kind", "vrel_Tex_Output", {{"texture_enabled", false}});
  }
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  VBool bump(const std::string& name, VVector normal = {0, 0, 1}) {
    sample.state.normal = normal;
    VColor c{-1, -1, -1, -1};
    return call(name, &c);
  }
};

TEST_F(BumpHost, BumpMovesTheNormalByTheBumpVector) {
  add("bump", "vrel_Utility_Bump", {{"bump_amount", 2.0}, {"bump_shader", "vector"}});
  add("kind", "vrel_Utility_Bump", {{"bump_shader", "by_kind"}});
  add("none", "vrel_Utility_Bump");
  add("failing", "vrel_Utility_Bump", {{"bump_shader", "fails"}});
  rt().init();
  const struct {
    const char* name;
    VVector n;
  } cases[] = {{"bump", unit({0.6f, 0, 1})},
               {"kind", {0, 0, 1}},  // asked for a bump vector, not a colour
               {"none", {0, 0, 1}},
               {"failing", {0, 0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(bump(c.name));
    expect_vector(sample.state.normal, c.n);
  }
}

TEST_F(BumpHost, Mix3Bump) {
  add("mix", "vrel_Utility_Mix3Bump",
      {{"bump_shader1", "vector"},
       {"bump_shader2", "sideways"},
       {"weight2", 0.5},
       {"bump_shader3", "zero_sum"},
       {"weight3", 4.0},
       {"bump_amount", 2.0}});
  add("apply", "vrel_Utility_Mix3Bump",
      {{"bump_shader1", "vector"}, {"bump_amount", 0.0}, {"apply_to_normal", true}});
  add("none", "vrel_Utility_Mix3Bump", {{"bump_shader1", "vector"}, {"bump_amount", -1.0}});
  add("failing", "vrel_Utility_Mix3Bump",
      {{"bump_shader1", "vector"}, {"bump_shader3", "fails"}, {"weight3", 1.0}});
  add("unused_failing", "vrel_Utility_Mix3Bump",
      {{"bump_shader1", "vector"}, {"bump_shader2", "fails"}, {"weight2", 0.0}});
  add("kind", "vrel_Utility_Mix3Bump", {{"bump_shader1", "by_kind"}});
  rt().init();
  const struct {
    const char* name;
    bool ok;
    VColor out;
    VVector n;
  } cases[] = {
      {"mix", true, {0.6f, 0.4f, 0, 0}, {0, 0, 1}},
      {"apply", true, {0.3f, 0, 0, 0}, unit({0.3f, 0, 1})},  // amount 0 reads as 1
      {"none", false, {-1, -1, -1, -1}, {0, 0, 1}},
      {"failing", false, {-1, -1, -1, -1}, {0, 0, 1}},
      {"unused_failing", true, {0.3f, 0, 0, 0}, {0, 0, 1}},
      {"kind", true, {0, 0, 0, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample.state.normal = VVector{0, 0, 1};
    VColor r{-1, -1, -1, -1};
    EXPECT_EQ(call(c.name, &r) != 0, c.ok);
    EXPECT_FLOAT_EQ(r.r, c.out.r);
    EXPECT_FLOAT_EQ(r.g, c.out.g);
    EXPECT_FLOAT_EQ(r.b, c.out.b);
    EXPECT_FLOAT_EQ(r.a, c.out.a);
    expect_vector(sample.state.normal, c.n);
  }
}

// A height image that rises along u, 16 x 4 texels, and the bump lookups on
// a real hit of the sample square.
class BumpLookupHost : public BumpHost {
 protected:
  void SetUp() override {
    BumpHost::SetUp();
    std::vector<VColor> px;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        const float h = x / 15.0f;
        px.push_back(VColor{h, h, h, 1});
      }
    ramp_ = vh::add_image(rt(), "ramp", 16, 4, px, vh::PixelFormat::Float);
  }
  // A sample at (u, v) of the square, seen by a camera of the given focal length.
  VState* at(float u, float v, float focal = 2.0f) {
    world_ = vh::install_shade_scene(
        vh::parse_shade_scene({{"camera", {{"focal", focal}}}}, "state"), 64, 64);
    rt().init();
    VState* st = path_.aim_at_square(world_, &sample.context, u, v);
    EXPECT_NE(st, nullptr);
    return st;
  }
  VVector lookup(const std::string& name, VState* st, bool expect_ok = true) {
    VVector r{-1, -1, -1};
    EXPECT_EQ(rt().call(rt().find(name), &r, st, nullptr, VSHADER_TEXTURE) != 0, expect_ok);
    return r;
  }
  json lookup_params(json extra) {
    json p = {{"uv_coords", "=uv"}, {"texture_0", ramp_}, {"step", {0.125, 0.125, 0}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
  }
  VTag ramp_ = 0;
  vh::ShadeWorld world_;
  vh::RayPath path_;
};

TEST_F(BumpLookupHost, FiniteDifferences) {
  add("uv", "vrel_standin_uv_remap");
  add("plain", "vrel_Utility_BumpLookup", lookup_params({}));
  add("against", "vrel_Utility_BumpLookup", lookup_params({{"bump_amount", -1.0}}));
  add("flat", "vrel_Utility_BumpLookup", lookup_params({{"bump_amount", 0.0}}));
  add("default_step", "vrel_Utility_BumpLookup", lookup_params({{"step", {0, 0, 0}}}));
  add("index_out", "vrel_Utility_BumpLookup", lookup_params({{"texture_index", 8}}));
  add("index_below", "vrel_Utility_BumpLookup", lookup_params({{"texture_index", -1}}));
  VState* st = at(0.5f, 0.5f);
  // Over 0.125 in u the ramp rises by 2 texels of 1/15: the normal leans to -u.
  const float g = 2.0f / 15.0f;
  const struct {
    const char* name;
    VVector n;
  } cases[] = {
      {"plain", unit({-9 * g, 0, 1})},
      {"against", unit({9 * g, 0, 1})},
      {"flat", {0, 0, 1}},
      {"default_step", unit({-9 * 0.016f / 15, 0, 1})},
      {"index_out", {0, 0, 1}},
      {"index_below", {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st->normal = VVector{0, 0, 1};
    st->child = nullptr;
    const VVector r = lookup(c.name, st);
    expect_vector(r, c.n, 1e-4f);
    expect_vector(st->normal, c.n, 1e-4f);
    EXPECT_EQ(st->child, nullptr);  // no probe
  }
}

// The first lookup failing keeps the normal and fails; later failures count
// as no change of height.
TEST_F(BumpLookupHost, FailingLookups) {
  add("uv", "vrel_standin_uv_remap");
  add("bad", "vrel_Utility_BumpLookup", lookup_params({{"texture_0", "fails"}}));
  VState* st = at(0.5f, 0.5f);
  st->normal = VVector{0, 0, 1};
  expect_vector(lookup("bad", st, false), {0, 0, 1});
  expect_vector(st->normal, {0, 0, 1});
}

// Through the filter the heights are averages over a pixel's footprint (4 x
// 4 texels here): on stripes one texel wide the gradient vanishes, where plain
// lookups one texel apart see the full step. The filter is skipped for a
// camera of focal length 1, the scene's mapping-mode flag, reflections,
// photon rays, renderer filter limits out of range and without a
// coordinate shader.
TEST_F(BumpLookupHost, FilteredDifferences) {
  std::vector<VColor> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) px.push_back(x % 2 ? VColor{1, 1, 1, 1} : VColor{0, 0, 0, 1});
  const VTag stripes = vh::add_image(rt(), "stripes", 16, 16, px, vh::PixelFormat::Float);
  add("uv", "vrel_standin_uv_remap");
  const json base = {{"uv_coords", "=uv"}, {"texture_0", stripes}, {"step", {0.0625, 0.0625, 0}},
                     {"bump_amount", 0.1}, {"filter_on", true},    {"coordinate_shader", "uv"}};
  json plain = base;
  plain.erase("coordinate_shader");
  add("filtered", "vrel_Utility_BumpLookup", base);
  add("no_coordinates", "vrel_Utility_BumpLookup", plain);
  const VVector stepped = unit({-0.9f, 0, 1});  // 0 to 1 over one texel, amount 0.1
  const struct {
    const char* what;
    const char* shader;
    float focal;
    bool mapping_flag;
    int reflection_level;
    int ray_type;
    int32_t limits[4];
    bool filtered;
  } cases[] = {
      {"filtered", "filtered", 2, false, 0, VRAY_EYE, {64, 64, 65536, 0}, true},
      {"no coordinate shader", "no_coordinates", 2, false, 0, VRAY_EYE, {64, 64, 65536, 0}, false},
      {"focal length 1", "filtered", 1, false, 0, VRAY_EYE, {64, 64, 65536, 0}, false},
      {"mapping-mode flag", "filtered", 2, true, 0, VRAY_EYE, {64, 64, 65536, 0}, false},
      {"reflection", "filtered", 2, false, 1, VRAY_EYE, {64, 64, 65536, 0}, false},
      {"photon ray", "filtered", 2, false, 0, 9, {64, 64, 65536, 0}, false},
      {"final gather", "filtered", 2, false, 0, VRAY_FINALGATHER, {64, 64, 65536, 0}, false},
      {"limit above", "filtered", 2, false, 0, VRAY_EYE, {64, 100001, 0, 0}, false},
      {"negative limit", "filtered", 2, false, 0, VRAY_EYE, {-1, 64, 0, 0}, false},
      {"negative last", "filtered", 2, false, 0, VRAY_EYE, {64, 64, 0, -1}, false},
  };
  static int32_t limits[4];
  const vh::QueryHandler original = rt().query_handler(VQ_FILTER_LIMITS);
  rt().register_query(VQ_FILTER_LIMITS, [](VState*, VTag, void* result, void*) -> VBool {
    std::memcpy(result, limits, sizeof limits);
    return 1;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(limits, c.limits, sizeof limits);
    rt().exit();
    rt().options.userdata =
        c.mapping_flag
            ? vh::user_data_from_json(rt(), {{"layout", "corvane"}, {"GetMappingModeFlag", 1}},
                                      vh::DataKind::Scene, "scene_data")
            : 0;
    world_ = vh::install_shade_scene(
        vh::parse_shade_scene({{"camera", {{"focal", c.focal}}}}, "state"), 4, 4);
    rt().init();
    VState* st = path_.aim_at_square(world_, &sample.context, 8.5f / 16, 0.5f);
    ASSERT_NE(st, nullptr);
    st->normal = VVector{0, 0, 1};
    st->reflection_level = c.reflection_level;
    st->type = c.ray_type;
    const VVector n = lookup(c.shader, st);
    if (c.filtered)
      EXPECT_NEAR(n.z, 1.0f, 1e-3f);
    else
      expect_vector(n, stepped, 1e-4f);
  }
  rt().register_query(VQ_FILTER_LIMITS, original);
}

TEST_F(BumpLookupHost, Probes) {
  add("uv", "vrel_standin_uv_remap");
  add("point", "vrel_Utility_State", {{"state_vector", 4}, {"mode", 0}});
  add("height", "vrel_Utility_Float3_to_Color", {{"value", "=point"}});
  add("probe", "vrel_Utility_BumpLookup",
      {{"use_probe", true}, {"step", {0.05, 0, 0}}, {"height_color_0", "=height"}});
  add("no_image", "vrel_Utility_BumpLookup",
      {{"step", {0.05, 0, 0}}, {"height_color_0", "=height"}});
  add("constant", "vrel_Utility_BumpLookup",
      {{"use_probe", true}, {"step", {0.05, 0, 0}}, {"height_color_0", {0.7, 0.7, 0.7, 1}}});
  add("edge", "vrel_Utility_BumpLookup",
      {{"use_probe", true}, {"step", {0.2, 0, 0}}, {"height_color_0", "=height"}});
  VState* st = at(0.5f, 0.25f);
  const VVector point = st->point, tex = st->tex_list[0];
  void* const pri = st->pri;
  // The height colour is the hit point (x, y, 0): intensity (x + y) / 3.
  const VVector rising = unit({-1.0f / 3, -1.0f / 3, 1});
  const struct {
    const char* name;
    VVector n;
  } cases[] = {{"probe", rising}, {"no_image", rising}, {"constant", {0, 0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st->normal = VVector{0, 0, 1};
    expect_vector(lookup(c.name, st), c.n, 1e-4f);
    // The state is put back, its normal untouched.
    expect_vector(st->normal, {0, 0, 1});
    expect_vector(st->point, point);
    expect_vector(st->tex_list[0], tex);
    EXPECT_EQ(st->pri, pri);
  }
  // Probes that leave the square meet nothing and read the height below
  // their start.
  VState* corner = path_.aim_at_square(world_, &sample.context, 0.05f, 0.05f);
  corner->normal = VVector{0, 0, 1};
  expect_vector(lookup("edge", corner), rising, 1e-4f);
  expect_vector(corner->point, {0.05f, 0.05f, 0}, 1e-6f);
}

// With ray tracing off probe mode is switched off at init and the image is
// looked up; without an image the probes run all the same.
TEST_F(BumpLookupHost, ProbesNeedRayTracing) {
  add("uv", "vrel_standin_uv_remap");
  add("point", "vrel_Utility_State", {{"state_vector", 4}, {"mode", 0}});
  add("height", "vrel_Utility_Float3_to_Color", {{"value", "=point"}});
  add("image", "vrel_Utility_BumpLookup",
      lookup_params({{"use_probe", true}, {"height_color_0", "=height"}}));
  add("no_image", "vrel_Utility_BumpLookup",
      {{"use_probe", true}, {"step", {0.05, 0, 0}}, {"height_color_0", "=height"}});
  rt().options.trace = 0;
  VState* st = at(0.5f, 0.5f);
  st->normal = VVector{0, 0, 1};
  expect_vector(lookup("image", st), unit({-9 * 2.0f / 15, 0, 1}), 1e-4f);
  st->normal = VVector{0, 0, 1};
  expect_vector(lookup("no_image", st), unit({-1.0f / 3, -1.0f / 3, 1}), 1e-4f);
}

}  // namespace
