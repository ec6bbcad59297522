// The photometric light: its parameter block, its instance data and the
// pure functions of its paths (distributions, falloffs, the emitter shapes,
// the projector mapping, the shadow colour, photon emission and the volume
// segment walk). The entry points are in vrel_Light_Photometric.cpp, photon
// emission and volume segments in vrel_Light_Photometric_photons.cpp.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"

namespace vrel::photometric {

// `distribution`; any other value behaves as isotropic.
enum class Distribution : int32_t { Isotropic = 0, Spot = 1, Diffuse = 2, Web = 3, SoftSpot = 4 };

// The light's area type (query 24).
enum class AreaType : int32_t { Point = 0, Rectangle = 1, Disc = 2, Sphere = 3, Cylinder = 4 };

// The light's return values.
enum LightResult : int32_t { kNoLight = 0, kLight = 1, kOutside = 2 };

struct PhotometricParams {
  VBool on;
  VBool cast_shadows;
  int32_t distribution;
  VColor filter_color;
  VColor color;
  float intensity;
  float far_attenuation_start;
  float far_attenuation_end;
  VColor shadow_color;
  float shadow_density;
  VBool use_shadow_color_map;
  VTag shadow_color_map;
  VBool light_affects_shadow;
  VBool atmosphere_shadows;
  float atmosphere_opacity;
  float atmosphere_color_amount;
  float contrast;
  float soften_diffuse_edge;
  VBool affect_diffuse;
  VBool affect_specular;
  VBool ambient_only;
  VBool use_projector_map;
  VTag projector_map;
  VBool show_background;
  float visible_multiplier;
  float hotspot_angle;
  float falloff_angle;
  VTag web_profile;
  float web_rotation[16];
  float physical_scale;
  float meters_per_unit;
  VBool web_type_b_alt_axes;
  VBool linear_shape;
  int32_t exclusion_start;
  int32_t exclusion_count;
  int32_t exclusion_slot;
};
static_assert(sizeof(PhotometricParams) == 240);
static_assert(offsetof(PhotometricParams, web_rotation) == 148);
VREL_DESCRIBE(kPhotometricParamFields, PhotometricParams, VREL_FIELD(on, Boolean),
              VREL_FIELD(cast_shadows, Boolean), VREL_FIELD(distribution, Integer),
              VREL_FIELD(filter_color, Color), VREL_FIELD(color, Color),
              VREL_FIELD(intensity, Scalar), VREL_FIELD(far_attenuation_start, Scalar),
              VREL_FIELD(far_attenuation_end, Scalar), VREL_FIELD(shadow_color, Color),
              VREL_FIELD(shadow_density, Scalar), VREL_FIELD(use_shadow_color_map, Boolean),
              VREL_FIELD(shadow_color_map, Tag), VREL_FIELD(light_affects_shadow, Boolean),
              VREL_FIELD(atmosphere_shadows, Boolean), VREL_FIELD(atmosphere_opacity, Scalar),
              VREL_FIELD(atmosphere_color_amount, Scalar), VREL_FIELD(contrast, Scalar),
              VREL_FIELD(soften_diffuse_edge, Scalar), VREL_FIELD(affect_diffuse, Boolean),
              VREL_FIELD(affect_specular, Boolean), VREL_FIELD(ambient_only, Boolean),
              VREL_FIELD(use_projector_map, Boolean), VREL_FIELD(projector_map, Tag),
              VREL_FIELD(show_background, Boolean), VREL_FIELD(visible_multiplier, Scalar),
              VREL_FIELD(hotspot_angle, Scalar), VREL_FIELD(falloff_angle, Scalar),
              VREL_FIELD(web_profile, Tag), VREL_FIELD(web_rotation, Matrix),
              VREL_FIELD(physical_scale, Scalar), VREL_FIELD(meters_per_unit, Scalar),
              VREL_FIELD(web_type_b_alt_axes, Boolean), VREL_FIELD(linear_shape, Boolean),
              VREL_ARRAY(exclusion, Integer));

struct PhotometricLightData {
  VColor light_color;
  int32_t is_black;
  int32_t light_flags;  // bit 0: affects diffuse, bit 1: affects specular
  float soften;
  float contrast_scale;
  float contrast_offset;
  float volume_range_sq;
  float vertical_min, vertical_max;
  float horizontal_min, horizontal_max;
  VVector light_origin;
  int32_t distribution_type;
  float hotspot, falloff;
  VTag profile_tag;
  float physical_scale;
  float meters_per_unit;
  int32_t linear_flag;
  float cos_falloff_half;
  float cos_hotspot_half;
  float cone_blend_width;
  float cos_outer_edge;
  float spot_exponent;
  int32_t profile_is_type_b;
  int32_t type_b_alt_axes;
  int32_t area_type;
  VVector edge_u, edge_v;
  float shape_radius;
  VVector disc_normal;
  VVector cylinder_axis;
  int32_t show_background;
  float visible_multiplier;
  float scale_matrix[16];
  int32_t scale_is_identity;
  int32_t exclusion_count;
  // A copy of the elements of `exclusion` (null when it is empty), released
  // with the instance data.
  int32_t* exclusion_values;
};

constexpr int32_t kAffectDiffuse = 1;
constexpr int32_t kAffectSpecular = 2;

// Applies the 3 x 3 part of a row-vector matrix, as mi_vector_transform does.
inline VVector transform(VVector v, const float* m) {
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

// ---------------------------------------------------------------------------
// The light-ray path.

// The fade of the far attenuation at distance d (metres) with start s and end
// e (metres); false beyond the end. Either of s, e at 0 disables the fade.
bool far_fade(float d, float s, float e, float* fade);

// The cone of a spot or soft-edged spot (`type`) from its full hotspot and
// falloff angles.
void set_spot_cone(PhotometricLightData& d, float hotspot, float falloff, Distribution type);

// The cosine handed to the light report: softened, then given contrast.
float shaped_cosine(float k, float soften, float contrast, float contrast_scale,
                    float contrast_offset);

// The reference point R (the light's direction toward p is p - R) and the
// attenuation point A of the emitter shape, p in light space.
void shape_reference(const PhotometricLightData& d, VVector p, VVector* r, VVector* a);

// The distribution factor of a light-space unit direction D (the light
// emits toward -z) for every distribution but a web with a profile.
float distribution_factor(const PhotometricLightData& d, VVector dir);

// The profile-space direction a web is looked up with: D turned by the web
// rotation and normalised, then, for type B profiles, remapped.
VVector web_direction(const PhotometricLightData& d, VVector dir, const float* rotation);
// The horizontal angle in [0, 2 pi) and the vertical argument of a
// profile-space direction, as the profile is looked up with them.
void web_angles(VVector w, float* horizontal, float* vertical);

// The rectangle falloff at p (light space); `scaled` is the light's scale
// (null: none) and m the metres per unit.
float rectangle_falloff(const PhotometricLightData& d, VVector p, VVector reference,
                        const float* scaled, float m);
// 1 / (|scaled(p - x)| m)^2.
float inverse_square(VVector p, VVector x, const float* scaled, float m);

// The texture coordinates (u, v) of the projector for a light-space vector
// V; false where V gives none (V.z = 0 for the perspective mapping, V = 0).
bool projector_uv(const PhotometricLightData& d, VVector v, float* u, float* w);

// The shadow colour blend: the shadowed result x (already divided by the
// transmitted share t), the shadow colour k, density and mode; per channel.
float shadow_blend(float x, float k, float a, bool light_affects_shadow);
// Weight of a colour for the shadow share.
inline float shadow_weight(const VColor& c) { return 0.263f * c.r + 0.655f * c.g + 0.082f * c.b; }

// The emitter's area in square metres for the visible emitter, 1 for a
// point and for a degenerate shape.
float emitter_area(const PhotometricLightData& d);

// ---------------------------------------------------------------------------
// Photon emission.

// The light-space emission point of a photon for the sample (s0, s1).
VVector emission_point(const PhotometricLightData& d, double s0, double s1);
// The cosine against +z and the azimuth of a photon direction for the
// sample (u0, u1); false when a web draw falls outside the profile.
bool emission_angles(const PhotometricLightData& d, double u0, double u1, double* cosine,
                     double* azimuth);

// ---------------------------------------------------------------------------
// Volume segments.

// The parts of a ray O + t D (light space) that the light reaches, as an
// ordered list of boundaries: lit intervals [b0, b1], [b2, b3] ...
struct LitIntervals {
  static constexpr int kMax = 6;
  double at[2 * kMax];
  int count = 0;             // of intervals
  bool whole_range = false;  // no cone: the influence sphere alone bounds the light
};

// Clips [0, end] to the influence sphere and the emission cone. False when
// nothing is lit.
bool lit_intervals(const PhotometricLightData& d, const double o[3], const double dir[3],
                   double end, LitIntervals* out);

// The stretches of a volume segment: black ones, and lit ones with the
// parameter of the point whose light stands for the stretch. The sink
// returns false to stop the walk.
struct StretchSink {
  virtual ~StretchSink() = default;
  virtual bool black(double start, double end) = 0;
  virtual bool lit(double start, double end, double sample_t) = 0;
};

// Walks [0, end] for n steps over the lit intervals: black stretches before
// and after, and in the lit intervals steps that grow with the square of
// their distance from the closest approach. Bounded by n whatever the
// boundaries are.
void walk_segment(const LitIntervals& lit, const double o[3], const double dir[3], double end,
                  int n, StretchSink& sink);

// ---------------------------------------------------------------------------
// Shared by the light's paths (they call the renderer).

// The relative value of a profile (pinned for the lookup) at a horizontal
// angle and vertical argument.
float profile_value(VTag profile, float horizontal, float vertical);
// The distribution factor of a light-space unit direction, webs included.
float light_factor(VState* state, PhotometricParams* p, const PhotometricLightData& d, VVector dir);
// The colour of the projector texture `map` for a light-space vector;
// (0, 0, 0, 0) where the mapping gives no coordinates or the call fails.
VColor projector_color(VState* state, const PhotometricLightData& d, VVector v, VTag map);

// Photon emission (ray types 9, 23, 24): the energy comes in `energy`.
VBool emit_photon(VColor* energy, VState* state, PhotometricParams* p,
                  const PhotometricLightData& d);

// The fourth argument of a volume shader's call: a segment of its ray.
struct VolumeSegment {
  void* caller;          // the caller's record
  float light_space[6];  // origin and direction in light space
  VVector origin;        // internal space
  VVector direction;
  float end;   // the segment runs from parameter 0 to here
  VTag light;  // the light instance
};
static_assert(offsetof(VolumeSegment, light_space) == 8);
static_assert(offsetof(VolumeSegment, origin) == 32);
static_assert(offsetof(VolumeSegment, direction) == 44);
static_assert(offsetof(VolumeSegment, end) == 56);
static_assert(offsetof(VolumeSegment, light) == 60);

// The segment a fourth argument carries, or null when it is not one the
// light can work with: a caller record with a step count, a callback in
// code the renderer loaded, a context record, a finite end and a light
// instance.
const VolumeSegment* volume_segment_of(VState* state, const void* arg);
// Hands the caller's callback the light along the segment, stretch by stretch.
VBool light_volume_segment(VColor* result, VState* state, PhotometricParams* p,
                           const PhotometricLightData& d, const VolumeSegment& segment);

}  // namespace vrel::photometric
