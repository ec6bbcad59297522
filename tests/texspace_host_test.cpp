// The texture-space utilities and the XYZ generator on real hits of the
// host's sample scene (a unit square with u, v across it), with internal
// space, world and object space different so that mix-ups show.
#include <atomic>
#include <cmath>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "fixture.h"
#include "texspace/vrel_aux_context_utilities.h"
#include "vrel/texture_requests.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

// A rotation about x with a shift: internal space is not world space.
const json kInternal = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, -1, 2, 1};
// The square at x = 1, facing -x, for the mirror views.
const json kSquareAtX1 = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 1};
const json kMirror = {{{"center", {0.5, 0.5, 0.5}}, {"normal", {1, 0, 1}}, {"size", 2}}};

void expect_near(VVector a, VVector b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

class TexspaceHostTest : public vt::HostTest {
 protected:
  void TearDown() override {
    rt().reset_settings();
    HostTest::TearDown();
  }
  vh::ShadeWorld install(json settings, int w = 64, int h = 64, VTag object_data = 0) {
    if (!settings.contains("internal_to_world")) settings["internal_to_world"] = kInternal;
    vh::geometry().clear();  // a test may install several scenes
    return vh::install_shade_scene(vh::parse_shade_scene(settings, "state"), w, h, 0, object_data);
  }
  VState* at(const vh::ShadeWorld& world, float x, float y) {
    VState* st = path.trace_from_raster(world, &sample.context, x, y);
    EXPECT_NE(st->pri, nullptr) << "raster " << x << ", " << y;
    return st;
  }
  TextureSpaceContext context(VState* st) {
    TextureSpaceContext ctx;
    texspace_context_init(st, &ctx);
    return ctx;
  }
  void scene_data(const json& desc) {
    rt().options.userdata = vh::user_data_from_json(rt(), desc, vh::DataKind::Scene, "scene");
  }
  VTag object_data(const json& desc) {
    return vh::user_data_from_json(rt(), desc, vh::DataKind::Object, "object");
  }
  vh::RayPath path;
};

TEST_F(TexspaceHostTest, ContextScalesFollowTheCameraAndSceneData) {
  install({{"camera", {{"aperture", 2}}}}, 64, 32);
  TextureSpaceContext ctx = context(&sample.state);
  EXPECT_EQ(ctx.use_raster_hook, 0);
  EXPECT_EQ(ctx.channel_fallback, 0);
  EXPECT_FLOAT_EQ(ctx.pixel_scale_x, 32.0f);  // xres / aperture
  EXPECT_FLOAT_EQ(ctx.pixel_scale_y, -32.0f);

  scene_data({{"layout", "corvane"},
              {"GetUseRasterHookFlag", 1},
              {"GetMappingModeFlag", 1},
              {"GetPixelAspectRatio", 2.0}});
  install({{"camera", {{"orthographic", false}, {"focal", 3}, {"aperture", 2}}}}, 64, 32);
  ctx = context(&sample.state);
  EXPECT_EQ(ctx.use_raster_hook, 1);
  EXPECT_EQ(ctx.channel_fallback, 1);
  EXPECT_FLOAT_EQ(ctx.pixel_scale_x, -96.0f);  // -focal xres / aperture
  EXPECT_FLOAT_EQ(ctx.pixel_scale_y, 192.0f);

  // No aperture: no scale, and footprints of zero rather than infinities.
  rt().camera.aperture = 0;
  ctx = context(&sample.state);
  EXPECT_EQ(ctx.pixel_scale_x, 0.0f);
  EXPECT_EQ(environment_pixel_width(&sample.state, ctx, kCoordinateSurface), 0.0f);
}

TEST_F(TexspaceHostTest, OrthographicFootprintIsConstantOverTheTriangle) {
  // Facing the camera, one pixel is 1/64 of the square in u and in v.
  vh::ShadeWorld world = install(json::object());
  for (const auto& r : {std::array<float, 2>{40.5f, 10.5f}, {60.5f, 3.5f}}) {
    VState* st = at(world, r[0], r[1]);
    const VVector w = texture_coord_filter_width(st, context(st), kCoordinateSurface, 0);
    expect_near(w, {1.0f / 64, 1.0f / 64, 0}, 1e-6f);
  }
  // Tilted away, the derivatives still do not depend on the raster position.
  const json tilted = {1, 0, 0, 0, 0, 0.6, 0.8, 0, 0, -0.8, 0.6, 0, 0, 0.2, -0.3, 1};
  world = install({{"square", {{"object_to_world", tilted}}}});
  VState* st = at(world, 40.5f, 20.5f);
  const BaryDerivatives a = barycentric_raster_derivatives(st, context(st));
  st = at(world, 55.5f, 16.5f);
  const BaryDerivatives b = barycentric_raster_derivatives(st, context(st));
  EXPECT_NEAR(a.db1_dx, b.db1_dx, 1e-6f);
  EXPECT_NEAR(a.db1_dy, b.db1_dy, 1e-6f);
  EXPECT_NEAR(a.db2_dx, b.db2_dx, 1e-6f);
  EXPECT_NEAR(a.db2_dy, b.db2_dy, 1e-6f);
  const VVector w = texture_coord_filter_width(st, context(st), kCoordinateSurface, 0);
  EXPECT_NEAR(w.x, 1.0f / 64, 1e-5f);
  EXPECT_NEAR(w.y, 1.0f / (64 * 0.6f), 1e-5f);  // foreshortened along v
}

TEST_F(TexspaceHostTest, PerspectiveFootprintIsProportionalToDepth) {
  float width[2];
  for (int k = 0; k < 2; ++k) {
    const float d = 1.0f + k;
    const vh::ShadeWorld world = install(
        {{"camera",
          {{"orthographic", false}, {"position", {0.5, 0.5, d}}, {"focal", 1}, {"aperture", 1}}}});
    VState* st = at(world, 36.5f, 30.5f);
    const TextureSpaceContext ctx = context(st);
    const VVector w = texture_coord_filter_width(st, ctx, kCoordinateSurface, 0);
    // A pixel spans d / focal x aperture / xres of the square.
    EXPECT_NEAR(w.x, d / 64, 1e-5f);
    EXPECT_NEAR(w.y, d / 64, 1e-5f);
    width[k] = w.x;
    // The camera-space footprint is the same pixel, in camera units.
    const VVector cw = camera_position_filter_width(st, ctx, kCoordinateSurface);
    EXPECT_NEAR(cw.x, d / 64, 1e-5f);
    EXPECT_NEAR(cw.z, 0.0f, 1e-6f);
    EXPECT_NEAR(environment_pixel_width(st, ctx, kCoordinateSurface), 1.0f / 64, 1e-7f);
  }
  EXPECT_NEAR(width[1], 2 * width[0], 1e-6f);
}

// A hit's screen derivatives are kept for the next lookup on it. They must
// never outlive what they were computed from: the hit point, which a bump
// shader moves, and the scene, which changes between renders while the
// state's values stay the same. Either generator's render forgets them. The
// footprints come through the module, whose copy of the kept values is the
// one the generators' init and exit reach.
TEST_F(TexspaceHostTest, KeptDerivativesFollowThePointAndTheScene) {
  struct UVCoordinateResult {
    VVector uvw, footprint;
  };
  const auto footprint = [&](const char* generator, VState* st) {
    if (std::string(generator) == "vrel_UVCoordinate") {
      UVCoordinateResult r{};
      EXPECT_TRUE(rt().call(rt().find("coordinates"), &r, st, nullptr, VSHADER_TEXTURE));
      return r.footprint;
    }
    XYZCoordRequest rec{};
    rec.marker = kXYZCoordMarker;
    rec.flags = kXYZCoordFootprint;
    st->user = &rec;
    st->user_size = kCoordRequestSize;
    VColor c{};
    EXPECT_TRUE(rt().call(rt().find("coordinates"), &c, st, nullptr, VSHADER_TEXTURE));
    st->user = nullptr;
    st->user_size = 0;
    return rec.footprint;
  };
  // What a thread that has computed nothing before gets for the state now.
  const auto fresh = [&](const char* generator, VState* st) {
    VVector w{};
    std::thread([&] { w = footprint(generator, st); }).join();
    return w;
  };
  const auto same_bits = [](VVector a, VVector b) { return std::memcmp(&a, &b, sizeof a) == 0; };

  for (const char* generator : {"vrel_UVCoordinate", "vrel_Utility_XYZGenerator"}) {
    SCOPED_TRACE(generator);
    rt().clear_scene();
    add("coordinates", generator, {});
    const vh::ShadeWorld world = install(
        {{"camera",
          {{"orthographic", false}, {"position", {0.5, 0.5, 2}}, {"focal", 1}, {"aperture", 1}}}});
    rt().init();
    VState* st = at(world, 36.5f, 30.5f);
    const VVector first = footprint(generator, st);
    EXPECT_GT(first.x, 0.0f);
    EXPECT_TRUE(same_bits(footprint(generator, st), first));
    EXPECT_TRUE(same_bits(fresh(generator, st), first));

    // Moved towards the camera, the point sees a smaller pixel.
    const VVector point = st->point;
    st->point = vh::vadd(point, vh::vscale(vh::vsub(st->org, point), 0.25f));
    const VVector moved = footprint(generator, st);
    EXPECT_LT(moved.x, first.x);
    EXPECT_TRUE(same_bits(moved, fresh(generator, st)));
    st->point = point;
    EXPECT_TRUE(same_bits(footprint(generator, st), first));

    // The next render has the camera further back; the state stays as it was.
    rt().exit();
    vh::Mat4 cam = vh::geometry().camera_to_world();
    cam.m[14] += 1.0f;
    vh::geometry().set_camera_to_world(cam);
    rt().init();
    const VVector next = footprint(generator, st);
    EXPECT_FALSE(same_bits(next, first));
    EXPECT_TRUE(same_bits(next, fresh(generator, st)));
    rt().exit();
  }
}

// The square seen in a 45-degree mirror at the same path length as directly:
// the reflected ray is unfolded onto the eye ray, so the footprints agree.
// The rotation that unfolds it carries a plane facing the reflected ray onto
// one facing the eye ray; with a perspective camera the comparison is
// therefore made on the optical axis, where the square faces both rays.
TEST_F(TexspaceHostTest, MirrorFootprintEqualsTheDirectOne) {
  struct Case {
    bool ortho;
    float distance;  // of the camera from the square's plane
    float raster[2];
  };
  const Case cases[] = {{true, 1, {16.5f, 40.5f}},
                        {true, 1, {50.5f, 3.5f}},
                        {false, 1, {32, 32}},
                        {false, 1.5f, {32, 32}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.ortho ? "orthographic " : "perspective ") << c.distance
                                      << " " << c.raster[0]);
    const json camera = {{"orthographic", c.ortho},
                         {"position", {0.5, 0.5, c.distance}},
                         {"focal", 1},
                         {"aperture", 1},
                         {"look_at", {0.5, 0.5, 0}}};
    vh::ShadeWorld world = install({{"camera", camera}});
    VState* st = at(world, c.raster[0], c.raster[1]);
    const VVector direct = texture_coord_filter_width(st, context(st), kCoordinateSurface, 0);
    EXPECT_NEAR(direct.x, c.ortho ? 1.0f / 64 : c.distance / 64, 1e-6f);

    world = install(
        {{"camera", camera}, {"square", {{"object_to_world", kSquareAtX1}}}, {"panels", kMirror}});
    st = at(world, c.raster[0], c.raster[1]);
    ASSERT_EQ(st->type, VRAY_REFLECT);
    const TextureSpaceContext ctx = context(st);
    expect_near(texture_coord_filter_width(st, ctx, kCoordinateSurface, 0), direct, 1e-6f);
    // In environment coordinates the footprint is the mirror's own.
    expect_near(texture_coord_filter_width(st, ctx, kCoordinateEnvironment, 0),
                texture_coord_filter_width(st->parent, ctx, kCoordinateSurface, 0), 0);
  }
}

TEST_F(TexspaceHostTest, FootprintsAreZeroWithoutAHitOrOnShadowRays) {
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 20.5f, 20.5f);
  const TextureSpaceContext ctx = context(st);
  const VVector zero{0, 0, 0};
  for (int source : {int{kCoordinateNone}, int{kCoordinateEnvironment}, 7})
    expect_near(texture_coord_filter_width(st, ctx, source, 0), zero, 0);
  expect_near(texture_coord_filter_width(st, ctx, kCoordinateSurface, -1), zero, 0);
  st->type = VRAY_SHADOW;
  expect_near(texture_coord_filter_width(st, ctx, kCoordinateSurface, 0), zero, 0);
  EXPECT_GT(object_position_filter_width(st, ctx, kCoordinateSurface).x, 0.0f);
  st->pri = nullptr;
  expect_near(object_position_filter_width(st, ctx, kCoordinateSurface), zero, 0);
  EXPECT_EQ(normal_variation(st, ctx), 0.0f);
}

// ---------------------------------------------------------------------------
// Hooks.

struct HookLog {
  int calls = 0;
  int last_space = -100;
};

VBool texcoord_hook(void* user, VState*, int32_t space, VVector* a, VVector* b, VVector* c) {
  auto* log = static_cast<HookLog*>(user);
  ++log->calls;
  log->last_space = space;
  *a = {10, 0, 0};
  *b = {20, 0, 0};
  *c = {10, 5, 0};
  return 1;
}

// The true camera-space vertices, stretched twice along camera x.
void stretched_camera_vertices(void*, VState* state, VVector* a, VVector* b, VVector* c) {
  VVector* out[3] = {a, b, c};
  VVector p[3];
  mi_tri_vectors(state, VTRI_POINT, 0, &p[0], &p[1], &p[2]);
  for (int i = 0; i < 3; ++i) {
    VVector internal;
    mi_point_from_object(state, &internal, &p[i]);
    mi_point_to_camera(state, out[i], &internal);
    out[i]->x *= 2;
  }
}

void raster_vertices(void*, VState*, VVector* a, VVector* b, VVector* c) {
  *a = {0, 0, 0};
  *b = {4, 0, 0};
  *c = {0, 8, 0};
}

TEST_F(TexspaceHostTest, TexCoordHooksReplaceOnlyTheirSpaces) {
  vh::ShadeWorld world = install({{"square", {{"texture_spaces", 3}}}});
  VState* st = at(world, 40.5f, 10.5f);
  VVector plain[3], got[3];
  mi_tri_vectors(st, VTRI_TEXTURE, 0, &plain[0], &plain[1], &plain[2]);

  HookLog log;
  TexCoordHookTable table{};
  table.function[2] = texcoord_hook;
  table.user[2] = &log;
  mi_shaderstate_set(st, kTexCoordHookKey, &table, sizeof table, VSS_LIFETIME_SAMPLE);
  triangle_texture_vertices(st, 2, got);
  expect_near(got[1], {20, 0, 0}, 0);
  EXPECT_EQ(log.last_space, 2);
  // A null entry falls back to the renderer's vertex data.
  triangle_texture_vertices(st, 0, got);
  for (int i = 0; i < 3; ++i) expect_near(got[i], plain[i], 0);
  // Indices outside the table never reach it: none above 63, none negative.
  table.function[0] = texcoord_hook;
  table.user[0] = &log;
  mi_shaderstate_set(st, kTexCoordHookKey, &table, sizeof table, VSS_LIFETIME_SAMPLE);
  log.calls = 0;
  for (int space : {-1, -64, 64, 70, 127}) {
    triangle_texture_vertices(st, space, got);
    expect_near(got[0], {0, 0, 0}, 0);
  }
  EXPECT_EQ(log.calls, 0);
  // A record too short to be the table is ignored.
  mi_shaderstate_set(st, kTexCoordHookKey, &table, sizeof table / 2, VSS_LIFETIME_SAMPLE);
  triangle_texture_vertices(st, 0, got);
  for (int i = 0; i < 3; ++i) expect_near(got[i], plain[i], 0);
  EXPECT_EQ(log.calls, 0);

  // The hook's coordinates drive the footprint.
  mi_shaderstate_set(st, kTexCoordHookKey, &table, sizeof table, VSS_LIFETIME_SAMPLE);
  const TextureSpaceContext ctx = context(st);
  const BaryDerivatives d = barycentric_raster_derivatives(st, ctx);
  const VVector w = texture_coord_filter_width(st, ctx, kCoordinateSurface, 2);
  EXPECT_FLOAT_EQ(w.x, 10 * (std::fabs(d.db1_dx) + std::fabs(d.db1_dy)));
  EXPECT_FLOAT_EQ(w.y, 5 * (std::fabs(d.db2_dx) + std::fabs(d.db2_dy)));
}

TEST_F(TexspaceHostTest, VertexHooksSupplyPositionsEvenWithoutTheRasterFlag) {
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 40.5f, 10.5f);
  TextureSpaceContext ctx = context(st);
  ASSERT_EQ(ctx.use_raster_hook, 0);
  const VVector plain = texture_coord_filter_width(st, ctx, kCoordinateSurface, 0);

  VertexHookRecord hooks{stretched_camera_vertices, raster_vertices, nullptr};
  mi_shaderstate_set(st, kVertexHookKey, &hooks, sizeof hooks, VSS_LIFETIME_SAMPLE);
  // Camera vertices from the hook: the triangle looks twice as wide.
  VVector w = texture_coord_filter_width(st, ctx, kCoordinateSurface, 0);
  EXPECT_NEAR(w.x, plain.x / 2, 1e-7f);
  EXPECT_NEAR(w.y, plain.y, 1e-7f);

  // With the flag, the raster vertices decide.
  ctx.use_raster_hook = 1;
  BaryDerivatives hook;
  ASSERT_TRUE(raster_hook_derivatives(st, &hook));
  const BaryDerivatives d = barycentric_raster_derivatives(st, ctx);
  EXPECT_EQ(d.db1_dx, hook.db1_dx);
  EXPECT_EQ(d.db2_dy, hook.db2_dy);
  EXPECT_FLOAT_EQ(d.db1_dx, 8.0f / 64.0f);

  // Null functions count as absent: the renderer's vertices and the camera.
  hooks = VertexHookRecord{nullptr, nullptr, nullptr};
  mi_shaderstate_set(st, kVertexHookKey, &hooks, sizeof hooks, VSS_LIFETIME_SAMPLE);
  EXPECT_FALSE(raster_hook_derivatives(st, &hook));
  expect_near(texture_coord_filter_width(st, ctx, kCoordinateSurface, 0), plain, 0);
  // So does a record too short to hold the three words.
  hooks = VertexHookRecord{stretched_camera_vertices, raster_vertices, nullptr};
  mi_shaderstate_set(st, kVertexHookKey, &hooks, sizeof(void*), VSS_LIFETIME_SAMPLE);
  expect_near(texture_coord_filter_width(st, ctx, kCoordinateSurface, 0), plain, 0);
}

// ---------------------------------------------------------------------------
// Map channels.

TEST_F(TexspaceHostTest, ChannelsWithoutObjectDataCountFromOne) {
  vh::ShadeWorld world = install({{"square", {{"texture_spaces", 3}}}});
  VState* st = at(world, 40.5f, 10.5f);
  const TextureSpaceContext ctx = context(st);
  const struct {
    int kind, channel, space;
  } cases[] = {{kMappingChannel, 0, -1},   {kMappingChannel, 1, 0},   {kMappingChannel, 3, 2},
               {kMappingChannel, 4, -1},   {kMappingChannel, -2, -1}, {kMappingVertexColor, 0, 2},
               {kMappingVertexColor, 9, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(map_channel_to_texture_space(st, ctx, kCoordinateSurface, nullptr, c.kind, c.channel),
              c.space)
        << c.kind << " " << c.channel;
  const RequestRecord first_only{0, 0, 1};
  EXPECT_EQ(map_channel_to_texture_space(st, ctx, kCoordinateSurface, &first_only, 0, 3), 0);
  EXPECT_EQ(map_channel_to_texture_space(st, ctx, kCoordinateNone, nullptr, 0, 3), 0);
  EXPECT_EQ(map_channel_to_texture_space(st, ctx, kCoordinateEnvironment, nullptr, 0, 3), 0);
  EXPECT_EQ(map_channel_to_texture_space(st, ctx, 5, nullptr, 0, 3), -1);
  // The texture coordinate of space 2 at the hit is (u, v, 2).
  EXPECT_EQ(source_texture_coord(st, kCoordinateSurface, 2).z, 2.0f);
  expect_near(source_texture_coord(st, kCoordinateSurface, 3), {0, 0, 0}, 0);
  expect_near(source_texture_coord(st, kCoordinateSurface, -4), {0, 0, 0}, 0);
}

TEST_F(TexspaceHostTest, ChannelsWithObjectDataFollowTheTable) {
  struct Case {
    int conventions, fallback, kind, channel, space;
  };
  // Current conventions: entry k is the channel of texture space k.
  // Older conventions: entry c is the texture space of channel c.
  const Case cases[] = {
      {1, 0, kMappingChannel, 7, 2},      {1, 0, kMappingChannel, 3, 0},
      {1, 0, kMappingChannel, 5, -1},     {1, 1, kMappingChannel, 5, 1},
      {1, 0, kMappingVertexColor, 9, -1}, {0, 0, kMappingChannel, 0, 2},
      {0, 0, kMappingChannel, 1, -1},  // entry -5
      {0, 0, kMappingChannel, 2, -1},  // entry 9, beyond
      {0, 1, kMappingChannel, 2, -1},     {0, 0, kMappingChannel, 3, 1},
      {0, 0, kMappingVertexColor, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.conventions << " " << c.fallback << " " << c.kind << " " << c.channel);
    rt().clear_scene();
    scene_data({{"layout", "corvane"},
                {"GetHostConventionsFlag", c.conventions},
                {"GetMappingModeFlag", c.fallback}});
    const json table = c.conventions ? json{3, 1, 7} : json{2, -5, 9, 1};
    vh::ShadeWorld world = install({{"square", {{"texture_spaces", 3}}}}, 64, 64,
                                   object_data({{"layout", "corvane"}, {"channels", table}}));
    VState* st = at(world, 40.5f, 10.5f);
    const TextureSpaceContext ctx = context(st);
    EXPECT_EQ(map_channel_to_texture_space(st, ctx, kCoordinateSurface, nullptr, c.kind, c.channel),
              c.space);
  }
}

// ---------------------------------------------------------------------------
// Per-source values and conversions.

TEST_F(TexspaceHostTest, SourcesPickTheStateTheParentOrTheRay) {
  json via = {{"square", {{"object_to_world", kSquareAtX1}}}, {"panels", kMirror}};
  via["camera"]["look_at"] = {0.5, 0.5, 0};
  vh::ShadeWorld world = install(via);
  VState* st = at(world, 20.5f, 30.5f);
  VState* mirror = st->parent;
  ASSERT_NE(mirror, nullptr);

  expect_near(source_point(st, kCoordinateSurface), st->point, 0);
  expect_near(source_point(st, kCoordinateEnvironment), mirror->point, 0);
  VVector obj;
  mi_point_to_object(mirror, &obj, &mirror->point);
  expect_near(source_object_point(st, kCoordinateEnvironment), obj, 0);
  mi_point_to_object(st, &obj, &st->point);
  expect_near(source_object_point(st, kCoordinateSurface), obj, 0);
  expect_near(source_texture_coord(st, kCoordinateEnvironment, 0), mirror->tex_list[0], 0);
  expect_near(source_screen_coord(st, kCoordinateEnvironment), {20.5f / 64, 30.5f / 64, 0}, 0);
  expect_near(source_screen_coord_sized(st, kCoordinateSurface, 32, 16),
              {(16 - 32 + 20.5f) / 32, (8 - 32 + 30.5f) / 16, 0}, 1e-6f);

  // An eye ray in environment coordinates: the point 100 units along it.
  VState* eye = mirror;
  VVector cam_dir, got;
  mi_vector_to_camera(eye, &cam_dir, &eye->dir);
  const VVector far_point = source_point(eye, kCoordinateEnvironment);
  mi_point_to_camera(eye, &got, &far_point);
  expect_near(got, {cam_dir.x * 100, cam_dir.y * 100, cam_dir.z * 100}, 1e-4f);
  expect_near(source_texture_coord(eye, kCoordinateEnvironment, 0),
              {cam_dir.x * 100, cam_dir.y * 100, cam_dir.z * 100}, 1e-4f);
  VVector world_dir;
  mi_vector_to_world(eye, &world_dir, &eye->dir);
  expect_near(source_object_point(eye, kCoordinateEnvironment),
              {world_dir.x * 100, world_dir.y * 100, world_dir.z * 100}, 1e-4f);
  // No surface: the state's raw values.
  expect_near(source_point(st, kCoordinateNone), st->point, 0);
  expect_near(source_object_point_normalised(st, context(st), kCoordinateNone), st->dir, 0);
  expect_near(source_point(st, 9), {0, 0, 0}, 0);
}

TEST_F(TexspaceHostTest, FlatObjectsNormaliseToTheCentreOfTheirThinAxis) {
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 16.5f, 48.5f);
  const TextureSpaceContext ctx = context(st);
  // The square's box is [0, 1] x [0, 1] x [0, 0].
  const VVector p = source_object_point_normalised(st, ctx, kCoordinateSurface);
  expect_near(p, {2 * 16.5f / 64 - 1, 2 * 48.5f / 64 - 1, 0}, 1e-5f);
  const VVector w = source_object_width_normalised(st, ctx, kCoordinateSurface);
  expect_near(w, {2.0f / 64, 2.0f / 64, 0}, 1e-6f);
}

TEST_F(TexspaceHostTest, SpaceConversionsFollowTheSource) {
  json via = {{"square", {{"object_to_world", kSquareAtX1}}}, {"panels", kMirror}};
  via["camera"]["look_at"] = {0.5, 0.5, 0};
  vh::ShadeWorld world = install(via);
  VState* st = at(world, 20.5f, 30.5f);
  const VVector v{0.3f, -0.2f, 0.9f};
  VVector expect;
  mi_point_to_world(st, &expect, &v);
  expect_near(point_to_space(st, v, kCoordinateSurface, kSpaceWorld), expect, 1e-5f);
  // Object space of the source's surface: the square's, or the mirror's.
  mi_point_to_object(st, &expect, &v);
  expect_near(point_to_space(st, v, kCoordinateSurface, kSpaceObject), expect, 1e-5f);
  mi_point_to_object(st->parent, &expect, &v);
  expect_near(point_to_space(st, v, kCoordinateEnvironment, kSpaceObject), expect, 1e-5f);
  mi_vector_to_object(st->parent, &expect, &v);
  expect_near(vector_to_space(st, v, kCoordinateEnvironment, kSpaceObject), expect, 1e-5f);
  // The camera is rigid, so the normalised query-76 rows are the conversion.
  mi_vector_from_camera(st, &expect, &v);
  expect_near(vector_from_space(st, v, kCoordinateSurface, kSpaceCamera), expect, 1e-5f);
  mi_vector_from_world(st, &expect, &v);
  expect_near(vector_from_space(st, v, kCoordinateSurface, kSpaceWorld), expect, 1e-5f);
  // Untouched: no surface, an unknown kind, or a non-world kind on an eye
  // ray in environment coordinates.
  expect_near(point_to_space(st, v, kCoordinateNone, kSpaceWorld), v, 0);
  expect_near(vector_to_space(st, v, kCoordinateSurface, 3), v, 0);
  expect_near(point_to_space(st->parent, v, kCoordinateEnvironment, kSpaceCamera), v, 0);
  mi_point_to_world(st, &expect, &v);
  expect_near(point_to_space(st->parent, v, kCoordinateEnvironment, kSpaceWorld), expect, 1e-5f);
}

TEST_F(TexspaceHostTest, BasisFollowsTheTextureAxesAndNormalWidthsTheCurvature) {
  // Tilted about x: u runs along world x, v up the slope.
  const json tilted = {1, 0, 0, 0, 0, 0.6, 0.8, 0, 0, -0.8, 0.6, 0, 0, 0.2, -0.3, 1};
  vh::ShadeWorld world = install({{"square", {{"object_to_world", tilted}}}});
  VState* st = at(world, 40.5f, 20.5f);
  const TextureSpaceContext ctx = context(st);
  VVector basis[3];
  texture_basis_vectors(st, ctx, kCoordinateSurface, 0, basis);
  // Expected in camera space: the square's object axes carried there.
  const VVector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    VVector internal, expect;
    mi_vector_from_object(st, &internal, &axes[k]);
    mi_vector_to_camera(st, &expect, &internal);
    const float len = std::sqrt(expect.x * expect.x + expect.y * expect.y + expect.z * expect.z);
    expect_near(basis[k], {expect.x / len, expect.y / len, expect.z / len}, 1e-5f);
  }
  const VVector n = texture_face_normal(st, ctx, kCoordinateSurface, 0);
  EXPECT_NE(n.z, 0.0f);
  EXPECT_EQ(n.x, 0.0f);
  // A flat square has the same normal at every vertex.
  EXPECT_EQ(normal_variation(st, ctx), 0.0f);
  EXPECT_EQ(environment_normal_width(st, ctx, kCoordinateSurface), 0.0f);
  EXPECT_NEAR(environment_normal_width(st, ctx, kCoordinateNone), 1.0f / 64, 1e-7f);
  EXPECT_EQ(environment_normal_width(st, ctx, 4), 0.0f);
}

// ---------------------------------------------------------------------------
// The XYZ generator.

class XYZGeneratorTest : public TexspaceHostTest {
 protected:
  VColor run(VState* st, void* request = nullptr) {
    VColor c{-1, -1, -1, -1};
    EXPECT_TRUE(rt().call(rt().find("xyz"), &c, st, request, VSHADER_TEXTURE));
    return c;
  }
  // Calls with a coordinate request record in the state's user pointer.
  XYZCoordRequest run_with_record(VState* st, uint16_t flags, VColor* out = nullptr) {
    XYZCoordRequest rec{};
    rec.marker = kXYZCoordMarker;
    rec.flags = flags;
    rec.footprint = rec.axis_x = rec.axis_y = rec.axis_z = VVector{-7, -7, -7};
    st->user = &rec;
    st->user_size = kCoordRequestSize;
    const VColor c = run(st);
    if (out) *out = c;
    st->user = nullptr;
    st->user_size = 0;
    return rec;
  }
};

TEST_F(XYZGeneratorTest, PlacesTheObjectPointAndReportsFootprintAndAxes) {
  add("xyz", "vrel_Utility_XYZGenerator",
      {{"coordinate_system", 0},
       {"offset", {1, 0, 0}},
       {"tiling", {2, 2, 2}},
       {"blur", 0.5},
       {"blur_offset", 0.25}});
  rt().init();
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 16.5f, 48.5f);
  const float u = 16.5f / 64, v = 48.5f / 64;
  VColor c = run(st);
  EXPECT_NEAR(c.r, 2 * u + 1, 1e-5f);
  EXPECT_NEAR(c.g, 2 * v, 1e-5f);
  EXPECT_NEAR(c.b, 0, 1e-5f);
  EXPECT_EQ(c.a, 1.0f);

  const XYZCoordRequest rec = run_with_record(st, kXYZCoordFootprint | kXYZCoordAxes);
  // Object footprint 1/64 per pixel, doubled by the tiling, then blurred.
  expect_near(rec.footprint, {0.5f * 2 / 64 + 0.25f, 0.5f * 2 / 64 + 0.25f, 0.25f}, 1e-6f);
  expect_near(rec.axis_x, {1, 0, 0}, 1e-6f);
  expect_near(rec.axis_z, {0, 0, 1}, 1e-6f);
  // Only the asked-for fields are written.
  const XYZCoordRequest axes_only =
      run_with_record(st, static_cast<uint16_t>(kXYZCoordAxes | 0x100));
  expect_near(axes_only.footprint, {-7, -7, -7}, 0);
  expect_near(axes_only.axis_y, {0, 1, 0}, 1e-6f);
}

TEST_F(XYZGeneratorTest, IgnoresForeignRecordsAndKeepsFootprintSigns) {
  add("xyz", "vrel_Utility_XYZGenerator",
      {{"coordinate_system", 1}, {"map_channel", 1}, {"angle", {0, 0, 3.14159265}}});
  rt().init();
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 40.5f, 10.5f);
  // A half turn about z: the point and its footprint change sign.
  const VColor c = run(st);
  EXPECT_NEAR(c.r, -40.5f / 64, 1e-5f);
  EXPECT_NEAR(c.g, -10.5f / 64, 1e-5f);
  const XYZCoordRequest rec = run_with_record(st, kXYZCoordFootprint);
  EXPECT_NEAR(rec.footprint.x, -1.0f / 64, 1e-6f);
  EXPECT_NEAR(rec.footprint.y, -1.0f / 64, 1e-6f);

  XYZCoordRequest other{};
  other.marker = kUVCoordMarker;
  other.flags = kXYZCoordFootprint;
  st->user = &other;
  st->user_size = kCoordRequestSize;
  run(st);
  expect_near(other.footprint, {0, 0, 0}, 0);
  other.marker = kXYZCoordMarker;
  st->user_size = 48;
  run(st);
  expect_near(other.footprint, {0, 0, 0}, 0);
  st->user = nullptr;
  st->user_size = 0;

  // A shadow ray reads the surface, but has no texture footprint.
  st->type = VRAY_SHADOW;
  const XYZCoordRequest shadow = run_with_record(st, kXYZCoordFootprint);
  expect_near(shadow.footprint, {0, 0, 0}, 0);
}

TEST_F(XYZGeneratorTest, MissingChannelsGiveTheTranslationAndWorldUsesWorldSpace) {
  add("xyz", "vrel_Utility_XYZGenerator",
      {{"coordinate_system", 1}, {"map_channel", 5}, {"offset", {1, 2, 3}}});
  add("world", "vrel_Utility_XYZGenerator", {{"coordinate_system", 3}});
  add("odd", "vrel_Utility_XYZGenerator", {{"coordinate_system", 9}, {"offset", {4, 5, 6}}});
  rt().init();
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 40.5f, 10.5f);
  VColor c = run(st);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.g, 2.0f);
  EXPECT_EQ(c.b, 3.0f);
  ASSERT_TRUE(rt().call(rt().find("odd"), &c, st, nullptr, VSHADER_TEXTURE));
  EXPECT_EQ(c.r, 4.0f);

  // World XYZ: the point in world space, with the camera footprint carried
  // into world space too.
  ASSERT_TRUE(rt().call(rt().find("world"), &c, st, nullptr, VSHADER_TEXTURE));
  VVector w;
  mi_point_to_world(st, &w, &st->point);
  EXPECT_NEAR(c.r, w.x, 1e-5f);
  EXPECT_NEAR(c.g, w.y, 1e-5f);
  EXPECT_NEAR(c.b, w.z, 1e-5f);
  XYZCoordRequest rec{};
  rec.marker = kXYZCoordMarker;
  rec.flags = kXYZCoordFootprint;
  st->user = &rec;
  st->user_size = kCoordRequestSize;
  ASSERT_TRUE(rt().call(rt().find("world"), &c, st, nullptr, VSHADER_TEXTURE));
  st->user = nullptr;
  st->user_size = 0;
  // The square lies in the world's z = 0 plane; a pixel is 1/64 across.
  EXPECT_NEAR(std::fabs(rec.footprint.x) + std::fabs(rec.footprint.y), 2.0f / 64, 1e-5f);
  EXPECT_NEAR(rec.footprint.z, 0.0f, 1e-6f);

  // A request record chooses the source: no surface gives the raw point.
  RequestRecord none{0, kCoordinateNone, 0};
  ASSERT_TRUE(rt().call(rt().find("world"), &c, st, &none, VSHADER_TEXTURE));
  EXPECT_EQ(c.r, st->point.x);
  EXPECT_EQ(c.g, st->point.y);
}

TEST_F(XYZGeneratorTest, EveryThreadKeepsItsOwnBlockUntilExit) {
  add("xyz", "vrel_Utility_XYZGenerator", {{"coordinate_system", 0}});
  rt().init();
  vh::ShadeWorld world = install(json::object());
  VState* st = at(world, 16.5f, 48.5f);
  const VColor expect = run(st);
  std::vector<std::thread> pool;
  std::atomic<int> wrong{0};
  std::latch all_started(4);  // every thread has called before any ends: a slot each
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      vh::Sample s;
      vh::RayPath p;
      VState* own = p.trace_from_raster(world, &s.context, 16.5f, 48.5f);
      for (int i = 0; i < 20; ++i) {
        VColor c{};
        rt().call(rt().find("xyz"), &c, own, nullptr, VSHADER_TEXTURE);
        if (c.r != expect.r || c.g != expect.g) ++wrong;
        if (i == 0) all_started.arrive_and_wait();
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(rt().memory.count(), 5u);
  rt().exit();
  EXPECT_EQ(rt().memory.count(), 0u);
}

}  // namespace
