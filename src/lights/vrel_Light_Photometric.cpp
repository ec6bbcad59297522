// The photometric light: a lamp of a given luminous intensity, colour and
// emission distribution (isotropic, spot, diffuse, a measured web, a soft
// spot) on an emitter shape from the light's area definition, falling off
// with the square of the distance in metres, with a far fade, a projector
// map, shadow colour and density, exclusions per node, and the light
// parameters of diffuse, specular and ambient-only lighting. The same shader
// answers rays that see the light itself; photon emission and volume
// segments are in vrel_Light_Photometric_photons.cpp.
#include <algorithm>
#include <cstring>

#include "context/vrel_scene_data.h"
#include "frame/vrel_frame.h"
#include "lights/photometric.h"
#include "vrel/light_report.h"
#include "vrel/render_elements.h"
#include "vrel/texture_requests.h"

namespace vrel::photometric {

namespace {

// x held between two bounds given in either order.
float clamp_between(float x, float a, float b) {
  // Sorting the bounds lets callers pass centre minus and plus half an edge even when the edge
  // component is negative: x = 5 with bounds 2 and -2 gives 2.
  const float lo = std::fmin(a, b), hi = std::fmax(a, b);
  return x < lo ? lo : (x > hi ? hi : x);
}

// A null scale means identity, so callers with an unscaled light skip the matrix product.
VVector scaled(VVector v, const float* scale) { return scale ? transform(v, scale) : v; }

// The spot's power law with its exponent from the hotspot's cosine. A
// hotspot of 0 (cosine 1) or of half a turn and more has no power law:
// the spot then emits nothing, rather than infinite or undefined light.
float spot_power(float q, float cos_hotspot_half, float exponent) {
  // Callers compute the exponent before this test, and for a cosine of 1 it is log(0.5) / 0, an
  // infinity. Returning here keeps it out of pow. The negated comparisons also turn NaN into 0.
  if (!(cos_hotspot_half < 1.0f && cos_hotspot_half > 0.0f) || !(q > 0.0f)) return 0.0f;
  return std::pow(q, exponent);
}

}  // namespace

bool far_fade(float d, float s, float e, float* fade) {
  *fade = 1.0f;
  if (s == 0.0f || e == 0.0f) return true;
  // Testing the end first keeps the division below well defined: where s equals or exceeds e, a
  // distance past s is also past e and has already returned, so e - s is positive.
  if (d > e) return false;
  if (d > s) {
    // A smooth step from 1 at the start down to 0 at the end. With s = 2 and e = 6, d = 3 gives t
    // = 0.75 and a fade of 0.84375, and d = 4 gives 0.5.
    const float t = (e - d) / (e - s);
    *fade = (3.0f - 2.0f * t) * t * t;
  }
  return true;
}

float shaped_cosine(float k, float soften, float contrast, float contrast_scale,
                    float contrast_offset) {
  float k1 = k;
  // Blends the cosine with k * k * (2 - k), which keeps 0 and 1 in place and lowers the values
  // between: k = 0.5 becomes 0.375 at full softening.
  if (soften != 0.0f) k1 = soften * k * k * (2.0f - k) + (1.0f - soften) * k;
  // Here `contrast` is just a switch; the curve comes from the scale and offset that light_data
  // derived from the same parameter. They add up to 1, so a cosine of 1 stays 1.
  if (contrast != 0.0f) k1 = k1 / (k1 * contrast_scale + contrast_offset);
  return k1;
}

void shape_reference(const PhotometricLightData& d, VVector p, VVector* r, VVector* a) {
  const VVector o = d.light_origin;
  switch (static_cast<AreaType>(d.area_type)) {
    // Clamping p to the rectangle's extent gives its nearest x and y, and the reference lies
    // halfway from there to the origin. With the origin at 0 and edge_u.x = 4, p.x = 10 clamps to
    // 2 and the reference gets x = 1.
    case AreaType::Rectangle: {
      const float cx = clamp_between(p.x, o.x - d.edge_u.x / 2, o.x + d.edge_u.x / 2);
      const float cy = clamp_between(p.y, o.y - d.edge_v.y / 2, o.y + d.edge_v.y / 2);
      *r = *a = VVector{(cx + o.x) / 2, (cy + o.y) / 2, o.z / 2};
      return;
    }
    case AreaType::Disc: {
      const VVector q{p.x - o.x, p.y - o.y, -o.z};
      const float ql = length(q);
      // A point beyond the radius is pulled back to the rim, one within it is projected straight
      // onto the plane. With the origin at 0 and radius 1, p = (3, 4, -2) has ql = 5, so n is
      // (0.6, 0.8, 0) and the reference (0.3, 0.4, 0).
      const VVector n =
          ql > d.shape_radius && ql > 0.0f ? o + q * (d.shape_radius / ql) : VVector{p.x, p.y, 0};
      *r = *a = (n - o) / 2;
      return;
    }
    case AreaType::Cylinder: {
      const VVector ax = d.cylinder_axis;
      // The axis is taken along z when its y is 0 and along y otherwise, and p is clamped between
      // minus and plus that component. Unlike the other shapes, the cylinder keeps two points: the
      // halved one gives the direction for the distribution, the full one the distance for the
      // falloff.
      const VVector n = ax.y == 0.0f ? VVector{0, 0, clamp_between(p.z, -ax.z, ax.z)}
                                     : VVector{0, clamp_between(p.y, -ax.y, ax.y), 0};
      *r = (n - o) / 2;
      *a = n;
      return;
    }
    default: *r = *a = o;
  }
}

float distribution_factor(const PhotometricLightData& d, VVector dir) {
  // The light emits toward -z, so q is the cosine of the angle to the emission axis: 1 straight
  // ahead, 0 sideways, negative behind.
  const float q = -dir.z;
  switch (static_cast<Distribution>(d.distribution_type)) {
    case Distribution::Spot: {
      if (d.cos_falloff_half > q) return 0.0f;
      // Computed on each call from the hotspot, as the light has always done.
      const float ch = std::cos(d.hotspot / 2);
      // The exponent is chosen so that the factor is 0.5 at the edge of the hotspot. A hotspot of
      // 90 degrees has ch = 0.7071 and exponent 2, so q = 0.7071 gives 0.5 and q = 0.866 gives
      // 0.75.
      return spot_power(q, ch, std::log(0.5f) / std::log(ch));
    }
    case Distribution::Diffuse:
    // A web arrives here only without a profile tag, since light_factor looks the others up; it
    // then emits by the cosine, like a diffuse light.
    case Distribution::Web: return q > 0.0f ? q : 0.0f;
    case Distribution::SoftSpot: {
      if (d.cos_outer_edge > q) return 0.0f;
      float v = spot_power(q, d.cos_hotspot_half, d.spot_exponent);
      // Smooth fade between the falloff cosine and the outer edge. With hotspot and falloff
      // cosines 0.9 and 0.8 the width is 0.1 and the outer edge 0.7, so q = 0.75 gives a = 0.5 and
      // halves the light. A width of zero or less never gets here, because the outer edge test has
      // then already returned for such q.
      if (q < d.cos_falloff_half) {
        const float a = 1.0f - (d.cos_falloff_half - q) / d.cone_blend_width;
        v *= (3.0f - 2.0f * a) * a * a;
      }
      return v;
    }
    default: return 1.0f;
  }
}

VVector web_direction(const PhotometricLightData& d, VVector dir, const float* rotation) {
  // Normalised after the rotation, because web_angles reads the z component as a cosine and a
  // rotation matrix with scale in it would distort that.
  const VVector w = normalize(transform(dir, rotation));
  if (!d.profile_is_type_b) return w;
  // Both remappings only swap or negate components, so the unit length is kept. The direction (0,
  // 0, -1) becomes (0, 0, 1) with the alternative axes and (-1, 0, 0) without.
  return d.type_b_alt_axes ? VVector{w.y, w.x, -w.z} : VVector{w.z, w.y, w.x};
}

void web_angles(VVector w, float* horizontal, float* vertical) {
  *vertical = clamp(w.z, -1.0f, 1.0f);
  // On the vertical axis the azimuth is undefined; fixing it at 0 avoids atan2 returning plus or
  // minus pi for signed zeros. Negative angles are moved up a full turn: w = (0, -1, 0) gives
  // -1.571 and so 4.712.
  float h = w.x == 0.0f && w.y == 0.0f ? 0.0f : std::atan2(w.y, w.x);
  if (h < 0.0f) h += 6.2831855f;
  *horizontal = h;
}

float inverse_square(VVector p, VVector x, const float* scale, float m) {
  // The difference is scaled before its length is taken, so an uneven light scale counts along
  // each axis. A distance of 200 units at 0.01 metres per unit is 2 metres and yields 0.25.
  const float l = length(scaled(p - x, scale)) * m;
  return 1.0f / (l * l);
}

float rectangle_falloff(const PhotometricLightData& d, VVector p, VVector reference,
                        const float* scale, float m) {
  const VVector o = d.light_origin;
  // Rectangles with an edge component below this limit, and lights flagged linear, are handled as
  // a line along edge v further down.
  if (!d.linear_flag && d.edge_u.x >= 0.000002f && d.edge_v.y >= 0.000002f) {
    // Near the rectangle from its reference point, far away from its origin,
    // blended smoothly between 2 and 4 times its diagonal.
    const float w = 2.0f * length(d.edge_u + d.edge_v);
    const float r = length(p - o);
    if (r <= w) return inverse_square(p, reference, scale, m);
    // With edges 3 and 4 the diagonal is 5 and w is 10. At r = 15, t and s are both 0.5 and the
    // two falloffs count equally; at r = 10 and r = 20 the blend meets the plain formulas, so no
    // step shows.
    if (r < 2.0f * w) {
      const float t = (r - w) / w;
      const float s = (3.0f - 2.0f * t) * t * t;
      return inverse_square(p, reference, scale, m) * (1.0f - s) +
             inverse_square(p, o, scale, m) * s;
    }
    return inverse_square(p, o, scale, m);
  }
  // A line: the segment along edge v through the origin.
  const VVector start = o - d.edge_v / 2, end = o + d.edge_v / 2;
  const float len2 = dot(d.edge_v, d.edge_v);
  float dist;
  // An edge v of zero length would divide by zero below; start and end then coincide with the
  // origin, so one distance is enough.
  if (len2 == 0.0f) {
    dist = length(p - start);
  } else {
    // Position of p's projection along the edge, 0 at the start and 1 at the end. For an edge of
    // (0, 4, 0) centred on 0, p.y = 1 gives t = 0.75.
    const float t = dot(p - start, d.edge_v) / len2;
    if (t < 0.0f)
      dist = length(p - start);
    else if (t > 1.0f)
      dist = length(p - end);
    else
      dist = length(scaled(p - (start + d.edge_v * t), scale));
  }
  const float l = dist * m;
  return 1.0f / (l * l);
}

bool projector_uv(const PhotometricLightData& d, VVector v, float* u, float* w) {
  // The perspective mapping needs a cone well below half a turn, because the tangent of the half
  // angle grows without bound toward there. Wider cones and the other distributions use the cube
  // mapping. For a web, set_web has set `vertical_max` and `falloff` from the profile.
  const auto type = static_cast<Distribution>(d.distribution_type);
  if ((type == Distribution::Spot || type == Distribution::Web || type == Distribution::SoftSpot) &&
      d.vertical_max < 1.553343f) {
    // Perspective: the cone of the falloff angle fills the map.
    if (v.z == 0.0f) return false;
    // Scales the cone's edge to the border of the map. A falloff of 90 degrees gives k = 0.5, so v
    // = (1, 0, -1) lands on u = 1 and w = 0.5.
    const float k = 0.5f / std::tan(d.falloff / 2);
    *u = -k * v.x / v.z + 0.5f;
    *w = k * v.y / v.z + 0.5f;
  } else {
    // A cube map, the face chosen by the largest component.
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    // Each face turns v so that f.z is minus its largest component, which keeps both ratios within
    // -1 and 1 and the coordinates within 0 and 1. For v = (2, 1, 0), f is (0, 1, -2), giving u =
    // 0.5 and w = 0.25. Ties for the largest component fall through to a later face.
    VVector f;
    if (ax > ay && ax > az)
      f = v.x >= 0.0f ? VVector{v.z, v.y, -v.x} : VVector{-v.z, v.y, v.x};
    else if (ax <= ay && ay > az)
      f = v.y >= 0.0f ? VVector{v.x, v.z, -v.y} : VVector{v.x, -v.z, v.y};
    else
      f = v.z >= 0.0f ? VVector{-v.x, v.y, -v.z} : v;
    if (f.z == 0.0f) return false;
    *u = 0.5f - 0.5f * f.x / f.z;
    *w = 0.5f + 0.5f * f.y / f.z;
  }
  // A very small v.z can overflow the perspective ratio. The outputs are already written by then,
  // so callers must go by the return value.
  return std::isfinite(*u) && std::isfinite(*w);
}

float shadow_blend(float x, float k, float a, bool light_affects_shadow) {
  // Within 0 and 1 the density mixes the light with the shadow colour. For x = 2, k = 0.2 and a =
  // 0.5 the plain mode gives 1.1, the light-affected mode 1.2. Above 1 just the shadow colour
  // remains, scaled by a; a negative a takes the last line, which keeps x whole and adds the
  // colour's share.
  if (a >= 0.0f && a <= 1.0f)
    return light_affects_shadow ? x * (a * k + 1.0f - a) : (1.0f - a) * x + a * k;
  if (a > 1.0f) return light_affects_shadow ? x * a * k : a * k;
  return light_affects_shadow ? x * (a * k + 1.0f) : x + a * k;
}

void set_spot_cone(PhotometricLightData& d, float hotspot, float falloff, Distribution type) {
  d.distribution_type = static_cast<int32_t>(type);
  d.hotspot = hotspot;
  d.falloff = falloff;
  d.vertical_min = 0.0f;
  d.vertical_max = falloff / 2;
  d.horizontal_min = 0.0f;
  d.horizontal_max = 3.1415927f;
  d.cos_falloff_half = std::cos(falloff / 2);
  // The remaining fields are for the soft edge. A plain spot leaves them as they were, and
  // distribution_factor derives its exponent from `hotspot` instead.
  if (type != Distribution::SoftSpot) return;
  d.cos_hotspot_half = std::cos(hotspot / 2);
  d.cone_blend_width = d.cos_hotspot_half - d.cos_falloff_half;
  // The fade zone reaches as far beyond the falloff in cosine as the hotspot lies inside it, so
  // the light extends past the nominal falloff angle.
  d.cos_outer_edge = d.cos_falloff_half - d.cone_blend_width;
  d.spot_exponent = std::log(0.5f) / std::log(d.cos_hotspot_half);
}

float emitter_area(const PhotometricLightData& d) {
  const float sx = d.scale_matrix[0], sy = d.scale_matrix[5];
  const float m2 = d.meters_per_unit * d.meters_per_unit;
  const float r = d.shape_radius;
  // Types without an area keep 1, so visible_emitter's division by the area leaves their intensity
  // unchanged.
  float area = 1.0f;
  switch (static_cast<AreaType>(d.area_type)) {
    case AreaType::Rectangle: area = sx * d.edge_u.x * d.edge_v.y * sy * m2; break;
    case AreaType::Disc:
    case AreaType::Sphere: area = kPi * r * r * m2 * sx * sy; break;
    case AreaType::Cylinder:
      // The scaled axis length times 2r, without a factor of pi. Only the axis takes the light's
      // scale; the radius enters as it is.
      area = length(scaled(d.cylinder_axis, d.scale_is_identity ? nullptr : d.scale_matrix)) * 2 *
             r * m2;
      break;
    default: break;
  }
  // A shape without area shows as a point.
  return area > 0.0f && std::isfinite(area) ? area : 1.0f;
}

}  // namespace vrel::photometric

// ---------------------------------------------------------------------------
// Entry points.

using namespace vrel::photometric;
using vrel::ev;

namespace {

constexpr char kFile[] = "vrel_Light_Photometric";
// Caps the copy made by copy_exclusions: at 4 bytes a flag, an instance allocates at most 4 MiB
// for it.
constexpr int32_t kMaxExclusions = 1 << 20;
// Besides naming the instance, the mere presence of this key makes volume_sample treat the call as
// one without a surface.
constexpr char kLightInstanceKey[] = "KEY_4";
constexpr char kLightRecordKey[] = "miWMLD";

// The light instance of a light call: the state's, else the one a caller
// left in KEY_4.
VTag light_instance_of(VState* state) {
  if (state->light_instance) return state->light_instance;
  int size = 0;
  const void* key = mi_shaderstate_get(state, kLightInstanceKey, &size);
  VTag tag = 0;
  if (key && size >= static_cast<int>(sizeof tag)) std::memcpy(&tag, key, sizeof tag);
  return tag;
}

// Clears `ok` on failure and never sets it, so a series of queries can be checked once at its end.
float query_float(int code, VTag tag, bool* ok) {
  float f = 0.0f;
  if (!mi_query(code, nullptr, tag, &f, nullptr)) *ok = false;
  return f;
}

// A web with a profile: its emission ranges from the profile. False when the
// tag names no profile the renderer can describe.
bool set_web(PhotometricLightData& d, VTag profile) {
  if (!profile || mi_db_type(profile) != VDB_LIGHTPROFILE) return false;
  bool ok = true;
  const float h0 = query_float(VQ_LIGHTPROFILE_PHI_MIN, profile, &ok);
  const float h1 = query_float(VQ_LIGHTPROFILE_PHI_MAX, profile, &ok);
  const double c0 = query_float(VQ_LIGHTPROFILE_COSTHETA_MIN, profile, &ok);
  const double c1 = query_float(VQ_LIGHTPROFILE_COSTHETA_MAX, profile, &ok);
  // Nothing has been written to d so far, so a failed query leaves it unchanged for the diffuse
  // fallback in set_distribution.
  if (!ok) return false;
  constexpr double kPiD = 3.141592653589793;
  // Turns the profile's cosines into angles measured from the opposite pole: a cosine of -1 gives
  // 0, and 0 gives pi / 2. Clamping keeps a value slightly outside -1 to 1 from making acos return
  // NaN, and the swap below restores the order if the profile lists its limits the other way
  // round.
  float v0 = static_cast<float>(kPiD - std::acos(std::clamp(c0, -1.0, 1.0)));
  float v1 = static_cast<float>(kPiD - std::acos(std::clamp(c1, -1.0, 1.0)));
  if (v0 > v1) std::swap(v0, v1);
  d.distribution_type = static_cast<int32_t>(Distribution::Web);
  d.profile_tag = profile;
  d.vertical_min = v0;
  d.vertical_max = v1;
  d.horizontal_min = h0;
  d.horizontal_max = h1;
  // The projector's perspective mapping takes the cone that holds the
  // profile's emission.
  d.falloff = 2.0f * v1;
  return true;
}

void set_distribution(VState* state, PhotometricParams* in, PhotometricLightData& d) {
  const int32_t type = ev(state, &in->distribution);
  const float hotspot = ev(state, &in->hotspot_angle), falloff = ev(state, &in->falloff_angle);
  switch (static_cast<Distribution>(type)) {
    case Distribution::Spot:
    case Distribution::SoftSpot:
      set_spot_cone(d, hotspot, falloff, static_cast<Distribution>(type));
      return;
    case Distribution::Web:
      if (set_web(d, ev(state, &in->web_profile))) return;
      [[fallthrough]];  // without a profile, a web is a diffuse light
    case Distribution::Diffuse:
      // The profile tag stays 0 on this path, which later keeps light_factor from a lookup and
      // makes is_type_b_profile answer false.
      d.distribution_type = static_cast<int32_t>(Distribution::Diffuse);
      d.vertical_max = d.horizontal_max = 1.5707964f;
      return;
    default:
      d.distribution_type = static_cast<int32_t>(Distribution::Isotropic);
      d.vertical_max = d.horizontal_max = 3.1415927f;
  }
}

void set_shape(VState* state, VTag instance, PhotometricLightData& d) {
  VTag light = 0;
  // Without an instance, or if its item can't be queried, the data keeps its zeros: a point light
  // at the light-space origin.
  if (!instance || !mi_query(VQ_INST_ITEM, state, instance, &light, nullptr)) return;
  mi_query(VQ_LIGHT_ORIGIN, state, light, &d.light_origin, nullptr);
  int32_t area = 0;
  mi_query(VQ_LIGHT_AREA, state, light, &area, nullptr);
  d.area_type = area;
  switch (static_cast<AreaType>(area)) {
    case AreaType::Rectangle:
      mi_query(VQ_LIGHT_AREA_R_EDGE_U, state, light, &d.edge_u, nullptr);
      mi_query(VQ_LIGHT_AREA_R_EDGE_V, state, light, &d.edge_v, nullptr);
      break;
    case AreaType::Disc:
      mi_query(VQ_LIGHT_AREA_D_RADIUS, state, light, &d.shape_radius, nullptr);
      mi_query(VQ_LIGHT_AREA_D_NORMAL, state, light, &d.disc_normal, nullptr);
      d.disc_normal = vrel::normalize(d.disc_normal);
      break;
    case AreaType::Sphere:
      mi_query(VQ_LIGHT_AREA_S_RADIUS, state, light, &d.shape_radius, nullptr);
      break;
    case AreaType::Cylinder: {
      mi_query(VQ_LIGHT_AREA_C_RADIUS, state, light, &d.shape_radius, nullptr);
      mi_query(VQ_LIGHT_AREA_C_AXIS, state, light, &d.cylinder_axis, nullptr);
      const VVector a = d.cylinder_axis;
      // shape_reference clamps along either y or z, so an axis with an x part, or with both y and
      // z, has no matching case there.
      if (a.x != 0.0f || (a.y != 0.0f && a.z != 0.0f))
        mi_error("Cylinder light must be defined along y or z axis.");
      break;
    }
    default: break;
  }
}

// Whether a profile is an IES profile of photometric type B. Only records
// of the profile types are read; every pin is released.
bool is_type_b_profile(VTag profile) {
  if (!profile || mi_db_type(profile) != VDB_LIGHTPROFILE) return false;
  const auto* rec = static_cast<const VLightProfile*>(mi_db_access(profile));
  bool type_b = false;
  if (rec && rec->format == VLP_FORMAT_IES && mi_db_type(rec->data) == VDB_LIGHTPROFILE_DATA) {
    // The data's tag is copied so that access and unpin name the same element. The inner pin is
    // released first; the profile stays pinned while its record is in use.
    const VTag data = rec->data;
    if (const auto* pd = static_cast<const VLightProfileData*>(mi_db_access(data))) {
      type_b = pd->photometric_type == VLP_TYPE_B;
      mi_db_unpin(data);
    }
  }
  if (rec) mi_db_unpin(profile);
  return type_b;
}

// The exclusion flags copied out of the parameter block, as far as they lie
// inside it.
void copy_exclusions(VState* state, PhotometricParams* in, PhotometricLightData& d) {
  const vrel::ArrayRange r = vrel::array_range(
      state, ev(state, &in->exclusion_start), ev(state, &in->exclusion_count),
      offsetof(PhotometricParams, exclusion_slot), sizeof(int32_t), kMaxExclusions);
  // An empty range leaves the pointer null and the count 0. `excluded` tests an index against the
  // count before reading, so it needs no null check.
  if (r.count <= 0) return;
  // The instance data owns this block, and vrel_Light_Photometric_exit releases it.
  d.exclusion_values = static_cast<int32_t*>(
      mi_mem_int_allocate(kFile, __LINE__, sizeof(int32_t) * static_cast<size_t>(r.count)));
  for (int32_t k = 0; k < r.count; ++k)
    d.exclusion_values[k] = ev(state, &in->exclusion_slot + r.start + k);
  d.exclusion_count = r.count;
}

// The light's world scale along its axes, measured in the space of the
// light instance the light describes.
void measure_scale(VState* state, VTag instance, PhotometricLightData& d) {
  // The light-space conversions work from the instance in the state, which may differ from the one
  // found through KEY_4. It is swapped in for the measurement and must be put back before
  // returning.
  const VTag saved = state->light_instance;
  state->light_instance = instance;
  float s[3];
  const VVector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    VVector internal, world;
    // A unit axis taken from light space to world space has the scale as its length: an axis
    // stretched to twice its size gives 2, and rotation changes nothing.
    mi_vector_from_light(state, &internal, &axes[i]);
    mi_vector_to_world(state, &world, &internal);
    s[i] = vrel::length(world);
  }
  state->light_instance = saved;
  mi_matrix_ident(d.scale_matrix);
  // An exact test is enough: a scale that rounding moved slightly off 1 just goes through the
  // matrix, with nearly the same result.
  d.scale_is_identity = s[0] == 1.0f && s[1] == 1.0f && s[2] == 1.0f;
  if (!d.scale_is_identity) {
    d.scale_matrix[0] = s[0];
    d.scale_matrix[5] = s[1];
    d.scale_matrix[10] = s[2];
  }
}

// Builds the instance data from zeros, so whatever a helper skips stays 0 or null. The order
// counts in two places: set_distribution must store the profile tag before is_type_b_profile reads
// it, and the instance must be resolved before the shape and the scale are queried.
PhotometricLightData light_data(VState* state, PhotometricParams* in) {
  PhotometricLightData d{};
  ScopedSceneData scene(state);
  const VColor color = ev(state, &in->color), filter = ev(state, &in->filter_color);
  const float intensity = ev(state, &in->intensity);
  const VColor tint = scene->GetLightTint();
  d.light_color = {color.r * filter.r * intensity * tint.r, color.g * filter.g * intensity * tint.g,
                   color.b * filter.b * intensity * tint.b, 1.0f};
  d.is_black = d.light_color.r == 0.0f && d.light_color.g == 0.0f && d.light_color.b == 0.0f;
  // A contrast of 0 gives scale 0 and offset 1, which changes nothing. A contrast of 51 gives 0.75
  // in the bracket, scale 0.667 and offset 0.333, and shaped_cosine then raises a cosine of 0.5 to
  // 0.75.
  d.contrast_scale = 2.0f - 1.0f / (ev(state, &in->contrast) / 204.0f + 0.5f);
  d.contrast_offset = 1.0f - d.contrast_scale;
  d.soften = ev(state, &in->soften_diffuse_edge) / 100.0f;
  d.light_flags = (ev(state, &in->affect_diffuse) ? kAffectDiffuse : 0) |
                  (ev(state, &in->affect_specular) ? kAffectSpecular : 0);
  set_distribution(state, in, d);
  // With the host's conventions on, the scene's units replace the light's own parameters.
  if (scene->GetHostConventionsFlag()) {
    d.physical_scale = scene->GetPhysicalScale();
    d.meters_per_unit = scene->GetMetersPerUnit();
  } else {
    d.physical_scale = ev(state, &in->physical_scale);
    d.meters_per_unit = ev(state, &in->meters_per_unit);
  }
  // Both values end up in divisors, the scale directly and the metres through the squared
  // distance, so a zero is replaced by a default.
  if (d.physical_scale == 0.0f) d.physical_scale = 1500.0f;
  if (d.meters_per_unit == 0.0f) d.meters_per_unit = 1.0f;
  // 0.0019569471 is the float nearest 1/511.
  d.volume_range_sq =
      intensity / (d.physical_scale * 0.0019569471f) / (d.meters_per_unit * d.meters_per_unit);
  d.linear_flag = ev(state, &in->linear_shape) != 0;
  const VTag instance = light_instance_of(state);
  set_shape(state, instance, d);
  d.profile_is_type_b = is_type_b_profile(d.profile_tag);
  d.type_b_alt_axes = ev(state, &in->web_type_b_alt_axes) != 0;
  copy_exclusions(state, in, d);
  d.show_background = ev(state, &in->show_background) != 0;
  d.visible_multiplier = ev(state, &in->visible_multiplier);
  measure_scale(state, instance, d);
  return d;
}

// ---------------------------------------------------------------------------
// Per call.

// A light-ray call without a lit surface: a caller's KEY_4, or no primitive
// under a light, volume or photon-volume call.
bool volume_sample(VState* state) {
  // A true answer makes light_ray skip the exclusions, the cosine test and the report, which all
  // need a lit surface.
  if (mi_shaderstate_get(state, kLightInstanceKey, nullptr)) return true;
  if (state->pri || !state->parent) return false;
  int type = -1;
  if (!mi_query(VQ_FUNC_CALLTYPE, state->parent, 0, &type, nullptr)) return false;
  return type == VSHADER_LIGHT || type == VSHADER_VOLUME || type == VSHADER_PHOTONVOL;
}

bool excluded(VState* state, const PhotometricLightData& d) {
  int k;
  {
    // The inner block ends the node data's scope as soon as the index is read. A negative index,
    // or one at or past the count, is not excluded: with 3 flags, node 5 is lit.
    ScopedNodeData node(state);
    k = node->GetNodeIndex();
  }
  return k >= 0 && k < d.exclusion_count && d.exclusion_values[k] != 0;
}

// The cosine of the lit surface toward the light, k; false when the surface
// faces away. A light transform that scales unevenly bends the normal, which
// is then taken into light space.
bool surface_cosine(VState* state, VVector to_point, float* k) {
  float m[16];
  bool even = true;
  if (mi_query(VQ_INST_TRANSFORM, state, state->light_instance, m, nullptr)) {
    float c[3];
    // Squared lengths of the matrix columns. A scale of (1, 1, 2) gives 1, 1 and 4 and counts as
    // uneven. If the query fails, `even` stays true and the state's own cosine is used.
    for (int j = 0; j < 3; ++j) c[j] = m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j];
    even = c[0] == c[1] && c[1] == c[2];
  }
  if (even) {
    *k = state->dot_nd;
    return true;
  }
  VVector n;
  // The normal is brought into light space, where `to_point` already is. That vector runs from the
  // light to the surface, so the sign is flipped to make a facing surface positive.
  mi_normal_to_light(state, &n, &state->normal);
  *k = -vrel::dot(vrel::normalize(n), to_point);
  return *k >= 0.0f;
}

// Fills the light report and the light record of the caller, where they are
// present and large enough.
void report(VState* state, const PhotometricLightData& d, float k, VBool ambient_only,
            float contrast) {
  int size = 0;
  if (auto* r = static_cast<LightReport*>(mi_shaderstate_get(state, kLightReportKey, &size));
      r && size >= static_cast<int>(sizeof(LightReport))) {
    r->filled = 1;
    r->cosine = shaped_cosine(k, d.soften, contrast, d.contrast_scale, d.contrast_offset);
    r->ambient_only = ambient_only;
    r->light_flags = d.light_flags;
  }
  // Reset so that the size from the first lookup can't pass for the size of this record.
  size = 0;
  if (auto* rec = static_cast<char*>(mi_shaderstate_get(state, kLightRecordKey, &size));
      rec && size >= 28) {
    // An ambient-only light always reports full diffuse and no specular, whatever its two flags
    // say, and leaves the word at offset 24 alone.
    const float diffuse = ambient_only || (d.light_flags & kAffectDiffuse) ? 1.0f : 0.0f;
    const float specular = !ambient_only && (d.light_flags & kAffectSpecular) ? 1.0f : 0.0f;
    std::memcpy(rec + 12, &diffuse, 4);
    std::memcpy(rec + 16, &specular, 4);
    if (!ambient_only) {
      const int32_t flags = d.light_flags & kAffectSpecular;
      std::memcpy(rec + 24, &flags, 4);
    }
  }
}

}  // namespace

namespace vrel::photometric {

// The profile is unpinned after the value has been read, on the one path that pinned it; a failed
// access returns 0, meaning no light in that direction.
float profile_value(VTag profile, float horizontal, float vertical) {
  const void* p = mi_db_access(profile);
  if (!p) return 0.0f;
  const VVector at{0, 0, 0};
  const float f = mi_lightprofile_value(p, horizontal, vertical, &at, 1);
  mi_db_unpin(profile);
  return f;
}

float light_factor(VState* state, PhotometricParams* p, const PhotometricLightData& d,
                   VVector dir) {
  if (d.distribution_type != static_cast<int32_t>(Distribution::Web) || !d.profile_tag)
    return distribution_factor(d, dir);
  float h, v;
  // The rotation is evaluated on each call, not taken from the instance data like the rest of the
  // web's settings.
  web_angles(web_direction(d, dir, *vrel::eval(state, &p->web_rotation)), &h, &v);
  return profile_value(d.profile_tag, h, v);
}

VColor projector_color(VState* state, const PhotometricLightData& d, VVector v, VTag map) {
  VColor c{0, 0, 0, 0};
  float u, w;
  // Leaves before the state is touched, so this path has nothing to restore.
  if (!projector_uv(d, v, &u, &w)) return c;
  VVector coord{u, 1.0f - w, 0.0f};
  const VVector dir = state->dir, point = state->point;
  VVector* const tex = state->tex_list;
  const int32_t reflection = state->reflection_level, refraction = state->refraction_level;
  state->dir = vrel::normalize(v);
  // The texture list points at a local variable, so the old pointer must be back in place before
  // this function returns.
  state->tex_list = &coord;
  state->point = v;
  if (state->options) {
    // With both levels at their limits, a texture that respects the trace depth starts no further
    // reflection or refraction rays from the lookup.
    state->reflection_level = state->options->reflection_depth;
    state->refraction_level = state->options->refraction_depth;
  }
  RequestRecord request{kRequestColor, kCoordinateNone, 0};
  vrel::call_color_shader(&c, VSHADER_TEXTURE, state, map, &request);
  state->dir = dir;
  state->tex_list = tex;
  state->point = point;
  state->reflection_level = reflection;
  state->refraction_level = refraction;
  return c;
}

}  // namespace vrel::photometric

namespace {

void apply_shadow(VColor* result, VState* state, PhotometricParams* p,
                  const PhotometricLightData& d, VVector at) {
  const VColor s0 = *result;
  const float y0 = shadow_weight(s0);
  // A failed trace counts as full shadow.
  if (!mi_trace_shadow(result, state)) *result = VColor{0, 0, 0, 0};
  // An unlit sample would divide by zero when the transmitted share is computed.
  if (y0 == 0.0f) return;
  VColor k{0, 0, 0, 0};
  // The shadow colour is fetched only if the trace changed something. Otherwise t is 1 and the
  // density below 0, so k has no effect and the texture call is saved.
  if (result->r != s0.r || result->g != s0.g || result->b != s0.b) {
    const VTag map = ev(state, &p->use_shadow_color_map) ? ev(state, &p->shadow_color_map) : 0;
    k = map ? projector_color(state, d, at, map) : ev(state, &p->shadow_color);
  }
  // Dividing by the transmitted share undoes the shadow's darkening but keeps its tint, and the
  // blend then applies it anew with the density. White light halved by a shadow has t = 0.5 and is
  // restored to 1; with a black shadow colour, density 1 gives 0.5 again and density 0.5 gives
  // 0.75.
  const float t = shadow_weight(*result) / y0;
  // In full shadow no colour is left to restore, so a grey of the original weight takes its place.
  if (t == 0.0f) {
    result->r = result->g = result->b = y0;
  } else {
    result->r /= t;
    result->g /= t;
    result->b /= t;
  }
  const float a = (1.0f - t) * ev(state, &p->shadow_density);
  const bool affects = ev(state, &p->light_affects_shadow) != 0;
  result->r = shadow_blend(result->r, k.r, a, affects);
  result->g = shadow_blend(result->g, k.g, a, affects);
  result->b = shadow_blend(result->b, k.b, a, affects);
}

void scale_rgb(VColor* c, float f) {
  c->r *= f;
  c->g *= f;
  c->b *= f;
}

VBool light_ray(VColor* result, VState* state, PhotometricParams* p,
                const PhotometricLightData& d) {
  const float m = d.meters_per_unit;
  const float* scale = d.scale_is_identity ? nullptr : d.scale_matrix;
  VVector pl;
  mi_point_to_light(state, &pl, &state->point);
  const VVector o = d.light_origin;

  float fade = 1.0f;
  const float s = m * ev(state, &p->far_attenuation_start),
              e = m * ev(state, &p->far_attenuation_end);
  if (s != 0.0f && e != 0.0f) {
    // Scaled along the light's axes and then turned into metres, to match s and e.
    const float dist = vrel::length(scale ? transform(pl - o, scale) : pl - o) * m;
    if (!far_fade(dist, s, e, &fade)) return kOutside;
  }
  if (state->dist == 0.0) return kNoLight;
  const bool volume = volume_sample(state);
  if (!volume && d.exclusion_count > 0 && excluded(state, d)) return kNoLight;

  *result = d.light_color;
  VVector origin;
  mi_point_to_light(state, &origin, &state->org);
  // Runs from the light ray's origin to the lit point, both in light space; surface_cosine relies
  // on that direction.
  const VVector to_point = vrel::normalize(pl - origin);
  const VBool ambient_only = ev(state, &p->ambient_only);
  // For an ambient-only light dot_nd must become 1 before surface_cosine reads it. The report
  // comes before the distribution is evaluated, so callers get it even where the light then proves
  // to be zero.
  if (!volume) {
    if (ambient_only)
      state->dot_nd = 1.0f;
    else if (state->dot_nd < 0.0f)
      return kNoLight;
    float k;
    if (!surface_cosine(state, to_point, &k)) return kNoLight;
    report(state, d, k, ambient_only, ev(state, &p->contrast));
  }

  VVector reference, attenuation;
  shape_reference(d, pl, &reference, &attenuation);
  // The direction is taken from the shape's reference point, not from the origin, so a large
  // emitter shines differently on nearby points than a point light would.
  const float f = light_factor(state, p, d, vrel::normalize(pl - reference));
  // Returning here saves the falloff, the projector lookup and the shadow trace for points outside
  // the emission.
  if (f == 0.0f) {
    *result = VColor{0, 0, 0, 0};
    return kOutside;
  }
  scale_rgb(result, f);
  float g;
  switch (static_cast<AreaType>(d.area_type)) {
    case AreaType::Point: g = inverse_square(pl, o, scale, m); break;
    case AreaType::Rectangle: g = rectangle_falloff(d, pl, reference, scale, m); break;
    default: g = inverse_square(pl, attenuation, scale, m);
  }
  scale_rgb(result, g * fade);

  // Volume samples without a primitive get no projector colour.
  if (state->pri && ev(state, &p->use_projector_map))
    if (const VTag map = ev(state, &p->projector_map)) {
      const VColor c = projector_color(state, d, pl, map);
      result->r *= c.r;
      result->g *= c.g;
      result->b *= c.b;
    }
  // Must come before apply_shadow: the shadow colour is blended with light already in render
  // units, and scaling afterwards would dim that colour too.
  scale_rgb(result, 1.0f / d.physical_scale);

  if (!ev(state, &p->cast_shadows))
    state->volume = 0;
  else if (!ambient_only && state->pri)
    apply_shadow(result, state, p, d, pl);

  // Alpha carries the atmosphere's shadow strength, or 0 when it is off. The state's volume
  // survives only if both surface shadows and atmosphere shadows are on, since either branch can
  // clear it.
  if (ev(state, &p->atmosphere_shadows)) {
    result->a = ev(state, &p->atmosphere_opacity) * ev(state, &p->atmosphere_color_amount);
  } else {
    result->a = 0.0f;
    state->volume = 0;
  }
  return kLight;
}

VBool visible_emitter(VColor* result, VState* state, PhotometricParams* p,
                      const PhotometricLightData& d) {
  // A reflected view of a light that affects specular is left black, as its highlight already
  // comes from the light itself.
  if (state->type == VRAY_REFLECT && (d.light_flags & kAffectSpecular)) {
    result->r = result->g = result->b = 0.0f;
  } else {
    *result = d.light_color;
    VVector dir;
    mi_vector_to_light(state, &dir, &state->dir);
    // The ray runs toward the light, while light_factor expects the direction the light leaves in,
    // hence the minus sign.
    scale_rgb(result, light_factor(state, p, d, vrel::normalize(-dir)));
    // Spreads the intensity over the emitter, so of two lamps of equal intensity the smaller one
    // looks brighter.
    scale_rgb(result, 1.0f / emitter_area(d));
    if (d.visible_multiplier != 1.0f) scale_rgb(result, d.visible_multiplier);
  }
  if (d.show_background) {
    const uint8_t inverted = state->inv_normal;
    // The flag is cleared for the trace of what lies behind and put back afterwards, whether or
    // not the trace succeeds.
    state->inv_normal = 0;
    VColor behind{0, 0, 0, 0};
    if (mi_trace_transparent(&behind, state)) {
      result->r += behind.r;
      result->g += behind.g;
      result->b += behind.b;
    }
    state->inv_normal = inverted;
  }
  // Stored last, so the record holds the emitter together with the background seen through it.
  if (vrel::render_elements_active(state)) {
    ElementRecord rec;
    vrel::element_record_init(state, &rec);
    rec.result = *result;
    vrel::element_record_store(state, &rec);
  }
  return kLight;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Light_Photometric, 3)
VREL_DESCRIBE_SHADER(vrel_Light_Photometric, kPhotometricParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Light_Photometric_init(VState* state, PhotometricParams* in,
                                             VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__,
                           [&] { return light_data(state, in); });
}

VREL_EXPORT void vrel_Light_Photometric_exit(VState* state, PhotometricParams* in) {
  if (!in) return;
  // The exclusion copy goes first, because its pointer is lost once the instance data is released.
  if (const auto* d = vrel::instance_data<PhotometricLightData>(state); d && d->exclusion_values)
    mi_mem_int_release(kFile, __LINE__, d->exclusion_values);
  vrel::release_instance_data(state, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Light_Photometric(VColor* result, VState* state, PhotometricParams* p,
                                         void* arg) {
  if (!ev(state, &p->on)) return kNoLight;
  const auto* d = vrel::instance_data<PhotometricLightData>(state);
  // A black light ends here for every kind of ray, so it also shows no emitter.
  if (!d || d->is_black) return kNoLight;
  const int type = state->type;
  if (type == VRAY_PHOTON_EMIT || type == VRAY_PHOTON_EMIT_2 || type == VRAY_PHOTON_EMIT_3)
    return emit_photon(result, state, p, *d);
  // Called as a texture (a projector map wired to a light) or an element
  // shader, the fourth argument is that call's record, not a segment.
  const int call = state->call_type;
  // Tested before the light-ray case, because a segment can arrive with any ray type. An argument
  // that volume_segment_of turns down is ignored and the call goes on as usual.
  if (arg && call != VSHADER_TEXTURE && call != VSHADER_ELEMENT)
    if (const VolumeSegment* segment = volume_segment_of(state, arg))
      return light_volume_segment(result, state, p, *d, *segment);
  if (type == VRAY_LIGHT) return light_ray(result, state, p, *d);
  return visible_emitter(result, state, p, *d);
}
