// Two further answers of the photometric light: photons when the renderer
// asks the light for them, and the light along the segments of a ray that a
// volume shader hands it with a callback.
#include <algorithm>
#include <cstring>

#include "frame/vrel_frame.h"
#include "lights/photometric.h"

namespace vrel::photometric {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = 6.2831855f;

}  // namespace

VVector emission_point(const PhotometricLightData& d, double s0, double s1) {
  const VVector o = d.light_origin;
  const double r = d.shape_radius;
  switch (static_cast<AreaType>(d.area_type)) {
    case AreaType::Rectangle:
      return o + d.edge_u * static_cast<float>(s0 - 0.5) + d.edge_v * static_cast<float>(s1 - 0.5);
    case AreaType::Disc: {
      // The disc lies in the light-space plane z = 0.
      const double angle = kTwoPi * s0, radius = std::sqrt(s1) * r;
      return {static_cast<float>(o.x + radius * std::cos(angle)),
              static_cast<float>(o.y + radius * std::sin(angle)), 0.0f};
    }
    case AreaType::Sphere: {
      const double z = 1 - 2 * s0, w = std::sqrt(std::max(1 - z * z, 0.0)), angle = kTwoPi * s1;
      return {static_cast<float>(o.x + r * w * std::cos(angle)),
              static_cast<float>(o.y + r * w * std::sin(angle)), static_cast<float>(o.z + r * z)};
    }
    case AreaType::Cylinder: {
      const double angle = kTwoPi * s1;
      const VVector a = d.cylinder_axis;
      const double x = o.x + r * std::cos(angle);
      if (a.y == 0.0f)
        return {static_cast<float>(x), static_cast<float>(o.y + r * std::sin(angle)),
                static_cast<float>(o.z + 2 * (s0 - 0.5) * a.z)};
      return {static_cast<float>(x), static_cast<float>(o.y + 2 * (s0 - 0.5) * a.y),
              static_cast<float>(o.z + r * std::sin(angle))};
    }
    default: return o;
  }
}

bool emission_angles(const PhotometricLightData& d, double u0, double u1, double* cosine,
                     double* azimuth) {
  double c = 0, phi = u1 * kTwoPiF;
  switch (static_cast<Distribution>(d.distribution_type)) {
    case Distribution::Isotropic: c = 2 * u0 - 1; break;
    case Distribution::Spot: c = (1 - d.cos_falloff_half) * u0 - 1; break;
    case Distribution::Diffuse: c = -u0; break;
    case Distribution::Web: {
      c = 2 * u0 - 1;
      const double vertical = 3.141592653589793 - std::acos(c);
      if (!(vertical >= d.vertical_min && vertical <= d.vertical_max)) return false;
      phi = d.horizontal_min + (d.horizontal_max - d.horizontal_min) * u1;
      break;
    }
    case Distribution::SoftSpot: c = (1 - d.cos_outer_edge) * u0 - 1; break;
    default: phi = 0; break;
  }
  *cosine = c;
  *azimuth = phi;
  return true;
}

namespace {

// Roots of a t^2 + b t + c = 0 inside (lo, hi), a discriminant within 1e-9
// of 0 counting as one (a tangent), as for the influence sphere; appends
// them to `out`.
void roots_inside(double a, double b, double c, double lo, double hi, double* out, int* n) {
  auto keep = [&](double t) {
    if (t > lo && t < hi) out[(*n)++] = t;
  };
  if (std::fabs(a) < 1e-12) {
    if (b != 0) keep(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < -1e-9) return;
  if (disc < 1e-9) {
    keep(-b / (2 * a));
    return;
  }
  const double s = std::sqrt(disc);
  keep((-b - s) / (2 * a));
  keep((-b + s) / (2 * a));
}

// The cosine of the angle between O + t D and the light's -z axis.
double cone_cosine(const double o[3], const double dir[3], double t) {
  const double p[3] = {o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2]};
  const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return len > 0 ? -p[2] / len : 1.0;
}

// Clips [t0, t1] to the directions between the inner and outer cone about
// the light's -z axis: the parameters where the line crosses either cone
// split the interval, and a test between them keeps the lit pieces.
bool clip_to_cone(const PhotometricLightData& d, const double o[3], const double dir[3], double t0,
                  double t1, LitIntervals* out) {
  const bool outer = d.vertical_max <= 3.1405926f, inner = d.vertical_min >= 0.001f;
  const double cos_outer = std::cos(double{d.vertical_max}),
               cos_inner = std::cos(double{d.vertical_min});
  auto lit = [&](double t) {
    const double c = cone_cosine(o, dir, t);
    return (!outer || c >= cos_outer - 1e-6) && (!inner || c <= cos_inner + 1e-6);
  };
  double cuts[6];
  int n = 0;
  cuts[n++] = t0;
  const double oo = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
  const double od = o[0] * dir[0] + o[1] * dir[1] + o[2] * dir[2];
  const double dd = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  for (int k = 0; k < 2; ++k) {
    if (k == 0 ? !outer : !inner) continue;
    // (P . z)^2 = cos^2 |P|^2 over P = O + t D: both nappes of the cone.
    const double c = k == 0 ? cos_outer : cos_inner, c2 = c * c;
    roots_inside(dir[2] * dir[2] - c2 * dd, 2 * (o[2] * dir[2] - c2 * od), o[2] * o[2] - c2 * oo,
                 t0, t1, cuts, &n);
  }
  for (int i = 2; i < n; ++i)  // at most four crossings: sorted in place
    for (int j = i; j > 1 && cuts[j - 1] > cuts[j]; --j) std::swap(cuts[j - 1], cuts[j]);
  cuts[n++] = t1;
  out->count = 0;
  if (t0 == t1) {
    if (lit(t0)) {
      out->at[0] = out->at[1] = t0;
      out->count = 1;
    }
    return out->count > 0;
  }
  for (int i = 0; i + 1 < n; ++i) {
    const double a = cuts[i], b = cuts[i + 1];
    if (!(b > a) || !lit(0.5 * (a + b))) continue;
    if (out->count > 0 && out->at[2 * out->count - 1] == a) {
      out->at[2 * out->count - 1] = b;  // continues the previous piece
    } else if (out->count < LitIntervals::kMax) {
      out->at[2 * out->count] = a;
      out->at[2 * out->count + 1] = b;
      ++out->count;
    }
  }
  return out->count > 0;
}

}  // namespace

bool lit_intervals(const PhotometricLightData& d, const double o[3], const double dir[3],
                   double end, LitIntervals* out) {
  out->count = 0;
  out->whole_range = false;
  const double dd = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  const double a = 2 * dd;
  const double b = -2 * (o[0] * dir[0] + o[1] * dir[1] + o[2] * dir[2]);
  const double e = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - d.volume_range_sq;
  // A ray without direction (or with NaN in it) meets nothing.
  if (!(a > 0) || !(end >= 0)) return false;
  const double disc = b * b - 2 * a * e;
  double t0, t1;
  if (!(disc >= -1e-9)) return false;
  if (disc < 1e-9) {
    // The ray touches the sphere.
    double t;
    if (b == 0) {
      if (e != 0) return false;
      t = 0;
    } else {
      t = -e / b;
    }
    if (!(t >= 0 && t <= end)) return false;
    t0 = t1 = t;
  } else {
    const double s = std::sqrt(disc);
    t0 = (b - s) / a;
    t1 = (b + s) / a;
    if (t1 < 0) return false;
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, end);
    if (!(t0 <= t1)) return false;
  }
  if (d.vertical_min < 0.001f && d.vertical_max > 3.1405926f) {
    out->whole_range = true;
    out->at[0] = t0;
    out->at[1] = t1;
    out->count = 1;
    return true;
  }
  // The parts inside the emission cone about the light's -z axis.
  return clip_to_cone(d, o, dir, t0, t1, out);
}

void walk_segment(const LitIntervals& lit, const double o[3], const double dir[3], double end,
                  int n, StretchSink& sink) {
  if (lit.count <= 0 || n < 1) {
    sink.black(0, end);
    return;
  }
  const double t0 = lit.at[0], t1 = lit.at[2 * lit.count - 1];
  if (!std::isfinite(t0) || !std::isfinite(t1)) {
    sink.black(0, end);
    return;
  }
  if (!lit.whole_range && t0 != 0 && !sink.black(0, t0)) return;
  if (t1 > t0) {
    const double dd = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
    double tc = dd > 0 ? -(o[0] * dir[0] + o[1] * dir[1] + o[2] * dir[2]) / dd : 0;
    // Step k0 starts at t0, step k0 - n ends at t1; S(k) grows as k^3, so
    // steps grow with the square of their distance from tc. S is taken in
    // double: its integer form overflows for long walks.
    auto S = [](double k) { return k * (k + 1) * (2 * k + 1); };
    int k0;
    if (n == 1) {
      tc = std::clamp(tc, t0, t1);
      k0 = tc < t1 ? 0 : 1;  // one step, its sample at the closest approach
    } else if (tc <= t0) {
      tc = t0;
      k0 = 0;
    } else if (tc >= t1) {
      tc = t1;
      k0 = n;
    } else {
      k0 = static_cast<int>((tc - t0) * n / (t1 - t0) + 0.5);
      k0 = std::clamp(k0, 1, n - 1);
    }
    const double k_before = k0 > 0 && tc > t0 ? S(k0) / (tc - t0) : 1.0;
    const double k_after = k0 < n && t1 > tc ? S(n - k0) / (t1 - tc) : 1.0;
    auto boundary = [&](int i) {
      if (i == k0) return t0;
      if (i == k0 - n) return t1;
      return i >= 0 ? tc - S(i) / k_before : tc + S(-i) / k_after;
    };
    double start = t0;
    int piece = 0;  // the lit interval the walk is in or before
    for (int i = k0 - 1; i >= k0 - n; --i) {
      const double b = std::max(boundary(i), start);
      // Before the closest approach the step's end stands for it, after it
      // the step's start; a single step takes the closest approach itself.
      const double sample = n == 1 ? tc : (i >= 0 ? b : boundary(i + 1));
      // The step's pieces inside lit intervals; gaps between them are skipped.
      double from = start;
      while (piece < lit.count && from < b) {
        const double lo = lit.at[2 * piece], hi = lit.at[2 * piece + 1];
        if (from < lo) from = std::min(lo, b);
        if (from >= b) break;
        const double to = std::min(hi, b);
        if (to > from && !sink.lit(from, to, sample)) return;
        from = to;
        if (to >= hi) ++piece;
      }
      start = b;
    }
  } else if (!sink.black(t0, t1)) {
    return;  // a lit interval of no length has no light
  }
  if (t1 < end) sink.black(t1, end);
}

// ---------------------------------------------------------------------------
// Photon emission.

namespace {

// The light-space direction of a profile-space one: the web rotation undone
// (its inverse when it has one) after the type B axes.
VVector light_from_profile(const PhotometricLightData& d, VVector w, const float* m) {
  if (d.profile_is_type_b) w = d.type_b_alt_axes ? VVector{w.y, w.x, -w.z} : VVector{w.z, w.y, w.x};
  // The rows of the 3 x 3 part, and its inverse by cofactors.
  const double a[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!(std::fabs(det) > 1e-12)) return normalize(transform(w, m));
  const double inv[3][3] = {{c00 / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
                             (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
                            {c01 / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
                             (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
                            {c02 / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
                             (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det}};
  // Row vector times the inverse.
  const VVector v{static_cast<float>(w.x * inv[0][0] + w.y * inv[1][0] + w.z * inv[2][0]),
                  static_cast<float>(w.x * inv[0][1] + w.y * inv[1][1] + w.z * inv[2][1]),
                  static_cast<float>(w.x * inv[0][2] + w.y * inv[1][2] + w.z * inv[2][2])};
  return normalize(v);
}

}  // namespace

VBool emit_photon(VColor* energy, VState* state, PhotometricParams* p,
                  const PhotometricLightData& d) {
  double s[2] = {0.5, 0.5};
  mi_sample(s, state, 2);
  const VVector at = emission_point(d, s[0], s[1]);
  mi_point_from_light(state, &state->org, &at);

  const bool web = d.distribution_type == static_cast<int32_t>(Distribution::Web) && d.profile_tag;
  const float* rotation = web ? *vrel::eval(state, &p->web_rotation) : nullptr;
  VVector dir{0, 0, 0};
  float g = 0.0f;
  // At most 101 draws for a direction the light emits into; a web draw
  // outside the profile counts and keeps what came before.
  for (int draw = 0; draw < 101; ++draw) {
    double u[2] = {0.5, 0.5};
    mi_sample(u, state, 2);
    double c, phi;
    if (!emission_angles(d, u[0], u[1], &c, &phi)) continue;
    const double sn = std::sqrt(std::max(0.0, 1 - c * c));
    const VVector w{static_cast<float>(std::cos(phi) * sn), static_cast<float>(std::sin(phi) * sn),
                    static_cast<float>(c)};
    if (web) {
      // Drawn in profile space: the profile is read with the direction as it
      // is, and the photon leaves along it taken back into light space.
      float h, v;
      web_angles(w, &h, &v);
      g = profile_value(d.profile_tag, h, v);
      dir = light_from_profile(d, w, rotation);
    } else {
      g = distribution_factor(d, w);
      dir = w;
    }
    if (g > 0.0f) break;
  }
  VVector out;
  mi_vector_from_light(state, &out, &dir);
  state->dir = normalize(out);

  VColor f{g, g, g, 0};
  if (ev(state, &p->use_projector_map))
    if (const VTag map = ev(state, &p->projector_map)) {
      const VColor c = projector_color(state, d, dir, map);
      f = VColor{g * c.r, g * c.g, g * c.b, 0};
    }
  const float q = (f.r + f.g + f.b) / 3.0f;
  double x = 1.0;
  mi_sample(&x, state, 1);
  // Russian roulette by the mean factor keeps the expected energy.
  if (q > x) {
    const VColor e{f.r * energy->r / q, f.g * energy->g / q, f.b * energy->b / q, energy->a};
    mi_photon_light(&e, state);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Volume segments.

namespace {

constexpr int32_t kMaxSteps = 100000;

// The caller's record: the step count, the scale, the callback and its context.
struct CallerFields {
  int32_t steps;
  float scale;
  void* callback;
  const char* context;
};

using SegmentCallback = VBool (*)(VColor* light_result, void* context, void* caller, void* segment,
                                  float start, float end, VColor* light, float weight);

CallerFields caller_fields(const void* caller) {
  const auto* c = static_cast<const char*>(caller);
  CallerFields f;
  std::memcpy(&f.steps, c + 4, 4);
  std::memcpy(&f.scale, c + 28, 4);
  std::memcpy(&f.callback, c + 64, sizeof(void*));
  std::memcpy(&f.context, c + 72, sizeof(void*));
  return f;
}

// Hands the stretches of the walk to the caller's callback.
class CallbackSink : public StretchSink {
 public:
  CallbackSink(VColor* result, VState* state, const PhotometricLightData& d,
               const VolumeSegment& segment, const CallerFields& caller, const double o[3],
               const double dir[3])
      : result_(result),
        state_(state),
        d_(d),
        segment_(segment),
        caller_(caller),
        o_(o),
        dir_(dir) {
    length_ = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  }

  bool black(double start, double end) override {
    VColor none{0, 0, 0, 0};
    return call(start, end, &none, 1.0f);
  }

  bool lit(double start, double end, double t) override {
    if (t != sample_t_) {
      sample_t_ = t;
      const VVector q{static_cast<float>(o_[0] + t * dir_[0]),
                      static_cast<float>(o_[1] + t * dir_[1]),
                      static_cast<float>(o_[2] + t * dir_[2])};
      light_ = arriving_light(q);
      const VVector qm = q * d_.meters_per_unit;
      weight_ = 1e-7f / std::fmax(dot(qm, qm), 1e-7f);
    }
    const float k = static_cast<float>((end - start) * length_) * caller_.scale * caller_.scale;
    VColor c{light_.r * k, light_.g * k, light_.b * k, 0};
    return call(start, end, &c, weight_);
  }

 private:
  bool call(double start, double end, VColor* light, float weight) {
    auto* cb = reinterpret_cast<SegmentCallback>(caller_.callback);
    return cb(result_, const_cast<char*>(caller_.context), segment_.caller,
              const_cast<float*>(segment_.light_space), static_cast<float>(start),
              static_cast<float>(end), light, weight) != 0;
  }

  // The light of the segment's light instance at a light-space point: its
  // samples averaged, as for a point in free space.
  VColor arriving_light(VVector q) {
    VState* s = state_;
    const VVector point = s->point;
    void* const pri = s->pri;
    const VTag instance = s->light_instance;
    s->pri = nullptr;
    s->light_instance = segment_.light;
    mi_point_from_light(s, &s->point, &q);
    VColor sum{0, 0, 0, 0}, c;
    int count = 0;
    while (mi_sample_light(&c, nullptr, nullptr, s, segment_.light, &count)) {
      sum.r += c.r;
      sum.g += c.g;
      sum.b += c.b;
    }
    if (count > 1) sum = sum * (1.0f / static_cast<float>(count));
    s->point = point;
    s->pri = pri;
    s->light_instance = instance;
    return sum;
  }

  VColor* result_;
  VState* state_;
  const PhotometricLightData& d_;
  const VolumeSegment& segment_;
  const CallerFields& caller_;
  const double* o_;
  const double* dir_;
  double length_;
  double sample_t_ = -1;
  VColor light_{0, 0, 0, 0};
  float weight_ = 1.0f;
};

}  // namespace

const VolumeSegment* volume_segment_of(VState* state, const void* arg) {
  const auto* s = static_cast<const VolumeSegment*>(arg);
  // The segment's own words first: a record that is not a segment (the
  // request a network hands its root, say) names no light instance, and its
  // first words are no caller record to read through.
  if (!std::isfinite(s->end) || s->end < 0.0f) return nullptr;
  VTag item = 0;
  if (mi_db_type(s->light) != VDB_INSTANCE ||
      !mi_query(VQ_INST_ITEM, state, s->light, &item, nullptr) || mi_db_type(item) != VDB_LIGHT)
    return nullptr;
  if (!s->caller) return nullptr;
  const CallerFields c = caller_fields(s->caller);
  if (c.steps < 1 || !c.callback || !c.context) return nullptr;
  int32_t trusted = 0;
  if (!mi_query(VQ_CODE_ADDRESS, state, 0, &trusted, c.callback) || !trusted) return nullptr;
  return s;
}

VBool light_volume_segment(VColor* result, VState* state, PhotometricParams* p,
                           const PhotometricLightData& d, const VolumeSegment& segment) {
  if (state->type == VRAY_LIGHT && !ev(state, &p->atmosphere_shadows)) return 1;
  CallerFields caller = caller_fields(segment.caller);
  caller.steps = std::min(caller.steps, kMaxSteps);
  int32_t in_light_space;
  std::memcpy(&in_light_space, caller.context + 100, 4);
  VVector o, dir;
  if (in_light_space) {
    o = {segment.light_space[0], segment.light_space[1], segment.light_space[2]};
    dir = {segment.light_space[3], segment.light_space[4], segment.light_space[5]};
  } else {
    const VTag instance = state->light_instance;
    state->light_instance = segment.light;
    mi_point_to_light(state, &o, &segment.origin);
    mi_vector_to_light(state, &dir, &segment.direction);
    state->light_instance = instance;
  }
  const double od[3] = {o.x, o.y, o.z}, dd[3] = {dir.x, dir.y, dir.z};
  CallbackSink sink(result, state, d, segment, caller, od, dd);
  LitIntervals lit;
  if (!lit_intervals(d, od, dd, segment.end, &lit))
    sink.black(0, segment.end);
  else
    walk_segment(lit, od, dd, segment.end, caller.steps, sink);
  return 1;
}

}  // namespace vrel::photometric
