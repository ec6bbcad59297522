#include "texspace/frame_buffer_write.h"

namespace vrel {

void frame_buffer_write(VState* state, int32_t frame_buffer_value) {
  if (state->type != VRAY_EYE || frame_buffer_value == 0) return;
  // The scene declares the kind of buffer 0; a buffer of wider elements (a
  // colour) reads 16 bytes, so the integer travels in a zero-padded record.
  int32_t value[4] = {frame_buffer_value, 0, 0, 0};
  mi_fb_put(state, 0, value);
}

}  // namespace vrel
