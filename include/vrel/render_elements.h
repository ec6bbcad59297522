// Render elements: the interface a host application installs in the shader
// state under "KVREINT" for the eye rays of a frame (element shaders and an
// accumulation buffer), the record handed to its element shaders, the
// material-state block a material fills under "miWMST", and the record stored
// under "kvE:" keys; with the operations that decide whether a sample stores
// elements, build the record and store it. The layouts are the host's and
// the materials': other code reads them at these byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

inline constexpr const char kRenderElementKey[] = "KVREINT";
inline constexpr const char kMaterialStateKey[] = "miWMST";
inline constexpr const char kStoredValuePrefix[] = "kvE:";

// The host's list of elements.
struct ElementList {
  void* reserved_0;
  int32_t count;
  int32_t reserved_12;
  int32_t* flags;  // one per element
  void* reserved_24;
  VTag* shaders;  // one element shader per element
};
static_assert(offsetof(ElementList, count) == 8);
static_assert(offsetof(ElementList, flags) == 16);
static_assert(offsetof(ElementList, shaders) == 32);

// The host's accumulation buffer: one colour per element.
struct ElementAccumulator {
  VColor* colors;
  int32_t busy;  // set while a store runs
  int32_t reserved_12;
};
static_assert(offsetof(ElementAccumulator, busy) == 8);

// The value of "KVREINT".
struct RenderElementInterface {
  ElementList* element_list;
  ElementAccumulator* accumulator;
  int32_t store_unflagged;  // elements whose flag is 0 take part
  int32_t store_flagged;    // elements whose flag is not 0 take part
  int32_t written;          // set to 1 by every store
  int32_t reserved_28;
};
static_assert(offsetof(RenderElementInterface, store_unflagged) == 16);
static_assert(offsetof(RenderElementInterface, written) == 24);

// The bytes of a "KVREINT" value the library reads and writes.
inline constexpr int kRenderElementInterfaceBytes =
    offsetof(RenderElementInterface, written) + sizeof(int32_t);
// More elements than this mean a malformed interface.
inline constexpr int32_t kMaxRenderElements = 1024;

// The record handed to the element shaders, built on the caller's stack.
struct ElementRecord {
  int32_t source_kind;  // 0 a surface or a light, 1 the environment
  int32_t word_4;
  float coverage;  // material-state component 23
  int32_t word_12;
  int32_t word_16;
  // Colours at bytes 20, 36, 52, 68, 84 and 100.
  VColor channels[6];
  float scalar_116;
  float scalar_120;
  VColor result;        // the material's or light's result
  VColor stored_value;  // byte 140
  VColor weight;        // r, g, b scale the accumulated colour before a store adds to it
  VColor slots[32];     // reached through the slot table
  int32_t reserved_684;
  const int32_t* slot_table;  // 16 entries, entry k = k
  int32_t reserved_696[12];
  int32_t frame_buffer_value;
  int32_t word_748;
  int32_t replace;  // an element shader sets it to replace its colour instead of accumulating
  int32_t reserved_756;
};
static_assert(offsetof(ElementRecord, coverage) == 8);
static_assert(offsetof(ElementRecord, channels) == 20);
static_assert(offsetof(ElementRecord, scalar_116) == 116);
static_assert(offsetof(ElementRecord, result) == 124);
static_assert(offsetof(ElementRecord, stored_value) == 140);
static_assert(offsetof(ElementRecord, weight) == 156);
static_assert(offsetof(ElementRecord, slots) == 172);
static_assert(offsetof(ElementRecord, slot_table) == 688);
static_assert(offsetof(ElementRecord, frame_buffer_value) == 744);
static_assert(offsetof(ElementRecord, replace) == 752);
static_assert(sizeof(ElementRecord) == 760);

inline constexpr int kElementSlotTableSize = 16;

// The fourth argument of an element shader call. Zeros follow the record
// pointer: a shader attached as an element shader that reads a larger record
// of its own (a curve reads 32 bytes) reads zeros, not past the argument.
struct ElementShaderArg {
  int32_t zero;
  int32_t reserved_4;
  ElementRecord* record;
  int32_t padding[4] = {};
};
static_assert(offsetof(ElementShaderArg, record) == 8);
static_assert(sizeof(ElementShaderArg) == 32);

// The value of "miWMST": the components a material reports.
struct MaterialStateBlock {
  int32_t size;    // kMaterialStateBytes
  int32_t filled;  // non-zero once the material has filled the block
  int32_t unused_8[5];
  VColor components[20];  // components 1 to 20
  VColor component_22;
  VColor component_21;
  float component_23;
  int32_t unused_384[4];
  float raster_x, raster_y;  // the sample the block belongs to
  int32_t unused_408[2];
};
inline constexpr int kMaterialStateBytes = 416;
static_assert(offsetof(MaterialStateBlock, components) == 28);
static_assert(offsetof(MaterialStateBlock, component_22) == 348);
static_assert(offsetof(MaterialStateBlock, component_21) == 364);
static_assert(offsetof(MaterialStateBlock, component_23) == 380);
static_assert(offsetof(MaterialStateBlock, raster_x) == 400);
static_assert(sizeof(MaterialStateBlock) == kMaterialStateBytes);

// The value of a "kvE:" key.
struct StoredValueRecord {
  VColor value;
  float raster_x, raster_y;
};
static_assert(sizeof(StoredValueRecord) == 24);

namespace vrel {

// The "KVREINT" of this sample when it is well formed (the size of its value,
// its pointers and its element count checked), else null.
RenderElementInterface* render_element_interface(VState* state);

// True when the sample stores render elements: a well-formed "KVREINT" is
// present and every ray from this state up to the eye ray (or the root) is a
// transparent ray.
bool render_elements_active(VState* state);

// Fills the record with its starting values: colours (0, 0, 0, 1), slots
// (0, 0, 0, 0), everything else 0, and the identity slot table.
void element_record_init(VState* state, ElementRecord* record);

// The colour of the record's slot s (0 to 15) through its slot table.
VColor* element_slot(ElementRecord* record, int s);

// Calls every element shader that takes part with the record and adds what it
// returns into its accumulated colour. False, storing nothing, without a
// well-formed "KVREINT" or while another store runs on its accumulator (an
// element shader calling back into a storing shader).
bool element_record_store(VState* state, ElementRecord* record);

// The material-state block of this sample when it is well formed (at least
// kMaterialStateBytes long and its size word says so), else null.
MaterialStateBlock* material_state_block(VState* state);

}  // namespace vrel
