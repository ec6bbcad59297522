/*
 * Releases the memory a shader instance holds, bounds its array parameters and calls other shaders
 * by tag. The release functions reach their pointers through renderer queries and null each one
 * after freeing it. The colour, vector and scalar calls all pass through call_shader, which goes
 * straight to the renderer when the result fits the caller's buffer and otherwise detours through
 * a stack buffer.
 */
#include "frame/vrel_frame.h"

#include <cstring>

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

ArrayRange array_range(VState* state, int32_t start, int32_t count, size_t slot_offset,
                       size_t element_size, int32_t max) {
  ArrayRange r;
  if (count <= 0 || start < 0) return r;
  r.start = start;
  r.count = count > max ? max : count;
  int64_t extent = 0;
  if (mi_query(VQ_PARAM_EXTENT, state, 0, &extent, nullptr) && extent > 0) {
    // Elements left from start on, counted from the slot: an extent of 112 bytes, a slot at 16,
    // 4-byte elements and start 20 give (112 - 16) / 4 - 20 = 4, so a count of 10 becomes 4.
    const int64_t room =
        (extent - static_cast<int64_t>(slot_offset)) / static_cast<int64_t>(element_size) - start;
    if (room <= 0) return ArrayRange{};
    if (r.count > room) r.count = static_cast<int32_t>(room);
  }
  return r;
}

namespace {

// Covers every result the renderer lets a shader declare (the largest record
// of this library is well below it).
constexpr size_t kScratchBytes = 1024;

// Off the common path: a callee whose result does not fit the caller's buffer.
[[gnu::noinline]] VBool call_through_scratch(void* result, size_t capacity, size_t size, int type,
                                             VState* state, VTag tag, void* arg) {
  // Capacity is checked too, because both copies below move that many bytes; on this return the
  // result is untouched.
  if (size > kScratchBytes || capacity > kScratchBytes) return 0;
  alignas(16) unsigned char scratch[kScratchBytes];
  std::memcpy(scratch, result, capacity);
  const VBool ok = mi_call_shader_x(scratch, type, state, tag, arg);
  std::memcpy(result, scratch, capacity);
  return ok;
}

}  // namespace

VBool call_shader(void* result, size_t capacity, int type, VState* state, VTag tag, void* arg) {
  int32_t size = 0;
  // Tag 0 names no shader: the renderer calls nothing and writes nothing.
  if (tag == 0 || (mi_query(VQ_FUNC_RESULT_SIZE, state, tag, &size, nullptr) && size >= 0 &&
                   static_cast<size_t>(size) <= capacity))
    return mi_call_shader_x(result, type, state, tag, arg);
  // A failed query leaves size at 0; that or a negative answer counts as unknown and is passed on
  // as kScratchBytes, the largest size still accepted, so the call goes ahead.
  const bool known = size > 0;
  return call_through_scratch(result, capacity, known ? static_cast<size_t>(size) : kScratchBytes,
                              type, state, tag, arg);
}

VBool call_color_shader(VColor* color, int type, VState* state, VTag tag, void* arg) {
  const VBool ok = call_shader(color, type, state, tag, arg);
  if (!ok) *color = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return ok;
}

VBool call_vector_shader(VVector* vector, int type, VState* state, VTag tag, void* arg) {
  // The fourth channel lets a callee that returns a colour write directly, without scratch; its
  // alpha is dropped.
  VColor c{vector->x, vector->y, vector->z, 0.0f};
  const VBool ok = call_shader(&c, type, state, tag, arg);
  vector->x = c.r;
  vector->y = c.g;
  vector->z = c.b;
  return ok;
}

VBool call_scalar_shader(float* scalar, int type, VState* state, VTag tag, void* arg) {
  VColor c{*scalar, 0.0f, 0.0f, 0.0f};
  const VBool ok = call_shader(&c, type, state, tag, arg);
  *scalar = c.r;
  return ok;
}

}  // namespace vrel
