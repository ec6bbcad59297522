// The photometric light through the host: units and falloff, the far fade,
// exclusions, the light report and light record, shadows, the projector,
// webs, the visible emitter, photon emission and volume segments.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "lights/photometric.h"
#include "vrel/light_report.h"
#include "vrelhost/geometry.h"
#include "vrelhost/lights.h"
#include "vrelhost/photons.h"
#include "vrelhost/render.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/tracer.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// The sine and cosine of 45 degrees are equal, so this one value, with its sign changed where
// needed, fills all four mixing entries of the web rotation matrices below.
constexpr float kSin45 = 0.70710678f;

const json kSceneData = {{"layout", "corvane"},
                         {"GetLightTint", {1, 1, 1, 1}},
                         {"GetPhysicalScale", 2},
                         {"GetMetersPerUnit", 1}};

// A floor at y = 0, a lamp above it pointing down, a camera above both.
json scene(const json& lamp_params, const json& light = json::object(),
           const json& scene_data = kSceneData) {
  json l = {
      {"name", "lamp"}, {"shader", "lamp"}, {"position", {0, 4, 0}}, {"direction", {0, -1, 0}}};
  // Each key in `light` replaces the default of the same name as a whole, and new keys such as
  // "type" or "radius" are added. `light` has to be a JSON object, since update() throws on null,
  // which is why callers pass json::object() for no changes.
  l.update(light);
  // The camera looks straight down the y axis, so its up vector is taken along -z; an up vector
  // along y would be parallel to the view. The names tie the parts together: the light and the
  // material refer to the shaders by name, so renaming one means renaming its users.
  json doc = {
      {"options", {{"resolution", {8, 8}}, {"samples", 1}}},
      {"camera",
       {{"position", {0, 10, 0}}, {"target", {0, 0, 0}}, {"up", {0, 0, -1}}, {"fov", 40}}},
      {"shaders",
       {{{"name", "lamp"}, {"shader", "vrel_Light_Photometric"}, {"params", lamp_params}},
        {{"name", "floor"}, {"shader", "vrel_standin_material"}},
        {{"name", "sky"}, {"shader", "t_color"}, {"params", {{"c", {0.25, 0.5, 0.75, 1}}}}}}},
      {"materials", {{{"name", "floor"}, {"surface", "floor"}, {"shadow", "floor"}}}},
      {"lights", {l}},
      {"objects", {{{"name", "floor"}, {"type", "plane"}, {"scale", 40}, {"material", "floor"}}}},
      {"environment", "sky"}};
  // A null `scene_data` leaves the key out of the document altogether, which differs from giving
  // an empty object. Omitting the argument gives kSceneData.
  if (!scene_data.is_null()) doc["scene_data"] = scene_data;
  return doc;
}

// Each test builds a document with scene(), writes and loads it with load(), and then usually puts
// a point on the floor with surface_at() and calls the lamp's shader there with light_call(). The
// state lives in the fixture's one `sample`, so a later surface_at() overwrites what an earlier
// one returned. Tests that load several scenes clear the runtime between them, because lamp()
// takes the first light in the list.
class PhotometricHostTest : public vt::HostTest {
 protected:
  // The base class tears down first, while the files written by the test still exist. The error
  // code makes remove_all report trouble there instead of throwing, and a directory that was never
  // created counts as nothing to remove.
  void TearDown() override {
    vt::HostTest::TearDown();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned to a reader. Writing the same name again truncates the old file, which lets
  // each load() reuse scene.json.
  std::string file(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    const std::string p = (dir_ / name).string();
    std::ofstream(p) << text;
    return p;
  }
  // Writes the document to disk and reads it back through the host's scene loader, so a test
  // covers the file route too. `init` is false where the scene is handed to vh::render() instead
  // of being called into directly.
  vh::Scene load(const json& doc, bool init = true) {
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    const vh::Scene s = vh::load_scene(file("scene.json", doc.dump(1)), ov);
    if (init) rt().init();
    return s;
  }
  VTag lamp() const { return vh::global_lights().at(0); }
  VTag lamp_shader() const { return vh::find_light(lamp())->shader; }

  // The surface state of the floor (or of whatever lies there) seen from
  // straight above the point.
  VState* surface_at(VVector point) {
    // This is the fixture's shared state, not a fresh one: pointers from earlier calls refer to
    // the same object and see the new point.
    VState* s = &sample.state;
    // The ray starts one unit above the point, so objects higher than that are not in its way.
    const VVector from{point.x, point.y + 1, point.z};
    if (!vh::tracer().intersect(from, {0, -1, 0}, 0, 10, &hit_)) {
      // A miss is recorded without leaving the function, as gtest's fatal assertions need a void
      // return type. The caller still gets a valid pointer, but to a state that was not filled.
      ADD_FAILURE() << "nothing below";
      return s;
    }
    s->org = from;
    s->dir = {0, -1, 0};
    vh::fill_state(s, hit_);
    return s;
  }

  // Calls the lamp as light sampling does, from the light's origin toward
  // `surface`'s point; `pri` false makes it a point in free space.
  int light_call(VColor* c, VState* surface, bool on_surface = true) {
    const vh::LightInstanceElement* l = vh::find_light(lamp());
    // The light ray gets a copy of the state, so what the shader changes stays out of `surface`,
    // which remains intact as the parent.
    VState ls = *surface;
    if (!on_surface) ls.pri = nullptr;
    ls.parent = surface;
    ls.type = VRAY_LIGHT;
    ls.light_instance = lamp();
    ls.org = l->origin;
    // `to` runs from the surface to the light, so the ray's direction is its negative and the
    // cosine uses it as it is. With the lamp at (0, 4, 0) and the point (3, 0, 0), `to` is (-3, 4,
    // 0), d is 5, the direction (0.6, -0.8, 0) and the cosine 0.8. The point must not coincide
    // with the light's origin, since d is a divisor.
    const VVector to = vh::vsub(l->origin, surface->point);
    const float d = vh::vlength(to);
    ls.dir = vh::vscale(to, -1 / d);
    ls.dist = d;
    ls.dot_nd = vh::vdot(surface->normal, vh::vscale(to, 1 / d));
    *c = VColor{-1, -1, -1, -1};
    const int ret = rt().call(lamp_shader(), c, &ls, nullptr, VSHADER_LIGHT);
    // Copied after the call, so tests can see which fields of the ray the shader changed or put
    // back. The copy is shallow: its parent pointer still leads to the caller's state.
    last_ = ls;
    return ret;
  }

  // The process id keeps test programs that run at the same time out of each other's files. Tests
  // within one process share the path, and TearDown() empties it between them.
  fs::path dir_ = fs::path(::testing::TempDir()) / ("vrel_photometric_" + std::to_string(getpid()));
  vh::Hit hit_;
  VState last_{};  // the light-ray state of the last call
};

// The json() argument is null, so scene() writes no scene data. The same lamp is tried both by a
// direct call, which returns 0, and through the sampling loop's entry point, which yields no
// sample at all.
TEST_F(PhotometricHostTest, WithoutSceneDataTheLightIsBlack) {
  load(scene({{"intensity", 1000}}, json::object(), json()));
  VColor c;
  EXPECT_EQ(light_call(&c, surface_at({0, 0, 0})), 0);
  int n = 0;
  VColor s;
  EXPECT_FALSE(mi_sample_light(&s, nullptr, nullptr, surface_at({0, 0, 0}), lamp(), &n));
}

TEST_F(PhotometricHostTest, IntensityFallsWithTheSquareOfTheDistanceInMetres) {
  struct Case {
    const char* what;
    json scene_data;
    json params;
    // Intensity / (physical scale * (4 * metres per unit)^2). At half a metre per unit the
    // distance is 2 m, giving 64 / (2 * 4) = 8; with the parameters 4 and 2 it is 8 m, giving 64 /
    // (4 * 64) = 0.25.
    float expect;  // at 4 units below the lamp
  } cases[] = {
      {"physical scale 2, 1 m per unit", kSceneData, {{"intensity", 64}}, 64 / (2 * 16.0f)},
      {"0.5 m per unit",
       {{"layout", "corvane"},
        {"GetLightTint", {1, 1, 1, 1}},
        {"GetPhysicalScale", 2},
        {"GetMetersPerUnit", 0.5}},
       {{"intensity", 64}},
       64 / (2 * 4.0f)},
      {"a physical scale of 0 is 1500, 0 m per unit is 1",
       {{"layout", "corvane"},
        {"GetLightTint", {1, 1, 1, 1}},
        {"GetPhysicalScale", 0},
        {"GetMetersPerUnit", 0}},
       {{"intensity", 64}},
       64 / (1500 * 16.0f)},
      {"the older conventions take the parameters",
       {{"layout", "corvane"}, {"GetLightTint", {1, 1, 1, 1}}, {"GetHostConventionsFlag", 0}},
       {{"intensity", 64}, {"physical_scale", 4}, {"meters_per_unit", 2}},
       64 / (4 * 64.0f)},
      {"colour, filter and tint multiply",
       {{"layout", "corvane"},
        {"GetLightTint", {0.5, 1, 1, 1}},
        {"GetPhysicalScale", 2},
        {"GetMetersPerUnit", 1}},
       {{"intensity", 64}, {"color", {1, 0.5, 1, 1}}, {"filter_color", {1, 1, 0.25, 1}}},
       64 / (2 * 16.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(scene(c.params, json::object(), c.scene_data));
    VColor col;
    ASSERT_EQ(light_call(&col, surface_at({0, 0, 0})), 1);
    // Only the last case has a red tint of 0.5, a value that is exact in binary, so comparing with
    // == is reliable. It picks out the case whose channels differ.
    const bool tinted = c.scene_data["GetLightTint"][0] == 0.5;
    // In the tinted case each channel is dimmed by a different source: red by the tint (0.5),
    // green by the light's colour (0.5) and blue by the filter (0.25). A factor left out of the
    // product would show in its own channel.
    EXPECT_NEAR(col.r, c.expect * (tinted ? 0.5f : 1), c.expect * 1e-5);
    EXPECT_NEAR(col.g, c.expect * (tinted ? 0.5f : 1), c.expect * 1e-5);
    EXPECT_NEAR(col.b, c.expect * (tinted ? 0.25f : 1), c.expect * 1e-5);
    EXPECT_EQ(col.a, 0.0f);  // no atmosphere
    // The next case loads a scene of its own, and lamp() takes the first light in the list, so
    // this scene has to go first.
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, TheFarFadeEndsTheLight) {
  // Start 2 and end 4 units from the light (m = 1); points 1, 3, 4 and 5 away.
  load(scene({{"intensity", 8}, {"far_attenuation_start", 2}, {"far_attenuation_end", 4}},
             {{"position", {0, 0, 0}}, {"direction", {1, 0, 0}}}));
  struct Case {
    float x;
    int ret;
    // The fade runs from 1 at distance 2 to 0 at distance 4, so the midpoint 3 has 0.5: 0.5 * 8 /
    // (2 * 9) = 0.222. Just inside the end the call still returns 1 with almost no light; beyond
    // it, it returns 2.
    float fade;
  } cases[] = {{1, 1, 1}, {3, 1, 0.5f}, {3.999f, 1, 0}, {5, 2, 0}};
  for (const Case& c : cases) {
    VColor col;
    // The lamp lies in the floor's plane here, so the cosine at the floor is 0. Passing the point
    // as free space keeps the facing of the surface out of the result.
    EXPECT_EQ(light_call(&col, surface_at({c.x, 0, 0}), false), c.ret) << c.x;
    if (c.ret == 1) {
      EXPECT_NEAR(col.r, c.fade * 8 / (2 * c.x * c.x), 1e-3) << c.x;
    }
  }
}

TEST_F(PhotometricHostTest, DistributionsAimDownTheLightsAxis) {
  struct Case {
    const char* what;
    // The spot angles are full cone angles. A hotspot of 2 * atan(0.5) has the half-angle
    // atan(0.5), which is the direction of (2, 0, 0) seen from 4 units up, so that point lies
    // exactly on the hotspot's edge.
    json params;
    VVector point;
    int ret;
    // Return value 1 goes with light and 2 with a point the distribution doesn't reach, for which
    // the share is not used. For the diffuse case at (4, 0, 0) the share is the cosine to the
    // axis, 4 / sqrt(32) = 0.707.
    float share;  // of the isotropic light at the same point
  } cases[] = {
      {"diffuse, straight down", {{"distribution", 2}}, {0, 0, 0}, 1, 1},
      {"diffuse, at 45 degrees", {{"distribution", 2}}, {4, 0, 0}, 1, std::sqrt(0.5f)},
      {"spot, at the hotspot half-angle",
       {{"distribution", 1}, {"hotspot_angle", 2 * std::atan(0.5)}, {"falloff_angle", 1.2}},
       {2, 0, 0},
       1,
       0.5f},
      {"spot, beyond the falloff",
       {{"distribution", 1}, {"hotspot_angle", 0.5}, {"falloff_angle", 0.6}},
       {4, 0, 0},
       2,
       0},
      {"web without a profile is diffuse", {{"distribution", 3}}, {4, 0, 0}, 1, std::sqrt(0.5f)},
      {"another number is isotropic", {{"distribution", 9}}, {4, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json p = c.params;
    p["intensity"] = 100;
    load(scene(p));
    VColor col;
    ASSERT_EQ(light_call(&col, surface_at(c.point)), c.ret);
    // The squared distance from the lamp at (0, 4, 0), valid because the points differ only in x.
    // Straight below, the isotropic light is 100 / (2 * 16) = 3.125.
    const float d2 = 16 + c.point.x * c.point.x;
    if (c.ret == 1) {
      EXPECT_NEAR(col.r, c.share * 100 / (2 * d2), 1e-4);
    }
    if (c.ret == 2) {
      EXPECT_EQ(col.r, 0.0f);
    }
    rt().clear_scene();
  }
  // Diffuse light does not reach what lies level with or above the light.
  load(scene({{"distribution", 2}}, {{"position", {0, 0, 0}}}));
  VColor col;
  // Level with the light the cosine to its downward axis is 0, which counts as not reached rather
  // than as lit with black.
  EXPECT_EQ(light_call(&col, surface_at({3, 0, 0}), false), 2);
}

TEST_F(PhotometricHostTest, ExcludedNodesAreNotLit) {
  struct Case {
    // With the exclusion {0, 1, 0} only node index 1 goes unlit. Index 0 and index 2 stay lit, and
    // so do 7, which is larger than the number of entries, and the negative -1.
    int node_index;
    int ret;
  } cases[] = {{0, 1}, {1, 0}, {2, 1}, {7, 1}, {-1, 1}};
  for (const Case& c : cases) {
    json doc = scene({{"exclusion", {0, 1, 0}}});
    // The index belongs to the floor object, which is what surface_at() hits, so the state it
    // fills leads the shader to this node data.
    doc["objects"][0]["node_data"] = {{"layout", "corvane"}, {"GetNodeIndex", c.node_index}};
    load(doc);
    VColor col;
    EXPECT_EQ(light_call(&col, surface_at({0, 0, 0})), c.ret) << c.node_index;
    // Points in free space under a volume call are volume samples, which
    // skip the exclusions.
    VState* free = surface_at({0, 0, 0});
    // Set on the caller's state; light_call() copies it into the light ray and also makes it the
    // ray's parent.
    free->call_type = VSHADER_VOLUME;
    EXPECT_EQ(light_call(&col, free, false), 1);
    // A null primitive alone does not bypass the exclusion. Under a material call the same free
    // point gets the same answer as the floor, so index 1 gives 0 again.
    free->call_type = VSHADER_MATERIAL;
    EXPECT_EQ(light_call(&col, free, false), c.ret);
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, TheLightReportsToItsCallersRecordsWhenTheyAreLargeEnough) {
  struct Case {
    // Sizes in bytes as announced to the shader state. The first case has exactly the 16 and 28
    // bytes needed for writing, the second falls short in both, and the third has a record with
    // room to spare.
    int report_bytes, record_bytes;
    bool ambient_only;
  } cases[] = {{16, 28, false}, {8, 20, false}, {16, 32, true}};
  for (const Case& c : cases) {
    load(scene({{"soften_diffuse_edge", 100},
                {"affect_specular", false},
                {"ambient_only", c.ambient_only}}));
    VState* s = surface_at({3, 0, 0});
    // The report starts as zeros, so an untouched one reads as not filled. The record starts as
    // 0x7f in every byte, so a float or integer that was not written still reads as 0x7f7f7f7f.
    // Both buffers are larger than any size in the cases.
    std::vector<char> zero(64, 0), marked(64, 0x7f);
    // The records are attached to the surface's state, the caller of the light, before the light
    // ray is made from it. They are read back by key after the call.
    mi_shaderstate_set(s, kLightReportKey, zero.data(), c.report_bytes, VSS_LIFETIME_SAMPLE);
    mi_shaderstate_set(s, "miWMLD", marked.data(), c.record_bytes, VSS_LIFETIME_SAMPLE);
    VColor col;
    ASSERT_EQ(light_call(&col, s), 1);
    const auto* r =
        static_cast<const LightReport*>(mi_shaderstate_get(s, kLightReportKey, nullptr));
    const auto* rec = static_cast<const char*>(mi_shaderstate_get(s, "miWMLD", nullptr));
    if (c.report_bytes < 16) {
      EXPECT_EQ(r->filled, 0);
    } else {
      EXPECT_EQ(r->filled, 1);
      EXPECT_EQ(r->ambient_only, c.ambient_only ? 1 : 0);
      EXPECT_EQ(r->light_flags, kLightAffectsDiffuse);
      // Softened fully: k^2 (2 - k), k the state's cosine (1 when ambient only).
      const float k = c.ambient_only ? 1.0f : 4 / 5.0f;
      // At (3, 0, 0) the cosine is 0.8, so the softened value is 0.64 * 1.2 = 0.768. For an
      // ambient-only light k is 1 and the value is 1 as well.
      EXPECT_NEAR(r->cosine, k * k * (2 - k), 1e-6);
    }
    float diffuse, specular;
    int32_t flags = 0;
    // memcpy reads the fields because the record is plain bytes, with no promise of alignment or
    // type at these offsets.
    std::memcpy(&diffuse, rec + 12, 4);
    std::memcpy(&specular, rec + 16, 4);
    // The flags take bytes 24 to 27, past the end of a 20-byte record, so they are read only when
    // the record reaches that far.
    if (c.record_bytes >= 28) std::memcpy(&flags, rec + 24, 4);
    if (c.record_bytes < 28) {
      // Bytes 12 to 19 do fit into the 20-byte record, yet both floats must keep their marker: a
      // record that is too short is skipped entirely, not filled as far as it goes.
      int32_t bits;  // left alone
      std::memcpy(&bits, rec + 12, 4);
      EXPECT_EQ(bits, 0x7f7f7f7f);
      std::memcpy(&bits, rec + 16, 4);
      EXPECT_EQ(bits, 0x7f7f7f7f);
    } else {
      EXPECT_EQ(diffuse, 1.0f);
      EXPECT_EQ(specular, 0.0f);
      // An ordinary light writes 0 here, while an ambient-only light leaves this field at its
      // marker although it writes the two floats before it.
      EXPECT_EQ(flags, c.ambient_only ? 0x7f7f7f7f : 0);
    }
    if (c.ambient_only) {
      // The geometry gives 0.8, so a 1 in the saved ray shows that the shader replaced the cosine
      // itself for its caller.
      EXPECT_EQ(last_.dot_nd, 1.0f);
    }
    rt().clear_scene();
    // The records were set with the lifetime of the sample, so clearing the scene is not enough;
    // the next case sets the same keys with other sizes.
    sample.reset();
  }
}

// With the light 4 units under the floor, the direction to it is opposite to the upward normal and
// light_call() passes a cosine of -1.
TEST_F(PhotometricHostTest, SurfacesThatFaceAwayAreUnlitUnlessTheLightIsAmbientOnly) {
  for (bool ambient : {false, true}) {
    load(scene({{"ambient_only", ambient}}, {{"position", {0, -4, 0}}}));
    VState* s = surface_at({0, 0, 0});  // the floor faces up, the light is below it
    VColor col;
    EXPECT_EQ(light_call(&col, s), ambient ? 1 : 0) << ambient;
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, ShadowsTakeTheShadowColourByTheBlockedShare) {
  // A box between the lamp and the floor, opaque or half transparent.
  struct Case {
    const char* what;
    json params;
    double transparency;
    float share;  // of the unshadowed light, per channel r, g
    // A negative value is a marker, not an amount: it selects the case where the shadow colour
    // multiplies the light instead of being added to it.
    float add_r;  // plus this in red
  } cases[] = {
      {"opaque, black shadows", {}, 0, 0, 0},
      {"opaque, red shadow colour", {{"shadow_color", {0.5, 0, 0, 1}}}, 0, 0, 0.5f},
      {"opaque, red shadow colour filtering the light",
       {{"shadow_color", {0.5, 0, 0, 1}}, {"light_affects_shadow", true}},
       0,
       0,
       -1},
      // Through two faces of the box: a quarter passes.
      {"half transparent", {}, 0.5, 0.25f, 0},
      {"half transparent, no density", {{"shadow_density", 0}}, 0.5, 1, 0},
      {"no shadows cast", {{"cast_shadows", false}}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case written as {} holds JSON null. The subscript with a string key below turns null into
    // an object, so such cases need no special treatment.
    json p = c.params;
    p["intensity"] = 32;
    json doc = scene(p);
    doc["shaders"].push_back(
        {{"name", "glass"},
         {"shader", "vrel_standin_material"},
         {"params", {{"transparency", {c.transparency, c.transparency, c.transparency, 1}}}}});
    // The same shader serves as surface and as shadow, and it is the shadow role that decides how
    // much light passes the box.
    doc["materials"].push_back({{"name", "glass"}, {"surface", "glass"}, {"shadow", "glass"}});
    doc["objects"].push_back({{"type", "box"}, {"translate", {0, 2, 0}}, {"material", "glass"}});
    load(doc);
    VColor col;
    ASSERT_EQ(light_call(&col, surface_at({0, 0, 0})), 1);
    const float full = 32 / (2 * 16.0f);
    // Full light is 32 / 32 = 1. Half transparent, each of the two faces passes 0.5, so 0.5 * 0.5
    // = 0.25 remains. For the opaque box in red shadow the light's share is 0 and the added 0.5 is
    // all that is left in red, while green stays at 0.
    const float expect_r = c.add_r < 0 ? full * 0.5f : c.share * full + c.add_r;
    EXPECT_NEAR(col.r, expect_r, 1e-5);
    EXPECT_NEAR(col.g, c.share * full, 1e-5);
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, TheAtmosphereKeepsTheVolumeShaderOfLitSurfaces) {
  struct Case {
    json params;
    // The volume tag expected on the light ray after the call. It is kept only in the case with
    // atmosphere shadows and no override of cast_shadows; turning off either one leaves 0.
    VTag volume;
    float alpha;
  } cases[] = {{{{"atmosphere_shadows", true},
                 {"atmosphere_opacity", 0.5},
                 {"atmosphere_color_amount", 0.5}},
                77,
                0.25f},
               {{{"atmosphere_shadows", true}, {"cast_shadows", false}}, 0, 1},
               {{{"atmosphere_shadows", false}}, 0, 0}};
  for (const Case& c : cases) {
    load(scene(c.params));
    VState* s = surface_at({0, 0, 0});
    // An arbitrary tag that is easy to recognise. light_call() copies it from the surface into the
    // light ray, so last_ tells whether the lamp kept or cleared it.
    s->volume = 77;
    VColor col;
    ASSERT_EQ(light_call(&col, s), 1);
    EXPECT_EQ(last_.volume, c.volume) << c.params.dump();
    EXPECT_EQ(col.a, c.alpha) << c.params.dump();
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, ACylinderMustLieAlongYOrZ) {
  struct Case {
    // What counts is the line, not the length or sign: (0, 0, 2) and (0, -3, 0) are accepted,
    // while a slanted axis and one along x are each reported exactly once.
    json axis;
    size_t errors;
  } cases[] = {{{0, 1, 1}, 1}, {{1, 0, 0}, 1}, {{0, 0, 2}, 0}, {{0, -3, 0}, 0}};
  for (const Case& c : cases) {
    // Messages pile up over the cases, so they are cleared before loading; the message is counted
    // right after the load, without a call to the light.
    rt().messages.clear();
    load(scene({}, {{"type", "cylinder"}, {"radius", 0.1}, {"axis", c.axis}}));
    EXPECT_EQ(rt().messages.count_containing("Cylinder light must be defined along y or z axis."),
              c.errors)
        << c.axis.dump();
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, TheLightsScaleLeavesTheFalloffInWorldDistances) {
  // Filled in by the first pass, whose scale is 1, and compared with by the later ones. The scale
  // of 1 therefore has to stay first in the list.
  float uniform = 0;
  for (const json& scale : {json(1), json(2), json({1, 3, 1})}) {
    load(scene({{"intensity", 32}}, {{"scale", scale}}));
    VColor col;
    ASSERT_EQ(light_call(&col, surface_at({1, 0, 0})), 1) << scale.dump();
    if (scale == json(1)) uniform = col.r;
    EXPECT_NEAR(col.r, uniform, uniform * 1e-4) << scale.dump();
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, TheProjectorMapsTheLightThroughATexture) {
  // Spot of falloff 90 degrees: a point at 45 degrees lies on the map's edge.
  json p = {{"distribution", 1},
            {"hotspot_angle", 1.4},
            {"falloff_angle", 1.5707964},
            {"use_projector_map", true},
            {"projector_map", "map"}};
  json doc = scene(p);
  doc["shaders"].push_back({{"name", "map"}, {"shader", "t_projected"}});
  // The projector's texture call is expected to see this depth as its reflection level, and the
  // map shows it in blue.
  doc["options"]["reflection_depth"] = 5;
  load(doc);
  VState* s = surface_at({0, 0, 0});
  // Remembered before the call for the check that the light put the texture list back after
  // pointing the state at its own coordinates for the map.
  VVector* tex = s->tex_list;
  VColor col;
  ASSERT_EQ(light_call(&col, s), 1);
  // Straight down: the map's centre; the request asks for no surface
  // coordinates; the reflection level is the options' depth.
  const float full = 1500 / (2 * 16.0f);
  const float f = 1.0f;  // on the spot's axis
  EXPECT_NEAR(col.r, full * f * 0.5f, 1e-2);
  EXPECT_NEAR(col.g, full * f * 0.5f, 1e-2);
  EXPECT_NEAR(col.b, full * f * (1 + 10 * 5), 1e-2);
  // The state's fields are put back.
  EXPECT_EQ(last_.tex_list, tex);
  EXPECT_EQ(last_.reflection_level, 0);
  EXPECT_EQ(last_.point.x, s->point.x);
}

TEST_F(PhotometricHostTest, WebsLookUpTheirProfile) {
  // A type C downlight: 100 cd at nadir falling linearly to 0 at 90 degrees.
  const std::string down = file("down.ies",
                                "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 3 1 1 2 0 0 0\n1 1 0\n"
                                "0 45 90\n0\n100 50 0\n");
  // A type B floodlight with a narrow beam at horizontal and vertical 0.
  const std::string flood = file("flood.ies",
                                 "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 3 3 2 2 0 0 0\n1 1 0\n"
                                 "-90 0 90\n-90 0 90\n0 0 0\n0 100 0\n0 0 0\n");
  struct Case {
    const char* what;
    std::string profile;
    json extra;
    VVector point;
    // The shares come straight from the candela tables. The downlight has 50 of its 100 cd at 45
    // degrees, so the share is 0.5 with no further cosine. Turning the web by 45 degrees brings
    // that same entry to the point straight below the lamp.
    float share;  // of the isotropic light
  } cases[] = {
      {"type C at nadir", down, json::object(), {0, 0, 0}, 1},
      {"type C at 45 degrees", down, json::object(), {4, 0, 0}, 0.5f},
      {"type C turned by 45 degrees",
       down,
       {{"web_rotation", {kSin45, 0, kSin45, 0, 0, 1, 0, 0, -kSin45, 0, kSin45, 0, 0, 0, 0, 1}}},
       {0, 0, 0},
       0.5f},
      {"type B at its beam", flood, json::object(), {0, 0, 0}, 1},
      {"type B with the other axes", flood, {{"web_type_b_alt_axes", true}}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json p = {{"distribution", 3}, {"intensity", 100}, {"web_profile", {{"profile", c.profile}}}};
    // Adds the case's own parameters on top. The cases without any use json::object() and not {},
    // because update() throws on null.
    p.update(c.extra);
    load(scene(p));
    const auto* d =
        static_cast<const vrel::photometric::PhotometricLightData*>(rt().find("lamp")->user_slot);
    // The sixth number in the line after TILT gives the photometric type: 1 in the downlight,
    // which is type C, and 2 in the floodlight, which is type B.
    EXPECT_EQ(d->profile_is_type_b, c.profile == flood ? 1 : 0);
    VColor col;
    const int ret = light_call(&col, surface_at(c.point));
    const float iso = 100 / (2 * (16 + c.point.x * c.point.x));
    // Where the profile has no light the call returns 2, as it does outside a spot's cone, and the
    // colour is not looked at.
    if (c.share == 0) {
      EXPECT_EQ(ret, 2);
    } else {
      ASSERT_EQ(ret, 1);
      EXPECT_NEAR(col.r, c.share * iso, iso * 2e-3);
    }
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, RaysSeeTheEmitterByItsArea) {
  // A visible disc of radius 1 facing down, seen from below; the scene is
  // rendered from under the floor so that the eye sees the disc directly.
  struct Case {
    const char* what;
    json params;
    // A disc of radius 1 has an area of pi, so intensity 10 shows as 10 / pi = 3.183. The
    // background case adds the sky's red of 0.25 to it.
    float expect_r;
  } cases[] = {
      {"the emitter's brightness per square metre", {{"intensity", 10}}, 10 / 3.1415927f},
      {"times the visible multiplier",
       {{"intensity", 10}, {"visible_multiplier", 3}},
       30 / 3.1415927f},
      {"with the background behind it",
       {{"intensity", 10}, {"show_background", true}},
       10 / 3.1415927f + 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json doc = scene(c.params, {{"type", "disc"}, {"radius", 1}, {"visible", true}});
    // Replaces the floor at y = 0 by one far below, since the camera now stands at y = 0 and looks
    // up.
    doc["objects"] =
        json::array({{{"type", "plane"}, {"translate", {0, -50, 0}}, {"material", "floor"}}});
    // The view is narrow enough for the disc to fill the image: at a distance of 4, a half-angle
    // of 5 degrees covers 4 * tan(5) = 0.35, well inside the radius of 1.
    doc["camera"] = {
        {"position", {0, 0, 0}}, {"target", {0, 4, 0}}, {"up", {0, 0, -1}}, {"fov", 10}};
    vh::RenderOptions o;
    const vh::Image im = vh::render(load(doc, false), o);
    // Row 4, column 4 of the 8 by 8 image, with four floats per pixel: (4 * 8 + 4) * 4 = 144.
    const float* px = &im.rgba[(4 * im.width + 4) * 4];
    EXPECT_NEAR(px[0], c.expect_r, 1e-4);
    rt().clear_scene();
  }
  // Reflection rays see a light that makes highlights as black.
  load(scene({{"intensity", 10}}, {{"type", "disc"}, {"radius", 1}, {"visible", true}}));
  // The shader is called directly from here on, without tracing a ray, so the ray type, the light
  // and the direction are set by hand.
  VState* s = &sample.state;
  s->type = VRAY_REFLECT;
  s->light_instance = lamp();
  s->dir = {0, 1, 0};
  // Nines make both results visible: red must be overwritten with 0, while alpha must come back as
  // it went in.
  VColor col{9, 9, 9, 9};
  ASSERT_EQ(rt().call(lamp_shader(), &col, s, nullptr, VSHADER_LIGHT), 1);
  EXPECT_EQ(col.r, 0.0f);
  EXPECT_EQ(col.a, 9.0f);  // alpha untouched
}

TEST_F(PhotometricHostTest, TheEmitterStoresItsColourInTheRenderElements) {
  json doc = scene({{"intensity", 10}}, {{"type", "disc"}, {"radius", 1}, {"visible", true}});
  doc["shaders"].push_back({{"name", "el"}, {"shader", "t_element"}});
  load(doc);
  vh::RenderElementSettings settings;
  // The element has to be in the settings before the buffers are built from them. As the only one,
  // it is read back as index 0.
  settings.elements.push_back({"raw", rt().find("el")->tag, false});
  vh::RenderElementBuffers buffers(settings);
  VState* s = &sample.state;
  // The buffers must be attached to the state before the light is called, because the shader
  // stores its elements through that state.
  buffers.install(s);
  s->type = VRAY_EYE;
  s->light_instance = lamp();
  s->dir = {0, 1, 0};
  VColor col;
  ASSERT_EQ(rt().call(lamp_shader(), &col, s, nullptr, VSHADER_LIGHT), 1);
  EXPECT_TRUE(buffers.written(s));
  EXPECT_NEAR(buffers.color(0).r, col.r, 1e-6);
}

// ---------------------------------------------------------------------------
// Photons.

TEST_F(PhotometricHostTest, PhotonsLeaveTheShapeIntoTheDistribution) {
  struct Case {
    const char* what;
    json params;
    json light;
    // Run on every photon of the case, with the lamp at (0, 4, 0) pointing down. For the spot, the
    // falloff of 0.5 is the full angle, so directions may lie up to 0.25 from the axis and -y is
    // at least cos(0.25) = 0.969.
    std::function<void(const vh::Photon&)> check;
  } cases[] = {
      {"a diffuse point light sends nothing upward",
       {{"distribution", 2}},
       json::object(),
       [](const vh::Photon& p) {
         EXPECT_LE(p.direction.y, 1e-6f);
         EXPECT_NEAR(p.origin.y, 4, 1e-6);
       }},
      {"a spot stays in its cone",
       {{"distribution", 1}, {"hotspot_angle", 0.3}, {"falloff_angle", 0.5}},
       json::object(),
       [](const vh::Photon& p) { EXPECT_GE(-p.direction.y, std::cos(0.25f) - 1e-5f); }},
      {"a sphere emits from its surface",
       json::object(),
       {{"type", "sphere"}, {"radius", 0.5}},
       [](const vh::Photon& p) {
         EXPECT_NEAR(vh::vlength(vh::vsub(p.origin, {0, 4, 0})), 0.5f, 1e-5);
       }},
      {"a disc emits from its plane",
       json::object(),
       {{"type", "disc"}, {"radius", 0.5}},
       [](const vh::Photon& p) { EXPECT_NEAR(p.origin.y, 4, 1e-5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(scene(c.params, c.light));
    vh::PhotonPass pass;
    pass.emissions = 400;
    // The channels differ so that the ratio can be checked: whatever the roulette does to a
    // photon's energy, red stays three times blue.
    pass.energy = {3, 2, 1, 1};
    const std::vector<vh::Photon> photons = vh::emit_photons(lamp(), pass);
    // Some emissions may be dropped by the roulette, so no exact number is expected, but with no
    // photons the checks in the loop would pass without testing anything.
    ASSERT_GT(photons.size(), 0u);
    for (const vh::Photon& p : photons) {
      c.check(p);
      EXPECT_NEAR(vh::vlength(p.direction), 1, 1e-5);
      // The roulette keeps each photon's colour in proportion to the factors.
      EXPECT_NEAR(p.energy.r / p.energy.b, 3, 1e-4);
    }
    // Every other ray type the photon path answers.
    pass.ray_type = VRAY_PHOTON_EMIT_3;
    // Equal counts can be expected because a pass is repeatable: the same light and settings make
    // the same choices again.
    EXPECT_EQ(vh::emit_photons(lamp(), pass).size(), photons.size());
    rt().clear_scene();
  }
}

TEST_F(PhotometricHostTest, PhotonEnergyFollowsTheFactorAndIsTheSameOnAnyThreads) {
  // A diffuse light: the roulette sends a photon with probability cos, each
  // at full energy, so the energy sent is half the energy asked for.
  load(scene({{"distribution", 2}}));
  vh::PhotonPass pass;
  pass.emissions = 4000;
  pass.energy = {1, 1, 1, 1};
  const std::vector<vh::Photon> one = vh::emit_photons(lamp(), pass);
  double sent = 0;
  for (const vh::Photon& p : one) {
    EXPECT_NEAR(p.energy.g, 1, 1e-5);
    sent += p.energy.g;
  }
  // The average cosine over directions spread evenly on a hemisphere is 1/2, so about 2000 of the
  // 4000 emissions should survive. The tolerance of 0.03 allows 120 more or fewer.
  EXPECT_NEAR(sent / pass.emissions, 0.5, 0.03);
  pass.threads = 4;
  const std::vector<vh::Photon> four = vh::emit_photons(lamp(), pass);
  // A fatal check, because the loop below indexes both lists by the size of the first.
  ASSERT_EQ(four.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i) {
    // The emission numbers must match position by position, so the photons of several threads have
    // to come back in the same order as from one, not merely as the same set.
    EXPECT_EQ(four[i].emission, one[i].emission);
    EXPECT_EQ(four[i].direction.x, one[i].direction.x);
    EXPECT_EQ(four[i].origin.z, one[i].origin.z);
  }
}

TEST_F(PhotometricHostTest, WebPhotonsLeaveWhereTheWebSendsItsLight) {
  const std::string down = file("down.ies",
                                "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 3 1 1 2 0 0 0\n1 1 0\n"
                                "0 45 90\n0\n100 50 0\n");
  // A web turned by 45 degrees about the light's y axis.
  const float r[16] = {kSin45, 0, kSin45, 0, 0, 1, 0, 0, -kSin45, 0, kSin45, 0, 0, 0, 0, 1};
  // The matrix is needed twice, as JSON for the light's parameter and as plain floats for the
  // check below, so both are made from the one array.
  json rotation = json::array();
  for (float f : r) rotation.push_back(f);
  load(scene(
      {{"distribution", 3}, {"web_profile", {{"profile", down}}}, {"web_rotation", rotation}}));
  vh::PhotonPass pass;
  pass.emissions = 400;
  const auto photons = vh::emit_photons(lamp(), pass);
  ASSERT_GT(photons.size(), 50u);
  VState st = sample.state;
  st.light_instance = lamp();
  for (const auto& p : photons) {
    // Turned into profile space as the direct light is, every photon lies in
    // the profile's lower half, where the downlight shines.
    VVector l;
    // Photon directions are in internal space while the web is defined relative to the light, so
    // each direction goes into light space first and through the web's rotation second.
    mi_vector_to_light(&st, &l, &p.direction);
    // In profile space the downlight shines toward negative z; the small allowance covers rounding
    // near its 90 degree limit.
    EXPECT_LE(vrel::photometric::transform(l, r).z, 1e-5f);
  }
}

TEST_F(PhotometricHostTest, LightSamplesAgreeOnManyThreads) {
  const std::string down = file("down.ies",
                                "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 3 1 1 2 0 0 0\n1 1 0\n"
                                "0 45 90\n0\n100 50 0\n");
  load(scene({{"distribution", 3}, {"web_profile", {{"profile", down}}}},
             {{"type", "disc"}, {"radius", 0.5}}));
  // The light at a row of points, summed over the light's samples.
  auto light_row = [&](vh::Sample& smp) {
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
      // Resetting before every point makes its result independent of the points before it, which
      // the comparison between repeated runs relies on.
      smp.reset();
      VState* s = &smp.state;
      // No ray is traced here; the point and the upward normal are set directly, and the points
      // run along x from 0 to 3.9.
      s->point = {0.1f * static_cast<float>(i), 0, 0};
      s->normal = {0, 1, 0};
      VColor c;
      int n = 0;
      float sum = 0;
      while (mi_sample_light(&c, nullptr, nullptr, s, lamp(), &n)) sum += c.r;
      // Dividing by the number of samples taken gives the mean, whatever count the light uses.
      out.push_back(sum / static_cast<float>(n));
    }
    return out;
  };
  const std::vector<float> alone = light_row(sample);
  // Sized before the threads start, because each thread writes through a reference to its own
  // element; growing the vector meanwhile would invalidate those references.
  std::vector<std::vector<float>> rows(8);
  std::vector<std::thread> pool;
  for (auto& row : rows)
    pool.emplace_back([&] {
      // Each thread needs a sample of its own, since light_row() resets and rewrites the state in
      // it. The scene and the light are what the threads share.
      vh::Sample own;
      // The repeats give the threads time to overlap; the row of the last one is what gets
      // compared.
      for (int k = 0; k < 20; ++k) row = light_row(own);
    });
  for (auto& t : pool) t.join();
  // The comparison is exact, without a tolerance. It holds only if every thread takes the same
  // samples and adds them in the same order.
  for (const auto& row : rows) EXPECT_EQ(row, alone);
}

TEST_F(PhotometricHostTest, TheHostVouchesOnlyForCodeItLoaded) {
  static const int data = 0;
  const std::vector<char> heap(16);
  struct Case {
    const char* what;
    const void* address;
    // 1 is expected for code of the loaded module, of the renderer and of this program. Code in a
    // foreign library gets 0, as do addresses that are not code at all.
    int32_t trusted;
  } cases[] = {
      {"a shader of the module",
       reinterpret_cast<const void*>(rt().entry("vrel_Light_Photometric")->main), 1},
      {"the renderer's own function", reinterpret_cast<const void*>(&mi_query), 1},
      {"the program's code", reinterpret_cast<const void*>(&scene), 1},
      {"the C library", reinterpret_cast<const void*>(&std::printf), 0},
      {"data", &data, 0},
      {"the heap", heap.data(), 0},
      {"null", nullptr, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither answer, so a query that succeeds without writing one is
    // noticed. The query must succeed for null too and answer 0.
    int32_t trusted = -1;
    ASSERT_TRUE(mi_query(VQ_CODE_ADDRESS, nullptr, 0, &trusted, const_cast<void*>(c.address)));
    EXPECT_EQ(trusted, c.trusted) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Volume segments.

// A volume shader's records: the caller record, its context, the segment.
struct Caller {
  // The fields used lie at fixed offsets: the step count at 4, a scale at 28, the callback at 64
  // and the context pointer at 72. With 8-byte pointers the last one ends exactly at byte 80.
  char bytes[80] = {};
  char context[104] = {};
};

struct Stretch {
  float start, end, r, weight;
};
// The callback ignores its pointer arguments, so segment() hands it the output list through this
// variable. It is null outside segment(), and being per thread it is seen only by callbacks on the
// calling thread.
thread_local std::vector<Stretch>* t_stretches = nullptr;
// A negative value means no limit. It outlives a single test, so a test that sets it has to set it
// back.
thread_local int t_stop_after = -1;

// The lamp reaches this function through a void pointer, so the compiler can't check its
// signature; a change to the parameters here has to match how the lamp calls it.
VBool record_stretch(VColor*, void*, void*, void*, float start, float end, VColor* light,
                     float weight) {
  t_stretches->push_back({start, end, light->r, weight});
  // False ends the walk. With a limit of 2, the first stretch gives 1 < 2 and goes on, the second
  // gives 2 < 2 and stops, so exactly two are stored.
  return t_stop_after < 0 || static_cast<int>(t_stretches->size()) < t_stop_after;
}

class VolumeSegmentTest : public PhotometricHostTest {
 protected:
  // Calls the lamp with a segment along `dir` from `origin` (internal space).
  int segment(VVector origin, VVector dir, float end, int steps, std::vector<Stretch>* out,
              int ray_type = VRAY_EYE, void* callback = reinterpret_cast<void*>(&record_stretch)) {
    // The record is filled byte by byte with memcpy, as it has no declared type. `caller_` keeps
    // its contents between calls, so every field that matters is written again here.
    std::memcpy(caller_.bytes + 4, &steps, 4);
    const float scale = 1;
    std::memcpy(caller_.bytes + 28, &scale, 4);
    std::memcpy(caller_.bytes + 64, &callback, sizeof callback);
    void* context = caller_.context;
    std::memcpy(caller_.bytes + 72, &context, sizeof context);
    vrel::photometric::VolumeSegment seg{};
    seg.caller = caller_.bytes;
    seg.origin = origin;
    seg.direction = dir;
    seg.end = end;
    seg.light = lamp();
    VState* s = &sample.state;
    s->type = ray_type;
    s->light_instance = lamp();
    s->pri = nullptr;
    s->point = origin;
    t_stretches = out;
    VColor c{0, 0, 0, 0};
    // The segment goes in the parameter argument, where light_call() passes null. That is how one
    // shader entry serves both kinds of call.
    const int ret = rt().call(lamp_shader(), &c, s, &seg, VSHADER_LIGHT);
    t_stretches = nullptr;
    return ret;
  }
  Caller caller_;
};

TEST_F(VolumeSegmentTest, SegmentsGetTheLightAlongThemStretchByStretch) {
  // An isotropic lamp with atmosphere: its reach is intensity / (scale / 511).
  load(scene({{"atmosphere_shadows", true}, {"intensity", 0.04}}));  // reach^2 = 0.04 * 511 / 2
  // sqrt(0.04 * 511 / 2) = sqrt(10.22), about 3.2 units.
  const float reach = std::sqrt(0.04f * 511 / 2);
  std::vector<Stretch> s;
  // A segment that misses the reach: one black stretch over all of it.
  ASSERT_EQ(segment({-10, 4 + 2 * reach, 0}, {1, 0, 0}, 20, 8, &s), 1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].start, 0);
  EXPECT_EQ(s[0].end, 20);
  EXPECT_EQ(s[0].r, 0);
  EXPECT_EQ(s[0].weight, 1);
  // A segment from inside the reach: lit from 0, brightest near the lamp.
  s.clear();
  ASSERT_EQ(segment({-1, 4.5f, 0}, {1, 0, 0}, 2, 8, &s), 1);
  // The segment passes half a unit above the lamp, and its ends are sqrt(1.25) = 1.118 units away,
  // well within the reach. So all of it is lit and each of the 8 steps gives one stretch.
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0].start, 0);
  EXPECT_NEAR(s.back().end, 2, 1e-5);
  float brightest = 0;
  for (const Stretch& x : s) {
    EXPECT_GT(x.r, 0);
    brightest = std::fmax(brightest, x.r / (x.end - x.start));
    EXPECT_GT(x.weight, 0);
    EXPECT_LE(x.weight, 1);
  }
  // The callback can stop the walk.
  s.clear();
  t_stop_after = 2;
  segment({-1, 4.5f, 0}, {1, 0, 0}, 2, 8, &s);
  // Put back before the check, so the limit can't carry over into another test on this thread.
  t_stop_after = -1;
  EXPECT_EQ(s.size(), 2u);
}

TEST_F(VolumeSegmentTest, ASpotsConeStartsTheLightWhereTheSegmentEntersIt) {
  // Half-angle atan(1/2) below the lamp at y = 4: at y = 0 the cone spans
  // x from -2 to 2, entered at t = 3 by a segment from x = -5.
  load(scene({{"atmosphere_shadows", true},
              {"distribution", 1},
              {"hotspot_angle", 0.5},
              {"falloff_angle", 2 * std::atan(0.5)}}));
  std::vector<Stretch> s;
  ASSERT_EQ(segment({-5, 0, 0}, {1, 0, 0}, 10, 4, &s), 1);
  // At least three stretches: a dark one up to the cone, one or more inside it, and a dark one
  // after it.
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0].start, 0);
  EXPECT_NEAR(s[0].end, 3, 1e-4);
  EXPECT_EQ(s[0].r, 0);
  // The segment leaves the cone at x = 2, which is t = 7 from the start at x = -5, and the last
  // stretch covers the rest up to the full length of 10.
  EXPECT_NEAR(s.back().start, 7, 1e-4);
  EXPECT_EQ(s.back().end, 10);
}

TEST_F(VolumeSegmentTest, OnlyTrustedCallersGetTheSegmentPath) {
  load(scene({{"atmosphere_shadows", false}}));
  std::vector<Stretch> s;
  // A light ray without atmosphere: nothing to do.
  EXPECT_EQ(segment({-1, 4.5f, 0}, {1, 0, 0}, 2, 8, &s, VRAY_LIGHT), 1);
  EXPECT_TRUE(s.empty());
  rt().clear_scene();
  load(scene({{"atmosphere_shadows", true}}));
  // A callback that is not code, a step count of 0, no context: the record
  // is not a segment, and the call is an ordinary one (a visible-emitter
  // call for an eye ray).
  static char not_code[64];
  EXPECT_EQ(segment({-1, 4.5f, 0}, {1, 0, 0}, 2, 8, &s, VRAY_EYE, not_code), 1);
  EXPECT_EQ(segment({-1, 4.5f, 0}, {1, 0, 0}, 2, 0, &s), 1);
  // An end that is not a number is refused in the same way as the two before. The list is never
  // cleared between the three calls, so the single check below covers them all.
  EXPECT_EQ(segment({-1, 4.5f, 0}, {1, 0, 0}, NAN, 8, &s), 1);
  EXPECT_TRUE(s.empty());
}

}  // namespace
