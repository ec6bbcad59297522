// Helpers shared by every texture: the frame-buffer write.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// Writes `frame_buffer_value` into user frame buffer 0 on eye rays; nothing
// for other ray types or for the value 0. Done right after a texture has
// evaluated its parameters.
void frame_buffer_write(VState* state, int32_t frame_buffer_value);

}  // namespace vrel
