// The material decomposer, which fills the render-element record from the
// components a material reports in its material-state block, and the store
// of named values, which passes a colour through and stores named values as
// "kvE:" keys, in the material-state block and in the render-element record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "vrel/render_elements.h"

namespace vrel {

struct MiaDecomposerParams {
  VTag material;  // the material to call
  int32_t frame_buffer_value;
};
static_assert(sizeof(MiaDecomposerParams) == 8);
VREL_DESCRIBE(kMiaDecomposerParamFields, MiaDecomposerParams, VREL_FIELD(material, Tag),
              VREL_FIELD(frame_buffer_value, Integer));

// One named value of vrel_mrStoreElements.
struct StoreElementsEntry {
  VColor value;
  VTag name;          // a string
  int32_t component;  // material-state component 1 to 23, or none
  int32_t slot;       // ElementSlot
};
static_assert(sizeof(StoreElementsEntry) == 28);
VREL_DESCRIBE(kStoreElementsEntryFields, StoreElementsEntry, VREL_FIELD(value, Color),
              VREL_FIELD(name, Tag), VREL_FIELD(component, Integer), VREL_FIELD(slot, Integer));

struct StoreElementsParams {
  VColor value;  // passed through as the result
  VTag name;     // a string: the name `value` is stored under
  VBool store_elements;
  int32_t elements_start, elements_count;
  StoreElementsEntry elements_slot;
};
static_assert(offsetof(StoreElementsParams, name) == 16);
static_assert(offsetof(StoreElementsParams, elements_start) == 24);
static_assert(offsetof(StoreElementsParams, elements_slot) == 32);
static_assert(sizeof(StoreElementsParams) == 60);
VREL_DESCRIBE(kStoreElementsParamFields, StoreElementsParams, VREL_FIELD(value, Color),
              VREL_FIELD(name, Tag), VREL_FIELD(store_elements, Boolean),
              VREL_STRUCT_ARRAY(elements, kStoreElementsEntryFields));

// Where an entry's value goes in the render-element record.
enum ElementSlot : int32_t {
  kSlotNone = 0,
  kSlotChannel20 = 1,
  kSlotChannel36 = 2,
  kSlotResult = 3,
  kSlotStoredValue = 4,
  kSlotWeight = 5,
  kSlotChannel100 = 6,
  kSlotChannel68 = 7,
  kSlotChannel84 = 8,
  kSlotChannel52 = 9,
  kSlotTableFirst = 10,  // 10 to 25: slots 0 to 15 through the slot table
  kSlotTableLast = 25,
};

// Material-state components: 1 to 22 are colours, 23 a scalar.
inline constexpr int32_t kComponentFirst = 1;
inline constexpr int32_t kComponentScalar = 23;

// The colour of the record that `slot` names, null for none.
VColor* element_record_slot(ElementRecord* record, int32_t slot);

// Component k (1 to 22) of the block.
VColor* material_component(MaterialStateBlock* block, int32_t k);

// A fresh material-state block: its size, the filled word, raster (-1, -1).
void material_state_block_init(MaterialStateBlock* block, int32_t filled);

// Fills an initialised record from the block the material filled, the
// material's result and the frame-buffer value, as the decomposer stores it.
void decompose_material_state(const MaterialStateBlock& block, const VColor& result,
                              int32_t frame_buffer_value, ElementRecord* record);

}  // namespace vrel
