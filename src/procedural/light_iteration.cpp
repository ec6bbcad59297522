// The light iteration: every light that lights the hit instance, with the
// light-report record set afresh for each light list.
#include "procedural/light_iteration.h"

namespace vrel {

namespace {

// States of these ray types are not lit: light rays, shadow rays and ray
// type 16.
bool unlit_ray_type(int32_t type) {
  return type == VRAY_LIGHT || type == VRAY_SHADOW || type == 16;
}

// The zero-filled record for a new list. The shader state's copy is what the
// light shaders find; should the renderer not keep it, a record of the
// caller's stands in so that operations always get one.
LightReport* fresh_report(VState* state, LightReport* fallback) {
  const LightReport zero{};
  mi_shaderstate_set(state, kLightReportKey, &zero, sizeof zero, VSS_LIFETIME_SAMPLE);
  int size = 0;
  auto* report = static_cast<LightReport*>(mi_shaderstate_get(state, kLightReportKey, &size));
  if (report && size >= static_cast<int>(sizeof(LightReport))) return report;
  *fallback = zero;
  return fallback;
}

void run_list(VState* state, const VTag* tags, int32_t count, LightOperation op, void* user) {
  LightReport local;
  LightReport* report = fresh_report(state, &local);
  for (int32_t i = 0; i < count; ++i) {
    const VTag tag = tags[i];
    if (!tag) continue;
    int32_t members = 0;
    if (mi_query(VQ_LIGHT_GROUP_COUNT, state, tag, &members, nullptr) && members > 0) {
      for (int32_t j = 0; j < members; ++j) {
        VTag member = 0;
        if (mi_query(VQ_LIGHT_GROUP_MEMBER, state, tag, &member, &j) && member)
          op(state, member, report, user);
      }
    } else {
      op(state, tag, report, user);
    }
  }
}

}  // namespace

void for_each_light(VState* state, LightOperation op, void* user) {
  if (unlit_ray_type(state->type) || !state->instance) return;
  VLightList list{};
  if (!mi_query(VQ_INST_LIGHTS, state, state->instance, &list, nullptr)) return;
  if (list.lights && list.start >= 0 && list.count > 0)
    run_list(state, list.lights + list.start, list.count, op, user);
  if (!list.global_lights) return;
  int32_t count = 0;
  const VTag* globals = nullptr;
  if (mi_query(VQ_NUM_GLOBAL_LIGHTS, state, 0, &count, nullptr) && count > 0 &&
      mi_query(VQ_GLOBAL_LIGHTS, state, 0, &globals, nullptr) && globals)
    run_list(state, globals, count, op, user);
}

}  // namespace vrel
