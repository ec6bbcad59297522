// The elliptically filtered image lookup shared by the bump lookup and the
// texture lookup nodes: the renderer's footprint projection, remapped by the
// node's coordinate shader, turned into a raster-to-texture transform, and
// the renderer's filtered lookups through it.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// The parameters both nodes declare after `uv_coords`, in this order.
struct FilterParams {
  VBool filter_on;
  float filter_scale;  // footprint scale; not above 0 means 0.3
  float max_eccentricity;
  float max_minor_radius;
  float circle_radius;
  VBool bilinear;
  int32_t filter_texture_space;
  VTag coordinate_shader;  // remaps the projected positions; the filter needs it
};
static_assert(sizeof(FilterParams) == 32);

// The descriptions of the fields the two nodes share: `uv_coords`, then the
// filter parameters, and the eight texture slots with a colour each.
#define VREL_FILTER_NODE_FIELDS                                                            \
  VREL_FIELD(uv_coords, Vector), VREL_FIELD_NAMED("filter_on", filter.filter_on, Boolean), \
      VREL_FIELD_NAMED("filter_scale", filter.filter_scale, Scalar),                       \
      VREL_FIELD_NAMED("max_eccentricity", filter.max_eccentricity, Scalar),               \
      VREL_FIELD_NAMED("max_minor_radius", filter.max_minor_radius, Scalar),               \
      VREL_FIELD_NAMED("circle_radius", filter.circle_radius, Scalar),                     \
      VREL_FIELD_NAMED("bilinear", filter.bilinear, Boolean),                              \
      VREL_FIELD_NAMED("filter_texture_space", filter.filter_texture_space, Integer),      \
      VREL_FIELD_NAMED("coordinate_shader", filter.coordinate_shader, Tag)
#define VREL_SLOT_FIELDS(array, name, kind)                                                     \
  VREL_FIELD_NAMED(name "_0", array[0], kind), VREL_FIELD_NAMED(name "_1", array[1], kind),     \
      VREL_FIELD_NAMED(name "_2", array[2], kind), VREL_FIELD_NAMED(name "_3", array[3], kind), \
      VREL_FIELD_NAMED(name "_4", array[4], kind), VREL_FIELD_NAMED(name "_5", array[5], kind), \
      VREL_FIELD_NAMED(name "_6", array[6], kind), VREL_FIELD_NAMED(name "_7", array[7], kind)

// The filter settings both nodes keep in their instance data.
struct FilterSettings {
  int32_t no_filter;  // the scene's mapping-mode flag, or a camera of focal length exactly 1
  VBool filter_on;
  float filter_scale;
  float max_eccentricity;
  float max_minor_radius;
  float circle_radius;
  VBool bilinear;
  int32_t filter_texture_space;
};
static_assert(sizeof(FilterSettings) == 32);

// Evaluates the settings once, at instance initialisation.
FilterSettings read_filter_settings(VState* state, FilterParams* p);

// Photon and final-gather rays, which never filter.
bool photon_or_gather_ray(int32_t ray_type);

// The colours of `tag` at `count` positions through the filter: false, with
// nothing looked up, when the filter is off or a precondition fails (the
// renderer's filter limits, a reflection, a photon or final-gather ray, the
// projection, a missing coordinate shader, the transform); the caller then
// looks up unfiltered. Otherwise colors[k] holds the lookup of position k
// and found[k] whether it succeeded; the renderer's cache is flushed between
// lookups.
bool filtered_color_lookup(VState* state, VTag tag, const FilterSettings& s, VTag coordinate_shader,
                           const VVector* positions, int count, VColor* colors, bool* found);

}  // namespace vrel
