// The arithmetic of the bump node and the three-way bump mix.
#pragma once

#include "frame/host_interface.h"

namespace vrel {

// The weighted mix of up to three bump vectors times `amount`: the first
// always counts; the second and third only when their weight is not 0 and
// their components do not sum to 0.
VVector mix_bump_vectors(const VVector v[3], const float weight[3], float amount);

}  // namespace vrel
