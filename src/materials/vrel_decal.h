// The decal: decal materials layered over a base material, each mapped onto
// a rectangle of texture space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"

namespace vrel {

struct DecalParams {
  VTag base_material;
  int32_t decal_materials_start, decal_materials_count;
  VTag decal_materials_slot;
  int32_t decal_v_ends_start, decal_v_ends_count;
  VVector decal_v_ends_slot;
  int32_t decal_points_c_start, decal_points_c_count;  // read by init only
  VVector decal_points_c_slot;
  int32_t decal_u_ends_start, decal_u_ends_count;
  VVector decal_u_ends_slot;
  int32_t decal_origins_start, decal_origins_count;
  VVector decal_origins_slot;
};
static_assert(offsetof(DecalParams, decal_materials_start) == 4);
static_assert(offsetof(DecalParams, decal_v_ends_start) == 16);
static_assert(offsetof(DecalParams, decal_points_c_start) == 36);
static_assert(offsetof(DecalParams, decal_u_ends_start) == 56);
static_assert(offsetof(DecalParams, decal_origins_start) == 76);
static_assert(sizeof(DecalParams) == 96);
VREL_DESCRIBE(kDecalParamFields, DecalParams, VREL_FIELD(base_material, Tag),
              VREL_ARRAY(decal_materials, Tag), VREL_ARRAY(decal_v_ends, Vector),
              VREL_ARRAY(decal_points_c, Vector), VREL_ARRAY(decal_u_ends, Vector),
              VREL_ARRAY(decal_origins, Vector));

// One decal, in the x and y of texture space: its origin o and the edges
// a - o (towards the u end) and b - o (towards the v end) with their squared
// lengths. A decal with an edge of no length (or not a number) is never hit.
struct Decal {
  VTag material;
  float origin_x, origin_y;
  float u_edge_x, u_edge_y, u_length2;
  float v_edge_x, v_edge_y, v_length2;
};

Decal make_decal(VTag material, VVector origin, VVector u_end, VVector v_end);

// The decal's (u, v) at the texture point (x, y); true when the point lies in
// the decal's rectangle (edges included).
bool decal_uv(const Decal& d, float x, float y, float* u, float* v);

// The base colour `under` with the decal's colour `decal` over it, by the
// decal's alpha: k = (alpha - 0.02) x 1.02040815, so that alpha 1 replaces
// the colour and alpha above 1 over-drives it; k <= 0 leaves `under`. Alpha
// stays the base's.
VColor decal_blend(const VColor& under, const VColor& decal);

}  // namespace vrel
