// Finding, pinning and reading the scene, node and object user data.
#include <new>

#include "context/vrel_scene_data.h"

namespace {

// Opens the user data of a scene, node or object and reads it through one interface, whichever of
// the two block layouts is stored. An open function takes the first tag from the state,
// find_data_block chooses the block and its layout, pin_block pins it, and open_kind builds the
// wrapper that takes over the pin. Getters then read straight from the pinned memory through a
// table of byte offsets, and a value outside the block falls back to the base class default.
// Closing a handle unpins the block and frees the wrapper, so pointers obtained from it end there.
constexpr char kFile[] = "vrel_scene_data";

// A chain longer than this is treated as having no labelled block; it also
// bounds the walk of a chain that loops back on itself.
constexpr int kMaxChainBlocks = 256;

// The bytes are copied out with memcpy, so the read needs no particular alignment of the block and
// breaks no aliasing rule.
float read_float(const VrelDataPin& pin, int offset, float def) {
  const void* p = pin.field(offset, 4);
  if (!p) return def;
  float f;
  __builtin_memcpy(&f, p, 4);
  return f;
}

int read_int(const VrelDataPin& pin, int offset, int def) {
  const void* p = pin.field(offset, 4);
  if (!p) return def;
  int32_t n;
  __builtin_memcpy(&n, p, 4);
  return n;
}

VColor read_color(const VrelDataPin& pin, int offset, VColor def) {
  const void* p = pin.field(offset, 16);
  if (!p) return def;
  VColor c;
  __builtin_memcpy(&c, p, 16);
  return c;
}

// These defaults have static storage, so the base wrappers can return pointers to them without
// owning anything. The matrix default is all zeros, not an identity, and the table's single entry
// matches the default channel count of 1.
const float kZeroMatrix[16] = {};
const int32_t kDefaultChannelTable[1] = {0};

// Scene layouts: byte offsets of each value.
struct SceneOffsets {
  // The tables below are filled by position, so a field added or moved here must be added or moved
  // in both of them.
  int mapping_mode, light_tint, input_gamma, physical_scale, pixel_aspect, raster_hook,
      pass_through, meters_per_unit, host_conventions, y_up, blur_reflection, blur_refraction,
      area_shadow_samples, ignore_transforms, spare;
};
// The last value starts at 116 and takes 4 bytes, giving the 120 of kLegacySceneSize.
constexpr SceneOffsets kLegacyScene = {0,  20, 40,  52,  56,  80,  84, 88,
                                       92, 96, 100, 104, 108, 112, 116};
constexpr SceneOffsets kCorvaneScene = {0, 4, 20, 24, 28, 32, 56, 36, 40, 60, 48, 52, 44, 64, 68};

struct NodeOffsets {
  int color, index, matrix;
};
// The matrix starts at 68 and takes 64 bytes, giving the 132 of kLegacyNodeSize.
constexpr NodeOffsets kLegacyNode = {0, 64, 68};
constexpr NodeOffsets kCorvaneNode = {0, 16, 20};

struct ObjectOffsets {
  int first, end, storage;
};
// Here `first` and `end` locate two stored indices, and `storage` is where entry 0 of the table
// begins.
constexpr ObjectOffsets kLegacyObject = {24, 28, 32};
constexpr ObjectOffsets kCorvaneObject = {0, 4, 8};

}  // namespace

const float* VrelNodeDataWrapper::GetTextureMatrix() const { return kZeroMatrix; }
const int32_t* VrelObjectDataWrapper::GetChannelTable() const { return kDefaultChannelTable; }

// A derived wrapper holds its pin and releases it when destroyed.
class VrelPinHolder {
 public:
  explicit VrelPinHolder(const VrelDataPin& pin) : pin_(pin) {}
  ~VrelPinHolder() {
    // An empty pin has tag 0 and no block, so nothing is unpinned for it. Copying is disabled
    // below because a second holder would unpin the same block again.
    if (pin_.tag && pin_.block) mi_db_unpin(pin_.tag);
  }
  VrelPinHolder(const VrelPinHolder&) = delete;
  VrelPinHolder& operator=(const VrelPinHolder&) = delete;

 protected:
  VrelDataPin pin_;
};

// Each getter passes the base class answer as its fallback, so a short block loses only the values
// beyond its end. With the Corvane layout and a size of 60, the value at 56 is still read, while
// the one at 60 gets its default.
class VrelSceneDataLayoutWrapper : public VrelSceneDataWrapper, protected VrelPinHolder {
 public:
  VrelSceneDataLayoutWrapper(const VrelDataPin& pin, const SceneOffsets& o)
      : VrelPinHolder(pin), o_(o) {}
  float GetPhysicalScale() const override {
    return read_float(pin_, o_.physical_scale, VrelSceneDataWrapper::GetPhysicalScale());
  }
  VColor GetLightTint() const override {
    return read_color(pin_, o_.light_tint, VrelSceneDataWrapper::GetLightTint());
  }
  float GetInputGamma() const override {
    return read_float(pin_, o_.input_gamma, VrelSceneDataWrapper::GetInputGamma());
  }
  float GetMetersPerUnit() const override {
    return read_float(pin_, o_.meters_per_unit, VrelSceneDataWrapper::GetMetersPerUnit());
  }
  int GetMappingModeFlag() const override {
    return read_int(pin_, o_.mapping_mode, VrelSceneDataWrapper::GetMappingModeFlag());
  }
  int GetHostConventionsFlag() const override {
    return read_int(pin_, o_.host_conventions, VrelSceneDataWrapper::GetHostConventionsFlag());
  }
  int GetAreaShadowSamples() const override {
    return read_int(pin_, o_.area_shadow_samples, VrelSceneDataWrapper::GetAreaShadowSamples());
  }
  float GetBlurredReflectionMultiplier() const override {
    return read_float(pin_, o_.blur_reflection,
                      VrelSceneDataWrapper::GetBlurredReflectionMultiplier());
  }
  float GetBlurredRefractionMultiplier() const override {
    return read_float(pin_, o_.blur_refraction,
                      VrelSceneDataWrapper::GetBlurredRefractionMultiplier());
  }
  int GetMaterialPassThroughFlag() const override {
    return read_int(pin_, o_.pass_through, VrelSceneDataWrapper::GetMaterialPassThroughFlag());
  }
  int GetYUpFlag() const override {
    return read_int(pin_, o_.y_up, VrelSceneDataWrapper::GetYUpFlag());
  }
  float GetPixelAspectRatio() const override {
    return read_float(pin_, o_.pixel_aspect, VrelSceneDataWrapper::GetPixelAspectRatio());
  }
  int GetUseRasterHookFlag() const override {
    return read_int(pin_, o_.raster_hook, VrelSceneDataWrapper::GetUseRasterHookFlag());
  }
  int GetIgnoreTextureTransformsFlag() const override {
    return read_int(pin_, o_.ignore_transforms,
                    VrelSceneDataWrapper::GetIgnoreTextureTransformsFlag());
  }
  int GetSpareValue() const override {
    return read_int(pin_, o_.spare, VrelSceneDataWrapper::GetSpareValue());
  }

 private:
  // Kept by reference, so the offset table must outlive the wrapper; the constant tables above do.
  const SceneOffsets& o_;
};

class VrelSceneDataLegacyWrapper final : public VrelSceneDataLayoutWrapper {
 public:
  explicit VrelSceneDataLegacyWrapper(const VrelDataPin& pin)
      : VrelSceneDataLayoutWrapper(pin, kLegacyScene) {}
};

class VrelSceneDataCorvaneWrapper final : public VrelSceneDataLayoutWrapper {
 public:
  explicit VrelSceneDataCorvaneWrapper(const VrelDataPin& pin)
      : VrelSceneDataLayoutWrapper(pin, kCorvaneScene) {}
};

class VrelNodeDataLayoutWrapper : public VrelNodeDataWrapper, protected VrelPinHolder {
 public:
  VrelNodeDataLayoutWrapper(const VrelDataPin& pin, const NodeOffsets& o)
      : VrelPinHolder(pin), o_(o) {}
  VColor GetObjectColor() const override {
    return read_color(pin_, o_.color, VrelNodeDataWrapper::GetObjectColor());
  }
  int GetNodeIndex() const override {
    return read_int(pin_, o_.index, VrelNodeDataWrapper::GetNodeIndex());
  }
  const float* GetTextureMatrix() const override {
    // All 64 bytes must lie in the block. The result points into the pinned memory, not to a copy.
    const void* p = pin_.field(o_.matrix, 64);
    return p ? static_cast<const float*>(p) : VrelNodeDataWrapper::GetTextureMatrix();
  }

 private:
  const NodeOffsets& o_;
};

class VrelNodeDataLegacyWrapper final : public VrelNodeDataLayoutWrapper {
 public:
  explicit VrelNodeDataLegacyWrapper(const VrelDataPin& pin)
      : VrelNodeDataLayoutWrapper(pin, kLegacyNode) {}
};

class VrelNodeDataCorvaneWrapper final : public VrelNodeDataLayoutWrapper {
 public:
  explicit VrelNodeDataCorvaneWrapper(const VrelDataPin& pin)
      : VrelNodeDataLayoutWrapper(pin, kCorvaneNode) {}
};

// The channel table is checked once: its first and end index must describe at
// most 64 entries (one per texture space) that lie inside the block.
class VrelObjectDataLayoutWrapper : public VrelObjectDataWrapper, protected VrelPinHolder {
 public:
  VrelObjectDataLayoutWrapper(const VrelDataPin& pin, const ObjectOffsets& o) : VrelPinHolder(pin) {
    if (!pin_.block) return;
    // The fallback of -1 makes an index that cannot be read fail the range check below.
    const int f = read_int(pin_, o.first, -1);
    const int e = read_int(pin_, o.end, -1);
    // Testing the signs and order first keeps e - f from overflowing. Equal indices pass and give
    // an empty table with count 0, not the default.
    if (f < 0 || e < f || e - f > 64) return;
    // With the legacy layout, first 2 and end 5 give begin = 32 + 8 = 40 and an end of 40 + 12 =
    // 52, so the block must hold at least 52 bytes.
    const long begin = o.storage + 4L * f;
    if (begin + 4L * (e - f) > pin_.size) return;
    table_ = reinterpret_cast<const int32_t*>(pin_.block + begin);
    count_ = e - f;
  }
  const int32_t* GetChannelTable() const override {
    return table_ ? table_ : VrelObjectDataWrapper::GetChannelTable();
  }
  int GetChannelCount() const override {
    // Tests the same pointer as GetChannelTable, so table and count are either both from the block
    // or both defaults.
    return table_ ? count_ : VrelObjectDataWrapper::GetChannelCount();
  }

 private:
  const int32_t* table_ = nullptr;
  int count_ = 0;
};

class VrelObjectDataLegacyWrapper final : public VrelObjectDataLayoutWrapper {
 public:
  explicit VrelObjectDataLegacyWrapper(const VrelDataPin& pin)
      : VrelObjectDataLayoutWrapper(pin, kLegacyObject) {}
};

class VrelObjectDataCorvaneWrapper final : public VrelObjectDataLayoutWrapper {
 public:
  explicit VrelObjectDataCorvaneWrapper(const VrelDataPin& pin)
      : VrelObjectDataLayoutWrapper(pin, kCorvaneObject) {}
};

// ---------------------------------------------------------------------------

namespace {

uint32_t block_label(VTag tag) {
  // Starts at 0, which differs from kCorvaneLabel, so a query that writes nothing reads as no
  // label.
  uint32_t label = 0;
  mi_query(VQ_DATA_LABEL, nullptr, tag, &label, nullptr);
  return label;
}

VTag next_block(VTag tag) {
  VTag next = 0;
  if (!mi_query(VQ_DATA_NEXT, nullptr, tag, &next, nullptr)) return 0;
  return next;
}

template <class W>
W* make_wrapper() {
  void* mem = mi_mem_int_allocate(kFile, __LINE__, sizeof(W));
  // Built in place in renderer memory, so it must be ended by destroy, not by delete.
  return new (mem) W();
}

template <class W>
W* make_wrapper(const VrelDataPin& pin) {
  void* mem = mi_mem_int_allocate(kFile, __LINE__, sizeof(W));
  return new (mem) W(pin);
}

template <class Base>
void destroy(VrelDataHandle<Base>& h) {
  // Makes a second close of the same handle harmless. A copy of the handle is not cleared and must
  // not be closed as well.
  if (!h.wrapper) return;
  // The virtual destructor reaches the pin holder, which unpins the block; this has to come before
  // the memory is released.
  h.wrapper->~Base();
  mi_mem_int_release(kFile, __LINE__, h.wrapper);
  h.wrapper = nullptr;
  h.found = false;
}

// Pins the block; a pointer-less pin leaves the pin record empty, and the
// wrapper built on it answers with the defaults.
VrelDataPin pin_block(VTag tag, bool whole_extent) {
  VrelDataPin pin;
  pin.block = static_cast<const char*>(mi_db_access(tag));
  if (!pin.block) return pin;
  // Set only once access has returned a pointer, so the tag also records that there is a pin to
  // give back.
  pin.tag = tag;
  int size = 0;
  if (whole_extent && mi_query(VQ_DATA_EXTENT, nullptr, tag, &size, nullptr)) {
    pin.size = size;
  } else if (mi_query(VQ_DATA_PARAM_SIZE, nullptr, tag, &size, nullptr)) {
    pin.size = size;
  }
  return pin;
}

template <class Base, class Legacy, class Corvane>
VrelDataHandle<Base> open_kind(VTag first, int legacy_size, bool whole_extent) {
  VrelDataHandle<Base> h;
  bool corvane = false;
  const VTag tag = find_data_block(first, legacy_size, &corvane);
  if (!tag) {
    // A base wrapper stands in when there is no block, so callers can read through the handle
    // without testing `found`.
    h.wrapper = make_wrapper<Base>();
    return h;
  }
  const VrelDataPin pin = pin_block(tag, whole_extent);
  if (corvane)
    h.wrapper = make_wrapper<Corvane>(pin);
  else
    h.wrapper = make_wrapper<Legacy>(pin);
  h.found = true;
  return h;
}

}  // namespace

VTag find_data_block(VTag first, int legacy_size, bool* corvane) {
  *corvane = false;
  if (!first) return 0;
  const VTag second = next_block(first);
  if (!second) {
    // The label is tested before the size, so a labelled block counts as Corvane even if its size
    // equals the legacy one.
    if (block_label(first) == kCorvaneLabel) {
      *corvane = true;
      return first;
    }
    int size = 0;
    // An unlabelled block is recognised by its exact parameter size alone; a larger or smaller one
    // is ignored.
    if (mi_query(VQ_DATA_PARAM_SIZE, nullptr, first, &size, nullptr) && size == legacy_size)
      return first;
    return 0;
  }
  // A chain: the first labelled block. A block seen twice means the chain
  // loops, and a looping chain has no block.
  VTag seen[kMaxChainBlocks];
  int n = 0;
  // Only labels count here: an unlabelled block of the legacy size is passed over in a chain. The
  // walk stops at the first label, so a labelled block reached before the chain repeats is still
  // returned.
  for (VTag t = first; t; t = next_block(t)) {
    for (int i = 0; i < n; ++i)
      if (seen[i] == t) return 0;
    // Keeps the write below inside `seen`; after 256 unlabelled blocks the next one is not
    // examined.
    if (n == kMaxChainBlocks) return 0;
    seen[n++] = t;
    if (block_label(t) == kCorvaneLabel) {
      *corvane = true;
      return t;
    }
  }
  return 0;
}

VrelSceneDataHandle open_scene_data(VState* state) {
  // A missing state or options record gives tag 0, which opens as defaults.
  const VTag first = state && state->options ? state->options->userdata : 0;
  return open_kind<VrelSceneDataWrapper, VrelSceneDataLegacyWrapper, VrelSceneDataCorvaneWrapper>(
      first, kLegacySceneSize, false);
}

VrelNodeDataHandle open_node_data(VState* state) {
  VTag first = 0;
  // A ray that hit nothing has no node.
  if (state && state->instance && !mi_query(VQ_INST_DATA, state, state->instance, &first, nullptr))
    first = 0;
  return open_kind<VrelNodeDataWrapper, VrelNodeDataLegacyWrapper, VrelNodeDataCorvaneWrapper>(
      first, kLegacyNodeSize, false);
}

VrelObjectDataHandle open_object_data(VState* state) {
  VTag first = 0;
  // Unlike the node case, no hit instance is required first. A failed query resets the tag, so
  // nothing it may have written is used.
  if (state && !mi_query(VQ_OBJ_DATA, state, 0, &first, nullptr)) first = 0;
  // The channel table may extend past the parameter area, as arrays do.
  return open_kind<VrelObjectDataWrapper, VrelObjectDataLegacyWrapper,
                   VrelObjectDataCorvaneWrapper>(first, kLegacyObjectSize, true);
}

// The overloads let VrelScopedData close any of the three kinds by handle type. Afterwards the
// wrapper is null, so the handle must not be read until it is opened again.
void close_data(VrelSceneDataHandle& handle) { destroy(handle); }
void close_data(VrelNodeDataHandle& handle) { destroy(handle); }
void close_data(VrelObjectDataHandle& handle) { destroy(handle); }
