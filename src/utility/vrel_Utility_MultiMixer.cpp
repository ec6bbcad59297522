// The layer-stack mixer: a base layer, then every further layer blended over
// the running colour with one of 21 blend modes and its mask's intensity as
// opacity. The same stack gives a mono value, blends bump vectors, or bumps
// the normal with layers 1 onwards and shades layer 0 with it.
#include "utility/vrel_Utility_MultiMixer.h"

#include <cstddef>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "vrel/texture_requests.h"

namespace vrel {

float blend_channel(LayerBlendMode mode, float a, float l, float o) {
  switch (mode) {
    case LayerBlendMode::Normal: return l;
    case LayerBlendMode::Add: return a + l;
    case LayerBlendMode::Multiply: return a * l;
    case LayerBlendMode::Screen: return (1.0f - (1.0f - a) * (1.0f - l)) * o;
    case LayerBlendMode::LinearBurn: return (l * o + a) - 1.0f;
    case LayerBlendMode::Darken: return l > a ? a : l;
    case LayerBlendMode::Lighten: return a > l ? a : l;
    case LayerBlendMode::Difference: return std::fabs(a - l * o);
    case LayerBlendMode::Average: return (l * o + a) * 0.5f;
    case LayerBlendMode::Negation: return 1.0f - std::fabs((1.0f - a) - l * o);
    case LayerBlendMode::Exclusion: return (l * o + a) - 2.0f * a * l * o;
    case LayerBlendMode::Overlay:
      return a < 0.5f ? 2.0f * a * l : 1.0f - 2.0f * (1.0f - a) * (1.0f - l);
    case LayerBlendMode::HardLight:
      return l < 0.5f ? 2.0f * a * l : 1.0f - 2.0f * (1.0f - a) * (1.0f - l);
    case LayerBlendMode::SoftLight:
      return l < 0.5f ? a * a * (1.0f - 2.0f * l) + 2.0f * a * l
                      : std::sqrt(a) * (2.0f * l - 1.0f) + 2.0f * a * (1.0f - l);
    case LayerBlendMode::ColorDodge: return l == 1.0f ? 1.0f : a / (1.0f - l);
    case LayerBlendMode::ColorBurn: return l == 0.0f ? 0.0f : 1.0f - (1.0f - a) / l;
    case LayerBlendMode::Reflect: return l == 1.0f ? 1.0f : a * a / (1.0f - l);
    case LayerBlendMode::Glow: return a == 1.0f ? 1.0f : l * l / (1.0f - a);
    case LayerBlendMode::LinearLight: return (2.0f * l + a) - 1.0f;
    case LayerBlendMode::Freeze: return l == 0.0f ? 0.0f : 1.0f - (1.0f - a) * (1.0f - a) / l;
    case LayerBlendMode::Heat: return a == 0.0f ? 0.0f : 1.0f - (1.0f - l) * (1.0f - l) / a;
  }
  return a;
}

bool blend_layer(int32_t mode, const VColor& a, const VColor& l, float o, VColor* out) {
  if (mode < 0 || mode >= kLayerBlendModeCount) return false;
  const auto m = static_cast<LayerBlendMode>(mode);
  VColor k{blend_channel(m, a.r, l.r, o), blend_channel(m, a.g, l.g, o),
           blend_channel(m, a.b, l.b, o), blend_channel(m, a.a, l.a, o)};
  if (o != 1.0f) {
    k.r = (k.r - a.r) * o + a.r;
    k.g = (k.g - a.g) * o + a.g;
    k.b = (k.b - a.b) * o + a.b;
    k.a = (k.a - a.a) * o + a.a;
  }
  *out = k;
  return true;
}

}  // namespace vrel

namespace {

using vrel::ev;

constexpr char kFile[] = "vrel_Utility_MultiMixer";

struct Layer {
  VTag layer_shader;
  VColor mask;
  int32_t blend_mode;  // vrel::LayerBlendMode
  float weight;
  VBool muted;
};
static_assert(sizeof(Layer) == 32);
VREL_DESCRIBE(kLayerFields, Layer, VREL_FIELD(layer_shader, Tag), VREL_FIELD(mask, Color),
              VREL_FIELD(blend_mode, Integer), VREL_FIELD(weight, Scalar),
              VREL_FIELD(muted, Boolean));

// What the stack produces, the `mix_mode` values.
enum class MixMode : int32_t { Color, Mono, Bump, BumpAndShade };

struct MultiMixerParams {
  int32_t layers_start;  // array of layers: start, count, element slot
  int32_t layers_count;
  Layer layers_slot;
  int32_t solo_layer;
  VBool solo;
  int32_t mix_mode;  // MixMode; any other value counts as colour
};
static_assert(sizeof(MultiMixerParams) == 52);
VREL_DESCRIBE(kMultiMixerParamFields, MultiMixerParams, VREL_STRUCT_ARRAY(layers, kLayerFields),
              VREL_FIELD(solo_layer, Integer), VREL_FIELD(solo, Boolean),
              VREL_FIELD(mix_mode, Integer));

// The layers stay where the instance's parameter block holds them; every
// field is evaluated where it is used.
struct MultiMixerData {
  int32_t layer_count;
  Layer* first_layer;
  int32_t solo_layer;
  int32_t solo_on;
  int32_t bump_and_shade;
  RequestRecord layer_request;  // request kind = the mix mode, the other words 0
};

// Calls a layer's shader with the request into `out`, keeping the state's
// hit primitive as it was when `keep_primitive` is set.
bool call_layer(VState* state, VTag shader, RequestRecord* req, VColor* out, bool keep_primitive) {
  void* const pri = state->pri;
  const VBool ok = vrel::call_shader(out, VSHADER_TEXTURE, state, shader, req);
  if (keep_primitive) state->pri = pri;
  return ok != 0;
}

void scale_rgb(VColor& c, float w) {
  c.r *= w;
  c.g *= w;
  c.b *= w;
}

// Blends layers `from` to the last over acc; false when a layer call fails.
bool blend_layers(VState* state, const MultiMixerData* d, int32_t from, RequestRecord* req,
                  VColor* acc) {
  for (int32_t i = from; i < d->layer_count; ++i) {
    Layer* layer = d->first_layer + i;
    const VBool muted = ev(state, &layer->muted);
    const float weight = ev(state, &layer->weight);
    if (weight == 0.0f || muted) continue;
    const VTag shader = ev(state, &layer->layer_shader);
    if (!shader) continue;
    const VColor mask = ev(state, &layer->mask);
    const float o = (mask.g + mask.r + mask.b) / 3.0f;
    VColor l{0.0f, 0.0f, 0.0f, 0.0f};
    if (!call_layer(state, shader, req, &l, true)) return false;
    scale_rgb(l, weight);
    vrel::blend_layer(ev(state, &layer->blend_mode), *acc, l, o, acc);
  }
  return true;
}

// The normal moves by layer 0's weight times the blended vectors, then
// layer 0 is shaded with it; false when layer 0 has no shader.
bool bump_and_shade(VState* state, const MultiMixerData* d, RequestRecord* req, VColor* acc) {
  Layer* base = d->first_layer;
  const float w0 = ev(state, &base->weight);
  state->normal = vrel::normalize(state->normal + w0 * VVector{acc->r, acc->g, acc->b});
  const VTag shader = ev(state, &base->layer_shader);
  if (!shader) return false;
  req->request_kind = kRequestColor;
  vrel::call_shader(acc, VSHADER_TEXTURE, state, shader, req);
  return true;
}

MultiMixerData multi_mixer_data(VState* state, MultiMixerParams* p) {
  MultiMixerData d{};
  const vrel::ArrayRange layers =
      vrel::array_range(state, ev(state, &p->layers_start), ev(state, &p->layers_count),
                        offsetof(MultiMixerParams, layers_slot), sizeof(Layer), INT32_MAX);
  d.layer_count = layers.count;
  d.first_layer = &p->layers_slot + layers.start;
  int32_t mode = ev(state, &p->mix_mode);
  if (mode < 0 || mode > static_cast<int32_t>(MixMode::BumpAndShade)) mode = 0;
  d.layer_request = RequestRecord{mode, kCoordinateSurface, 0};
  d.bump_and_shade = mode == static_cast<int32_t>(MixMode::BumpAndShade);
  d.solo_on = ev(state, &p->solo) != 0 || layers.count == 1;
  if (d.solo_on) {
    const int32_t solo = ev(state, &p->solo_layer);
    d.solo_layer = solo > layers.count - 1 ? layers.count - 1 : solo;
    if (d.solo_layer < 0) d.solo_layer = 0;
  }
  return d;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_MultiMixer, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_MultiMixer, kMultiMixerParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_MultiMixer_init(VState* state, MultiMixerParams* p,
                                              VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__,
                           [&] { return multi_mixer_data(state, p); });
}

VREL_EXPORT void vrel_Utility_MultiMixer_exit(VState* state, MultiMixerParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_MultiMixer(VColor* result, VState* state, MultiMixerParams* p,
                                          void*) {
  const auto* d = vrel::instance_data<MultiMixerData>(state);
  // An empty stack has nothing to blend.
  if (!d || d->layer_count <= 0) {
    *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
    return 1;
  }
  VColor acc{0.0f, 0.0f, 0.0f, 0.0f};
  RequestRecord req = d->layer_request;
  if (d->solo_on) {
    const VTag shader = ev(state, &d->first_layer[d->solo_layer].layer_shader);
    if (!shader || !call_layer(state, shader, &req, &acc, false)) return 0;
  } else {
    const int32_t base_index = d->bump_and_shade ? 1 : 0;
    Layer* base = d->first_layer + base_index;
    if (d->bump_and_shade) req.request_kind = kRequestBump;
    const VTag shader = ev(state, &base->layer_shader);
    if (shader && !call_layer(state, shader, &req, &acc, !d->bump_and_shade)) return 0;
    scale_rgb(acc, ev(state, &base->weight));
    if (!blend_layers(state, d, base_index + 1, &req, &acc)) return 0;
  }
  if (d->bump_and_shade && !bump_and_shade(state, d, &req, &acc)) return 0;
  if (req.request_kind == kRequestMono) acc.r = acc.g = acc.b = (acc.r + acc.g + acc.b) / 3.0f;
  *result = acc;
  return 1;
}
