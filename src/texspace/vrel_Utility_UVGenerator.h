// The UV coordinate generator's parameters, its per-thread block with the
// placement-matrix cache, and the steps of the generator that work on plain
// values: the placement matrices, the placement transform, the noise
// distortion, the environment projections and the bump gradient.
#pragma once

#include <cstdint>

#include "frame/shader_fields.h"
#include "texspace/vrel_aux_context_utilities.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The parameter block of vrel_base_UVGenerator and vrel_UVCoordinate.
struct UVGeneratorParams {
  VBool environment_mapping;
  int32_t environment_type;  // 1 spherical, 2 cylindrical, 3 shrink-wrap, 4 screen, 5 sized screen
  int32_t map_channel;
  int32_t surface_mapping;  // 0 map channel, 1 object XYZ, 2 vertex colour, 3 world XYZ
  VBool show_on_back;
  float offset_u;
  float tiling_u;
  VBool tile_u;
  VBool mirror_u;
  float offset_v;
  float tiling_v;
  VBool tile_v;
  VBool mirror_v;
  float angle_u;
  float angle_v;
  float angle_w;
  int32_t axis_plane;  // AxisPlane
  VBool wrapped_lookup;
  float blur;
  float blur_offset;
  VBool noise_enabled;
  VBool noise_animated;
  float noise_amount;
  float noise_size;
  int32_t noise_levels;
  float noise_phase;
  VBool real_world_scale;
  int32_t screen_width;
  int32_t screen_height;
};
static_assert(sizeof(UVGeneratorParams) == 29 * 4);
VREL_DESCRIBE(kUVGeneratorParamFields, UVGeneratorParams, VREL_FIELD(environment_mapping, Boolean),
              VREL_FIELD(environment_type, Integer), VREL_FIELD(map_channel, Integer),
              VREL_FIELD(surface_mapping, Integer), VREL_FIELD(show_on_back, Boolean),
              VREL_FIELD(offset_u, Scalar), VREL_FIELD(tiling_u, Scalar),
              VREL_FIELD(tile_u, Boolean), VREL_FIELD(mirror_u, Boolean),
              VREL_FIELD(offset_v, Scalar), VREL_FIELD(tiling_v, Scalar),
              VREL_FIELD(tile_v, Boolean), VREL_FIELD(mirror_v, Boolean),
              VREL_FIELD(angle_u, Scalar), VREL_FIELD(angle_v, Scalar), VREL_FIELD(angle_w, Scalar),
              VREL_FIELD(axis_plane, Integer), VREL_FIELD(wrapped_lookup, Boolean),
              VREL_FIELD(blur, Scalar), VREL_FIELD(blur_offset, Scalar),
              VREL_FIELD(noise_enabled, Boolean), VREL_FIELD(noise_animated, Boolean),
              VREL_FIELD(noise_amount, Scalar), VREL_FIELD(noise_size, Scalar),
              VREL_FIELD(noise_levels, Integer), VREL_FIELD(noise_phase, Scalar),
              VREL_FIELD(real_world_scale, Boolean), VREL_FIELD(screen_width, Integer),
              VREL_FIELD(screen_height, Integer));

enum SurfaceMapping : int32_t {
  kSurfaceMapChannel = 0,
  kSurfaceObjectXYZ = 1,
  kSurfaceVertexColor = 2,
  kSurfaceWorldXYZ = 3,
};

// The texture plane the placement maps onto; any other value is kAxisUV.
enum AxisPlane : int32_t { kAxisUV = 0, kAxisVW = 1, kAxisWU = 2 };

enum EnvironmentType : int32_t {
  kEnvSpherical = 1,
  kEnvCylindrical = 2,
  kEnvShrinkWrap = 3,
  kEnvScreen = 4,
  kEnvScreenSized = 5,
};

// Everything the placement matrices are built from. The matrices of a
// thread's block are reused only while all of it stays the same, so that
// one instance shading nodes with different texture matrices or axis
// planes gets each node's own matrices whatever thread shades it.
struct PlacementInputs {
  float angle_u = 0.0f, angle_v = 0.0f, angle_w = 0.0f;
  bool has_node_matrix = false;  // the node's matrix counts as absent when m[3][3] is 0
  float node_matrix[16] = {};    // column-vector layout, row by row
  int32_t axis_plane = 0;
  bool environment = false;
};

struct UVGeneratorThreadData {
  int32_t matrix_active;  // texture_matrix is not the identity
  int32_t matrix_valid;   // 0 until built for `built_from`
  float sin_angle_w, cos_angle_w;
  Affine43 texture_matrix;  // from placement to texture space
  Affine43 inverse_matrix;
  TextureSpaceContext context;
  RequestRecord default_request;  // all zero: colour, hit surface
  PlacementInputs built_from;
};

// The placement matrices for `in`, rebuilt only when it differs from what
// the block's matrices were built from (angles compared exactly, NaN always
// differing). With the scene's ignore-transforms flag both matrices are the
// identity and nothing is placed.
void uv_update_placement(UVGeneratorThreadData* td, const PlacementInputs& in,
                         bool ignore_transforms);

// Offsets, rotation (by the matrices, the axis plane or, for environment
// mappings, by angle_w alone) and tiling, about the placement centre.
void uv_placement_transform(const UVGeneratorParams& p, const UVGeneratorThreadData& td,
                            bool ignore_transforms, VVector* uvw, VVector* footprint);

// Octaves of lattice noise added to u and v (each from the other's value
// before the step). At most 31 octaves are summed; beyond them the terms
// vanish in float precision. A noise size of 0 distorts nothing.
void uv_noise_distortion(const UVGeneratorParams& p, VVector* uvw);
inline constexpr int kMaxNoiseOctaves = 31;

// (u, v, 0) and the footprint of the spherical, cylindrical and shrink-wrap
// projections of the world direction d; g is the angular footprint. False
// for another type.
bool environment_projection(int type, VVector d, float g, VVector* uvw, VVector* footprint);

// The intensity gradient in texture space by forward differences over the
// unblurred footprint (du, dv); (wu, wv) is the blurred footprint, whose
// zero component also gives a zero gradient. `intensity(u, v)` is called
// once at (u, v) and once more per non-zero component.
template <class Intensity>
VVector uv_bump_gradient(float u, float v, float du, float dv, float wu, float wv,
                         Intensity&& intensity) {
  const float i0 = intensity(u, v);
  float gx = 0.0f, gy = 0.0f;
  if (wu != 0.0f && du != 0.0f) gx = -(intensity(u + du, v) - i0) / du;
  if (wv != 0.0f && dv != 0.0f) gy = -(intensity(u, v + dv) - i0) / dv;
  return VVector{gx, gy, 0.0f};
}

}  // namespace vrel
