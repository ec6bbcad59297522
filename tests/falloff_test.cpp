// The falloff utility: the Fresnel reflectance and the distance blend on
// plain values; through the host every direction and falloff type on real
// hits of the sample square, the light falloff, the maps, the mix curve, the
// output stage and bump requests.
#include <cmath>

#include "fixture.h"
#include "frame/vector_math.h"
#include "procedural/vrel_Utility_Falloff.h"
#include "vrel/texture_requests.h"
#include "vrelhost/lights.h"
#include "vrelhost/shade_scene.h"

namespace {

using vt::json;

// The incoming direction at `degrees` from the normal (0, 0, 1), and its
// mirror image.
void incidence(float degrees, VVector* d, VVector* r) {
  const float a = degrees * 3.14159265f / 180.0f;
  *d = VVector{std::sin(a), 0, -std::cos(a)};
  *r = VVector{d->x, 0, -d->z};
}

TEST(Falloff, FresnelReflectance) {
  VVector d, r;
  incidence(0, &d, &r);
  EXPECT_NEAR(vrel::fresnel_reflectance(r, d, 1.5f), 0.04f, 1e-6f);
  EXPECT_EQ(vrel::fresnel_reflectance(r, d, 1.0f), 0.0f);
  float previous = 0.0f;
  for (float deg : {10.0f, 30.0f, 50.0f, 70.0f, 85.0f}) {
    incidence(deg, &d, &r);
    const float f = vrel::fresnel_reflectance(r, d, 1.5f);
    EXPECT_GT(f, previous) << deg;
    previous = f;
  }
  incidence(89.99f, &d, &r);
  EXPECT_NEAR(vrel::fresnel_reflectance(r, d, 1.5f), 1.0f, 2e-3f);
  // With k = 0 and n = 1, g = -k: no reflectance.
  EXPECT_EQ(vrel::fresnel_reflectance({1, 0, 0}, {1, 0, 0}, 1.0f), 0.0f);
  // Beyond the critical angle from the dense side everything is reflected.
  incidence(60, &d, &r);
  EXPECT_NEAR(vrel::fresnel_reflectance(r, d, 1.0f / 1.5f), 1.0f, 1e-6f);
}

TEST(Falloff, DistanceBlend) {
  const struct {
    float d;
    bool extrapolate;
    float out;
  } cases[] = {{2, false, 1}, {6, false, 0},    {4, false, 0.5f},  {1, false, 1},
               {7, false, 0}, {1, true, 1.25f}, {7, true, -0.25f}, {4, true, 0.5f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(vrel::distance_blend(c.d, 2, 6, c.extrapolate), c.out)
        << c.d << (c.extrapolate ? " extrapolated" : "");
  EXPECT_EQ(vrel::distance_blend(3, 2, 2, true), 10000.0f);
  EXPECT_EQ(vrel::distance_blend(2, 2, 2, false), 1.0f);
  EXPECT_EQ(vrel::distance_blend(3, 2, 2, false), 0.0f);
}

// ---------------------------------------------------------------------------
// Through the host: the default square seen head-on by an orthographic
// camera at distance 1, object space scaled by 2 in the world.

class FalloffHost : public vt::HostTest {
 protected:
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  void falloff(const std::string& name, json params) {
    json p = {{"color1", {0, 0, 0, 1}}, {"color2", {1, 1, 1, 1}}};
    p.update(params);
    add(name, "vrel_Utility_Falloff", p);
  }
  VState* at(float u, float v) {
    world_ = vh::install_shade_scene(
        vh::parse_shade_scene(
            {{"square",
              {{"object_to_world", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -0.5, -0.5, 0, 1}}}},
             {"camera", {{"position", {0.5, 0.5, 1}}}}},
            "state"),
        64, 64);
    rt().init();
    VState* st = path_.aim_at_square(world_, &sample.context, u, v);
    EXPECT_NE(st, nullptr);
    return st;
  }
  VColor shade(const std::string& name, VState* st, void* arg = nullptr,
               int type = VSHADER_TEXTURE) {
    VColor c{-1, -1, -1, -1};
    EXPECT_TRUE(rt().call(rt().find(name), &c, st, arg, type));
    return c;
  }
  vh::ShadeWorld world_;
  vh::RayPath path_;
};

// The value shown as grey between black and white, for each direction and
// falloff type at (u, v) = (0.375, 0.25): world point (0.25, 0, 0), camera
// point (-0.25, -0.5, -1), object point (0.375, 0.25, 0).
TEST_F(FalloffHost, DirectionsAndTypes) {
  const struct {
    const char* name;
    json params;
    VVector normal;
    float value;
  } cases[] = {
      {"towards", {{"falloff_type", 0}}, {0, 0, 1}, 0.0f},
      {"away", {{"falloff_type", 0}}, {0, 0, -1}, 1.0f},
      {"sideways", {{"falloff_type", 0}}, {1, 0, 0}, 0.5f},
      {"head-on", {{"falloff_type", 1}}, {0, 0, 1}, 0.0f},
      {"grazing", {{"falloff_type", 1}}, {0, 1, 0}, 1.0f},
      {"tilted", {{"falloff_type", 1}}, {0, 0.6f, 0.8f}, 0.2f},
      {"fresnel", {{"falloff_type", 2}, {"ior_override_on", true}, {"ior", 1.5}}, {0, 0, 1}, 0.04f},
      {"fresnel ior 1", {{"falloff_type", 2}}, {0, 0, 1}, 0.0f},
      {"raw value", {{"falloff_type", 7}}, {0, 0.6f, 0.8f}, 0.8f},
      {"camera x", {{"falloff_type", 7}, {"direction_type", 1}}, {0.6f, 0, 0.8f}, 0.6f},
      {"camera y", {{"falloff_type", 7}, {"direction_type", 2}}, {0, 0.6f, 0.8f}, 0.6f},
      {"distance",
       {{"falloff_type", 4}, {"near_distance", 0.5}, {"far_distance", 1.5}},
       {0, 0, 1},
       1.5f - std::sqrt(1.3125f)},
      {"camera x distance",
       {{"falloff_type", 4},
        {"direction_type", 1},
        {"near_distance", -1},
        {"far_distance", 1},
        {"distance_extrapolate", true}},
       {0, 0, 1},
       0.625f},
      {"reference",
       {{"falloff_type", 4},
        {"direction_type", 3},
        {"reference_position", {0.25, 0, 3}},
        {"near_distance", 2},
        {"far_distance", 4}},
       {0, 0, 1},
       0.5f},
      {"reference facing",
       {{"falloff_type", 0}, {"direction_type", 3}, {"reference_position", {0.25, 0, 3}}},
       {0, 0, 1},
       0.0f},
      {"reference off",
       {{"falloff_type", 7}, {"direction_type", 3}, {"reference_position_off", true}},
       {0, 0, 1},
       -1 / std::sqrt(3.0f)},
      // Object-space vectors keep the scale of the object: the normal reads 0.5.
      {"object x", {{"falloff_type", 7}, {"direction_type", 4}}, {1, 0, 0}, 0.5f},
      {"object y distance",
       {{"falloff_type", 4}, {"direction_type", 5}, {"far_distance", 1}},
       {0, 0, 1},
       0.75f},
      {"world x distance",
       {{"falloff_type", 4}, {"direction_type", 7}, {"far_distance", 1}},
       {0, 0, 1},
       0.75f},
      {"world z", {{"falloff_type", 7}, {"direction_type", 9}}, {0, 0.6f, 0.8f}, 0.8f},
      {"unknown direction", {{"falloff_type", 7}, {"direction_type", 10}}, {0, 0, 1}, 0.0f},
  };
  for (const auto& c : cases) falloff(c.name, c.params);
  VState* st = at(0.375f, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st->normal = c.normal;
    const VColor got = shade(c.name, st);
    EXPECT_NEAR(got.r, c.value, 1e-5f);
    EXPECT_NEAR(got.g, c.value, 1e-5f);
    EXPECT_FLOAT_EQ(got.a, 1.0f);
    // The state keeps its normal.
    EXPECT_FLOAT_EQ(st->normal.y, c.normal.y);
  }
}

// Without a hit instance the object axes measure the default distance 50;
// a zero normal faces the ray for the call and stays zero.
TEST_F(FalloffHost, MissingInstanceAndZeroNormal) {
  falloff("object", {{"falloff_type", 4}, {"direction_type", 6}, {"far_distance", 100}});
  falloff("facing", {{"falloff_type", 0}});
  VState* st = at(0.5f, 0.5f);
  st->normal = VVector{0, 0, 0};
  EXPECT_NEAR(shade("facing", st).r, 0.0f, 1e-6f);
  EXPECT_EQ(st->normal.z, 0.0f);
  st->instance = 0;
  EXPECT_NEAR(shade("object", st).r, 0.5f, 1e-6f);
}

TEST_F(FalloffHost, MapsCurveAndOutput) {
  add("red", "vrel_Utility_ColorPassThrough", {{"color", {1, 0, 0, 1}}});
  add("fails", "t_fail");
  add("invert", "vrel_Utility_Curve",
      {{"keys",
        {{{"x", 0}, {"y", 1}, {"out_dx", 0.25}, {"out_dy", -0.25}},
         {{"x", 1}, {"y", 0}, {"in_dx", -0.25}, {"in_dy", 0.25}}}}});
  add("curves", "vrel_Utility_CurveControl", {{"curves", {"invert"}}});
  add("halve", "vrel_Utility_Output", {{"rgb_level", 0.5}});
  const json grazing = {{"falloff_type", 1}};  // value 0.2 on the tilted normal
  auto with = [&](json extra) {
    json p = grazing;
    p.update(extra);
    return p;
  };
  falloff("half_map", with({{"map1", "red"}, {"map1_amount", 50}}));
  falloff("map_off", with({{"map1", "red"}, {"map1_on", false}}));
  falloff("map_zero", with({{"map1", "fails"}, {"map1_amount", 0}}));
  falloff("failing_map", with({{"map2", "fails"}}));
  falloff("curve", with({{"mix_curve", "curves"}}));
  falloff("output", with({{"output", "halve"}}));
  VState* st = at(0.5f, 0.5f);
  const struct {
    const char* name;
    VColor out;
  } cases[] = {
      // side 1 = black + 50% of (red - black); 0.2 of the way to white.
      {"half_map", {0.6f, 0.2f, 0.2f, 1.0f}},
      {"map_off", {0.2f, 0.2f, 0.2f, 1.0f}},
      {"map_zero", {0.2f, 0.2f, 0.2f, 1.0f}},
      {"failing_map", {0.0f, 0.0f, 0.0f, 0.8f}},  // map 2 reads (0, 0, 0, 0)
      {"curve", {0.8f, 0.8f, 0.8f, 1.0f}},
      {"output", {0.1f, 0.1f, 0.1f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st->normal = VVector{0, 0.6f, 0.8f};
    const VColor got = shade(c.name, st);
    EXPECT_NEAR(got.r, c.out.r, 1e-5f);
    EXPECT_NEAR(got.g, c.out.g, 1e-5f);
    EXPECT_NEAR(got.b, c.out.b, 1e-5f);
    EXPECT_NEAR(got.a, c.out.a, 1e-5f);
  }
}

// A bump request blends the maps' bump vectors (asked for with the same
// request) by the value; alpha 1.
TEST_F(FalloffHost, BumpRequests) {
  add("kind", "t_kind_color");
  add("flip", "vrel_Utility_Output", {{"invert", true}});
  falloff("bump", {{"falloff_type", 1}, {"map2", "kind"}, {"map2_amount", 50}});
  falloff("bump_out", {{"falloff_type", 1}, {"map2", "kind"}, {"output", "flip"}});
  VState* st = at(0.5f, 0.5f);
  RequestRecord bump{kRequestBump, 0, 0};
  st->normal = VVector{0, 0.6f, 0.8f};
  VColor got = shade("bump", st, &bump);
  // Map 2: (2, 20, 200) x 50%, 0.2 of the way from (0, 0, 0).
  EXPECT_NEAR(got.r, 0.2f, 1e-5f);
  EXPECT_NEAR(got.g, 2.0f, 1e-4f);
  EXPECT_NEAR(got.b, 20.0f, 1e-3f);
  EXPECT_EQ(got.a, 1.0f);
  got = shade("bump_out", st, &bump);
  EXPECT_NEAR(got.r, -0.4f, 1e-5f);
  EXPECT_NEAR(got.b, -40.0f, 1e-3f);
  EXPECT_EQ(got.a, 1.0f);
}

// The light falloff counts the lights that report lighting diffuse
// shading, each sample by the cosine the light reports; not in a
// displacement call.
TEST_F(FalloffHost, LightFalloff) {
  const struct {
    const char* name;
    int flags;
    int samples;
  } lights[] = {{"diffuse", 1, 1}, {"specular_only", 2, 1}, {"area", 1, 3}};
  falloff("lit", {{"falloff_type", 3}});
  for (const auto& l : lights) {
    vh::LightDesc d;
    d.name = l.name;
    d.position = VVector{0.25f, 0, 2};
    if (l.samples > 1) {
      d.shape = vh::LightShape::Rectangle;
      d.edge_u = {0.2f, 0, 0};
      d.edge_v = {0, 0.2f, 0};
      d.samples_u = d.samples_v = l.samples;
    }
    d.shader = add(std::string(l.name) + "_shader", "t_report_light",
                   {{"color", {0.6, 0.3, 0.9, 1}}, {"cosine", 0.5}, {"flags", l.flags}})
                   .tag;
    vh::add_light(d);
  }
  VState* st = at(0.375f, 0.25f);
  // Two lights count, each (0.6, 0.3, 0.9) x 0.5: average 0.3 each.
  EXPECT_NEAR(shade("lit", st).r, 0.6f, 1e-5f);
  EXPECT_NEAR(shade("lit", st, nullptr, VSHADER_DISPLACE).r, 0.0f, 1e-6f);
}

}  // namespace
