// Material calls by tag for whatever kind of shader call is in progress:
// the material's (database type 2) or the material phenomenon's (type 3)
// shader of that kind. Exported for other modules as
//
//   VBool vrelCallMaterial(VColor* result, VState* state, VTag material, int32_t* flag);
#pragma once

#include <cstdint>

#include "frame/vrel_frame.h"

VREL_EXPORT VBool vrelCallMaterial(VColor* result, VState* state, VTag material, int32_t* flag);

namespace vrel {

// True for the ray types whose result carries an incoming value (the light
// colour of a shadow ray, a photon's energy), which a material call keeps.
bool ray_keeps_result(int ray_type);

// Forgets the messages the calling instance of `state` was given, for an
// instance about to go (its successor may reuse its slot).
void forget_material_call_messages(VState* state);

}  // namespace vrel
