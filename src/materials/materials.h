// Parameter blocks (mirroring their declarations) and the pure functions of
// the material conversions, the material optimizer, node visibility and
// glossy sample averaging.
#pragma once

#include <cstddef>

#include "frame/shader_fields.h"
#include "materials/material_conversion.h"

// --- Opaque materials ----------------------------------------------------------

struct BrickParams {
  // Values 0 to 6 pick a preset row in brick_record; any other value, negatives included, takes
  // the eight custom values instead.
  int32_t selector_a;
  // custom_0 to custom_7 go to record fields 0 to 7 in that order, so the mix of floats and
  // integers here has to match the record's: 2, 3, 6 and 7 are integers, the rest floats.
  float custom_0, custom_1;
  int32_t custom_2, custom_3;
  float custom_4, custom_5;
  int32_t custom_6, custom_7;
};
// Nine 4-byte words without padding make 36 bytes. A member added, dropped or widened shifts what
// follows it, and this check stops the build.
static_assert(sizeof(BrickParams) == 36);
// The entries run in member order and give each member's kind, so a change to the struct has to be
// repeated here.
VREL_DESCRIBE(kBrickParamFields, BrickParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(custom_0, Scalar), VREL_FIELD(custom_1, Scalar),
              VREL_FIELD(custom_2, Integer), VREL_FIELD(custom_3, Integer),
              VREL_FIELD(custom_4, Scalar), VREL_FIELD(custom_5, Scalar),
              VREL_FIELD(custom_6, Integer), VREL_FIELD(custom_7, Integer));

// The init evaluates everything here except the two bump members. Those stay in the block for the
// shader's main, which is handed the offset of bump_enable.
struct CeramicParams {
  // selector_a from 0 to 1 and selector_b from 0 to 2 together name a row of the ceramic table. A
  // pair outside it matches no row and is not clamped to one.
  int32_t selector_a, selector_b, bump_enable;
  VTag bump_shader;
  // Any nonzero value counts as on: ceramic_record writes 2 to field 8 for it and 1 for zero.
  int32_t variant_enable;
  float relief_amount;  // millimetres
  VColor base_color;
};
// Two selectors precede the switch, hence 8. Six words and a 16-byte colour make 40, which also
// shows that VColor needs no padding in front of it at byte 24.
static_assert(offsetof(CeramicParams, bump_enable) == 8 && sizeof(CeramicParams) == 40);
VREL_DESCRIBE(kCeramicParamFields, CeramicParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag), VREL_FIELD(variant_enable, Integer),
              VREL_FIELD(relief_amount, Scalar), VREL_FIELD(base_color, Color));

struct ConcreteParams {
  int32_t selector_a, selector_b, selector_c, bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
  float custom_value, relief_amount;
};
// The third selector moves the switch to byte 12, four bytes further than in the ceramic block, so
// an offset taken from one block can't serve the other.
static_assert(offsetof(ConcreteParams, bump_enable) == 12 && sizeof(ConcreteParams) == 32);
VREL_DESCRIBE(kConcreteParamFields, ConcreteParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(selector_c, Integer),
              VREL_FIELD(bump_enable, Integer), VREL_FIELD(bump_shader, Tag),
              VREL_FIELD(variant_enable, Integer), VREL_FIELD(custom_value, Scalar),
              VREL_FIELD(relief_amount, Scalar));

struct FabricParams {
  int32_t selector_a, selector_b, bump_enable;
  VTag bump_shader;
  // A float here, where the other blocks hold an integer of the same name. It has to be evaluated
  // and described as Scalar: the bits of 1.0f read as an integer give 1065353216.
  float variant_enable;
};
// Size and switch offset equal those of TwoSelectorParams, so these checks can't catch one block
// being used for the other; only the type of variant_enable differs.
static_assert(offsetof(FabricParams, bump_enable) == 8 && sizeof(FabricParams) == 20);
VREL_DESCRIBE(kFabricParamFields, FabricParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag), VREL_FIELD(variant_enable, Scalar));

struct HardwoodParams {
  int32_t selector_a, selector_b, selector_c, bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
};
// Six words: three selectors, the switch at byte 12, the tag and the variant. There is no relief
// amount to convert.
static_assert(offsetof(HardwoodParams, bump_enable) == 12 && sizeof(HardwoodParams) == 24);
VREL_DESCRIBE(kHardwoodParamFields, HardwoodParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(selector_c, Integer),
              VREL_FIELD(bump_enable, Integer), VREL_FIELD(bump_shader, Tag),
              VREL_FIELD(variant_enable, Integer));

// Masonry, plastic and wall paint.
struct TwoSelectorParams {
  // Three materials share this layout but not its meaning: each has its own record function, so
  // the same pair of selectors can stand for different things in each.
  int32_t selector_a, selector_b, bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
};
static_assert(offsetof(TwoSelectorParams, bump_enable) == 8 && sizeof(TwoSelectorParams) == 20);
VREL_DESCRIBE(kTwoSelectorParamFields, TwoSelectorParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag), VREL_FIELD(variant_enable, Integer));

namespace vrel {
// The words an init reads from a two-selector block, evaluated.
inline TwoSelectorParams eval_two_selector(VState* state, TwoSelectorParams* in) {
  // Zeroing matters because the two bump members are not evaluated below. They stay 0 in the
  // returned copy, so whether a bump is on has to be read from the original block and not from
  // this one.
  TwoSelectorParams p{};
  p.selector_a = ev(state, &in->selector_a);
  p.selector_b = ev(state, &in->selector_b);
  p.variant_enable = ev(state, &in->variant_enable);
  return p;
}
}  // namespace vrel

// A single selector puts bump_enable at byte 4, and the relief amount comes last, after the
// variant.
struct StoneParams {
  int32_t selector_a, bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
  float relief_amount;
};
// The total of 20 bytes is shared with the fabric and two-selector blocks, so the size alone would
// not tell them apart; the offset of 4 does.
static_assert(offsetof(StoneParams, bump_enable) == 4 && sizeof(StoneParams) == 20);
VREL_DESCRIBE(kStoneParamFields, StoneParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(bump_enable, Integer), VREL_FIELD(bump_shader, Tag),
              VREL_FIELD(variant_enable, Integer), VREL_FIELD(relief_amount, Scalar));

// --- Metals --------------------------------------------------------------------

struct MetalParams {
  int32_t selector_a;  // kind
  VColor custom_color;
  float tint_amount;
  int32_t selector_b;  // grade
  int32_t selector_c;  // pattern
  // It has to keep its place although nothing uses its value: without these four bytes bump_enable
  // would move from 48 to 44, and the three extra values with it.
  float unused_value;  // evaluated, not used
  float extra_value_1, extra_value_2, extra_value_3;
  int32_t bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
  float relief_amount;
};
// The switch offset adds up as 4 for the kind, 16 for the colour, 4 for the tint, 8 for grade and
// pattern, 4 for the unused value and 12 for the extra values: 48. Four more words end the block
// at 64.
static_assert(offsetof(MetalParams, bump_enable) == 48 && sizeof(MetalParams) == 64);
VREL_DESCRIBE(kMetalParamFields, MetalParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(custom_color, Color), VREL_FIELD(tint_amount, Scalar),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(selector_c, Integer),
              VREL_FIELD(unused_value, Scalar), VREL_FIELD(extra_value_1, Scalar),
              VREL_FIELD(extra_value_2, Scalar), VREL_FIELD(extra_value_3, Scalar),
              VREL_FIELD(bump_enable, Integer), VREL_FIELD(bump_shader, Tag),
              VREL_FIELD(variant_enable, Integer), VREL_FIELD(relief_amount, Scalar));

// Laid out like TwoSelectorParams, yet a type of its own, so the compiler keeps the two from being
// mixed up in calls to the record functions.
struct MetallicPaintParams {
  int32_t selector_a, selector_b, bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
};
static_assert(offsetof(MetallicPaintParams, bump_enable) == 8 && sizeof(MetallicPaintParams) == 20);
VREL_DESCRIBE(kMetallicPaintParamFields, MetallicPaintParams, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(selector_b, Integer), VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag), VREL_FIELD(variant_enable, Integer));

struct MetallicPaintV2Params {
  int32_t selector_a;
  VColor paint_color;
  float amount_a, amount_b, amount_c;
  // These two integers sit between floats and a colour, so they have to be evaluated as Integer,
  // unlike the amounts on either side.
  int32_t switch_e, switch_f;
  VColor second_color;
  float amount_d;
  int32_t bump_enable;
  VTag bump_shader;
  int32_t variant_enable;
};
// The second colour is checked on its own because it lies in the middle: 4 + 16 + 12 + 8 = 40. Two
// members swapped before it could leave the total size unchanged.
static_assert(offsetof(MetallicPaintV2Params, second_color) == 40);
static_assert(offsetof(MetallicPaintV2Params, bump_enable) == 60);
static_assert(sizeof(MetallicPaintV2Params) == 72);
VREL_DESCRIBE(kMetallicPaintV2ParamFields, MetallicPaintV2Params, VREL_FIELD(selector_a, Integer),
              VREL_FIELD(paint_color, Color), VREL_FIELD(amount_a, Scalar),
              VREL_FIELD(amount_b, Scalar), VREL_FIELD(amount_c, Scalar),
              VREL_FIELD(switch_e, Integer), VREL_FIELD(switch_f, Integer),
              VREL_FIELD(second_color, Color), VREL_FIELD(amount_d, Scalar),
              VREL_FIELD(bump_enable, Integer), VREL_FIELD(bump_shader, Tag),
              VREL_FIELD(variant_enable, Integer));

// --- Transparent and special materials ---------------------------------------------

struct GlazingParams {
  int32_t pane_count, use_object_color, selector_a;
  VColor custom_color;
  float reflectance;
};
// Three integers and a 16-byte colour put the reflectance at byte 28. There is no bump pair in
// this block.
static_assert(offsetof(GlazingParams, reflectance) == 28 && sizeof(GlazingParams) == 32);
VREL_DESCRIBE(kGlazingParamFields, GlazingParams, VREL_FIELD(pane_count, Integer),
              VREL_FIELD(use_object_color, Integer), VREL_FIELD(selector_a, Integer),
              VREL_FIELD(custom_color, Color), VREL_FIELD(reflectance, Scalar));

// It has a bump pair but no variant_enable after it, so the tag is the last word of the block.
struct SolidGlassParams {
  int32_t use_object_color, selector_a;
  VColor custom_color;
  float reflectance, value_a, value_b;
  int32_t bump_enable;
  VTag bump_shader;
};
// Two integers, a colour and three floats take 8 + 16 + 12 = 36 bytes before the switch; the
// switch and its tag bring the total to 44.
static_assert(offsetof(SolidGlassParams, bump_enable) == 36 && sizeof(SolidGlassParams) == 44);
VREL_DESCRIBE(kSolidGlassParamFields, SolidGlassParams, VREL_FIELD(use_object_color, Integer),
              VREL_FIELD(selector_a, Integer), VREL_FIELD(custom_color, Color),
              VREL_FIELD(reflectance, Scalar), VREL_FIELD(value_a, Scalar),
              VREL_FIELD(value_b, Scalar), VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag));

struct WaterParams {
  int32_t use_object_color, selector_a, selector_b;
  VColor custom_color;
  float depth_amount;  // millimetres
};
// Byte for byte the same shape as GlazingParams, so these checks would pass for either block; the
// parameter types of the record functions keep them apart.
static_assert(offsetof(WaterParams, depth_amount) == 28 && sizeof(WaterParams) == 32);
VREL_DESCRIBE(kWaterParamFields, WaterParams, VREL_FIELD(use_object_color, Integer),
              VREL_FIELD(selector_a, Integer), VREL_FIELD(selector_b, Integer),
              VREL_FIELD(custom_color, Color), VREL_FIELD(depth_amount, Scalar));

struct SSSParams {
  float length_1, length_2, length_3, length_4;  // millimetres
};
static_assert(sizeof(SSSParams) == 16);
VREL_DESCRIBE(kSSSParamFields, SSSParams, VREL_FIELD(length_1, Scalar),
              VREL_FIELD(length_2, Scalar), VREL_FIELD(length_3, Scalar),
              VREL_FIELD(length_4, Scalar));

// Nothing precedes the switch, so its offset is 0. The block has no selector or amount, and no
// record function below takes it.
struct MirrorParams {
  int32_t bump_enable;
  VTag bump_shader;
};
static_assert(sizeof(MirrorParams) == 8);
VREL_DESCRIBE(kMirrorParamFields, MirrorParams, VREL_FIELD(bump_enable, Integer),
              VREL_FIELD(bump_shader, Tag));

// --- Material setup ------------------------------------------------------------------

struct OptimizerParams {
  int32_t preset;
  // Six words that optimizer_settings never reads and the init does not evaluate. They hold the
  // place of parameters, which keeps reflection_samples at byte 28.
  int32_t unused[6];
  // Depending on the preset these are scaled by the scene's multipliers and rounded up, copied as
  // they are, or, for the refraction count, replaced by a constant.
  int32_t reflection_samples, refraction_samples;
  // Each goes to the result word its name ends in. Preset 4 overrides setting_17 with -1.
  int32_t setting_13, setting_17;
};
static_assert(offsetof(OptimizerParams, reflection_samples) == 28 && sizeof(OptimizerParams) == 44);
// The described names count from 1 while the array counts from 0, so unused_6 is unused[5].
VREL_DESCRIBE(kOptimizerParamFields, OptimizerParams, VREL_FIELD(preset, Integer),
              VREL_FIELD_NAMED("unused_1", unused[0], Integer),
              VREL_FIELD_NAMED("unused_2", unused[1], Integer),
              VREL_FIELD_NAMED("unused_3", unused[2], Integer),
              VREL_FIELD_NAMED("unused_4", unused[3], Integer),
              VREL_FIELD_NAMED("unused_5", unused[4], Integer),
              VREL_FIELD_NAMED("unused_6", unused[5], Integer),
              VREL_FIELD(reflection_samples, Integer), VREL_FIELD(refraction_samples, Integer),
              VREL_FIELD(setting_13, Integer), VREL_FIELD(setting_17, Integer));

// The 22 words a material reads its optimisation settings from.
using OptimizerSettings = MaterialRecord<22>;
static_assert(sizeof(OptimizerSettings) == 88);
// One letter for each of the 22 words. The s stands at words 8, 14 and 18 to 21, exactly those
// optimizer_settings writes with set; the ones it writes with set_int have an i. A word that
// changes type has to change its letter too.
VREL_RECORD_LAYOUT(kOptimizerSettingsLayout, OptimizerSettings, "word_", "iiiiiiiisiiiiisiiissss");

struct NodeVisibilityParams {
  VColor color;
  VBool fade_to_white;
};
// A 16-byte colour and a VBool of 4 bytes; a one-byte bool in its place would still give 20
// through padding, so the member's type needs care of its own.
static_assert(sizeof(NodeVisibilityParams) == 20);
VREL_DESCRIBE(kNodeVisibilityParamFields, NodeVisibilityParams, VREL_FIELD(color, Color),
              VREL_FIELD(fade_to_white, Boolean));

struct GlossySamplerParams {
  int32_t reject_enable;
  float reject_factor;
};
static_assert(sizeof(GlossySamplerParams) == 8);
VREL_DESCRIBE(kGlossySamplerParamFields, GlossySamplerParams, VREL_FIELD(reject_enable, Integer),
              VREL_FIELD(reject_factor, Scalar));

namespace vrel {

// The record functions take no shader state, so parameters have to be evaluated before the call.
// Brick, fabric and plastic also take no scene, which means that scene units can't affect their
// records.
BrickRecord brick_record(const BrickParams& p);
CeramicRecord ceramic_record(const CeramicParams& p, const MaterialScene& scene);
ConcreteRecord concrete_record(const ConcreteParams& p, const MaterialScene& scene);
FabricRecord fabric_record(const FabricParams& p);
HardwoodRecord hardwood_record(const HardwoodParams& p, const MaterialScene& scene);
MasonryRecord masonry_record(const TwoSelectorParams& p, const MaterialScene& scene);
PlasticRecord plastic_record(const TwoSelectorParams& p);
StoneRecord stone_record(const StoneParams& p, const MaterialScene& scene);
WallPaintRecord wallpaint_record(const TwoSelectorParams& p, const MaterialScene& scene);

// The tint ramp of aged metals at x (clamped to [0, 1]; NaN reads as 0).
VColor metal_tint_ramp(float x);
// `spline` evaluates the tint's curve (the renderer's mi_spline in the shader).
MetalRecord metal_record(const MetalParams& p, const MaterialScene& scene,
                         float (*spline)(float t, int n, const float* control));
MetallicPaintRecord metallic_paint_record(const MetallicPaintParams& p, const MaterialScene& scene);
MetallicPaintV2Record metallic_paint_v2_record(const MetallicPaintV2Params& p,
                                               const MaterialScene& scene);

// The largest pane count the stack is worked out for; more panes change
// nothing that a 32-bit float can show.
constexpr int kMaxPanes = 1024;
// Runs the pane stack of n panes of transmittance t and reflectance r into
// fields 0 to 6 of the record.
void glazing_stack(const VColor& t, float r, int n, GlazingRecord* rec);
// Unlike solid glass, water and SSS, glazing takes no scene: none of its parameters is a length to
// convert.
GlazingRecord glazing_record(const GlazingParams& p);
// The solid-glass colour block (reflection colour, zero-degree reflectance,
// refraction falloff colour) for reflectance x and transmittance t.
void solid_glass_colors(float x, const VColor& t, SolidGlassRecord* rec);
SolidGlassRecord solid_glass_record(const SolidGlassParams& p, const MaterialScene& scene);
WaterRecord water_record(const WaterParams& p, const MaterialScene& scene);
SSSRecord sss_record(const SSSParams& p, const MaterialScene& scene);

// The optimizer's words for the given multipliers of blurred reflection and
// refraction samples.
OptimizerSettings optimizer_settings(const OptimizerParams& p, float reflection_multiplier,
                                     float refraction_multiplier);
// The colour faded by visibility v, towards white or towards black.
VColor node_visibility(const VColor& c, float v, bool fade_to_white);

// What the averaging function gets as its user data.
struct GlossySamplerData {
  // The same two words in the same order as GlossySamplerParams, but read through an untyped
  // pointer, so the compiler can't notice if the two drift apart.
  int32_t reject_enable;
  float reject_factor;
};
static_assert(sizeof(GlossySamplerData) == 8);
// The record published under "miW_SmpAvgFunc".
struct GlossyAverageRecord {
  // The signature has to stay that of glossy_sample_average: the result, count and samples come
  // after an unused pointer, and the user data comes last.
  VBool (*average)(void*, VColor*, int, const VColor*, void*, void*);
  // A plain pointer handed over as the last argument. The record doesn't own it, so the data has
  // to live for as long as the record can be called through.
  void* user;
};
// Two 8-byte pointers; a build with 32-bit pointers stops here.
static_assert(sizeof(GlossyAverageRecord) == 16);
VBool glossy_sample_average(void* unused_a, VColor* result, int n, const VColor* samples,
                            void* unused_b, void* user);

}  // namespace vrel
