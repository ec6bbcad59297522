// The marble of vrel_Tex_Marble on plain values: bands of period 17 along
// x, bent by clamped lattice noise, with a dark vein in each.
#pragma once

#include "frame/host_interface.h"

namespace vrel {

// The pattern at p for the band spacing `vein_width`.
float marble_value(float vein_width, VVector p);

}  // namespace vrel
