// The falloff utility's arithmetic on plain values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// How the falloff value follows from the direction value a and distance d,
// the `falloff_type` values; any other value gives a itself.
enum class FalloffType : int32_t {
  TowardsAway,            // 1 - (a + 1) / 2
  PerpendicularParallel,  // 1 - |a|
  Fresnel,                // dielectric reflectance of the mirrored direction
  Light,                  // the light falling on the point
  DistanceBlend,          // 1 at the near distance, 0 at the far one
};

// What the direction value and distance are measured against, the
// `direction_type` values; any other value gives 0 for both.
enum class FalloffDirection : int32_t {
  Viewing,    // the ray direction; distance from the camera
  CameraX,    // distance: camera-space x
  CameraY,    // distance: camera-space y
  Reference,  // towards `reference_position`; distance to it
  ObjectX,    // distances from the renderer's query on the hit instance
  ObjectY,
  ObjectZ,
  WorldX,  // distances from the renderer's query on the state
  WorldY,
  WorldZ,
};

// The dielectric Fresnel reflectance for unpolarised light of the reflected
// direction r of d, with index of refraction n: 0.04 at normal incidence for
// n = 1.5, 1 at grazing incidence, 0 where g = -k.
float fresnel_reflectance(VVector r, VVector d, float n);

// The distance blend: 1 up to `near`, 0 beyond `far` unless extrapolating,
// the straight line between; 10000 for equal distances when extrapolating.
float distance_blend(float d, float near_distance, float far_distance, bool extrapolate);

}  // namespace vrel
