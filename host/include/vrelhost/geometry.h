// Scene geometry of the stand-in renderer: triangle meshes, object
// instances, the camera transform and the internal space, hits on
// triangles, and the states of a ray tree built from them.
//
// Spaces. Object space is a mesh's own; an instance places it in the world
// (object_to_world). The camera sits in the world (camera_to_world) and looks
// down its -z axis. Internal space is the space of the state's point,
// normals, ray origin and direction; it is tied to the world by a
// configurable transform (internal_to_world, identity by default) so that
// code mixing world and internal space up shows in tests. Every matrix is a
// row-vector 4 x 4 with the translation in row 3.
//
// Raster space. The image covers [0, xres] x [0, yres] raster units; pixel
// (i, j) spans [i, i + 1) x [j, j + 1) with its centre at (i + 0.5, j + 0.5),
// and y grows upward (row 0 is the bottom row). The eye ray of raster
// position (x, y) passes through the image-plane point (x - xres/2 + x_offset,
// y - yres/2 + y_offset) raster units from the optical axis. One raster unit
// is aperture / xres camera units on the plane at the focal distance
// (perspective) or in the camera plane (orthographic); pixels are square.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

// The largest scene coordinate (in magnitude) the host takes: rays that
// start or hit within it stay far inside what the tracer can take.
constexpr float kMaxCoordinate = 1e15f;
// Finite, each component within kMaxCoordinate.
inline bool in_reach(VVector v) {
  return std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate &&
         std::fabs(v.z) <= kMaxCoordinate;  // false for NaN too
}

// ---------------------------------------------------------------------------
// Vectors and matrices. Inline: rays, hits and light samples use them many
// times each.

inline VVector vadd(VVector a, VVector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VVector vsub(VVector a, VVector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VVector vscale(VVector a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float vdot(VVector a, VVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VVector vcross(VVector a, VVector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float vlength(VVector a) { return std::sqrt(vdot(a, a)); }
// The unit vector along a; a itself when its length is 0.
inline VVector vnormalize(VVector a) {
  const float len = vlength(a);
  return len > 0.0f ? vscale(a, 1.0f / len) : a;
}

struct Mat4 {
  float m[16];

  static Mat4 identity();
  static Mat4 from(const float* m16);
  static Mat4 translate(VVector t);
  static Mat4 scale(VVector s);
  // Rotation by `radians` about `axis` (counter-clockwise looking down the axis).
  static Mat4 rotate(VVector axis, float radians);
  // A camera-to-world transform: the camera at `position`, looking at
  // `target`, with `up` giving the image's upward direction. False when the
  // view direction is zero or parallel to `up`.
  static bool look_at(VVector position, VVector target, VVector up, Mat4* out);

  // Applies this transform first, then b (p * this * b).
  Mat4 operator*(const Mat4& b) const;
  // False when the matrix is singular (or not finite); out is then unchanged.
  bool inverse(Mat4* out) const;
  bool finite() const;

  // With translation, divided by w when w is not 0 or 1.
  VVector point(VVector p) const {
    VVector o{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
              p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
              p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    if (w != 0.0f && w != 1.0f) o = vscale(o, 1.0f / w);
    return o;
  }
  // The 3 x 3 part only.
  VVector vector(VVector v) const {
    return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
            v.x * m[2] + v.y * m[6] + v.z * m[10]};
  }
};

// A normal under the transform whose inverse is `inverse` (the inverse
// transpose rule), not normalised.
inline VVector transform_normal(const Mat4& inverse, VVector n) {
  const float* a = inverse.m;
  return {n.x * a[0] + n.y * a[1] + n.z * a[2], n.x * a[4] + n.y * a[5] + n.z * a[6],
          n.x * a[8] + n.y * a[9] + n.z * a[10]};
}

// ---------------------------------------------------------------------------
// Meshes, objects and instances (database elements).

struct Mesh {
  std::vector<VVector> positions;  // object space
  // One unit normal per vertex, object space. Left empty, they are made from
  // the area-weighted normals of the triangles around each vertex.
  std::vector<VVector> normals;
  // Any number of texture spaces, each with one vector per vertex.
  std::vector<std::vector<VVector>> texture_spaces;
  std::vector<std::array<uint32_t, 3>> triangles;  // counter-clockwise seen from the front
};

// An object: a mesh with its bounding box, and its user data (query 114).
struct MeshElement : Element, UserDataHolder {
  static constexpr ElementKind kKind = ElementKind::Mesh;
  MeshElement() { kind = kKind; }
  UserDataHolder* userdata_holder() override { return this; }
  std::string name;
  Mesh mesh;
  VVector bbox_min{}, bbox_max{};  // object space
  void* data() override { return this; }
};

// Anything placed in the world by a transform: object instances here; light
// instances derive from it too so that the light-space conversions find them.
struct PlacedElement : Element {
  Mat4 to_world = Mat4::identity();
  Mat4 from_world = Mat4::identity();
  PlacedElement* placed() override { return this; }
};

// An object instance (a scene node): its object (ObjectHolder::object, also
// `obj`) and its own user data (query 102).
struct ObjectInstanceElement : PlacedElement, UserDataHolder, ObjectHolder {
  static constexpr ElementKind kKind = ElementKind::ObjectInstance;
  ObjectInstanceElement() { kind = kKind; }
  UserDataHolder* userdata_holder() override { return this; }
  ObjectHolder* object_holder() override { return this; }
  std::string name;
  const MeshElement* obj = nullptr;
  VTag material = 0;  // what a tracer shades a hit with, 0 when none
  // Object to internal space and back (to_world then world to internal;
  // internal to world then from_world), kept by the geometry whenever
  // either side changes: every hit needs them.
  Mat4 to_internal = Mat4::identity();
  Mat4 from_internal = Mat4::identity();
  void* data() override { return this; }
};

// ---------------------------------------------------------------------------
// Hits.

// A ray's hit on a triangle of an object instance. Point and normals are in
// internal space; the normals are as the mesh has them (not yet turned to
// face the ray). `tex` holds the texture coordinates of every texture space
// of the object at the hit; the state's texture list points into it, so it
// must outlive the state's use.
struct Hit {
  VTag instance = 0;
  const ObjectInstanceElement* inst = nullptr;  // null: no hit
  int32_t triangle = -1;
  float bary[3] = {0, 0, 0};  // weights of the triangle's vertices 0, 1, 2
  double t = 0;               // distance along the ray (unit direction)
  VVector point{};
  VVector normal{};       // interpolated vertex normals, unit
  VVector normal_geom{};  // the triangle's plane normal, unit
  std::vector<VVector> tex;
  bool valid() const { return inst != nullptr; }
  // Back to no hit; the texture list keeps its storage for the next hit.
  void clear() {
    std::vector<VVector> keep = std::move(tex);
    keep.clear();
    *this = Hit{};
    tex = std::move(keep);
  }
};

// ---------------------------------------------------------------------------
// The scene's geometry: what the instances, conversions and queries use.

class Geometry {
 public:
  // Adds a mesh as an object element; validates indices, sizes and numbers
  // and throws InputError("place: why") on bad input.
  VTag add_object(const std::string& name, Mesh mesh, const std::string& place = "object",
                  VTag userdata = 0);
  // Places an object in the world; throws InputError for an unknown object or
  // a singular or non-finite transform.
  VTag add_instance(const std::string& name, VTag object, const Mat4& object_to_world,
                    const std::string& place = "instance", VTag material = 0, VTag userdata = 0);
  const std::vector<VTag>& instances() const { return instances_; }
  const ObjectInstanceElement* instance(VTag tag) const {
    return Runtime::get().db.get_as<ObjectInstanceElement>(tag);
  }

  // Both throw InputError for a singular or non-finite transform.
  void set_internal_to_world(const Mat4& m, const std::string& place = "internal_to_world");
  void set_camera_to_world(const Mat4& m, const std::string& place = "camera_to_world");
  const Mat4& internal_to_world() const { return internal_to_world_; }
  const Mat4& world_to_internal() const { return world_to_internal_; }
  const Mat4& camera_to_world() const { return camera_to_world_; }
  const Mat4& world_to_camera() const { return world_to_camera_; }
  // Changes whenever the spaces change or the geometry is cleared, for data
  // derived from them and kept between samples.
  uint64_t version() const { return version_; }
  // Kept with the transforms they are made of: eye rays ask for them per ray.
  const Mat4& internal_to_camera() const { return internal_to_camera_; }
  const Mat4& camera_to_internal() const { return camera_to_internal_; }

  // The eye ray of a raster position, in internal space, unit direction.
  // Whether every eye ray of the camera starts and points within reach
  // (the rays are affine in the raster position, so the corners tell).
  bool eye_rays_in_reach(const VCamera& camera) const;
  void eye_ray(const VCamera& camera, float raster_x, float raster_y, VVector* org,
               VVector* dir) const;
  // The raster position an internal-space point is seen at; false when it
  // lies on or behind the camera plane of a perspective camera.
  bool raster_position(const VCamera& camera, VVector point, float* raster_x,
                       float* raster_y) const;

  // The closest hit along org + t dir (internal space, unit dir) with
  // tmin < t < tmax, leaving out triangle `skip_triangle` of instance
  // `skip_instance` (the surface a secondary ray leaves). A plain loop over
  // every triangle: meant for small scenes and as the reference for faster
  // tracers.
  bool intersect(VVector org, VVector dir, double tmin, double tmax, Hit* hit,
                 VTag skip_instance = 0, int32_t skip_triangle = -1) const;
  // The hit on triangle `triangle` of an instance with the weights b1, b2 of
  // vertices 1 and 2 (vertex 0 gets 1 - b1 - b2), at distance t. Weights
  // outside the triangle give the point on its plane. False for an unknown
  // instance or triangle.
  bool make_hit(VTag instance, int32_t triangle, double b1, double b2, double t, Hit* hit) const;

  // Forgets the instances and restores identity transforms (the elements
  // themselves belong to the database).
  void clear();

 private:
  std::vector<VTag> instances_;
  Mat4 internal_to_world_ = Mat4::identity();
  Mat4 world_to_internal_ = Mat4::identity();
  Mat4 camera_to_world_ = Mat4::identity();
  Mat4 world_to_camera_ = Mat4::identity();
  Mat4 internal_to_camera_ = Mat4::identity();
  Mat4 camera_to_internal_ = Mat4::identity();
  uint64_t version_ = 0;
  void update_camera_internal();
};

// The eye ray of a raster position in camera space, its direction not
// normalised (perspective: through the image-plane point at the focal
// distance; orthographic: along -z).
void camera_ray(const VCamera& camera, float raster_x, float raster_y, VVector* org, VVector* dir);

// The scene geometry of the runtime; cleared with the runtime's scene.
Geometry& geometry();

// ---------------------------------------------------------------------------
// States of the ray tree.

// Fills the hit fields of a state whose ray origin and direction are set:
// hit instance and primitive (the instance element, with the triangle in
// pri_idx), barycentrics, point, normals turned to face the ray (inv_normal
// set when turned), dot_nd = normal . direction, the ray length and the
// texture list (pointing into hit.tex). An invalid hit clears them instead.
void fill_state(VState* state, Hit& hit);
// Clears the hit fields (no primitive, no texture list).
void clear_hit(VState* state);

// Makes `state` the eye ray of a raster position: ray type eye, levels 0, no
// parent, origin and direction from the camera. The scene records and the
// sample context are left as they are.
void make_eye_state(VState* state, const VCamera& camera, float raster_x, float raster_y);
// Makes `state` an eye ray through an internal-space point, and sets the
// raster position the point is seen at. False when a perspective camera
// cannot see it (the state is then unchanged).
bool make_eye_state_through(VState* state, const VCamera& camera, VVector point);

// Makes `child` the state of a ray spawned at parent's hit: the parent's
// scene records, sample context and raster position; parent pointer; ray
// type; reflection level + 1 for reflection rays, refraction level + 1 for
// refraction and transparent rays; origin at the parent's point; the given
// direction, normalised. The hit fields are cleared.
void make_child_state(VState* child, VState* parent, int ray_type, VVector dir);

// The mirror direction of d about the unit normal n.
VVector reflect_dir(VVector d, VVector n);
// The refracted direction of unit d through the unit normal n (facing d's
// origin) with eta = ior of the medium left / ior of the medium entered.
// False on total internal reflection.
bool refract_dir(VVector d, VVector n, float eta, VVector* out);

}  // namespace vh
