// The noise value of vrel_Utility_Noise on plain values: 4-D lattice noise
// summed over octaves, thresholds with a smoothed band, and the
// level-of-detail rule that cuts octaves with the footprint and fades to the
// texture's mean.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "procedural/noise.h"

namespace vrel {

// The declaration's order.
enum class NoiseType : int32_t { Regular = 0, Fractal = 1, Turbulence = 2 };

// Everything the noise value depends on besides the point.
struct NoiseSettings {
  int32_t noise_type;  // NoiseType; other values give a raw value of 0
  float levels;        // octaves of fractal and turbulence noise
  float phase;         // the fourth noise coordinate
  float threshold_low, threshold_high;
  float size;            // the noise cell's size, never 0
  float mean_value;      // of the noise value over random points
  float mean_abs_noise;  // of |4-D lattice noise| over random points
  bool ready;  // false while the means are computed: hard thresholds, no fading, no compensation
  // The noise's slice at `phase`, to sum octaves with; null: the plain 4-D noise.
  const LatticeSlice4d* slice = nullptr;
};

struct DetailLevels {
  float levels;  // octaves the footprint allows
  float width;   // half-width of the smoothed threshold band
};

// The size of the noise cell: 0 is read as 0.0001.
inline float noise_cell_size(float size) { return size == 0.0f ? 0.0001f : size; }

// About log2 of the inverse footprint (in noise cells), at most `levels`.
DetailLevels noise_detail_levels(const NoiseSettings& s, VVector footprint);

// The thresholded noise value at q, in [0, 1].
float noise_value(const NoiseSettings& s, VVector q, float levels, float width);

// The turbulence sum: absolute noise over `levels` octaves, plus the mean of
// the octaves that the level of detail cut from `s.levels`.
float noise_turbulence(const NoiseSettings& s, VVector q, float levels);

// v mapped from [low, high] to [0, 1], both ends rounded off over
// [edge - w, edge + w].
float smooth_threshold(float v, float low, float high, float w);

// The two means over 10000 points each from a generator seeded with 1345,
// computed with s.ready false. s.mean_abs_noise is computed only when it is
// negative.
void noise_means(NoiseSettings& s);

}  // namespace vrel
