// The wood of vrel_Tex_Wood on plain values: rings around the x axis,
// distorted by a periodic value noise from a table of the wood's own.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

inline constexpr int kWoodTableSide = 21;
inline constexpr int kWoodTableEntries = kWoodTableSide * kWoodTableSide * kWoodTableSide;

// Builds the wood's value-noise table once per process, under the state's
// global shader lock.
void wood_table_init(VState* state);
// The table, entry (i, j, k) at (i x 21 + j) x 21 + k (all zero before the
// build).
const float* wood_table();

// Value noise in [0, 1) of period 20, linear between the table's entries
// (i, 0, 0).
float wood_noise(float x);

// The profile of one ring over its position h in [0, 1): a smooth rise to 1
// by 0.8, 1 up to 0.83, then a steeper fall back to 0.
float wood_ring(float h);

// The ring pattern at p for the pattern size s (not 0).
float wood_value(float radial_noise, float axial_noise, VVector p, float s);

}  // namespace vrel
