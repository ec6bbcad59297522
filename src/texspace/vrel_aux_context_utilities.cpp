// Texture-space utilities: vertex data with the outside hooks, screen
// derivatives (with secondary rays unfolded onto the eye ray), footprints,
// surface bases, map channels, per-source values, space conversions and the
// affine helpers.
#include <atomic>
#include <cmath>
#include <cstring>

#include "context/vrel_scene_data.h"
#include "frame/vector_math.h"
#include "texspace/vrel_aux_context_utilities.h"

using vrel::cross;
using vrel::dot;
using vrel::length;
using vrel::normalize;

namespace {

// ---------------------------------------------------------------------------
// Small vector helpers.

float component(VVector v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

constexpr VVector kZero{0.0f, 0.0f, 0.0f};

// The 2-D cross product in the coordinate plane that drops axis k, with the
// remaining axes in cyclic order so that it equals component k of a x b.
float cross_dropping(int k, VVector a, VVector b) {
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  return component(a, i) * component(b, j) - component(a, j) * component(b, i);
}

// ---------------------------------------------------------------------------
// Coordinate sources.

bool is_secondary_type(int type) {
  return type == VRAY_TRANSPARENT || type == VRAY_REFLECT || type == VRAY_REFRACT;
}

// The state whose hit a per-source footprint or basis is computed on: the
// state itself for the surface, the parent for a secondary ray in
// environment coordinates, otherwise none.
VState* footprint_state(VState* state, int source) {
  if (source == kCoordinateSurface) return state;
  if (source == kCoordinateEnvironment && is_secondary_type(state->type) && state->parent)
    return state->parent;
  return nullptr;
}

VVector camera_direction(VState* state) {
  VVector d;
  mi_vector_to_camera(state, &d, &state->dir);
  return d;
}

VVector world_direction(VState* state) {
  VVector d;
  mi_vector_to_world(state, &d, &state->dir);
  return d;
}

// ---------------------------------------------------------------------------
// Hooks.

const TexCoordHookTable* texcoord_hooks(VState* state) {
  int size = 0;
  const void* value = mi_shaderstate_get(state, kTexCoordHookKey, &size);
  if (!value || size < static_cast<int>(sizeof(TexCoordHookTable))) return nullptr;
  return static_cast<const TexCoordHookTable*>(value);
}

const VertexHookRecord* vertex_hooks(VState* state) {
  int size = 0;
  const void* value = mi_shaderstate_get(state, kVertexHookKey, &size);
  if (!value || size < static_cast<int>(sizeof(VertexHookRecord))) return nullptr;
  return static_cast<const VertexHookRecord*>(value);
}

// ---------------------------------------------------------------------------
// Footprints.

// dQ/dX and dQ/dY of a per-vertex quantity.
void vertex_derivatives(const VVector q[3], const BaryDerivatives& d, VVector* ddx, VVector* ddy) {
  const VVector q1 = q[1] - q[0], q2 = q[2] - q[0];
  *ddx = q1 * d.db1_dx + q2 * d.db2_dx;
  *ddy = q1 * d.db1_dy + q2 * d.db2_dy;
}

VVector filter_width(const VVector q[3], const BaryDerivatives& d) {
  VVector ddx, ddy;
  vertex_derivatives(q, d, &ddx, &ddy);
  return vrel::abs(ddx) + vrel::abs(ddy);
}

VVector object_width_on(VState* s, const TextureSpaceContext& ctx) {
  VVector p[3];
  if (!s->pri || !mi_tri_vectors(s, VTRI_POINT, 0, &p[0], &p[1], &p[2])) p[0] = p[1] = p[2] = kZero;
  return filter_width(p, barycentric_raster_derivatives(s, ctx));
}

// ---------------------------------------------------------------------------
// Object bounding box.

void bounding_box(VState* s, VVector* lo, VVector* hi) {
  *lo = *hi = kZero;
  if (!s->pri) return;
  mi_query(VQ_OBJ_BBOX_MIN, s, 0, lo, nullptr);
  mi_query(VQ_OBJ_BBOX_MAX, s, 0, hi, nullptr);
}

// 2 / extent per axis; 0 for an axis without extent, so that a flat object
// maps to the centre of its box along that axis instead of to NaN.
VVector box_scale(VVector lo, VVector hi) {
  const VVector e = hi - lo;
  return {e.x != 0.0f ? 2.0f / e.x : 0.0f, e.y != 0.0f ? 2.0f / e.y : 0.0f,
          e.z != 0.0f ? 2.0f / e.z : 0.0f};
}

float normalise_in_box(float p, float lo, float hi) {
  const float extent = hi - lo;
  if (extent == 0.0f) return 0.0f;
  return (p - lo) * 2.0f / extent - 1.0f;
}

VVector object_point_normalised_on(VState* s) {
  VVector lo, hi, p;
  bounding_box(s, &lo, &hi);
  mi_point_to_object(s, &p, &s->point);
  return {normalise_in_box(p.x, lo.x, hi.x), normalise_in_box(p.y, lo.y, hi.y),
          normalise_in_box(p.z, lo.z, hi.z)};
}

VVector object_width_normalised_on(VState* s, const TextureSpaceContext& ctx) {
  VVector lo, hi;
  bounding_box(s, &lo, &hi);
  const VVector w = object_width_on(s, ctx), k = box_scale(lo, hi);
  return {w.x * k.x, w.y * k.y, w.z * k.z};
}

// ---------------------------------------------------------------------------
// Map channels.

// The texture space listed for `channel` in the object's channel table, -1
// when there is none.
int object_channel_lookup(VState* state, const VrelObjectDataWrapper* od, int channel) {
  if (!od) return -1;
  const int32_t* table = od->GetChannelTable();
  const int count = od->GetChannelCount();
  if (!table || count <= 0) return -1;
  ScopedSceneData sd(state);
  if (sd->GetHostConventionsFlag()) {
    // One channel number per texture space.
    for (int k = 0; k < count; ++k)
      if (table[k] == channel) return k;
    return -1;
  }
  // Indexed by channel.
  return channel >= 0 && channel < count ? table[channel] : -1;
}

int bounded_space(int space, int n) { return space >= 0 && space < n ? space : -1; }

// The texture coordinate `index` of a state's list, zero without one. An
// index the hit has no texture space for reads nothing.
VVector state_texture_coord(VState* s, int index) {
  if (!s->tex_list || index < 0) return kZero;
  int32_t n = 0;
  if (mi_query(VQ_NUM_TEXTURES, s, 0, &n, nullptr) && index >= n) return kZero;
  return s->tex_list[index];
}

// ---------------------------------------------------------------------------
// Space conversions.

// The state a conversion of the given source uses, or null to leave the
// value unchanged.
VState* conversion_state(VState* state, int source, int kind) {
  if (source == kCoordinateSurface) return state;
  if (source != kCoordinateEnvironment) return nullptr;
  if (is_secondary_type(state->type)) return state->parent ? state->parent : state;
  return kind == kSpaceWorld ? state : nullptr;
}

// 1 / scale, or 0 for a camera without a usable scale.
float inverse_scale(float scale) { return scale != 0.0f ? std::fabs(1.0f / scale) : 0.0f; }

}  // namespace

void unit_axes_matrix(VState* s, int code, float m[16]) {
  mi_matrix_ident(m);
  mi_query(code, s, 0, m, nullptr);
  for (int r = 0; r < 3; ++r) {
    float* row = m + 4 * r;
    const float len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (len != 0.0f)
      for (int c = 0; c < 3; ++c) row[c] /= len;
  }
}

// ---------------------------------------------------------------------------
// Affine helpers.

void affine_identity(Affine43* m) {
  m->row[0] = {1.0f, 0.0f, 0.0f};
  m->row[1] = {0.0f, 1.0f, 0.0f};
  m->row[2] = {0.0f, 0.0f, 1.0f};
  m->row[3] = kZero;
}

void affine_translate(Affine43* m, VVector t) { m->row[3] = m->row[3] + t; }

void affine_rotate_x(Affine43* m, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  for (VVector& r : m->row) {
    const float y = r.y, z = r.z;
    r.y = y * c - z * s;
    r.z = z * c + y * s;
  }
}

void affine_rotate_y(Affine43* m, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  for (VVector& r : m->row) {
    const float x = r.x, z = r.z;
    r.x = x * c + z * s;
    r.z = z * c - x * s;
  }
}

void affine_rotate_z(Affine43* m, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  for (VVector& r : m->row) {
    const float x = r.x, y = r.y;
    r.x = x * c - y * s;
    r.y = y * c + x * s;
  }
}

void affine_scale(Affine43* m, VVector s) {
  for (int k = 0; k < 3; ++k) m->row[k] = {m->row[k].x * s.x, m->row[k].y * s.y, m->row[k].z * s.z};
}

VVector affine_row(const Affine43& m, int k) { return k >= 0 && k < 4 ? m.row[k] : kZero; }

VVector affine_column(const Affine43& m, int k) {
  if (k < 0 || k > 2) return kZero;
  return {component(m.row[0], k), component(m.row[1], k), component(m.row[2], k)};
}

void affine_set_row(Affine43* m, int k, VVector v) {
  if (k >= 0 && k < 4) m->row[k] = v;
}

VVector affine_transform_vector(const Affine43& m, VVector v) {
  return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z;
}

VVector affine_transform_point(const Affine43& m, VVector p) {
  return affine_transform_vector(m, p) + m.row[3];
}

VVector affine_transform_width(const Affine43& m, VVector w) {
  VVector out;
  float* o = &out.x;
  for (int k = 0; k < 3; ++k)
    o[k] = std::fabs(w.x * component(m.row[0], k)) + std::fabs(w.y * component(m.row[1], k)) +
           std::fabs(w.z * component(m.row[2], k));
  return out;
}

Affine43 affine_inverse(const Affine43& m) {
  const VVector r0 = m.row[0], r1 = m.row[1], r2 = m.row[2];
  // The columns of the inverse are the cross products of the rows.
  const VVector c0 = cross(r1, r2), c1 = cross(r2, r0), c2 = cross(r0, r1);
  const float det = dot(r0, c0);
  const float inv = det != 0.0f ? 1.0f / det : 10000000.0f;
  Affine43 out;
  out.row[0] = VVector{c0.x, c1.x, c2.x} * inv;
  out.row[1] = VVector{c0.y, c1.y, c2.y} * inv;
  out.row[2] = VVector{c0.z, c1.z, c2.z} * inv;
  out.row[3] = affine_transform_vector(out, m.row[3]) * -1.0f;
  return out;
}

int dominant_axis(VVector v) {
  const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  if (ax == 0.0f && ay == 0.0f && az == 0.0f) return 3;
  if (ax > ay && ax > az) return 0;
  if (ay > az) return 1;
  return 2;
}

VVector barycentric_in_triangle(VVector o, VVector p, VVector q, VVector target) {
  const VVector e1 = p - o, e2 = q - o, w = target - o;
  const int k = dominant_axis(cross(e1, e2));
  if (k == 3) return {1.0f, 0.0f, 0.0f};
  const float det = cross_dropping(k, e1, e2);
  const float b1 = cross_dropping(k, w, e2) / det;
  const float b2 = cross_dropping(k, e1, w) / det;
  return {1.0f - b1 - b2, b1, b2};
}

// ---------------------------------------------------------------------------
// Context and vertex data.

void texspace_context_init(VState* state, TextureSpaceContext* ctx) {
  float aspect;
  {
    ScopedSceneData sd(state);
    ctx->use_raster_hook = sd->GetUseRasterHookFlag();
    ctx->channel_fallback = sd->GetMappingModeFlag();
    aspect = sd->GetPixelAspectRatio();
  }
  float sx = 0.0f;
  const VCamera* cam = state->camera;
  // Without an aperture there is no screen scale; the footprints are then 0.
  if (cam && cam->aperture != 0.0f) {
    const float xres = static_cast<float>(cam->x_resolution);
    sx =
        cam->orthographic ? xres / cam->aperture : cam->focal * -2.0f / cam->aperture * xres * 0.5f;
  }
  ctx->pixel_scale_x = sx;
  ctx->pixel_scale_y = -(sx * aspect);
}

void triangle_texture_vertices(VState* state, int space, VVector out[3]) {
  out[0] = out[1] = out[2] = kZero;
  if (space < 0) return;
  if (space < kTexCoordHookSpaces) {
    if (const TexCoordHookTable* hooks = texcoord_hooks(state)) {
      if (TexCoordHookFn fn = hooks->function[space]) {
        fn(hooks->user[space], state, space, &out[0], &out[1], &out[2]);
        return;
      }
    }
  }
  if (!mi_tri_vectors(state, VTRI_TEXTURE, space, &out[0], &out[1], &out[2]))
    out[0] = out[1] = out[2] = kZero;
}

namespace {

void camera_vertices_hooked(VState* state, const VertexHookRecord* hooks, VVector out[3]) {
  out[0] = out[1] = out[2] = kZero;
  if (hooks && hooks->camera_vertices) {
    hooks->camera_vertices(hooks->user, state, &out[0], &out[1], &out[2]);
    return;
  }
  if (!mi_tri_vectors(state, VTRI_POINT, 0, &out[0], &out[1], &out[2])) {
    out[0] = out[1] = out[2] = kZero;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    VVector internal;
    mi_point_from_object(state, &internal, &out[i]);
    mi_point_to_camera(state, &out[i], &internal);
  }
}

}  // namespace

void triangle_camera_vertices(VState* state, VVector out[3]) {
  camera_vertices_hooked(state, vertex_hooks(state), out);
}

// ---------------------------------------------------------------------------
// Screen derivatives.

BaryDerivatives raster_vertex_derivatives(VVector a, VVector b, VVector c) {
  float d = 2.0f * ((c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y));
  if (d == 0.0f) d = 0.00001f;
  return {(c.y - a.y) / d, -(c.x - a.x) / d, -(b.y - a.y) / d, (b.x - a.x) / d};
}

bool raster_hook_derivatives(VState* state, BaryDerivatives* out) {
  const VertexHookRecord* hooks = vertex_hooks(state);
  if (!hooks || !hooks->raster_vertices) return false;
  VVector v[3] = {kZero, kZero, kZero};
  hooks->raster_vertices(hooks->user, state, &v[0], &v[1], &v[2]);
  *out = raster_vertex_derivatives(v[0], v[1], v[2]);
  return true;
}

BaryDerivatives orthographic_derivatives(const VVector p[3], float sx, float sy) {
  const VVector e1 = p[1] - p[0], e2 = p[2] - p[0];
  float det = e1.x * e2.y - e2.x * e1.y;
  if (det == 0.0f) det = 0.000001f;
  return {e2.y / (det * sx), -e2.x / (det * sy), -e1.y / (det * sx), e1.x / (det * sy)};
}

// The ray of screen offsets (X, Y) has the camera-space direction
// r = (X / sx, Y / sy, 1) and meets the plane n . p + D = 0 at p = z r with
// z = -D / (n . r). Differentiating,
//   dp/dX = z^2 / (D sx) (n_x r - (n . r) e_x)
//         = z^2 / (D sx) (-(n_y Y / sy + n_z), n_x Y / sy, n_x),
//   dp/dY = z^2 / (D sy) (n_y X / sx, -(n_x X / sx + n_z), n_y),
// both in the plane, so their barycentric weights follow from 2-D cross
// products in the coordinate plane that drops axis k, over n_k. Each weight
// is z^2 times a term linear in the other screen offset.
BaryDerivatives perspective_derivatives(const VVector p[3], VVector normal, float depth, float x0,
                                        float y0, float sx, float sy) {
  const VVector e1 = p[1] - p[0], e2 = p[2] - p[0];
  const VVector n = cross(e1, e2);
  const float d_plane = -dot(n, p[0]);
  int k = dominant_axis(normal);
  if (k == 3) k = 0;
  float denom = component(n, k) * d_plane;
  if (denom == 0.0f) denom = 1.0f;
  const float z2 = depth * depth;

  // dp/dX = z^2 / (D sx) (a Y + b) and dp/dY = z^2 / (D sy) (c X + d) with
  // c = -a sy / sx, so that db/dY shares alpha with db/dX. The barycentric
  // weights of a plane vector w are b1 = cross_k(w, e2) / n_k and
  // b2 = cross_k(e1, w) / n_k.
  const VVector a{-n.y / sy, n.x / sy, 0.0f}, b{-n.z, 0.0f, n.x}, d{0.0f, -n.z, n.y};
  const float alpha1 = -cross_dropping(k, a, e2) / (denom * sx);
  const float beta1 = -cross_dropping(k, b, e2) / (denom * sx);
  const float gamma1 = cross_dropping(k, d, e2) / (denom * sy);
  const float alpha2 = cross_dropping(k, e1, a) / (denom * sx);
  const float beta2 = cross_dropping(k, e1, b) / (denom * sx);
  const float gamma2 = -cross_dropping(k, e1, d) / (denom * sy);
  return {-(alpha1 * y0 + beta1) * z2, (alpha1 * x0 + gamma1) * z2, (alpha2 * y0 + beta2) * z2,
          -(alpha2 * x0 + gamma2) * z2};
}

void unfolding_rotation(VVector d, VVector da, float m[16]) {
  const float co = dot(da, d);
  const float si = std::sqrt(std::fmax(0.0f, 1.0f - co * co));
  VVector axis = cross(d, da);
  if (si != 0.0f) axis = axis * (1.0f / si);
  const float t = 1.0f - co;
  const float x = axis.x, y = axis.y, z = axis.z;
  const float r[16] = {t * x * x + co,
                       t * x * y + si * z,
                       t * x * z - si * y,
                       0.0f,
                       t * x * y - si * z,
                       t * y * y + co,
                       t * y * z + si * x,
                       0.0f,
                       t * x * z + si * y,
                       t * y * z - si * x,
                       t * z * z + co,
                       0.0f,
                       0.0f,
                       0.0f,
                       0.0f,
                       1.0f};
  for (int i = 0; i < 16; ++i) m[i] = r[i];
}

namespace {

void translation(VVector t, float m[16]) {
  mi_matrix_ident(m);
  m[12] = t.x;
  m[13] = t.y;
  m[14] = t.z;
}

// The matrix that rotates a secondary ray's hit about every bounce point
// (from this ray up to the eye ray) so that the whole path lies on the eye
// ray; reflected and refracted textures then filter by their apparent size.
void unfolding_matrix(VState* state, float m[16]) {
  mi_matrix_ident(m);
  VVector d = normalize(camera_direction(state));
  VVector o;
  mi_point_to_camera(state, &o, &state->org);
  for (VState* a = state->parent; a; a = a->parent) {
    const VVector da = normalize(camera_direction(a));
    float r[16], to[16], from[16], tmp[16];
    unfolding_rotation(d, da, r);
    translation(o * -1.0f, to);
    translation(o, from);
    mi_matrix_prod(tmp, m, to);
    mi_matrix_prod(m, tmp, r);
    mi_matrix_prod(tmp, m, from);
    for (int i = 0; i < 16; ++i) m[i] = tmp[i];
    mi_point_to_camera(a, &o, &a->org);
    d = da;
  }
}

}  // namespace

namespace {

// Screen derivatives are asked for several times on one hit (every texture
// of a material, a footprint and a basis), and projecting the triangle is
// most of their cost. Each thread keeps the last result, keyed on every
// value it was computed from. The scene's geometry and camera are fixed
// during a render; the generators move the epoch on at the start and end of
// every render, so that nothing carries over into the next scene. Hits of
// reflected, refracted and transparent rays (unfolded along the whole path)
// and hooked vertex data (a callback, asked on every call) are never kept.
std::atomic<uint32_t> g_derivative_epoch{1};

struct DerivativeKey {
  const void* pri;
  const VCamera* camera;
  uint32_t epoch;  // 0 only in the empty entry
  VTag instance;
  int32_t pri_idx;
  float raster_x, raster_y;
  VVector point, normal_geom;
  float pixel_scale_x, pixel_scale_y;
  int32_t x_resolution, y_resolution, orthographic;
  uint32_t unused;  // no padding: keys are compared by their bytes
};
static_assert(sizeof(DerivativeKey) == 2 * sizeof(void*) + 18 * 4);

struct DerivativeMemo {
  DerivativeKey key;
  BaryDerivatives value;
};
thread_local DerivativeMemo t_derivatives{};

DerivativeKey derivative_key(const VState* state, const TextureSpaceContext& ctx) {
  DerivativeKey k{};
  const uint32_t epoch = g_derivative_epoch.load(std::memory_order_relaxed);
  k.epoch = epoch ? epoch : 1;
  k.instance = state->instance;
  k.pri = state->pri;
  k.pri_idx = state->pri_idx;
  k.camera = state->camera;
  k.raster_x = state->raster_x;
  k.raster_y = state->raster_y;
  k.point = state->point;
  k.normal_geom = state->normal_geom;
  k.pixel_scale_x = ctx.pixel_scale_x;
  k.pixel_scale_y = ctx.pixel_scale_y;
  k.x_resolution = state->camera->x_resolution;
  k.y_resolution = state->camera->y_resolution;
  k.orthographic = state->camera->orthographic;
  return k;
}

// By the bits, not the values: -0 and 0 project differently.
bool same_key(const DerivativeKey& a, const DerivativeKey& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The derivatives from the triangle's camera-space vertices.
BaryDerivatives projected_derivatives(VState* state, const TextureSpaceContext& ctx,
                                      const VertexHookRecord* hooks) {
  const VCamera* cam = state->camera;
  VVector p[3];
  camera_vertices_hooked(state, hooks, p);
  VVector point, normal;
  mi_point_to_camera(state, &point, &state->point);
  mi_vector_to_camera(state, &normal, &state->normal_geom);
  if (state->reflection_level != 0 || state->refraction_level != 0) {
    float m[16];
    unfolding_matrix(state, m);
    for (VVector& v : p) {
      const VVector in = v;
      mi_point_transform(&v, &in, m);
    }
    const VVector pt = point, nv = normal;
    mi_point_transform(&point, &pt, m);
    mi_vector_transform(&normal, &nv, m);
  }
  if (cam->orthographic) return orthographic_derivatives(p, ctx.pixel_scale_x, ctx.pixel_scale_y);
  const float x0 = state->raster_x - static_cast<float>(cam->x_resolution) / 2.0f + 0.5f;
  const float y0 = static_cast<float>(cam->y_resolution) / 2.0f - state->raster_y + 0.5f;
  return perspective_derivatives(p, normalize(normal), point.z, x0, y0, ctx.pixel_scale_x,
                                 ctx.pixel_scale_y);
}

}  // namespace

void texspace_scene_changed() { g_derivative_epoch.fetch_add(1, std::memory_order_relaxed); }

BaryDerivatives barycentric_raster_derivatives(VState* state, const TextureSpaceContext& ctx) {
  const BaryDerivatives none{0.0f, 0.0f, 0.0f, 0.0f};
  const VCamera* cam = state->camera;
  if (!state->pri || !cam || ctx.pixel_scale_x == 0.0f || ctx.pixel_scale_y == 0.0f) return none;
  BaryDerivatives out;
  if (ctx.use_raster_hook && raster_hook_derivatives(state, &out)) return out;

  const VertexHookRecord* hooks = vertex_hooks(state);
  if ((hooks && hooks->camera_vertices) || state->reflection_level != 0 ||
      state->refraction_level != 0)
    return projected_derivatives(state, ctx, hooks);
  const DerivativeKey key = derivative_key(state, ctx);
  if (same_key(t_derivatives.key, key)) return t_derivatives.value;
  out = projected_derivatives(state, ctx, hooks);
  t_derivatives = DerivativeMemo{key, out};
  return out;
}

// ---------------------------------------------------------------------------
// Footprints and bases.

VVector texture_coord_filter_width(VState* state, const TextureSpaceContext& ctx, int source,
                                   int space) {
  VState* s = footprint_state(state, source);
  if (!s || space < 0 || (s == state && state->type == VRAY_SHADOW)) return kZero;
  VVector t[3];
  triangle_texture_vertices(s, space, t);
  return filter_width(t, barycentric_raster_derivatives(s, ctx));
}

VVector object_position_filter_width(VState* state, const TextureSpaceContext& ctx, int source) {
  VState* s = footprint_state(state, source);
  return s ? object_width_on(s, ctx) : kZero;
}

VVector camera_position_filter_width(VState* state, const TextureSpaceContext& ctx, int source) {
  VState* s = footprint_state(state, source);
  if (!s) return kZero;
  VVector p[3];
  triangle_camera_vertices(s, p);
  return filter_width(p, barycentric_raster_derivatives(s, ctx));
}

void camera_position_derivatives(VState* state, const TextureSpaceContext& ctx, VVector* ddx,
                                 VVector* ddy) {
  VVector p[3];
  triangle_camera_vertices(state, p);
  vertex_derivatives(p, barycentric_raster_derivatives(state, ctx), ddx, ddy);
}

float normal_variation(VState* state, const TextureSpaceContext& ctx) {
  if (!state->pri) return 0.0f;
  VVector n[3];
  if (!mi_tri_vectors(state, VTRI_NORMAL, 0, &n[0], &n[1], &n[2]))
    n[0] = n[1] = n[2] = state->normal_geom;
  VVector ddx, ddy;
  vertex_derivatives(n, barycentric_raster_derivatives(state, ctx), &ddx, &ddy);
  return std::sqrt((dot(ddx, ddx) + dot(ddy, ddy)) * 0.5f);
}

void texture_basis_vectors(VState* state, const TextureSpaceContext& ctx, int source, int space,
                           VVector out[3]) {
  out[0] = out[1] = out[2] = kZero;
  VState* s = footprint_state(state, source);
  if (!s || space < 0) return;
  VVector p[3], t[3];
  triangle_camera_vertices(s, p);
  triangle_texture_vertices(s, space, t);
  const VVector e1 = p[1] - p[0], e2 = p[2] - p[0];
  const VVector big_n = normalize(cross(e1, e2));
  const VVector t1 = t[1] - t[0], t2 = t[2] - t[0];
  const VVector n = normalize(cross(t1, t2));
  // The average ratio of surface length to texture length.
  const float d = (length(e2) / std::fmax(length(t2), 0.0000001f) +
                   length(e1) / std::fmax(length(t1), 0.0000001f)) *
                  0.5f;
  for (int k = 0; k < 3; ++k) {
    const float nk = component(n, k);
    VVector axis = kZero;
    (&axis.x)[k] = 1.0f;
    const VVector a = axis - n * nk;
    const VVector b = barycentric_in_triangle(kZero, t1, t2, a);
    out[k] = normalize(e1 * b.y + e2 * b.z + big_n * (d * nk));
  }
}

VVector texture_face_normal(VState* state, const TextureSpaceContext& ctx, int source, int space) {
  VState* s = footprint_state(state, source);
  if (!s || space < 0) return kZero;
  VVector t[3];
  triangle_texture_vertices(s, space, t);
  return cross(t[1] - t[0], t[2] - t[1]);
}

float environment_normal_width(VState* state, const TextureSpaceContext& ctx, int source) {
  if (source == kCoordinateSurface) return normal_variation(state, ctx);
  if (source == kCoordinateEnvironment) {
    const VState* s = state;
    while (s->type == VRAY_TRANSPARENT && s->parent) s = s->parent;
    if (is_secondary_type(s->type) && state->parent) return normal_variation(state->parent, ctx);
    return inverse_scale(ctx.pixel_scale_x);
  }
  if (source == kCoordinateNone) return inverse_scale(ctx.pixel_scale_x);
  return 0.0f;
}

float environment_pixel_width(VState* state, const TextureSpaceContext& ctx, int source) {
  if (source < kCoordinateSurface || source > kCoordinateEnvironment) return 0.0f;
  if (!state->camera || state->camera->orthographic) return 0.0f;
  return inverse_scale(ctx.pixel_scale_x);
}

// ---------------------------------------------------------------------------
// Map channels.

int map_channel_to_texture_space(VState* state, const TextureSpaceContext& ctx, int source,
                                 const RequestRecord* request, int kind, int channel) {
  VState* s;
  if (source == kCoordinateSurface)
    s = state;
  else if (source == kCoordinateEnvironment)
    s = is_secondary_type(state->type) ? state->parent : nullptr;
  else if (source == kCoordinateNone)
    s = nullptr;
  else
    return -1;
  if (!s) return 0;
  if (request && request->first_texture_space_only != 0) return 0;

  int32_t n = 0;
  mi_query(VQ_NUM_TEXTURES, s, 0, &n, nullptr);
  ScopedObjectData od(s);
  if (od.found()) {
    int space = bounded_space(
        object_channel_lookup(s, od.operator->(), kind == kMappingVertexColor ? 0 : channel), n);
    if (space == -1 && ctx.channel_fallback)
      space = bounded_space(object_channel_lookup(s, od.operator->(), 1), n);
    return space;
  }
  if (kind == kMappingVertexColor) return bounded_space(n - 1, n);
  return channel >= 1 && channel <= n ? channel - 1 : -1;
}

// ---------------------------------------------------------------------------
// Per-source values.

VVector source_texture_coord(VState* state, int source, int index) {
  switch (source) {
    case kCoordinateSurface: return state_texture_coord(state, index);
    case kCoordinateNone: return index == 0 && state->tex_list ? state->tex_list[0] : kZero;
    case kCoordinateEnvironment:
      if (is_secondary_type(state->type) && state->parent)
        return state_texture_coord(state->parent, index);
      return camera_direction(state) * 100.0f;
    default: return kZero;
  }
}

VVector source_object_point_normalised(VState* state, const TextureSpaceContext& ctx, int source) {
  switch (source) {
    case kCoordinateSurface: return object_point_normalised_on(state);
    case kCoordinateNone: return state->dir;
    case kCoordinateEnvironment:
      if (is_secondary_type(state->type) && state->parent)
        return object_point_normalised_on(state->parent);
      return world_direction(state) * 100.0f;
    default: return kZero;
  }
}

VVector source_object_width_normalised(VState* state, const TextureSpaceContext& ctx, int source) {
  VState* s = footprint_state(state, source);
  return s ? object_width_normalised_on(s, ctx) : kZero;
}

VVector source_point(VState* state, int source) {
  switch (source) {
    case kCoordinateSurface:
    case kCoordinateNone: return state->point;
    case kCoordinateEnvironment: {
      if (is_secondary_type(state->type) && state->parent) return state->parent->point;
      const VVector c = camera_direction(state) * 100.0f;
      VVector p;
      mi_point_from_camera(state, &p, &c);
      return p;
    }
    default: return kZero;
  }
}

VVector source_object_point(VState* state, int source) {
  VVector p;
  switch (source) {
    case kCoordinateSurface: mi_point_to_object(state, &p, &state->point); return p;
    case kCoordinateNone: return state->point;
    case kCoordinateEnvironment:
      if (is_secondary_type(state->type) && state->parent) {
        VState* parent = state->parent;
        mi_point_to_object(parent, &p, &parent->point);
        return p;
      }
      return world_direction(state) * 100.0f;
    default: return kZero;
  }
}

VVector source_screen_coord(VState* state, int source) {
  if (source == kCoordinateNone) return state->tex_list ? state->tex_list[0] : kZero;
  if (source != kCoordinateSurface && source != kCoordinateEnvironment) return kZero;
  const VCamera* cam = state->camera;
  if (!cam) return kZero;
  return {state->raster_x / static_cast<float>(cam->x_resolution),
          state->raster_y / static_cast<float>(cam->y_resolution), 0.0f};
}

VVector source_screen_coord_sized(VState* state, int source, float width, float height) {
  if (source != kCoordinateSurface && source != kCoordinateEnvironment)
    return source_screen_coord(state, source);
  const VCamera* cam = state->camera;
  if (!cam) return kZero;
  const float xres = static_cast<float>(cam->x_resolution);
  const float yres = static_cast<float>(cam->y_resolution);
  return {(width * 0.5f + cam->x_offset - xres * 0.5f + state->raster_x) / width,
          (height * 0.5f + cam->y_offset - yres * 0.5f + state->raster_y) / height, 0.0f};
}

// ---------------------------------------------------------------------------
// Space conversions.

VVector point_to_space(VState* state, VVector p, int source, int kind) {
  VState* s = conversion_state(state, source, kind);
  if (!s) return p;
  VVector r = p;
  switch (kind) {
    case kSpaceWorld: mi_point_to_world(s, &r, &p); break;
    case kSpaceCamera: mi_point_to_camera(s, &r, &p); break;
    case kSpaceObject: mi_point_to_object(s, &r, &p); break;
    default: break;
  }
  return r;
}

VVector vector_to_space(VState* state, VVector v, int source, int kind) {
  VState* s = conversion_state(state, source, kind);
  if (!s) return v;
  VVector r = v;
  switch (kind) {
    case kSpaceWorld: mi_vector_to_world(s, &r, &v); break;
    case kSpaceCamera: mi_vector_to_camera(s, &r, &v); break;
    case kSpaceObject: mi_vector_to_object(s, &r, &v); break;
    default: break;
  }
  return r;
}

VVector vector_from_space(VState* state, VVector v, int source, int kind) {
  VState* s = conversion_state(state, source, kind);
  if (!s) return v;
  VVector r = v;
  switch (kind) {
    case kSpaceWorld: mi_vector_from_world(s, &r, &v); break;
    case kSpaceCamera: {
      float m[16];
      unit_axes_matrix(s, VQ_TRANS_CAMERA_TO_INTERNAL, m);
      mi_vector_transform(&r, &v, m);
      break;
    }
    case kSpaceObject: mi_vector_from_object(s, &r, &v); break;
    default: break;
  }
  return r;
}
