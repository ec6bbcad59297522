// Render elements of the preview renderer: the render-element interface it
// installs under "KVREINT" in the shader state of every eye sample, with the
// scene's element shaders and an accumulation buffer; what the shaders of a
// sample accumulate there is averaged over the pixel's samples into one
// colour layer per element, written beside the picture like the frame
// buffers.
//
// The layouts are the renderer's side of the protocol: the library reads the
// interface, the element list and the accumulator at these byte offsets, and
// element shaders receive (int 0, pointer to the element record at byte 8) as
// their fourth argument, call type 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

struct ElementListRecord {
  void* reserved_0 = nullptr;
  int32_t count = 0;
  int32_t reserved_12 = 0;
  int32_t* flags = nullptr;
  void* reserved_24 = nullptr;
  VTag* shaders = nullptr;
};
static_assert(offsetof(ElementListRecord, count) == 8);
static_assert(offsetof(ElementListRecord, flags) == 16);
static_assert(offsetof(ElementListRecord, shaders) == 32);

struct ElementAccumulatorRecord {
  VColor* colors = nullptr;
  int32_t busy = 0;
  int32_t reserved_12 = 0;
};
static_assert(offsetof(ElementAccumulatorRecord, busy) == 8);

struct RenderElementInterfaceRecord {
  ElementListRecord* element_list = nullptr;
  ElementAccumulatorRecord* accumulator = nullptr;
  int32_t store_unflagged = 1;
  int32_t store_flagged = 1;
  int32_t written = 0;
  int32_t reserved_28 = 0;
};
static_assert(offsetof(RenderElementInterfaceRecord, store_unflagged) == 16);
static_assert(offsetof(RenderElementInterfaceRecord, written) == 24);
static_assert(sizeof(RenderElementInterfaceRecord) == 32);

// Byte offsets in the element record that element shaders read and write.
constexpr int kElementRecordBytes = 760;
constexpr int kElementRecordReplace = 752;

// One render element: its layer name, its element shader and its flag.
struct RenderElementDesc {
  std::string name;
  VTag shader = 0;
  bool flagged = false;
};

struct RenderElementSettings {
  std::vector<RenderElementDesc> elements;
  bool store_unflagged = true;
  bool store_flagged = true;
};

// The element shaders and accumulation buffer of one thread's samples, and
// the interface that points at them.
class RenderElementBuffers {
 public:
  explicit RenderElementBuffers(const RenderElementSettings& settings);
  RenderElementBuffers(const RenderElementBuffers&) = delete;
  RenderElementBuffers& operator=(const RenderElementBuffers&) = delete;
  // Clears the accumulator and sets "KVREINT" in the state's shader state.
  void install(VState* state);
  // The accumulated colour of element i in this sample.
  const VColor& color(size_t i) const { return colors_[i]; }
  size_t size() const { return colors_.size(); }
  // "written" of the sample's interface: whether anything was stored.
  bool written(VState* state) const;
  ElementAccumulatorRecord& accumulator() { return accumulator_; }

 private:
  std::vector<int32_t> flags_;
  std::vector<VTag> shaders_;
  std::vector<VColor> colors_;
  ElementListRecord list_;
  ElementAccumulatorRecord accumulator_;
  RenderElementInterfaceRecord interface_;
};

// The scene's render elements; the layers are sized width x height from
// raster pixel (x0, y0) on, as the frame buffers, and cleared.
void set_render_elements(RenderElementSettings settings, int width, int height, int x0 = 0,
                         int y0 = 0);
const RenderElementSettings& render_elements();

// What the renderer does around each eye sample on one thread: installs the
// interface before the eye ray, adds the accumulated colours afterwards, and
// writes their average into the layers once the pixel's samples are done.
class RenderElementPass {
 public:
  RenderElementPass();
  bool active() const { return buffers_ != nullptr; }
  void begin_sample(VState* state);
  void end_sample();
  // Pixel (x, raster row y) gets the sums times `weight` (1 / samples).
  void finish_pixel(int x, int y, float weight);

 private:
  std::unique_ptr<RenderElementBuffers> buffers_;
  std::vector<VColor> sums_;
};

// The layers in element order, named after their elements (colour buffers,
// raster row 0 at the bottom).
std::vector<std::pair<std::string, const FrameBuffers::Buffer*>> render_element_layers();

// Reads a scene's "render_elements": {"elements": [{"name", "shader",
// "flagged"}], "store_unflagged", "store_flagged"}. Names must differ from
// one another and from `taken` (the frame buffers' names). Throws InputError
// naming the place.
RenderElementSettings read_render_elements(const json& v, const std::vector<std::string>& taken);

}  // namespace vh
