// The light-report record: while the library iterates the lights that fall
// on a point (the gradient's lighting shape, the falloff), the light shaders
// report on themselves through it.
#pragma once

#include <cstddef>
#include <cstdint>

// The shader-state key of the light-report record. The light iteration sets
// it, zero-filled, at the start of every light list it walks; a light shader
// that finds it (with at least sizeof(LightReport) bytes) fills it in. It is
// set once per list, not per light, so a light that writes nothing sees what
// the previous light of the list left.
inline constexpr char kLightReportKey[] = "KEY_5";

enum LightReportFlags : int32_t {
  kLightAffectsDiffuse = 1 << 0,
  kLightAffectsSpecular = 1 << 1,
};

struct LightReport {
  int32_t filled;        // 1 once a light shader has written the record
  float cosine;          // the light's shaped cosine at the point
  int32_t ambient_only;  // the light is an ambient-only light
  int32_t light_flags;   // LightReportFlags
};
static_assert(sizeof(LightReport) == 16);
static_assert(offsetof(LightReport, cosine) == 4);
static_assert(offsetof(LightReport, ambient_only) == 8);
static_assert(offsetof(LightReport, light_flags) == 12);
