#include "vrelhost/tracer.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>

#include "vrelhost/lights.h"

namespace vh {

struct Tracer::SkipContext {
  RTCIntersectContext context;
  unsigned geometry;
  unsigned primitive;
  // For shadow rays: 1 for each geometry id whose material has a shadow
  // shader, and whether the ray met one.
  const uint8_t* filtering = nullptr;
  bool met_filtering = false;
};

namespace {

// Nested traces of one thread beyond which a trace returns false (runaway
// recursion of shaders that trace from every hit).
constexpr size_t kMaxNesting = 64;
// Occluders a shadow ray passes through before it counts as blocked.
constexpr int kMaxShadowHits = 64;

std::atomic<bool> g_timing{false};

struct Node {
  VState state{};
  Hit hit;
};

// The calling thread's ray-tree states. Nodes never move, so parent pointers
// and texture lists stay valid while a trace is under way.
struct ThreadTrace {
  std::deque<Node> nodes;
  size_t used = 0;
  size_t lens = 0;  // index of the next lens shader of the sample
  Node probe;       // the child state filled by probe rays
};
// Reached through a plain pointer, so that the many reads on every ray need
// no thread-local initialisation check; made on a thread's first trace and
// deleted when the thread ends.
constinit thread_local ThreadTrace* t_trace_ptr = nullptr;

struct ThreadTraceOwner {
  ~ThreadTraceOwner() {
    delete t_trace_ptr;
    t_trace_ptr = nullptr;
  }
};

[[gnu::noinline]] ThreadTrace& make_thread_trace() {
  thread_local ThreadTraceOwner owner;
  (void)owner;
  t_trace_ptr = new ThreadTrace;
  return *t_trace_ptr;
}

inline ThreadTrace& thread_trace() {
  ThreadTrace* t = t_trace_ptr;
  return t ? *t : make_thread_trace();
}

std::vector<VTag> g_lenses;

class NodeScope {
 public:
  NodeScope() {
    ThreadTrace& t = thread_trace();
    if (t.used >= kMaxNesting) return;
    if (t.used == t.nodes.size()) t.nodes.emplace_back();
    node_ = &t.nodes[t.used++];
  }
  ~NodeScope() {
    if (node_) --t_trace_ptr->used;
  }
  Node* get() const { return node_; }

 private:
  Node* node_ = nullptr;
};

// Rejects the one triangle a secondary ray leaves.
void skip_filter(const RTCFilterFunctionNArguments* args) {
  const auto* skip = reinterpret_cast<const Tracer::SkipContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] != -1) continue;
    if (RTCHitN_geomID(args->hit, args->N, i) == skip->geometry &&
        RTCHitN_primID(args->hit, args->N, i) == skip->primitive)
      args->valid[i] = 0;
  }
}

// Rejects the triangle a shadow ray leaves; a triangle with a shadow shader
// ends the query like a blocker, noted as met.
void shadow_filter(const RTCFilterFunctionNArguments* args) {
  auto* ctx = reinterpret_cast<Tracer::SkipContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] != -1) continue;
    const unsigned geom = RTCHitN_geomID(args->hit, args->N, i);
    if (geom == ctx->geometry && RTCHitN_primID(args->hit, args->N, i) == ctx->primitive) {
      args->valid[i] = 0;
    } else if (ctx->filtering[geom]) {
      ctx->met_filtering = true;
    }
  }
}

// A start distance that clears the rounding of the origin's coordinates.
float start_distance(VVector org) {
  const float m = std::fmax(std::fabs(org.x), std::fmax(std::fabs(org.y), std::fabs(org.z)));
  return 1e-5f * (1.0f + m);
}

void count_ray(int type) {
  if (type >= 0 && type < 7)
    ++t_trace_counts.rays[type];
  else if (type == VRAY_FINALGATHER)
    ++t_trace_counts.rays[TraceCounts::kFinalGather];
}

void black(VColor* c) { *c = VColor{0, 0, 0, 0}; }

// Only material elements carry the material type, so the cast needs no RTTI
// (this runs for every hit and shadow occluder).
const MaterialElement* material_of(VTag tag) {
  Element* e = Runtime::get().db.get(tag);
  return e && e->type == VDB_MATERIAL ? static_cast<const MaterialElement*>(e) : nullptr;
}

// Calls the environment shader of a state whose ray hit nothing.
VBool call_environment(VColor* result, VState* state) {
  if (!state->environment) {
    black(result);
    return 0;
  }
  return Runtime::get().call_color(state->environment, result, state, VSHADER_ENVIRONMENT);
}

// Shades a state filled with a hit: the surface shader of the instance's material.
VBool shade_hit(VColor* result, VState* state, const Hit& hit) {
  state->material = hit.inst->material;
  const MaterialElement* m = material_of(state->material);
  if (!m || !m->shaders.surface) {
    *result = VColor{0, 0, 0, 1};
    return 1;
  }
  return Runtime::get().call_color(m->shaders.surface, result, state, VSHADER_MATERIAL);
}

bool depth_allows(const VState* parent, int type) {
  const VOptions* o = parent->options;
  if (!o) return true;
  if (!o->trace && type != VRAY_EYE) return false;
  // Gathering is one bounce from any level; it raises no level itself.
  if (type == VRAY_FINALGATHER) return true;
  const int refl = parent->reflection_level, refr = parent->refraction_level;
  if (o->trace_depth >= 0 && refl + refr >= o->trace_depth) return false;
  if (type == VRAY_REFLECT) return refl < o->reflection_depth;
  return refr < o->refraction_depth;
}

// Traces a ray spawned at parent's hit and shades what it meets.
VBool trace_child(VColor* result, VState* parent, int type, VVector dir) {
  if (!parent || !depth_allows(parent, type)) {
    black(result);
    return 0;
  }
  NodeScope scope;
  Node* n = scope.get();
  if (!n) {
    black(result);
    return 0;
  }
  make_child_state(&n->state, parent, type, dir);
  VState* st = &n->state;
  st->environment = parent->environment;
  st->volume = parent->volume;
  count_ray(type);
  const bool left_surface = parent->pri != nullptr;
  const bool hit = tracer().intersect(
      st->org, st->dir, start_distance(st->org), std::numeric_limits<double>::infinity(), &n->hit,
      left_surface ? parent->instance : 0, left_surface ? parent->pri_idx : -1);
  EmitterHit e;
  if (intersect_visible_lights(st->org, st->dir, start_distance(st->org),
                               hit ? n->hit.t : std::numeric_limits<double>::infinity(),
                               emitter_of(parent), &e))
    return shade_emitter(result, st, e);
  if (hit) {
    fill_state(st, n->hit);
    return shade_hit(result, st, n->hit);
  }
  n->hit.clear();
  if (type == VRAY_FINALGATHER) st->point = st->org;
  return call_environment(result, st);
}

VBool trace_scene_eye(VColor* result, VState* state, VVector org, VVector dir) {
  state->org = org;
  state->dir = vnormalize(dir);
  count_ray(VRAY_EYE);
  // The hit stays in the calling state after the trace; its texture list
  // points into this thread's eye hit, valid until the next eye trace.
  static thread_local Hit eye_hit;
  const bool hit = tracer().intersect(state->org, state->dir, 0.0,
                                      std::numeric_limits<double>::infinity(), &eye_hit);
  EmitterHit e;
  if (intersect_visible_lights(state->org, state->dir, 0.0,
                               hit ? eye_hit.t : std::numeric_limits<double>::infinity(), 0, &e))
    return shade_emitter(result, state, e);
  if (hit) {
    fill_state(state, eye_hit);
    return shade_hit(result, state, eye_hit);
  }
  clear_hit(state);
  return call_environment(result, state);
}

}  // namespace

// What mi_trace_eye does: the next lens shader, or the scene.
VBool trace_eye(VColor* result, VState* state, const VVector* origin, const VVector* direction) {
  if (!origin || !direction) {
    black(result);
    return 0;
  }
  ThreadTrace& t = thread_trace();
  if (t.lens < g_lenses.size()) {
    const VTag lens = g_lenses[t.lens++];
    state->org = *origin;
    state->dir = vnormalize(*direction);
    const VBool ok = Runtime::get().call_color(lens, result, state, VSHADER_LENS);
    --t.lens;
    return ok;
  }
  return trace_scene_eye(result, state, *origin, *direction);
}

VBool trace_secondary(VColor* result, VState* parent, int type, VVector dir) {
  return trace_child(result, parent, type, dir);
}

void TraceCounts::add(const TraceCounts& o) {
  for (int i = 0; i < 9; ++i) rays[i] += o.rays[i];
  embree_ns += o.embree_ns;
}

constinit thread_local TraceCounts t_trace_counts;
void set_trace_timing(bool on) { g_timing.store(on); }

// ---------------------------------------------------------------------------

VTag add_material(const std::string& name, const MaterialShaders& shaders) {
  auto e = std::make_unique<MaterialElement>();
  e->type = VDB_MATERIAL;
  e->name = name;
  e->shaders = shaders;
  return Runtime::get().db.add(std::move(e));
}

Tracer::~Tracer() { clear(); }

void Tracer::clear() {
  if (scene_) rtcReleaseScene(static_cast<RTCScene>(scene_));
  if (filtering_scene_) rtcReleaseScene(static_cast<RTCScene>(filtering_scene_));
  if (device_) rtcReleaseDevice(static_cast<RTCDevice>(device_));
  scene_ = filtering_scene_ = device_ = nullptr;
  instance_of_geometry_.clear();
  geometry_of_instance_.clear();
  filtering_.clear();
}

void Tracer::build() {
  clear();
  // One build thread: the BVH is then the same on every run whatever the
  // machine's load, and Embree starts no threads of its own.
  RTCDevice device = rtcNewDevice("threads=1");
  auto new_scene = [device] {
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    return scene;
  };
  RTCScene scene = new_scene();
  // The triangles whose material has a shadow shader, once more in a BVH of
  // their own under the same geometry ids (created when the first is met).
  RTCScene filtering = nullptr;
  const Geometry& g = geometry();
  for (VTag tag : g.instances()) {
    const ObjectInstanceElement* inst = g.instance(tag);
    if (!inst || !inst->obj) continue;
    const Mesh& mesh = inst->obj->mesh;
    const Mat4& o2i = inst->to_internal;
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0,
                                                          RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                          mesh.positions.size()));
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      const VVector p = o2i.point(mesh.positions[i]);
      v[3 * i] = p.x;
      v[3 * i + 1] = p.y;
      v[3 * i + 2] = p.z;
    }
    auto* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                3 * sizeof(unsigned), mesh.triangles.size()));
    for (size_t k = 0; k < mesh.triangles.size(); ++k)
      for (int j = 0; j < 3; ++j) idx[3 * k + j] = mesh.triangles[k][j];
    rtcCommitGeometry(geom);
    const unsigned id = rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    const MaterialElement* m = material_of(inst->material);
    if (m && m->shaders.shadow) {
      if (!filtering) filtering = new_scene();
      RTCGeometry copy = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      rtcSetSharedGeometryBuffer(copy, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, v, 0,
                                 3 * sizeof(float), mesh.positions.size());
      rtcSetSharedGeometryBuffer(copy, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, idx, 0,
                                 3 * sizeof(unsigned), mesh.triangles.size());
      rtcCommitGeometry(copy);
      rtcAttachGeometryByID(filtering, copy, id);
      rtcReleaseGeometry(copy);
    }
    if (instance_of_geometry_.size() <= id) instance_of_geometry_.resize(id + 1, 0);
    instance_of_geometry_[id] = tag;
    geometry_of_instance_[tag] = id;
    if (filtering_.size() <= id) filtering_.resize(id + 1, 0);
    filtering_[id] = m && m->shaders.shadow ? 1 : 0;
  }
  rtcCommitScene(scene);
  if (filtering) rtcCommitScene(filtering);
  device_ = device;
  scene_ = scene;
  filtering_scene_ = filtering;
  Runtime::get().eye_tracer = trace_eye;
}

namespace {

// The ray of a query; false (nothing to trace) for a ray the BVH cannot take.
bool make_ray(VVector org, VVector dir, double tmin, double tmax, RTCRay* ray) {
  // Rays from shaders may start anywhere: those the BVH cannot take (far or
  // not finite) meet nothing.
  if (!in_reach(org) || !in_reach(dir) || !(tmin >= 0.0) || !(tmax > tmin)) return false;
  ray->org_x = org.x;
  ray->org_y = org.y;
  ray->org_z = org.z;
  ray->dir_x = dir.x;
  ray->dir_y = dir.y;
  ray->dir_z = dir.z;
  ray->tnear = static_cast<float>(tmin);
  ray->tfar = tmax > 3.0e38 ? std::numeric_limits<float>::infinity() : static_cast<float>(tmax);
  ray->time = 0.0f;
  ray->mask = 0xFFFFFFFFu;
  ray->id = 0;
  ray->flags = 0;
  return true;
}

// Runs an Embree query, timing it when timing is on.
template <class Query>
void timed(Query&& query) {
  if (g_timing.load(std::memory_order_relaxed)) {
    const auto t0 = std::chrono::steady_clock::now();
    query();
    t_trace_counts.embree_ns += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count());
  } else {
    query();
  }
}

}  // namespace

void Tracer::init_context(SkipContext* ctx, VTag skip_instance, int32_t skip_triangle) const {
  rtcInitIntersectContext(&ctx->context);
  ctx->geometry = RTC_INVALID_GEOMETRY_ID;
  ctx->primitive = 0;
  if (skip_instance && skip_triangle >= 0) {
    if (auto it = geometry_of_instance_.find(skip_instance); it != geometry_of_instance_.end())
      ctx->geometry = it->second;
    ctx->primitive = static_cast<unsigned>(skip_triangle);
    if (ctx->geometry != RTC_INVALID_GEOMETRY_ID) ctx->context.filter = skip_filter;
  }
}

bool Tracer::intersect(VVector org, VVector dir, double tmin, double tmax, Hit* hit,
                       VTag skip_instance, int32_t skip_triangle) const {
  RTCRayHit rh;
  if (!scene_ || !make_ray(org, dir, tmin, tmax, &rh.ray)) return false;
  SkipContext ctx;
  init_context(&ctx, skip_instance, skip_triangle);
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  timed([&] { rtcIntersect1(static_cast<RTCScene>(scene_), &ctx.context, &rh); });
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID || rh.hit.geomID >= instance_of_geometry_.size())
    return false;
  return geometry().make_hit(instance_of_geometry_[rh.hit.geomID],
                             static_cast<int32_t>(rh.hit.primID), rh.hit.u, rh.hit.v, rh.ray.tfar,
                             hit);
}

Tracer::Occlusion Tracer::occlusion(VVector org, VVector dir, double tmin, double tmax,
                                    VTag skip_instance, int32_t skip_triangle) const {
  RTCRay ray;
  if (!scene_ || !make_ray(org, dir, tmin, tmax, &ray)) return Occlusion::Clear;
  SkipContext ctx;
  init_context(&ctx, skip_instance, skip_triangle);
  if (filtering_scene_) {
    // A triangle with a shadow shader ends the query, remembered.
    ctx.filtering = filtering_.data();
    ctx.context.filter = shadow_filter;
  }
  const RTCRay start = ray;
  timed([&] { rtcOccluded1(static_cast<RTCScene>(scene_), &ctx.context, &ray); });
  // Embree marks an occluded ray with a far distance of minus infinity.
  if (ctx.met_filtering) return Occlusion::Filtered;
  if (!(ray.tfar < 0.0f)) return Occlusion::Clear;
  if (!filtering_scene_) return Occlusion::Blocked;
  // A blocker was met before any triangle with a shadow shader was: whether
  // one lies on the ray at all decides.
  ray = start;
  ctx.context.filter = ctx.geometry != RTC_INVALID_GEOMETRY_ID ? skip_filter : nullptr;
  timed([&] { rtcOccluded1(static_cast<RTCScene>(filtering_scene_), &ctx.context, &ray); });
  return ray.tfar < 0.0f ? Occlusion::Filtered : Occlusion::Blocked;
}

Tracer& tracer() {
  static Tracer* t = new Tracer();  // never destroyed, like the runtime
  return *t;
}

// ---------------------------------------------------------------------------

void set_lens_shaders(std::vector<VTag> lenses) { g_lenses = std::move(lenses); }

VBool render_eye_sample(VColor* result, VState* state) {
  thread_trace().lens = 0;
  const VVector org = state->org, dir = state->dir;
  return trace_eye(result, state, &org, &dir);
}

namespace {

struct Registration {
  Registration() {
    Runtime& rt = Runtime::get();
    rt.on_clear_scene([] {
      tracer().clear();
      g_lenses.clear();
    });
  }
};
const Registration registration;

}  // namespace

// ---------------------------------------------------------------------------

void SampleRng::seed(uint64_t a, uint64_t b) {
  state_ = 0;
  inc_ = (b << 1u) | 1u;
  next();
  state_ += a;
  next();
}

constinit thread_local SampleRng t_sample_rng;

}  // namespace vh

// ---------------------------------------------------------------------------
// The renderer's trace and material-call functions.

using vh::Runtime;

extern "C" {

VBool mi_trace_reflection(VColor* result, VState* state, const VVector* direction) {
  if (!result) return 0;
  if (!direction) {
    vh::black(result);
    return 0;
  }
  return vh::trace_child(result, state, VRAY_REFLECT, *direction);
}

VBool mi_trace_refraction(VColor* result, VState* state, const VVector* direction) {
  if (!result) return 0;
  if (!direction) {
    vh::black(result);
    return 0;
  }
  return vh::trace_child(result, state, VRAY_REFRACT, *direction);
}

VBool mi_trace_transparent(VColor* result, VState* state) {
  if (!result) return 0;
  if (!state) {
    vh::black(result);
    return 0;
  }
  return vh::trace_child(result, state, VRAY_TRANSPARENT, state->dir);
}

VBool mi_trace_environment(VColor* result, VState* state, const VVector* direction) {
  if (!result) return 0;
  if (!state || !direction) {
    vh::black(result);
    return 0;
  }
  vh::NodeScope scope;
  vh::Node* n = scope.get();
  if (!n) {
    vh::black(result);
    return 0;
  }
  vh::make_child_state(&n->state, state, VRAY_ENVIRONMENT, *direction);
  n->state.org = state->point;
  n->state.environment = state->environment;
  vh::count_ray(VRAY_ENVIRONMENT);
  return vh::call_environment(result, &n->state);
}

// `state` is a light-ray state (mi_sample_light): the lit point, and the
// light sample at the ray origin. Occluders with a shadow shader in their
// material filter the colour in turn, nearest first; any other occluder
// blocks the light.
VBool mi_trace_shadow(VColor* result, VState* state) {
  if (!result || !state) return 0;
  if (state->options && !state->options->shadow) return 1;
  vh::count_ray(VRAY_SHADOW);
  const VVector to_light = vh::vsub(state->org, state->point);
  const double dist = vh::vlength(to_light);
  if (!(dist > 0.0)) return 1;
  const VVector dir = vh::vscale(to_light, static_cast<float>(1.0 / dist));
  vh::NodeScope scope;
  vh::Node* n = scope.get();
  if (!n) return 1;
  VTag skip_inst = state->pri ? state->instance : 0;
  int32_t skip_tri = state->pri ? state->pri_idx : -1;
  VVector from = state->point;
  // Without an occluder that has a shadow shader on the way, the order of
  // the occluders does not matter: any one blocks the light.
  const vh::Tracer& tracer = vh::tracer();
  switch (tracer.occlusion(from, dir, vh::start_distance(from), dist * (1.0 - 1e-6), skip_inst,
                           skip_tri)) {
    case vh::Tracer::Occlusion::Clear: return 1;
    case vh::Tracer::Occlusion::Blocked: *result = VColor{0, 0, 0, result->a}; return 0;
    case vh::Tracer::Occlusion::Filtered: break;
  }
  double travelled = 0.0;
  for (int k = 0; k < vh::kMaxShadowHits; ++k) {
    const double left = dist - travelled;
    if (!tracer.intersect(from, dir, vh::start_distance(from), left * (1.0 - 1e-6), &n->hit,
                          skip_inst, skip_tri))
      return 1;
    const vh::MaterialElement* m = vh::material_of(n->hit.inst->material);
    if (!m || !m->shaders.shadow) {
      *result = VColor{0, 0, 0, result->a};
      return 0;
    }
    vh::make_child_state(&n->state, state, VRAY_SHADOW, dir);
    n->state.org = from;
    n->state.light_instance = state->light_instance;
    vh::fill_state(&n->state, n->hit);
    n->state.material = n->hit.inst->material;
    if (!Runtime::get().call_color(m->shaders.shadow, result, &n->state, VSHADER_SHADOW) ||
        (result->r == 0.0f && result->g == 0.0f && result->b == 0.0f)) {
      *result = VColor{0, 0, 0, result->a};
      return 0;
    }
    travelled += n->hit.t;
    from = n->hit.point;
    skip_inst = n->hit.instance;
    skip_tri = n->hit.triangle;
  }
  *result = VColor{0, 0, 0, result->a};
  return 0;
}

// Fills the state's child state with the hit along the ray, shading nothing.
// The primitive being shaded is left out only while the state names it.
VBool mi_trace_probe(VState* state, const VVector* direction, const VVector* origin) {
  if (!state || !direction || !origin) return 0;
  vh::Node& n = vh::thread_trace().probe;
  ++vh::t_trace_counts.rays[vh::TraceCounts::kProbe];
  vh::make_child_state(&n.state, state, VRAY_SHADOW, *direction);
  n.state.org = *origin;
  state->child = &n.state;
  const bool skip = state->pri != nullptr;
  const VTag skip_inst = skip ? state->instance : 0;
  const int32_t skip_tri = skip ? state->pri_idx : -1;
  const double far = std::numeric_limits<double>::infinity();
  // Scenes without a BVH (the samples of vrel-shade) probe the plain geometry.
  const bool hit =
      vh::tracer().built()
          ? vh::tracer().intersect(*origin, n.state.dir, 0.0, far, &n.hit, skip_inst, skip_tri)
          : vh::geometry().intersect(*origin, n.state.dir, 0.0, far, &n.hit, skip_inst, skip_tri);
  if (hit) {
    vh::fill_state(&n.state, n.hit);
    return 1;
  }
  n.hit.clear();
  vh::clear_hit(&n.state);
  return 0;
}

void mi_flush_cache(VState*) {}

namespace {

VBool call_material_shader(void* result, VState* state, VTag vh::MaterialShaders::*which,
                           int call_type) {
  if (!result || !state) return 0;
  const vh::MaterialElement* m = vh::material_of(state->material);
  if (!m || !(m->shaders.*which)) return 0;
  return Runtime::get().call_color(m->shaders.*which, static_cast<VColor*>(result), state,
                                   call_type);
}

}  // namespace

VBool mi_call_material(VColor* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::surface, VSHADER_MATERIAL);
}

VBool mi_call_shadow_material(VColor* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::shadow, VSHADER_SHADOW);
}

VBool mi_call_environment_material(VColor* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::environment,
                              VSHADER_ENVIRONMENT);
}

VBool mi_call_volume_material(VColor* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::volume, VSHADER_VOLUME);
}

VBool mi_call_photon_material(void* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::photon, VSHADER_PHOTON);
}

VBool mi_call_photonvol_material(void* result, VState* state) {
  return call_material_shader(result, state, &vh::MaterialShaders::photonvol, VSHADER_PHOTONVOL);
}

}  // extern "C"
