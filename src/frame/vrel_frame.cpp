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

ArrayRange array_range(VState* state, const void* params, int32_t* array, size_t element_size,
                       int32_t max_count) {
  ArrayRange r{ev(state, &array[0]), ev(state, &array[1])};
  if (r.count <= 0 || r.start < 0) return ArrayRange{};
  if (r.count > max_count) r.count = max_count;
  int64_t extent = 0;
  if (mi_query(VQ_PARAM_EXTENT, state, 0, &extent, nullptr) && extent > 0) {
    const int64_t slot =
        reinterpret_cast<const char*>(array + 2) - static_cast<const char*>(params);
    const int64_t room = (extent - slot) / static_cast<int64_t>(element_size) - r.start;
    if (room <= 0) return ArrayRange{};
    if (r.count > room) r.count = static_cast<int32_t>(room);
  }
  return r;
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
