// The renderer functions and queries that answer from the scene geometry:
// space conversions, the hit triangle's vertex data, the transformation
// matrices, the texture-space count and the object's bounding box.
//
// Object space is that of the state's hit instance; without one it is world
// space. Light space is that of the state's light instance; without one it is
// world space as well.
#include <cstring>

#include "vrelhost/geometry.h"

using vh::geometry;
using vh::Mat4;

namespace {

const vh::ObjectInstanceElement* hit_instance(const VState* s) {
  return s ? geometry().instance(s->instance) : nullptr;
}

const vh::PlacedElement* light_instance(const VState* s) {
  vh::Element* e = s ? vh::Runtime::get().db.get(s->light_instance) : nullptr;
  return e ? e->placed() : nullptr;
}

const Mat4& object_to_world(const VState* s) {
  static const Mat4 identity = Mat4::identity();
  const auto* inst = hit_instance(s);
  return inst ? inst->to_world : identity;
}

const Mat4& world_to_object(const VState* s) {
  static const Mat4 identity = Mat4::identity();
  const auto* inst = hit_instance(s);
  return inst ? inst->from_world : identity;
}

const Mat4& light_to_world(const VState* s) {
  static const Mat4 identity = Mat4::identity();
  const auto* inst = light_instance(s);
  return inst ? inst->to_world : identity;
}

const Mat4& world_to_light(const VState* s) {
  static const Mat4 identity = Mat4::identity();
  const auto* inst = light_instance(s);
  return inst ? inst->from_world : identity;
}

void put_matrix(void* result, const Mat4& m) { std::memcpy(result, m.m, sizeof m.m); }

// Query 73: internal to camera space.
VBool query_internal_to_camera(VState*, VTag, void* result, void*) {
  put_matrix(result, geometry().internal_to_camera());
  return 1;
}

// Query 76: camera to internal space.
VBool query_camera_to_internal(VState*, VTag, void* result, void*) {
  put_matrix(result, geometry().camera_to_internal());
  return 1;
}

// Query 77: object to internal space of the hit object; identity and failure
// without a hit instance.
VBool query_object_to_internal(VState* s, VTag, void* result, void*) {
  const auto* inst = hit_instance(s);
  if (!inst) {
    put_matrix(result, Mat4::identity());
    return 0;
  }
  put_matrix(result, inst->to_internal);
  return 1;
}

// Query 82: the number of texture spaces of the hit object; 0 and failure
// without a hit instance.
VBool query_texture_count(VState* s, VTag, void* result, void*) {
  const auto* inst = hit_instance(s);
  const int32_t n = inst ? static_cast<int32_t>(inst->obj->mesh.texture_spaces.size()) : 0;
  std::memcpy(result, &n, sizeof n);
  return inst ? 1 : 0;
}

// Queries 94 and 95: the hit object's bounding box in object space; both
// corners are zero when the state has no hit primitive.
template <bool kMax>
VBool query_bbox(VState* s, VTag, void* result, void*) {
  const auto* inst = hit_instance(s);
  VVector v{0, 0, 0};
  if (inst && s->pri == inst) v = kMax ? inst->obj->bbox_max : inst->obj->bbox_min;
  std::memcpy(result, &v, sizeof v);
  return 1;
}

struct Registration {
  Registration() {
    vh::Runtime& rt = vh::Runtime::get();
    rt.register_query(VQ_TRANS_INTERNAL_TO_CAMERA, query_internal_to_camera);
    rt.register_query(VQ_TRANS_CAMERA_TO_INTERNAL, query_camera_to_internal);
    rt.register_query(VQ_TRANS_OBJECT_TO_INTERNAL, query_object_to_internal);
    rt.register_query(VQ_NUM_TEXTURES, query_texture_count);
    rt.register_query(VQ_OBJ_BBOX_MIN, query_bbox<false>);
    rt.register_query(VQ_OBJ_BBOX_MAX, query_bbox<true>);
    rt.on_clear_scene([] { geometry().clear(); });
  }
};
const Registration registration;

}  // namespace

extern "C" {

VBool mi_tri_vectors(VState* s, int which, int space, VVector* a, VVector* b, VVector* c) {
  if (!a || !b || !c) return 0;
  const auto* inst = hit_instance(s);
  // The primitive must be the hit instance's, as the host set it; anything
  // else (null while probing, a pointer a shader left there) has no triangle.
  if (!inst || s->pri != inst) return 0;
  const vh::Mesh& mesh = inst->obj->mesh;
  if (s->pri_idx < 0 || static_cast<size_t>(s->pri_idx) >= mesh.triangles.size()) return 0;
  const auto& tri = mesh.triangles[static_cast<size_t>(s->pri_idx)];
  VVector* out[3] = {a, b, c};
  switch (which) {
    case VTRI_TEXTURE:
      if (space < 0 || static_cast<size_t>(space) >= mesh.texture_spaces.size()) return 0;
      for (int i = 0; i < 3; ++i) *out[i] = mesh.texture_spaces[static_cast<size_t>(space)][tri[i]];
      return 1;
    case VTRI_POINT:
      for (int i = 0; i < 3; ++i) *out[i] = mesh.positions[tri[i]];
      return 1;
    case VTRI_NORMAL: {
      // In internal space, like the state's normals.
      const Mat4& i2o = inst->from_internal;
      for (int i = 0; i < 3; ++i)
        *out[i] = vh::vnormalize(vh::transform_normal(i2o, mesh.normals[tri[i]]));
      return 1;
    }
    default: return 0;
  }
}

void mi_point_to_world(VState* s, VVector* r, const VVector* v) {
  *r = geometry().internal_to_world().point(*v);
}

void mi_point_from_world(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().point(*v);
}

void mi_point_to_camera(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_camera().point(geometry().internal_to_world().point(*v));
}

void mi_point_from_camera(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().point(geometry().camera_to_world().point(*v));
}

void mi_point_to_object(VState* s, VVector* r, const VVector* v) {
  *r = world_to_object(s).point(geometry().internal_to_world().point(*v));
}

void mi_point_from_object(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().point(object_to_world(s).point(*v));
}

void mi_point_to_light(VState* s, VVector* r, const VVector* v) {
  *r = world_to_light(s).point(geometry().internal_to_world().point(*v));
}

void mi_point_from_light(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().point(light_to_world(s).point(*v));
}

void mi_vector_to_world(VState* s, VVector* r, const VVector* v) {
  *r = geometry().internal_to_world().vector(*v);
}

void mi_vector_from_world(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().vector(*v);
}

void mi_vector_to_camera(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_camera().vector(geometry().internal_to_world().vector(*v));
}

void mi_vector_from_camera(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().vector(geometry().camera_to_world().vector(*v));
}

void mi_vector_to_object(VState* s, VVector* r, const VVector* v) {
  *r = world_to_object(s).vector(geometry().internal_to_world().vector(*v));
}

void mi_vector_from_object(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().vector(object_to_world(s).vector(*v));
}

void mi_vector_to_light(VState* s, VVector* r, const VVector* v) {
  *r = world_to_light(s).vector(geometry().internal_to_world().vector(*v));
}

void mi_vector_from_light(VState* s, VVector* r, const VVector* v) {
  *r = geometry().world_to_internal().vector(light_to_world(s).vector(*v));
}

// A normal goes by the inverse transpose of the internal-to-light transform,
// whose inverse is light to internal; it keeps its length (not normalised).
void mi_normal_to_light(VState* s, VVector* r, const VVector* v) {
  *r = vh::transform_normal(light_to_world(s) * geometry().world_to_internal(), *v);
}

}  // extern "C"
