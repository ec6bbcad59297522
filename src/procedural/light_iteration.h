// The light iteration shared by the shaders that look at the light falling
// on a point (the gradient's lighting shape, the falloff).
#pragma once

#include <type_traits>

#include "frame/host_interface.h"
#include "vrel/light_report.h"

namespace vrel {

// Called once per light: the state, the light instance tag (pass it to
// mi_sample_light), the light-report record of the current list (never
// null) and the caller's data.
using LightOperation = void (*)(VState* state, VTag light, LightReport* report, void* user);

// Runs `op` on every light that lights the state's hit instance: the
// instance's own light list (query 105 on the hit instance), then, when that
// list admits them, the scene's global lights (queries 70, 71). A list entry
// that stands for a group of lights (query 14 gives m > 0) is replaced by its
// non-null members (query 15). Before each list the light-report record is
// set zero-filled in the shader state. Does nothing for light, shadow and
// ray type 16 states, without a hit instance, or when the instance has no
// light list.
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
