// Fades a colour by the visibility of the node being shaded (the alpha of
// the node's object colour), towards black or towards white.
#include "context/vrel_scene_data.h"
#include "materials/materials.h"

namespace vrel {

VColor node_visibility(const VColor& c, float v, bool fade_to_white) {
  if (fade_to_white)
    return VColor{1.0f - (1.0f - c.r) * v, 1.0f - (1.0f - c.g) * v, 1.0f - (1.0f - c.b) * v,
                  1.0f - (1.0f - c.a) * v};
  return VColor{c.r * v, c.g * v, c.b * v, c.a * v};
}

}  // namespace vrel

VREL_EXPORT VBool vrel_Utility_NodeVisibility(VColor* result, VState* state,
                                              NodeVisibilityParams* in, void*) {
  const VColor c = vrel::ev(state, &in->color);
  const bool white = vrel::ev(state, &in->fade_to_white) != 0;
  ScopedNodeData nd(state);
  *result = nd.found() ? vrel::node_visibility(c, nd->GetObjectColor().a, white) : c;
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_NodeVisibility, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_NodeVisibility, kNodeVisibilityParamFields,
                     vrel::FieldKind::Color);
