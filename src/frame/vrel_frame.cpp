#include "frame/vrel_frame.h"

namespace vrel {

void release_instance_data(VState* state, const char* file, int line) {
  void** slot = instance_slot(state);
  if (slot && *slot) {
    mi_mem_int_release(file, line, *slot);
    *slot = nullptr;
  }
}

void release_thread_data(VState* state, const char* file, int line,
                         void (*release_inner)(void* block)) {
  void** blocks = nullptr;
  int count = 0;
  if (!mi_query(VQ_FUNC_TLS_GETALL, state, 0, &blocks, &count) || !blocks) return;
  for (int i = count - 1; i >= 0; --i) {
    if (!blocks[i]) continue;
    if (release_inner) release_inner(blocks[i]);
    mi_mem_int_release(file, line, blocks[i]);
    blocks[i] = nullptr;
  }
}

VBool call_color_shader(VColor* color, int type, VState* state, VTag tag, void* arg) {
  const VBool ok = mi_call_shader_x(color, type, state, tag, arg);
  if (!ok) *color = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return ok;
}

VBool call_vector_shader(VVector* vector, int type, VState* state, VTag tag, void* arg) {
  VColor c{vector->x, vector->y, vector->z, 0.0f};
  const VBool ok = mi_call_shader_x(&c, type, state, tag, arg);
  vector->x = c.r;
  vector->y = c.g;
  vector->z = c.b;
  return ok;
}

VBool call_scalar_shader(float* scalar, int type, VState* state, VTag tag, void* arg) {
  VColor c{*scalar, 0.0f, 0.0f, 0.0f};
  const VBool ok = mi_call_shader_x(&c, type, state, tag, arg);
  *scalar = c.r;
  return ok;
}

}  // namespace vrel
