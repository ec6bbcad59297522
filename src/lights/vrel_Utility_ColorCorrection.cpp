// The logarithmic tone operator (a lens shader) and the colour correction
// node.
#include <cmath>

#include "frame/vrel_frame.h"
#include "lights/vrel_Utility_ColorCorrection.h"

namespace {

// Two shaders live here: a tone operator that compresses scene radiance with a curve that levels
// off, and a node that runs a colour through a fixed chain of corrections. For both, init
// evaluates parameters into instance data and the main function reads that data back as the same
// type. The tone operator reduces its parameters to three curve constants, which the forward and
// the inverse mapping share. As a lens shader it traces the eye ray itself and exchanges a record
// and a flag with the sky through shader state keys, set before the trace and cleared after it.
constexpr char kFile[] = "vrel_Utility_ColorCorrection";
constexpr float kPi = 3.1415927f;

// Photopic luminance of the curve, weights in this order (green first).
inline float tone_luminance(float r, float g, float b) {
  return 0.655f * std::fabs(g) + 0.263f * std::fabs(r) + 0.082f * std::fabs(b);
}

// Luminances at which the low-light blend towards the scotopic grey starts
// and is complete.
constexpr float kMesopicTop = 5.62f;
constexpr float kScotopicTop = 0.00562f;

// values holds evaluated corrections only when precompute is nonzero. Otherwise it stays zero and
// the main function evaluates them itself, so test precompute before reading it.
struct ColorCorrectionData {
  ColorCorrection values;
  int32_t precompute;
};

}  // namespace

namespace vrel {

// Derives the constants of the curve x * tone_a / (x * tone_b + tone_c). For large x it levels off
// at tone_a / tone_b = (w + 1) / pi; m cancels there, so brightness and the extra ranges change
// only how soon that ceiling is approached.
ToneOpData tone_op_data(const ToneOpParams& p) {
  ToneOpData d{};
  const double k = p.brightness < 0.0f ? 0.0 : 0.7 * p.brightness;
  // Both extra ranges must be on to have an effect, which is to make m 100 times smaller: at
  // brightness 0 it falls from 5.5e-5 to 5.5e-7.
  const double s = p.extra_range_1 != 0 && p.extra_range_2 != 0 ? 4.0 : 2.0;
  // m = 5.5 x 10^(k / 20 - 3 - S), written the way the curve has always been
  // computed so that images keep their exposure to the last bit.
  const double m =
      ((50.0 - 2.0 * 20.0) * 0.45 + 1.0) * std::pow(10.0, k / 20.0 - 5.0 - s + std::floor(2.5));
  const double w = p.contrast * 2.0 * 0.02;
  // Midtones of 1 are neutral. A value of 2 halves tone_c, which brightens dark colours most,
  // because small x is scaled by about tone_a / tone_c.
  const double v = std::pow(2.0, p.midtones - 1.0);
  d.tone_a = static_cast<float>((w + 1.0) * m);
  d.tone_b = static_cast<float>(static_cast<double>(kPi) * m);
  d.tone_c = static_cast<float>(w / v);
  d.input_factor = p.input_scale / kPi;
  d.white_balance_factors = p.white_point;
  if (p.white_balance) {
    const VColor& wp = p.white_point;
    const float y = tone_luminance(wp.r, wp.g, wp.b);
    // Scales the channels so that the white point becomes a grey of its own luminance: (1, 0.5,
    // 0.25) has y = 0.611 and gets the factors 0.611, 1.222 and 2.444. Channels at or below 0.001
    // are taken as 0.001 to avoid dividing by zero.
    auto factor = [y](float channel) { return channel > 0.001f ? y / channel : y / 0.001f; };
    d.white_balance_factors.r = factor(wp.r);
    d.white_balance_factors.g = factor(wp.g);
    d.white_balance_factors.b = factor(wp.b);
  }
  d.low_light_desaturation = p.low_light_desaturation;
  d.enabled = p.enabled;
  d.tone_map_background = p.tone_map_background;
  d.white_balance_on = p.white_balance;
  d.per_channel = p.luminance_mode == 0 ? 1 : 0;
  d.store_linear = p.store_linear;
  d.linear_buffer = p.linear_buffer;
  return d;
}

// Works in place and leaves alpha alone. The curve has to come last, since the luminance limits of
// the low-light blend apply to scaled and balanced input. A change to the scaling, balance or
// curve needs its counterpart in inverse_tone_map.
void tone_map(VColor* color, const ToneOpData* d) {
  float r = color->r * d->input_factor;
  float g = color->g * d->input_factor;
  float b = color->b * d->input_factor;
  if (d->white_balance_on) {
    r *= d->white_balance_factors.r;
    g *= d->white_balance_factors.g;
    b *= d->white_balance_factors.b;
  }
  const float l = tone_luminance(r, g, b);
  if (d->low_light_desaturation && l < kMesopicTop) {
    const float grey = 0.608f * g + 0.062f * r + 0.33f * b;
    if (l <= kScotopicTop) {
      r = g = b = grey;
    } else {
      // The weight is 0 at the lower limit and 1 at the upper one, so the blend joins both
      // neighbouring ranges without a jump. A luminance of 2.81281, halfway, mixes colour and grey
      // equally.
      const float f = (l - kScotopicTop) / (kMesopicTop - kScotopicTop);
      r = f * r + (1.0f - f) * grey;
      g = f * g + (1.0f - f) * grey;
      b = f * b + (1.0f - f) * grey;
    }
  }
  const float ta = d->tone_a, tb = d->tone_b, tc = d->tone_c;
  if (d->per_channel) {
    // Testing x > 0 sends negative and NaN channels to 0, and avoids 0 / 0 for black when
    // contrast, and with it tone_c, is 0.
    auto curve = [=](float x) { return x > 0.0f ? x * ta / (x * tb + tc) : 0.0f; };
    r = curve(r);
    g = curve(g);
    b = curve(b);
  } else if (l > 0.0f) {
    // The luminance before the desaturation scales all three channels.
    const float k = ta / (l * tb + tc);
    r *= k;
    g *= k;
    b *= k;
  } else {
    r = g = b = 0.0f;
  }
  color->r = r;
  color->g = g;
  color->b = b;
}

// Solves the curve for its input: y = x * a / (x * b + c) gives x = c * y / (a - b * y). The curve
// is undone first, then the balance and the input scale. The low-light blend is not undone, so
// dark colours that tone_map desaturated come back greyer than they were.
void inverse_tone_map(VColor* color, const ToneOpData* d) {
  float r = color->r, g = color->g, b = color->b;
  if (r <= 0.0f && g <= 0.0f && b <= 0.0f) {
    color->r = color->g = color->b = 0.0f;
    return;
  }
  const float ta = d->tone_a, tb = d->tone_b, tc = d->tone_c;
  // Display values at or above tone_a / tone_b have no finite radiance; the
  // floor keeps them large but finite.
  constexpr float kFloor = 0.0000001f;
  if (d->per_channel) {
    auto inverse = [=](float x) { return tc * x / std::fmax(ta - tb * x, kFloor); };
    r = inverse(r);
    g = inverse(g);
    b = inverse(b);
  } else {
    // The reciprocal of the forward factor tone_a / (l * tone_b + tone_c), rewritten in terms of
    // the luminance after mapping, which is the one known here.
    const float k = tc / std::fmax(ta - tone_luminance(r, g, b) * tb, kFloor);
    r *= k;
    g *= k;
    b *= k;
  }
  // A zero factor (a black white point, an input scale of 0) maps every
  // colour to black going forward; it has no inverse and is left out rather
  // than turning the background into infinities.
  if (d->white_balance_on) {
    const VColor& w = d->white_balance_factors;
    if (w.r != 0.0f) r /= w.r;
    if (w.g != 0.0f) g /= w.g;
    if (w.b != 0.0f) b /= w.b;
  }
  if (d->input_factor != 0.0f) {
    r /= d->input_factor;
    g /= d->input_factor;
    b /= d->input_factor;
  }
  color->r = r;
  color->g = g;
  color->b = b;
}

VColor correction_rgb_to_hsv(const VColor& c) {
  const float mx = std::fmax(c.r, std::fmax(c.g, c.b));
  const float mn = std::fmin(c.r, std::fmin(c.g, c.b));
  // Greys leave early because the hue below would be 0 / 0.
  if (mx == mn) return VColor{0.0f, 0.0f, mx, c.a};
  const float span = mx - mn;
  float m, w;
  // Blue is tested first so that pure red, where green and blue tie, gets hue (1 - 1) / 6 = 0; the
  // green branch would give (5 + 1) / 6 = 1. Pure green gives 2/6 and pure blue 4/6.
  if (c.b == mn) {
    m = c.r - c.g;
    w = 1.0f;
  } else if (c.g == mn) {
    m = c.b - c.r;
    w = 5.0f;
  } else {
    m = c.g - c.b;
    w = 3.0f;
  }
  return VColor{(w - m / span) / 6.0f, span / mx, mx, c.a};
}

VColor correction_hsv_to_rgb(const VColor& hsv, const VColor& outside) {
  const float h6 = 6.0f * hsv.r;
  const float sector = std::floor(h6);
  // The negated test also catches a NaN hue before the conversion to int. Sector 6 is accepted so
  // that h = 1 gives the same red as h = 0.
  if (!(sector >= 0.0f && sector <= 6.0f)) return outside;
  const float s = hsv.g, v = hsv.b;
  const float f = h6 - sector;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (static_cast<int>(sector)) {
    case 1: return VColor{q, v, p, hsv.a};
    case 2: return VColor{p, v, t, hsv.a};
    case 3: return VColor{p, q, v, hsv.a};
    case 4: return VColor{t, p, v, hsv.a};
    case 5: return VColor{v, p, q, hsv.a};
    default: return VColor{v, t, p, hsv.a};  // sectors 0 and 6
  }
}

namespace {

// Alpha is included, so inversion, gamma, contrast and bias change it too: inverting an opaque
// colour leaves alpha 0.
template <class F>
void each_channel(VColor& c, F&& f) {
  c.r = f(c.r);
  c.g = f(c.g);
  c.b = f(c.b);
  c.a = f(c.a);
}

// The gain curve with parameter g: the bias curve of 1 - g on each half.
float gain_curve(float x, float g) {
  // Above 1 the logarithm of 2 - 2x would be NaN.
  if (x > 1.0f) x = 0.999f;
  const float ln_half = std::log(0.5f);
  // With g = 0.75, x = 0.25 becomes 0.5 * 0.25 = 0.125 and x = 0.75 becomes 0.875, while 0.5 stays
  // put. A g of 0.5 changes nothing.
  if (x < 0.5f) return 0.5f * std::pow(1.0f - g, std::log(2.0f * x) / ln_half);
  return 1.0f - 0.5f * std::pow(1.0f - g, std::log(2.0f - 2.0f * x) / ln_half);
}

// Multiplies red, green and blue by 1 + (gain - 1) * t, with t rising from 0 at the threshold to 1
// at luminance 1. Threshold 0.5, falloff 1 and gain 3 give a luminance of 0.75 t = 0.5 and a
// factor of 2.
void highlight_boost(VColor& x, const ColorCorrection& c) {
  if (c.highlight_on == 0.0f || !(c.highlight_gain > 1.0f)) return;
  const float y = 0.3f * x.r + 0.59f * x.g + 0.11f * x.b;
  if (!(y > c.highlight_threshold)) return;
  const float t =
      std::pow((y - c.highlight_threshold) / (1.0f - c.highlight_threshold), c.highlight_falloff);
  if (t <= 0.0f) return;
  const float k = c.highlight_gain;
  // Luminances beyond 1 get the plain gain rather than being extrapolated past it.
  if (t >= 1.0f) {
    x.r *= k;
    x.g *= k;
    x.b *= k;
    return;
  }
  x.r += (x.r * k - x.r) * t;
  x.g += (x.g * k - x.g) * t;
  x.b += (x.b * k - x.b) * t;
}

}  // namespace

VColor color_correct(VColor x, const ColorCorrection& c) {
  if (c.invert) each_channel(x, [](float v) { return 1.0f - v; });
  if (c.hue_factor + c.saturation_factor + c.value_factor != 3.0f) {
    const VColor hsv = correction_rgb_to_hsv(x);
    // Hue is multiplied, not shifted: red at 0 stays red, while green at 1/3 with a factor of 1.5
    // becomes cyan at 1/2.
    const VColor scaled{hsv.r * c.hue_factor, hsv.g * c.saturation_factor, hsv.b * c.value_factor,
                        hsv.a};
    x = correction_hsv_to_rgb(scaled, hsv);
  }
  if (c.gamma != 1.0f) {
    // A gamma of 0 becomes an exponent of 1000 instead of a division by zero. Gamma 2 takes 0.25
    // to 0.5.
    const float inv = 1.0f / (c.gamma == 0.0f ? 0.001f : c.gamma);
    each_channel(x, [inv](float v) { return std::pow(v, inv); });
  }
  if (c.contrast != 0.5f) each_channel(x, [&](float v) { return gain_curve(v, c.contrast); });
  if (c.bias != 0.5f) {
    // This exponent maps 0.5 to the bias itself: a bias of 0.25 gives e = 2, and 0.5 squared is
    // 0.25.
    const float e = std::log(c.bias) / std::log(0.5f);
    each_channel(x, [e](float v) { return std::pow(v, e); });
  }
  highlight_boost(x, c);
  return x;
}

}  // namespace vrel

// ---------------------------------------------------------------------------
// vrel_ToneOpLog.

namespace {

ToneOpParams evaluate(VState* state, ToneOpParams* in) {
  using vrel::ev;
  ToneOpParams p;
  p.enabled = ev(state, &in->enabled);
  p.input_scale = ev(state, &in->input_scale);
  p.white_balance = ev(state, &in->white_balance);
  p.low_light_desaturation = ev(state, &in->low_light_desaturation);
  p.white_point = ev(state, &in->white_point);
  p.tone_map_background = ev(state, &in->tone_map_background);
  p.brightness = ev(state, &in->brightness);
  p.contrast = ev(state, &in->contrast);
  p.midtones = ev(state, &in->midtones);
  p.extra_range_1 = ev(state, &in->extra_range_1);
  p.extra_range_2 = ev(state, &in->extra_range_2);
  p.luminance_mode = ev(state, &in->luminance_mode);
  p.store_linear = ev(state, &in->store_linear);
  p.linear_buffer = ev(state, &in->linear_buffer);
  return p;
}

// The int of a shader-state key, when the key holds one.
bool state_int(VState* state, const char* key, int32_t** value) {
  // On false, *value may still point to an entry that is too small, so callers may dereference it
  // only on true.
  int size = 0;
  *value = static_cast<int32_t*>(mi_shaderstate_get(state, key, &size));
  return *value && size >= static_cast<int>(sizeof(int32_t));
}

// A camera ray: traced with the record for the sky environment in place;
// the background stays as it is unless it is to be tone-mapped or the sky
// said it is high dynamic range.
VBool tone_map_camera_ray(VColor* result, VState* state, const ToneOpData* d) {
  const ToneOpRecord record{d->tone_map_background, 0, vrel::tone_map, vrel::inverse_tone_map, d};
  const int32_t zero = 0;
  mi_shaderstate_set(state, kToneOpKey, &record, sizeof record, VSS_LIFETIME_EYERAY);
  // Starting the flag at 0 before the trace keeps an earlier value from being taken for this ray's
  // sky.
  mi_shaderstate_set(state, kSkyIsHdrKey, &zero, sizeof zero, VSS_LIFETIME_EYERAY);
  mi_trace_eye(result, state, &state->org, &state->dir);
  int32_t sky_is_hdr = 0;
  int32_t* flag = nullptr;
  if (state_int(state, kSkyIsHdrKey, &flag)) {
    sky_is_hdr = *flag;
    *flag = 0;
  }
  mi_shaderstate_set(state, kToneOpKey, nullptr, 0, VSS_LIFETIME_EYERAY);
  // The buffer must be written before tone_map overwrites the colour in place.
  if (d->store_linear == kStoreLinear) mi_fb_put(state, d->linear_buffer, result);
  if (d->tone_map_background || state->pri || sky_is_hdr) vrel::tone_map(result, d);
  return 1;
}

}  // namespace

VREL_SHADER_VERSION(vrel_ToneOpLog, 2)
VREL_DESCRIBE_SHADER(vrel_ToneOpLog, kToneOpParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_ToneOpLog_init(VState* state, ToneOpParams* params, VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__,
                           [&] { return vrel::tone_op_data(evaluate(state, params)); });
}

VREL_EXPORT void vrel_ToneOpLog_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_ToneOpLog(VColor* result, VState* state, ToneOpParams*, void*) {
  // Stays -1, which counts as not a lens call, if the query writes nothing.
  int call_type = -1;
  mi_query(VQ_FUNC_CALLTYPE, state, 0, &call_type, nullptr);
  const bool lens = call_type == VSHADER_LENS;
  const ToneOpData* d = vrel::instance_data<ToneOpData>(state);
  // Missing data is treated as a disabled operator. A lens call must still trace the ray to obtain
  // a colour, while other calls keep the one they were given.
  if (!d || !d->enabled) return lens ? mi_trace_eye(result, state, &state->org, &state->dir) : 1;
  if (lens) return tone_map_camera_ray(result, state, d);
  // Called on a colour that is already there (as an environment or output
  // shader): a background stays unless the sky is high dynamic range.
  if (!d->tone_map_background && state->type == VRAY_ENVIRONMENT) {
    int32_t* flag = nullptr;
    if (state_int(state, kSkyIsHdrKey, &flag) && *flag != 0) vrel::tone_map(result, d);
    return 1;
  }
  vrel::tone_map(result, d);
  return 1;
}

// ---------------------------------------------------------------------------
// vrel_Utility_ColorCorrection.

namespace {

ColorCorrection evaluate_corrections(VState* state, ColorCorrectionParams* p) {
  using vrel::ev;
  // Zeroing keeps the highlight boost off until evaluate_highlight fills in its fields.
  ColorCorrection c{};
  c.gamma = ev(state, &p->gamma);
  c.contrast = ev(state, &p->contrast);
  c.bias = ev(state, &p->bias);
  c.hue_factor = 1.0f + ev(state, &p->hue_gain);
  c.saturation_factor = 1.0f + ev(state, &p->saturation_gain);
  c.value_factor = 1.0f + ev(state, &p->value_gain);
  c.invert = ev(state, &p->invert);
  return c;
}

void evaluate_highlight(VState* state, ColorCorrectionParams* p, ColorCorrection* c) {
  using vrel::ev;
  c->highlight_on = ev(state, &p->highlight_on);
  c->highlight_gain = ev(state, &p->highlight_gain);
  c->highlight_threshold = ev(state, &p->highlight_threshold);
  c->highlight_falloff = ev(state, &p->highlight_falloff);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_ColorCorrection, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ColorCorrection, kColorCorrectionParamFields,
                     vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_ColorCorrection_init(VState* state, ColorCorrectionParams* params,
                                                   VBool* inst_init) {
  vrel::init_instance_data(state, params, inst_init, kFile, __LINE__, [&] {
    ColorCorrectionData data{};
    data.precompute = vrel::ev(state, &params->precompute);
    if (data.precompute) {
      data.values = evaluate_corrections(state, params);
      evaluate_highlight(state, params, &data.values);
    }
    return data;
  });
}

VREL_EXPORT void vrel_Utility_ColorCorrection_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_ColorCorrection(VColor* result, VState* state,
                                               ColorCorrectionParams* params, void*) {
  const VColor x = vrel::ev(state, &params->color);
  const ColorCorrectionData* data = vrel::instance_data<ColorCorrectionData>(state);
  // This is a copy, so adding the highlight values leaves the instance data untouched. They are
  // evaluated on every call, so precompute fixes only the other corrections.
  ColorCorrection c = data && data->precompute ? data->values : evaluate_corrections(state, params);
  evaluate_highlight(state, params, &c);
  *result = vrel::color_correct(x, c);
  return 1;
}
