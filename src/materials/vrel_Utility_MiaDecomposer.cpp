// Render elements: whether a sample stores them, the record handed to the
// host's element shaders, and the store that calls those shaders and
// accumulates what they return.
#include <cstring>

#include "frame/vrel_frame.h"
#include "vrel/render_elements.h"

namespace vrel {

namespace {

// Rays between a state and its eye ray beyond which the chain counts as
// malformed (a cycle).
constexpr int kMaxRayChain = 4096;

constexpr int32_t kIdentitySlotTable[kElementSlotTableSize] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15};

constexpr VColor kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

RenderElementInterface* render_element_interface(VState* state) {
  int size = 0;
  auto* rei =
      static_cast<RenderElementInterface*>(mi_shaderstate_get(state, kRenderElementKey, &size));
  if (!rei || size < kRenderElementInterfaceBytes) return nullptr;
  const ElementList* list = rei->element_list;
  const ElementAccumulator* acc = rei->accumulator;
  if (!list || !acc || list->count < 0 || list->count > kMaxRenderElements) return nullptr;
  if (list->count > 0 && (!list->flags || !list->shaders || !acc->colors)) return nullptr;
  return rei;
}

bool render_elements_active(VState* state) {
  bool reaches_eye = false;
  int hops = 0;
  for (const VState* s = state;; s = s->parent) {
    if (!s || s->type == VRAY_EYE) {
      reaches_eye = true;
      break;
    }
    if (s->type != VRAY_TRANSPARENT || ++hops > kMaxRayChain) break;
  }
  return reaches_eye && render_element_interface(state) != nullptr;
}

void element_record_init(VState*, ElementRecord* record) {
  std::memset(record, 0, sizeof *record);
  for (VColor& c : record->channels) c = kOpaqueBlack;
  record->result = kOpaqueBlack;
  record->stored_value = kOpaqueBlack;
  record->weight = kOpaqueBlack;
  record->slot_table = kIdentitySlotTable;
}

VColor* element_slot(ElementRecord* record, int s) {
  const int k = record->slot_table ? record->slot_table[s] : s;
  return &record->slots[k >= 0 && k < 32 ? k : s];
}

bool element_record_store(VState* state, ElementRecord* record) {
  RenderElementInterface* rei = render_element_interface(state);
  if (!rei || !record) return false;
  // Element shaders may set shader-state keys, which can move the interface's
  // copy: everything needed from it is read before the first call.
  ElementAccumulator* acc = rei->accumulator;
  if (acc->busy) return false;
  const ElementList* list = rei->element_list;
  const int32_t count = list->count;
  const int32_t* flags = list->flags;
  const VTag* shaders = list->shaders;
  VColor* colors = acc->colors;
  const bool unflagged = rei->store_unflagged != 0;
  const bool flagged = rei->store_flagged != 0;
  acc->busy = 1;
  rei->written = 1;
  ElementShaderArg arg{0, 0, record};
  for (int32_t i = 0; i < count; ++i) {
    if (!(flags[i] != 0 ? flagged : unflagged) || !shaders[i]) continue;
    VColor e{0.0f, 0.0f, 0.0f, 0.0f};
    record->replace = 0;
    vrel::call_shader(&e, VSHADER_ELEMENT, state, shaders[i], &arg);
    VColor& a = colors[i];
    if (record->replace) {
      a = e;
      continue;
    }
    const VColor& w = record->weight;
    a.r = a.r * w.r + e.r;
    a.g = a.g * w.g + e.g;
    a.b = a.b * w.b + e.b;
    a.a = a.a + (1.0f - a.a) * e.a;
  }
  acc->busy = 0;
  return true;
}

MaterialStateBlock* material_state_block(VState* state) {
  int size = 0;
  auto* block =
      static_cast<MaterialStateBlock*>(mi_shaderstate_get(state, kMaterialStateKey, &size));
  if (!block || size < kMaterialStateBytes || block->size != kMaterialStateBytes) return nullptr;
  return block;
}

}  // namespace vrel
