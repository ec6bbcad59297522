// Render elements: whether a sample stores them, the record handed to the
// host's element shaders, and the store that calls those shaders and
// accumulates what they return.
#include <algorithm>
#include <cstring>

#include "frame/vrel_frame.h"
#include "materials/vrel_Utility_MiaDecomposer.h"
#include "texspace/frame_buffer_write.h"
#include "vrel/render_elements.h"

namespace vrel {

namespace {

// Rays between a state and its eye ray beyond which the chain counts as
// malformed (a cycle).
constexpr int kMaxRayChain = 4096;

// The default mapping, position n to slot n. Records only point at it, so it has to outlive them,
// which its static storage ensures.
constexpr int32_t kIdentitySlotTable[kElementSlotTableSize] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                               8, 9, 10, 11, 12, 13, 14, 15};

// Alpha is 1 here, which a plain zero fill would not give.
constexpr VColor kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

// Returns the interface only when the code below can index it without further checks: the block is
// large enough, the count is within its limit and the arrays exist. An empty list may have null
// arrays, since nothing then reads them.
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

// True when the sample is seen by the eye directly or only through transparent rays, and the host
// has supplied an interface. Transparent, transparent, eye passes; transparent, reflection, eye
// does not. Running out of parents counts as reaching the eye.
bool render_elements_active(VState* state) {
  bool reaches_eye = false;
  int hops = 0;
  for (const VState* s = state;; s = s->parent) {
    if (!s || s->type == VRAY_EYE) {
      reaches_eye = true;
      break;
    }
    // The hop count ends the walk on a cyclic chain, which then counts as not reaching the eye.
    if (s->type != VRAY_TRANSPARENT || ++hops > kMaxRayChain) break;
  }
  return reaches_eye && render_element_interface(state) != nullptr;
}

// The zero fill must come first, as the colours and the table pointer are written over it. The
// table slots keep alpha 0. The weight starts with black RGB, so unless it is changed a store
// keeps none of the RGB accumulated earlier.
void element_record_init(VState*, ElementRecord* record) {
  std::memset(record, 0, sizeof *record);
  for (VColor& c : record->channels) c = kOpaqueBlack;
  record->result = kOpaqueBlack;
  record->stored_value = kOpaqueBlack;
  record->weight = kOpaqueBlack;
  record->slot_table = kIdentitySlotTable;
}

// A table entry outside 0 to 31 falls back to s itself. s is not checked, so callers must keep it
// within the table; those here pass 0 to 15.
VColor* element_slot(ElementRecord* record, int s) {
  const int k = record->slot_table ? record->slot_table[s] : s;
  return &record->slots[k >= 0 && k < 32 ? k : s];
}

// Calls each enabled element shader with the record and blends what it returns into that element's
// colour. Returns false, with nothing called, when there is no interface or record or a store is
// already running.
bool element_record_store(VState* state, ElementRecord* record) {
  RenderElementInterface* rei = render_element_interface(state);
  if (!rei || !record) return false;
  // Element shaders may set shader-state keys, which can move the interface's
  // copy: everything needed from it is read before the first call.
  ElementAccumulator* acc = rei->accumulator;
  // An element shader that ends up storing elements itself is turned away here instead of
  // recursing.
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
    // An element's flag decides which of the two switches applies to it; elements without a shader
    // are skipped.
    if (!(flags[i] != 0 ? flagged : unflagged) || !shaders[i]) continue;
    VColor e{0.0f, 0.0f, 0.0f, 0.0f};
    // Cleared for each element, so that one shader's request to replace does not carry over to the
    // next.
    record->replace = 0;
    vrel::call_shader(&e, VSHADER_ELEMENT, state, shaders[i], &arg);
    VColor& a = colors[i];
    if (record->replace) {
      a = e;
      continue;
    }
    // Read after the call, because the shader receives the record and may have changed the weight.
    const VColor& w = record->weight;
    // The old colour is scaled by the weight and the new one added: 0.8 with weight 0.25 plus 0.1
    // gives 0.3. Alpha ignores the weight and composites instead, so 0.5 over 0.5 gives 0.75.
    a.r = a.r * w.r + e.r;
    a.g = a.g * w.g + e.g;
    a.b = a.b * w.b + e.b;
    a.a = a.a + (1.0f - a.a) * e.a;
  }
  acc->busy = 0;
  return true;
}

// Both the size the host reports and the size word in the block must match, otherwise the block is
// treated as absent. The pointer leads to the stored block, so callers change it in place.
MaterialStateBlock* material_state_block(VState* state) {
  int size = 0;
  auto* block =
      static_cast<MaterialStateBlock*>(mi_shaderstate_get(state, kMaterialStateKey, &size));
  if (!block || size < kMaterialStateBytes || block->size != kMaterialStateBytes) return nullptr;
  return block;
}

}  // namespace vrel

// ---------------------------------------------------------------------------
// The decomposer and the store of named values.

namespace vrel {

namespace {

constexpr char kFile[] = "vrel_Utility_MiaDecomposer";
constexpr int32_t kMaxStoredValues = 65536;
// Longer names are no names: a text without its NUL must not run on.
constexpr size_t kMaxNameLength = 4096;

// The cast lets a const block share the index mapping below; the colour is only read.
VColor component(const MaterialStateBlock& block, int32_t k) {
  return *material_component(const_cast<MaterialStateBlock*>(&block), k);
}

}  // namespace

// The numbering does not follow the order of the channels: slot 2 is channels[1], while slot 6 is
// channels[5]. Slots 10 to 25 go through the table, so 12 is table position 2. Anything else gives
// null, which the caller takes as nowhere to store.
VColor* element_record_slot(ElementRecord* record, int32_t slot) {
  switch (slot) {
    case kSlotChannel20: return &record->channels[0];
    case kSlotChannel36: return &record->channels[1];
    case kSlotResult: return &record->result;
    case kSlotStoredValue: return &record->stored_value;
    case kSlotWeight: return &record->weight;
    case kSlotChannel100: return &record->channels[5];
    case kSlotChannel68: return &record->channels[3];
    case kSlotChannel84: return &record->channels[4];
    case kSlotChannel52: return &record->channels[2];
    default:
      if (slot >= kSlotTableFirst && slot <= kSlotTableLast)
        return element_slot(record, slot - kSlotTableFirst);
      return nullptr;
  }
}

// k counts from 1, so 1 is components[0]. There is no range check, and 23 must not be passed,
// because that component is a scalar with a member of its own.
VColor* material_component(MaterialStateBlock* block, int32_t k) {
  // Components 21 and 22 lie the other way round.
  if (k == 21) return &block->component_21;
  if (k == 22) return &block->component_22;
  return &block->components[k - 1];
}

void material_state_block_init(MaterialStateBlock* block, int32_t filled) {
  std::memset(block, 0, sizeof *block);
  block->size = kMaterialStateBytes;
  block->filled = filled;
  block->raster_x = -1.0f;
  block->raster_y = -1.0f;
}

void decompose_material_state(const MaterialStateBlock& block, const VColor& result,
                              int32_t frame_buffer_value, ElementRecord* record) {
  // Component 23 serves as coverage, and its complement weights what was accumulated before: 0.25
  // leaves RGB weights of 0.75. The weight's alpha keeps its initial value.
  const float q = block.component_23;
  record->coverage = q;
  record->scalar_120 = q;
  record->scalar_116 = 1.0f;
  record->result = result;
  record->weight.r = 1.0f - q;
  record->weight.g = 1.0f - q;
  record->weight.b = 1.0f - q;
  record->channels[1] = component(block, 1);   // byte 36
  record->channels[4] = component(block, 4);   // byte 84
  record->channels[5] = component(block, 7);   // byte 100
  record->channels[2] = component(block, 10);  // byte 52
  record->channels[3] = component(block, 20);  // byte 68
  record->channels[0] = component(block, 16);  // byte 20
  // Copied out once, since each of the two feeds more than one slot.
  const VColor c3 = component(block, 3), c12 = component(block, 12);
  *element_slot(record, 0) = c3;
  *element_slot(record, 1) = c3;
  // The complement of component 12, scaled by coverage: 0.2 with coverage 0.5 gives 0.4. Alpha is
  // left as initialised.
  VColor* s6 = element_slot(record, 6);
  s6->r = (1.0f - c12.r) * q;
  s6->g = (1.0f - c12.g) * q;
  s6->b = (1.0f - c12.b) * q;
  *element_slot(record, 7) = c12;
  *element_slot(record, 10) = c12;
  *element_slot(record, 9) = component(block, 9);
  *element_slot(record, 15) = component(block, 15);
  record->word_4 = 0;
  record->frame_buffer_value = frame_buffer_value;
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Utility_MiaDecomposer, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_MiaDecomposer, vrel::kMiaDecomposerParamFields,
                     vrel::FieldKind::Color);

// Calls a material, then turns the components it left in the shader state into a render-element
// record and stores it. The material's own colour is the result in every case; the element work is
// an addition that any of the early returns may skip.
VREL_EXPORT VBool vrel_Utility_MiaDecomposer(VColor* result, VState* state,
                                             vrel::MiaDecomposerParams* p, void*) {
  using namespace vrel;
  const bool active = render_elements_active(state);
  if (active) {
    // Set before the material runs, so that it writes into an empty block and nothing from an
    // earlier call can pass for its output. The filled word starts at 0 for the test after the
    // call.
    MaterialStateBlock fresh;
    material_state_block_init(&fresh, 0);
    mi_shaderstate_set(state, kMaterialStateKey, &fresh, sizeof fresh, VSS_LIFETIME_EYERAY);
  }
  const VTag material = ev(state, &p->material);
  const int32_t frame_buffer_value = ev(state, &p->frame_buffer_value);
  frame_buffer_write(state, frame_buffer_value);
  call_shader(result, VSHADER_MATERIAL, state, material, nullptr);
  if (!active) return 1;
  // Looked up again by key, because the material wrote to the stored copy and not to the local one
  // above.
  MaterialStateBlock* block = material_state_block(state);
  if (!block) return 1;
  block->raster_x = state->raster_x;
  block->raster_y = state->raster_y;
  // Still 0 when the material reported no components, in which case there is nothing to decompose.
  if (!block->filled) return 1;
  ElementRecord record;
  element_record_init(state, &record);
  decompose_material_state(*block, *result, frame_buffer_value, &record);
  element_record_store(state, &record);
  return 1;
}

namespace vrel {

namespace {

// A stored value's key ("kvE:" and its name, or null without a name) and,
// for the elements, where the value goes.
struct StoredName {
  // Allocated by stored_key and owned by the instance data; the exit releases it.
  char* key;
  int32_t key_size;
  int32_t slot;
  int32_t component;
};

// The array has count + 1 entries, so element k is names[k + 1].
struct StoreElementsData {
  int32_t count;  // elements; names[0] is the value's own
  StoredName* names;
};

// "kvE:" followed by the text of `tag`, or null for no tag, a tag that is no
// text, an empty text or one without its NUL within bounds.
char* stored_key(VTag tag, int32_t* size) {
  *size = 0;
  if (!tag || mi_db_type(tag) != VDB_TEXT) return nullptr;
  const char* text = static_cast<const char*>(mi_db_access(tag));
  char* key = nullptr;
  if (text) {
    // One more than the longest name, so that a length equal to the bound means no NUL was found.
    // The extent of the data can only lower it; if the query fails, the bound stays at 4097.
    size_t bound = kMaxNameLength + 1;
    int extent = 0;
    if (mi_query(VQ_DATA_EXTENT, nullptr, tag, &extent, nullptr) && extent >= 0)
      bound = std::min(bound, static_cast<size_t>(extent));
    const size_t n = strnlen(text, bound);
    if (n > 0 && n < bound) {
      *size = static_cast<int32_t>(n + 6);
      // Four bytes of prefix, the text and its NUL need n + 5. No NUL is written here, so the end
      // of the key relies on the allocation being zero-filled.
      key = static_cast<char*>(mi_mem_int_allocate(kFile, __LINE__, n + 6));
      std::memcpy(key, kStoredValuePrefix, 4);
      std::memcpy(key + 4, text, n);
    }
  }
  // The text is copied by now, so the key does not depend on the pinned data.
  mi_db_unpin(tag);
  return key;
}

void store_value(VState* state, const char* key, const VColor& value) {
  const StoredValueRecord rec{value, state->raster_x, state->raster_y};
  mi_shaderstate_set(state, key, &rec, sizeof rec, VSS_LIFETIME_EYERAY);
}

// Component `k` of the sample's material-state block, which is created when
// absent and starts afresh at a new raster position.
void store_component(VState* state, int32_t k, const VColor& value) {
  int size = 0;
  // A block created here is marked filled from the start, unlike the decomposer's, which starts at
  // 0.
  if (!mi_shaderstate_get(state, kMaterialStateKey, &size)) {
    MaterialStateBlock fresh;
    material_state_block_init(&fresh, 1);
    mi_shaderstate_set(state, kMaterialStateKey, &fresh, sizeof fresh, VSS_LIFETIME_EYERAY);
  }
  MaterialStateBlock* block = material_state_block(state);
  if (!block) return;  // someone else's block of another size
  // The first 12 bytes are kept and the rest is cleared, so components from another raster
  // position do not mix with this one's. A new block at (-1, -1) normally takes this path too;
  // further components at the same position then add to it.
  if (block->raster_x != state->raster_x || block->raster_y != state->raster_y)
    std::memset(reinterpret_cast<char*>(block) + 12, 0, kMaterialStateBytes - 12);
  block->raster_x = state->raster_x;
  block->raster_y = state->raster_y;
  // Component 23 is a single number and takes only the red channel.
  if (k == kComponentScalar)
    block->component_23 = value.r;
  else
    *material_component(block, k) = value;
}

// Used by both the init and the main call, so that they locate the elements in the same way.
ArrayRange stored_elements(VState* state, StoreElementsParams* p) {
  return array_range(state, ev(state, &p->elements_start), ev(state, &p->elements_count),
                     offsetof(StoreElementsParams, elements_slot), sizeof(StoreElementsEntry),
                     kMaxStoredValues);
}

}  // namespace

}  // namespace vrel

VREL_SHADER_VERSION(vrel_mrStoreElements, 3)
VREL_DESCRIBE_SHADER(vrel_mrStoreElements, vrel::kStoreElementsParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_mrStoreElements_init(VState* state, vrel::StoreElementsParams* p,
                                           VBool* inst_init) {
  using namespace vrel;
  // A null parameter block marks the call for the shader as a whole; setting the flag asks the
  // host for a further init per instance.
  if (!p) {
    *inst_init = 1;
    return;
  }
  const ArrayRange elements = stored_elements(state, p);
  auto* data = create_instance_data<StoreElementsData>(state, kFile, __LINE__);
  data->count = elements.count;
  // The extra entry holds the value's own name, so the array is never empty even without elements.
  data->names = static_cast<StoredName*>(
      mi_mem_int_allocate(kFile, __LINE__, sizeof(StoredName) * (size_t(elements.count) + 1)));
  data->names[0].key = stored_key(ev(state, &p->name), &data->names[0].key_size);
  for (int32_t k = 0; k < elements.count; ++k) {
    // The declared member is only the first entry of an array; the start offset shifts to where
    // the elements really begin.
    StoreElementsEntry* e = &p->elements_slot + elements.start + k;
    StoredName& n = data->names[k + 1];
    n.key = stored_key(ev(state, &e->name), &n.key_size);
    // Name, slot and component are fixed at init; the main call evaluates only the values.
    n.slot = ev(state, &e->slot);
    n.component = ev(state, &e->component);
  }
}

VREL_EXPORT void vrel_mrStoreElements_exit(VState* state, vrel::StoreElementsParams* p) {
  using namespace vrel;
  if (!p) return;
  if (const auto* data = instance_data<StoreElementsData>(state)) {
    // The bound is inclusive because of the extra first entry. The keys go before the array that
    // holds their pointers.
    for (int32_t k = 0; k <= data->count; ++k)
      if (data->names[k].key) mi_mem_int_release(kFile, __LINE__, data->names[k].key);
    mi_mem_int_release(kFile, __LINE__, data->names);
  }
  release_instance_data(state, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_mrStoreElements(VColor* result, VState* state, vrel::StoreElementsParams* p,
                                       void*) {
  using namespace vrel;
  // Assigned ahead of the tests below, so the colour passes through even when nothing is stored.
  const VColor value = ev(state, &p->value);
  *result = value;
  const auto* data = instance_data<StoreElementsData>(state);
  if (state->type != VRAY_EYE || !data || !render_element_interface(state)) return 1;
  // Controls only the element record. Named values and material components are stored whether it
  // is set or not.
  const bool store = ev(state, &p->store_elements) != 0;
  ElementRecord record;
  element_record_init(state, &record);
  if (store) record.result = value;
  if (data->names[0].key) store_value(state, data->names[0].key, value);
  const ArrayRange elements = stored_elements(state, p);
  // The count is evaluated again here and may differ from the one at init, so the smaller one
  // keeps the index inside names.
  const int32_t count = std::min(data->count, elements.count);
  for (int32_t k = 0; k < count; ++k) {
    const StoredName& n = data->names[k + 1];
    const VColor v = ev(state, &(&p->elements_slot + elements.start + k)->value);
    // One value can go to all three places: a named key, a slot of the record and a material
    // component. An entry for the result slot overrides the value put there before the loop.
    if (n.key) store_value(state, n.key, v);
    if (VColor* slot = element_record_slot(&record, n.slot)) *slot = v;
    if (n.component >= kComponentFirst && n.component <= kComponentScalar)
      store_component(state, n.component, v);
  }
  // Comes last, since the element shaders must see the record with all its entries filled in.
  if (store) element_record_store(state, &record);
  return 1;
}
