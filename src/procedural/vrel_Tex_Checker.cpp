// A 2-D checkerboard in (u, v). The texture does not compute coordinates of
// its own: it hands its UV coordinate shader a lookup request, and the
// generator calls it back at the final (u, v) with the sample's footprint,
// over which the checker filters itself analytically.
#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "procedural/vrel_Tex_Checker.h"
#include "texspace/frame_buffer_write.h"
#include "texspace/uv_lookup_callbacks.h"
#include "texspace/uv_texture_calls.h"
#include "vrel/texture_requests.h"

namespace {

struct CheckerParams {
  float blur;
  VColor color1;
  VColor color2;
  VTag map1;
  VTag map2;
  VBool map1_on;
  VBool map2_on;
  VTag coordinates;
  int32_t frame_buffer_value;
};
static_assert(sizeof(CheckerParams) == 60);
VREL_DESCRIBE(kCheckerParamFields, CheckerParams, VREL_FIELD(blur, Scalar),
              VREL_FIELD(color1, Color), VREL_FIELD(color2, Color), VREL_FIELD(map1, Tag),
              VREL_FIELD(map2, Tag), VREL_FIELD(map1_on, Boolean), VREL_FIELD(map2_on, Boolean),
              VREL_FIELD(coordinates, Tag), VREL_FIELD(frame_buffer_value, Integer));

// The running integral of the unit square wave that is 1 on the upper half
// of every unit interval.
float square_wave_integral(float x) {
  const float fl = std::floor(x);
  const float fr = x - fl;
  return fl * 0.5f + std::fmax(fr - 0.5f, 0.0f);
}

// The share of [x - w/2, x + w/2] where frac exceeds 0.5.
float upper_half_share(float x, float w) {
  return (square_wave_integral(x + w / 2.0f) - square_wave_integral(x - w / 2.0f)) / w;
}

bool upper_half(float x) { return x - std::floor(x) > 0.5f; }

CheckerParams evaluate(VState* state, CheckerParams* p) {
  using vrel::ev;
  CheckerParams q;
  q.blur = ev(state, &p->blur);
  q.color1 = ev(state, &p->color1);
  q.color2 = ev(state, &p->color2);
  q.map1 = ev(state, &p->map1);
  q.map2 = ev(state, &p->map2);
  q.map1_on = ev(state, &p->map1_on);
  q.map2_on = ev(state, &p->map2_on);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

// A side's colour: its map, called with the checker's own request record,
// when the map is switched on and attached; otherwise its colour.
VColor side_color(VState* state, const UVLookupRequest* request, VTag map, VBool on,
                  const VColor& color) {
  if (!on || !map) return color;
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  vrel::call_color_shader(&c, VSHADER_TEXTURE, state, map,
                          const_cast<RequestRecord*>(request->caller_request));
  return c;
}

UVLookupRequest lookup_request(const CheckerParams& q, const void* arg) {
  return vrel::uv_lookup_request(&vrel::checker_point_lookup, &vrel::checker_box_lookup, &q, arg,
                                 true);
}

}  // namespace

namespace vrel {

float checker_weight(float u, float v, float du, float dv, float blur) {
  const float wu = du + blur;
  const float wv = dv + blur;
  if (wu != 0.0f && wv != 0.0f) {
    const float eu = upper_half_share(u, wu);
    const float ev = upper_half_share(v, wv);
    return (1.0f - ev) * (1.0f - eu) + ev * eu;
  }
  return upper_half(u) == upper_half(v) ? 1.0f : 0.0f;
}

VColor* checker_box_lookup(VColor* out, VState* state, UVLookupRequest* request, float u, float v,
                           float du, float dv) {
  const auto* q = static_cast<const CheckerParams*>(request->texture_parameters);
  *out = checker_color(
      u, v, du, dv, q->blur,
      [&] { return side_color(state, request, q->map1, q->map1_on, q->color1); },
      [&] { return side_color(state, request, q->map2, q->map2_on, q->color2); });
  return out;
}

VColor* checker_point_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                             float v) {
  return checker_box_lookup(out, state, request, u, v, 0.0f, 0.0f);
}

}  // namespace vrel

VREL_SHADER_VERSION(vrel_Tex_Checker, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Checker, kCheckerParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_Tex_Checker(VColor* result, VState* state, CheckerParams* p, void* arg) {
  const CheckerParams q = evaluate(state, p);
  vrel::frame_buffer_write(state, q.frame_buffer_value);
  const int32_t kind = request_kind_of(arg);
  if (kind < kRequestColor || kind > kRequestBump) return 1;
  if (kind == kRequestBump) {
    UVLookupRequest lookup = lookup_request(q, arg);
    vrel::uv_bump(result, state, q.coordinates, &lookup);
    return 1;
  }
  UVLookupRequest lookup = lookup_request(q, arg);
  if (q.coordinates)
    vrel::call_color_shader(result, VSHADER_TEXTURE, state, q.coordinates, &lookup);
  else
    *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return 1;
}
