// The renderer functions the shader module calls, resolved against this
// library when the module is loaded.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vrelhost/runtime.h"

using vh::Instance;
using vh::Runtime;

namespace {

// Results of attached shaders, per thread. A ring, so that the pointer
// mi_phen_eval returns stays valid while the caller reads it and across the
// nested evaluations of the attached shader itself.
constexpr size_t kResultSlots = 256;
constexpr size_t kResultBytes = vh::kAttachedResultBytes;
// Each thread owns one ring, so slots are handed out without a lock. The alignas covers the start
// of the array; later slots share that alignment only while kResultBytes is a multiple of 16.
struct ResultRing {
  alignas(16) char slots[kResultSlots][kResultBytes];
  size_t next = 0;
};
thread_local std::unique_ptr<ResultRing> t_ring;

// Hands out slots in turn and wraps from 255 to 0, so a buffer is overwritten once its thread has
// taken 256 more. A caller that needs a result for longer must copy it.
char* next_result_buffer() {
  if (!t_ring) t_ring = std::make_unique<ResultRing>();  // once per thread
  char* buf = t_ring->slots[t_ring->next];
  t_ring->next = (t_ring->next + 1) % kResultSlots;
  return buf;
}

// Text beyond 2047 characters is cut, since vsnprintf keeps the last byte for the terminator. The
// variadic callers own the va_start and va_end around this call.
void message(vh::Message::Severity sev, const char* format, va_list args) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, args);
  Runtime::get().messages.add(sev, buf);
}

}  // namespace

extern "C" {

// Resolves a shader parameter: a pointer to a value without an attachment comes back unchanged,
// while an attached one is evaluated now and the pointer leads into the thread's result ring.
void* mi_phen_eval(VState* state, void* param) {
  Instance* inst = vh::instance_of(state);
  if (!inst) return param;
  const char* p = static_cast<const char*>(param);
  // The range is half open, so a pointer one past the parameter area is returned as it is and
  // never indexes the attachments.
  if (p < inst->params() || p >= inst->params() + inst->area_size()) return param;
  const size_t off = static_cast<size_t>(p - inst->params());
  // There is one attachment entry per 4 bytes of parameter area: a parameter at offset 8 uses
  // entry 2.
  const vh::Attachment& a = inst->attachments[off / 4];
  // Attachments whose result does not fit were refused when the scene was linked.
  if (!a.source || a.source->result_size > kResultBytes) return param;
  char* buf = next_result_buffer();
  // Slots are reused, so without this a shader that leaves part of its result unwritten would
  // expose bytes of an earlier evaluation.
  std::memset(buf, 0, a.source->result_size);
  Runtime::get().call(a.source, buf, state, nullptr, state->call_type);
  // The offset selects one member when the attachment takes a field of a larger result; the whole
  // result was still computed.
  return buf + a.field_offset;
}

// The type behind result depends on the code. Codes handled here leave it unwritten when they
// return 0.
VBool mi_query(int code, VState* state, VTag tag, void* result, void* extra) {
  if (!result) return 0;
  if (code == VQ_FUNC_RESULT_SIZE) {
    // First: the library asks it before every shader call it makes.
    const Instance* callee = Runtime::get().instance(tag);
    if (!callee) return 0;
    *static_cast<int32_t*>(result) = static_cast<int32_t>(callee->result_size);
    return 1;
  }
  Instance* inst = vh::instance_of(state);
  switch (code) {
    // Gives the address of the slot, not its content, so the caller can also store through it.
    case VQ_FUNC_USERPTR:
      if (!inst) return 0;
      *static_cast<void***>(result) = &inst->user_slot;
      return 1;
    case VQ_FUNC_LOCK:
      if (!inst) return 0;
      *static_cast<VLock*>(result) = inst->lock;
      return 1;
    case VQ_FUNC_NAME:
      if (!inst) return 0;
      *static_cast<const char**>(result) = inst->decl->name.c_str();
      return 1;
    case VQ_FUNC_TLS_GET:
      if (!inst) return 0;
      *static_cast<void**>(result) = inst->thread_ptrs()[vh::thread_index()];
      return 1;
    // Here result is an input: the pointer it points to is stored for the calling thread.
    case VQ_FUNC_TLS_SET:
      if (!inst) return 0;
      inst->thread_ptrs()[vh::thread_index()] = *static_cast<void**>(result);
      return 1;
    case VQ_FUNC_TLS_GETALL:
      if (!inst || !extra) return 0;
      *static_cast<void***>(result) = inst->thread_ptrs();
      *static_cast<int*>(extra) = vh::thread_count();
      return 1;
    case VQ_FUNC_CALLTYPE:
      if (!state) return 0;
      *static_cast<int*>(result) = state->call_type;
      return 1;
    default: break;
  }
  // Other codes, such as VQ_NUM_TEXTURES, go to the handler registered for them, which can rely on
  // a non-null result but must check the state itself.
  if (vh::QueryHandler h = Runtime::get().query_handler(code)) return h(state, tag, result, extra);
  return 0;
}

void* mi_mem_int_allocate(const char* file, int line, size_t size) {
  return Runtime::get().memory.allocate(file, line, size);
}

void mi_mem_int_release(const char* file, int line, void* ptr) {
  Runtime::get().memory.release(file, line, ptr);
}

VBool mi_call_shader_x(void* result, int type, VState* state, VTag tag, void* arg) {
  return Runtime::get().call(tag, result, state, arg, type);
}

VBool mi_call_shader(void* result, int type, VState* state, VTag tag) {
  return Runtime::get().call(tag, result, state, nullptr, type);
}

// Each non-null return adds a pin that the caller gives back with mi_db_unpin.
void* mi_db_access(VTag tag) {
  const vh::Database& db = Runtime::get().db;
  vh::Element* e = db.get(tag);
  // An access that yields no pointer takes no pin.
  if (!e || db.null_access.load(std::memory_order_relaxed)) return nullptr;
  e->pins.add(1);
  return e->data();
}

void mi_db_unpin(VTag tag) {
  vh::Element* e = Runtime::get().db.get(tag);
  if (!e) return;
  // A shard goes below 0 when another thread took the pin; only then is the
  // whole count looked at.
  if (e->pins.add(-1) < 0 && e->pins.load() < 0) {
    e->pins.add(1);
    Runtime::get().messages.add(vh::Message::Error,
                                "unpin of tag " + std::to_string(tag) + ", which is not pinned");
  }
}

int mi_db_type(VTag tag) {
  vh::Element* e = Runtime::get().db.get(tag);
  return e ? e->type : VDB_NONE;
}

void mi_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message(vh::Message::Error, format, args);
  va_end(args);
}

void mi_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  message(vh::Message::Warning, format, args);
  va_end(args);
}

void mi_init_lock(VLock* lock) { *lock = new VLockImpl(); }

// Clearing the handle makes a second delete, or a later mi_lock through the same variable, do
// nothing. Copies of the handle are not cleared.
void mi_delete_lock(VLock* lock) {
  delete *lock;
  *lock = nullptr;
}

void mi_lock(VLock lock) {
  if (lock) lock->mutex.lock();
}

void mi_unlock(VLock lock) {
  if (lock) lock->mutex.unlock();
}

void* mi_shaderstate_get(VState* state, const char* key, int* size) {
  auto* ctx = state ? static_cast<vh::SampleContext*>(state->host) : nullptr;
  if (!ctx || !key) {
    if (size) *size = 0;
    return nullptr;
  }
  return ctx->shader_state.get(key, size);
}

void mi_shaderstate_set(VState* state, const char* key, const void* value, int size, int lifetime) {
  auto* ctx = state ? static_cast<vh::SampleContext*>(state->host) : nullptr;
  if (!ctx || !key) return;
  ctx->shader_state.set(key, value, size, lifetime);
}

VBool mi_fb_put(VState* state, int buffer, const void* value) {
  if (!state || !value) return 0;
  // Floor, not a plain cast, which would round -0.5 to 0 and put a sample left of the image into
  // column 0; floor gives -1.
  const int x = static_cast<int>(std::floor(state->raster_x));
  const int y = static_cast<int>(std::floor(state->raster_y));
  return Runtime::get().framebuffers.put(buffer, x, y, value);
}

VBool mi_trace_eye(VColor* result, VState* state, const VVector* origin, const VVector* direction) {
  Runtime& rt = Runtime::get();
  if (!rt.eye_tracer) {
    *result = VColor{0, 0, 0, 0};
    return 0;
  }
  return rt.eye_tracer(result, state, origin, direction);
}

void mi_matrix_ident(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mi_matrix_prod(float* r, const float* a, const float* b) {
  // The product is built in a temporary so that r may be the same matrix as a or b.
  float t[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      t[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                     a[4 * i + 3] * b[12 + j];
  std::memcpy(r, t, sizeof t);
}

// Treats the point as a row vector with w = 1, so the translation sits in elements 12 to 14 and
// mi_matrix_prod(r, a, b) yields a transform that applies a first.
void mi_point_transform(VVector* r, const VVector* v, const float* m) {
  const float x = v->x, y = v->y, z = v->z;
  VVector o{x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
  const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
  // A projective matrix needs the division: x = 4 with w = 2 gives 2. At w = 0 the undivided
  // coordinates are kept.
  if (w != 0.0f && w != 1.0f) {
    o.x /= w;
    o.y /= w;
    o.z /= w;
  }
  *r = o;
}

// Elements 12 to 14 are left out because a direction does not move with a translation. The length
// is not normalised.
void mi_vector_transform(VVector* r, const VVector* v, const float* m) {
  const float x = v->x, y = v->y, z = v->z;
  *r = VVector{x * m[0] + y * m[4] + z * m[8], x * m[1] + y * m[5] + z * m[9],
               x * m[2] + y * m[6] + z * m[10]};
}

}  // extern "C"
