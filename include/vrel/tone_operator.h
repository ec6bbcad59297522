// The tone operator's instance data, its forward and inverse maps, and the
// record it leaves in the shader state while it traces a camera ray, through
// which the sky environment keeps a low-dynamic-range background unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

// Instance data of vrel_ToneOpLog; the maps read nothing else.
struct ToneOpData {
  float tone_a;  // the curve x a / (x b + c)
  float tone_b;
  float tone_c;
  float input_factor;  // input_scale / pi
  VColor white_balance_factors;
  int32_t low_light_desaturation;
  int32_t enabled;
  int32_t tone_map_background;
  int32_t white_balance_on;
  int32_t per_channel;  // 1: each channel by its own curve; 0: by the luminance's
  int32_t store_linear;
  int32_t linear_buffer;
};
static_assert(sizeof(ToneOpData) == 60);

// Changes a colour in place; alpha is never touched.
using ToneMapFunction = void (*)(VColor* color, const ToneOpData* data);

// The value of "KEY_7" while the tone operator traces a camera ray.
struct ToneOpRecord {
  int32_t tone_map_background;
  int32_t unused;
  ToneMapFunction forward;
  ToneMapFunction inverse;
  const ToneOpData* data;  // the user pointer handed to both maps
};
static_assert(sizeof(ToneOpRecord) == 32);
static_assert(offsetof(ToneOpRecord, forward) == 8);
static_assert(offsetof(ToneOpRecord, inverse) == 16);
static_assert(offsetof(ToneOpRecord, data) == 24);

inline constexpr char kToneOpKey[] = "KEY_7";
// A 32-bit int: non-zero when the sky behind the camera ray is already high
// dynamic range (set by such sky shaders), so it is not inverse-mapped.
inline constexpr char kSkyIsHdrKey[] = "SKY_IS_HDR";

namespace vrel {

void tone_map(VColor* color, const ToneOpData* data);
// Undoes tone_map (apart from the low-light desaturation) for colours below
// tone_a / tone_b in every channel.
void inverse_tone_map(VColor* color, const ToneOpData* data);

}  // namespace vrel
