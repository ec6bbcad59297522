// The colour ramp of vrel_Tex_Gradient on plain values: the keys sorted
// once per instance, the lookup of a position on the ramp, the shapes that
// turn (u, v) into a position, and the noise that perturbs it.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// The shape that yields the ramp position (`gradient_type`). Values 4 and 5,
// and any value outside 0..11, are linear too.
enum class GradientType : int32_t {
  Linear = 0,
  Box = 1,
  Diagonal = 2,
  Lighting = 3,  // the light falling on the point
  Facing = 6,    // the facing ratio of the surface to the ray
  Ratio = 7,
  Radial = 8,
  Spiral = 9,
  Sweep = 10,
  Cross = 11,
};

// How the colour runs from a key to the next. Any value not named here is
// linear. As the texture's `interpolation`, 0 means every key's own kind.
enum class KeyInterpolation : int32_t {
  Linear = 0,
  SlowStart = 1,  // ease with exponent ln 0.35 / ln 0.5
  Spline = 2,     // the renderer's curve through 0, 0, 0.4, 0.6, 1, 1
  FastStart = 3,  // ease with exponent ln 0.65 / ln 0.5
  Solid = 5,      // the key's colour up to the next key
};

enum class GradientNoiseType : int32_t { Regular = 0, Fractal = 1, Turbulence = 2 };

struct GradientKey {
  float position;
  int32_t index;  // in the key arrays
  KeyInterpolation interpolation;
  VColor color;
  // 1 / (next position - position); 0 for the last key and for a key whose
  // next key lies at the same position.
  float inverse_span;
};
static_assert(sizeof(GradientKey) == 32);

// The position of the sentinel that follows the last key.
inline constexpr float kSentinelPosition = 666.0f;

// Sorts keys[0..n-1] (position, index, interpolation and colour set; room
// for n + 1) by position, equal positions by index, works out the inverse
// spans and writes the sentinel. Keys whose position is not a finite number
// are sorted last and left out. Returns the number of keys kept, which is
// where the sentinel stands.
int32_t build_gradient_keys(GradientKey* keys, int32_t n);

// The key a ramp position falls on: the last key whose position is at most
// p, or key 0 when there is none (or p is NaN). A binary search.
int32_t ramp_key_index(const GradientKey* keys, int32_t n, float p);

using SplineFn = float (*)(float t, int n, const float* control);

// The colour of the ramp keys[0..n-1] (sentinel at n) at p, the spline kind
// evaluated by `spline`. A position below the first key gives the first
// key's colour; an alpha of exactly 0 after the blend reads as 1 (not for
// solid keys). A ramp without keys gives (0, 0, 0, 1).
VColor ramp_color(const GradientKey* keys, int32_t n, float p, SplineFn spline);

// The ramp position of the shapes computed from (u, v) alone (every type
// but Lighting and Facing), not yet clamped to [0, 1].
float gradient_shape(GradientType type, float u, float v);

// Clamps a to [lo, hi] with quadratic knees of width w on both sides.
float soft_clamp(float a, float lo, float hi, float w);

struct GradientNoise {
  GradientNoiseType type;
  float levels;  // octaves of fractal and turbulence noise, at most 31
  float low, high, knee;
};

// Reference gradient noise at (x, y, z), in octaves for fractal and
// turbulence noise, mapped to [0, 1], soft-clamped to [low, high] and mapped
// back to [-1, 1]. An unknown type gives the soft clamp of 0.5.
float gradient_noise(const GradientNoise& noise, float x, float y, float z);

}  // namespace vrel
