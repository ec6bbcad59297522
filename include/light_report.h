// The light iteration shared by the shaders that look at the light falling
// on a point (the gradient's lighting shape, the falloff), and the
// light-report record through which the light shaders tell them about
// themselves while they are iterated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host_interface.h"

// The shader-state key of the light-report record. `for_each_light` sets it,
// zero-filled, at the start of every light list it walks; a light shader that
// finds it fills it in. It is set once per list, not per light, so a light
// that writes nothing sees what the previous light of the list left.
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

namespace vrel {

// Called once per light: the state, the light instance tag (pass it to
// mi_sample_light), the light-report record of the current list (never
// null) and the caller's data.
using LightOperation = void (*)(VState* state, VTag light, LightReport* report, void* user);

// Runs `op` on every light that lights the state's hit instance: the
// instance's own light list (query 105 on the hit instance), then, when that
// list admits them, the scene's global lights (queries 70, 71). A list entry
// that stands for a group of lights (query 14 gives m > 0) is replaced by its
// non-null members (query 15). Does nothing for light, shadow and ray type 16
// states, without a hit instance, or when the instance has no light list.
void for_each_light(VState* state, LightOperation op, void* user);

// The same with any callable f(VTag light, LightReport* report).
template <class F>
void for_each_light(VState* state, F&& f) {
  using Fn = std::remove_reference_t<F>;
  for_each_light(
      state,
      [](VState*, VTag light, LightReport* report, void* user) {
        (*static_cast<Fn*>(user))(light, report);
      },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace vrel
