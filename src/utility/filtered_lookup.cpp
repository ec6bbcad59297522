/*
 * Runs a batch of image lookups through the renderer's elliptical filter with one shared
 * raster-to-texture matrix. The settings are evaluated ahead into a FilterSettings; a lookup tests
 * its switches first, then builds the matrix from the projected footprint as remapped by the
 * coordinate shader, and finally rewrites just two matrix elements per position. A failure before
 * the first lookup returns false, which leaves the caller free to look up unfiltered.
 */
#include "utility/filtered_lookup.h"

#include "context/vrel_scene_data.h"
#include "frame/vrel_frame.h"

namespace vrel {

namespace {

constexpr float kDefaultFilterScale = 0.3f;
constexpr uint32_t kFilterLimit = 100000;

// The renderer's filter limits must all lie within 0..100000.
bool filter_limits_allow(VState* state) {
  int32_t limits[4] = {0, 0, 0, 0};
  if (!mi_query(VQ_FILTER_LIMITS, state, 0, limits, nullptr)) return false;
  // The cast folds both bounds into one test: -1 turns into 4294967295 and fails like any value
  // above 100000.
  for (int i = 0; i < 3; ++i)
    if (static_cast<uint32_t>(limits[i]) > kFilterLimit) return false;
  return limits[3] >= 0 && limits[3] <= static_cast<int32_t>(kFilterLimit);
}

// The raster-to-texture transform of the sample, the projected positions
// passed through the coordinate shader.
bool lookup_transform(VState* state, const FilterSettings& s, VTag coordinate_shader,
                      float* matrix) {
  // The comparison is also false for a NaN scale, which therefore takes the default too.
  const float scale = s.filter_scale > 0.0f ? s.filter_scale : kDefaultFilterScale;
  if (!filter_limits_allow(state)) return false;
  if (state->reflection_level != 0 || photon_or_gather_ray(state->type)) return false;
  VVector p[3], t[3];
  if (!mi_texture_filter_project(p, t, state, scale, s.filter_texture_space)) return false;
  if (!coordinate_shader) return false;
  for (VVector& position : t) {
    // A texture shader writes a colour: the position travels in a buffer of
    // that size, which is also the shader's fourth argument.
    VColor buffer{position.x, position.y, position.z, 0.0f};
    // Argument and result share one buffer, so what the shader writes replaces the position it was
    // given.
    call_shader(&buffer, VSHADER_TEXTURE, state, coordinate_shader, &buffer);
    position = VVector{buffer.r, buffer.g, buffer.b};
  }
  // Only the texture side was remapped; the raster points stay as projected, so the matrix carries
  // the coordinate shader's effect.
  return mi_texture_filter_transform(matrix, p, t) != 0;
}

}  // namespace

FilterSettings read_filter_settings(VState* state, FilterParams* p) {
  FilterSettings s;
  {
    ScopedSceneData sd(state);
    s.no_filter = sd->GetMappingModeFlag();
  }
  if (state->camera && state->camera->focal == 1.0f) s.no_filter = 1;
  s.filter_on = ev(state, &p->filter_on);
  s.filter_scale = ev(state, &p->filter_scale);
  s.max_eccentricity = ev(state, &p->max_eccentricity);
  s.max_minor_radius = ev(state, &p->max_minor_radius);
  s.circle_radius = ev(state, &p->circle_radius);
  s.bilinear = ev(state, &p->bilinear);
  s.filter_texture_space = ev(state, &p->filter_texture_space);
  return s;
}

bool photon_or_gather_ray(int32_t t) {
  return (t >= 8 && t <= 15) || t == 18 || t == 19 || t == VRAY_FINALGATHER || t == 23 || t == 24 ||
         t == 27;
}

bool filtered_color_lookup(VState* state, VTag tag, const FilterSettings& s, VTag coordinate_shader,
                           const VVector* positions, int count, VColor* colors, bool* found) {
  if (!s.filter_on || s.no_filter) return false;
  float matrix[16];
  if (!lookup_transform(state, s, coordinate_shader, matrix)) return false;
  const VFilterRequest request{s.max_eccentricity, s.max_minor_radius, s.circle_radius, s.bilinear};
  for (int k = 0; k < count; ++k) {
    if (k > 0) mi_flush_cache(state);
    // Elements 8 and 9 are the transform's offset: the footprint's shape stays the same for the
    // whole batch and only its centre moves. The position's z is not used.
    matrix[8] = positions[k].x;
    matrix[9] = positions[k].y;
    // A failed position only clears its own found[k]; the remaining ones still run and the return
    // value stays true.
    found[k] = mi_lookup_filter_color_texture(&colors[k], state, tag, &request, matrix) != 0;
  }
  return true;
}

}  // namespace vrel
