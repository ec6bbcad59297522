// The decal: decal materials layered over a base material, each mapped onto
// a rectangle of texture space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

struct DecalParams {
  VTag base_material;
  int32_t materials_start, materials_count;
  VTag materials_slot;
  int32_t v_ends_start, v_ends_count;
  VVector v_ends_slot;
  int32_t points_c_start, points_c_count;  // read by init only
  VVector points_c_slot;
  int32_t u_ends_start, u_ends_count;
  VVector u_ends_slot;
  int32_t origins_start, origins_count;
  VVector origins_slot;
};
static_assert(offsetof(DecalParams, materials_start) == 4);
static_assert(offsetof(DecalParams, v_ends_start) == 16);
static_assert(offsetof(DecalParams, points_c_start) == 36);
static_assert(offsetof(DecalParams, u_ends_start) == 56);
static_assert(offsetof(DecalParams, origins_start) == 76);
static_assert(sizeof(DecalParams) == 96);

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
