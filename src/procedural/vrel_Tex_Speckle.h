// The speckle of vrel_Tex_Speckle on plain values.
#pragma once

#include "frame/host_interface.h"

namespace vrel {

// Six octaves of clamped lattice noise, each mapped to [0, 1] and weighted
// by its wavelength: a value in [0, 1.96875], not clamped to 1 here.
float speckle_value(VVector p);

}  // namespace vrel
