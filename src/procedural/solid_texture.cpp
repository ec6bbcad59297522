// The frame of the solid textures.
#include "procedural/solid_texture.h"

#include "frame/safe_convert.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "texspace/vrel_aux_context_utilities.h"

namespace vrel {

SolidCoordinates solid_coordinates(VState* state, VTag coordinates, void* arg, uint16_t flags) {
  SolidCoordinates out{};
  if (!coordinates) {
    out.footprint = {1.0f, 1.0f, 1.0f};
    return out;
  }
  XYZCoordRequest record{};
  record.marker = kXYZCoordMarker;
  record.flags = flags;
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  {
    // The inner scope ends right after the call, so the state's user pointer no longer refers to
    // this stack record by the time its fields are copied out.
    const ScopedCoordRequest installed(state, &record);
    call_color_shader(&c, VSHADER_TEXTURE, state, coordinates, arg);
  }
  out.point = {c.r, c.g, c.b};
  out.footprint = record.footprint;
  out.axis[0] = record.axis_x;
  out.axis[1] = record.axis_y;
  out.axis[2] = record.axis_z;
  return out;
}

// Installs no record, so the coordinate shader runs with the state's user pointer just as the
// caller left it.
VVector solid_point(VState* state, VTag coordinates, void* arg) {
  if (!coordinates) return {0.0f, 0.0f, 0.0f};
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  call_color_shader(&c, VSHADER_TEXTURE, state, coordinates, arg);
  return {c.r, c.g, c.b};
}

VColor side_color(VState* state, VTag map, VBool on, const VColor& color, void* arg) {
  if (!map_usable(map, on)) return color;
  VColor c;
  call_color_shader(&c, VSHADER_TEXTURE, state, map, arg);
  return c;
}

SolidSides evaluate_sides(VState* state, SolidSides* p) {
  // A braced list is evaluated left to right, so the fields are read in the order SolidSides
  // declares them.
  return {ev(state, &p->color1), ev(state, &p->color2),  ev(state, &p->map1),
          ev(state, &p->map2),   ev(state, &p->map1_on), ev(state, &p->map2_on)};
}

SolidSides evaluate_sides(VState* state, MapsFirstSides* p) {
  // In declaration order, as every parameter read of the texture is.
  const VTag map1 = ev(state, &p->map1), map2 = ev(state, &p->map2);
  const VColor color1 = ev(state, &p->color1), color2 = ev(state, &p->color2);
  const VBool on1 = ev(state, &p->map1_on), on2 = ev(state, &p->map2_on);
  // Only here are the values put into SolidSides order; evaluating inside these braces would read
  // the colours before the maps.
  return {color1, color2, map1, map2, on1, on2};
}

VVector object_gradient_to_internal(VState* state, VVector g) {
  float m[16];
  unit_axes_matrix(state, VQ_TRANS_OBJECT_TO_INTERNAL, m);
  VVector r;
  mi_vector_transform(&r, &g, m);
  return r;
}

// Calls the map twice through the same record, changing only the request kind. Both kinds are set
// here, so the kind the record arrives with does not matter.
SideGradient map_gradient(VState* state, VTag map, RequestRecord* local, int32_t color_kind,
                          MapIntensity how) {
  local->request_kind = color_kind;
  VColor c;
  call_color_shader(&c, VSHADER_TEXTURE, state, map, local);
  local->request_kind = kRequestBump;
  VColor v;
  call_color_shader(&v, VSHADER_TEXTURE, state, map, local);
  return {how == MapIntensity::Red ? c.r : rgb_average(c), {v.r, v.g, v.b}};
}

VVector combine_side_gradients(const SideGradient& side1, const SideGradient& side2, float weight,
                               VVector g) {
  // The product rule for I1 + (I2 - I1) w, where g is the gradient of w. With I1 = 0.2, I2 = 0.8,
  // w = 0.25, D1 = 0, D2 = (1, 0, 0) and g = (0, 2, 0) the result is (0.25, 1.2, 0).
  return (side2.vector - side1.vector) * weight + (side2.intensity - side1.intensity) * g +
         side1.vector;
}

namespace solid_detail {

SideGradient color_side(VState* state, VTag map, VBool on, const VColor& color,
                        RequestRecord* local, int32_t color_kind, MapIntensity how) {
  if (map_usable(map, on)) return map_gradient(state, map, local, color_kind, how);
  // A plain colour does not vary over the surface, so its own vector is zero and it can be
  // combined with a mapped side by the same formula.
  return {rgb_average(color), {0.0f, 0.0f, 0.0f}};
}

// What combine_side_gradients gives when both side vectors are zero: the weight drops out, so none
// is passed.
VVector color_step(const SolidSides& sides, VVector g) {
  return (rgb_average(sides.color2) - rgb_average(sides.color1)) * g;
}

}  // namespace solid_detail

VVector value_weighted_bump(VState* state, const SolidSides& sides, VVector g, float v,
                            RequestRecord* local) {
  using solid_detail::color_side;
  if (!sides.any_map()) return solid_detail::color_step(sides, g);
  const SideGradient s1 = color_side(state, sides.map1, sides.map1_on, sides.color1, local,
                                     kRequestMono, MapIntensity::Red);
  const SideGradient s2 = color_side(state, sides.map2, sides.map2_on, sides.color2, local,
                                     kRequestMono, MapIntensity::Red);
  return combine_side_gradients(s1, s2, v, g);
}

VColor fixed_point_blend(const VColor& side1, const VColor& side2, float f) {
  // Out-of-range colours and weights wrap in the unsigned arithmetic, as
  // they do in the 8-bit blend this reproduces; only the conversions are
  // made safe.
  const uint32_t t = static_cast<uint32_t>(trunc_to_int(f * 4096.0f));
  // The weights sum to 4096 modulo 2^32 even when t has wrapped: f = 0.25 gives 1024 and 3072.
  const uint32_t u = 4096u - t;
  auto channel = [&](float a, float b) {
    const uint32_t qa = static_cast<uint32_t>(trunc_to_int(a * 255.0f));
    const uint32_t qb = static_cast<uint32_t>(trunc_to_int(b * 255.0f));
    // The shift divides by 4096 and drops the fraction: a = 0, b = 1, f = 0.5 gives 2048 x 255 >>
    // 12 = 127, about 0.498. A sum below zero comes out large instead, as the shift is unsigned: f
    // = -0.25 there gives 1048512 / 255, about 4112.
    return static_cast<float>(((u * qa + t * qb) >> 12) / 255.0);
  };
  return {channel(side1.r, side2.r), channel(side1.g, side2.g), channel(side1.b, side2.b), 1.0f};
}

}  // namespace vrel
