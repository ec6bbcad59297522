// Area lights: the disc, sphere and cylinder shapes beside the rectangle,
// their queries (35-37, 96, 97) and the light instance's transform (query
// 4), where their samples lie, and the shapes that rays can see.
#include <cmath>
#include <cstring>

#include "vrelhost/geometry.h"
#include "vrelhost/lights.h"
#include "vrelhost/tracer.h"

namespace vh {

namespace {

constexpr float kPi = 3.14159265358979f;

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

void put_float(unsigned char* bytes, size_t at, float v) { std::memcpy(bytes + at, &v, 4); }
void put_vec(unsigned char* bytes, size_t at, VVector v) { std::memcpy(bytes + at, &v, 12); }

bool finite(VVector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

std::vector<VTag> g_visible;  // the lights rays can see

// Two unit vectors that make a right-handed frame with the unit vector n.
void frame_of(VVector n, VVector* t1, VVector* t2) {
  const VVector helper = std::fabs(n.x) < 0.9f ? VVector{1, 0, 0} : VVector{0, 1, 0};
  *t1 = vnormalize(vcross(helper, n));
  *t2 = vcross(n, *t1);
}

const LightElement* element_of(VTag tag) {
  Runtime& rt = Runtime::get();
  if (const auto* inst = find_light(tag)) tag = inst->light;
  const Element* e = rt.db.get(tag);
  return e && e->kind == LightElement::kKind ? static_cast<const LightElement*>(e) : nullptr;
}

// Queries on a light's area data: only for a light of that shape.
template <LightShape kShape, size_t kOffset, size_t kSize>
VBool query_shape_bytes(VState* state, VTag tag, void* result, void*) {
  if (!tag && state) tag = state->light_instance;
  const LightElement* e = element_of(tag);
  if (!e) return 0;
  int32_t shape;
  std::memcpy(&shape, e->bytes + 4, 4);
  if (shape != static_cast<int32_t>(kShape)) return 0;
  std::memcpy(result, e->bytes + kOffset, kSize);
  return 1;
}

// Query 4: a placed element's transform into internal space.
VBool query_instance_transform(VState*, VTag tag, void* result, void*) {
  Element* e = Runtime::get().db.get(tag);
  const PlacedElement* p = e ? e->placed() : nullptr;
  if (!p) return 0;
  const Mat4 m = p->to_world * geometry().world_to_internal();
  std::memcpy(result, m.m, sizeof m.m);
  return 1;
}

// The light instance whose shader is `shader`, for the state of the
// shader's init and exit: the first light that uses it.
VTag light_of_shader(VTag shader) {
  for (VTag tag : global_lights())
    if (const LightInstanceElement* l = find_light(tag); l && l->shader == shader) return tag;
  return 0;
}

struct Registration {
  Registration() {
    Runtime& rt = Runtime::get();
    rt.register_query(VQ_INST_TRANSFORM, query_instance_transform);
    rt.register_query(VQ_LIGHT_AREA_D_NORMAL, query_shape_bytes<LightShape::Disc, 72, 12>);
    rt.register_query(VQ_LIGHT_AREA_D_RADIUS, query_shape_bytes<LightShape::Disc, 84, 4>);
    rt.register_query(VQ_LIGHT_AREA_S_RADIUS, query_shape_bytes<LightShape::Sphere, 72, 4>);
    rt.register_query(VQ_LIGHT_AREA_C_RADIUS, query_shape_bytes<LightShape::Cylinder, 84, 4>);
    rt.register_query(VQ_LIGHT_AREA_C_AXIS, query_shape_bytes<LightShape::Cylinder, 72, 12>);
    rt.light_of_shader = light_of_shader;
    rt.on_clear_scene([] { g_visible.clear(); });
  }
};
const Registration registration;

VVector light_to_internal(const LightInstanceElement& l, VVector p) {
  return geometry().world_to_internal().point(l.to_world.point(p));
}

VVector internal_to_light(const LightInstanceElement& l, VVector p) {
  return l.from_world.point(geometry().internal_to_world().point(p));
}

// A point of the unit disc for a point of the unit square, keeping strata
// compact (concentric mapping).
void square_to_disc(float a, float b, float* x, float* y) {
  const float sx = 2 * a - 1, sy = 2 * b - 1;
  if (sx == 0 && sy == 0) {
    *x = *y = 0;
    return;
  }
  float r, phi;
  if (std::fabs(sx) > std::fabs(sy)) {
    r = sx;
    phi = (kPi / 4) * (sy / sx);
  } else {
    r = sy;
    phi = kPi / 2 - (kPi / 4) * (sx / sy);
  }
  *x = r * std::cos(phi);
  *y = r * std::sin(phi);
}

}  // namespace

void set_area_shape(const LightDesc& desc, unsigned char* bytes, LightInstanceElement& inst,
                    const std::string& place) {
  if (!std::isfinite(desc.radius) || !(desc.radius > 0))
    bad(place + ".radius", "expected a radius above 0");
  const float r = desc.radius;
  switch (desc.shape) {
    case LightShape::Disc:
      put_vec(bytes, 72, VVector{0, 0, -1});
      put_float(bytes, 84, r);
      break;
    case LightShape::Sphere: put_float(bytes, 72, r); break;
    case LightShape::Cylinder:
      if (!finite(desc.axis) || !(vlength(desc.axis) > 0))
        bad(place + ".axis", "expected a half-axis of non-zero length");
      put_vec(bytes, 72, desc.axis);
      put_float(bytes, 84, r);
      inst.axis = desc.axis;
      break;
    default: bad(place + ".type", "not an area light with a radius");
  }
  inst.radius = r;
  inst.samples_u = desc.samples_u;
  inst.samples_v = desc.samples_v;
}

void add_visible_light(VTag light) { g_visible.push_back(light); }

VVector area_sample_position(const LightInstanceElement& l, int k, VVector point) {
  SampleRng& rng = sample_rng();
  const int i = k % l.samples_u, j = k / l.samples_u;
  const float a = (static_cast<float>(i) + rng.next()) / static_cast<float>(l.samples_u);
  const float b = (static_cast<float>(j) + rng.next()) / static_cast<float>(l.samples_v);
  const float r = l.radius;
  const VVector p = internal_to_light(l, point);
  VVector s{0, 0, 0};
  switch (l.shape) {
    case LightShape::Disc: {
      float x, y;
      square_to_disc(a, b, &x, &y);
      s = {r * x, r * y, 0};
      break;
    }
    case LightShape::Sphere: {
      // The half facing the point (all of it for a point inside), even in area.
      const float d = vlength(p);
      const VVector n = d > 0 ? vscale(p, 1 / d) : VVector{0, 0, 1};
      const float z = d > r ? a : 1 - 2 * a;
      const float w = std::sqrt(std::fmax(0.0f, 1 - z * z)), phi = 2 * kPi * b;
      VVector t1, t2;
      frame_of(n, &t1, &t2);
      s = vscale(
          vadd(vadd(vscale(t1, w * std::cos(phi)), vscale(t2, w * std::sin(phi))), vscale(n, z)),
          r);
      break;
    }
    case LightShape::Cylinder: {
      // Along the axis, and round the half of the tube that faces the point.
      const float len = vlength(l.axis);
      const VVector e = vscale(l.axis, 1 / len);
      VVector e1, e2;
      frame_of(e, &e1, &e2);
      const VVector q = vsub(p, vscale(e, vdot(p, e)));
      const float theta =
          vlength(q) > r ? std::atan2(vdot(q, e2), vdot(q, e1)) + (b - 0.5f) * kPi : 2 * kPi * b;
      s = vadd(vscale(l.axis, 2 * a - 1),
               vscale(vadd(vscale(e1, std::cos(theta)), vscale(e2, std::sin(theta))), r));
      break;
    }
    default: return l.origin;
  }
  return light_to_internal(l, s);
}

namespace {

// The nearest parameter t in (tmin, tmax) where o + t d meets the light's
// shape (light space, t as along the internal-space ray), with the shape's
// light-space normal there.
bool intersect_shape(const LightInstanceElement& l, VVector o, VVector d, double tmin, double tmax,
                     double* t_hit, VVector* n_hit) {
  auto accept = [&](double t, VVector n) {
    if (!(t > tmin && t < tmax)) return false;
    tmax = t;
    *t_hit = t;
    *n_hit = n;
    return true;
  };
  auto plane = [&](double* t, VVector* p) {
    if (d.z == 0.0f) return false;
    *t = -static_cast<double>(o.z) / d.z;
    *p = vadd(o, vscale(d, static_cast<float>(*t)));
    return true;
  };
  // The roots of |o + t d|^2 = r^2 over the components that `keep` keeps.
  auto quadric = [&](VVector oo, VVector dd, float r, double roots[2]) {
    const double a = vdot(dd, dd), b = 2.0 * vdot(oo, dd), c = vdot(oo, oo) - double{r} * r;
    const double disc = b * b - 4 * a * c;
    if (!(a > 0) || disc < 0) return false;
    const double s = std::sqrt(disc);
    roots[0] = (-b - s) / (2 * a);
    roots[1] = (-b + s) / (2 * a);
    return true;
  };
  bool found = false;
  double t;
  VVector p;
  switch (l.shape) {
    case LightShape::Rectangle: {
      if (!plane(&t, &p)) return false;
      // p = u eu + v ev with |u|, |v| <= 1/2, the edges in light space.
      const Mat4& w2l = l.from_world;
      const Mat4& i2w = geometry().internal_to_world();
      const VVector eu = w2l.vector(i2w.vector(l.edge_u)), ev = w2l.vector(i2w.vector(l.edge_v));
      const double det = double{eu.x} * ev.y - double{eu.y} * ev.x;
      if (det == 0) return false;
      const double u = (double{p.x} * ev.y - double{p.y} * ev.x) / det;
      const double v = (double{eu.x} * p.y - double{eu.y} * p.x) / det;
      if (std::fabs(u) <= 0.5 && std::fabs(v) <= 0.5) found = accept(t, {0, 0, -1});
      break;
    }
    case LightShape::Disc:
      if (plane(&t, &p) && p.x * p.x + p.y * p.y <= l.radius * l.radius)
        found = accept(t, {0, 0, -1});
      break;
    case LightShape::Sphere: {
      double roots[2];
      if (!quadric(o, d, l.radius, roots)) return false;
      for (double r : roots)
        if (accept(r, vadd(o, vscale(d, static_cast<float>(r))))) return true;
      break;
    }
    case LightShape::Cylinder: {
      const float len = vlength(l.axis);
      const VVector e = vscale(l.axis, 1 / len);
      const VVector op = vsub(o, vscale(e, vdot(o, e))), dp = vsub(d, vscale(e, vdot(d, e)));
      double roots[2];
      if (!quadric(op, dp, l.radius, roots)) return false;
      for (double r : roots) {
        const VVector at = vadd(o, vscale(d, static_cast<float>(r)));
        const float along = vdot(at, e);
        if (std::fabs(along) <= len && accept(r, vsub(at, vscale(e, along)))) return true;
      }
      break;
    }
    default: break;
  }
  return found;
}

}  // namespace

bool intersect_visible_lights(VVector org, VVector dir, double tmin, double tmax, VTag skip_light,
                              EmitterHit* hit) {
  if (g_visible.empty()) return false;
  const Mat4& i2w = geometry().internal_to_world();
  bool found = false;
  for (VTag tag : g_visible) {
    if (tag == skip_light) continue;
    const LightInstanceElement* l = find_light(tag);
    if (!l) continue;
    const VVector o = l->from_world.point(i2w.point(org));
    const VVector d = l->from_world.vector(i2w.vector(dir));
    double t;
    VVector n;
    if (!intersect_shape(*l, o, d, tmin, tmax, &t, &n)) continue;
    tmax = t;
    found = true;
    hit->light = tag;
    hit->t = t;
    hit->point = vadd(org, vscale(dir, static_cast<float>(t)));
    // Normals go by the inverse transpose of light to internal space.
    VVector ni = vnormalize(transform_normal(i2w * l->from_world, n));
    if (vdot(ni, dir) > 0) ni = vscale(ni, -1.0f);
    hit->normal = ni;
  }
  return found;
}

VBool shade_emitter(VColor* result, VState* state, const EmitterHit& hit) {
  clear_hit(state);
  state->light_instance = hit.light;
  state->point = hit.point;
  state->normal = state->normal_geom = hit.normal;
  state->dist = hit.t;
  state->dot_nd = vdot(hit.normal, state->dir);
  *result = VColor{0, 0, 0, 1};
  const LightInstanceElement* l = find_light(hit.light);
  if (l && l->shader && Runtime::get().call_color(l->shader, result, state, VSHADER_LIGHT) == 1)
    return 1;
  *result = VColor{0, 0, 0, 1};
  return 1;
}

}  // namespace vh
