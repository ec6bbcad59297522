/*
 * Answers queries about the lights listed for an instance and the members of a light group. Scene
 * building calls add_light_group and set_instance_lights; the query functions, registered by a
 * static object during start-up, then look up the database and g_instance_lights by tag. An
 * instance query hands out a pointer into the stored list, so the lists must not change during a
 * render.
 */
#include "vrelhost/light_lists.h"

#include <cstring>
#include <unordered_map>

namespace vh {

namespace {

struct InstanceLights {
  std::vector<VTag> lights;
  VBool global_lights = 1;
};

// Filled while a scene is built, read only while it renders.
std::unordered_map<VTag, InstanceLights> g_instance_lights;

bool is_object_instance(VTag tag) {
  const Element* e = Runtime::get().db.get(tag);
  return e && (e->kind == ElementKind::ObjectInstance || e->kind == ElementKind::Node);
}

VBool query_instance_lights(VState*, VTag tag, void* result, void*) {
  // 0 means the tag is no object instance or node; an instance without an entry still succeeds,
  // with no lights and global_lights 1.
  if (!result || !is_object_instance(tag)) return 0;
  static const InstanceLights kDefault;
  auto it = g_instance_lights.find(tag);
  const InstanceLights& l = it == g_instance_lights.end() ? kDefault : it->second;
  VLightList list{};
  // Borrowed, not copied: valid until the entry is replaced or the scene cleared. A rehash of the
  // map does not move it.
  list.lights = l.lights.data();
  list.start = 0;
  list.count = static_cast<int32_t>(l.lights.size());
  list.global_lights = l.global_lights;
  std::memcpy(result, &list, sizeof list);
  return 1;
}

VBool query_group_count(VState*, VTag tag, void* result, void*) {
  const auto* g = Runtime::get().db.get_as<LightGroupElement>(tag);
  if (!g || !result) return 0;
  const int32_t n = static_cast<int32_t>(g->members.size());
  std::memcpy(result, &n, sizeof n);
  return 1;
}

VBool query_group_member(VState*, VTag tag, void* result, void* extra) {
  const auto* g = Runtime::get().db.get_as<LightGroupElement>(tag);
  if (!g || !result || !extra) return 0;
  int32_t j;
  std::memcpy(&j, extra, sizeof j);
  // Negative indices are refused before the cast would make them huge.
  if (j < 0 || static_cast<size_t>(j) >= g->members.size()) return 0;
  std::memcpy(result, &g->members[static_cast<size_t>(j)], sizeof(VTag));
  return 1;
}

struct Registration {
  Registration() {
    Runtime& rt = Runtime::get();
    rt.register_query(VQ_INST_LIGHTS, query_instance_lights);
    rt.register_query(VQ_LIGHT_GROUP_COUNT, query_group_count);
    rt.register_query(VQ_LIGHT_GROUP_MEMBER, query_group_member);
    rt.on_clear_scene([] { g_instance_lights.clear(); });
  }
};
const Registration registration;

}  // namespace

VTag add_light_group(const std::string& name, std::vector<VTag> members) {
  auto group = std::make_unique<LightGroupElement>();
  group->type = VDB_LIGHT;
  group->name = name;
  group->members = std::move(members);
  return Runtime::get().db.add(std::move(group));
}

// A second call for the same instance replaces both its list and its flag.
void set_instance_lights(VTag instance, std::vector<VTag> lights, bool global_lights) {
  g_instance_lights[instance] = InstanceLights{std::move(lights), global_lights ? 1 : 0};
}

}  // namespace vh
