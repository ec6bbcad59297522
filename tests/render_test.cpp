// The preview renderer through its host API: scenes read from files, the ray
// tree its traces build, shadows, light sampling, frame buffers, determinism
// over threads and the messages of bad scene files.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/geometry.h"
#include "vrelhost/lights.h"
#include "vrelhost/render.h"
#include "vrelhost/tracer.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// Each test builds a scene as JSON, changes the parts it is about, writes it to a file and loads
// it through the host, so the file reader is exercised every time. Some tests then render and
// compare pixels, others call the shading API directly on the fixture's sample state or query the
// loaded scene. Loading fills shared runtime state behind rt(), geometry() and global_lights(), so
// a test that renders several scenes calls clear_scene before it loads the next one. Tests that
// trace or sample without rendering call rt().init() after the load and before the first API call.
class RenderTest : public vt::HostTest {
 protected:
  // Test cases run as processes of their own, in parallel: each writes its
  // files into a folder of its own, removed afterwards.
  void SetUp() override {
    vt::HostTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("vrel_render_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    vt::HostTest::TearDown();
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that has otherwise passed.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string temp(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const json& doc) {
    const std::string path = temp(name);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed to the loader.
    std::ofstream(path) << doc.dump(1);
    return path;
  }
  // Set in SetUp, so temp and write give usable paths only once that has run.
  fs::path dir_;
  // A second load under the same name overwrites the first file. The loaded geometry and lights
  // stay reachable through the runtime even when the caller drops the returned Scene, which
  // several tests rely on.
  vh::Scene load(const json& doc, const std::string& name = "scene.json") {
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    return vh::load_scene(write(name, doc), ov);
  }
  vh::Image render(const vh::Scene& scene, int threads = 1) {
    vh::RenderOptions o;
    o.threads = threads;
    return vh::render(scene, o);
  }
  // Pixels lie row by row with four floats each: in an image 4 wide, pixel (2, 2) starts at float
  // (2 * 4 + 2) * 4 = 40. There is no range check, so x and y must lie inside the image.
  static VColor pixel(const vh::Image& im, int x, int y) {
    const float* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
    return VColor{p[0], p[1], p[2], p[3]};
  }
};

// A camera looking straight down at a large plane (or up, away from it).
json looking_at_plane(const json& surface, bool look_up = false) {
  // The view runs along the y axis, so the up vector has to be another axis, here -z. Looking
  // down, the orthographic view is 2 wide over a plane scaled by 10, so every pixel hits it;
  // looking up, every pixel misses. The environment shader writes facts about the ray that reached
  // it into the colour, which is how a test sees the rays the surface traced.
  return json{
      {"options", {{"resolution", {4, 4}}, {"samples", 1}}},
      {"camera",
       {{"position", {0, 5, 0}},
        {"target", {0, look_up ? 10 : 0, 0}},
        {"up", {0, 0, -1}},
        {"orthographic", true},
        {"width", 2}}},
      {"shaders",
       {{{"name", "surface"}, {"shader", "vrel_standin_material"}, {"params", surface}},
        {{"name", "where"}, {"shader", "t_ray"}}}},
      {"materials", {{{"name", "m"}, {"surface", "surface"}, {"shadow", "surface"}}}},
      {"objects", {{{"name", "floor"}, {"type", "plane"}, {"scale", 10}, {"material", "m"}}}},
      {"environment", "where"}};
}

// With black diffuse and a weight of one on the secondary ray, the pixel is exactly what the
// environment shader wrote for that ray, so the values can be compared without a tolerance.
// Reflection gives type 2 and level 1, transparency type 1 and level 10, because it counts as a
// refraction level. Past the depth limit the ray arrives as type 6 with both levels still 0. The
// blue value 0 is the type of the parent eye ray.
TEST_F(RenderTest, SecondaryRaysCarryTheirTypeLevelsAndParent) {
  const json black = {0, 0, 0, 1}, white = {1, 1, 1, 1};
  struct Case {
    const char* what;
    json surface;
    json options;
    VColor expect;  // type, reflection + 10 x refraction level, parent type
  } cases[] = {
      {"reflection", {{"diffuse", black}, {"reflection", white}}, json::object(), {2, 1, 0, 1}},
      {"reflection beyond the depth",
       {{"diffuse", black}, {"reflection", white}},
       {{"reflection_depth", 0}},
       {6, 0, 0, 1}},
      {"transparency",
       {{"diffuse", black}, {"transparency", white}},
       json::object(),
       {1, 10, 0, 1}},
      {"refraction",
       {{"diffuse", black}, {"refraction", white}, {"ior", 1.0}},
       json::object(),
       {3, 10, 0, 1}},
      {"refraction beyond the trace depth",
       {{"diffuse", black}, {"refraction", white}, {"ior", 1.0}},
       {{"trace_depth", 0}},
       {6, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json doc = looking_at_plane(c.surface);
    // Merges key by key, so the resolution and the single sample per pixel stay as they were.
    doc["options"].update(c.options);
    const vh::Image im = render(load(doc));
    const VColor p = pixel(im, 2, 2);
    EXPECT_EQ(p.r, c.expect.r);
    EXPECT_EQ(p.g, c.expect.g);
    EXPECT_EQ(p.b, c.expect.b);
    // Empties the runtime before the next load, including the sky scene after the loop.
    rt().clear_scene();
  }
  // An eye ray that misses reaches the environment as an eye ray at the root.
  const vh::Image sky = render(load(looking_at_plane({{"diffuse", black}}, true)));
  const VColor p = pixel(sky, 1, 1);
  EXPECT_EQ(p.r, 0.0f);
  EXPECT_EQ(p.g, 0.0f);
  // Minus one means that there is no parent, which keeps it apart from 0, the type of an eye ray
  // as parent.
  EXPECT_EQ(p.b, -1.0f);
}

// The camera looks up, so each eye ray returns the red environment. The lens shader turns (1, 0,
// 0) into 1 * 0.5 + 0 * 0.25 + 0 * 0.25 = 0.5 in all three channels; without it the pixel would
// stay red. The weights are exact in binary, so exact comparison works.
TEST_F(RenderTest, LensShadersRunBeforeTheEyeRay) {
  json doc = looking_at_plane({{"diffuse", {0, 0, 0, 1}}}, true);
  doc["shaders"].push_back({{"name", "red"},
                            {"shader", "vrel_Utility_ColorPassThrough"},
                            {"params", {{"color", {1, 0, 0, 1}}}}});
  doc["shaders"].push_back(
      {{"name", "grey"}, {"shader", "to_bw"}, {"params", {{"weights", {0.5, 0.25, 0.25}}}}});
  doc["environment"] = "red";
  doc["lens"] = {"grey"};
  const VColor p = pixel(render(load(doc)), 0, 3);
  EXPECT_EQ(p.r, 0.5f);
  EXPECT_EQ(p.g, 0.5f);
  EXPECT_EQ(p.b, 0.5f);
  EXPECT_EQ(p.a, 1.0f);
}

json lit_scene(uint64_t seed) {
  // Several samples per pixel, a 2 x 3 grid on the area light and a reflective surface make the
  // image depend on many sample values, so a change in how they are drawn shows up in the pixels.
  // Only the seed differs between calls.
  return json{
      {"options", {{"resolution", {24, 16}}, {"samples", 3}, {"seed", seed}}},
      {"camera", {{"position", {0, 2, 5}}, {"target", {0, 0.5, 0}}, {"fov", 50}}},
      {"shaders",
       {{{"name", "white"},
         {"shader", "vrel_standin_material"},
         {"params", {{"specular", {0.3, 0.3, 0.3, 1}}, {"reflection", {0.2, 0.2, 0.2, 1}}}}},
        {{"name", "panel"},
         {"shader", "vrel_standin_area_light"},
         {"params", {{"intensity", 8}}}}}},
      {"materials", {{{"name", "white"}, {"surface", "white"}}}},
      {"lights",
       {{{"name", "soft"},
         {"shader", "panel"},
         {"type", "rectangle"},
         {"position", {0, 3, 0}},
         {"edge_u", {0, 0, 2}},
         {"edge_v", {2, 0, 0}},
         {"samples", {2, 3}}}}},
      {"objects",
       {{{"type", "plane"}, {"scale", 8}, {"material", "white"}},
        {{"type", "sphere"}, {"translate", {0, 1, 0}}, {"material", "white"}}}}};
}

// Compares bytes, not rounded colours: a sample sequence or a summing order that depended on which
// thread took a pixel would change the low bits and fail here.
TEST_F(RenderTest, TheSameSeedGivesTheSameImageOnAnyNumberOfThreads) {
  const vh::Image one = render(load(lit_scene(5)), 1);
  rt().clear_scene();
  const vh::Image many = render(load(lit_scene(5)), 7);
  rt().clear_scene();
  const vh::Image other = render(load(lit_scene(6)), 7);
  // The byte comparison below reads as many bytes from the second image as the first one holds, so
  // the sizes have to match first.
  ASSERT_EQ(one.rgba.size(), many.rgba.size());
  EXPECT_EQ(std::memcmp(one.rgba.data(), many.rgba.data(), one.rgba.size() * sizeof(float)), 0);
  // The other image differs from the second one in nothing but the seed, which shows that the seed
  // reaches the sampling.
  EXPECT_NE(std::memcmp(one.rgba.data(), other.rgba.data(), one.rgba.size() * sizeof(float)), 0);
  // The soft light reaches the floor beside the sphere.
  EXPECT_GT(pixel(one, 2, 14).r, 0.05f);
}

TEST_F(RenderTest, LightIteratingTexturesAreTheSameOnAnyNumberOfThreads) {
  // The gradient's lighting and facing shapes under a group of lights.
  json doc = json::parse(std::ifstream(vt::source_path("examples/gradient_lighting.json")));
  // Replaces two options and leaves the rest of the example as it stands in its file.
  doc["options"]["resolution"] = {48, 27};
  doc["options"]["samples"] = 4;
  const vh::Image one = render(load(doc), 1);
  rt().clear_scene();
  const vh::Image many = render(load(doc), 7);
  ASSERT_EQ(one.rgba.size(), many.rgba.size());
  EXPECT_EQ(std::memcmp(one.rgba.data(), many.rgba.data(), one.rgba.size() * sizeof(float)), 0);
}

// A floor with an opaque box over the origin and a half-transparent one at x = 3.
json shadow_scene() {
  // The boxes sit around y = 1.5, between the floor at 0 and the lamp at 3, so a vertical ray at x
  // = 0 or x = 3 has to pass one. The opaque material has no shadow shader and therefore blocks;
  // the veil uses its surface shader for shadows too. Tests index the instances in the order given
  // here: floor 0, opaque box 1, veil 2.
  return json{{"shaders",
               {{{"name", "white"}, {"shader", "vrel_standin_material"}},
                {{"name", "veil"},
                 {"shader", "vrel_standin_material"},
                 {"params", {{"transparency", {0.5, 0.25, 1, 1}}}}},
                {{"name", "lamp"}, {"shader", "vrel_standin_point_light"}}}},
              {"materials",
               {{{"name", "opaque"}, {"surface", "white"}},
                {{"name", "veil"}, {"surface", "veil"}, {"shadow", "veil"}}}},
              {"lights", {{{"name", "lamp"}, {"shader", "lamp"}, {"position", {0, 3, 0}}}}},
              {"objects",
               {{{"type", "plane"}, {"scale", 20}, {"material", "opaque"}},
                {{"type", "box"}, {"translate", {0, 1.5, 0}}, {"material", "opaque"}},
                {{"type", "box"}, {"translate", {3, 1.5, 0}}, {"material", "veil"}}}}};
}

TEST_F(RenderTest, ShadowRaysBlockFilterOrKeepTheLight) {
  load(shadow_scene());
  rt().init();
  struct Case {
    float x;
    VBool lit;
    VColor expect;
  } cases[] = {
      {-3, 1, {0.3f, 0.7f, 0.9f, 1}},       // nothing between: the colour is kept bit for bit
      {0, 0, {0, 0, 0, 1}},                 // the opaque box
      {3, 1, {0.075f, 0.04375f, 0.9f, 1}},  // filtered by both faces of the veil
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Clears what the previous case left in the state before the ray is filled in by hand.
    sample.reset();
    VState& st = sample.state;
    st.type = VRAY_LIGHT;
    st.point = {c.x, 0, 0};
    st.normal = st.normal_geom = {0, 1, 0};
    // The ray starts at the light and runs down for 3 units, so it ends exactly on the floor at y
    // = 0. The floor there is the surface being lit and must not count as a blocker, which the
    // case at x = -3 checks.
    st.org = {c.x, 3, 0};
    st.dir = {0, -1, 0};
    st.dist = 3;
    VColor col{0.3f, 0.7f, 0.9f, 1};
    EXPECT_EQ(mi_trace_shadow(&col, &st), c.lit);
    EXPECT_EQ(col.r, c.expect.r);
    EXPECT_EQ(col.g, c.expect.g);
    EXPECT_EQ(col.b, c.expect.b);
  }
}

// Calls mi_sample_light until it returns false, the way a light loop in a shader does. The count
// reported at the end covers the samples of the light, not those delivered: for the normal that
// faces away none arrive, yet the count is still 6.
TEST_F(RenderTest, LightSamplingDeliversEverySampleAndReportsTheCount) {
  json doc = shadow_scene();
  // With its shadow parameter off, the expected sample numbers do not depend on the boxes in the
  // scene.
  doc["shaders"].push_back(
      {{"name", "panel"}, {"shader", "vrel_standin_area_light"}, {"params", {{"shadow", false}}}});
  doc["lights"].push_back({{"name", "panel"},
                           {"shader", "panel"},
                           {"type", "rectangle"},
                           {"position", {-5, 2, 0}},
                           {"edge_u", {0, 0, 1}},
                           {"edge_v", {1, 0, 0}},
                           {"samples", {3, 2}}});
  load(doc);
  rt().init();
  const std::vector<VTag>& lights = vh::global_lights();
  // Global lights keep the order of the document, so the lamp is entry 0 and the panel added here
  // is entry 1.
  ASSERT_EQ(lights.size(), 2u);
  struct Case {
    VTag light;
    VVector normal;
    int delivered, count;
  } cases[] = {
      {lights[0], {0, 1, 0}, 1, 1},   // the point light
      {lights[1], {0, 1, 0}, 6, 6},   // 3 x 2 samples of the rectangle
      {lights[1], {0, -1, 0}, 0, 6},  // the point faces away from the light
  };
  for (const Case& c : cases) {
    sample.reset();
    VState& st = sample.state;
    // The straight line from here to the lamp at (0, 3, 0) has climbed to y = 2.7 at the near side
    // of the opaque box, x = -0.5, and so passes above its top at y = 2.
    st.point = {-5, 0, 0};
    st.normal = st.normal_geom = c.normal;
    // Holds no primitive data; its address only makes st.pri non-null.
    int marker = 0;
    st.pri = &marker;  // on a surface
    VColor col;
    VVector dir;
    float cos_nl = 0;
    // The count starts at -1, a value no light can report, so a call that leaves it unwritten is
    // noticed.
    int n = -1, delivered = 0;
    while (mi_sample_light(&col, &dir, &cos_nl, &st, c.light, &n)) {
      ++delivered;
      EXPECT_GT(cos_nl, 0.0f);
      EXPECT_NEAR(dir.y, cos_nl, 1e-6f);  // the normal is +y
      // Ends the loop if the host never returns false; no case expects more than 6 samples.
      ASSERT_LE(delivered, 6);
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(n, c.count);
  }
}

TEST_F(RenderTest, TexturesWriteTheirFrameBufferOnEyeRaysAndBuffersAreWrittenOut) {
  // The leading equals sign makes the parameter read the output of the shader instance named tex
  // instead of a constant, so shading the plane runs that texture.
  json doc = looking_at_plane({{"diffuse", "=tex"}});
  // At 20 units over 8 pixels each pixel is 2.5 units wide. Pixel (4, 4) covers 0 to 2.5 units
  // from the axis and hits the plane, while pixel (0, 0) lies 7.5 to 10 units out and misses it.
  doc["camera"]["width"] = 20;  // the plane covers the middle only
  doc["options"]["resolution"] = {8, 8};
  doc["shaders"].push_back({{"name", "grey"},
                            {"shader", "vrel_Utility_ColorPassThrough"},
                            {"params", {{"color", {0.5, 0.5, 0.5, 1}}}}});
  doc["shaders"].push_back({{"name", "tex"},
                            {"shader", "vrel_Tex_Output"},
                            {"params", {{"texture", "grey"}, {"frame_buffer_value", 5}}}});
  doc["framebuffers"] = {{{"number", 0}, {"name", "ids"}, {"type", "integer"}}};
  const vh::Scene scene = load(doc);
  const vh::Image im = render(scene, 3);
  const vh::FrameBuffers::Buffer* b = rt().framebuffers.get(0);
  ASSERT_NE(b, nullptr);
  auto id = [&](int x, int y) {
    int32_t v;
    // Copies the four stored bytes into an integer, so the element is read by its bits and not
    // converted as a number.
    std::memcpy(&v, &b->data[static_cast<size_t>(y) * b->width + x], 4);
    return v;
  };
  EXPECT_EQ(id(4, 4), 5);
  // No texture ran for this pixel, so the buffer still holds zero.
  EXPECT_EQ(id(0, 0), 0);

  const std::string exr = temp("fb.exr");
  std::string error;
  ASSERT_TRUE(vh::write_render(exr, im, scene, &error)) << error;
  OIIO::ImageBuf buf(exr);
  ASSERT_TRUE(buf.read(0, 0, true, OIIO::TypeDesc::FLOAT)) << buf.geterror();
  const OIIO::ImageSpec& info = buf.nativespec();
  // In an EXR the frame buffer travels in the same file, as a fifth channel after the four of the
  // image, named after the buffer.
  ASSERT_EQ(info.nchannels, 5);
  EXPECT_EQ(info.channelnames[4], "ids");
  float px[5] = {};
  buf.getpixel(4, 4, px, 5);
  // The integer 5 is read back as the float 5, so writing converts the value and does not copy its
  // bits.
  EXPECT_EQ(px[4], 5.0f);

  const std::string png = temp("fb.png");
  ASSERT_TRUE(vh::write_render(png, im, scene, &error)) << error;
  // A PNG has at most four channels, so the buffer goes to a file of its own, with the buffer's
  // name placed before the extension.
  const std::vector<std::string> files = vh::framebuffer_files(png, scene);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename(), "fb.ids.png");
  EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(RenderTest, MaterialCallsProbesAndLightQueriesAnswerFromTheScene) {
  json doc = shadow_scene();
  // The rectangle reuses the lamp's shader, as this test only queries the light and never samples
  // it.
  doc["lights"].push_back({{"name", "panel"},
                           {"shader", "lamp"},
                           {"type", "rectangle"},
                           {"position", {1, 4, 2}},
                           {"edge_u", {2, 0, 0}},
                           {"edge_v", {0, 0, 3}}});
  load(doc);
  rt().init();
  VState& st = sample.state;

  // The veil's material has a surface and a shadow shader, nothing else.
  st.material = vh::geometry().instance(vh::geometry().instances()[2])->material;
  st.type = VRAY_SHADOW;
  VColor c{1, 1, 1, 1};
  EXPECT_EQ(mi_call_shadow_material(&c, &st), 1);
  // One call applies the filter once: 1 * 0.25. The trace through the whole box in the shadow test
  // applies it twice.
  EXPECT_EQ(c.g, 0.25f);
  st.type = VRAY_EYE;
  EXPECT_EQ(mi_call_material(&c, &st), 1);
  EXPECT_EQ(mi_call_environment_material(&c, &st), 0);
  // A state without a material has nothing to call, and the call reports 0 instead of failing.
  st.material = 0;
  EXPECT_EQ(mi_call_material(&c, &st), 0);

  // A probe from above the opaque box fills the child state with its top.
  const VVector org{0, 5, 0}, down{0, -1, 0};
  EXPECT_EQ(mi_trace_probe(&st, &down, &org), 1);
  ASSERT_NE(st.child, nullptr);
  // The box is centred at 1.5 and reaches half a unit up, so the ray from y = 5 meets it at 2,
  // before the floor.
  EXPECT_FLOAT_EQ(st.child->point.y, 2.0f);
  EXPECT_EQ(st.child->instance, vh::geometry().instances()[1]);

  int32_t count = 0;
  const VTag* lights = nullptr;
  ASSERT_TRUE(mi_query(VQ_NUM_GLOBAL_LIGHTS, &st, 0, &count, nullptr));
  ASSERT_TRUE(mi_query(VQ_GLOBAL_LIGHTS, &st, 0, &lights, nullptr));
  ASSERT_EQ(count, 2);
  // Starts at a value that is neither answer, so that a query which writes nothing cannot pass for
  // the 0 of a point light.
  int32_t area = -1;
  VVector edge_v;
  EXPECT_TRUE(mi_query(VQ_LIGHT_AREA, &st, lights[0], &area, nullptr));
  EXPECT_EQ(area, 0);
  EXPECT_TRUE(mi_query(VQ_LIGHT_AREA, &st, lights[1], &area, nullptr));
  EXPECT_EQ(area, 1);
  EXPECT_TRUE(mi_query(VQ_LIGHT_AREA_R_EDGE_V, &st, lights[1], &edge_v, nullptr));
  EXPECT_FLOAT_EQ(edge_v.y, 3.0f);  // light space: edge v runs along y
  // The light element from query 7 is what mi_db_access returns.
  VTag element = 0;
  ASSERT_TRUE(mi_query(VQ_INST_ITEM, &st, lights[1], &element, nullptr));
  const auto* bytes = static_cast<const unsigned char*>(mi_db_access(element));
  ASSERT_NE(bytes, nullptr);
  int32_t type_in_element;
  // The light type is the 32-bit integer at byte offset 4 of the element; 1 is a rectangle, as in
  // the area query above. The read comes before the unpin, while the element is still held.
  std::memcpy(&type_in_element, bytes + 4, 4);
  EXPECT_EQ(type_in_element, 1);
  mi_db_unpin(element);
}

// An object without settings takes the global lights. Giving it a list of its own turns them off
// unless global_lights is set to true, and setting it to false without a list leaves the object
// with no lights at all.
TEST_F(RenderTest, ObjectsNameTheirLightsAndLightGroups) {
  json doc = looking_at_plane({{"diffuse", {1, 1, 1, 1}}});
  doc["shaders"].push_back({{"name", "lamp"}, {"shader", "vrel_standin_point_light"}});
  doc["lights"] = {{{"name", "sun"}, {"shader", "lamp"}, {"position", {0, 9, 0}}},
                   {{"name", "fill"}, {"shader", "lamp"}, {"position", {0, 9, 1}}}};
  doc["light_groups"] = {{{"name", "both"}, {"lights", {"fill", "sun"}}}};
  // Taken before the object list is emptied on the next line, as the four variants are built from
  // it.
  json floor = doc["objects"][0];
  doc["objects"] = json::array();
  for (const json& extra :
       {json::object(), json{{"lights", {"both", "sun"}}},
        json{{"lights", {"fill"}}, {"global_lights", true}}, json{{"global_lights", false}}}) {
    json o = floor;
    // Adds the light settings of this variant to the copied floor; the other keys stay the same.
    o.update(extra);
    doc["objects"].push_back(o);
  }
  load(doc);
  const std::vector<VTag>& objects = vh::geometry().instances();
  ASSERT_EQ(objects.size(), 4u);
  // These follow the document order, sun then fill. The group lists them the other way round, so
  // the member check below can tell the group's order from the global one.
  const VTag sun = vh::global_lights()[0], fill = vh::global_lights()[1];
  // The entries of an instance are a slice of a longer array, so both start and count are needed
  // to read them. The scene queries here take a null state, since the tag alone says what is
  // asked.
  auto list = [&](VTag inst) {
    VLightList l{};
    EXPECT_TRUE(mi_query(VQ_INST_LIGHTS, nullptr, inst, &l, nullptr));
    return std::make_pair(std::vector<VTag>(l.lights + l.start, l.lights + l.start + l.count),
                          l.global_lights);
  };
  EXPECT_EQ(list(objects[0]), std::make_pair(std::vector<VTag>{}, 1));
  const auto [entries, global] = list(objects[1]);
  EXPECT_EQ(global, 0);
  // The group stays a single entry and is not expanded into its members, so the list is the
  // group's tag followed by the sun.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], sun);
  // The group's members, in its order.
  int32_t m = 0;
  ASSERT_TRUE(mi_query(VQ_LIGHT_GROUP_COUNT, nullptr, entries[0], &m, nullptr));
  ASSERT_EQ(m, 2);
  VTag members[2];
  for (int32_t j = 0; j < 2; ++j)
    EXPECT_TRUE(mi_query(VQ_LIGHT_GROUP_MEMBER, nullptr, entries[0], &members[j], &j));
  EXPECT_EQ(members[0], fill);
  EXPECT_EQ(members[1], sun);
  // With two members the valid indices are 0 and 1; the first one past the end must make the query
  // return false.
  int32_t j = 2;
  EXPECT_FALSE(mi_query(VQ_LIGHT_GROUP_MEMBER, nullptr, entries[0], &members[0], &j));
  // A light is not a group.
  EXPECT_FALSE(mi_query(VQ_LIGHT_GROUP_COUNT, nullptr, sun, &m, nullptr));
  EXPECT_EQ(list(objects[2]), std::make_pair(std::vector<VTag>{fill}, 1));
  EXPECT_EQ(list(objects[3]), std::make_pair(std::vector<VTag>{}, 0));
}

// Each case spoils one thing in a scene that otherwise loads, so the reported place can only come
// from that change. The expected text is searched for as a part of the message; the cases with
// missing files give only the place or the file name, leaving the reason open.
TEST_F(RenderTest, BadScenesNameTheFileAndThePlace) {
  const json good = looking_at_plane({{"diffuse", {1, 1, 1, 1}}});
  struct Case {
    const char* what;
    // Edits the case's own copy of the document in place.
    std::function<void(json&)> spoil;
    const char* message;
  } cases[] = {
      {"unknown key", [](json& d) { d["objectz"] = json::array(); }, "objectz: unknown key"},
      {"unknown shader", [](json& d) { d["shaders"][0]["shader"] = "no_such_shader"; },
       "shaders[0]: unknown shader \"no_such_shader\""},
      {"unknown parameter", [](json& d) { d["shaders"][0]["params"]["colour"] = 1; },
       "shaders[0].params.colour: shader \"vrel_standin_material\" has no such parameter"},
      {"unknown material", [](json& d) { d["objects"][0]["material"] = "chalk"; },
       "objects[0].material: no material named \"chalk\""},
      {"wrong type", [](json& d) { d["options"]["samples"] = "many"; },
       "options.samples: expected an integer"},
      {"wrong vector",
       [](json& d) {
         // The braces make an array of two numbers, one short of a vector.
         d["objects"][0]["translate"] = {1, 2};
       },
       "objects[0].translate: expected 3 numbers, got 2"},
      {"missing mesh",
       [](json& d) {
         d["objects"][0]["type"] = "mesh";
         // The type is changed as well, so that the object is read as a mesh and its file is
         // looked for.
         d["objects"][0]["file"] = "no_such_mesh.obj";
       },
       "objects[0].file: "},
      {"missing image",
       [](json& d) {
         d["shaders"].push_back({{"name", "t"},
                                 {"shader", "vrel_Tex_Output"},
                                 {"params", {{"texture", {{"image", "no_such_image.png"}}}}}});
       },
       "no_such_image.png"},
      {"degenerate camera", [](json& d) { d["camera"]["target"] = d["camera"]["position"]; },
       "camera: the camera's position equals its target"},
      {"unknown light", [](json& d) { d["shaders"][0]["params"]["lights"] = {"sun"}; },
       "shaders[0].params.lights[0]: no light named \"sun\""},
      {"light without its shader",
       [](json& d) {
         // The outermost braces make an array with one light in it, which is why the message names
         // lights[0].
         d["lights"] = {{{"name", "sun"}, {"shader", "nobody"}, {"position", {0, 9, 0}}}};
       },
       "lights[0].shader: no shader instance named \"nobody\""},
      {"unknown object type", [](json& d) { d["objects"][0]["type"] = "torus"; },
       "objects[0].type: unknown type \"torus\""},
      {"unknown light of an object", [](json& d) { d["objects"][0]["lights"] = {"sun"}; },
       "objects[0].lights[0]: no light or light group named \"sun\""},
      {"light group without lights",
       [](json& d) {
         d["light_groups"] = {{{"name", "g"}}};
       },
       "light_groups[0].lights: missing"},
      {"light group of unknown lights",
       [](json& d) {
         d["light_groups"] = {{{"name", "g"}, {"lights", {"sun"}}}};
       },
       "light_groups[0].lights[0]: no light or light group named \"sun\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for every case keeps one case's damage out of the next.
    json doc = good;
    c.spoil(doc);
    try {
      load(doc, "bad_scene.json");
      // Reached only when the spoiled scene was accepted. An exception of another type is not
      // caught below and fails the test too.
      ADD_FAILURE() << "no error";
    } catch (const vh::InputError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("bad_scene.json: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    // No clear_scene runs between the cases, so a load that stops halfway has to release what it
    // had already created.
    EXPECT_EQ(rt().leak_report(), "");
  }
}

}  // namespace
