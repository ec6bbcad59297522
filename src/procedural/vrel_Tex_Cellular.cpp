// A solid cellular texture: cells around random feature points in a cell
// colour (varied per cell, or a texture), the divisions between them in two
// division colours, optionally summed over octaves. Its bump vector comes
// from the offsets to the nearest points, faded near the cell borders.
#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Cellular.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

// Added to each coordinate before the division by the size, so at size 2 the lattice moves by 500
// units. Colour and bump both go through offset_point; shifting one without the other would pull
// the relief away from the cells.
constexpr float kCellOffset = 1000.0f;
// Half-width of the band around the low and high thresholds over which the
// bump offsets fade in and out.
constexpr float kBumpBand = 0.2f;

// Each result of cellular_blend passes through here, so the alpha of the cell and division colours
// never reaches the output.
VColor opaque(VColor c) { return {c.r, c.g, c.b, 1.0f}; }

// The distances of the n nearest points at q: summed over octaves when the
// texture is fractal.
void distances(const CellularSettings& s, VVector q, float octaves, int n, float* F, int32_t* ID,
               VVector* D, float smoothing) {
  // Without fractal, the octaves and the lacunarity have no effect. F, and ID and D where given,
  // need room for n entries; callers pass null for the one they do not read.
  if (s.fractal)
    fractal_cellular_distances(q.x, q.y, q.z, octaves, s.lacunarity, n, F, ID, D, smoothing);
  else
    cellular_distances(q.x, q.y, q.z, n, F, ID, D, smoothing);
}

}  // namespace

VVector offset_point(VVector p) { return p + VVector{kCellOffset, kCellOffset, kCellOffset}; }

// Turns raw parameters into the values used per sample, with the divisions and differences worked
// out beforehand.
CellularSettings cellular_settings(const CellularParams& p) {
  CellularSettings s;
  // Any cell type other than Circular counts as chips, including values outside the enumeration.
  s.chips = p.cell_type != static_cast<int32_t>(CellType::Circular);
  s.fractal = p.fractal;
  s.adaptive = p.adaptive_iterations;
  s.iterations = p.iterations;
  // Points are divided by the size, so exactly 0 is replaced by a tiny value; other sizes pass
  // unchanged.
  s.size = p.size == 0.0f ? 0.0001f : p.size;
  s.lacunarity = 2.0f - p.roughness;
  // Used by the bump path alone; cellular_sample passes a smoothing of 0.
  s.smoothing = p.bump_smoothing * 0.7f;
  s.low = p.threshold_low;
  s.mid = p.threshold_mid;
  s.high = p.threshold_high;
  s.low_to_mid = p.threshold_mid - p.threshold_low;
  s.mid_to_high = p.threshold_high - p.threshold_mid;
  s.spread = s.chips ? p.spread * 0.5f : p.spread;
  s.variation = p.variation / 50.0f;
  // Centres the brightness factor on 1. A variation of 25 gives a range of 0.5 and a base of 0.75,
  // so a random value of 0.5 yields 0.5 * 0.5 + 0.75 = 1.
  s.variation_base = 1.0f - 0.5f * (p.variation / 50.0f);
  return s;
}

// Returns the value that cellular_blend compares with the thresholds, and the identifier of the
// nearest point, which picks the cell's variation.
CellSample cellular_sample(const CellularSettings& s, VVector point) {
  const VVector q = offset_point(point) / s.size;
  float F[2];
  int32_t ID[2] = {0, 0};
  if (s.chips) {
    distances(s, q, s.iterations, 2, F, ID, nullptr, 0.0f);
    // The two nearest distances are equal on the border between cells, so the value is 1 there and
    // falls towards the inside. Distances 0.3 and 0.5 with a spread of 0.4 give 1 - 0.2 / 0.4 =
    // 0.5. Deep inside a cell it can drop below 0.
    return {1.0f - (F[1] - F[0]) / s.spread, ID[0]};
  }
  distances(s, q, s.iterations, 1, F, ID, nullptr, 0.0f);
  // Here the value is 0 at the feature point and grows outwards, giving round cells.
  return {F[0] / s.spread, ID[0]};
}

VColor vary_cell_color(const CellularSettings& s, VColor cell, int32_t id) {
  // Written as a negated test so that a NaN variation, like zero or a negative one, leaves the
  // colour alone.
  if (!(s.variation > 0.0f)) return cell;
  const float w = cell_random(id) * s.variation + s.variation_base;
  return {clamp(cell.r * w, 0.0f, 1.0f), clamp(cell.g * w, 0.0f, 1.0f),
          clamp(cell.b * w, 0.0f, 1.0f), cell.a};
}

// Where o lies on its ramp, from low to mid or from mid to high. With thresholds 0.2, 0.6 and 1.0,
// o = 0.3 gives 0.1 / 0.4 = 0.25 on the first ramp and o = 0.8 gives 0.5 on the second. Colour and
// bump share it, so their blends use the same positions.
float division_position(const CellularSettings& s, float o) {
  // Thresholds that coincide make a step.
  if (o < s.mid) return s.low_to_mid != 0.0f ? (o - s.low) / s.low_to_mid : 1.0f;
  // When mid and high coincide, o equal to both arrives here; the test avoids 0 / 0 and selects
  // the far end of the ramp.
  return s.mid_to_high != 0.0f ? (o - s.mid) / s.mid_to_high : 1.0f;
}

VColor cellular_blend(const CellularSettings& s, float o, const VColor& cell,
                      const VColor& division1, const VColor& division2) {
  // Both outer tests are strict, so o equal to low or high goes through the ramps, at position 0
  // or 1 when the thresholds are distinct and ascending.
  if (o < s.low) return opaque(cell);
  if (o > s.high) return opaque(division2);
  const float t = division_position(s, o);
  return opaque(o < s.mid ? mix(cell, division1, t) : mix(division1, division2, t));
}

// The point must already carry the cell offset, unlike in cellular_sample, which adds it itself.
// footprint2 is the squared length of the footprint.
CellBump cellular_bump_value(const CellularSettings& s, VVector p, float footprint2) {
  float octaves = s.iterations;
  if (s.fractal && s.adaptive) {
    // A smaller footprint gets more octaves, held between 1 and 20: 3 iterations give 6 at a
    // squared footprint of 0.5, and 30, cut to 20, at 0.1.
    octaves = s.iterations / footprint2;
    octaves = octaves < 1.0f ? 1.0f : (octaves > 20.0f ? 20.0f : octaves);
    // NaN, as from 0 / 0, fails both comparisons above and would otherwise reach the octave sum.
    if (!(octaves == octaves)) octaves = 1.0f;
  }
  const VVector q = p / s.size;
  // Three entries because the chips branch asks for three points, although its formulas read the
  // first two.
  float F[3];
  VVector D[3];
  float r;
  VVector g;
  if (s.chips) {
    distances(s, q, octaves, 3, F, nullptr, D, s.smoothing);
    r = (F[1] - F[0]) / s.spread;
    g = (D[1] - D[0]) / s.spread;
  } else {
    distances(s, q, octaves, 2, F, nullptr, D, s.smoothing);
    r = F[0] / s.spread;
    g = D[0] / s.spread;
  }
  const VVector zero{0.0f, 0.0f, 0.0f};
  // Tested before the high band, so it wins where the two overlap. From low to low + 0.2 the
  // vector grows from nothing to full strength: with low at 0.1, r = 0.15 gives a quarter of g.
  // The height returned is 0, not r.
  if (r < s.low + kBumpBand) {
    if (r < s.low) return {0.0f, zero};
    return {0.0f, g * ((r - s.low) / kBumpBand)};
  }
  // This band starts at high and runs outwards. With high at 0.7, r = 0.75 keeps three quarters of
  // g, and beyond 0.9 nothing is left. The height returned is 1 throughout.
  if (r > s.high) {
    if (r > s.high + kBumpBand) return {1.0f, zero};
    return {1.0f, g * (1.0f - (r - s.high) / kBumpBand)};
  }
  return {r, g};
}

}  // namespace vrel

namespace {

constexpr char kFile[] = "vrel_Tex_Cellular";

struct CellularShaderParams {
  VColor cell_color;
  VColor division_color1;
  VColor division_color2;
  VTag cell_map;
  VTag division_map1;
  VTag division_map2;
  VBool cell_map_on;
  VBool division_map1_on;
  VBool division_map2_on;
  float variation;
  float size;
  float spread;
  float threshold_low;
  float threshold_mid;
  float threshold_high;
  int32_t cell_type;
  VBool fractal;
  float iterations;
  float roughness;
  float bump_smoothing;
  VBool adaptive_iterations;
  VTag coordinates;
  VTag output;
  int32_t frame_buffer_value;
};
// 33 values of four bytes. A new member has to be added to the field list below and to evaluate as
// well.
static_assert(sizeof(CellularShaderParams) == 132);
VREL_DESCRIBE(kCellularParamFields, CellularShaderParams, VREL_FIELD(cell_color, Color),
              VREL_FIELD(division_color1, Color), VREL_FIELD(division_color2, Color),
              VREL_FIELD(cell_map, Tag), VREL_FIELD(division_map1, Tag),
              VREL_FIELD(division_map2, Tag), VREL_FIELD(cell_map_on, Boolean),
              VREL_FIELD(division_map1_on, Boolean), VREL_FIELD(division_map2_on, Boolean),
              VREL_FIELD(variation, Scalar), VREL_FIELD(size, Scalar), VREL_FIELD(spread, Scalar),
              VREL_FIELD(threshold_low, Scalar), VREL_FIELD(threshold_mid, Scalar),
              VREL_FIELD(threshold_high, Scalar), VREL_FIELD(cell_type, Integer),
              VREL_FIELD(fractal, Boolean), VREL_FIELD(iterations, Scalar),
              VREL_FIELD(roughness, Scalar), VREL_FIELD(bump_smoothing, Scalar),
              VREL_FIELD(adaptive_iterations, Boolean), VREL_FIELD(coordinates, Tag),
              VREL_FIELD(output, Tag), VREL_FIELD(frame_buffer_value, Integer));

CellularShaderParams evaluate(VState* state, CellularShaderParams* p) {
  using vrel::ev;
  CellularShaderParams q;
  q.cell_color = ev(state, &p->cell_color);
  q.division_color1 = ev(state, &p->division_color1);
  q.division_color2 = ev(state, &p->division_color2);
  q.cell_map = ev(state, &p->cell_map);
  q.division_map1 = ev(state, &p->division_map1);
  q.division_map2 = ev(state, &p->division_map2);
  q.cell_map_on = ev(state, &p->cell_map_on);
  q.division_map1_on = ev(state, &p->division_map1_on);
  q.division_map2_on = ev(state, &p->division_map2_on);
  q.variation = ev(state, &p->variation);
  q.size = ev(state, &p->size);
  q.spread = ev(state, &p->spread);
  q.threshold_low = ev(state, &p->threshold_low);
  q.threshold_mid = ev(state, &p->threshold_mid);
  q.threshold_high = ev(state, &p->threshold_high);
  q.cell_type = ev(state, &p->cell_type);
  q.fractal = ev(state, &p->fractal);
  q.iterations = ev(state, &p->iterations);
  q.roughness = ev(state, &p->roughness);
  q.bump_smoothing = ev(state, &p->bump_smoothing);
  q.adaptive_iterations = ev(state, &p->adaptive_iterations);
  q.coordinates = ev(state, &p->coordinates);
  q.output = ev(state, &p->output);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

vrel::CellularSettings settings(const CellularShaderParams& q) {
  // Passed by position, so the order must follow the members of CellularParams; swapping two
  // floats would still compile.
  return vrel::cellular_settings({q.variation, q.size, q.spread, q.threshold_low, q.threshold_mid,
                                  q.threshold_high, q.cell_type, q.fractal != 0, q.iterations,
                                  q.roughness, q.bump_smoothing, q.adaptive_iterations != 0});
}

VColor cellular_color(VState* state, const CellularShaderParams& q, const vrel::CellularSettings& s,
                      void* arg) {
  using vrel::side_color;
  const VVector point = vrel::solid_point(state, q.coordinates, arg);
  // All three sides are fetched before the sample is known, so this happens even where the blend
  // will use a single one.
  const VColor cell = side_color(state, q.cell_map, q.cell_map_on, q.cell_color, arg);
  const VColor d1 = side_color(state, q.division_map1, q.division_map1_on, q.division_color1, arg);
  const VColor d2 = side_color(state, q.division_map2, q.division_map2_on, q.division_color2, arg);
  const vrel::CellSample c = vrel::cellular_sample(s, point);
  // The variation applies to the cell side before blending, whether its colour came from a map or
  // the parameter; the division colours are not varied.
  VColor result = vrel::cellular_blend(s, c.o, vrel::vary_cell_color(s, cell, c.id), d1, d2);
  // The output shader is called with the blended colour already in result.
  if (q.output) vrel::call_shader(&result, VSHADER_TEXTURE, state, q.output, arg);
  return result;
}

// One side of the division blends in bump mode: a map's mono intensity and
// bump vector, or intensity 1 and no vector.
vrel::SideGradient bump_side(VState* state, VTag map, RequestRecord* local) {
  if (!map) return {1.0f, {0.0f, 0.0f, 0.0f}};
  return vrel::map_gradient(state, map, local, kRequestMono, vrel::MapIntensity::Average);
}

VVector cellular_bump(VState* state, const CellularShaderParams& q, const vrel::CellularSettings& s,
                      void* arg) {
  // A map that is switched off or not attached becomes 0, so the tests below need to look at the
  // tag alone.
  const VTag mc = vrel::map_usable(q.cell_map, q.cell_map_on) ? q.cell_map : 0;
  const VTag m1 = vrel::map_usable(q.division_map1, q.division_map1_on) ? q.division_map1 : 0;
  const VTag m2 = vrel::map_usable(q.division_map2, q.division_map2_on) ? q.division_map2 : 0;
  const vrel::SolidCoordinates c =
      vrel::solid_coordinates(state, q.coordinates, arg, kXYZCoordFootprint | kXYZCoordAxes);
  const VVector f = c.footprint;
  const vrel::CellBump b =
      vrel::cellular_bump_value(s, vrel::offset_point(c.point), vrel::dot(f, f));
  // Stays the answer outside the thresholds when the side there has no usable map.
  VVector result = b.g;
  auto map_vector = [&](VTag map) {
    VColor v;
    // The caller's own request is passed on, so the map answers in the mode in which this texture
    // was called.
    vrel::call_color_shader(&v, VSHADER_TEXTURE, state, map, arg);
    return VVector{v.r, v.g, v.b};
  };
  if (b.h < s.low) {
    if (mc) result = map_vector(mc);
  } else if (b.h > s.high) {
    if (m2) result = map_vector(m2);
  } else {
    // Between the thresholds the vector is expressed by its components along the three axes
    // requested above, before the map gradients are combined with it.
    result = {vrel::dot(c.axis[0], b.g), vrel::dot(c.axis[1], b.g), vrel::dot(c.axis[2], b.g)};
    RequestRecord local = vrel::local_request(arg);
    const float t = vrel::division_position(s, b.h);
    if (b.h < s.mid) {
      if (mc || m1)
        result = vrel::combine_side_gradients(bump_side(state, mc, &local),
                                              bump_side(state, m1, &local), t, result);
    } else if (m1 || m2) {
      result = vrel::combine_side_gradients(bump_side(state, m1, &local),
                                            bump_side(state, m2, &local), t, result);
    }
  }
  if (s.chips) result = result * -0.5f;
  return vrel::object_gradient_to_internal(state, result);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Cellular, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Cellular, kCellularParamFields, vrel::FieldKind::Color);

// The settings are derived once per instance from the parameters as they
// stand in the block. An instance with attached parameters derives them per
// sample from the evaluated values instead, since the block then holds tags
// where those values will come from.
VREL_EXPORT void vrel_Tex_Cellular_init(VState* state, CellularShaderParams* p, VBool* inst_init) {
  // A null p marks the shader-level call, which builds the noise tables. The lambda below
  // dereferences p, so it may run for instance calls only.
  if (!p) vrel::noise_tables_init(state);
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] { return settings(*p); });
}

VREL_EXPORT void vrel_Tex_Cellular_exit(VState* state, CellularShaderParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Tex_Cellular(VColor* result, VState* state, CellularShaderParams* p,
                                    void* arg) {
  // Needed even with cached settings, since colours, maps, coordinates and the output tag are
  // taken from here.
  const CellularShaderParams q = evaluate(state, p);
  const auto* cached = state->shader && state->shader->has_attachments == 1
                           ? nullptr
                           : vrel::instance_data<vrel::CellularSettings>(state);
  // Absent instance data also leads to deriving the settings here, at the cost of doing so for
  // each sample.
  const vrel::CellularSettings s = cached ? *cached : settings(q);
  // Both callables capture q and s by reference, so they must not outlive this call.
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::Untouched,
      [&] { return cellular_color(state, q, s, arg); },
      [&] { return cellular_bump(state, q, s, arg); });
}
