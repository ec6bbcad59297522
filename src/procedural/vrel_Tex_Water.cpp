// A solid water surface: circular sine waves from random centres, their
// layout drawn from a seed, summed and blending two colours, or the
// textures that replace them, in 8-bit fixed point.
#include <cmath>
#include <cstddef>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Water.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Maps the low 15 bits to [-1, 1): 0 gives -1, 16384 gives 0 and 32767 gives just under 1.
float centre_component(table_rng& rng) {
  return static_cast<float>(rng.draw() & 0x7FFF) * 0.00006103515625f - 1.0f;
}

// The weights divide by the largest wavelength: one that is not positive
// is read as 1.
float weight_divisor(float wavelength_max) { return wavelength_max > 0.0f ? wavelength_max : 1.0f; }

// The divisor of the wave sum: the number of waves.
float count_divisor(int32_t count) { return static_cast<float>(count < 1 ? 1 : count); }

}  // namespace

// The generator is consumed wave by wave, so one seed gives the same layout each time, and raising
// the count adds waves without changing the earlier ones.
void water_waves(const WaveLayout& layout, Wave* waves, int32_t count) {
  table_rng rng(static_cast<uint32_t>(layout.seed));
  // May be negative when the minimum exceeds the maximum; the wavelengths drawn below then still
  // lie between the two.
  const float span = layout.wavelength_max - layout.wavelength_min;
  for (int32_t i = 0; i < count; ++i) {
    Wave& w = waves[i];
    const float x = centre_component(rng);
    // A flat layout skips this draw and uses three per wave instead of four, so the same seed
    // gives different waves in the flat and the spherical layout.
    const float y = layout.flat ? 0.0f : centre_component(rng);
    const float z = centre_component(rng);
    // Dividing by the length puts the centre at the given radius: a direction of (0.6, 0, 0.8)
    // with radius 5 gives (3, 0, 4).
    const float len = std::sqrt(x * x + y * y + z * z);
    // A direction of length 0 leaves the centre at the origin.
    w.centre = len > 0.0f ? VVector{x / len * layout.radius, y / len * layout.radius,
                                    z / len * layout.radius}
                          : VVector{0.0f, 0.0f, 0.0f};
    // The draw becomes a fraction in [0, 1) of the span: with a minimum of 0.5, a maximum of 2.5
    // and a draw of 16384 the wavelength is 0.5 x 2 + 0.5 = 1.5.
    const float l =
        static_cast<float>(rng.draw() & 0x7FFF) * 0.000030517578125f * span + layout.wavelength_min;
    // A wavelength that is not positive makes no wave.
    const bool usable = l > 0.0f && std::isfinite(l);
    // A 0 marks the wave as one that water_value and water_gradient skip. Its draws have been made
    // by then, so later waves are unaffected.
    w.wavelength = usable ? l : 0.0f;
    // The speed counts cycles per unit of phase: a wave of the largest wavelength has speed 1, one
    // of a quarter of it has speed 2.
    w.speed = usable ? std::sqrt(weight_divisor(layout.wavelength_max) / l) : 0.0f;
  }
}

float water_value(const Wave* waves, int32_t count, const WaterSettings& s, VVector p) {
  const float divisor = weight_divisor(s.wavelength_max);
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const Wave& w = waves[i];
    // Written as a negated test so that a NaN wavelength is skipped as well; it also keeps the
    // division below from meeting a 0.
    if (!(w.wavelength > 0.0f)) continue;
    const float dx = p.x - w.centre.x, dy = p.y - w.centre.y, dz = p.z - w.centre.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The bracket is in whole cycles, turned to radians by kTwoPi. The phase is subtracted, so for
    // a positive speed the crests move outward as it grows.
    const double wave = std::sin(kTwoPi * (dist / w.wavelength - w.speed * s.phase));
    // The sine is moved to [0, 1] and weighted by wavelength over the largest wavelength: a sine
    // of 0 at wavelength 1 with a maximum of 4 adds 0.5 x 0.25 = 0.125.
    sum = static_cast<float>(sum + (wave + 1.0) * 0.5 * w.wavelength / divisor);
  }
  // The divisor is the full count, skipped waves included. A count of 0 divides by 1, so an empty
  // set of waves gives 0.
  return sum * s.amplitude / count_divisor(count);
}

// Sums, for each wave, the cosine along the unit direction from its centre, with the same
// wavelength weight, amplitude and count divisor as water_value.
VVector water_gradient(const Wave* waves, int32_t count, const WaterSettings& s, VVector p) {
  const float divisor = weight_divisor(s.wavelength_max);
  float gx = 0.0f, gy = 0.0f, gz = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const Wave& w = waves[i];
    if (!(w.wavelength > 0.0f)) continue;
    const float dx = p.x - w.centre.x, dy = p.y - w.centre.y, dz = p.z - w.centre.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    // At a wave's centre its direction, and so its gradient, is zero.
    if (!(dist > 0.0f)) continue;
    // The angle must stay the same as the one in water_value, or the bump would no longer line up
    // with the colour bands.
    const double c = std::cos(kTwoPi * (dist / w.wavelength - w.speed * s.phase));
    gx = static_cast<float>(gx + c * (dx / dist) * w.wavelength / divisor);
    gy = static_cast<float>(gy + c * (dy / dist) * w.wavelength / divisor);
    gz = static_cast<float>(gz + c * (dz / dist) * w.wavelength / divisor);
  }
  const float k = count_divisor(count);
  return {gx * s.amplitude / k, gy * s.amplitude / k, gz * s.amplitude / k};
}

}  // namespace vrel

namespace {

constexpr char kFile[] = "vrel_Tex_Water";

struct WaterParams {
  int32_t wave_count;
  float wave_radius;
  float wavelength_min;
  float wavelength_max;
  float amplitude;
  float phase;
  int32_t flat_distribution;
  int32_t seed;
  vrel::SolidSides sides;
  VTag coordinates;
  int32_t frame_buffer_value;
};
// Pins the layout described by the field table below; the struct, the table and evaluate have to
// change together.
static_assert(sizeof(WaterParams) == 88);
VREL_DESCRIBE(kWaterParamFields, WaterParams, VREL_FIELD(wave_count, Integer),
              VREL_FIELD(wave_radius, Scalar), VREL_FIELD(wavelength_min, Scalar),
              VREL_FIELD(wavelength_max, Scalar), VREL_FIELD(amplitude, Scalar),
              VREL_FIELD(phase, Scalar), VREL_FIELD(flat_distribution, Integer),
              VREL_FIELD(seed, Integer), VREL_SOLID_SIDES(sides), VREL_FIELD(coordinates, Tag),
              VREL_FIELD(frame_buffer_value, Integer));

// The waves follow the count in one block; the count is the one the waves
// were made for, whatever the parameter reads later.
struct WaterInstance {
  int32_t count;
  // The first wave lies directly behind this header, so the pointer is valid only for an object
  // allocated with room for the waves, as the init function does.
  const vrel::Wave* waves() const { return reinterpret_cast<const vrel::Wave*>(this + 1); }
  vrel::Wave* waves() { return reinterpret_cast<vrel::Wave*>(this + 1); }
};
// Guarantees that the address just past the header is suitably aligned for a Wave.
static_assert(sizeof(WaterInstance) % alignof(vrel::Wave) == 0);

WaterParams evaluate(VState* state, WaterParams* p) {
  using vrel::ev;
  WaterParams q;
  q.wave_count = ev(state, &p->wave_count);
  q.wave_radius = ev(state, &p->wave_radius);
  q.wavelength_min = ev(state, &p->wavelength_min);
  q.wavelength_max = ev(state, &p->wavelength_max);
  q.amplitude = ev(state, &p->amplitude);
  q.phase = ev(state, &p->phase);
  q.flat_distribution = ev(state, &p->flat_distribution);
  q.seed = ev(state, &p->seed);
  q.sides = vrel::evaluate_sides(state, &p->sides);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

// A view into the instance's block; it owns nothing and must not be kept past the instance.
struct Waves {
  const vrel::Wave* waves;
  int32_t count;
};

// Without instance data (no instance init ran) there are no waves.
Waves instance_waves(VState* state) {
  const auto* inst = vrel::instance_data<WaterInstance>(state);
  return inst ? Waves{inst->waves(), inst->count} : Waves{nullptr, 0};
}

// These three are read again on each call, while radius, seed, count, flatness and minimum
// wavelength take effect only at instance init. The largest wavelength counts in both places:
// there for the layout and speeds, here for the weights.
vrel::WaterSettings settings(const WaterParams& q) {
  return {q.wavelength_max, q.amplitude, q.phase};
}

VColor water_color(VState* state, const WaterParams& q, void* arg) {
  const Waves w = instance_waves(state);
  const VVector point = vrel::solid_point(state, q.coordinates, arg);
  float f = vrel::water_value(w.waves, w.count, settings(q), point);
  // An amplitude above 1 can carry the value past 1, so it is capped before the blend.
  if (f > 1.0f) f = 1.0f;
  return vrel::fixed_point_blend(q.sides.side1(state, arg), q.sides.side2(state, arg), f);
}

// Uses the direct gradient of the waves, not differences of the pattern, and does not consult the
// maps of the two sides.
VVector water_bump(VState* state, const WaterParams& q, void* arg) {
  const Waves w = instance_waves(state);
  const vrel::SolidCoordinates c =
      vrel::solid_coordinates(state, q.coordinates, arg, kXYZCoordAxes);
  const VVector g = vrel::water_gradient(w.waves, w.count, settings(q), c.point);
  // Dotting the gradient with each of the three coordinate axes carries it into object space, from
  // where it is converted to internal space.
  return vrel::object_gradient_to_internal(
      state, {vrel::dot(c.axis[0], g), vrel::dot(c.axis[1], g), vrel::dot(c.axis[2], g)});
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Water, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Water, kWaterParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Tex_Water_init(VState* state, WaterParams* p, VBool* inst_init) {
  // The waves depend on the parameters, so the call without them only asks for an init per
  // instance.
  if (!p) {
    *inst_init = 1;
    return;
  }
  using vrel::ev;
  const int32_t requested = ev(state, &p->wave_count);
  const int32_t count = vrel::water_wave_count(requested);
  // Only a request above the limit is reported: 20000 becomes 10000 with a warning, while -3
  // becomes 1 silently.
  if (requested > count)
    mi_warning("\"%s\": wave_count %d is more than %d; %d waves are made",
               vrel::shader_name(state, kFile), requested, vrel::kMaxWaves, count);
  // The seed and both wavelengths are placeholders here; all three are filled in before
  // water_waves reads the layout.
  vrel::WaveLayout layout{0, ev(state, &p->flat_distribution) != 0, ev(state, &p->wave_radius),
                          0.0f, 0.0f};
  layout.wavelength_max = ev(state, &p->wavelength_max);
  layout.wavelength_min = ev(state, &p->wavelength_min);
  // Header and waves share one allocation, sized by the limited count and not by the requested
  // one.
  const size_t bytes = sizeof(WaterInstance) + static_cast<size_t>(count) * sizeof(vrel::Wave);
  auto* inst = static_cast<WaterInstance*>(mi_mem_int_allocate(kFile, __LINE__, bytes));
  *vrel::instance_slot(state) = inst;
  // The count is stored with the waves because instance_waves takes its loop bound from here, not
  // from the parameter.
  inst->count = count;
  mi_lock(state->global_lock);
  layout.seed = ev(state, &p->seed);
  vrel::water_waves(layout, inst->waves(), count);
  mi_unlock(state->global_lock);
}

VREL_EXPORT void vrel_Tex_Water_exit(VState* state, WaterParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Tex_Water(VColor* result, VState* state, WaterParams* p, void* arg) {
  const WaterParams q = evaluate(state, p);
  // The lambdas hold q by reference and are meant to run only within this call.
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::Untouched,
      [&] { return water_color(state, q, arg); }, [&] { return water_bump(state, q, arg); });
}
