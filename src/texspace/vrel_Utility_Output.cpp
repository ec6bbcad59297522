// The texture output shader: adjusts a colour, a mono value or a bump
// vector in place, according to the request kind it receives.
#include "texspace/vrel_Utility_Output.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "vrel/curve_request.h"
#include "vrel/texture_requests.h"

namespace {

// Eleven fields of four bytes make the 44 asserted below; the field list after it names them in
// the same order.
struct OutputParams {
  float output_amount;
  float rgb_offset;
  float rgb_level;
  float bump_amount;
  VBool invert;
  VBool clamp;
  VBool alpha_from_rgb;
  VBool use_color_map;
  VBool rgb_color_map;
  VTag rgb_curve;
  VTag mono_curve;
};
static_assert(sizeof(OutputParams) == 44);
VREL_DESCRIBE(kOutputParamFields, OutputParams, VREL_FIELD(output_amount, Scalar),
              VREL_FIELD(rgb_offset, Scalar), VREL_FIELD(rgb_level, Scalar),
              VREL_FIELD(bump_amount, Scalar), VREL_FIELD(invert, Boolean),
              VREL_FIELD(clamp, Boolean), VREL_FIELD(alpha_from_rgb, Boolean),
              VREL_FIELD(use_color_map, Boolean), VREL_FIELD(rgb_color_map, Boolean),
              VREL_FIELD(rgb_curve, Tag), VREL_FIELD(mono_curve, Tag));

// Comparisons are false for NaN, so a NaN channel stays NaN.
inline void clamp01(float& x) {
  if (x > 1.0f)
    x = 1.0f;
  else if (x < 0.0f)
    x = 0.0f;
}

// One channel through a curve shader; a failed call leaves what it returned.
float through_curve(VState* state, VTag curve, int32_t index, float value) {
  // `value` is both the input and the destination, so a curve that writes nothing leaves the
  // channel as it was.
  CurveRequest request = make_curve_request(index, value);
  vrel::call_scalar_shader(&value, VSHADER_TEXTURE, state, curve, &request);
  return value;
}

}  // namespace

namespace vrel {

// Each step works on the result of the one before. With amount 2, offset 0.1 and level 0.5, a
// channel of 0.4 at alpha 1 goes to 0.8, 0.9 and 0.45 while alpha drops to 0.5; invert then gives
// 0.55.
void adjust_color(const OutputAdjust& a, VColor& c) {
  if (a.output_amount != 1.0f) {
    c.r *= a.output_amount;
    c.g *= a.output_amount;
    c.b *= a.output_amount;
  }
  if (a.rgb_offset != 0.0f) {
    // Uses alpha before the level changes it: at alpha 0.5 an offset of 0.2 adds 0.1, and at alpha
    // 0 it adds nothing.
    const float offset = a.rgb_offset * c.a;
    c.r += offset;
    c.g += offset;
    c.b += offset;
  }
  if (a.rgb_level != 1.0f) {
    c.r *= a.rgb_level;
    c.g *= a.rgb_level;
    c.b *= a.rgb_level;
    c.a *= a.rgb_level;
  }
  if (a.invert) {
    c.r = 1.0f - c.r;
    c.g = 1.0f - c.g;
    c.b = 1.0f - c.b;
  }
  if (a.clamp) {
    clamp01(c.r);
    clamp01(c.g);
    clamp01(c.b);
    clamp01(c.a);
  }
  // Comes last, so it averages the inverted and clamped channels and replaces the alpha the level
  // scaled: 0.2, 0.4 and 0.6 give 0.4.
  if (a.alpha_from_rgb) c.a = (c.r + c.g + c.b) / 3.0f;
}

void adjust_mono(const OutputAdjust& a, VColor& c) {
  if (a.output_amount != 1.0f) {
    c.r *= a.output_amount;
    c.g *= a.output_amount;
    c.b *= a.output_amount;
  }
  if (a.rgb_offset != 0.0f) {
    c.r += a.rgb_offset;
    c.g += a.rgb_offset;
    c.b += a.rgb_offset;
  }
  if (a.rgb_level != 1.0f) {
    c.r *= a.rgb_level;
    c.g *= a.rgb_level;
    c.b *= a.rgb_level;
  }
  if (a.invert) {
    c.r = 1.0f - c.r;
    c.g = 1.0f - c.g;
    c.b = 1.0f - c.b;
  }
  if (a.clamp) {
    clamp01(c.r);
    clamp01(c.g);
    clamp01(c.b);
  }
}

void adjust_bump(const OutputAdjust& a, VColor& c) {
  if (a.bump_amount != 1.0f) {
    c.r *= a.bump_amount;
    c.g *= a.bump_amount;
    c.b *= a.bump_amount;
  }
  // A sign change rather than 1 - x, which would turn a zero vector into (1, 1, 1).
  if (a.invert) {
    c.r = -c.r;
    c.g = -c.g;
    c.b = -c.b;
  }
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Utility_Output, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Output, kOutputParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_Utility_Output(VColor* result, VState* state, OutputParams* p, void* arg) {
  using vrel::ev;
  const int32_t kind = request_kind_of(arg);
  // Other kinds leave the result untouched, and no parameter is evaluated for them.
  if (kind != kRequestColor && kind != kRequestMono && kind != kRequestBump) return 1;

  vrel::OutputAdjust a;
  a.output_amount = ev(state, &p->output_amount);
  a.rgb_offset = ev(state, &p->rgb_offset);
  a.rgb_level = ev(state, &p->rgb_level);
  a.bump_amount = ev(state, &p->bump_amount);
  a.invert = ev(state, &p->invert) != 0;
  a.clamp = ev(state, &p->clamp) != 0;
  a.alpha_from_rgb = ev(state, &p->alpha_from_rgb) != 0;

  // Returns before the colour map, so the curves never act on a bump vector.
  if (kind == kRequestBump) {
    vrel::adjust_bump(a, *result);
    return 1;
  }
  if (ev(state, &p->use_color_map)) {
    const bool per_channel = ev(state, &p->rgb_color_map) != 0;
    // Only the curve of the chosen mode is evaluated and the other tag is 0; if the chosen one is
    // 0 too, the colour map does nothing.
    const VTag rgb_curve = per_channel ? ev(state, &p->rgb_curve) : 0;
    const VTag mono_curve = per_channel ? 0 : ev(state, &p->mono_curve);
    VColor& c = *result;
    if (per_channel && rgb_curve) {
      c.r = through_curve(state, rgb_curve, 0, c.r);
      c.g = through_curve(state, rgb_curve, 1, c.g);
      c.b = through_curve(state, rgb_curve, 2, c.b);
      // Separate curves can drive the channels apart, so a mono result is made grey again: 0.2,
      // 0.4 and 0.9 all become 0.5.
      if (kind == kRequestMono) c.r = c.g = c.b = (c.r + c.g + c.b) / 3.0f;
    } else if (!per_channel && mono_curve) {
      // One curve, asked at index 0 throughout, serves all three channels. For mono a single call
      // on r is enough, and whatever g and b held is replaced.
      c.r = through_curve(state, mono_curve, 0, c.r);
      if (kind == kRequestMono) {
        c.g = c.b = c.r;
      } else {
        c.g = through_curve(state, mono_curve, 0, c.g);
        c.b = through_curve(state, mono_curve, 0, c.b);
      }
    }
  }
  if (kind == kRequestMono)
    vrel::adjust_mono(a, *result);
  else
    vrel::adjust_color(a, *result);
  return 1;
}
