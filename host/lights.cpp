/*
 * Creates light instances from scene descriptions, answers shader queries about them and hands out
 * light samples one call at a time. add_light checks a description, stores a light element with
 * its packed bytes and an instance that refers to it, and appends the instance's tag to a list
 * that lasts until the scene is cleared. mi_sample_light is meant to be called repeatedly: a
 * per-thread iteration, keyed by the lit state and the light, counts the samples taken until the
 * call returns 0. reset_light_sampling drops iterations whose caller stopped earlier.
 */
#include "vrelhost/lights.h"

#include <cmath>
#include <cstring>
#include <deque>

#include "vrelhost/tracer.h"

namespace vh {

namespace {

// Tags of the light instances, in the order they were added. query_lights hands out a pointer into
// this storage, so adding a light or clearing the scene can invalidate it.
std::vector<VTag> g_lights;

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

void put_int(unsigned char* bytes, size_t at, int32_t v) { std::memcpy(bytes + at, &v, 4); }
void put_vec(unsigned char* bytes, size_t at, VVector v) { std::memcpy(bytes + at, &v, 12); }

// The light element of a light instance or of a light element tag.
const LightElement* light_element(VTag tag) {
  Runtime& rt = Runtime::get();
  if (const auto* inst = rt.db.get_as<LightInstanceElement>(tag)) tag = inst->light;
  return rt.db.get_as<LightElement>(tag);
}

VBool query_light_item(VState*, VTag tag, void* result, void*) {
  const auto* inst = Runtime::get().db.get_as<LightInstanceElement>(tag);
  if (!inst) return 0;
  std::memcpy(result, &inst->light, sizeof(VTag));
  return 1;
}

// Copies kSize bytes from byte offset kOffset of the packed block, so the offsets registered below
// must match those add_light writes. A null tag stands for the light of the calling state.
template <size_t kOffset, size_t kSize>
VBool query_light_bytes(VState* state, VTag tag, void* result, void*) {
  if (!tag && state) tag = state->light_instance;
  const LightElement* l = light_element(tag);
  if (!l) return 0;
  std::memcpy(result, l->bytes + kOffset, kSize);
  return 1;
}

VBool query_light_count(VState*, VTag, void* result, void*) {
  const int32_t n = static_cast<int32_t>(g_lights.size());
  std::memcpy(result, &n, sizeof n);
  return 1;
}

VBool query_lights(VState*, VTag, void* result, void*) {
  *static_cast<const VTag**>(result) = g_lights.data();
  return 1;
}

struct Registration {
  Registration() {
    Runtime& rt = Runtime::get();
    rt.register_query(VQ_INST_ITEM, query_light_item);
    rt.register_query(VQ_LIGHT_AREA, query_light_bytes<4, 4>);
    rt.register_query(VQ_LIGHT_ORIGIN, query_light_bytes<44, 12>);
    rt.register_query(VQ_LIGHT_AREA_R_EDGE_U, query_light_bytes<72, 12>);
    rt.register_query(VQ_LIGHT_AREA_R_EDGE_V, query_light_bytes<84, 12>);
    rt.register_query(VQ_NUM_GLOBAL_LIGHTS, query_light_count);
    rt.register_query(VQ_GLOBAL_LIGHTS, query_lights);
    rt.on_clear_scene([] { g_lights.clear(); });
  }
};
// Constructing this global registers the queries during static initialisation, before any scene is
// built.
const Registration registration;

}  // namespace

VTag add_light(const LightDesc& desc, const std::string& place) {
  Runtime& rt = Runtime::get();
  const Geometry& g = geometry();
  if (!in_reach(desc.position))
    bad(place + ".position", "expected 3 numbers within the reach of the scene (up to 1e15)");
  for (int s : {desc.samples_u, desc.samples_v})
    if (s < 1 || s > 64) bad(place + ".samples", "expected 1 to 64 samples per side");
  auto element = std::make_unique<LightElement>();
  element->type = VDB_LIGHT;
  auto inst = std::make_unique<LightInstanceElement>();
  inst->type = VDB_INSTANCE;
  inst->name = desc.name;
  inst->shape = desc.shape;
  inst->shader = desc.shader;
  Mat4 to_world = desc.orientation * Mat4::translate(desc.position);
  put_int(element->bytes, 4, static_cast<int32_t>(desc.shape));
  put_vec(element->bytes, 44, VVector{0, 0, 0});
  if (desc.shape == LightShape::Rectangle) {
    if (!in_reach(desc.edge_u) || !in_reach(desc.edge_v))
      bad(place, "edges must be finite and within the reach of the scene (up to 1e15)");
    const float lu = vlength(desc.edge_u);
    const VVector x = vnormalize(desc.edge_u);
    // The part of edge_v perpendicular to edge_u, which gives the second axis. With edge_u (0,2,0)
    // and edge_v (3,1,0), x is (0,1,0), the dot product is 1 and v_perp is (3,0,0); the packed
    // edges become (2,0,0) and (1,3,0).
    const VVector v_perp = vsub(desc.edge_v, vscale(x, vdot(desc.edge_v, x)));
    // The negated comparisons reject NaN as well. The limit grows with the first edge: at length
    // 1000 the perpendicular part must exceed 0.001.
    if (!(lu > 0.0f) || !(vlength(v_perp) > 1e-6f * std::fmax(1.0f, lu)))
      bad(place, "a rectangle needs two non-parallel edges of non-zero length");
    const VVector y = vnormalize(v_perp);
    const VVector z = vcross(x, y);
    // The frame built from the edges overwrites the whole matrix, so desc.orientation has no
    // effect on a rectangle.
    const VVector rows[4] = {x, y, z, desc.position};
    for (int i = 0; i < 4; ++i) {
      to_world.m[4 * i] = rows[i].x;
      to_world.m[4 * i + 1] = rows[i].y;
      to_world.m[4 * i + 2] = rows[i].z;
      to_world.m[4 * i + 3] = i == 3 ? 1.0f : 0.0f;
    }
    put_vec(element->bytes, 72, VVector{lu, 0, 0});
    put_vec(element->bytes, 84, VVector{vdot(desc.edge_v, x), vlength(v_perp), 0});
    inst->samples_u = desc.samples_u;
    inst->samples_v = desc.samples_v;
    inst->edge_u = g.world_to_internal().vector(desc.edge_u);
    inst->edge_v = g.world_to_internal().vector(desc.edge_v);
  } else if (desc.shape != LightShape::Point) {
    set_area_shape(desc, element->bytes, *inst, place);
  }
  inst->visible = desc.visible && desc.shape != LightShape::Point;
  inst->to_world = to_world;
  // This last check comes before either element is added, while both are still owned here, so a
  // throw frees them.
  if (!to_world.inverse(&inst->from_world)) bad(place, "the light's transform is singular");
  inst->origin = g.world_to_internal().point(desc.position);
  inst->light = rt.db.add(std::move(element));
  // Read now, because inst is empty after the move on the next line.
  const bool visible = inst->visible;
  const VTag tag = rt.db.add(std::move(inst));
  g_lights.push_back(tag);
  if (visible) add_visible_light(tag);
  return tag;
}

void set_light_shader(VTag light_instance, VTag shader) {
  if (auto* inst = Runtime::get().db.get_as<LightInstanceElement>(light_instance))
    inst->shader = shader;
}

const std::vector<VTag>& global_lights() { return g_lights; }

const LightInstanceElement* find_light(VTag tag) {
  return Runtime::get().db.get_as<LightInstanceElement>(tag);
}

namespace {

// A light whose samples a state is being given, one call of mi_sample_light
// at a time. Nested lighting (a shadow shader that samples lights itself)
// keeps its own entries. The light state is made from the lit state when
// the first sample is taken; each sample then sets its ray, and what a
// light shader may leave changed in it (the cosine, the volume, the child
// and user records) is set afresh.
struct Iteration {
  const VState* state = nullptr;  // null: the entry is free
  VTag light = 0;
  int taken = 0;
  int total = 0;
  VState light_state{};
};
// Entries keep their place (a running light shader holds its light state).
thread_local std::deque<Iteration> t_iterations;
thread_local size_t t_iterations_used = 0;  // entries below this may be in use

Iteration* find_iteration(const VState* state, VTag light) {
  // Free entries have a null state, so the caller must not search for one; mi_sample_light turns a
  // null state away first.
  for (size_t i = 0; i < t_iterations_used; ++i)
    if (t_iterations[i].state == state && t_iterations[i].light == light) return &t_iterations[i];
  return nullptr;
}

// Takes the first free entry, or the one just past the used range, and grows the deque only when
// that range fills it. With three entries in use range and the second free, the second is reused
// and the range stays at three.
Iteration* start_iteration(VState* state, VTag light_instance, int total) {
  size_t i = 0;
  while (i < t_iterations_used && t_iterations[i].state) ++i;
  if (i == t_iterations.size()) t_iterations.emplace_back();
  if (i == t_iterations_used) ++t_iterations_used;
  Iteration& it = t_iterations[i];
  it.state = state;
  it.light = light_instance;
  it.taken = 0;
  it.total = total;
  it.light_state = *state;
  return &it;
}

// Frees the entry and then shrinks the range past free entries at its end. A free entry below a
// busy one stays in range until that one finishes.
void finish_iteration(Iteration* it) {
  it->state = nullptr;
  while (t_iterations_used > 0 && !t_iterations[t_iterations_used - 1].state) --t_iterations_used;
}

// Picks a random point in cell k of the grid of samples, with k running along u first. For 4 by 2
// samples, k = 6 is column 2, row 1; if both random numbers are 0.5, su is 0.125 and sv 0.25,
// measured from the rectangle's centre.
VVector sample_position(const LightInstanceElement& l, int k, VVector point) {
  if (l.shape == LightShape::Point) return l.origin;
  if (l.shape != LightShape::Rectangle) return area_sample_position(l, k, point);
  SampleRng& rng = sample_rng();
  const int i = k % l.samples_u, j = k / l.samples_u;
  const float su = (static_cast<float>(i) + rng.next()) / static_cast<float>(l.samples_u) - 0.5f;
  const float sv = (static_cast<float>(j) + rng.next()) / static_cast<float>(l.samples_v) - 0.5f;
  return vadd(l.origin, vadd(vscale(l.edge_u, su), vscale(l.edge_v, sv)));
}

}  // namespace

// Without this, an unfinished iteration would be resumed by a later state that happens to have the
// same address. It affects the calling thread only and keeps the deque's storage.
void reset_light_sampling() {
  for (size_t i = 0; i < t_iterations_used; ++i) t_iterations[i].state = nullptr;
  t_iterations_used = 0;
}

}  // namespace vh

extern "C" VBool mi_sample_light(VColor* result, VVector* direction, float* dot_nl, VState* state,
                                 VTag light_instance, int* samples) {
  using namespace vh;
  const LightInstanceElement* l = find_light(light_instance);
  if (!result || !state || !l) {
    if (samples) *samples = 0;
    return 0;
  }
  Iteration* it = find_iteration(state, light_instance);
  if (!it) it = start_iteration(state, light_instance, l->samples_u * l->samples_v);
  // Without a primitive there is no surface to be behind, so light from any side counts and the
  // cosine may be negative.
  const bool on_surface = state->pri != nullptr;
  // Skipped samples count as taken, so dividing the sum by the final *samples averages over the
  // whole light. If 3 of 8 are skipped, the caller gets 5 results and then a count of 8.
  while (it->taken < it->total) {
    const VVector pos = sample_position(*l, it->taken++, state->point);
    const VVector to_light = vsub(pos, state->point);
    const float dist = vlength(to_light);
    // Guards the division below and also skips a NaN distance.
    if (!(dist > 0.0f)) continue;
    const VVector ldir = vscale(to_light, 1.0f / dist);
    const float cos_nl = vdot(state->normal, ldir);
    if (on_surface && !(cos_nl > 0.0f)) continue;  // behind the surface
    VState& ls = it->light_state;
    ls.parent = state;
    ls.child = nullptr;
    ls.type = VRAY_LIGHT;
    ls.light_instance = light_instance;
    ls.volume = state->volume;
    // The light ray starts at the light and runs towards the lit point, opposite to the direction
    // returned to the caller.
    ls.org = pos;
    ls.dir = vscale(ldir, -1.0f);
    ls.dist = dist;
    ls.dot_nd = cos_nl;
    ls.user = nullptr;
    ls.user_size = 0;
    // The shader writes to a local colour, so a rejected sample leaves *result untouched.
    VColor c{0, 0, 0, 0};
    ++thread_trace_counts().rays[VRAY_LIGHT];
    if (Runtime::get().call_color(l->shader, &c, &ls, VSHADER_LIGHT) != 1) continue;
    *result = c;
    if (direction) *direction = ldir;
    if (dot_nl) *dot_nl = cos_nl;
    if (samples) *samples = it->taken;
    return 1;
  }
  if (samples) *samples = it->total;
  finish_iteration(it);
  return 0;
}
