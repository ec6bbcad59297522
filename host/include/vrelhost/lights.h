// Lights of the stand-in renderer: light instances (placed in the world, so
// that the light-space conversions find them) with their light elements,
// the scene's global light list (queries 70, 71), the light queries (7, 24,
// 31, 33, 34) and light sampling (mi_sample_light).
//
// Light space has its origin at the light's position. For a rectangle its x
// axis runs along edge u, its y axis along the part of edge v perpendicular
// to u, and z = x cross y; a rectangle spans position +- edge_u / 2 +-
// edge_v / 2 and emits toward -z. A point light's axes are the world's.
//
// The light element is what mi_db_access returns for the tag query 7 gives
// on a light instance: 128 bytes, the area type (0 point, 1 rectangle) as a
// 32-bit int at byte 4, the origin (light space) at byte 44, and for a
// rectangle edge u at byte 72 and edge v at byte 84 (light space).
#pragma once

#include <string>
#include <vector>

#include "vrelhost/geometry.h"

namespace vh {

enum class LightShape { Point = 0, Rectangle = 1 };

struct LightElement : Element {
  alignas(16) unsigned char bytes[128] = {};
  void* data() override { return bytes; }
};

struct LightInstanceElement : PlacedElement {
  std::string name;
  VTag light = 0;   // the light element
  VTag shader = 0;  // the light shader instance
  LightShape shape = LightShape::Point;
  VVector origin{};  // internal space
  VVector edge_u{}, edge_v{};
  int samples_u = 1, samples_v = 1;
  void* data() override { return this; }
};

struct LightDesc {
  std::string name;
  LightShape shape = LightShape::Point;
  VVector position{};  // world space
  VVector edge_u{1, 0, 0}, edge_v{0, 1, 0};
  int samples_u = 1, samples_v = 1;
  VTag shader = 0;  // may be set later with set_light_shader
};

// Adds a light instance and its light element and appends it to the global
// light list. Throws InputError for a degenerate rectangle or a sample count
// outside 1 to 64.
VTag add_light(const LightDesc& desc, const std::string& place = "light");
void set_light_shader(VTag light_instance, VTag shader);
// The light instances of the scene, in the order they were added.
const std::vector<VTag>& global_lights();
const LightInstanceElement* find_light(VTag light_instance);
// Forgets the calling thread's unfinished mi_sample_light loops (a shader
// may stop calling before the samples run out); called per eye sample.
void reset_light_sampling();

}  // namespace vh
