// Lights of the stand-in renderer: light instances (placed in the world, so
// that the light-space conversions find them) with their light elements,
// the scene's global light list (queries 70, 71), the light queries (4, 7,
// 24, 31, 33-37, 96, 97), light sampling (mi_sample_light) and the area
// lights that rays can see (host/area_lights.cpp).
//
// Light space has its origin at the light's position. For a rectangle its x
// axis runs along edge u, its y axis along the part of edge v perpendicular
// to u, and z = x cross y; a rectangle spans position +- edge_u / 2 +-
// edge_v / 2 and emits toward -z. Every other light takes its axes from its
// orientation (the world's by default): a disc lies in the light-space plane
// z = 0 and faces -z, a sphere is centred on the origin, a cylinder runs
// from -axis to +axis (its half-axis, in light space) around the origin.
//
// The light element is what mi_db_access returns for the tag query 7 gives
// on a light instance: 128 bytes, the area type (0 point, 1 rectangle, 2
// disc, 3 sphere, 4 cylinder) as a 32-bit int at byte 4, the origin (light
// space) at byte 44, and from byte 72 (light space): a rectangle's edge u
// and edge v (vectors at 72 and 84), a disc's normal (0, 0, -1) at 72 and
// radius at 84, a sphere's radius at 72, a cylinder's half-axis at 72 and
// radius at 84.
#pragma once

#include <string>
#include <vector>

#include "vrelhost/geometry.h"

namespace vh {

enum class LightShape { Point = 0, Rectangle = 1, Disc = 2, Sphere = 3, Cylinder = 4 };

struct LightElement : Element {
  static constexpr ElementKind kKind = ElementKind::LightData;
  LightElement() { kind = kKind; }
  alignas(16) unsigned char bytes[128] = {};
  void* data() override { return bytes; }
};

struct LightInstanceElement : PlacedElement {
  static constexpr ElementKind kKind = ElementKind::Light;
  LightInstanceElement() { kind = kKind; }
  std::string name;
  VTag light = 0;   // the light element
  VTag shader = 0;  // the light shader instance
  LightShape shape = LightShape::Point;
  VVector origin{};  // internal space
  VVector edge_u{}, edge_v{};
  int samples_u = 1, samples_v = 1;
  float radius = 0;      // disc, sphere, cylinder: light space
  VVector axis{};        // cylinder: the half-axis, light space
  bool visible = false;  // rays that meet the shape see the light
  void* data() override { return this; }
};

struct LightDesc {
  std::string name;
  LightShape shape = LightShape::Point;
  VVector position{};  // world space
  VVector edge_u{1, 0, 0}, edge_v{0, 1, 0};
  int samples_u = 1, samples_v = 1;
  // Every shape but the rectangle: the light's axes in the world (rotation
  // and scale, no translation).
  Mat4 orientation = Mat4::identity();
  float radius = 0;
  VVector axis{0, 0, 1};
  bool visible = false;
  VTag shader = 0;  // may be set later with set_light_shader
};

// Adds a light instance and its light element and appends it to the global
// light list. Throws InputError for a degenerate shape or orientation or a
// sample count outside 1 to 64.
VTag add_light(const LightDesc& desc, const std::string& place = "light");
void set_light_shader(VTag light_instance, VTag shader);
// The light instances of the scene, in the order they were added.
const std::vector<VTag>& global_lights();
const LightInstanceElement* find_light(VTag light_instance);
// Forgets the calling thread's unfinished mi_sample_light loops (a shader
// may stop calling before the samples run out); called per eye sample.
void reset_light_sampling();

// Area lights (host/area_lights.cpp).
// Checks the shape of a disc, sphere or cylinder and writes its area data
// into the light element and the instance. Throws InputError.
void set_area_shape(const LightDesc& desc, unsigned char* element_bytes, LightInstanceElement& inst,
                    const std::string& place);
// Makes a light visible to rays (add_light does so for lights it marks visible).
void add_visible_light(VTag light_instance);
// Sample k of the light's samples for the lit point `point` (internal
// space): a point on the light, internal space.
VVector area_sample_position(const LightInstanceElement& light, int k, VVector point);

// A ray's hit on a visible area light.
struct EmitterHit {
  VTag light = 0;
  double t = 0;
  VVector point{}, normal{};  // internal space; the normal faces the ray
};
// The nearest visible area light along org + t dir (internal space, unit dir)
// with tmin < t < tmax, leaving out `skip_light`.
bool intersect_visible_lights(VVector org, VVector dir, double tmin, double tmax, VTag skip_light,
                              EmitterHit* hit);
// Shades a state whose ray meets a visible light: fills its hit fields (no
// primitive, the light instance set) and calls the light shader with the
// ray's own type.
VBool shade_emitter(VColor* result, VState* state, const EmitterHit& hit);
// The light a ray leaving `parent` must not see again: the emitter the
// parent stands on.
inline VTag emitter_of(const VState* parent) {
  return parent && !parent->pri ? parent->light_instance : 0;
}

}  // namespace vh
