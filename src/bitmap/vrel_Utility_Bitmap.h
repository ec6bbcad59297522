// The image texture `vrel_Bitmap`: its parameter block, instance data, the
// image source its lookup callbacks receive, and the pure parts of the
// lookups (windows, random placement, sequence index, texel index).
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "bitmap/filtered_image.h"
#include "frame/host_interface.h"
#include "frame/safe_convert.h"
#include "frame/shader_fields.h"
#include "texspace/uv_lookup.h"
#include "vrel/external_sampler.h"

namespace vrel {

// The integer parameters the texture switches on, with the declaration's
// values. `filtering`: PointOnly looks up texels directly, any other value
// box-filters through the filtered image.
enum class Filtering : int32_t { PointOnly = 2 };
// `alpha_source`: any value but these keeps the image's alpha.
enum class AlphaSource : int32_t { RgbAverage = 1, Opaque = 2 };
// `sequence_end`: what a sequence shows past its last image.
enum class SequenceEnd : int32_t { Loop = 0, PingPong = 1, Hold = 2 };

// Mirrors the declaration of vrel_Bitmap in vrelshaders.mi.
struct BitmapParams {
  float crop_u;  // left edge of the window
  float crop_v;  // top edge, measured from the top
  float crop_width;
  float crop_height;
  float jitter_amount;
  VBool jitter;
  VBool crop_enabled;
  VBool crop_place;   // 0 crop, 1 place
  int32_t filtering;  // Filtering
  VBool mono_from_alpha;
  VBool color_from_alpha;
  int32_t alpha_source;  // AlphaSource
  VBool premultiplied;
  VTag image;
  VTag coordinates;
  VTag output;
  int32_t sequence_start;
  float sequence_rate;
  int32_t sequence_end;  // SequenceEnd
  int32_t reserved_19;
  int32_t frame_buffer_value;
  int32_t frame;
  int32_t sequence_first;
  int32_t sequence_last;
  int32_t sequence_step;
  int32_t images_start;  // array of textures: start, count, element slot
  int32_t images_count;
  VTag images_slot;
  int32_t reserved_28;
  VBool external_source;
  int32_t external_point_low;
  int32_t reserved_31;
  int32_t external_data_low;
  int32_t reserved_33;
  int32_t external_sequence_start;
  int32_t external_sequence_data;
  int32_t reserved_36;
  int32_t reserved_37;
  int32_t external_width;
  int32_t external_height;  // also the low word of the filtered sampler's address
  int32_t external_point_high;
  int32_t reserved_41;
  int32_t external_high;
  int32_t reserved_43;
  int32_t external_pointer_start;
  int32_t external_pointer_data;
};
static_assert(sizeof(BitmapParams) == 46 * 4);
static_assert(offsetof(BitmapParams, images_start) == 25 * 4);
static_assert(offsetof(BitmapParams, external_source) == 29 * 4);
static_assert(offsetof(BitmapParams, external_pointer_data) == 45 * 4);
VREL_DESCRIBE(kBitmapParamFields, BitmapParams, VREL_FIELD(crop_u, Scalar),
              VREL_FIELD(crop_v, Scalar), VREL_FIELD(crop_width, Scalar),
              VREL_FIELD(crop_height, Scalar), VREL_FIELD(jitter_amount, Scalar),
              VREL_FIELD(jitter, Boolean), VREL_FIELD(crop_enabled, Boolean),
              VREL_FIELD(crop_place, Boolean), VREL_FIELD(filtering, Integer),
              VREL_FIELD(mono_from_alpha, Boolean), VREL_FIELD(color_from_alpha, Boolean),
              VREL_FIELD(alpha_source, Integer), VREL_FIELD(premultiplied, Boolean),
              VREL_FIELD(image, Tag), VREL_FIELD(coordinates, Tag), VREL_FIELD(output, Tag),
              VREL_FIELD(sequence_start, Integer), VREL_FIELD(sequence_rate, Scalar),
              VREL_FIELD(sequence_end, Integer), VREL_FIELD(reserved_19, Integer),
              VREL_FIELD(frame_buffer_value, Integer), VREL_FIELD(frame, Integer),
              VREL_FIELD(sequence_first, Integer), VREL_FIELD(sequence_last, Integer),
              VREL_FIELD(sequence_step, Integer), VREL_ARRAY(images, Tag),
              VREL_FIELD(reserved_28, Integer), VREL_FIELD(external_source, Boolean),
              VREL_FIELD(external_point_low, Integer), VREL_FIELD(reserved_31, Integer),
              VREL_FIELD(external_data_low, Integer), VREL_FIELD(reserved_33, Integer),
              VREL_FIELD(external_sequence_start, Integer),
              VREL_FIELD(external_sequence_data, Integer), VREL_FIELD(reserved_36, Integer),
              VREL_FIELD(reserved_37, Integer), VREL_FIELD(external_width, Integer),
              VREL_FIELD(external_height, Integer), VREL_FIELD(external_point_high, Integer),
              VREL_FIELD(reserved_41, Integer), VREL_FIELD(external_high, Integer),
              VREL_FIELD(reserved_43, Integer), VREL_FIELD(external_pointer_start, Integer),
              VREL_FIELD(external_pointer_data, Integer));

// Where one request's texels come from.
struct BitmapSource {
  VTag image;               // 0 in external mode
  FilteredImage* filtered;  // may be null
  void* data;               // external mode: the host's handle
  int32_t width, height;    // external point sampling
};

struct BitmapInstance;
using PointSampler = VColor (*)(VState* state, const BitmapInstance* inst, const BitmapSource* src,
                                float s, float t);
using FilteredSampler = VColor (*)(VState* state, const BitmapInstance* inst,
                                   const BitmapSource* src, float s, float t, float du, float dv);

struct BitmapInstance {
  std::atomic<int32_t> error_reported;     // the missing-coordinates message went out
  std::atomic<int32_t> external_reported;  // the unregistered-sampler message went out
  int32_t default_request;                 // request kind without a caller record
  GammaTable* gamma_table;                 // for point lookups; null for gamma 1
  FilteredImage* single_image;
  FilteredImage** sequence_images;  // one per element of `images`, null entries for tag 0
  int32_t sequence_count;           // elements of `images` as read at init
  int32_t sequence_first_index;     // their start index
  PointSampler point_sampler;
  FilteredSampler filtered_sampler;
  int32_t external;
  int32_t owns_images;
  uint64_t external_point_function;  // addresses named by the parameters
  uint64_t external_filtered_function;
  VrelExternalPointSampler external_point;  // the registered functions there, or null
  VrelExternalFilteredSampler external_filtered;
};

// The evaluated values the lookup callbacks use.
struct BitmapWindow {
  float crop_u, crop_v, crop_width, crop_height;
  float jitter_amount;
  bool jitter;
  bool crop_enabled;
  bool place;
};

struct BitmapLookupSettings {
  BitmapWindow window;
  int32_t alpha_source;
};

// The texel column of s in a side of n texels, trunc(n x frac(s)) kept
// inside the image; -1 when s is not finite or the side is empty.
inline int texel_index(float s, int n) {
  if (!std::isfinite(s) || n <= 0) return -1;
  const int i = trunc_to_int(static_cast<float>(n) * uv_frac(s));
  return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Origin (left, top) of the placed window for the tile of (u, v): the
// window's own, or with jitter one drawn per tile.
struct WindowOrigin {
  float u, v;
};
WindowOrigin placement_origin(const BitmapWindow& w, float u, float v);

// (s, t) in the image for a point lookup at (u, v); false when the point
// lies outside a placed window (or the window is empty).
bool map_point(const BitmapWindow& w, float u, float v, float* s, float* t);

// The box to sample for a box lookup centred at (u, v) of size (du, dv), and
// the share of it that the image covers; false when nothing is covered.
struct MappedBox {
  float s, t, ds, dt;
  float coverage;  // multiplies all four channels of the sample
};
bool map_box(const BitmapWindow& w, float u, float v, float du, float dv, MappedBox* box);

// The image of a sequence of `length` images shown at `frame`, in [0, length).
struct SequenceSettings {
  int32_t frame, start;
  float rate;
  int32_t end_mode;  // SequenceEnd; any other value shows image 0
  int32_t first, last, step;
};
int32_t sequence_index(const SequenceSettings& s, int32_t length);

}  // namespace vrel
