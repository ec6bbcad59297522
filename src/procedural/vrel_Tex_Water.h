// The waves of vrel_Tex_Water on plain values: circular sine waves from
// random centres.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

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
