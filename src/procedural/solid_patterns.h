// The patterns of the two-colour solid textures on plain values: marble
// veins, wood rings, smoke, speckle and water waves. Each gives the weight
// of colour 2 at a point.
#pragma once

#include <cstdint>

#include "host_interface.h"

namespace vrel {

// ---------------------------------------------------------------------------
// Marble: bands of period 17 along x, bent by clamped lattice noise, with a
// dark vein in each.

// The pattern at p for the band spacing `vein_width`.
float marble_value(float vein_width, VVector p);

// ---------------------------------------------------------------------------
// Wood: rings around the x axis, distorted by a periodic value noise.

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

// ---------------------------------------------------------------------------
// Smoke: absolute lattice noise over octaves, each shifted along a random
// offset that drifts with the phase, raised to a power.

inline constexpr int kSmokeOctaves = 20;
struct SmokeOffsets {
  float ox[kSmokeOctaves], oy[kSmokeOctaves], oz[kSmokeOctaves];
};
// The same for every instance: a generator seeded with 34147.
SmokeOffsets smoke_offsets();

// iterations above 20 are read as 20.
float smoke_value(const SmokeOffsets& o, int32_t iterations, float exponent, float phase,
                  VVector p);

// ---------------------------------------------------------------------------
// Speckle: six octaves of clamped lattice noise (not clamped to 1 here).

float speckle_value(VVector p);

// ---------------------------------------------------------------------------
// Water: circular sine waves from random centres.

struct Wave {
  VVector centre;
  float wavelength;  // 0 for a wave that contributes nothing
  float speed;
};

// The waves an instance makes for a requested count: at least one, and at
// most kMaxWaves.
inline constexpr int32_t kMaxWaves = 10000;
inline int32_t water_wave_count(int32_t wave_count) {
  return wave_count < 1 ? 1 : (wave_count > kMaxWaves ? kMaxWaves : wave_count);
}

struct WaveLayout {
  int32_t seed;
  bool flat;  // centres on a circle in the x-z plane rather than on a sphere
  float radius;
  float wavelength_min, wavelength_max;
};
void water_waves(const WaveLayout& layout, Wave* waves, int32_t count);

struct WaterSettings {
  float wavelength_max;
  float amplitude;
  float phase;
};
float water_value(const Wave* waves, int32_t count, const WaterSettings& s, VVector p);
VVector water_gradient(const Wave* waves, int32_t count, const WaterSettings& s, VVector p);

}  // namespace vrel
