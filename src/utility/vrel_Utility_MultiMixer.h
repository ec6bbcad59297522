// The blend modes of the layer-stack mixer, on plain values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// A layer's blend mode, in the order of the `blend_mode` values 0 to 20.
// In every formula a is the accumulated value, l the layer's and o its
// opacity; Screen, LinearBurn and Difference to Exclusion apply the opacity
// inside the formula as well as in the final opacity blend.
enum class LayerBlendMode : int32_t {
  Normal,       // l
  Add,          // a + l
  Multiply,     // a l
  Screen,       // (1 - (1 - a)(1 - l)) o
  LinearBurn,   // (l o + a) - 1
  Darken,       // a when l > a, else l
  Lighten,      // a when a > l, else l
  Difference,   // |a - l o|
  Average,      // (l o + a) / 2
  Negation,     // 1 - |(1 - a) - l o|
  Exclusion,    // (l o + a) - 2 a l o
  Overlay,      // by a: 2 a l below 0.5, else 1 - 2 (1 - a)(1 - l)
  HardLight,    // by l: 2 a l below 0.5, else 1 - 2 (1 - a)(1 - l)
  SoftLight,    // by l: a^2 (1 - 2 l) + 2 a l below 0.5, else sqrt(a)(2 l - 1) + 2 a (1 - l)
  ColorDodge,   // a / (1 - l); 1 at l = 1
  ColorBurn,    // 1 - (1 - a) / l; 0 at l = 0
  Reflect,      // a^2 / (1 - l); 1 at l = 1
  Glow,         // l^2 / (1 - a); 1 at a = 1
  LinearLight,  // (2 l + a) - 1
  Freeze,       // 1 - (1 - a)^2 / l; 0 at l = 0
  Heat,         // 1 - (1 - l)^2 / a; 0 at a = 0
};
constexpr int32_t kLayerBlendModeCount = 21;

// One channel blended by a mode in 0..20 (the caller checks the range).
float blend_channel(LayerBlendMode mode, float a, float l, float o);

// The layer l over the accumulated colour a with opacity o, every channel
// alpha included: the mode's values, then, when o is not 1, (k - a) o + a.
// False, with `out` untouched, for a mode outside 0..20.
bool blend_layer(int32_t mode, const VColor& a, const VColor& l, float o, VColor* out);

}  // namespace vrel
