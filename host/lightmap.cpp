#include "vrelhost/lightmap.h"

namespace vh {

VBool call_lightmap_vertex(Instance* inst, void* result, VState* state,
                           const VLightmapVertex& vertex) {
  if (!state) return 0;
  const int32_t type = state->type;
  const VVector point = state->point;
  const VVector normal = state->normal;
  state->type = VRAY_LIGHTMAP;
  state->point = vertex.point;
  state->normal = vertex.normal;
  // The callee may write through its argument; the caller's record stays as given.
  VLightmapVertex arg = vertex;
  const VBool ok = Runtime::get().call(inst, result, state, &arg, VSHADER_LIGHTMAP);
  state->type = type;
  state->point = point;
  state->normal = normal;
  return ok;
}

}  // namespace vh
