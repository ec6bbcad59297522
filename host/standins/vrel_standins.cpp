// Stand-in shaders of the preview renderer, for what the library expects
// the scene to bring from outside: a surface material that consumes the
// values of the conversion records and of textures, two lights and an
// element shader of the render elements. They are written against the
// renderer interface only, like any third-party shader, and are deliberately
// small: a Lambert and Blinn surface with mirror reflection, refraction and
// transparency, a point light, a rectangular area light, and an element
// shader that picks one colour of the element record. They are not part of
// the library and are replaced by the library's own lights where those exist.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "frame/vector_math.h"
#include "frame/vrel_frame.h"

using vrel::clamp;
using vrel::dot;
using vrel::lerp;
using vrel::normalize;

namespace {

struct MaterialParams {
  VColor diffuse;
  VColor ambient;
  VColor specular;
  float shininess;
  VColor reflection;
  VColor refraction;
  float ior;
  VColor transparency;
  int32_t lights_start;
  int32_t lights_count;
  VTag lights_slot;
};

struct LightParams {
  VColor color;
  float intensity;
  VBool inverse_square;
  VBool shadow;
};

bool black(const VColor& c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; }

// a * (1 - w) + b * w, per channel of w; alpha from a.
VColor blend(const VColor& a, const VColor& b, const VColor& w) {
  return {lerp(a.r, b.r, w.r), lerp(a.g, b.g, w.g), lerp(a.b, b.b, w.b), a.a};
}

// The light falling on the point from one light, times the surface's
// diffuse and specular response, averaged over the light's samples. When
// `parts` is given, the diffuse and specular shares are added to it as well.
VColor light_contribution(VState* state, VTag light, const VColor& diffuse, const VColor& specular,
                          float shininess, VColor parts[2] = nullptr) {
  VColor sum{0, 0, 0, 0}, c;
  VColor d{0, 0, 0, 0}, sp{0, 0, 0, 0};
  VVector to_light;
  float cos_nl = 0.0f;
  int samples = 0;
  const bool has_specular = !black(specular);
  while (mi_sample_light(&c, &to_light, &cos_nl, state, light, &samples)) {
    float s = 0.0f;
    if (has_specular) {
      const VVector h = normalize(to_light + state->dir * -1.0f);
      const float nh = dot(state->normal, h);
      if (nh > 0.0f) s = std::pow(nh, shininess);
    }
    sum.r += c.r * (diffuse.r * cos_nl + specular.r * s);
    sum.g += c.g * (diffuse.g * cos_nl + specular.g * s);
    sum.b += c.b * (diffuse.b * cos_nl + specular.b * s);
    if (parts) {
      d += VColor{c.r * diffuse.r * cos_nl, c.g * diffuse.g * cos_nl, c.b * diffuse.b * cos_nl, 0};
      sp += VColor{c.r * specular.r * s, c.g * specular.g * s, c.b * specular.b * s, 0};
    }
  }
  const float inv = samples > 1 ? 1.0f / static_cast<float>(samples) : 1.0f;
  if (samples > 1) {
    sum.r *= inv;
    sum.g *= inv;
    sum.b *= inv;
  }
  if (parts) {
    parts[0] += d * inv;
    parts[1] += sp * inv;
  }
  return sum;
}

// The lights the material names, or every light of the scene when it names none.
int material_lights(VState* state, MaterialParams* p, const VTag** lights) {
  // Arrays are read in place: their elements cannot be attached. Only the
  // elements inside the instance's parameter area are read.
  if (p->lights_count > 0) {
    const vrel::ArrayRange r =
        vrel::array_range(state, p->lights_start, p->lights_count,
                          offsetof(MaterialParams, lights_slot), sizeof(VTag), INT32_MAX);
    *lights = &p->lights_slot + r.start;
    return r.count;
  }
  int count = 0;
  if (!mi_query(VQ_NUM_GLOBAL_LIGHTS, state, 0, &count, nullptr) || count <= 0) return 0;
  if (!mi_query(VQ_GLOBAL_LIGHTS, state, 0, lights, nullptr)) return 0;
  return count;
}

VVector mirror(VVector d, VVector n) { return d + n * (-2.0f * dot(d, n)); }

// The material-state block a caller set for this sample ("miWMST": 416
// bytes, its size first), for render elements, or null.
char* material_state(VState* state) {
  if (state->type == VRAY_SHADOW) return nullptr;
  int size = 0;
  char* block = static_cast<char*>(mi_shaderstate_get(state, "miWMST", &size));
  int32_t words;
  if (!block || size < 416) return nullptr;
  std::memcpy(&words, block, 4);
  return words == 416 ? block : nullptr;
}

// The parts of the surface's colour it reports there, as components (1 to
// 22, colours at byte 28 + 16 (k - 1)): 1 diffuse light (with the ambient),
// 4 specular light, 7 reflection, 10 refraction, 20 transparency, each as
// much of it as reaches the result, so that they add up to the result; and
// 16 the diffuse colour.
struct Parts {
  VColor light[2] = {};  // diffuse, specular
  VColor reflection{}, refraction{}, transparency{};
  // What a blend by w leaves of the parts so far.
  void keep(const VColor& w) {
    const VColor k{1.0f - w.r, 1.0f - w.g, 1.0f - w.b, 1.0f};
    for (VColor* c : {&light[0], &light[1], &reflection, &refraction}) {
      c->r *= k.r;
      c->g *= k.g;
      c->b *= k.b;
    }
  }
};

void report(char* block, const Parts& parts, const VColor& diffuse) {
  const int32_t filled = 1;
  std::memcpy(block + 4, &filled, 4);
  // Every part is of an opaque surface: alpha 1.
  auto put = [block](int k, const VColor& c) {
    const VColor opaque{c.r, c.g, c.b, 1.0f};
    std::memcpy(block + 28 + 16 * (k - 1), &opaque, 16);
  };
  put(1, parts.light[0]);
  put(4, parts.light[1]);
  put(7, parts.reflection);
  put(10, parts.refraction);
  put(20, parts.transparency);
  put(16, diffuse);
}

// Refraction of unit d through unit n (facing d's origin), eta = n1 / n2.
bool refract(VVector d, VVector n, float eta, VVector* out) {
  const float cosi = -dot(n, d);
  const float k = 1.0f - eta * eta * (1.0f - cosi * cosi);
  if (k < 0.0f) return false;
  *out = normalize(d * eta + n * (eta * cosi - std::sqrt(k)));
  return true;
}

}  // namespace

VREL_SHADER_VERSION(vrel_standin_material, 1)

VREL_EXPORT VBool vrel_standin_material(VColor* result, VState* state, MaterialParams* p, void*) {
  const VColor transparency = clamp(vrel::ev(state, &p->transparency), 0.0f, 1.0f);
  const VColor refraction = clamp(vrel::ev(state, &p->refraction), 0.0f, 1.0f);
  if (state->type == VRAY_SHADOW) {
    // As a shadow shader: light passes through what the surface lets through.
    const VColor pass{std::fmin(1.0f, transparency.r + refraction.r),
                      std::fmin(1.0f, transparency.g + refraction.g),
                      std::fmin(1.0f, transparency.b + refraction.b), 1.0f};
    result->r *= pass.r;
    result->g *= pass.g;
    result->b *= pass.b;
    return !black(*result);
  }
  const VColor diffuse = vrel::ev(state, &p->diffuse);
  const VColor ambient = vrel::ev(state, &p->ambient);
  // A final-gather ray asks only for the light the surface scatters diffusely.
  const bool gather_ray = state->type == VRAY_FINALGATHER;
  const VColor specular = gather_ray ? VColor{0, 0, 0, 1} : vrel::ev(state, &p->specular);
  const float shininess = vrel::ev(state, &p->shininess);
  VColor out{ambient.r * diffuse.r, ambient.g * diffuse.g, ambient.b * diffuse.b, 1.0f};
  char* block = material_state(state);
  Parts parts;
  parts.light[0] = VColor{out.r, out.g, out.b, 1.0f};
  const VTag* lights = nullptr;
  const int n = material_lights(state, p, &lights);
  for (int i = 0; i < n; ++i) {
    const VColor c = light_contribution(state, lights[i], diffuse, specular, shininess,
                                        block ? parts.light : nullptr);
    out.r += c.r;
    out.g += c.g;
    out.b += c.b;
  }
  if (gather_ray) {
    *result = out;
    return 1;
  }
  VColor gathered;
  if (mi_compute_irradiance(&gathered, state)) {
    out.r += diffuse.r * gathered.r;
    out.g += diffuse.g * gathered.g;
    out.b += diffuse.b * gathered.b;
    parts.light[0] +=
        VColor{diffuse.r * gathered.r, diffuse.g * gathered.g, diffuse.b * gathered.b, 0.0f};
  }

  const VColor reflection = vrel::ev(state, &p->reflection);
  if (!black(reflection)) {
    VColor r{0, 0, 0, 0};
    const VVector dir = mirror(state->dir, state->normal);
    if (mi_trace_reflection(&r, state, &dir) || mi_trace_environment(&r, state, &dir)) {
      out.r += reflection.r * r.r;
      out.g += reflection.g * r.g;
      out.b += reflection.b * r.b;
      parts.reflection = VColor{reflection.r * r.r, reflection.g * r.g, reflection.b * r.b, 1.0f};
    }
  }
  if (!black(refraction)) {
    // Leaving the object when its back faces the ray.
    const float ior = vrel::ev(state, &p->ior);
    const float outside = state->ior_in > 0.0f ? state->ior_in : 1.0f;
    const float n2 = state->inv_normal ? 1.0f : ior;
    const float n1 = state->inv_normal ? ior : outside;
    VColor r{0, 0, 0, 0};
    VVector dir;
    const float saved = state->ior;
    state->ior = n2;
    if (refract(state->dir, state->normal, n1 / n2, &dir)) {
      if (!mi_trace_refraction(&r, state, &dir)) mi_trace_environment(&r, state, &dir);
    } else {
      dir = mirror(state->dir, state->normal);
      if (!mi_trace_reflection(&r, state, &dir)) mi_trace_environment(&r, state, &dir);
    }
    state->ior = saved;
    out = blend(out, r, refraction);
    parts.keep(refraction);
    parts.refraction = VColor{refraction.r * r.r, refraction.g * r.g, refraction.b * r.b, 1.0f};
  }
  if (!black(transparency)) {
    VColor t{0, 0, 0, 0};
    if (!mi_trace_transparent(&t, state)) mi_trace_environment(&t, state, &state->dir);
    out = blend(out, t, transparency);
    parts.keep(transparency);
    parts.transparency =
        VColor{transparency.r * t.r, transparency.g * t.g, transparency.b * t.b, 1.0f};
  }
  // Reported last, so that what the traced rays' materials reported is replaced.
  if ((block = material_state(state))) report(block, parts, diffuse);
  *result = out;
  return 1;
}

namespace {

// The light's colour at the lit point, before shadows.
VColor light_color(VState* state, LightParams* p, float factor) {
  VColor c = vrel::ev(state, &p->color);
  float k = vrel::ev(state, &p->intensity) * factor;
  if (vrel::ev(state, &p->inverse_square) && state->dist > 0.0)
    k /= static_cast<float>(state->dist * state->dist);
  return {c.r * k, c.g * k, c.b * k, c.a};
}

VBool finish_light(VColor* result, VState* state, LightParams* p) {
  if (black(*result)) return 0;
  if (vrel::ev(state, &p->shadow)) return mi_trace_shadow(result, state);
  return 1;
}

}  // namespace

VREL_SHADER_VERSION(vrel_standin_point_light, 1)

VREL_EXPORT VBool vrel_standin_point_light(VColor* result, VState* state, LightParams* p, void*) {
  *result = light_color(state, p, 1.0f);
  return finish_light(result, state, p);
}

VREL_SHADER_VERSION(vrel_standin_area_light, 1)

// A one-sided emitter: it lights what lies toward -z of its light space,
// with the cosine of the emission angle.
VREL_EXPORT VBool vrel_standin_area_light(VColor* result, VState* state, LightParams* p, void*) {
  VVector d;
  mi_vector_to_light(state, &d, &state->dir);
  const float cos_e = -normalize(d).z;
  if (!(cos_e > 0.0f)) return 0;
  *result = light_color(state, p, cos_e);
  return finish_light(result, state, p);
}

// ---------------------------------------------------------------------------
// Render elements.

namespace {

struct ElementParams {
  int32_t offset;  // byte offset of a colour in the element record
  VColor scale;
  VBool replace;
};

// What the renderer passes an element shader: a word 0, then at byte 8 the
// element record (760 bytes; its replace flag is the int at byte 752).
struct ElementArg {
  int32_t zero;
  int32_t reserved;
  char* record;
};

constexpr int kRecordColours = 684;  // colours end here; the slot-table pointer follows
constexpr int kRecordReplace = 752;

}  // namespace

VREL_SHADER_VERSION(vrel_standin_element, 1)

// Returns the record's colour at `offset`, scaled, and replaces the
// element's accumulated colour instead of adding to it when `replace` is set.
// Only a call as an element shader hands it the record: any other caller's
// fourth argument (a texture's request, say) is not one, and fails.
VREL_EXPORT VBool vrel_standin_element(VColor* result, VState* state, ElementParams* p,
                                       ElementArg* arg) {
  const int32_t offset = vrel::ev(state, &p->offset);
  if (state->call_type != VSHADER_ELEMENT || !arg || arg->zero != 0 || !arg->record || offset < 0 ||
      offset % 4 != 0 || offset > kRecordColours - static_cast<int>(sizeof(VColor)))
    return 0;
  VColor c;
  std::memcpy(&c, arg->record + offset, sizeof c);
  const VColor s = vrel::ev(state, &p->scale);
  *result = VColor{c.r * s.r, c.g * s.g, c.b * s.b, c.a * s.a};
  if (vrel::ev(state, &p->replace)) {
    const int32_t one = 1;
    std::memcpy(arg->record + kRecordReplace, &one, sizeof one);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Texture-coordinate remap, as a renderer's base library offers one: scales,
// rotates and offsets a texture position. The position is the fourth
// argument when the caller passes one (the filtered lookups remap their
// projected positions so), else the state's coordinate of `texture_space`.

namespace {

struct RemapParams {
  int32_t texture_space;
  float tiling_u;
  float tiling_v;
  float offset_u;
  float offset_v;
  float rotation;  // degrees, counter-clockwise, after the tiling
};

}  // namespace

VREL_EXPORT int vrel_standin_uv_remap_version(void) { return 1; }

VREL_EXPORT VBool vrel_standin_uv_remap(VVector* result, VState* state, RemapParams* p, void* arg) {
  VVector in{0, 0, 0};
  const int32_t space = vrel::ev(state, &p->texture_space);
  int spaces = 0;
  if (arg)
    in = *static_cast<const VVector*>(arg);
  else if (state->tex_list && space >= 0 && mi_query(VQ_NUM_TEXTURES, state, 0, &spaces, nullptr) &&
           space < spaces)
    in = state->tex_list[space];
  float u = in.x * vrel::ev(state, &p->tiling_u);
  float v = in.y * vrel::ev(state, &p->tiling_v);
  if (const float degrees = vrel::ev(state, &p->rotation); degrees != 0.0f) {
    const float a = degrees * 0.017453292f;
    const float c = std::cos(a), s = std::sin(a);
    const float ru = u * c - v * s;
    v = u * s + v * c;
    u = ru;
  }
  *result = VVector{u + vrel::ev(state, &p->offset_u), v + vrel::ev(state, &p->offset_v), in.z};
  return 1;
}
