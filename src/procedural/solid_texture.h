// The frame the solid (3-D) textures share: the call of their XYZ
// coordinate shader, the sides they blend (a colour or the texture that
// replaces it), the object-to-internal rotation their bump vectors are
// carried through, and the 8-bit blend of smoke and water.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "texspace/frame_buffer_write.h"
#include "vrel/texture_requests.h"

namespace vrel {

// What a solid texture gets from its coordinate shader.
struct SolidCoordinates {
  VVector point;
  VVector footprint;
  VVector axis[3];  // the generator's unit x, y and z axes
};

// Calls `coordinates` as a colour shader with an XYZ coordinate request in
// the state's user pointer asking for `flags` (XYZCoordFlags), passing `arg`
// on; the previous user pointer and size are restored afterwards. Without a
// coordinate shader the point and axes are zero and the footprint is
// (1, 1, 1). Fields the shader does not fill stay zero.
SolidCoordinates solid_coordinates(VState* state, VTag coordinates, void* arg, uint16_t flags);

// The rgb of `coordinates` called as a colour shader without a coordinate
// request, or (0, 0, 0) without one.
VVector solid_point(VState* state, VTag coordinates, void* arg);

// A side of a two-colour texture: its map, called with `arg`, when the map is
// switched on and attached; otherwise its colour.
inline bool map_usable(VTag map, VBool on) { return on && map; }
VColor side_color(VState* state, VTag map, VBool on, const VColor& color, void* arg);

// A gradient along the generator's axes (or any direction in object space)
// carried into internal space by the hit object's object-to-internal matrix
// with its rows scaled to unit length: the rotation, without the scale.
VVector object_gradient_to_internal(VState* state, VVector g);

// The sides of a two-colour texture, laid out as most of the textures
// declare them.
struct SolidSides {
  VColor color1, color2;
  VTag map1, map2;
  VBool map1_on, map2_on;
  bool any_map() const { return map_usable(map1, map1_on) || map_usable(map2, map2_on); }
  VColor side1(VState* state, void* arg) const {
    return side_color(state, map1, map1_on, color1, arg);
  }
  VColor side2(VState* state, void* arg) const {
    return side_color(state, map2, map2_on, color2, arg);
  }
};
static_assert(sizeof(SolidSides) == 48);
// The same sides as marble and wood declare them: the maps first.
struct MapsFirstSides {
  VTag map1, map2;
  VColor color1, color2;
  VBool map1_on, map2_on;
};
static_assert(sizeof(MapsFirstSides) == 48);

// The sides with every field evaluated.
SolidSides evaluate_sides(VState* state, SolidSides* p);
SolidSides evaluate_sides(VState* state, MapsFirstSides* p);

// The field descriptions of the sides held in `member`, in declaration order.
#define VREL_SOLID_SIDES(member)                                                              \
  VREL_FIELD_NAMED("color1", member.color1, Color),                                           \
      VREL_FIELD_NAMED("color2", member.color2, Color),                                       \
      VREL_FIELD_NAMED("map1", member.map1, Tag), VREL_FIELD_NAMED("map2", member.map2, Tag), \
      VREL_FIELD_NAMED("map1_on", member.map1_on, Boolean),                                   \
      VREL_FIELD_NAMED("map2_on", member.map2_on, Boolean)
#define VREL_MAPS_FIRST_SIDES(member)                                                     \
  VREL_FIELD_NAMED("map1", member.map1, Tag), VREL_FIELD_NAMED("map2", member.map2, Tag), \
      VREL_FIELD_NAMED("color1", member.color1, Color),                                   \
      VREL_FIELD_NAMED("color2", member.color2, Color),                                   \
      VREL_FIELD_NAMED("map1_on", member.map1_on, Boolean),                               \
      VREL_FIELD_NAMED("map2_on", member.map2_on, Boolean)

// The differences (f(p + step e) - v) / step of a pattern f with f(p) = v
// along each of the three axes e.
template <class Pattern>
VVector axis_differences(Pattern&& f, VVector p, float v, const VVector (&axis)[3], float step) {
  float g[3];
  for (int k = 0; k < 3; ++k) g[k] = (f(p + step * axis[k]) - v) / step;
  return {g[0], g[1], g[2]};
}

// A pattern's value v and its gradient g in internal space at the point the
// coordinate shader gives, as `place` puts it into the pattern's space: the
// differences `step` along the generator's axes.
struct PatternGradient {
  VVector g;
  float v;
};
template <class Place, class Pattern>
PatternGradient pattern_gradient(VState* state, VTag coordinates, void* arg, Place&& place,
                                 Pattern&& f, float step) {
  const SolidCoordinates c = solid_coordinates(state, coordinates, arg, kXYZCoordAxes);
  const VVector p = place(c.point);
  const float v = f(p);
  return {object_gradient_to_internal(state, axis_differences(f, p, v, c.axis, step)), v};
}

// The main of a solid texture after its parameters are evaluated: the
// frame-buffer write, then `color()` for colour and mono requests and
// `bump()` in r, g and b for any other kind, alpha then set to 1 or left.
enum class BumpAlpha { One, Untouched };
template <class Color, class Bump>
VBool solid_texture_main(VColor* result, VState* state, int32_t frame_buffer_value, void* arg,
                         BumpAlpha alpha, Color&& color, Bump&& bump) {
  frame_buffer_write(state, frame_buffer_value);
  const int32_t kind = request_kind_of(arg);
  if (kind == kRequestColor || kind == kRequestMono) {
    *result = color();
    return 1;
  }
  const VVector g = bump();
  result->r = g.x;
  result->g = g.y;
  result->b = g.z;
  if (alpha == BumpAlpha::One) result->a = 1.0f;
  return 1;
}

// A copy of the caller's request record for a bump path to change and pass
// on: the caller's record, which other threads may share, stays as it was.
inline RequestRecord local_request(const void* arg) { return copy_request(arg); }

// A side's intensity and bump vector in a bump vector that blends sides.
struct SideGradient {
  float intensity;
  VVector vector;
};
enum class MapIntensity { Average, Red };

// A usable map's intensity (the average or the red channel of its colour for
// request kind `color_kind`) and its bump vector (request kind bump), both
// called through `local`, which is left at the bump kind.
SideGradient map_gradient(VState* state, VTag map, RequestRecord* local, int32_t color_kind,
                          MapIntensity how);

// (D2 - D1) weight + (I2 - I1) g + D1: the sides' vectors blended by the
// weight, and the texture's own gradient g scaled by the step between them.
VVector combine_side_gradients(const SideGradient& side1, const SideGradient& side2, float weight,
                               VVector g);

// The bump vector of smoke and speckle: without usable maps g times the
// step in intensity from colour 1 to colour 2; otherwise the sides combined
// with the pattern value v as the weight, a map's intensity being the red
// channel of its mono value.
VVector value_weighted_bump(VState* state, const SolidSides& sides, VVector g, float v,
                            RequestRecord* local);

// The bump vector of noise and wood: as above, but a map's intensity is the
// average of its colour and the weight is the intensity of the texture's own
// colour, `own_color(local)` with `local` asking for colour.
template <class OwnColor>
VVector color_weighted_bump(VState* state, const SolidSides& sides, VVector g, RequestRecord* local,
                            OwnColor&& own_color);

// Both sides quantised to 8 bits and blended with a 12-bit weight f, in
// unsigned arithmetic; alpha 1.
VColor fixed_point_blend(const VColor& side1, const VColor& side2, float f);

// ---------------------------------------------------------------------------

namespace solid_detail {
SideGradient color_side(VState* state, VTag map, VBool on, const VColor& color,
                        RequestRecord* local, int32_t color_kind, MapIntensity how);
VVector color_step(const SolidSides& sides, VVector g);
}  // namespace solid_detail

template <class OwnColor>
VVector color_weighted_bump(VState* state, const SolidSides& sides, VVector g, RequestRecord* local,
                            OwnColor&& own_color) {
  using solid_detail::color_side;
  if (!sides.any_map()) return solid_detail::color_step(sides, g);
  local->request_kind = kRequestColor;
  const VColor own = own_color(local);
  const float o = rgb_average(own);
  const SideGradient s1 = color_side(state, sides.map1, sides.map1_on, sides.color1, local,
                                     kRequestColor, MapIntensity::Average);
  const SideGradient s2 = color_side(state, sides.map2, sides.map2_on, sides.color2, local,
                                     kRequestColor, MapIntensity::Average);
  return combine_side_gradients(s1, s2, o, g);
}

}  // namespace vrel
