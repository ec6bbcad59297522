// The library's side of the external sampler registry: which registered
// function a texture's parameter words name.
#pragma once

#include <cstdint>

#include "vrel/external_sampler.h"

namespace vrel {

// The registered function at `address`, or null when none is registered there.
VrelExternalPointSampler registered_point_sampler(uint64_t address);
VrelExternalFilteredSampler registered_filtered_sampler(uint64_t address);

}  // namespace vrel
