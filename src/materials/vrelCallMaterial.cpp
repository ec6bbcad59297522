#include "materials/vrelCallMaterial.h"

#include <atomic>
#include <cstddef>

namespace vrel {

namespace {

enum CallMessage : uint32_t {
  kUnsupportedCallType = 1u << 0,
  kUnsupportedMaterialMode = 1u << 1,
};

// The messages each calling instance was given, kept here rather than in the
// caller's instance data, whose layout is the caller's own. A fixed table
// that only grows, written only on the way to a message: once it is full,
// callers it does not hold get no messages.
class ReportedMessages {
 public:
  // True the first time `message` is reported for `caller`.
  bool first(const void* caller, uint32_t message) {
    Entry* e = find(caller, true);
    return e && (e->given.fetch_or(message, std::memory_order_relaxed) & message) == 0;
  }
  void forget(const void* caller) {
    if (Entry* e = find(caller, false)) e->given.store(0, std::memory_order_relaxed);
  }

 private:
  static constexpr size_t kEntries = 4096;
  struct Entry {
    std::atomic<const void*> key;
    std::atomic<uint32_t> given;
  };
  Entry* find(const void* caller, bool insert) {
    const size_t h = (reinterpret_cast<uintptr_t>(caller) >> 4) * 0x9E3779B97F4A7C15ull >> 20;
    for (size_t i = 0; i < kEntries; ++i) {
      Entry& e = entries_[(h + i) % kEntries];
      const void* key = e.key.load(std::memory_order_acquire);
      if (key == caller) return &e;
      if (key) continue;
      if (!insert) return nullptr;
      if (e.key.compare_exchange_strong(key, caller, std::memory_order_acq_rel) || key == caller)
        return &e;
    }
    return nullptr;
  }
  Entry entries_[kEntries] = {};
};

constinit ReportedMessages g_reported;

// The calling instance: its user-pointer slot, or its shader record when the
// renderer keeps no slot for it.
const void* calling_instance(VState* state) {
  if (void** slot = instance_slot(state)) return slot;
  if (state->shader) return state->shader;
  return &g_reported;  // no instance at all: one caller for all of them
}

void report(VState* state, int32_t* flag, CallMessage message) {
  if (message == kUnsupportedCallType && flag) {
    if (std::atomic_ref<int32_t>(*flag).exchange(1) != 0) return;
  } else if (!g_reported.first(calling_instance(state), message)) {
    return;
  }
  const char* name = nullptr;
  if (!mi_query(VQ_FUNC_NAME, state, 0, &name, nullptr) || !name) name = "";
  if (message == kUnsupportedCallType)
    mi_error("Shader '%s' called with unsupported call type", name);
  else
    mi_error(
        "Shader '%s' does not support material phenomena in contour/displacement/lightmap modes.",
        name);
}

int call_type_of(VState* state) {
  int type = -1;
  if (!mi_query(VQ_FUNC_CALLTYPE, state, 0, &type, nullptr)) return -1;
  return type;
}

VTag query_shader(VState* state, int code, VTag phenomenon) {
  VTag tag = 0;
  if (!mi_query(code, state, phenomenon, &tag, nullptr)) return 0;
  return tag;
}

VTag camera_environment(const VState* state) {
  return state->camera ? state->camera->environment : 0;
}

// A material phenomenon: its shader of the call's kind, called directly.
VBool call_phenomenon(VColor* result, VState* state, VTag phenomenon, int32_t* flag) {
  const VTag environment = state->environment;
  const int type = call_type_of(state);
  VTag shader = 0;
  switch (type) {
    case VSHADER_MATERIAL:
    case VSHADER_TEXTURE: {
      shader = query_shader(state, VQ_FUNC_SURFACE, phenomenon);
      state->refraction_volume = query_shader(state, VQ_FUNC_VOLUME, phenomenon);
      if (const VTag env = query_shader(state, VQ_FUNC_ENVIRONMENT, phenomenon))
        state->environment = env;
      break;
    }
    case VSHADER_SHADOW: shader = query_shader(state, VQ_FUNC_SHADOW, phenomenon); break;
    case VSHADER_ENVIRONMENT:
      shader = query_shader(state, VQ_FUNC_ENVIRONMENT, phenomenon);
      if (!shader) shader = camera_environment(state);
      break;
    case VSHADER_VOLUME: shader = query_shader(state, VQ_FUNC_VOLUME, phenomenon); break;
    case VSHADER_PHOTON:
      shader = query_shader(state, VQ_FUNC_PHOTON, phenomenon);
      state->refraction_volume = query_shader(state, VQ_FUNC_PHOTONVOL, phenomenon);
      break;
    case VSHADER_DISPLACE:
      shader = query_shader(state, VQ_FUNC_DISPLACE, phenomenon);
      // No displacement is a displacement of nothing, not a failure.
      if (!shader) {
        *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
        return 1;
      }
      break;
    case VSHADER_LIGHTMAP: shader = query_shader(state, VQ_FUNC_LIGHTMAP, phenomenon); break;
    case VSHADER_PHOTONVOL: shader = query_shader(state, VQ_FUNC_PHOTONVOL, phenomenon); break;
    case VSHADER_CONTOUR: shader = query_shader(state, VQ_FUNC_CONTOUR, phenomenon); break;
    default: report(state, flag, kUnsupportedCallType); break;
  }
  const VBool ok = shader ? call_shader(result, type, state, shader, nullptr) : 0;
  state->environment = environment;
  return ok;
}

// A material: the renderer's material call of the call's kind, with the
// material in the state for its duration.
VBool call_material(VColor* result, VState* state, VTag material, int32_t* flag) {
  const VTag saved = state->material;
  state->material = material;
  const int type = call_type_of(state);
  VBool ok = 0;
  switch (type) {
    case VSHADER_MATERIAL:
    case VSHADER_TEXTURE: ok = mi_call_material(result, state); break;
    case VSHADER_SHADOW: ok = mi_call_shadow_material(result, state); break;
    case VSHADER_ENVIRONMENT:
      ok = mi_call_environment_material(result, state);
      if (!ok)
        if (const VTag env = camera_environment(state))
          ok = call_shader(result, type, state, env, nullptr);
      break;
    case VSHADER_VOLUME: ok = mi_call_volume_material(result, state); break;
    case VSHADER_PHOTON: ok = mi_call_photon_material(result, state); break;
    case VSHADER_PHOTONVOL: ok = mi_call_photonvol_material(result, state); break;
    default: report(state, flag, kUnsupportedMaterialMode); break;
  }
  state->material = saved;
  return ok;
}

}  // namespace

bool ray_keeps_result(int ray_type) {
  // 5, 8 to 15, 18, 19, 21 to 24 and 27.
  constexpr uint32_t kKeeping =
      (1u << 5) | (0xFFu << 8) | (1u << 18) | (1u << 19) | (0xFu << 21) | (1u << 27);
  return ray_type >= 0 && ray_type < 32 && ((kKeeping >> ray_type) & 1u) != 0;
}

void forget_material_call_messages(VState* state) { g_reported.forget(calling_instance(state)); }

}  // namespace vrel

VREL_EXPORT VBool vrelCallMaterial(VColor* result, VState* state, VTag material, int32_t* flag) {
  if (!result || !state) return 0;
  if (!vrel::ray_keeps_result(state->type)) *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  switch (mi_db_type(material)) {
    case VDB_FUNCTION: return vrel::call_phenomenon(result, state, material, flag);
    case VDB_MATERIAL: return vrel::call_material(result, state, material, flag);
    default: return 0;
  }
}
