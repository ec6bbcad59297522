// Lightmap vertex calls: how the renderer calls a shader for one vertex of a
// lightmapped object.
#pragma once

#include "vrelhost/runtime.h"

namespace vh {

// Calls `inst` with ray type VRAY_LIGHTMAP and call type VSHADER_LIGHTMAP,
// the state's point and normal set to the vertex's, and a copy of `vertex` as
// the fourth argument: the one renderer call whose fourth argument is not
// null. The state's ray type, point and normal are restored afterwards.
VBool call_lightmap_vertex(Instance* inst, void* result, VState* state,
                           const VLightmapVertex& vertex);

}  // namespace vh
