// `vrel_Utility_TexLookup`: the colour of one of eight images at given
// texture coordinates, optionally through the renderer's elliptical filter,
// raised to 1 / gamma; a colour per slot stands in when the node is set to
// colours or the image is missing or cannot be looked up.
#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "utility/filtered_lookup.h"

namespace {

using vrel::ev;

constexpr char kFile[] = "vrel_Utility_TexLookup";
constexpr int kTextureSlots = 8;
constexpr float kSmallestGamma = 0.0001f;

struct TexLookupParams {
  VVector uv_coords;
  vrel::FilterParams filter;
  float gamma;  // output exponent 1 / gamma
  int32_t texture_index;
  VBool use_colors;
  VTag textures[kTextureSlots];
  VColor colors[kTextureSlots];
};
static_assert(sizeof(TexLookupParams) == 216);
VREL_DESCRIBE(kTexLookupParamFields, TexLookupParams, VREL_FILTER_NODE_FIELDS,
              VREL_FIELD(gamma, Scalar), VREL_FIELD(texture_index, Integer),
              VREL_FIELD(use_colors, Boolean), VREL_SLOT_FIELDS(textures, "texture", Tag),
              VREL_SLOT_FIELDS(colors, "color", Color));

struct TexLookupData {
  vrel::FilterSettings filter;
  float gamma;  // 0 stored as kSmallestGamma
  int32_t texture_index;
  VBool use_colors;
};
static_assert(sizeof(TexLookupData) == 11 * 4);

// The slot's colour: looked up through the filter or plainly, or the slot's
// stand-in colour.
VColor slot_color(VState* state, TexLookupParams* p, const TexLookupData& d, int i) {
  if (d.use_colors) return ev(state, &p->colors[i]);
  const VTag tag = ev(state, &p->textures[i]);
  if (!tag) return ev(state, &p->colors[i]);
  const VVector uv = ev(state, &p->uv_coords);
  VColor c;
  bool found = false;
  if (vrel::filtered_color_lookup(state, tag, d.filter, ev(state, &p->filter.coordinate_shader),
                                  &uv, 1, &c, &found) &&
      found)
    return c;
  if (mi_lookup_color_texture(&c, state, tag, &uv)) return c;
  return ev(state, &p->colors[i]);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_TexLookup, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_TexLookup, kTexLookupParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Utility_TexLookup_init(VState* state, TexLookupParams* p, VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] {
    const float gamma = ev(state, &p->gamma);
    return TexLookupData{vrel::read_filter_settings(state, &p->filter),
                         gamma == 0.0f ? kSmallestGamma : gamma, ev(state, &p->texture_index),
                         ev(state, &p->use_colors)};
  });
}

VREL_EXPORT void vrel_Utility_TexLookup_exit(VState* state, TexLookupParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_TexLookup(VColor* result, VState* state, TexLookupParams* p, void*) {
  const auto* d = vrel::instance_data<TexLookupData>(state);
  // An index outside the eight slots selects nothing.
  if (!d || d->texture_index < 0 || d->texture_index >= kTextureSlots) {
    *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
    return 1;
  }
  VColor c = slot_color(state, p, *d, d->texture_index);
  if (d->gamma != 1.0f) {
    const float e = 1.0f / d->gamma;
    c = VColor{std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e), std::pow(c.a, e)};
  }
  *result = c;
  return 1;
}
