// Material calls by tag for every call type, materials and material
// phenomena, their one-shot messages per calling instance, and the decal.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "fixture.h"
#include "materials/vrelCallMaterial.h"
#include "materials/vrel_decal.h"
#include "vrelhost/materials.h"
#include "vrelhost/tracer.h"

namespace {

using vt::expect_color;
using vt::json;

// Substrings of the two reports the tests count. A call type that a phenomenon cannot serve gives
// the first, and one that a plain material cannot serve gives the second, so a test can tell which
// path ran.
constexpr const char* kUnsupportedType = "called with unsupported call type";
constexpr const char* kUnsupportedMode = "does not support material phenomena";

// The tests share one order: add the instances, run rt().init(), point the state at a caller with
// call_as(), then call by tag through material_call(). The callee's id comes back in the red
// channel, which is how a test knows which shader ran.
class MaterialCallTest : public vt::HostTest {
 protected:
  // t_which instances with the given ids; returns their tags by id.
  VTag which(float id) {
    const std::string name = "which" + std::to_string(static_cast<int>(id));
    // Asking for the same id again returns the instance already added, so two materials can share
    // which(1). The name is built from the id cut to an integer, so ids must be whole numbers to
    // stay distinct.
    if (!rt().find(name)) add(name, "t_which", {{"id", id}});
    return rt().find(name)->tag;
  }
  // The state calls as the instance `caller`, with the given call type.
  void call_as(const std::string& caller, int call_type, int ray_type = VRAY_EYE) {
    // The state's shader names the instance on whose behalf the call is made. Messages quote its
    // shader and are counted per instance, so `caller` must already have been added; the result of
    // find() is used unchecked.
    sample.state.shader = &rt().find(caller)->record.pub;
    sample.state.call_type = call_type;
    sample.state.type = ray_type;
  }
  VBool material_call(VColor* result, VTag tag, int32_t* flag = nullptr) {
    // With no flag, repeated messages are held back per calling instance. Passing a flag moves
    // that bookkeeping for the unsupported call type into the caller's own variable.
    return vrelCallMaterial(result, &sample.state, tag, flag);
  }
};

// Ids of the shaders a material or phenomenon provides: surface 1, shadow 3,
// environment 4, volume 5, photon 7, photon volume 14, displacement 9,
// lightmap 13, contour 16.
TEST_F(MaterialCallTest, MaterialsCallTheirShaderOfTheCallsKind) {
  // Displacement, lightmap and contour are left out because a plain material does not provide
  // them; their rows below expect id 0.
  vh::MaterialShaders s;
  s.surface = which(1);
  s.shadow = which(3);
  s.environment = which(4);
  s.volume = which(5);
  s.photon = which(7);
  s.photonvol = which(14);
  add("caller", "t_color");
  rt().init();
  const VTag material = vh::add_material("m", s);
  struct Case {
    int call_type;
    float called;  // id of the shader called, 0: none
  } cases[] = {{VSHADER_MATERIAL, 1},    {VSHADER_TEXTURE, 1},  {VSHADER_SHADOW, 3},
               {VSHADER_ENVIRONMENT, 4}, {VSHADER_VOLUME, 5},   {VSHADER_PHOTON, 7},
               {VSHADER_PHOTONVOL, 14},  {VSHADER_DISPLACE, 0}, {VSHADER_LIGHTMAP, 0},
               {VSHADER_CONTOUR, 0},     {VSHADER_LIGHT, 0},    {VSHADER_ELEMENT, 0}};
  for (const Case& c : cases) {
    call_as("caller", c.call_type);
    // 77 stands in for the tag of the material being shaded. During the call the callee must see
    // the called material's tag, which comes back in blue, and afterwards 77 must be back in the
    // state.
    sample.state.material = 77;
    // Starting from nines shows that a failed call really clears the result, rather than leaving
    // zeros that were there already.
    VColor r{9, 9, 9, 9};
    const VBool ok = material_call(&r, material);
    EXPECT_EQ(ok, c.called != 0) << c.call_type;
    EXPECT_EQ(sample.state.material, 77u) << c.call_type << ": the material tag is restored";
    if (c.called != 0) {
      EXPECT_FLOAT_EQ(r.r, c.called) << c.call_type;
      EXPECT_FLOAT_EQ(r.b, static_cast<float>(material)) << "the state names the material";
    } else {
      expect_color(r, 0, 0, 0, 0);
    }
  }
  // Every unsupported call type of this caller shares one message.
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedMode), 1u);
  // The text names the shader, t_color, and not the instance, "caller". Five rows fail here
  // (displace, lightmap, contour, light, element), yet a single message appears.
  EXPECT_EQ(rt().messages.count_containing("Shader 't_color' does not support"), 1u);
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedType), 0u);
}

TEST_F(MaterialCallTest, EnvironmentCallsFallBackToTheCamerasEnvironment) {
  // Neither the material nor the phenomenon has an environment shader of its own, so an
  // environment call on either can only be answered by the camera's.
  vh::MaterialShaders surface_only;
  surface_only.surface = which(1);
  vh::PhenomenonShaders phenomenon_surface_only;
  phenomenon_surface_only.surface = which(1);
  const VTag camera_environment = which(8);
  add("caller", "t_color");
  rt().init();
  const VTag material = vh::add_material("m", surface_only);
  const VTag phenomenon = vh::add_phenomenon("p", phenomenon_surface_only);
  for (VTag tag : {material, phenomenon}) {
    call_as("caller", VSHADER_ENVIRONMENT);
    VColor r{};
    // The camera is changed between two calls with no new init(), so the fallback has to be looked
    // up at the time of the call. With 0 there is nothing to fall back to and the call fails.
    rt().camera.environment = 0;
    EXPECT_FALSE(material_call(&r, tag)) << tag;
    rt().camera.environment = camera_environment;
    EXPECT_TRUE(material_call(&r, tag)) << tag;
    EXPECT_FLOAT_EQ(r.r, 8.0f) << tag;
    // Green carries the call type the callee saw: the fallback shader is still called as an
    // environment shader.
    EXPECT_FLOAT_EQ(r.g, static_cast<float>(VSHADER_ENVIRONMENT)) << tag;
  }
}

TEST_F(MaterialCallTest, PhenomenaCallTheShaderTheirQueryNames) {
  vh::PhenomenonShaders s;
  s.surface = which(1);
  s.shadow = which(3);
  s.environment = which(4);
  s.volume = which(5);
  s.photon = which(7);
  s.photonvol = which(14);
  s.displacement = which(9);
  s.lightmap = which(13);
  s.contour = which(16);
  add("caller", "t_color");
  rt().init();
  const VTag phenomenon = vh::add_phenomenon("p", s);
  struct Case {
    int call_type;
    float called;
    // A surface call leaves the phenomenon's volume shader here and a photon call its photon
    // volume shader; the other kinds must not touch it.
    VTag refraction_volume;  // set by the call and left so, 99: untouched
  } cases[] = {{VSHADER_MATERIAL, 1, s.volume}, {VSHADER_TEXTURE, 1, s.volume},
               {VSHADER_SHADOW, 3, 99},         {VSHADER_ENVIRONMENT, 4, 99},
               {VSHADER_VOLUME, 5, 99},         {VSHADER_PHOTON, 7, s.photonvol},
               {VSHADER_DISPLACE, 9, 99},       {VSHADER_LIGHTMAP, 13, 99},
               {VSHADER_PHOTONVOL, 14, 99},     {VSHADER_CONTOUR, 16, 99},
               {VSHADER_LIGHT, 0, 99},          {VSHADER_OUTPUT, 0, 99}};
  for (const Case& c : cases) {
    call_as("caller", c.call_type);
    // Both markers are set anew for every row. The refraction volume in particular keeps what the
    // previous call left, so without this the photon row's tag would still be there in the
    // displacement row.
    sample.state.environment = 55;
    sample.state.refraction_volume = 99;
    VColor r{9, 9, 9, 9};
    EXPECT_EQ(material_call(&r, phenomenon), c.called != 0) << c.call_type;
    EXPECT_EQ(sample.state.environment, 55u) << c.call_type << ": environment restored";
    EXPECT_EQ(sample.state.refraction_volume, c.refraction_volume) << c.call_type;
    if (c.called == 0) {
      expect_color(r, 0, 0, 0, 0);
      // Nothing ran, so the channels hold the cleared result and not a report from t_which; the
      // checks below would not apply.
      continue;
    }
    EXPECT_FLOAT_EQ(r.r, c.called) << c.call_type;
    EXPECT_FLOAT_EQ(r.g, static_cast<float>(c.call_type)) << "called with the call's own type";
    // Surface calls see the phenomenon's environment for their duration.
    const bool surface = c.call_type == VSHADER_MATERIAL || c.call_type == VSHADER_TEXTURE;
    // Alpha carries the environment tag the callee saw. For VSHADER_MATERIAL that is the
    // phenomenon's own environment shader, for VSHADER_SHADOW it is still the 55 set above, and in
    // both cases the state holds 55 again after the call.
    EXPECT_FLOAT_EQ(r.a, static_cast<float>(surface ? s.environment : 55)) << c.call_type;
  }
  // Light and output are both unsupported, but they share one message because the caller is the
  // same instance.
  EXPECT_EQ(rt().messages.count_containing("Shader 't_color' called with unsupported call type"),
            1u);
}

TEST_F(MaterialCallTest, PhenomenaWithoutTheShaderCallNothing) {
  add("caller", "t_color");
  rt().init();
  // A phenomenon with no shader at all. The call types tried here are ones a phenomenon supports,
  // so a failure means the shader is missing and not that the type is wrong.
  const VTag empty = vh::add_phenomenon("p", {});
  for (int type : {VSHADER_MATERIAL, VSHADER_SHADOW, VSHADER_VOLUME, VSHADER_PHOTON,
                   VSHADER_LIGHTMAP, VSHADER_CONTOUR}) {
    call_as("caller", type);
    VColor r{9, 9, 9, 9};
    EXPECT_FALSE(material_call(&r, empty)) << type;
  }
  // No displacement shader displaces by nothing, and succeeds.
  call_as("caller", VSHADER_DISPLACE, VRAY_SHADOW);
  // Nines again, so that the zero displacement below has to be written by the call and cannot be
  // left over.
  VColor r{9, 9, 9, 9};
  EXPECT_TRUE(material_call(&r, empty));
  expect_color(r, 0, 0, 0, 0);
  // Tags of other kinds, or none, call nothing.
  call_as("caller", VSHADER_MATERIAL);
  EXPECT_FALSE(material_call(&r, 0));
  EXPECT_FALSE(material_call(&r, rt().find("caller")->tag));  // a plain shader function
  EXPECT_FALSE(material_call(&r, 100000));
  // A missing shader or a tag of the wrong kind is told to the caller through the return value
  // alone; none of the calls above may log an error.
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 0u);
}

TEST_F(MaterialCallTest, RayTypesThatCarryAValueKeepTheResultWhenNothingIsCalled) {
  add("caller", "t_color");
  rt().init();
  // Ray type numbers for which the result holds an incoming value, such as light being filtered,
  // so that clearing it when no shader runs would lose that value.
  const int keeping[] = {5, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 21, 22, 23, 24, 27};
  // The loop starts below zero and runs past the last number listed, so that numbers outside the
  // list are seen to clear the result too.
  for (int ray = -1; ray <= 33; ++ray) {
    const bool keeps = std::find(std::begin(keeping), std::end(keeping), ray) != std::end(keeping);
    EXPECT_EQ(vrel::ray_keeps_result(ray), keeps) << ray;
    call_as("caller", VSHADER_SHADOW, ray);
    VColor light{0.5f, 0.25f, 0.125f, 1.0f};
    // Tag 0 calls nothing, so only the ray type decides what happens to the colour: type 5 leaves
    // (0.5, 0.25, 0.125, 1) as it is, type 6 turns it into zeros. The return value is false either
    // way.
    EXPECT_FALSE(material_call(&light, 0));
    if (keeps)
      expect_color(light, 0.5f, 0.25f, 0.125f, 1.0f);
    else
      expect_color(light, 0, 0, 0, 0);
  }
}

TEST_F(MaterialCallTest, MessagesAreOncePerCallingInstanceAndLeaveItsDataAlone) {
  // Callers with instance data of their own: a foreign shader's 4-byte block.
  add("a", "t_lifecycle", {{"id", 7}});
  add("b", "t_lifecycle", {{"id", 8}});
  rt().init();
  const VTag material = vh::add_material("m", {});
  const VTag phenomenon = vh::add_phenomenon("p", {});
  // The module's own export, as a foreign module would call it.
  auto* exported =
      reinterpret_cast<decltype(&vrelCallMaterial)>(rt().module(0).symbol("vrelCallMaterial"));
  // The pointer is called below, so the test has to stop here if the symbol is not found.
  ASSERT_NE(exported, nullptr);
  // Three rounds with two callers make six calls on the material and six on the phenomenon. One
  // message per caller and kind leaves two of each, which also shows that the two kinds are
  // tracked apart.
  for (int round = 0; round < 3; ++round)
    for (const char* caller : {"a", "b"}) {
      VColor r{};
      call_as(caller, VSHADER_LIGHT);
      EXPECT_FALSE(exported(&r, &sample.state, material, nullptr));
      EXPECT_FALSE(exported(&r, &sample.state, phenomenon, nullptr));
    }
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedMode), 2u);
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedType), 2u);
  EXPECT_EQ(rt().messages.count_containing("Shader 't_lifecycle' called with"), 2u);
  for (auto [caller, id] : {std::pair{"a", 7.0f}, std::pair{"b", 8.0f}}) {
    VColor r{};
    // The instance returns the id from its own data. Had the record of messages already sent been
    // written into that data, the id read here would no longer be 7 or 8.
    EXPECT_TRUE(call(caller, &r));
    EXPECT_FLOAT_EQ(r.r, id) << caller << ": instance data untouched";
  }
  // A caller's own flag takes the unsupported call type instead.
  rt().messages.clear();
  // Both callers were already told about this call type in the rounds above, so any new message
  // must come from the flag being consulted in place of their own record. The first call logs and
  // sets it to 1; the next two stay silent.
  int32_t flag = 0;
  call_as("a", VSHADER_LIGHT);
  for (int i = 0; i < 3; ++i) {
    VColor r{};
    EXPECT_FALSE(exported(&r, &sample.state, phenomenon, &flag));
    EXPECT_EQ(flag, 1);
  }
  // Setting the flag back to 0 lets the message through again. One message from "a" and one from
  // "b" make the two counted below.
  flag = 0;
  call_as("b", VSHADER_LIGHT);
  VColor r{};
  EXPECT_FALSE(exported(&r, &sample.state, phenomenon, &flag));
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedType), 2u);
  // Message 2 is not the flag's.
  EXPECT_FALSE(exported(&r, &sample.state, material, &flag));
  // "b" was told this in the rounds above and its own record still holds after the log was
  // cleared, so the material call adds nothing.
  EXPECT_EQ(rt().messages.count_containing(kUnsupportedMode), 0u);
}

// ---------------------------------------------------------------------------
// Decal.

TEST(Decal, TexturePointsMapIntoTheRectangleEdgesIncluded) {
  // A rectangle from (1, 1): u along (2, 0), v along (0, 4).
  const vrel::Decal d = vrel::make_decal(5, {1, 1, 7}, {3, 1, 9}, {1, 5, -2});
  // For (2, 3), u = (2 - 1) / 2 = 0.5 and v = (3 - 1) / 4 = 0.5. The near misses fall just outside
  // 0 to 1: x = 3.001 gives u = 1.0005 and y = 0.99 gives v = -0.0025. A NaN coordinate counts as
  // outside.
  struct Case {
    float x, y;
    bool inside;
    float u, v;
  } cases[] = {
      {2, 3, true, 0.5f, 0.5f}, {1, 1, true, 0, 0},      {3, 5, true, 1, 1},
      {1, 5, true, 0, 1},       {3, 1, true, 1, 0},      {0.999f, 3, false, 0, 0},
      {3.001f, 3, false, 0, 0}, {2, 5.01f, false, 0, 0}, {2, 0.99f, false, 0, 0},
      {NAN, 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    float u = -1, v = -1;
    EXPECT_EQ(vrel::decal_uv(d, c.x, c.y, &u, &v), c.inside) << c.x << ", " << c.y;
    // The coordinates are checked for hits alone; callers must not use u and v after a miss.
    if (!c.inside) continue;
    EXPECT_FLOAT_EQ(u, c.u) << c.x << ", " << c.y;
    EXPECT_FLOAT_EQ(v, c.v) << c.x << ", " << c.y;
  }
  // Edges of no length, or not a number, are never hit.
  float u, v;
  // The point tested is the origin itself, where the offset is zero as well, so a division by the
  // edge's zero length has to be ruled out and not merely land outside.
  EXPECT_FALSE(vrel::decal_uv(vrel::make_decal(5, {1, 1, 0}, {1, 1, 0}, {1, 5, 0}), 1, 1, &u, &v));
  EXPECT_FALSE(vrel::decal_uv(vrel::make_decal(5, {1, 1, 0}, {3, 1, 0}, {1, 1, 0}), 1, 1, &u, &v));
  EXPECT_FALSE(
      vrel::decal_uv(vrel::make_decal(5, {1, 1, 0}, {NAN, 1, 0}, {1, 5, 0}), 1, 1, &u, &v));
}

TEST(Decal, AlphaBlendsOverTheBaseAndKeepsItsAlpha) {
  const VColor under{0.2f, 0.4f, 0.6f, 0.7f};
  // The expected values follow k = (alpha - 0.02) / 0.98 and base + k * (decal - base). Alpha 0.51
  // gives k = 0.49 / 0.98 = 0.5, and red becomes 0.2 + 0.5 * (1 - 0.2) = 0.6. Below 0.02 the base
  // stays, but above 1 nothing is clamped: alpha 2 pushes green down to -0.408.
  struct Case {
    float alpha;
    VColor expected;
  } cases[] = {
      {0.0f, under},                                        // below the threshold: the base stays
      {0.02f, under},                                       // k = 0
      {-3.0f, under},                                       //
      {1.0f, {1.0f, 0.0f, 0.5f, 0.7f}},                     // replaces it
      {0.51f, {0.6f, 0.2f, 0.55f, 0.7f}},                   // k = 0.5
      {2.0f, {1.8163265f, -0.4081633f, 0.3979592f, 0.7f}},  // over-drives, k = 2.0204082
  };
  for (const Case& c : cases) {
    const VColor out = vrel::decal_blend(under, VColor{1.0f, 0.0f, 0.5f, c.alpha});
    EXPECT_NEAR(out.r, c.expected.r, 1e-6f) << c.alpha;
    EXPECT_NEAR(out.g, c.expected.g, 1e-6f) << c.alpha;
    EXPECT_NEAR(out.b, c.expected.b, 1e-6f) << c.alpha;
    // Compared exactly: the base's alpha must come through with no arithmetic done on it.
    EXPECT_EQ(out.a, 0.7f) << c.alpha;
  }
}

// Builds decal instances from a list of rectangles and shades them at a chosen texture point.
// Materials and decals are added before rt().init(), and shade() is used after it.
class DecalTest : public MaterialCallTest {
 protected:
  // A material whose surface shader returns `color`.
  VTag colour_material(const std::string& name, const json& color) {
    vh::MaterialShaders s;
    // Only the surface shader is set, so calls of other kinds on this material find nothing to
    // run.
    s.surface = add(name, "vrel_Utility_ColorPassThrough", {{"color", color}}).tag;
    return vh::add_material(name, s);
  }
  struct DecalDesc {
    VTag material;
    VVector origin, u_end, v_end;
  };
  // A decal instance over `base`; `lengths` cuts the arrays (materials,
  // v ends, points c, u ends, origins) to other lengths.
  void decal(const std::string& name, VTag base, const std::vector<DecalDesc>& decals,
             std::array<size_t, 5> lengths = {~0u, ~0u, ~0u, ~0u, ~0u}) {
    // The index order here is the order of `lengths`: materials, v ends, points c, u ends,
    // origins. Mixing them up would cut the wrong array in the tests of unequal lengths.
    json arrays[5];
    for (const DecalDesc& d : decals) {
      arrays[0].push_back(d.material);
      arrays[1].push_back({d.v_end.x, d.v_end.y, d.v_end.z});
      // The third point is not needed to place a decal, so zeros do. Its array still counts
      // towards the common length, which is why every decal adds an entry.
      arrays[2].push_back({0, 0, 0});
      arrays[3].push_back({d.u_end.x, d.u_end.y, d.u_end.z});
      arrays[4].push_back({d.origin.x, d.origin.y, d.origin.z});
    }
    for (size_t i = 0; i < 5; ++i) {
      // An array that received no element is still null in JSON, so it is made an empty array
      // here. The loop after it drops elements from the back; the default length of ~0u is larger
      // than any list used, so nothing is cut.
      if (arrays[i].is_null()) arrays[i] = json::array();
      while (arrays[i].size() > lengths[i]) arrays[i].erase(arrays[i].size() - 1);
    }
    add(name, "vrel_decal",
        {{"base_material", base},
         {"decal_materials", arrays[0]},
         {"decal_v_ends", arrays[1]},
         {"decal_points_c", arrays[2]},
         {"decal_u_ends", arrays[3]},
         {"decal_origins", arrays[4]}});
  }
  VColor shade(const std::string& decal, VVector tex, int call_type = VSHADER_MATERIAL,
               VBool* ok = nullptr) {
    // The point is kept in a member because the state goes on pointing at it after shade()
    // returns, and because the decal moves it: tests read tex_[0] afterwards to see where it
    // ended.
    tex_[0] = tex;
    sample.state.tex_list = tex_;
    // The result starts at zero, alpha included. A decal without a base blends over exactly this
    // colour.
    VColor r{0, 0, 0, 0};
    const VBool b = call(decal, &r, nullptr, call_type);
    if (ok) *ok = b;
    return r;
  }
  VVector tex_[2] = {};
};

TEST_F(DecalTest, DecalsLayerOverTheBaseWhereTheTexturePointFallsIntoThem) {
  const VTag base = colour_material("base", {0.2, 0.2, 0.2, 1});
  const VTag red = colour_material("red", {1, 0, 0, 1});
  // Alpha 0.51 blends at k = 0.5, so blue over red comes out as (0.5, 0, 0.5).
  const VTag blue = colour_material("half_blue", {0, 0, 1, 0.51});
  // Red over [0, 2] x [0, 2]; blue over the upper right quarter of red's
  // own (u, v) square, which the second decal tests against.
  decal("decal", base,
        {{red, {0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
         {blue, {0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 1, 0}},
         {0, {0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}}});  // no material: moves the point only
  rt().init();
  // Each hit replaces the texture point by its (u, v), which the next decal then tests. (1.5, 1.5)
  // becomes (0.75, 0.75) in red, (0.5, 0.5) in blue and (1, 1) in the last. (2, 2) becomes (1, 1)
  // in red and again in blue, then misses the last, which ends at 0.5.
  struct Case {
    VVector tex;
    VColor expected;
    VVector tex_after;
  } cases[] = {
      {{5, 5, 3}, {0.2f, 0.2f, 0.2f, 1}, {5, 5, 3}},   // outside every decal
      {{0.5, 0.5, 3}, {1, 0, 0, 1}, {0.5f, 0.5f, 0}},  // red, then the last one
      {{1.5, 1.5, 3}, {0.5f, 0, 0.5f, 1}, {1, 1, 0}},  // red, half blue, the last
      {{2, 2, 0}, {0.5f, 0, 0.5f, 1}, {1, 1, 0}},      // corners count
      {{0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    VBool ok = 0;
    const VColor r = shade("decal", c.tex, VSHADER_MATERIAL, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(r.r, c.expected.r, 1e-6f) << c.tex.x << ", " << c.tex.y;
    EXPECT_NEAR(r.g, c.expected.g, 1e-6f) << c.tex.x << ", " << c.tex.y;
    EXPECT_NEAR(r.b, c.expected.b, 1e-6f) << c.tex.x << ", " << c.tex.y;
    EXPECT_EQ(r.a, 1.0f);
    // The moved point is left in the caller's texture list. A hit also sets z to 0, while a point
    // that hits nothing keeps its z of 3.
    EXPECT_FLOAT_EQ(tex_[0].x, c.tex_after.x) << c.tex.x << ", " << c.tex.y;
    EXPECT_FLOAT_EQ(tex_[0].y, c.tex_after.y) << c.tex.x << ", " << c.tex.y;
    EXPECT_FLOAT_EQ(tex_[0].z, c.tex_after.z) << c.tex.x << ", " << c.tex.y;
  }
}

TEST_F(DecalTest, OnlySurfaceCallsRunTheDecalsAndTheBaseDecidesTheOthers) {
  vh::MaterialShaders base_shaders;
  base_shaders.surface =
      add("grey", "vrel_Utility_ColorPassThrough", {{"color", {0.2, 0.2, 0.2, 1}}}).tag;
  base_shaders.shadow =
      add("filter", "vrel_Utility_ColorPassThrough", {{"color", {0.5, 0.5, 0.5, 1}}}).tag;
  const VTag base = vh::add_material("base", base_shaders);
  const VTag red = colour_material("red", {1, 0, 0, 1});
  const std::vector<DecalDesc> one = {{red, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  decal("decal", base, one);
  // Tag 0 as base: there is no material underneath to call.
  decal("bare", 0, one);
  rt().init();
  VBool ok = 0;
  VColor r = shade("decal", {0.5, 0.5, 0}, VSHADER_SHADOW, &ok);
  EXPECT_TRUE(ok);
  expect_color(r, 0.5f, 0.5f, 0.5f, 1);  // the base's shadow shader, no decal
  r = shade("decal", {0.5, 0.5, 0}, VSHADER_VOLUME, &ok);
  EXPECT_FALSE(ok);  // the base has no volume shader
  // Without a base the surface call still runs the decals, over the result as it came.
  r = shade("bare", {0.5, 0.5, 0}, VSHADER_MATERIAL, &ok);
  EXPECT_TRUE(ok);
  // The full red replaces the colour, but alpha stays with what lies beneath, here the 0 that
  // shade() started from.
  expect_color(r, 1, 0, 0, 0);
  // With no base there is nobody to answer a shadow call, and the decals do not step in.
  r = shade("bare", {0.5, 0.5, 0}, VSHADER_SHADOW, &ok);
  EXPECT_FALSE(ok);
  // Without texture coordinates no decal is hit.
  sample.state.tex_list = nullptr;
  r = VColor{};
  // Called directly because shade() would put a texture list back into the state.
  EXPECT_TRUE(call("decal", &r, nullptr, VSHADER_MATERIAL));
  expect_color(r, 0.2f, 0.2f, 0.2f, 1);
}

TEST_F(DecalTest, DecalMaterialsRunAtTheRefractionLimit) {
  const VTag base = colour_material("base", {0, 0, 0, 1});
  vh::MaterialShaders ray;
  // Green reports the levels that the decal's material sees, and its alpha of 1 lets the value
  // through the blend unscaled over the black base.
  ray.surface = add("ray", "t_ray").tag;  // (type, reflection + 10 refraction, parent, 1)
  decal("decal", base, {{vh::add_material("ray", ray), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  rt().init();
  rt().options.refraction_depth = 3;
  sample.state.refraction_level = 1;
  sample.state.reflection_level = 2;
  const VColor r = shade("decal", {0.5, 0.5, 0});
  // 2 + 10 * 3 = 32: the material saw the refraction level raised to the limit of 3. With the
  // state's own level of 1 it would be 12. The check after it requires the level to be put back.
  EXPECT_NEAR(r.g, 32.0f, 1e-4f);
  EXPECT_EQ(sample.state.refraction_level, 1);
}

TEST_F(DecalTest, UnequalArraysWarnOnceAndUseTheCommonMinimum) {
  const VTag base = colour_material("base", {0, 0, 0, 1});
  const VTag red = colour_material("red", {1, 0, 0, 1});
  const std::vector<DecalDesc> three = {{red, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                        {red, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}},
                                        {red, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}}};
  // The fourth length is that of the u ends, so two complete decals remain. In "no_points" the
  // third array is empty, which brings the common minimum to 0 and leaves just the base.
  decal("short_u", base, three, {3, 3, 3, 2, 3});
  decal("no_points", base, three, {3, 3, 0, 3, 3});
  decal("even", base, three);
  rt().init();
  // Counted before anything is shaded, so the warning belongs to init(). Two instances have
  // unequal arrays and "even" stays silent.
  EXPECT_EQ(rt().messages.count_containing(
                "Decal parameter arrays are not the same size. Using the common minimum."),
            2u);
  // The decals lie side by side, one unit wide each, so x picks one of them: 2.5 falls into the
  // third, which "short_u" has lost and "even" still has.
  struct Case {
    const char* decal;
    float x;
    float red;
  } cases[] = {{"short_u", 0.5f, 1},
               {"short_u", 1.5f, 1},
               {"short_u", 2.5f, 0},
               {"no_points", 0.5f, 0},
               {"even", 2.5f, 1}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(shade(c.decal, {c.x, 0.5f, 0}).r, c.red) << c.decal << " at " << c.x;
}

TEST_F(DecalTest, ImpossibleArrayStartsAndCountsReadNothingOutside) {
  const VTag red = colour_material("red", {1, 0, 0, 1});
  decal("decal", 0, {{red, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  // Points into the instance's live parameter block, so the values written below are the ones the
  // next init() and shading work from.
  auto* p = reinterpret_cast<vrel::DecalParams*>(rt().find("decal")->params());
  struct Case {
    int32_t start, count;
  } cases[] = {{-1, 1}, {0, -5}, {1 << 20, 1}, {0, 1 << 30}};
  rt().init();
  rt().exit();
  for (const Case& c : cases) {
    // One array is spoiled at a time while the other four stay valid, so a check missing for a
    // single array cannot hide behind the others.
    for (int32_t* a : {&p->decal_materials_start, &p->decal_v_ends_start, &p->decal_points_c_start,
                       &p->decal_u_ends_start, &p->decal_origins_start}) {
      // An array's start and count lie next to each other in the block, so a pointer to the start
      // reaches the count as a[1].
      const int32_t saved[2] = {a[0], a[1]};
      // A start of 0 in the table means "leave the start alone", so that {0, -5} and {0, 1 << 30}
      // test a bad count on its own.
      a[0] = c.start == 0 ? a[0] : c.start;
      a[1] = c.count;
      rt().init();
      VColor r = shade("decal", {0.5, 0.5, 0});
      // Drawing the decal and skipping it are both accepted: red is then 1 or 0. Any other value
      // would mean the colour came from data outside the arrays.
      EXPECT_TRUE(r.r == 0.0f || r.r == 1.0f) << c.start << ", " << c.count;
      rt().exit();
      // Restored after exit(), so the next array is spoiled alone and against valid neighbours.
      a[0] = saved[0];
      a[1] = saved[1];
    }
  }
}

TEST_F(DecalTest, MessagesOfItsCallsLeaveTheDecalWorking) {
  const VTag base = colour_material("base", {0.2, 0.2, 0.2, 1});
  const VTag red = colour_material("red", {1, 0, 0, 1});
  decal("decal", base, {{red, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  rt().init();
  for (int i = 0; i < 4; ++i) {
    VBool ok = 1;
    // The base has no lightmap support, and the decal is the one calling it, so the message names
    // vrel_decal. Four tries give one message.
    shade("decal", {0.5, 0.5, 0}, VSHADER_LIGHTMAP, &ok);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(rt().messages.count_containing("Shader 'vrel_decal' does not support"), 1u);
  // Shading after the failed calls, once beside the decal and once on it, shows that the record of
  // the message did not overwrite what the instance keeps for its decals.
  EXPECT_FLOAT_EQ(shade("decal", {5, 5, 0}).r, 0.2f);
  EXPECT_FLOAT_EQ(shade("decal", {0.5, 0.5, 0}).r, 1.0f);
  // A new instance in its place is told again.
  rt().exit();
  rt().init();
  shade("decal", {0.5, 0.5, 0}, VSHADER_LIGHTMAP);
  // The log is not emptied by exit() and init(), so the first message is still counted: one from
  // before and one from the new instance.
  EXPECT_EQ(rt().messages.count_containing("Shader 'vrel_decal' does not support"), 2u);
}

TEST_F(DecalTest, ShadesOnManyThreadsAtOnce) {
  const VTag base = colour_material("base", {0.2, 0.2, 0.2, 1});
  const VTag red = colour_material("red", {1, 0, 0, 1});
  decal("decal", base, {{red, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  rt().init();
  std::vector<std::thread> threads;
  // Sized before any thread starts, and each thread writes its own element, so the vector needs no
  // lock.
  std::vector<float> reds(8);
  for (size_t t = 0; t < reds.size(); ++t)
    threads.emplace_back([&, t] {
      // The decal writes the moved point back into the texture list, so each thread needs a state
      // and a list of its own.
      vh::Sample s;
      // Odd threads hit the decal, even ones miss it. The point is not reset between rounds, which
      // works because (0.5, 0.5) in the unit square maps onto itself, and a miss leaves x at 5.
      VVector tex[1] = {{t % 2 ? 0.5f : 5.0f, 0.5f, 0}};
      s.state.tex_list = tex;
      VColor r{};
      for (int i = 0; i < 100; ++i) {
        rt().call(rt().find("decal"), &r, &s.state, nullptr, VSHADER_MATERIAL);
        // Stored before the contour call, which uses the same colour for its own result.
        reds[t] = r.r;
        // Calls the base does not support, from every thread at once.
        rt().call(rt().find("decal"), &r, &s.state, nullptr, VSHADER_CONTOUR);
      }
    });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < reds.size(); ++t) EXPECT_FLOAT_EQ(reds[t], t % 2 ? 1.0f : 0.2f) << t;
  // 800 unsupported calls from eight threads go through one decal instance, so exactly one of them
  // may report it.
  EXPECT_EQ(rt().messages.count_containing("Shader 'vrel_decal' does not support"), 1u);
}

// ---------------------------------------------------------------------------
// Materials and phenomena in scene files.

// The decal example, its image found where the example keeps it.
json decal_example() {
  std::ifstream in(vt::source_path("examples/decal.json"));
  json doc = json::parse(in);
  // Shaders without an image parameter are left as they are. The others get a path into the source
  // tree, because the scene is loaded from a temporary folder and not from beside the example.
  for (json& s : doc["shaders"])
    if (s.contains("params") && s["params"].contains("image"))
      s["params"]["image"]["image"] = vt::source_path("examples/images/grid.png");
  return doc;
}

class MaterialSceneTest : public vt::HostTest {
 protected:
  vt::TempFolder files_{"vrel_material_scene_test_"};
};

TEST_F(MaterialSceneTest, ParametersNameMaterialsAndPhenomena) {
  files_.load_scene(decal_example());
  rt().init();
  const auto* p = reinterpret_cast<const vrel::DecalParams*>(rt().find("wall_decals")->params());
  EXPECT_EQ(mi_db_type(p->base_material), VDB_MATERIAL);
  // The start offset counts tags from the slot field itself, so the first element is found by
  // adding it to the slot's address.
  const VTag* decals = &p->decal_materials_slot + p->decal_materials_start;
  // Stops the test if the count is wrong, since decals[3] is read below.
  ASSERT_EQ(p->decal_materials_count, 4);
  EXPECT_EQ(mi_db_type(decals[0]), VDB_MATERIAL);
  // A phenomenon's tag is of function type and a material's of material type. The surface query
  // below answers for the first and fails for the second, which is how a caller can tell them
  // apart.
  EXPECT_EQ(mi_db_type(decals[3]), VDB_FUNCTION);
  VTag surface = 0;
  ASSERT_TRUE(mi_query(VQ_FUNC_SURFACE, &sample.state, decals[3], &surface, nullptr));
  EXPECT_EQ(surface, rt().find("badge_surface")->tag);
  EXPECT_FALSE(mi_query(VQ_FUNC_SURFACE, &sample.state, decals[0], &surface, nullptr));
}

TEST_F(MaterialSceneTest, BadMaterialReferencesNameThePlace) {
  const json example = decal_example();
  // Finds the decal's place in the example so that the expected messages carry the right index.
  // The search ends only at the name, so the example has to contain "wall_decals".
  size_t k = 0;
  while (example["shaders"][k]["name"] != "wall_decals") ++k;
  const std::string decal = "shaders[" + std::to_string(k) + "].params.";
  // Each case changes one thing and names the path the error must give. The fixed indices rely on
  // the example's order: materials[0] is a plain material and materials[4] a phenomenon.
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    std::string message;
  } cases[] = {
      {"unknown material in a parameter",
       [k](json& d) { d["shaders"][k]["params"]["base_material"] = "chalk"; },
       decal + "base_material: no material named \"chalk\""},
      {"unknown material in an array",
       [k](json& d) { d["shaders"][k]["params"]["decal_materials"][2] = "chalk"; },
       decal + "decal_materials[2]: no material named \"chalk\""},
      {"a phenomenon on an object", [](json& d) { d["objects"][0]["material"] = "badge"; },
       "objects[0].material: \"badge\" is a material phenomenon; an object takes a material"},
      {"a phenomenon's shader on a material",
       [](json& d) { d["materials"][0]["displacement"] = "wall_surface"; },
       "materials[0].displacement: only a material phenomenon provides this shader"},
      {"unknown shader of a phenomenon", [](json& d) { d["materials"][4]["surface"] = "nobody"; },
       "materials[4].surface: no shader instance named \"nobody\""},
      {"a record where a colour goes",
       [](json& d) {
         // The added shader returns a record, which cannot serve where a colour is expected. Only
         // the path is compared here, not the reason given after it.
         d["shaders"].push_back({{"name", "metal"}, {"shader", "vrel_Shd_Metal_trelk"}});
         d["materials"][4]["lightmap"] = "metal";
       },
       "materials[4].lightmap: "},
      {"a string that is none",
       [](json& d) {
         // The instance is appended at the end, so its index depends on the example's length; the
         // expected text therefore begins after the index.
         d["shaders"].push_back({{"name", "store"},
                                 {"shader", "vrel_mrStoreElements"},
                                 {"params", {{"name", {1, 2}}}}});
       },
       ".params.name: expected a string"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one spoiled entry cannot cause the error expected of the
    // next.
    json doc = example;
    c.spoil(doc);
    try {
      files_.load_scene(doc, "bad.json");
      // Reached only if the bad scene loaded without an exception.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.what;
      EXPECT_THAT(e.what(), testing::HasSubstr("bad.json: ")) << c.what;
    }
    // A load that fails halfway must release whatever it had already set up, and this is checked
    // after each case so the report names the one at fault.
    EXPECT_EQ(rt().leak_report(), "") << c.what;
  }
}

}  // namespace
