// The shader library frame: the export macro, parameter evaluation, instance
// and thread data, and the helpers that call attached shaders.
#pragma once

#include <new>

#include "frame/host_interface.h"

// Marks a shader entry point (or another exported function) for export under
// its plain C name. Everything else in the module is hidden.
#define VREL_EXPORT extern "C" __attribute__((visibility("default")))

// The version entry point X_version of shader X, returning N.
#define VREL_SHADER_VERSION(X, N) \
  VREL_EXPORT int X##_version(void) { return N; }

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

// ---------------------------------------------------------------------------
// Entry-point helpers. A shader's entry points are one call each to these
// wherever they have the common shape:
//
//   VREL_SHADER_VERSION(vrel_Example, 1)
//   VREL_EXPORT void vrel_Example_init(VState* state, ExampleParams* in, VBool* inst_init) {
//     vrel::init_instance_data(state, in, inst_init, kFile, __LINE__,
//                              [&] { return example_value(vrel::ev(state, &in->amount)); });
//   }
//   VREL_EXPORT void vrel_Example_exit(VState* state, ExampleParams* in) {
//     vrel::exit_instance_data(state, in, kFile, __LINE__);
//   }
//   VREL_EXPORT VBool vrel_Example(float* result, VState* state, ExampleParams*, void*) {
//     return vrel::copy_instance_data(result, state, sizeof *result);
//   }
//
// `kFile` is the source file name the renderer's memory accounting receives.

// The shader-level init (null parameter block) asks for the instance calls;
// each instance call stores `make()`, computed from the instance's
// parameters and the scene, as the instance's data.
template <class Params, class Make>
inline void init_instance_data(VState* state, Params* params, VBool* inst_init, const char* file,
                               int line, Make&& make) {
  if (!params) {
    *inst_init = 1;
    return;
  }
  using T = decltype(make());
  const T value = make();
  *create_instance_data<T>(state, file, line) = value;
}

// The exit of a shader with instance data: nothing at shader level (null
// block); otherwise the instance data is released.
inline void exit_instance_data(VState* state, const void* params, const char* file, int line) {
  if (params) release_instance_data(state, file, line);
}

// The exit of a shader with thread data only.
inline void exit_thread_data(VState* state, const void* params, const char* file, int line) {
  if (params) release_thread_data(state, file, line);
}

// The exit of a shader with instance data that may also hold thread data:
// nothing at shader level; otherwise every thread's block, then the
// instance data.
inline void exit_instance_and_thread_data(VState* state, const void* params, const char* file,
                                          int line) {
  if (!params) return;
  release_thread_data(state, file, line);
  release_instance_data(state, file, line);
}

// The main of a shader whose whole result is fixed per instance: the first
// `bytes` of the instance data copied into the result (zero-filled without
// instance data); true.
inline VBool copy_instance_data(void* result, VState* state, size_t bytes) {
  if (const void* data = instance_data<void>(state))
    __builtin_memcpy(result, data, bytes);
  else
    __builtin_memset(result, 0, bytes);
  return 1;
}

// The calling thread's block of type T for this instance: on the thread's
// first call it is allocated, value-initialised, passed to `setup` and
// stored as the thread's data.
template <class T, class Setup>
inline T* thread_block(VState* state, const char* file, int line, Setup&& setup) {
  auto* block = static_cast<T*>(thread_data(state));
  if (!block) {
    block = new (mi_mem_int_allocate(file, line, sizeof(T))) T{};
    setup(block);
    set_thread_data(state, block);
  }
  return block;
}

// Calls the shader `tag` with the given shader type and `arg` record into
// `result`, a buffer of `capacity` bytes that the callee may read first (an
// output stage works on it in place). No callee writes past the buffer: one
// whose result is larger, or of a size the renderer does not tell, runs on
// scratch space, and only the first `capacity` bytes come back; one whose
// result is larger than the scratch space is not called and the call fails.
VBool call_shader(void* result, size_t capacity, int type, VState* state, VTag tag, void* arg);

// The same with the caller's buffer of type T.
template <class T>
inline VBool call_shader(T* result, int type, VState* state, VTag tag, void* arg) {
  return call_shader(static_cast<void*>(result), sizeof(T), type, state, tag, arg);
}

// Calls the shader `tag` with the given shader type and `arg` record. The
// colour form clears the colour when the call fails; the vector and scalar
// forms copy back what the shader wrote either way.
VBool call_color_shader(VColor* color, int type, VState* state, VTag tag, void* arg);
VBool call_vector_shader(VVector* vector, int type, VState* state, VTag tag, void* arg);
VBool call_scalar_shader(float* scalar, int type, VState* state, VTag tag, void* arg);

// The elements of an array parameter an instance may read, given the start
// index and count it evaluated: none when either is negative, at most `max`,
// and only elements that lie inside the instance's parameter area when the
// renderer can say how large that is (query 301). `slot_offset` is the
// offset of the array's element slot in the parameter block.
struct ArrayRange {
  int32_t start = 0;
  int32_t count = 0;
};
ArrayRange array_range(VState* state, int32_t start, int32_t count, size_t slot_offset,
                       size_t element_size, int32_t max);

// (g + r + b) times the float nearest 1/3; alpha ignored.
inline float rgb_average(const VColor& c) { return (c.g + c.r + c.b) * 0.33333334f; }

}  // namespace vrel
