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
