// Shaders that exercise the host: the lifecycle, thread data, parameter
// evaluation and the frame helpers, each observable from a test.
#include <algorithm>
#include <cstring>

#include "frame/vrel_frame.h"
#include "vrel/light_report.h"
#include "vrel/render_elements.h"
#include "vrel/texture_requests.h"

namespace {
constexpr char kFile[] = "test_shaders";

struct IdParams {
  float id;
};
struct AddParams {
  float a, b;
};
struct ColorParams {
  VColor c;
};
struct RecordParams {
  VColor c;
  float s;
  int32_t i;
};
struct RecordResult {
  VColor c;
  float s;
  int32_t i;
};
struct ArrayParams {
  int32_t start, count;
  float slot;
  float scale;
};
struct CallParams {
  VTag target;
  int32_t mode;
};
}  // namespace

// Reports every lifecycle step as a warning, with the instance's id.
VREL_SHADER_VERSION(t_lifecycle, 1)
VREL_EXPORT void t_lifecycle_init(VState* state, IdParams* p, VBool* inst_init) {
  if (!p) {
    mi_warning("shader init");
    *inst_init = 1;
    return;
  }
  float* data = vrel::create_instance_data<float>(state, kFile, __LINE__);
  *data = vrel::ev(state, &p->id);
  mi_warning("instance init %g", *data);
}
VREL_EXPORT VBool t_lifecycle(VColor* result, VState* state, IdParams*, void*) {
  const float* data = vrel::instance_data<float>(state);
  *result = VColor{data ? *data : -1.0f, 0, 0, 1};
  return 1;
}
VREL_EXPORT void t_lifecycle_exit(VState* state, IdParams* p) {
  if (!p) {
    mi_warning("shader exit");
    return;
  }
  const float* data = vrel::instance_data<float>(state);
  mi_warning("instance exit %g", data ? *data : -1.0f);
  vrel::release_instance_data(state, kFile, __LINE__);
}

// Counts its calls per thread in thread data.
VREL_SHADER_VERSION(t_threads, 1)
VREL_EXPORT VBool t_threads(float* result, VState* state, void*, void*) {
  float* count = vrel::thread_block<float>(state, kFile, __LINE__, [](float*) {});
  *result = *count += 1.0f;
  return 1;
}
VREL_EXPORT void t_threads_exit(VState* state, void* p) {
  vrel::exit_thread_data(state, p, kFile, __LINE__);
}

// The same count's bits as an integer: far above any small cap, and another
// value at every call.
VREL_SHADER_VERSION(t_count_bits, 1)
VREL_EXPORT VBool t_count_bits(int32_t* result, VState* state, void* p, void* arg) {
  float count;
  t_threads(&count, state, p, arg);
  std::memcpy(result, &count, sizeof count);
  return 1;
}
VREL_EXPORT void t_count_bits_exit(VState* state, void* p) {
  vrel::exit_thread_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool t_add(float* result, VState* state, AddParams* p, void*) {
  *result = vrel::ev(state, &p->a) + vrel::ev(state, &p->b);
  return 1;
}

VREL_EXPORT VBool t_color(VColor* result, VState* state, ColorParams* p, void*) {
  *result = vrel::ev(state, &p->c);
  return 1;
}

// Writes nothing and fails.
VREL_EXPORT VBool t_fail(void*, VState*, void*, void*) { return 0; }

VREL_EXPORT VBool t_record(RecordResult* result, VState* state, RecordParams* p, void*) {
  result->c = vrel::ev(state, &p->c);
  result->s = vrel::ev(state, &p->s);
  result->i = vrel::ev(state, &p->i);
  return 1;
}

// The request kind of its fourth argument in r, g and b (-1 without one),
// alpha 1: a texture map that shows what its caller asked of it.
VREL_EXPORT VBool t_request_kind(VColor* result, VState*, void*, void* arg) {
  const float kind =
      arg ? static_cast<float>(static_cast<const RequestRecord*>(arg)->request_kind) : -1.0f;
  *result = VColor{kind, kind, kind, 1.0f};
  return 1;
}

// The first word of its fourth argument, or -1 without one.
VREL_EXPORT VBool t_arg(int32_t* result, VState*, void*, int32_t* arg) {
  *result = arg ? *arg : -1;
  return 1;
}

VREL_EXPORT VBool t_calltype(int32_t* result, VState* state, void*, void*) {
  int32_t type = -1;
  mi_query(VQ_FUNC_CALLTYPE, state, 0, &type, nullptr);
  *result = type;
  return 1;
}

// scale x the sum of the array's elements, each read through evaluation.
VREL_EXPORT VBool t_array(float* result, VState* state, ArrayParams* p, void*) {
  const int32_t start = vrel::ev(state, &p->start);
  const int32_t count = vrel::ev(state, &p->count);
  float sum = 0.0f;
  for (int32_t k = 0; k < count; ++k) sum += vrel::ev(state, &p->slot + start + k);
  *result = sum * vrel::ev(state, &p->scale);
  return 1;
}

// Calls `target` through one of the frame helpers: mode 0 colour, 1 scalar
// (starting from 7), 2 vector (starting from (7, 8, 9)). The result's alpha
// is the helper's boolean.
VREL_EXPORT VBool t_call(VColor* result, VState* state, CallParams* p, void*) {
  const VTag target = vrel::ev(state, &p->target);
  switch (vrel::ev(state, &p->mode)) {
    case 0: {
      VColor c{5, 5, 5, 5};
      const VBool ok = vrel::call_color_shader(&c, VSHADER_TEXTURE, state, target, nullptr);
      *result = c;
      return ok;
    }
    case 1: {
      float s = 7.0f;
      const VBool ok = vrel::call_scalar_shader(&s, VSHADER_TEXTURE, state, target, nullptr);
      *result = VColor{s, 0, 0, static_cast<float>(ok)};
      return 1;
    }
    default: {
      VVector v{7, 8, 9};
      const VBool ok = vrel::call_vector_shader(&v, VSHADER_TEXTURE, state, target, nullptr);
      *result = VColor{v.x, v.y, v.z, static_cast<float>(ok)};
      return 1;
    }
  }
}

namespace {
struct ProbeParams {
  int32_t arg_words;  // words of the fourth argument to copy, 0 to 8
  VBool fail;
};
struct ProbeResult {
  int32_t call_type;
  int32_t ray_type;
  int32_t has_arg;
  int32_t arg[8];
};
}  // namespace

// Reports the call type, the ray type and the first words of the fourth
// argument it was called with; fails when asked to.
VREL_SHADER_VERSION(t_probe, 1)
VREL_EXPORT VBool t_probe(ProbeResult* result, VState* state, ProbeParams* p, void* arg) {
  int32_t type = -1;
  mi_query(VQ_FUNC_CALLTYPE, state, 0, &type, nullptr);
  result->call_type = type;
  result->ray_type = state->type;
  result->has_arg = arg != nullptr;
  int32_t words = p->arg_words < 0 ? 0 : (p->arg_words > 8 ? 8 : p->arg_words);
  if (arg) std::memcpy(result->arg, arg, 4 * static_cast<size_t>(words));
  return p->fail ? 0 : 1;
}

// The same report for callers that call into a colour: kept in the sample's
// shader state under "t_probe"; the colour is (call type, ray type, has arg, 1).
VREL_EXPORT int t_probe_color_version(void) { return 1; }
VREL_EXPORT VBool t_probe_color(VColor* result, VState* state, ProbeParams* p, void* arg) {
  ProbeResult report{};
  const VBool ok = t_probe(&report, state, p, arg);
  mi_shaderstate_set(state, "t_probe", &report, sizeof report, VSS_LIFETIME_SAMPLE);
  *result = VColor{static_cast<float>(report.call_type), static_cast<float>(report.ray_type),
                   static_cast<float>(report.has_arg), 1.0f};
  return ok;
}

namespace {
struct UVLookupParams {
  float u, v, du, dv;
  VVector u_direction, v_direction;
};

VColor texture_at(VState* state, UVLookupRequest* request, float u, float v, float du, float dv) {
  VColor c{0, 0, 0, 0};
  if (request->filtered) {
    if (request->box_lookup) request->box_lookup(&c, state, request, u, v, du, dv);
  } else if (request->point_lookup) {
    request->point_lookup(&c, state, request, u, v);
  }
  return c;
}
}  // namespace

// A coordinate shader with fixed coordinates (u, v) and footprint (du, dv)
// that completes UV lookup requests the way a texture expects: a point
// lookup at (u, v), or a box lookup centred there of size (du, dv); for a
// bump request the intensity gradient from lookups one footprint away, and
// the surface directions, (u, v, 0) and (du, dv, 0) when the texture's
// coordinate record asks for them. Without a request it returns (u, v, 0).
VREL_SHADER_VERSION(t_uvlookup, 1)
VREL_EXPORT VBool t_uvlookup(VColor* result, VState* state, UVLookupParams* p, void* arg) {
  const float u = vrel::ev(state, &p->u), v = vrel::ev(state, &p->v);
  const float du = vrel::ev(state, &p->du), dv = vrel::ev(state, &p->dv);
  auto* request = static_cast<UVLookupRequest*>(arg);
  if (!request || request->marker != kUVLookupMarker) {
    result->r = u;
    result->g = v;
    result->b = 0.0f;
    return 1;
  }
  const RequestRecord* caller = request->caller_request;
  if (!caller || caller->request_kind == kRequestColor || caller->request_kind == kRequestMono) {
    *result = texture_at(state, request, u, v, du, dv);
    return 1;
  }
  auto* coord = static_cast<UVCoordRequest*>(state->user);
  if (coord && state->user_size == kCoordRequestSize && coord->marker == kUVCoordMarker) {
    if (coord->flags & kUVCoordDirections) {
      coord->u_direction = vrel::ev(state, &p->u_direction);
      coord->v_direction = vrel::ev(state, &p->v_direction);
    }
    if (coord->flags & kUVCoordUVW) coord->uvw = VVector{u, v, 0.0f};
    if (coord->flags & kUVCoordFootprint) coord->footprint = VVector{du, dv, 0.0f};
  }
  auto intensity = [&](float x, float y) {
    return vrel::rgb_average(texture_at(state, request, x, y, du, dv));
  };
  const float i0 = intensity(u, v);
  const float gx = du != 0.0f ? -(intensity(u + du, v) - i0) / du : 0.0f;
  const float gy = dv != 0.0f ? -(intensity(u, v + dv) - i0) / dv : 0.0f;
  *result = VColor{gx, gy, 0.0f, 0.0f};
  return 1;
}

// Reports where in the ray tree it runs as a colour: the ray type, the
// reflection level + 10 x the refraction level, and the parent's ray type
// (-1 at the root).
VREL_SHADER_VERSION(t_ray, 1)
VREL_EXPORT VBool t_ray(VColor* result, VState* state, void*, void*) {
  *result = VColor{static_cast<float>(state->type),
                   static_cast<float>(state->reflection_level + 10 * state->refraction_level),
                   state->parent ? static_cast<float>(state->parent->type) : -1.0f, 1.0f};
  return 1;
}

// A light of colour `color` that reports in the light-report record, when a
// caller set one: filled, `cosine` and `flags`.
struct ReportLightParams {
  VColor color;
  float cosine;
  int32_t flags;
};
VREL_SHADER_VERSION(t_report_light, 1)
VREL_EXPORT VBool t_report_light(VColor* result, VState* state, ReportLightParams* p, void*) {
  int size = 0;
  auto* report = static_cast<LightReport*>(mi_shaderstate_get(state, kLightReportKey, &size));
  if (report && size >= static_cast<int>(sizeof(LightReport))) {
    report->filled = 1;
    report->cosine = p->cosine;
    report->light_flags = p->flags;
  }
  *result = p->color;
  return 1;
}

// The request kind of its fourth argument k (0 without one) as the colour
// (k, 10 k, 100 k, 1).
VREL_SHADER_VERSION(t_kind_color, 1)
VREL_EXPORT VBool t_kind_color(VColor* result, VState*, void*, void* arg) {
  const float k = static_cast<float>(request_kind_of(arg));
  *result = VColor{k, 10 * k, 100 * k, 1};
  return 1;
}

namespace {
struct ElementParams {
  VColor c;
  VBool replace;
  VTag call;       // called as a material from inside the element shader
  int32_t offset;  // byte offset of a colour in the element record
};
}  // namespace

// An element shader: c plus the record's colour at `offset` (default the
// result), replacing with `replace`. Fails unless called as an element
// shader (call type 12) with its record.
VREL_SHADER_VERSION(t_element, 1)
VREL_EXPORT VBool t_element(VColor* result, VState* state, ElementParams* p,
                            ElementShaderArg* arg) {
  const int32_t offset = vrel::ev(state, &p->offset);
  if (state->call_type != VSHADER_ELEMENT || !arg || arg->zero != 0 || !arg->record || offset < 0 ||
      offset % 4 != 0 || offset > 668)
    return 0;
  if (const VTag call = vrel::ev(state, &p->call)) {
    VColor ignored{0, 0, 0, 0};
    mi_call_shader_x(&ignored, VSHADER_MATERIAL, state, call, nullptr);
  }
  const VColor c = vrel::ev(state, &p->c);
  VColor r;
  std::memcpy(&r, reinterpret_cast<const char*>(arg->record) + offset, sizeof r);
  *result = VColor{c.r + r.r, c.g + r.g, c.b + r.b, c.a + r.a};
  if (vrel::ev(state, &p->replace)) arg->record->replace = 1;
  return 1;
}

namespace {
struct FillStateParams {
  VColor c;
  float q;
  int32_t size;
};
}  // namespace

// A material that reports in the material-state block a caller set: filled,
// component k = k x c (k = 1 to 22), component 23 = q; it returns c. A size
// other than 416 replaces the block by one of that size first (its size
// word still saying 416).
VREL_SHADER_VERSION(t_fill_state, 1)
VREL_EXPORT VBool t_fill_state(VColor* result, VState* state, FillStateParams* p, void*) {
  const VColor c = vrel::ev(state, &p->c);
  const int32_t size = vrel::ev(state, &p->size);
  *result = c;
  if (size != kMaterialStateBytes && size >= 8) {
    char bytes[kMaterialStateBytes] = {};
    std::memcpy(bytes, &kMaterialStateBytes, 4);
    mi_shaderstate_set(state, kMaterialStateKey, bytes, std::min(size, kMaterialStateBytes),
                       VSS_LIFETIME_EYERAY);
    return 1;
  }
  int have = 0;
  auto* block =
      static_cast<MaterialStateBlock*>(mi_shaderstate_get(state, kMaterialStateKey, &have));
  if (!block || have < kMaterialStateBytes) return 1;
  block->filled = 1;
  for (int k = 1; k <= 20; ++k)
    block->components[k - 1] = VColor{c.r * k, c.g * k, c.b * k, c.a * k};
  block->component_21 = VColor{c.r * 21, c.g * 21, c.b * 21, c.a * 21};
  block->component_22 = VColor{c.r * 22, c.g * 22, c.b * 22, c.a * 22};
  block->component_23 = vrel::ev(state, &p->q);
  return 1;
}

namespace {
struct WhichParams {
  float id;
};
}  // namespace

// Which shader a material call reached, and how: (id, call type, the state's
// material tag, the state's environment tag).
VREL_SHADER_VERSION(t_which, 1)
VREL_EXPORT VBool t_which(VColor* result, VState* state, WhichParams* p, void*) {
  *result = VColor{vrel::ev(state, &p->id), static_cast<float>(state->call_type),
                   static_cast<float>(state->material), static_cast<float>(state->environment)};
  return 1;
}

namespace {
struct HdrSkyParams {
  VColor c;
  int32_t hdr;
};
}  // namespace

// A high-dynamic-range sky from outside the library: says so in the shader
// state ("SKY_IS_HDR" = hdr) and shows `c`.
VREL_EXPORT int t_hdr_sky_version(void) { return 1; }
VREL_EXPORT VBool t_hdr_sky(VColor* result, VState* state, HdrSkyParams* p, void*) {
  const int32_t hdr = vrel::ev(state, &p->hdr);
  mi_shaderstate_set(state, "SKY_IS_HDR", &hdr, sizeof hdr, VSS_LIFETIME_EYERAY);
  *result = vrel::ev(state, &p->c);
  return 1;
}

// The three words of the request record it was called with (-1 without
// one), and the z of the state's shading normal.
VREL_EXPORT int t_request_version(void) { return 1; }
VREL_EXPORT VBool t_request(VColor* result, VState* state, void*, const RequestRecord* req) {
  *result =
      req ? VColor{static_cast<float>(req->request_kind), static_cast<float>(req->coordinate_space),
                   static_cast<float>(req->first_texture_space_only), state->normal.z}
          : VColor{-1.0f, -1.0f, -1.0f, state->normal.z};
  return 1;
}

// Looks up the environment along the state's ray direction: the colour it
// got (starting from 0.5 grey) with the lookup's boolean as alpha. Used as a
// texture and as a light.
VREL_EXPORT int t_env_lookup_version(void) { return 1; }
VREL_EXPORT VBool t_env_lookup(VColor* result, VState* state, void*, void*) {
  VColor c{0.5f, 0.5f, 0.5f, 0.0f};
  const VBool ok = mi_trace_environment(&c, state, &state->dir);
  *result = VColor{c.r, c.g, c.b, ok ? 1.0f : 0.0f};
  return 1;
}

// Whether the renderer is final gathering (query 142) and whether the query
// answered, as red and green.
VREL_EXPORT int t_gathering_version(void) { return 1; }
VREL_EXPORT VBool t_gathering(VColor* result, VState* state, void*, void*) {
  int32_t gathering = -1;
  const VBool ok = mi_query(VQ_FINALGATHER_STATE, state, 0, &gathering, nullptr);
  *result = VColor{static_cast<float>(gathering), ok ? 1.0f : 0.0f, 0.0f, 1.0f};
  return 1;
}

// Fills its whole result (1024 bytes) with 1.0.
VREL_EXPORT int t_full_version(void) { return 1; }
VREL_EXPORT VBool t_full(float* result, VState*, void*, void*) {
  for (int i = 0; i < 256; ++i) result[i] = 1.0f;
  return 1;
}

// Fills its whole result (17 matrices) with 1.0.
VREL_EXPORT int t_big_version(void) { return 1; }
VREL_EXPORT VBool t_big(float* result, VState*, void*, void*) {
  for (int i = 0; i < 17 * 16; ++i) result[i] = 1.0f;
  return 1;
}

// As a light: where the light-ray state's ray starts (the sample on the
// light) and the light instance it names.
VREL_SHADER_VERSION(t_light_origin, 1)
VREL_EXPORT VBool t_light_origin(VColor* result, VState* state, void*, void*) {
  *result =
      VColor{state->org.x, state->org.y, state->org.z, static_cast<float>(state->light_instance)};
  return 1;
}

// As a light seen by a ray: the ray type, the call type, whether the state
// names the light instance and has no primitive, and the cosine with the normal.
VREL_SHADER_VERSION(t_emitter, 1)
VREL_EXPORT VBool t_emitter(VColor* result, VState* state, void*, void*) {
  *result = VColor{static_cast<float>(state->type), static_cast<float>(state->call_type),
                   state->light_instance && !state->pri ? 1.0f : 0.0f, state->dot_nd};
  return 1;
}

// As a projector texture: the texture coordinate it is handed, and the
// coordinate space of its request record (-1 without one) plus 10 times the
// reflection level of the state.
VREL_SHADER_VERSION(t_projected, 1)
VREL_EXPORT VBool t_projected(VColor* result, VState* state, void*, int32_t* arg) {
  const VVector t = state->tex_list ? state->tex_list[0] : VVector{-1, -1, -1};
  *result = VColor{t.x, t.y,
                   (arg ? static_cast<float>(arg[1]) : -1.0f) +
                       10.0f * static_cast<float>(state->reflection_level),
                   1.0f};
  return 1;
}
