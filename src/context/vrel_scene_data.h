// Scene, node and object user data: finding the block of the current sample,
// pinning it, and reading it through wrappers with built-in defaults that
// hide the two block layouts (legacy and Corvane).
#pragma once

#include "frame/host_interface.h"

// Label of a Corvane block.
constexpr uint32_t kCorvaneLabel = 0xDEADBEEFu;
// Parameter sizes that identify single legacy blocks.
constexpr int kLegacySceneSize = 120;
constexpr int kLegacyNodeSize = 132;
constexpr int kLegacyObjectSize = 40;

// What a derived wrapper holds: the pinned block's parameter area, its tag
// (0: nothing held) and the size of the area in bytes, which bounds every read.
struct VrelDataPin {
  const char* block = nullptr;
  VTag tag = 0;
  int size = 0;

  // The 32-bit value at byte `offset`, or null when the field does not lie
  // wholly inside the block.
  const void* field(int offset, int bytes) const {
    if (!block || offset < 0 || bytes < 0 || offset > size - bytes) return nullptr;
    return block + offset;
  }
};

class VrelSceneDataWrapper {
 public:
  virtual ~VrelSceneDataWrapper() = default;
  virtual float GetPhysicalScale() const { return 3.14159f; }
  virtual VColor GetLightTint() const { return VColor{0.0f, 0.0f, 0.0f, 0.0f}; }
  virtual float GetInputGamma() const { return 1.0f; }
  virtual float GetMetersPerUnit() const { return 0.0254f; }
  virtual int GetMappingModeFlag() const { return 0; }
  virtual int GetHostConventionsFlag() const { return 1; }
  virtual int GetAreaShadowSamples() const { return 0; }
  virtual float GetBlurredReflectionMultiplier() const { return 0.0312188f; }
  virtual float GetBlurredRefractionMultiplier() const { return 0.0312188f; }
  virtual int GetMaterialPassThroughFlag() const { return 0; }
  virtual int GetYUpFlag() const { return 0; }
  virtual float GetPixelAspectRatio() const { return 1.0f; }
  virtual int GetUseRasterHookFlag() const { return 0; }
  virtual int GetIgnoreTextureTransformsFlag() const { return 0; }
  virtual int GetSpareValue() const { return -1; }
};

class VrelNodeDataWrapper {
 public:
  virtual ~VrelNodeDataWrapper() = default;
  virtual VColor GetObjectColor() const { return VColor{0.0f, 0.0f, 0.0f, 0.0f}; }
  virtual int GetNodeIndex() const { return 0; }
  // 16 floats, valid while the handle is open.
  virtual const float* GetTextureMatrix() const;
};

class VrelObjectDataWrapper {
 public:
  virtual ~VrelObjectDataWrapper() = default;
  // The first entry of the channel table; valid while the handle is open.
  virtual const int32_t* GetChannelTable() const;
  virtual int GetChannelCount() const { return 1; }
};

// The handle a shader holds between opening and closing: the wrapper (never
// null once opened) and whether a block was found.
template <class Wrapper>
struct VrelDataHandle {
  Wrapper* wrapper = nullptr;
  bool found = false;
  const Wrapper* operator->() const { return wrapper; }
};

using VrelSceneDataHandle = VrelDataHandle<VrelSceneDataWrapper>;
using VrelNodeDataHandle = VrelDataHandle<VrelNodeDataWrapper>;
using VrelObjectDataHandle = VrelDataHandle<VrelObjectDataWrapper>;

// The block of a kind, starting from its first tag: a single labelled block,
// a single block of the legacy size, or the first labelled block of a chain.
// Returns 0 when there is none (also for a chain that loops).
VTag find_data_block(VTag first, int legacy_size, bool* corvane);

VrelSceneDataHandle open_scene_data(VState* state);
VrelNodeDataHandle open_node_data(VState* state);
VrelObjectDataHandle open_object_data(VState* state);
void close_data(VrelSceneDataHandle& handle);
void close_data(VrelNodeDataHandle& handle);
void close_data(VrelObjectDataHandle& handle);

// Opens on construction and closes on destruction, for a handle that lives
// within one function.
template <class Wrapper, VrelDataHandle<Wrapper> (*Open)(VState*)>
class VrelScopedData {
 public:
  explicit VrelScopedData(VState* state) : handle_(Open(state)) {}
  ~VrelScopedData() { close_data(handle_); }
  VrelScopedData(const VrelScopedData&) = delete;
  VrelScopedData& operator=(const VrelScopedData&) = delete;
  const Wrapper* operator->() const { return handle_.wrapper; }
  bool found() const { return handle_.found; }

 private:
  VrelDataHandle<Wrapper> handle_;
};

using ScopedSceneData = VrelScopedData<VrelSceneDataWrapper, open_scene_data>;
using ScopedNodeData = VrelScopedData<VrelNodeDataWrapper, open_node_data>;
using ScopedObjectData = VrelScopedData<VrelObjectDataWrapper, open_object_data>;
