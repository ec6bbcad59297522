// Element-wise arithmetic on colours and vectors, and the vector operations
// built on it. Every sum runs in component order (x, y, z; r, g, b, a) and
// each operation rounds exactly as the written-out expression would, so code
// may switch to these freely; a computation whose rounding depends on another
// order writes that order out and says so.
#pragma once

#include <cmath>

#include "frame/host_interface.h"

// ---------------------------------------------------------------------------
// Vectors.

inline VVector operator+(VVector a, VVector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VVector operator-(VVector a, VVector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VVector operator-(VVector a) { return {-a.x, -a.y, -a.z}; }
inline VVector operator*(VVector a, VVector b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline VVector operator*(VVector a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline VVector operator*(float s, VVector a) { return {s * a.x, s * a.y, s * a.z}; }
inline VVector operator/(VVector a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline VVector& operator+=(VVector& a, VVector b) { return a = a + b; }
inline VVector& operator-=(VVector& a, VVector b) { return a = a - b; }
inline VVector& operator*=(VVector& a, float s) { return a = a * s; }

// ---------------------------------------------------------------------------
// Colours: all four channels, alpha included.

inline VColor operator+(const VColor& a, const VColor& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a};
}
inline VColor operator-(const VColor& a, const VColor& b) {
  return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a};
}
inline VColor operator*(const VColor& a, const VColor& b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}
inline VColor operator*(const VColor& a, float s) { return {a.r * s, a.g * s, a.b * s, a.a * s}; }
inline VColor operator*(float s, const VColor& a) { return {s * a.r, s * a.g, s * a.b, s * a.a}; }
inline VColor& operator+=(VColor& a, const VColor& b) { return a = a + b; }
inline VColor& operator*=(VColor& a, float s) { return a = a * s; }

namespace vrel {

// The float nearest pi.
inline constexpr float kPi = 3.1415927f;

inline float dot(VVector a, VVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline VVector cross(VVector a, VVector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(VVector a) { return std::sqrt(dot(a, a)); }

// a times the reciprocal of its length; a zero-length vector stays as it is.
inline VVector normalize(VVector a) {
  const float len = length(a);
  return len != 0.0f ? a * (1.0f / len) : a;
}

inline VVector abs(VVector a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }

// x held to [lo, hi]; NaN passes through.
inline float clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

inline VColor clamp(const VColor& c, float lo, float hi) {
  return {clamp(c.r, lo, hi), clamp(c.g, lo, hi), clamp(c.b, lo, hi), clamp(c.a, lo, hi)};
}

// a + (b - a) t: exactly a at t = 0.
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The same per channel, with a weight per channel.
inline VColor lerp(const VColor& a, const VColor& b, const VColor& t) {
  return {lerp(a.r, b.r, t.r), lerp(a.g, b.g, t.g), lerp(a.b, b.b, t.b), lerp(a.a, b.a, t.a)};
}

// a (1 - t) + b t: exactly a at t = 0 and exactly b at t = 1.
inline float mix(float a, float b, float t) { return (1.0f - t) * a + t * b; }

inline VColor mix(const VColor& a, const VColor& b, float t) {
  const float k = 1.0f - t;
  return {k * a.r + t * b.r, k * a.g + t * b.g, k * a.b + t * b.b, k * a.a + t * b.a};
}

}  // namespace vrel
