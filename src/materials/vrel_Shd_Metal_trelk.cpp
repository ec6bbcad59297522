// Metal: eight kinds, four surface grades, the tint that ages copper and
// bronze, relief patterns and the scene-scaled pattern lengths.
#include <cmath>

#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Shd_Metal_trelk";

// Rows 1 to 11 are 8-bit values; row 0 is the copper colour itself.
constexpr float kRamp[12][3] = {
    {0.737f, 0.314f, 0.184f},
    {116 / 255.0f, 19 / 255.0f, 2 / 255.0f},
    {114 / 255.0f, 20 / 255.0f, 18 / 255.0f},
    {99 / 255.0f, 25 / 255.0f, 0 / 255.0f},
    {77 / 255.0f, 25 / 255.0f, 1 / 255.0f},
    {70 / 255.0f, 44 / 255.0f, 9 / 255.0f},
    {95 / 255.0f, 73 / 255.0f, 29 / 255.0f},
    {103 / 255.0f, 104 / 255.0f, 44 / 255.0f},
    {117 / 255.0f, 127 / 255.0f, 64 / 255.0f},
    {135 / 255.0f, 159 / 255.0f, 97 / 255.0f},
    {136 / 255.0f, 167 / 255.0f, 123 / 255.0f},
    {160 / 255.0f, 188 / 255.0f, 147 / 255.0f},
};

// Control values of the curve that fades the patina's coverage.
constexpr float kPatinaCurve[11] = {0.0f, 0.82f, 0.92f, 0.96f, 0.98f, 1.0f,
                                    1.0f, 1.0f,  1.0f,  1.0f,  1.0f};

// The kinds (`selector_a`) the conversion treats apart from their rows: the
// custom colour, the two that age with the tint (copper through the ramp,
// bronze to a fixed patina), and the last, which like the custom colour
// takes no grade.
enum MetalKind : int {
  // These values index kKinds, and copper and bronze appear again as plain 3 and 5 in the init
  // function. Renumbering means changing all three places.
  kMetalCustomColor = 1,
  kMetalCopper = 3,
  kMetalBronze = 5,
  kMetalUngraded = 7,
  kMetalKinds = 8
};

// One kind's starting values. The colour goes to field 16, f29 is repeated in fields 29 to 31, and
// the other members fill the field they are numbered after. Field 4 is absent because it comes
// from the grade, or from apply_kind for the two kinds without grades.
struct KindRow {
  float r, g, b;
  float f0, f1, f3, f6, f7;
  int32_t i11, i14;
  float f15, f24, f25, f26, f29;
};

// Indexed by kind. The zero colour in row 1 is never used, since the custom colour takes its
// place.
constexpr KindRow kKinds[kMetalKinds] = {
    {0.957f, 0.957f, 0.957f, 1.0f, 0.2f, 0.8f, 0.4f, 2.0f, 0, 1, 3.0f, 1.0f, 1.0f, 1.0f, 0.25f},
    {0, 0, 0, 1.0f, 0.2f, 0.8f, 0.6f, 1.0f, 4, 4, 0.0f, 0, 0, 0, 0},
    {0.957f, 0.957f, 0.957f, 1.0f, 0.5f, 1.0f, 0.88f, 4.8f, 0, 0, 3.0f, 0.95f, 0.962f, 0.962f,
     1.0f},
    {0.737f, 0.314f, 0.184f, 1.0f, 0.0f, 1.0f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f},
    {0.796f, 0.604f, 0.231f, 0.1f, 0.0f, 1.0f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f},
    {0.412f, 0.302f, 0.231f, 1.0f, 0.0f, 0.7f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f},
    {0.745f, 0.737f, 0.729f, 1.0f, 0.0f, 0.65f, 0.9f, 5.0f, 3, 0, 1.0f, 0, 0, 0, 0.25f},
    {0.647f, 0.678f, 0.694f, 1.0f, 0.0f, 0.85f, 0.9f, 5.0f, 2, 2, 3.0f, 0, 0, 0, 0.25f},
};

// Lays down the base that grade and tint then overwrite, so it has to run first. It does not check
// kind, which must be 0 to 7; metal_record tests that before calling.
void apply_kind(MetalRecord* rec, int kind, const VColor& custom) {
  const KindRow& k = kKinds[kind];
  if (kind == kMetalCustomColor)
    rec->set_color(16, custom);
  else
    rec->set_rgb(16, k.r, k.g, k.b);
  rec->set(0, k.f0);
  rec->set(1, k.f1);
  rec->set(3, k.f3);
  rec->set(6, k.f6);
  rec->set(7, k.f7);
  rec->set_int(11, k.i11);
  rec->set_int(14, k.i14);
  rec->set(15, k.f15);
  rec->set(24, k.f24);
  rec->set(25, k.f25);
  rec->set(26, k.f26);
  for (int i = 29; i <= 31; ++i) rec->set(i, k.f29);
  // Values that only some kinds need. Bronze's 1.075 replaces the 1.0 that metal_record put in
  // field 28 beforehand. The custom and last kinds set field 4 here because apply_grade turns them
  // away.
  switch (kind) {
    case kMetalCustomColor:
      rec->set(4, 0.3f);
      rec->set_int(13, 4);
      break;
    case kMetalCopper: rec->set(55, 1.0f); break;
    case kMetalBronze: rec->set(28, 1.075f); break;
    case kMetalUngraded:
      rec->set(4, 0.225f);
      rec->set_int(13, 2);
      rec->set(33, 0.6f);
      rec->set(38, 0.8f);
      break;
    default: break;
  }
}

// Field 4 by kind (0, 2, 3, 4, 5, 6) and grade; the other cells of the grade
// table are applied in apply_grade.
constexpr float kGradeF4[7][4] = {
    {1.0f, 0.425f, 0.225f, 0.2f},  {0, 0, 0, 0},
    {0.92f, 0.5f, 0.275f, 0.225f}, {0.9f, 0.6f, 0.225f, 0.275f},
    {0.9f, 0.6f, 0.225f, 0.275f},  {0.9f, 0.6f, 0.25f, 0.275f},
    {0.9f, 0.6f, 0.225f, 0.275f},
};

// Returns whether a grade row applied.
bool apply_grade(MetalRecord* rec, int kind, int grade) {
  // Besides skipping the kinds without grades, this keeps both indexes inside the 7 by 4 table,
  // whose row 1 is only filler. Nothing is written when it returns false.
  if (kind < 0 || kind >= kMetalUngraded || kind == kMetalCustomColor || grade < 0 || grade > 3)
    return false;
  rec->set(4, kGradeF4[kind][grade]);
  if (grade == 2) rec->set(8, 0.065f);
  // Grade 3 replaces several values of the kind row. Kinds 0 and 2 are left out for field 15
  // because their rows already hold 3.0, so every graded kind ends with 3.0 here.
  if (grade == 3) {
    rec->set(1, 0.4f);
    rec->set_int(11, 2);
    rec->set_int(13, 2);
    rec->set_int(14, 2);
    rec->set(33, 0.6f);
    rec->set(38, 0.8f);
    if (kind != 0 && kind != 2) rec->set(15, 3.0f);
  }
  if (kind == 0 && grade == 3) rec->set_rgb(16, 0.808f, 0.824f, 0.839f);
  // Exceptions to the kind row's field 3. For kind 6, grade 0 gives 0.9, grades 1 and 2 give 0.8,
  // and grade 3 keeps the row's 0.65.
  if (kind == kMetalCopper && grade == 2) rec->set(3, 0.8f);
  if (kind == kMetalCopper && grade == 3) rec->set(3, 0.9f);
  if (kind == kMetalBronze && grade == 2) rec->set(3, 0.7f);
  if (kind == kMetalBronze && grade == 3) rec->set(3, 0.9f);
  if (kind == 6 && grade == 0) rec->set(3, 0.9f);
  if (kind == 6 && (grade == 1 || grade == 2)) rec->set(3, 0.8f);
  return true;
}

// Runs after kind and grade because it reads fields 1 and 16 back from the record. The spline
// comes in as a function pointer, and the init function supplies mi_spline.
void apply_tint(MetalRecord* rec, int kind, float tint, float (*spline)(float, int, const float*)) {
  rec->set_int(52, tint != 0.0f ? 1 : 0);
  // Maps tint 0 to 1 onto 1 down to -1; a tint of 0.25 gives 0.5.
  rec->set(2, (1.0f - tint) * 2.0f - 1.0f);
  if (kind == kMetalCopper) {
    // The curve's result is capped at 1 before being subtracted, so an overshoot of the spline
    // can't make fields 53 and 56 negative.
    const float s = spline(tint, 11, kPatinaCurve);
    rec->set(53, 1.0f - std::fmin(s, 1.0f));
    rec->set(56, 1.0f - std::fmin(s, 1.0f));
    const VColor k = vrel::metal_tint_ramp(tint);
    const VColor c = rec->color(16);
    // Blends from the base colour to the ramp colour, and the ramp itself moves with the tint. At
    // tint 0.5 the ramp's red is about 0.324, halfway between rows 5 and 6, and the result is
    // midway between that and 0.737, about 0.530.
    rec->set_rgb(20, (c.r - k.r) * (1.0f - tint) + k.r, (c.g - k.g) * (1.0f - tint) + k.g,
                 (c.b - k.b) * (1.0f - tint) + k.b);
    rec->set(57, tint * tint);
    rec->set(55, 1.0f);
  } else {
    // Bronze takes fixed values whatever the tint; only fields 2 and 52 above follow it.
    rec->set_rgb(20, 0.075f, 0.043f, 0.027f);
    rec->set(53, 0.5f);
    rec->set(54, 0.175f);
    rec->set(55, 0.0f);
    rec->set(56, 0.2f);
    // Copies field 1 as the grade left it: 0.4 for grade 3, otherwise the bronze row's 0.0.
    rec->set(57, rec->f(1));
  }
}

}  // namespace

namespace vrel {

// Piecewise linear lookup over 12 rows, hence 11 intervals. For x = 0.5, t is 5.5, so rows 5 and 6
// are mixed equally.
VColor metal_tint_ramp(float x) {
  if (!(x > 0.0f)) x = 0.0f;  // also NaN
  if (x > 1.0f) x = 1.0f;
  const float t = 11.0f * x;
  const int i = static_cast<int>(std::floor(t));
  const float f = t - static_cast<float>(i);
  const float* a = kRamp[i];
  // An exact hit returns its row without touching the next one. This matters at x = 1, where i is
  // 11 and row 12 does not exist.
  if (!(f > 0.0f)) return VColor{a[0], a[1], a[2], 0.0f};
  const float* b = kRamp[i + 1];
  return VColor{(1.0f - f) * a[0] + f * b[0], (1.0f - f) * a[1] + f * b[1],
                (1.0f - f) * a[2] + f * b[2], 0.0f};
}

// Builds the record in layers: defaults, kind, grade, tint, then pattern and scene values. Later
// layers overwrite earlier ones, so the order decides the result.
MetalRecord metal_record(const MetalParams& p, const MaterialScene& scene,
                         float (*spline)(float, int, const float*)) {
  MetalRecord rec;
  rec.set_int(5, 1);
  rec.set(8, 0.1f);
  rec.set(28, 1.0f);
  rec.set_int(52, 0);
  const int kind = p.selector_a;
  const bool known = kind >= 0 && kind < kMetalKinds;
  if (known) apply_kind(&rec, kind, p.custom_color);
  // The grade is tried only for a known kind; whether it applied decides below if bronze keeps the
  // tint's field 4 counterpart, 0.175, in field 54.
  const bool graded = known && apply_grade(&rec, kind, p.selector_b);
  if (kind == kMetalCopper || kind == kMetalBronze) {
    apply_tint(&rec, kind, p.tint_amount, spline);
    // Copper keeps its grade's field 4 here too; bronze does when a grade
    // applied, and otherwise its tint value.
    if (kind == kMetalCopper || graded) rec.set(54, rec.f(4));
  }
  // Must follow kind and grade: case 4 also overwrites field 11, which both of them may have set.
  switch (p.selector_c) {
    case 1: rec.set_int(12, 2); break;
    case 2: rec.set_int(12, 3); break;
    case 3: rec.set_int(12, 4); break;
    case 4:
      rec.set_int(12, 1);
      rec.set_int(11, 1);
      break;
    default: break;
  }
  rec.set(60, p.extra_value_1);
  rec.set(63, p.extra_value_2);
  rec.set(66, p.extra_value_3);
  rec.set_int(40, p.variant_enable != 0 ? 2 : 1);
  const float u = scene.units;
  // Fields 41 to 49 are divided by units, whereas 50 and 51 are multiplied by it. Units must not
  // be zero.
  for (int i : {41, 44, 45, 46, 47}) rec.set(i, kInchesPerMeter / u);
  for (int i : {42, 43}) rec.set(i, 3.9370079f / u);
  for (int i : {48, 49}) rec.set(i, 9.84251976f / u);
  rec.set(50, 0.127f * u);
  rec.set(51, 0.0127f * u);
  const float r = relief(p.relief_amount, scene, 0.508f);
  rec.set(58, r);
  // With mapping_mode 0 this field is ten times field 58: a relief of 0.2 gives 2.0.
  rec.set(59, scene.mapping_mode != 0 ? r : 10.0f * r);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Metal_trelk_init(VState* state, MetalParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    MetalParams p{};
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.custom_color = vrel::ev(state, &in->custom_color);
    // For other kinds the tint shader is not evaluated and tint_amount stays at the zero from the
    // braces; metal_record does not use it for them.
    if (p.selector_a == 3 || p.selector_a == 5) p.tint_amount = vrel::ev(state, &in->tint_amount);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.selector_c = vrel::ev(state, &in->selector_c);
    p.unused_value = vrel::ev(state, &in->unused_value);
    p.extra_value_1 = vrel::ev(state, &in->extra_value_1);
    p.extra_value_2 = vrel::ev(state, &in->extra_value_2);
    p.extra_value_3 = vrel::ev(state, &in->extra_value_3);
    p.variant_enable = vrel::ev(state, &in->variant_enable);
    p.relief_amount = vrel::ev(state, &in->relief_amount);
    return vrel::metal_record(p, vrel::read_material_scene(state), mi_spline);
  });
}

VREL_EXPORT void vrel_Shd_Metal_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Metal_trelk(void* result, VState* state, void* params, void*) {
  // Field 39 is not written by metal_record; keep the number in step with the record layout.
  return vrel::copy_bump_main<sizeof(MetalRecord), offsetof(MetalParams, bump_enable), 39>(
      result, state, params);
}

VREL_SHADER_VERSION(vrel_Shd_Metal_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Metal_trelk, kMetalParamFields, kMetalRecordLayout);
