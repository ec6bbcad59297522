// The shader library frame: the export macro, parameter evaluation, instance
// and thread data, and the helpers that call attached shaders.
#pragma once

#include "host_interface.h"

// Marks a shader entry point (or another exported function) for export under
// its plain C name. Everything else in the module is hidden.
#define VREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace vrel {

// Parameter evaluation: a parameter attached to a shader is replaced by that
// shader's result for this read; any other parameter is read in place.
template <class T>
inline T* eval(VState* state, T* param) {
  const VShaderRecord* rec = state->shader;
  if (rec && rec->has_attachments == 1) {
    const int32_t tag = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(param) +
                                                          rec->attach_offset);
    if (tag != 0 && tag != VATTACH_NONE)
      return static_cast<T*>(
          mi_phen_eval(state, const_cast<void*>(static_cast<const void*>(param))));
  }
  return param;
}

// The evaluated value of a parameter.
template <class T>
inline T ev(VState* state, T* param) {
  return *eval(state, param);
}

// The address of the current instance's user-pointer slot (query 51).
inline void** instance_slot(VState* state) {
  void** slot = nullptr;
  mi_query(VQ_FUNC_USERPTR, state, 0, &slot, nullptr);
  return slot;
}

template <class T>
inline const T* instance_data(VState* state) {
  void** slot = instance_slot(state);
  return slot ? static_cast<const T*>(*slot) : nullptr;
}

// Allocates zero-filled instance data and stores it in the instance's slot.
template <class T>
inline T* create_instance_data(VState* state, const char* file, int line) {
  T* data = static_cast<T*>(mi_mem_int_allocate(file, line, sizeof(T)));
  *instance_slot(state) = data;
  return data;
}

// Releases the instance data (if any) and clears the slot.
void release_instance_data(VState* state, const char* file, int line);

// The current shader's name (query 63), or `fallback` when it has none.
inline const char* shader_name(VState* state, const char* fallback) {
  const char* name = nullptr;
  if (!mi_query(VQ_FUNC_NAME, state, 0, &name, nullptr) || !name) name = fallback;
  return name;
}

// The calling thread's data for this instance (query 124), null until set.
inline void* thread_data(VState* state) {
  void* ptr = nullptr;
  mi_query(VQ_FUNC_TLS_GET, state, 0, &ptr, nullptr);
  return ptr;
}

inline void set_thread_data(VState* state, void* ptr) {
  mi_query(VQ_FUNC_TLS_SET, state, 0, &ptr, nullptr);
}

// Releases every thread's block of this instance, last thread first. When
// `release_inner` is given it is called on each block before the block itself
// is released, for blocks that own further memory.
void release_thread_data(VState* state, const char* file, int line,
                         void (*release_inner)(void* block) = nullptr);

// The exit of a shader with instance data that may also hold thread data:
// nothing for the shader-level exit (null block); otherwise every thread's
// block, then the instance data.
inline void release_instance(VState* state, void* params, const char* file, int line) {
  if (!params) return;
  release_thread_data(state, file, line);
  release_instance_data(state, file, line);
}

// Calls the shader `tag` with the given shader type and `arg` record. The
// colour form clears the colour when the call fails; the vector and scalar
// forms copy back what the shader wrote either way.
VBool call_color_shader(VColor* color, int type, VState* state, VTag tag, void* arg);
VBool call_vector_shader(VVector* vector, int type, VState* state, VTag tag, void* arg);
VBool call_scalar_shader(float* scalar, int type, VState* state, VTag tag, void* arg);

// (g + r + b) times the float nearest 1/3; alpha ignored.
inline float rgb_average(const VColor& c) { return (c.g + c.r + c.b) * 0.33333334f; }

inline float absolute_value(float x) { return __builtin_fabsf(x); }

}  // namespace vrel
