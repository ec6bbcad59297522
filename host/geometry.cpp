/*
 * Holds the placed triangle meshes and the camera transforms, finds ray hits and fills shader
 * states from them. Matrices act on row vectors: translation sits in elements 12 to 14, and a * b
 * applies a first. Objects are checked and stored once, then placed by instances that carry
 * matrices between object, world and internal space; rays and hits are in internal space. A ray
 * goes through eye_ray or a child state to intersect(), whose nearest triangle make_hit() turns
 * into a Hit for fill_state(). Changing the internal space recomputes the matrices of the
 * instances and the camera.
 */
#include "vrelhost/geometry.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vh {

namespace {

std::string vec_text(VVector v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

bool finite(VVector v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

// Double-precision vector for the triangle test, where float differences would lose too many
// digits.
struct DVec {
  double x, y, z;
};
DVec dv(VVector v) { return {v.x, v.y, v.z}; }
DVec dsub(DVec a, DVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DVec dcross(DVec a, DVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double ddot(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// b0 a + b1 b + b2 c, summed in double so that exact inputs stay exact.
VVector blend(double b0, double b1, double b2, VVector a, VVector b, VVector c) {
  return {static_cast<float>(b0 * a.x + b1 * b.x + b2 * c.x),
          static_cast<float>(b0 * a.y + b1 * b.y + b2 * c.y),
          static_cast<float>(b0 * a.z + b1 * b.z + b2 * c.z)};
}

}  // namespace

// ---------------------------------------------------------------------------

Mat4 Mat4::identity() {
  Mat4 r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

// Copies 16 floats in row order, so m16 must point to at least that many.
Mat4 Mat4::from(const float* m16) {
  Mat4 r;
  std::memcpy(r.m, m16, sizeof r.m);
  return r;
}

Mat4 Mat4::translate(VVector t) {
  Mat4 r = identity();
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}

Mat4 Mat4::scale(VVector s) {
  Mat4 r = identity();
  r.m[0] = s.x;
  r.m[5] = s.y;
  r.m[10] = s.z;
  return r;
}

// The axis-angle formula laid out for row vectors: 90 degrees about z gives m[1] = 1 and m[4] =
// -1, which turns the x axis into the y axis.
Mat4 Mat4::rotate(VVector axis, float radians) {
  const VVector k = vnormalize(axis);
  const float c = std::cos(radians), s = std::sin(radians), t = 1.0f - c;
  Mat4 r = identity();
  r.m[0] = t * k.x * k.x + c;
  r.m[1] = t * k.x * k.y + s * k.z;
  r.m[2] = t * k.x * k.z - s * k.y;
  r.m[4] = t * k.x * k.y - s * k.z;
  r.m[5] = t * k.y * k.y + c;
  r.m[6] = t * k.y * k.z + s * k.x;
  r.m[8] = t * k.x * k.z + s * k.y;
  r.m[9] = t * k.y * k.z - s * k.x;
  r.m[10] = t * k.z * k.z + c;
  return r;
}

// Builds a camera-to-world matrix whose rows are the camera's axes and position. Fails, leaving
// out untouched, if target and position coincide or if up is parallel to the view direction.
bool Mat4::look_at(VVector position, VVector target, VVector up, Mat4* out) {
  const VVector forward = vnormalize(vsub(target, position));
  if (vlength(forward) == 0.0f) return false;
  const VVector right = vnormalize(vcross(forward, up));
  if (!(vlength(right) > 1e-6f)) return false;
  const VVector true_up = vcross(right, forward);
  Mat4 r = identity();
  // The camera looks along its negative z axis, hence the negated forward in the third row.
  const VVector rows[4] = {right, true_up, vscale(forward, -1.0f), position};
  for (int i = 0; i < 4; ++i) {
    r.m[4 * i] = rows[i].x;
    r.m[4 * i + 1] = rows[i].y;
    r.m[4 * i + 2] = rows[i].z;
  }
  *out = r;
  return true;
}

Mat4 Mat4::operator*(const Mat4& b) const {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[4 * i + j] = m[4 * i] * b.m[j] + m[4 * i + 1] * b.m[4 + j] + m[4 * i + 2] * b.m[8 + j] +
                       m[4 * i + 3] * b.m[12 + j];
  return r;
}

bool Mat4::finite() const {
  for (float f : m)
    if (!std::isfinite(f)) return false;
  return true;
}

// Gauss-Jordan elimination on the matrix with the identity beside it, in double precision. When
// the left half has become the identity, the right half is the inverse. The result is written only
// on success and after the last read, so out may be the matrix itself.
bool Mat4::inverse(Mat4* out) const {
  if (!finite()) return false;
  double a[4][8];
  double largest = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m[4 * i + j];
      a[i][4 + j] = i == j ? 1.0 : 0.0;
      largest = std::max(largest, std::fabs(a[i][j]));
    }
  if (largest == 0.0) return false;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    // Takes the largest remaining entry of the column as pivot, which avoids dividing by zero or
    // by a needlessly small number.
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The limit is relative to the largest entry. A scale of 1e-5 beside the usual 1 in the corner
    // passes, while one of 1e-13 counts as singular.
    if (std::fabs(a[pivot][col]) <= 1e-12 * largest) return false;
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    const double inv = 1.0 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col || a[r][col] == 0.0) continue;
      const double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[4 * i + j] = static_cast<float>(a[i][4 + j]);
  // A finite inverse in double can still overflow a float: a diagonal of 1e-39 gives 1e39.
  if (!r.finite()) return false;
  *out = r;
  return true;
}

// ---------------------------------------------------------------------------

VTag Geometry::add_object(const std::string& name, Mesh mesh, const std::string& place,
                          VTag userdata) {
  // The mesh is checked completely before anything is stored, so a refused one leaves no element
  // behind. Later code relies on this and uses the vertex indices without checking them again.
  const size_t n = mesh.positions.size();
  if (mesh.triangles.empty()) bad(place + ".triangles", "a mesh needs at least one triangle");
  for (size_t i = 0; i < n; ++i)
    if (!finite(mesh.positions[i]))
      bad(place + ".positions[" + std::to_string(i) + "]", "not a finite vector");
  for (size_t k = 0; k < mesh.triangles.size(); ++k)
    for (uint32_t idx : mesh.triangles[k])
      if (idx >= n)
        bad(place + ".triangles[" + std::to_string(k) + "]", "vertex index " + std::to_string(idx) +
                                                                 " out of range (" +
                                                                 std::to_string(n) + " vertices)");
  if (!mesh.normals.empty()) {
    if (mesh.normals.size() != n)
      bad(place + ".normals",
          std::to_string(mesh.normals.size()) + " normals for " + std::to_string(n) + " vertices");
    for (size_t i = 0; i < n; ++i) {
      if (!finite(mesh.normals[i]) || vlength(mesh.normals[i]) == 0.0f)
        bad(place + ".normals[" + std::to_string(i) + "]",
            "expected a finite non-zero vector, got " + vec_text(mesh.normals[i]));
      mesh.normals[i] = vnormalize(mesh.normals[i]);
    }
  } else {
    // Without given normals, the cross products of the adjoining triangles are summed at each
    // vertex. Their length is twice the triangle's area, so larger triangles weigh more. The
    // triangle's vertex order decides which way the normal points.
    mesh.normals.assign(n, VVector{0, 0, 0});
    for (const auto& t : mesh.triangles) {
      const VVector& p0 = mesh.positions[t[0]];
      const VVector area = vcross(vsub(mesh.positions[t[1]], p0), vsub(mesh.positions[t[2]], p0));
      for (uint32_t idx : t) mesh.normals[idx] = vadd(mesh.normals[idx], area);
    }
    // A vertex used by no triangle, or whose contributions cancel out, has no direction of its own
    // and gets +z.
    for (auto& nv : mesh.normals) nv = vlength(nv) > 0.0f ? vnormalize(nv) : VVector{0, 0, 1};
  }
  for (size_t s = 0; s < mesh.texture_spaces.size(); ++s) {
    const auto& space = mesh.texture_spaces[s];
    const std::string where = place + ".texture_spaces[" + std::to_string(s) + "]";
    if (space.size() != n)
      bad(where, std::to_string(space.size()) + " vectors for " + std::to_string(n) + " vertices");
    for (size_t i = 0; i < n; ++i)
      if (!finite(space[i])) bad(where + "[" + std::to_string(i) + "]", "not a finite vector");
  }
  auto element = std::make_unique<MeshElement>();
  element->type = VDB_OBJECT;
  element->name = name;
  element->userdata = userdata;
  VVector lo = mesh.positions.empty() ? VVector{0, 0, 0} : mesh.positions[0], hi = lo;
  for (const auto& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  element->bbox_min = lo;
  element->bbox_max = hi;
  // Moved last, since the bounds above are computed from its positions.
  element->mesh = std::move(mesh);
  return Runtime::get().db.add(std::move(element));
}

VTag Geometry::add_instance(const std::string& name, VTag object, const Mat4& object_to_world,
                            const std::string& place, VTag material, VTag userdata) {
  // The instance keeps this pointer, so the object must stay in the database as long as the
  // instance is used.
  const auto* obj = Runtime::get().db.get_as<MeshElement>(object);
  if (!obj) bad(place + ".object", "tag " + std::to_string(object) + " is not an object");
  // The bits of corner choose between minimum and maximum: corner 5 is binary 101 and takes the
  // largest x, the smallest y and the largest z. An affine map keeps the mesh within the hull of
  // its mapped corners, so testing these eight is enough.
  for (int corner = 0; corner < 8; ++corner) {
    const VVector p{corner & 1 ? obj->bbox_max.x : obj->bbox_min.x,
                    corner & 2 ? obj->bbox_max.y : obj->bbox_min.y,
                    corner & 4 ? obj->bbox_max.z : obj->bbox_min.z};
    if (!in_reach(world_to_internal_.point(object_to_world.point(p))))
      bad(place + ".object_to_world",
          "places the object beyond the reach of the scene (coordinates up to 1e15)");
  }
  Mat4 inverse;
  if (!object_to_world.inverse(&inverse))
    bad(place + ".object_to_world", "expected an invertible transform with finite numbers");
  auto element = std::make_unique<ObjectInstanceElement>();
  element->type = VDB_INSTANCE;
  element->name = name;
  element->object = object;
  element->obj = obj;
  element->material = material;
  element->userdata = userdata;
  element->to_world = object_to_world;
  element->from_world = inverse;
  // Object to world, then world to internal; the next line chains the inverses in the opposite
  // order.
  element->to_internal = object_to_world * world_to_internal_;
  element->from_internal = internal_to_world_ * inverse;
  const VTag tag = Runtime::get().db.add(std::move(element));
  instances_.push_back(tag);
  return tag;
}

void Geometry::set_internal_to_world(const Mat4& m, const std::string& place) {
  Mat4 inverse;
  // Inverted before any member changes, so an error leaves the old transforms in place.
  if (!m.inverse(&inverse)) bad(place, "expected an invertible transform with finite numbers");
  internal_to_world_ = m;
  world_to_internal_ = inverse;
  // Derives the matrices anew from the stored world transforms instead of adjusting the previous
  // results, so rounding errors do not build up over repeated changes.
  for (VTag tag : instances_)
    if (auto* inst = Runtime::get().db.get_as<ObjectInstanceElement>(tag)) {
      inst->to_internal = inst->to_world * world_to_internal_;
      inst->from_internal = internal_to_world_ * inst->from_world;
    }
  update_camera_internal();
}

void Geometry::set_camera_to_world(const Mat4& m, const std::string& place) {
  Mat4 inverse;
  if (!m.inverse(&inverse)) bad(place, "expected an invertible transform with finite numbers");
  camera_to_world_ = m;
  world_to_camera_ = inverse;
  update_camera_internal();
}

// Must run after a change to either pair of matrices, as the camera products combine both. It also
// raises version_, which adding an instance does not.
void Geometry::update_camera_internal() {
  internal_to_camera_ = internal_to_world_ * world_to_camera_;
  camera_to_internal_ = camera_to_world_ * world_to_internal_;
  ++version_;
}

// Forgets only the tags; the elements belong to the database. The version is raised rather than
// reset, so the new state does not reuse an earlier number.
void Geometry::clear() {
  instances_.clear();
  internal_to_world_ = world_to_internal_ = Mat4::identity();
  camera_to_world_ = world_to_camera_ = Mat4::identity();
  internal_to_camera_ = camera_to_internal_ = Mat4::identity();
  ++version_;
}

namespace {

// Camera units per raster unit.
float raster_unit(const VCamera& camera) {
  // The aperture spans the horizontal resolution, and the same unit serves vertically, so pixels
  // are square. An aperture of 2 over 100 pixels gives 0.02; without pixels the result is 0.
  return camera.x_resolution > 0 ? camera.aperture / static_cast<float>(camera.x_resolution) : 0.0f;
}

}  // namespace

// Makes a ray in camera space, with the raster's center on the axis when the offsets are 0. For
// 100 pixels and an aperture of 2, rx = 75 gives sx = (75 - 50) * 0.02 = 0.5. An orthographic
// camera shifts the origin, a perspective one tilts the direction, which is not normalized here.
void camera_ray(const VCamera& camera, float rx, float ry, VVector* org, VVector* dir) {
  const float unit = raster_unit(camera);
  const float sx = (rx - 0.5f * static_cast<float>(camera.x_resolution) + camera.x_offset) * unit;
  const float sy = (ry - 0.5f * static_cast<float>(camera.y_resolution) + camera.y_offset) * unit;
  *org = VVector{0, 0, 0};
  *dir = VVector{0, 0, -1};
  if (camera.orthographic)
    *org = VVector{sx, sy, 0};
  else
    *dir = VVector{sx, sy, -camera.focal};
}

void Geometry::eye_ray(const VCamera& camera, float rx, float ry, VVector* org,
                       VVector* dir) const {
  // Normalized only after the transform, because the matrix may contain a scale.
  VVector o, d;
  camera_ray(camera, rx, ry, &o, &d);
  *org = camera_to_internal_.point(o);
  *dir = vnormalize(camera_to_internal_.vector(d));
}

// The reverse of camera_ray for a point in internal space. With focal 1, a point at x = 1, z = -2
// projects to sx = 0.5, and 0.5 / 0.02 + 50 returns raster x 75.
bool Geometry::raster_position(const VCamera& camera, VVector point, float* rx, float* ry) const {
  const VVector c = internal_to_camera().point(point);
  const float unit = raster_unit(camera);
  // A zero unit would be a divisor below.
  if (unit == 0.0f) return false;
  float sx = c.x, sy = c.y;
  if (!camera.orthographic) {
    // A point level with the eye or behind it has no perspective image; the negated test refuses
    // NaN too.
    if (!(c.z < 0.0f)) return false;
    sx = camera.focal * c.x / -c.z;
    sy = camera.focal * c.y / -c.z;
  }
  *rx = sx / unit + 0.5f * static_cast<float>(camera.x_resolution) - camera.x_offset;
  *ry = sy / unit + 0.5f * static_cast<float>(camera.y_resolution) - camera.y_offset;
  return true;
}

// Completes a hit from a triangle and the weights of its second and third vertices; the first gets
// the remainder, so the three sum to 1. Returns false, with hit unchanged, for a tag that is no
// instance or a triangle out of range.
bool Geometry::make_hit(VTag tag, int32_t triangle, double b1, double b2, double t,
                        Hit* hit) const {
  const ObjectInstanceElement* inst = instance(tag);
  if (!inst || triangle < 0 || static_cast<size_t>(triangle) >= inst->obj->mesh.triangles.size())
    return false;
  const Mesh& mesh = inst->obj->mesh;
  const auto& tri = mesh.triangles[static_cast<size_t>(triangle)];
  const double b0 = 1.0 - b1 - b2;
  const Mat4& o2i = inst->to_internal;
  const Mat4& i2o = inst->from_internal;
  const VVector& p0 = mesh.positions[tri[0]];
  const VVector& p1 = mesh.positions[tri[1]];
  const VVector& p2 = mesh.positions[tri[2]];
  hit->instance = tag;
  hit->inst = inst;
  hit->triangle = triangle;
  hit->bary[0] = static_cast<float>(b0);
  hit->bary[1] = static_cast<float>(b1);
  hit->bary[2] = static_cast<float>(b2);
  hit->t = t;
  // Interpolated from the vertices rather than computed from origin and distance, so the error
  // does not grow with the length of the ray.
  hit->point = o2i.point(blend(b0, b1, b2, p0, p1, p2));
  // Normals need the inverse matrix: under a non-uniform scale, mapping them like points would
  // leave them no longer perpendicular to the surface.
  hit->normal = vnormalize(transform_normal(
      i2o, blend(b0, b1, b2, mesh.normals[tri[0]], mesh.normals[tri[1]], mesh.normals[tri[2]])));
  hit->normal_geom = vnormalize(transform_normal(i2o, vcross(vsub(p1, p0), vsub(p2, p0))));
  hit->tex.resize(mesh.texture_spaces.size());
  for (size_t s = 0; s < mesh.texture_spaces.size(); ++s) {
    const auto& space = mesh.texture_spaces[s];
    hit->tex[s] = blend(b0, b1, b2, space[tri[0]], space[tri[1]], space[tri[2]]);
  }
  return true;
}

bool Geometry::intersect(VVector org, VVector dir, double tmin, double tmax, Hit* hit,
                         VTag skip_instance, int32_t skip_triangle) const {
  // Tries the triangles of the instances one by one, so the cost grows with their total number.
  // Starting best at tmax makes one comparison serve both as range limit and as search for the
  // nearest: a hit needs tmin < t < best, and of equal distances the first found wins.
  double best = tmax, best_b1 = 0, best_b2 = 0;
  VTag best_inst = 0;
  int32_t best_tri = -1;
  for (VTag tag : instances_) {
    const ObjectInstanceElement* inst = instance(tag);
    if (!inst) continue;
    const Mat4& i2o = inst->from_internal;
    // An affine map keeps the ray parameter, so t found in object space is
    // the internal-space distance.
    const DVec o = dv(i2o.point(org)), d = dv(i2o.vector(dir));
    const Mesh& mesh = inst->obj->mesh;
    for (size_t k = 0; k < mesh.triangles.size(); ++k) {
      // Lets a ray leave the triangle it starts on without hitting it again; the same triangle in
      // another instance is still tested.
      if (tag == skip_instance && static_cast<int32_t>(k) == skip_triangle) continue;
      const auto& tri = mesh.triangles[k];
      const DVec p0 = dv(mesh.positions[tri[0]]);
      const DVec e1 = dsub(dv(mesh.positions[tri[1]]), p0);
      const DVec e2 = dsub(dv(mesh.positions[tri[2]]), p0);
      const DVec pv = dcross(d, e2);
      const double det = ddot(e1, pv);
      // The ray runs parallel to the triangle, or the triangle has no area. Only the size of det
      // is tested, not its sign, so both sides can be hit.
      if (std::fabs(det) < 1e-300) continue;
      const double inv = 1.0 / det;
      const DVec tv = dsub(o, p0);
      const double b1 = ddot(tv, pv) * inv;
      // b1 and b2 are the weights of the second and third vertices; the point lies inside when
      // neither is negative and their sum is at most 1.
      if (b1 < 0.0 || b1 > 1.0) continue;
      const DVec qv = dcross(tv, e1);
      const double b2 = ddot(d, qv) * inv;
      if (b2 < 0.0 || b1 + b2 > 1.0) continue;
      const double t = ddot(e2, qv) * inv;
      if (t <= tmin || t >= best) continue;
      best = t;
      best_b1 = b1;
      best_b2 = b2;
      best_inst = tag;
      best_tri = static_cast<int32_t>(k);
    }
  }
  // Tag 0 can mean "no hit" because the database numbers its elements from 1.
  if (!best_inst) return false;
  return make_hit(best_inst, best_tri, best_b1, best_b2, best, hit);
}

Geometry& geometry() {
  static Geometry* g = new Geometry();  // never destroyed, like the runtime
  return *g;
}

// ---------------------------------------------------------------------------

void clear_hit(VState* st) {
  // Resets only the fields that describe a hit; the ray's type, origin and direction stay as they
  // are.
  st->instance = 0;
  st->pri = nullptr;
  st->pri_idx = 0;
  st->bary[0] = st->bary[1] = st->bary[2] = 0.0f;
  st->point = st->normal = st->normal_geom = VVector{0, 0, 0};
  st->dot_nd = 0.0f;
  st->inv_normal = 0;
  st->dist = 0.0;
  st->tex_list = nullptr;
}

// Copies a hit into the state, or clears the old one if there is none. The direction st->dir must
// be set beforehand, as the normals are turned against it.
void fill_state(VState* st, Hit& hit) {
  if (!hit.valid()) {
    clear_hit(st);
    return;
  }
  st->instance = hit.instance;
  st->pri = const_cast<ObjectInstanceElement*>(hit.inst);
  st->pri_idx = hit.triangle;
  for (int i = 0; i < 3; ++i) st->bary[i] = hit.bary[i];
  st->point = hit.point;
  st->normal = hit.normal;
  st->normal_geom = hit.normal_geom;
  st->inv_normal = 0;
  // The geometric normal alone decides, and both normals flip together. On a curved mesh the
  // interpolated normal can therefore still point along the ray near a silhouette, leaving dot_nd
  // positive.
  if (vdot(st->normal_geom, st->dir) > 0.0f) {
    st->normal = vscale(st->normal, -1.0f);
    st->normal_geom = vscale(st->normal_geom, -1.0f);
    st->inv_normal = 1;
  }
  st->dot_nd = vdot(st->normal, st->dir);
  st->dist = hit.t;
  // Points into the hit's own storage, so hit must outlive the use of the state and its tex must
  // not be resized meanwhile.
  st->tex_list = hit.tex.empty() ? nullptr : hit.tex.data();
}

bool Geometry::eye_rays_in_reach(const VCamera& camera) const {
  // Tests the rays through the four corners of the raster. For an orthographic camera the other
  // origins lie between these.
  const float xs[2] = {0.0f, static_cast<float>(camera.x_resolution)};
  const float ys[2] = {0.0f, static_cast<float>(camera.y_resolution)};
  for (float x : xs)
    for (float y : ys) {
      VVector org, dir;
      eye_ray(camera, x, y, &org, &dir);
      if (!in_reach(org) || !in_reach(dir) || !(vlength(dir) > 0.0f)) return false;
    }
  return true;
}

// Sets up the ray and clears the hit, but leaves fields such as camera, options and ior to the
// caller.
void make_eye_state(VState* st, const VCamera& camera, float rx, float ry) {
  st->type = VRAY_EYE;
  st->parent = nullptr;
  st->reflection_level = st->refraction_level = 0;
  st->raster_x = rx;
  st->raster_y = ry;
  geometry().eye_ray(camera, rx, ry, &st->org, &st->dir);
  clear_hit(st);
}

// Aims an eye ray at a given internal-space point instead of a raster position. On failure it
// returns before writing to the state.
bool make_eye_state_through(VState* st, const VCamera& camera, VVector point) {
  const Geometry& g = geometry();
  float rx, ry;
  const VVector c = g.internal_to_camera().point(point);
  // The depth test is needed here for orthographic cameras, since raster_position makes it only
  // for perspective ones.
  if (!(c.z < 0.0f) || !g.raster_position(camera, point, &rx, &ry)) return false;
  const Mat4 c2i = g.camera_to_internal();
  st->type = VRAY_EYE;
  st->parent = nullptr;
  st->reflection_level = st->refraction_level = 0;
  st->raster_x = rx;
  st->raster_y = ry;
  if (camera.orthographic) {
    // Drops the point onto the plane z = 0 of the camera, where orthographic rays start.
    st->org = c2i.point(VVector{c.x, c.y, 0.0f});
    st->dir = vnormalize(c2i.vector(VVector{0, 0, -1}));
  } else {
    st->org = c2i.point(VVector{0, 0, 0});
    // Aimed directly at the point, which avoids the rounding of a detour through raster
    // coordinates.
    st->dir = vnormalize(vsub(point, st->org));
  }
  clear_hit(st);
  return true;
}

// Prepares a ray that starts at the parent's hit point, so the parent must have its hit filled in.
// The child is reset first and must therefore be a different object. It keeps a plain pointer to
// the parent, which has to outlive it.
void make_child_state(VState* child, VState* parent, int ray_type, VVector dir) {
  *child = VState{};
  child->camera = parent->camera;
  child->options = parent->options;
  child->global_lock = parent->global_lock;
  child->host = parent->host;
  child->raster_x = parent->raster_x;
  child->raster_y = parent->raster_y;
  child->parent = parent;
  child->type = ray_type;
  child->call_type = VSHADER_MATERIAL;
  // Other ray types inherit both levels unchanged. A transparent ray counts as a refraction: from
  // levels 1 and 0 it gets 1 and 1.
  child->reflection_level = parent->reflection_level + (ray_type == VRAY_REFLECT ? 1 : 0);
  child->refraction_level =
      parent->refraction_level + (ray_type == VRAY_REFRACT || ray_type == VRAY_TRANSPARENT ? 1 : 0);
  child->org = parent->point;
  child->dir = vnormalize(dir);
  child->ior = parent->ior;
  child->ior_in = parent->ior;
  clear_hit(child);
}

// Needs a unit normal, but either side will do, as n enters twice. For d = (1, -1, 0) and n = (0,
// 1, 0) the dot product is -1 and the result (1, 1, 0).
VVector reflect_dir(VVector d, VVector n) { return vsub(d, vscale(n, 2.0f * vdot(d, n))); }

// Snell's law for unit vectors, with n facing against d, so that cosi is positive. eta is the
// refractive index on the incoming side divided by the one beyond; with eta = 1 the direction
// passes unchanged.
bool refract_dir(VVector d, VVector n, float eta, VVector* out) {
  const float cosi = -vdot(n, d);
  const float k = 1.0f - eta * eta * (1.0f - cosi * cosi);
  // Total internal reflection: with eta 1.5 and cosi 0.5, k is 1 - 2.25 * 0.75 = -0.6875, so no
  // refracted ray exists and out is not written.
  if (k < 0.0f) return false;
  *out = vnormalize(vadd(vscale(d, eta), vscale(n, eta * cosi - std::sqrt(k))));
  return true;
}

}  // namespace vh
