// Light lists of the stand-in renderer: groups of lights that stand in a
// list as one entry (queries 14 and 15 on the group's tag), and the light
// list of every object instance (query 105 on the instance's tag).
//
// An instance without a list of its own is lit by the scene's global lights
// only: query 105 gives it an empty list that admits them.
#pragma once

#include <string>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

struct LightGroupElement : Element {
  static constexpr ElementKind kKind = ElementKind::LightGroup;
  LightGroupElement() { kind = kKind; }
  std::string name;
  std::vector<VTag> members;  // light instances; 0 entries are allowed and skipped by callers
  void* data() override { return members.data(); }
};

// Adds a group of lights; its tag may stand in any instance's light list.
VTag add_light_group(const std::string& name, std::vector<VTag> members);

// Sets the light list of an object instance: its entries (light instances or
// groups) and whether the scene's global lights light it too.
void set_instance_lights(VTag instance, std::vector<VTag> lights, bool global_lights);

}  // namespace vh
