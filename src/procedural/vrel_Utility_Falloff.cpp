// `vrel_Utility_Falloff`: two colours, each optionally mixed with a map,
// blended by a falloff value that follows how the surface faces a chosen
// direction (towards or away, perpendicular or parallel, Fresnel), the
// light reaching it, or its distance; a curve may remap the value. Asked for
// a bump vector, it blends the maps' bump vectors by the same value.
#include "procedural/vrel_Utility_Falloff.h"

#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/light_iteration.h"
#include "texspace/frame_buffer_write.h"
#include "vrel/curve_request.h"
#include "vrel/texture_requests.h"

namespace vrel {

// Unpolarised Fresnel reflectance from the incident direction d and its mirror image r. Their
// difference lies along the normal, so k is the cosine of incidence and is not negative, whichever
// way the normal points. Head-on with n = 1.5: k = 1, g = 1.5, a = 0.25 / 12.5 = 0.02, b = 1, and
// the result is 0.04.
float fresnel_reflectance(VVector r, VVector d, float n) {
  const float k = dot(normalize(d - r), d);
  const float radicand = k * k + n * n - 1.0f;
  // A negative radicand, possible only for n below 1, is total internal reflection: with g = 0, a
  // is 0.5 and b is -1, which gives 1.
  const float g = radicand < 0.0f ? 0.0f : std::sqrt(radicand);
  // Here g + k would be 0 and the divisor of a with it, as at grazing incidence with n = 1.
  if (g == -k) return 0.0f;
  const float a = (g - k) * (g - k) / (2.0f * (g + k) * (g + k));
  const float b = (k * (g + k) - 1.0f) / (k * (g - k) + 1.0f);
  return a * (1.0f + b * b);
}

// Falls linearly from 1 at the near distance to 0 at the far one: with 10 and 30, a distance of 15
// gives 15 / 20 = 0.75. With extrapolation the line runs on, so 5 gives 1.25 and 40 gives -0.5.
float distance_blend(float d, float near_distance, float far_distance, bool extrapolate) {
  if (!extrapolate && d <= near_distance) return 1.0f;
  if (!extrapolate && d > far_distance) return 0.0f;
  const float span = far_distance - near_distance;
  // Matters for extrapolation, since with equal distances the two tests above otherwise settle any
  // ordinary d. A large finite value replaces the division by zero.
  if (span == 0.0f) return 10000.0f;
  return (far_distance - d) / span;
}

}  // namespace vrel

namespace {

using vrel::ev;
using vrel::FalloffDirection;
using vrel::FalloffType;

struct FalloffParams {
  VColor color1;
  float map1_amount;  // percent of map1 mixed into color1
  VTag map1;
  VBool map1_on;
  VColor color2;
  float map2_amount;
  VTag map2;
  VBool map2_on;
  int32_t falloff_type;    // FalloffType
  int32_t direction_type;  // FalloffDirection
  VBool ior_override_on;
  float ior;
  VBool distance_extrapolate;
  float near_distance;
  float far_distance;
  int32_t frame_buffer_value;
  VVector reference_position;  // world space
  VTag output;
  VTag mix_curve;
  VBool reference_position_off;
};
// Pins the layout described by the field table below, which lists the members in the same order.
static_assert(sizeof(FalloffParams) == 112);
VREL_DESCRIBE(kFalloffParamFields, FalloffParams, VREL_FIELD(color1, Color),
              VREL_FIELD(map1_amount, Scalar), VREL_FIELD(map1, Tag), VREL_FIELD(map1_on, Boolean),
              VREL_FIELD(color2, Color), VREL_FIELD(map2_amount, Scalar), VREL_FIELD(map2, Tag),
              VREL_FIELD(map2_on, Boolean), VREL_FIELD(falloff_type, Integer),
              VREL_FIELD(direction_type, Integer), VREL_FIELD(ior_override_on, Boolean),
              VREL_FIELD(ior, Scalar), VREL_FIELD(distance_extrapolate, Boolean),
              VREL_FIELD(near_distance, Scalar), VREL_FIELD(far_distance, Scalar),
              VREL_FIELD(frame_buffer_value, Integer), VREL_FIELD(reference_position, Vector),
              VREL_FIELD(output, Tag), VREL_FIELD(mix_curve, Tag),
              VREL_FIELD(reference_position_off, Boolean));

// The distance when the renderer gives none for an axis.
constexpr float kDefaultAxisDistance = 50.0f;

// The parameters, evaluated once at the start of each call.
struct Falloff {
  // Index 0 is the first side and index 1 the second, so the side functions below can serve both.
  VColor color[2];
  float map_amount[2];
  VTag map[2];
  VBool map_on[2];
  int32_t falloff_type;
  int32_t direction_type;
  VBool ior_override_on;
  float ior;
  VBool distance_extrapolate;
  float near_distance;
  float far_distance;
  int32_t frame_buffer_value;
  VVector reference_position;
  VTag output;
  VTag mix_curve;
  VBool reference_position_off;
};

Falloff evaluate(VState* state, FalloffParams* p) {
  // The initialisers are matched by position, so their order must follow the members of Falloff;
  // swapping two of the same type would still compile.
  return Falloff{{ev(state, &p->color1), ev(state, &p->color2)},
                 {ev(state, &p->map1_amount), ev(state, &p->map2_amount)},
                 {ev(state, &p->map1), ev(state, &p->map2)},
                 {ev(state, &p->map1_on), ev(state, &p->map2_on)},
                 ev(state, &p->falloff_type),
                 ev(state, &p->direction_type),
                 ev(state, &p->ior_override_on),
                 ev(state, &p->ior),
                 ev(state, &p->distance_extrapolate),
                 ev(state, &p->near_distance),
                 ev(state, &p->far_distance),
                 ev(state, &p->frame_buffer_value),
                 ev(state, &p->reference_position),
                 ev(state, &p->output),
                 ev(state, &p->mix_curve),
                 ev(state, &p->reference_position_off)};
}

// What the direction type measures: the direction, the value along it and
// the distance.
struct Direction {
  // The zeros remain when the direction type matches no case in direction_of.
  VVector d{0, 0, 0};
  float a = 0.0f;
  float dist = 0.0f;
};

// The internal-to-camera matrix with the first three rows scaled to unit
// length, so that it turns and moves but does not scale.
void camera_rotation(VState* state, float* m) {
  mi_query(VQ_TRANS_INTERNAL_TO_CAMERA, state, 0, m, nullptr);
  // Each row starts at a multiple of 4; the fourth, which holds the translation, is left alone. A
  // row of length 0 is kept as it is to avoid dividing by zero.
  for (int row = 0; row < 3; ++row) {
    float* r = m + 4 * row;
    const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (len != 0.0f)
      for (int c = 0; c < 3; ++c) r[c] /= len;
  }
}

float component(VVector v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

VVector axis(int k) {
  return VVector{k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
}

// Distance k of the renderer's answer to a query, or the default.
float queried_distance(VState* state, int code, VTag tag, int k) {
  float v[3] = {0, 0, 0};
  // A query that fails yields the default of 50.
  if (!mi_query(code, state, tag, v, nullptr)) return kDefaultAxisDistance;
  return v[k];
}

// Moves the normal and the point into camera space, then fills in the direction, the facing value
// and the distance for the chosen type. Only the distance blend uses the distance.
Direction direction_of(VState* state, const Falloff& f, VVector n) {
  Direction r;
  float m[16];
  camera_rotation(state, m);
  VVector nt, pt;
  mi_vector_transform(&nt, &n, m);
  mi_point_transform(&pt, &state->point, m);
  const int32_t type = f.direction_type;
  switch (static_cast<FalloffDirection>(type)) {
    case FalloffDirection::Viewing:
      mi_vector_transform(&r.d, &state->dir, m);
      // The ray runs towards the surface, so the sign is flipped to make a surface facing the
      // viewer positive, 1 when seen head-on.
      r.a = -vrel::dot(nt, r.d);
      r.dist = vrel::length(pt);
      break;
    case FalloffDirection::CameraX:
    case FalloffDirection::CameraY: {
      const int k = type == static_cast<int32_t>(FalloffDirection::CameraX) ? 0 : 1;
      // The two minus signs cancel, so the value is the normal's own component along the axis. The
      // distance is the point's signed coordinate, not a length.
      r.d = -axis(k);
      r.a = -vrel::dot(nt, r.d);
      r.dist = component(pt, k);
      break;
    }
    case FalloffDirection::Reference:
      if (f.reference_position_off) {
        // Without a reference position a fixed diagonal is used, and the distance is the length of
        // (-1, -1, -1).
        r.d = vrel::normalize(VVector{-1, -1, -1});
        r.dist = std::sqrt(3.0f);
      } else {
        VVector internal, ref;
        mi_point_from_world(state, &internal, &f.reference_position);
        mi_point_transform(&ref, &internal, m);
        r.d = ref - pt;
        // The length has to be taken before the vector is normalised on the next line.
        r.dist = vrel::length(r.d);
        r.d = vrel::normalize(r.d);  // a point at the reference itself stays zero
      }
      // No sign flip here, because this direction runs from the surface to the reference.
      r.a = vrel::dot(nt, r.d);
      break;
    case FalloffDirection::ObjectX:
    case FalloffDirection::ObjectY:
    case FalloffDirection::ObjectZ:
    case FalloffDirection::WorldX:
    case FalloffDirection::WorldY:
    case FalloffDirection::WorldZ: {
      // Relies on the six values being consecutive, object axes first and then world axes, each in
      // x, y, z order: WorldY is 4 past ObjectX, and 4 % 3 = 1 selects y.
      const bool object = type <= static_cast<int32_t>(FalloffDirection::ObjectZ);
      const int k = (type - static_cast<int32_t>(FalloffDirection::ObjectX)) % 3;
      const VVector a = axis(k);
      VVector internal, v;
      // The axis is taken as a camera-space vector and carried into object or world space for the
      // direction, whereas the value is simply the normal's component k in that space.
      mi_vector_from_camera(state, &internal, &a);
      if (object) {
        mi_vector_to_object(state, &r.d, &internal);
        mi_vector_to_object(state, &v, &n);
      } else {
        mi_vector_to_world(state, &r.d, &internal);
        mi_vector_to_world(state, &v, &n);
      }
      r.a = component(v, k);
      // The object distance is asked of the instance, so without one the default applies; the
      // world distance is asked with no tag.
      r.dist = object ? (state->instance
                             ? queried_distance(state, VQ_INST_FALLOFF_DIST, state->instance, k)
                             : kDefaultAxisDistance)
                      : queried_distance(state, VQ_FALLOFF_DIST_STATE, 0, k);
      break;
    }
  }
  return r;
}

// The light falling on the point from the lights that report affecting
// diffuse shading, each sample weighted by its cosine.
void light_falloff(VState* state, VTag light, LightReport* report, void* user) {
  int32_t call_type = 0;
  // Nothing is added during displacement, or when the call type cannot be found out.
  if (!mi_query(VQ_FUNC_CALLTYPE, state, 0, &call_type, nullptr) || call_type == VSHADER_DISPLACE)
    return;
  VColor sum{0, 0, 0, 0}, c;
  VVector dir;
  float cosine = 0.0f;
  int samples = 0;
  while (mi_sample_light(&c, &dir, &cosine, state, light, &samples)) {
    // A skipped light sample still counts in the number of samples, so it lowers the average
    // below.
    if (!(report->light_flags & kLightAffectsDiffuse)) continue;
    // A report that was not filled takes the cosine from the sampling call instead.
    if (!report->filled) report->cosine = cosine;
    sum += c * report->cosine;
  }
  if (samples <= 0) return;
  // Several samples of one light are averaged, so an area light counts once and not once per
  // sample.
  if (samples >= 2) sum *= 1.0f / static_cast<float>(samples);
  auto* acc = static_cast<VColor*>(user);
  // The accumulator is shared by all the lights of the loop, so each adds to it.
  acc->r += sum.r;
  acc->g += sum.g;
  acc->b += sum.b;
}

// The falloff value before the curve. A surface without a normal faces the
// ray for this call.
float falloff_value(VState* state, const Falloff& f) {
  // The normal in the state may be replaced during this call and is put back at the end; a new
  // early return would have to restore it too.
  const VVector saved = state->normal;
  if (saved.x == 0.0f && saved.y == 0.0f && saved.z == 0.0f) state->normal = -state->dir;
  const VVector n = state->normal;
  const Direction dir = direction_of(state, f, n);
  // This value stands when the falloff type matches no case below.
  float value = dir.a;
  switch (static_cast<FalloffType>(f.falloff_type)) {
    // Facing the direction (1) gives 0, perpendicular (0) gives 0.5 and facing away (-1) gives 1.
    case FalloffType::TowardsAway: value = 1.0f - (dir.a + 1.0f) * 0.5f; break;
    // The sign is dropped, so front and back are alike: 0 when the normal is parallel to the
    // direction, 1 when perpendicular.
    case FalloffType::PerpendicularParallel: value = 1.0f - std::fabs(dir.a); break;
    case FalloffType::Fresnel: {
      VVector nc;
      mi_vector_to_camera(state, &nc, &n);
      // Mirrors the direction about the normal; fresnel_reflectance recovers the cosine from the
      // pair.
      const VVector r = dir.d - 2.0f * vrel::dot(nc, dir.d) * nc;
      const float ior = f.ior_override_on ? f.ior : state->ior;
      // An index of 0 is read as 1, which makes g equal to k and the reflectance 0.
      value = vrel::fresnel_reflectance(r, dir.d, ior == 0.0f ? 1.0f : ior);
      break;
    }
    case FalloffType::Light: {
      // The light loop runs with an empty cache pointer, and the caller's pointer is put back
      // afterwards.
      void* const cache = state->cache;
      state->cache = nullptr;
      VColor acc{0, 0, 0, 0};
      vrel::for_each_light(state, light_falloff, &acc);
      state->cache = cache;
      // The mean of the three channels is not capped, so strong light can give a value above 1.
      value = (acc.r + acc.g + acc.b) / 3.0f;
      break;
    }
    case FalloffType::DistanceBlend:
      value = vrel::distance_blend(dir.dist, f.near_distance, f.far_distance,
                                   f.distance_extrapolate != 0);
      break;
  }
  state->normal = saved;
  return value;
}

float through_curve(VState* state, const Falloff& f, float value) {
  // Without a curve the value passes through unchanged, including values outside [0, 1].
  if (!f.mix_curve) return value;
  CurveRequest request = make_curve_request(0, value);
  vrel::call_scalar_shader(&value, VSHADER_TEXTURE, state, f.mix_curve, &request);
  return value;
}

// A map counts only if it is switched on, has a nonzero amount and is set; otherwise its shader is
// not called.
bool map_used(const Falloff& f, int side) {
  return f.map_on[side] && f.map_amount[side] != 0.0f && f.map[side];
}

// A side's colour with its map mixed in by the map's percentage.
VColor side_color(VState* state, const Falloff& f, int side, void* arg) {
  const VColor c = f.color[side];
  if (!map_used(f, side)) return c;
  VColor m;
  vrel::call_color_shader(&m, VSHADER_TEXTURE, state, f.map[side], arg);
  // At 50 percent, a colour of 0.2 and a map of 0.6 give 0.2 + 0.4 x 0.5 = 0.4. The percentage is
  // not limited, so above 100 it goes past the map's colour.
  return c + (m - c) * (f.map_amount[side] / 100.0f);
}

// A side's bump vector: its map's, times the map's percentage.
VVector side_gradient(VState* state, const Falloff& f, int side, void* arg) {
  // A side without a usable map contributes a zero vector, which flattens the blend towards that
  // side.
  VVector g{0, 0, 0};
  if (!map_used(f, side)) return g;
  vrel::call_vector_shader(&g, VSHADER_TEXTURE, state, f.map[side], arg);
  return g * (f.map_amount[side] / 100.0f);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Falloff, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Falloff, kFalloffParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_Utility_Falloff(VColor* result, VState* state, FalloffParams* p, void* arg) {
  const Falloff f = evaluate(state, p);
  // The write comes before the request kind is looked at, so it happens for colour and vector
  // requests alike.
  vrel::frame_buffer_write(state, f.frame_buffer_value);
  const int32_t kind = request_kind_of(arg);
  const float value = falloff_value(state, f);
  // Any kind other than colour or mono is answered as a vector.
  if (kind != kRequestColor && kind != kRequestMono) {
    const VVector g1 = side_gradient(state, f, 0, arg);
    const VVector g2 = side_gradient(state, f, 1, arg);
    // A value of 0 gives the first side and 1 the second; values beyond that range extrapolate.
    // Both sides are evaluated whatever the value is.
    VVector v = g1 + (g2 - g1) * through_curve(state, f, value);
    // The output shader runs last and is handed the blended vector in its result.
    if (f.output) vrel::call_vector_shader(&v, VSHADER_TEXTURE, state, f.output, arg);
    *result = VColor{v.x, v.y, v.z, 1.0f};
    return 1;
  }
  // Both sides are evaluated before the curve is applied, and the blend covers all channels of the
  // colour, as the vector branch does for its components.
  const VColor s1 = side_color(state, f, 0, arg);
  const VColor s2 = side_color(state, f, 1, arg);
  *result = s1 + (s2 - s1) * through_curve(state, f, value);
  if (f.output) vrel::call_shader(result, VSHADER_TEXTURE, state, f.output, arg);
  return 1;
}
