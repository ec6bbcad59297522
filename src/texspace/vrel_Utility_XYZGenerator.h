// The XYZ coordinate generator's per-thread block and its placement cache,
// on plain values.
#pragma once

#include "texspace/vrel_aux_context_utilities.h"

struct XYZGeneratorThreadData {
  int32_t matrix_valid;  // cleared when the offset, angles or tiling change
  VVector cached_offset;
  VVector cached_angle;
  VVector cached_tiling;
  Affine43 placement_matrix;
  VVector axis_x, axis_y, axis_z;  // rows 0 to 2 of the matrix, unit length
  int32_t texture_space;           // found for the map-channel systems
  TextureSpaceContext context;
};

// The placement transform: translate by the offset, rotate about x, y and z
// (the translation too), then scale the axes by the tiling. A point maps to
// p (R S) + offset R.
Affine43 xyz_placement_matrix(VVector offset, VVector angle, VVector tiling);

// Rebuilds the block's matrix and axes when any of the three vectors differs
// from the cached one (NaN counts as a difference) or none was built yet.
void xyz_update_placement(XYZGeneratorThreadData* td, VVector offset, VVector angle,
                          VVector tiling);
