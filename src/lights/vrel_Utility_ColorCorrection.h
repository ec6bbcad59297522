// The tone operator's curve set-up and the colour correction node on plain
// values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "vrel/tone_operator.h"

struct ToneOpParams {
  VBool enabled;
  float input_scale;
  VBool white_balance;
  VBool low_light_desaturation;
  VColor white_point;
  VBool tone_map_background;
  float brightness;
  float contrast;
  float midtones;
  VBool extra_range_1;
  VBool extra_range_2;
  VBool luminance_mode;
  int32_t store_linear;  // kStoreLinear: keep the colour before tone mapping in a frame buffer
  int32_t linear_buffer;
};
VREL_DESCRIBE(kToneOpParamFields, ToneOpParams, VREL_FIELD(enabled, Boolean),
              VREL_FIELD(input_scale, Scalar), VREL_FIELD(white_balance, Boolean),
              VREL_FIELD(low_light_desaturation, Boolean), VREL_FIELD(white_point, Color),
              VREL_FIELD(tone_map_background, Boolean), VREL_FIELD(brightness, Scalar),
              VREL_FIELD(contrast, Scalar), VREL_FIELD(midtones, Scalar),
              VREL_FIELD(extra_range_1, Boolean), VREL_FIELD(extra_range_2, Boolean),
              VREL_FIELD(luminance_mode, Boolean), VREL_FIELD(store_linear, Integer),
              VREL_FIELD(linear_buffer, Integer));

// The one value of store_linear that stores.
inline constexpr int32_t kStoreLinear = 1;

struct ColorCorrectionParams {
  VColor color;
  float gamma;
  float contrast;
  float bias;
  float hue_gain;
  float saturation_gain;
  float value_gain;
  VBool invert;
  float highlight_on;  // a scalar: any non-zero value switches the boost on
  float highlight_gain;
  float highlight_threshold;
  float highlight_falloff;
  VBool precompute;
};
VREL_DESCRIBE(kColorCorrectionParamFields, ColorCorrectionParams, VREL_FIELD(color, Color),
              VREL_FIELD(gamma, Scalar), VREL_FIELD(contrast, Scalar), VREL_FIELD(bias, Scalar),
              VREL_FIELD(hue_gain, Scalar), VREL_FIELD(saturation_gain, Scalar),
              VREL_FIELD(value_gain, Scalar), VREL_FIELD(invert, Boolean),
              VREL_FIELD(highlight_on, Scalar), VREL_FIELD(highlight_gain, Scalar),
              VREL_FIELD(highlight_threshold, Scalar), VREL_FIELD(highlight_falloff, Scalar),
              VREL_FIELD(precompute, Boolean));

// The corrections in the order they apply; the factors are 1 + their gains.
struct ColorCorrection {
  float gamma;
  float contrast;
  float bias;
  float hue_factor;
  float saturation_factor;
  float value_factor;
  int32_t invert;
  float highlight_on;
  float highlight_gain;
  float highlight_threshold;
  float highlight_falloff;
};

namespace vrel {

ToneOpData tone_op_data(const ToneOpParams& p);

// The node's own hue, saturation and value: h in [0, 1) with red at 0 (the
// material conversions use another variant). Alpha passes through.
VColor correction_rgb_to_hsv(const VColor& rgb);
// Six sectors of h; for h below 0 or at or beyond 7/6 the colour is `outside`.
VColor correction_hsv_to_rgb(const VColor& hsv, const VColor& outside);

VColor color_correct(VColor x, const ColorCorrection& c);

}  // namespace vrel
