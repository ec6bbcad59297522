// Glue nodes: conversions, pass-throughs, state access, remapping and
// arithmetic; the mixers and switchers; and the library's dummy shader
// `QuorTools`.
#include <cmath>
#include <cstring>

#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "utility/vrel_Utility_General.h"
#include "vrel/texture_requests.h"

using vrel::ev;

namespace {
// Passed with __LINE__ to the instance data helpers in the init and exit functions near the end,
// so both name the same source.
constexpr char kFile[] = "vrel_Utility_General";
}  // namespace

// Leaves all of its arguments but the result unnamed and unread, so it can be called with no
// parameters or state set up. Its description at the end of the file accordingly uses kNoParams.
VREL_EXPORT VBool QuorTools(VColor* result, VState*, void*, void*) {
  *result = VColor{0.0f, 0.0f, 0.0f, 1.0f};
  return 1;
}

// ---------------------------------------------------------------------------
// Pure arithmetic.

namespace vrel {

// Plain average with equal weights, not a luminance weighting, and alpha is left out: (0.2, 0.4,
// 0.9) gives 1.5 / 3 = 0.5.
float color_to_float(const VColor& c) { return (c.r + c.g + c.b) / 3.0f; }

// The comparison is strict, so a channel exactly equal to t gives false, as does a NaN channel.
// Alpha takes no part.
Bool3 color_to_bool(const VColor& c, float t) { return Bool3{c.r > t, c.g > t, c.b > t}; }

// Average of the three components, not the vector's length: (1, 2, 6) gives 3. Components of
// opposite sign cancel.
float float3_to_float(const VVector& v) { return (v.x + v.y + v.z) / 3.0f; }

// The exponent is g itself, not 1 / g: 0.25 with gamma 0.5 becomes 0.5, and with gamma 2 becomes
// 0.0625. A negative component with a fractional exponent gives NaN, as std::pow defines it.
VVector gamma_vector(const VVector& v, const VVector& g) {
  return VVector{std::pow(v.x, g.x), std::pow(v.y, g.y), std::pow(v.z, g.z)};
}

// Raises the low end while 1 stays at 1: with lift 1, 0 becomes 1 / 2 = 0.5 and 1 becomes 2 / 2 =
// 1. A lift of 0 returns the value unchanged. The mapping is defined for any lift other than -1,
// where the divisor would be 0.
float scale_zero_up(float value, float lift) { return (value + lift) / (lift + 1.0f); }

// Clamps the value to [0, 1] before inverting, so the result also stays in [0, 1]: 0.3 gives 0.7,
// 1.5 gives 0 and -2 gives 1. A NaN fails both comparisons and counts as 0, which gives 1.
float invert_scalar(float value) {
  if (value > 1.0f) return 0.0f;
  return 1.0f - (value > 0.0f ? value : 0.0f);
}

// Returns false only for a linear mapping from an empty old range; *out is written on every path.
// The two named modes read the bounds differently: Linear uses both ranges, while SmoothStep takes
// new_min and new_max as its edges, ignores the old range and yields 0 to 1. Any other mode gives
// 0.
bool change_range(float value, float old_min, float old_max, float new_min, float new_max,
                  int32_t mode, float* out) {
  const auto m = static_cast<RangeMode>(mode);
  // No clamping is done here: 5 from [0, 10] to [100, 200] gives 100 / 10 * 5 + 100 = 150, and 15
  // gives 250.
  if (m == RangeMode::Linear) {
    const float d = old_max - old_min;
    // An empty old range would divide by zero. The input is handed on unchanged and the false
    // result tells the caller that no remapping took place.
    if (d == 0.0f) {
      *out = value;
      return false;
    }
    *out = (new_max - new_min) / d * (value - old_min) + new_min;
    return true;
  }
  if (m == RangeMode::SmoothStep) {
    // The two tests come before the division and cover every ordinary value when new_min is equal
    // to or above new_max, so the divisor below is never zero.
    if (value < new_min) {
      *out = 0.0f;
    } else if (value >= new_max) {
      *out = 1.0f;
    } else {
      // Here t lies between 0 and 1. With edges 2 and 6, the value 3 gives t = 0.25 and (3 - 0.5)
      // * 0.0625 = 0.15625.
      const float t = (value - new_min) / (new_max - new_min);
      *out = (3.0f - 2.0f * t) * t * t;
    }
    return true;
  }
  *out = 0.0f;
  // An unknown mode counts as success, with the 0 set just above.
  return true;
}

// Returns false only for a refused division, and then *out is not written. An operation outside
// the enumeration also leaves *out as it was but returns true, so a caller that needs a defined
// value must set one beforehand.
bool multiply_divide(int32_t operation, const VVector& a, const VVector& b, VVector* out) {
  switch (static_cast<VectorOperation>(operation)) {
    case VectorOperation::Copy: *out = a; return true;
    case VectorOperation::Multiply: *out = a * b; return true;
    case VectorOperation::Divide:
      // One zero component refuses the whole vector, so no partly divided result is ever written.
      // Negative zero compares equal to 0 and is refused too.
      if (b.x == 0.0f || b.y == 0.0f || b.z == 0.0f) return false;
      *out = VVector{a.x / b.x, a.y / b.y, a.z / b.z};
      return true;
    // Component by component, with b as the exponents: a.x = 3 and b.x = 2 give 9.
    case VectorOperation::Power:
      *out = VVector{std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z)};
      return true;
  }
  return true;
}

// Three-way result: 1 when the comparison holds, 0 when it does not, -1 for an unknown operation.
// The bool of each comparison converts to 1 or 0. With a NaN operand only NotEqual holds.
int condition_choice(int32_t operation, float a, float b) {
  switch (static_cast<Comparison>(operation)) {
    // Exact float equality with no tolerance, so computed terms that differ in the last bit count
    // as unequal.
    case Comparison::Equal: return a == b;
    case Comparison::NotEqual: return a != b;
    case Comparison::Greater: return a > b;
    case Comparison::GreaterOrEqual: return a >= b;
    case Comparison::Less: return a < b;
    case Comparison::LessOrEqual: return a <= b;
  }
  return -1;
}

namespace {

// Works in two steps: a power curve that moves the value `bias` to 0.5, then an S-curve of
// exponent k around 0.5. Bias 0.5 makes the first step the identity and k = 1 the second. ln2 is
// passed in so that the caller computes it once for three components.
float contrast_component(float x, float k, float bias, float ln2) {
  // Zero and negative inputs end here, which keeps the power below on a positive base.
  if (x <= 0.0f) return 0.0f;
  // Keeps the logarithm finite and non-zero: log(1) = 0 would divide by zero, and log has no
  // finite value at 0. It also keeps the log negative, so the exponent below is positive.
  if (bias > 0.99999f)
    bias = 0.99999f;
  else if (bias < 0.00001f)
    bias = 0.00001f;
  // The exponent equals log(0.5) / log(bias), hence x = bias lands on 0.5. For bias 0.25 it is
  // 0.693 / 1.386 = 0.5, and x = 0.25 gives y = 0.5.
  const float y = std::pow(x, -(ln2 / std::log(bias)));
  // The two halves mirror each other and meet at y = 0.5 with the value 0.5 for any k. With k = 2,
  // y = 0.25 gives 0.5 * 0.25 = 0.125 and y = 0.75 gives 1 - 0.125 = 0.875. For x up to 1, y is at
  // most 1 too, so both bases are non-negative.
  if (2.0f * y <= 1.0f) return 0.5f * std::pow(2.0f * y, k);
  return 1.0f - 0.5f * std::pow(2.0f - 2.0f * y, k);
}

// Full-strength blend of one channel, with a as the lower input and b as the upper; the mix amount
// is applied later by mix_channel. Nothing is clamped, so Add can go above 1. The last two
// arguments matter only for a mode outside the enumeration.
float blend_channel(float a, float b, int32_t mode, bool zero_unknown, bool alpha) {
  switch (static_cast<BlendMode>(mode)) {
    case BlendMode::Replace: return b;
    case BlendMode::Add: return a + b;
    case BlendMode::Multiply: return a * b;
    // Chosen by the lower input a: with b = 0.5, a = 0.25 gives 0.25 and a = 0.75 gives 1 - 2 *
    // 0.25 * 0.5 = 0.75. Both formulas give b at a = 0.5, so there is no jump at the switch.
    case BlendMode::Overlay: return a < 0.5f ? 2.0f * a * b : 1.0f - 2.0f * (1.0f - a) * (1.0f - b);
  }
  // Unknown mode: the first input passes through, except that zero_unknown turns the colour
  // channels to 0. Alpha keeps the first input's value in both cases.
  return zero_unknown && !alpha ? 0.0f : a;
}

// Full mix returns x itself because the formula can lose it to rounding: with a = 1e8 and x = 1, x
// - a rounds to -1e8 and the sum would be 0. The mix amount is not clamped, so values outside [0,
// 1] extrapolate.
float mix_channel(float a, float x, float mix) { return mix == 1.0f ? x : (x - a) * mix + a; }

}  // namespace

// Each component has its own contrast and bias; the components do not influence each other.
VVector contrast_vector(const VVector& v, const VVector& k, const VVector& b) {
  const float ln2 = std::log(2.0f);
  return VVector{contrast_component(v.x, k.x, b.x, ln2), contrast_component(v.y, k.y, b.y, ln2),
                 contrast_component(v.z, k.z, b.z, ln2)};
}

// Returns a pointer into the state itself, not a copy, so a write through it changes what later
// readers of that state see. An unknown selector gives null, which the caller must test before
// use.
VVector* state_vector(VState* state, int32_t selector) {
  switch (static_cast<StateVector>(selector)) {
    case StateVector::Direction: return &state->dir;
    case StateVector::Normal: return &state->normal;
    case StateVector::GeometricNormal: return &state->normal_geom;
    case StateVector::Origin: return &state->org;
    case StateVector::Point: return &state->point;
  }
  return nullptr;
}

// Blends at full strength first, then moves from a towards that blend by `mix`. Add with a = 0.2,
// b = 0.4 and mix 0.5 gives x = 0.6 and a result of 0.4. Alpha follows the same path but is
// marked, so that zero_unknown does not clear it.
VColor blend_two(const VColor& a, const VColor& b, int32_t mode, float mix, bool zero_unknown) {
  // For an unknown mode with zero_unknown set, x has black colour and a's alpha, so a mix of 0.5
  // halves the colour and leaves alpha alone. Without zero_unknown x equals a, and a finite mix
  // changes nothing.
  const VColor x{blend_channel(a.r, b.r, mode, zero_unknown, false),
                 blend_channel(a.g, b.g, mode, zero_unknown, false),
                 blend_channel(a.b, b.b, mode, zero_unknown, false),
                 blend_channel(a.a, b.a, mode, zero_unknown, true)};
  return VColor{mix_channel(a.r, x.r, mix), mix_channel(a.g, x.g, mix), mix_channel(a.b, x.b, mix),
                mix_channel(a.a, x.a, mix)};
}

// Weighted sum of s and the fallback, alpha included: amount 0.25 with s.r = 1 and fallback.r =
// 0.2 gives 0.25 + 0.15 = 0.4. The amount has no lower clamp here; the colour switcher calls this
// only with an amount above 0.
VColor switch_blend(const VColor& fallback, const VColor& s, float amount) {
  // kOutsideAlpha is a marker in alpha, compared exactly. The test comes before the amount is
  // looked at, so a marked sample yields the fallback even at full amount.
  if (s.a == kOutsideAlpha) return fallback;
  // Amounts above 1 are treated as 1; otherwise `rest` would turn negative and subtract the
  // fallback.
  if (amount >= 1.0f) return s;
  const float rest = 1.0f - amount;
  return VColor{amount * s.r + rest * fallback.r, amount * s.g + rest * fallback.g,
                amount * s.b + rest * fallback.b, amount * s.a + rest * fallback.a};
}

}  // namespace vrel

// ---------------------------------------------------------------------------
// Conversions and pass-throughs.

namespace {

// Parameter block shared by several nodes below. Members may be values or the output of attached
// shaders, so the nodes read them through ev() and not directly. The field description that
// follows names the members and has to be kept in step with the struct.
struct ColorParam {
  VColor color;
};
VREL_DESCRIBE(kColorParamFields, ColorParam, VREL_FIELD(color, Color));
struct ScalarParam {
  float value;
};
VREL_DESCRIBE(kScalarParamFields, ScalarParam, VREL_FIELD(value, Scalar));
struct IntParam {
  int32_t value;
};
VREL_DESCRIBE(kIntParamFields, IntParam, VREL_FIELD(value, Integer));
// Held as VBool, the type the Boolean field describes, rather than as a C++ bool.
struct BoolParam {
  VBool value;
};
VREL_DESCRIBE(kBoolParamFields, BoolParam, VREL_FIELD(value, Boolean));
struct VectorParam {
  VVector value;
};
VREL_DESCRIBE(kVectorParamFields, VectorParam, VREL_FIELD(value, Vector));
struct ShaderPassThroughParams {
  VTag shader;
  // Becomes the first member of the RequestRecord handed to the called shader, and so tells it
  // which kind of request it gets.
  int32_t forward_kind;
};
VREL_DESCRIBE(kShaderPassThroughParamFields, ShaderPassThroughParams, VREL_FIELD(shader, Tag),
              VREL_FIELD(forward_kind, Integer));
struct VectorCoordsParams {
  VTag coordinate_shader;
};
VREL_DESCRIBE(kVectorCoordsParamFields, VectorCoordsParams, VREL_FIELD(coordinate_shader, Tag));
struct ColorToBoolParams {
  VColor color;
  // One threshold serves all three channels.
  float threshold;
};
VREL_DESCRIBE(kColorToBoolParamFields, ColorToBoolParams, VREL_FIELD(color, Color),
              VREL_FIELD(threshold, Scalar));

// Common body of the pass-through and the state node for colours; all four channels are copied,
// alpha included.
VBool copy_color(VColor* result, VState* state, ColorParam* p) {
  *result = ev(state, &p->color);
  return 1;
}

// The state nodes copy their value bit for bit.
template <class Value, class Param>
VBool copy_value(Value* result, VState* state, Param* p) {
  *result = ev(state, &p->value);
  return 1;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Shader_PassThrough, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Shader_PassThrough, kShaderPassThroughParamFields,
                     vrel::FieldKind::Color);
// The called shader writes straight into this node's result and its return value becomes the
// node's own. A failed call may therefore leave whatever that shader wrote, unlike Switch8Shader,
// which goes through a local colour.
VREL_EXPORT VBool vrel_Utility_Shader_PassThrough(void* result, VState* state,
                                                  ShaderPassThroughParams* p, void*) {
  const VTag shader = ev(state, &p->shader);
  // The record lives on the stack and is valid only while the call below runs.
  RequestRecord request{ev(state, &p->forward_kind), 0, 0};
  // The result buffer is the pass-through's own: a colour.
  return vrel::call_shader(result, sizeof(VColor), VSHADER_TEXTURE, state, shader, &request);
}

VREL_SHADER_VERSION(vrel_Utility_ColorPassThrough, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ColorPassThrough, kColorParamFields, vrel::FieldKind::Color);
VREL_EXPORT VBool vrel_Utility_ColorPassThrough(VColor* result, VState* state, ColorParam* p,
                                                void*) {
  return copy_color(result, state, p);
}

VREL_SHADER_VERSION(vrel_Utility_ColorState, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ColorState, kColorParamFields, vrel::FieldKind::Color);
// Gives the same result as vrel_Utility_ColorPassThrough; the two differ only in the name under
// which they are exported and described.
VREL_EXPORT VBool vrel_Utility_ColorState(VColor* result, VState* state, ColorParam* p, void*) {
  return copy_color(result, state, p);
}

VREL_SHADER_VERSION(vrel_Utility_ScalarState, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ScalarState, kScalarParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT VBool vrel_Utility_ScalarState(float* result, VState* state, ScalarParam* p, void*) {
  return copy_value(result, state, p);
}

VREL_SHADER_VERSION(vrel_Utility_IntState, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_IntState, kIntParamFields, vrel::FieldKind::Integer);
// Integer in and integer out, so no value is rounded on the way.
VREL_EXPORT VBool vrel_Utility_IntState(int32_t* result, VState* state, IntParam* p, void*) {
  return copy_value(result, state, p);
}

VREL_SHADER_VERSION(vrel_Utility_Bool_to_Int, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Bool_to_Int, kBoolParamFields, vrel::FieldKind::Integer);
// Copies the value without comparing it with zero, unlike the switcher nodes below, which reduce
// their VBool to a bool first.
VREL_EXPORT VBool vrel_Utility_Bool_to_Int(int32_t* result, VState* state, BoolParam* p, void*) {
  return copy_value(result, state, p);
}

VREL_SHADER_VERSION(vrel_Utility_VectorState, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_VectorState, kVectorParamFields, vrel::FieldKind::Vector);
VREL_EXPORT VBool vrel_Utility_VectorState(VVector* result, VState* state, VectorParam* p, void*) {
  *result = ev(state, &p->value);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_VectorCoords, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_VectorCoords, kVectorCoordsParamFields, vrel::FieldKind::Vector);
// Calls a texture shader and reads the red, green and blue it returns as x, y and z; alpha is
// dropped. The request kind is fixed to kRequestColor, so there is no parameter for it.
VREL_EXPORT VBool vrel_Utility_VectorCoords(VVector* result, VState* state, VectorCoordsParams* p,
                                            void*) {
  const VTag shader = ev(state, &p->coordinate_shader);
  // The local starts at zero so that channels the called shader does not write read as 0. On
  // failure the node returns 0 and its own result stays untouched.
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  RequestRecord request{kRequestColor, 0, 0};
  if (!vrel::call_shader(&c, VSHADER_TEXTURE, state, shader, &request)) return 0;
  *result = VVector{c.r, c.g, c.b};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Color_to_Float, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Color_to_Float, kColorParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT VBool vrel_Utility_Color_to_Float(float* result, VState* state, ColorParam* p, void*) {
  *result = vrel::color_to_float(ev(state, &p->color));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Color_to_Float3, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Color_to_Float3, kColorParamFields, vrel::FieldKind::Vector);
// Alpha has no place in the vector and is dropped; Float3_to_Color puts 1 in its place on the way
// back.
VREL_EXPORT VBool vrel_Utility_Color_to_Float3(VVector* result, VState* state, ColorParam* p,
                                               void*) {
  const VColor c = ev(state, &p->color);
  *result = VVector{c.r, c.g, c.b};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Color_to_Bool, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Color_to_Bool, kColorToBoolParamFields, vrel::kBool3Fields);
// The result is three flags, one per channel, which is why the description uses kBool3Fields and
// not a single field kind. The colour is evaluated before the threshold.
VREL_EXPORT VBool vrel_Utility_Color_to_Bool(vrel::Bool3* result, VState* state,
                                             ColorToBoolParams* p, void*) {
  const VColor c = ev(state, &p->color);
  *result = vrel::color_to_bool(c, ev(state, &p->threshold));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Float_to_Color, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Float_to_Color, kScalarParamFields, vrel::FieldKind::Color);
// Grey with the value in all three channels and alpha fixed at 1, whatever the value is.
VREL_EXPORT VBool vrel_Utility_Float_to_Color(VColor* result, VState* state, ScalarParam* p,
                                              void*) {
  const float v = ev(state, &p->value);
  *result = VColor{v, v, v, 1.0f};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Float3_to_Color, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Float3_to_Color, kVectorParamFields, vrel::FieldKind::Color);
// Components are copied without clamping, so negative values and values above 1 remain in the
// colour.
VREL_EXPORT VBool vrel_Utility_Float3_to_Color(VColor* result, VState* state, VectorParam* p,
                                               void*) {
  const VVector v = ev(state, &p->value);
  *result = VColor{v.x, v.y, v.z, 1.0f};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Float_to_Float3, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Float_to_Float3, kScalarParamFields, vrel::FieldKind::Vector);
// Color_to_Float and Float3_to_Float average, so feeding this result to the latter returns the
// scalar up to rounding.
VREL_EXPORT VBool vrel_Utility_Float_to_Float3(VVector* result, VState* state, ScalarParam* p,
                                               void*) {
  const float v = ev(state, &p->value);
  *result = VVector{v, v, v};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Float3_to_Float, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Float3_to_Float, kVectorParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT VBool vrel_Utility_Float3_to_Float(float* result, VState* state, VectorParam* p,
                                               void*) {
  *result = vrel::float3_to_float(ev(state, &p->value));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Int_to_Float, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Int_to_Float, kIntParamFields, vrel::FieldKind::Scalar);
// A float holds integers exactly only up to 2^24 in magnitude: 16777217 becomes 16777216.
VREL_EXPORT VBool vrel_Utility_Int_to_Float(float* result, VState* state, IntParam* p, void*) {
  *result = static_cast<float>(ev(state, &p->value));
  return 1;
}

// ---------------------------------------------------------------------------
// State access.

namespace {
// The value is used by every mode except Read, where it is still evaluated.
struct StateParams {
  VVector value;
  // Selector for state_vector(): direction, one of the two normals, origin or point.
  int32_t state_vector;
  int32_t mode;
};
VREL_DESCRIBE(kStateParamFields, StateParams, VREL_FIELD(value, Vector),
              VREL_FIELD(state_vector, Integer), VREL_FIELD(mode, Integer));
}  // namespace

VREL_SHADER_VERSION(vrel_Utility_State, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_State, kStateParamFields, vrel::FieldKind::Vector);
// A write stays in the state the sample's shaders share and is never undone.
VREL_EXPORT VBool vrel_Utility_State(VVector* result, VState* state, StateParams* p, void*) {
  // Evaluated first and in every mode, so a shader attached to the value runs even for a read, and
  // it does so before the chosen state vector is read or written.
  const VVector value = ev(state, &p->value);
  // Points into the live state, or is null when the selector matches no vector; both uses below
  // test for that.
  VVector* target = vrel::state_vector(state, ev(state, &p->state_vector));
  const auto mode = static_cast<vrel::StateAccess>(ev(state, &p->mode));
  // The result is a copy of the state vector. With a null target it is not written and keeps what
  // it held, while the call still reports success.
  if (mode == vrel::StateAccess::Read) {
    if (target) *result = *target;
    return 1;
  }
  // Only the Write mode with a known selector stores anything. Every mode other than Read returns
  // the value, so a write node also works as a pass-through in a shading network.
  if (mode == vrel::StateAccess::Write && target) *target = value;
  *result = value;
  return 1;
}

// ---------------------------------------------------------------------------
// Remapping and arithmetic.

namespace {
// In the SmoothStep mode new_min and new_max are the edges of the step, and the old bounds have no
// effect on the result.
struct ChangeRangeParams {
  float value, old_min, old_max, new_min, new_max;
  int32_t mode;
};
VREL_DESCRIBE(kChangeRangeParamFields, ChangeRangeParams, VREL_FIELD(value, Scalar),
              VREL_FIELD(old_min, Scalar), VREL_FIELD(old_max, Scalar), VREL_FIELD(new_min, Scalar),
              VREL_FIELD(new_max, Scalar), VREL_FIELD(mode, Integer));
struct MultiplyDivideParams {
  int32_t operation;
  // input1 is the dividend or base, input2 the divisor or exponent; Copy returns input1.
  VVector input1, input2;
};
VREL_DESCRIBE(kMultiplyDivideParamFields, MultiplyDivideParams, VREL_FIELD(operation, Integer),
              VREL_FIELD(input1, Vector), VREL_FIELD(input2, Vector));
struct ConditionParams {
  int32_t operation;
  float first_term, second_term;
  // Only the colour that is chosen gets evaluated.
  VColor color_if_true, color_if_false;
};
VREL_DESCRIBE(kConditionParamFields, ConditionParams, VREL_FIELD(operation, Integer),
              VREL_FIELD(first_term, Scalar), VREL_FIELD(second_term, Scalar),
              VREL_FIELD(color_if_true, Color), VREL_FIELD(color_if_false, Color));
struct GammaParams {
  VVector value, gamma;
};
VREL_DESCRIBE(kGammaParamFields, GammaParams, VREL_FIELD(value, Vector), VREL_FIELD(gamma, Vector));
struct ContrastParams {
  // Contrast is the exponent of the S-curve, so 1 is neutral; bias is the input that maps to 0.5
  // and is kept within [0.00001, 0.99999] when used.
  VVector value, contrast, bias;
};
VREL_DESCRIBE(kContrastParamFields, ContrastParams, VREL_FIELD(value, Vector),
              VREL_FIELD(contrast, Vector), VREL_FIELD(bias, Vector));
struct ScaleZeroUpParams {
  float value, lift;
};
VREL_DESCRIBE(kScaleZeroUpParamFields, ScaleZeroUpParams, VREL_FIELD(value, Scalar),
              VREL_FIELD(lift, Scalar));
}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Change_Range, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Change_Range, kChangeRangeParamFields, vrel::FieldKind::Scalar);
// All five scalars are evaluated whatever the mode. Reading them into locals fixes the order in
// which attached shaders run, which C++ leaves open for the arguments of one call. An empty old
// range makes the node return 0 although the result holds the input value.
VREL_EXPORT VBool vrel_Utility_Change_Range(float* result, VState* state, ChangeRangeParams* p,
                                            void*) {
  const float value = ev(state, &p->value);
  const float old_min = ev(state, &p->old_min);
  const float old_max = ev(state, &p->old_max);
  const float new_min = ev(state, &p->new_min);
  const float new_max = ev(state, &p->new_max);
  return vrel::change_range(value, old_min, old_max, new_min, new_max, ev(state, &p->mode), result);
}

VREL_SHADER_VERSION(vrel_Utility_MultiplyDivide, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_MultiplyDivide, kMultiplyDivideParamFields,
                     vrel::FieldKind::Vector);
// The success flag is that of multiply_divide(): dividing by a vector with a zero component
// returns 0 and leaves the result as it was.
VREL_EXPORT VBool vrel_Utility_MultiplyDivide(VVector* result, VState* state,
                                              MultiplyDivideParams* p, void*) {
  const int32_t operation = ev(state, &p->operation);
  const VVector a = ev(state, &p->input1);
  const VVector b = ev(state, &p->input2);
  return vrel::multiply_divide(operation, a, b, result);
}

VREL_SHADER_VERSION(vrel_Utility_Condition, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Condition, kConditionParamFields, vrel::FieldKind::Color);
// Evaluates the colour of the chosen branch alone, so a shader attached to the other one does not
// run.
VREL_EXPORT VBool vrel_Utility_Condition(VColor* result, VState* state, ConditionParams* p, void*) {
  const int32_t operation = ev(state, &p->operation);
  const float a = ev(state, &p->first_term);
  const float b = ev(state, &p->second_term);
  // For an unknown operation the choice is -1: neither assignment happens, the result keeps its
  // content and the node still returns 1.
  const int choice = vrel::condition_choice(operation, a, b);
  if (choice == 1) *result = ev(state, &p->color_if_true);
  if (choice == 0) *result = ev(state, &p->color_if_false);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Gamma, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Gamma, kGammaParamFields, vrel::FieldKind::Vector);
// The value is evaluated in its own statement so that it always comes before gamma.
VREL_EXPORT VBool vrel_Utility_Gamma(VVector* result, VState* state, GammaParams* p, void*) {
  const VVector value = ev(state, &p->value);
  *result = vrel::gamma_vector(value, ev(state, &p->gamma));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Contrast, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Contrast, kContrastParamFields, vrel::FieldKind::Vector);
// Evaluates value, contrast and bias in that order, then shapes each component on its own; a
// component at or below 0 comes out as 0.
VREL_EXPORT VBool vrel_Utility_Contrast(VVector* result, VState* state, ContrastParams* p, void*) {
  const VVector value = ev(state, &p->value);
  const VVector contrast = ev(state, &p->contrast);
  *result = vrel::contrast_vector(value, contrast, ev(state, &p->bias));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_scale_zero_up, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_scale_zero_up, kScaleZeroUpParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT VBool vrel_Utility_scale_zero_up(float* result, VState* state, ScaleZeroUpParams* p,
                                             void*) {
  const float value = ev(state, &p->value);
  *result = vrel::scale_zero_up(value, ev(state, &p->lift));
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_InvertScalar, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_InvertScalar, kScalarParamFields, vrel::FieldKind::Scalar);
VREL_EXPORT VBool vrel_Utility_InvertScalar(float* result, VState* state, ScalarParam* p, void*) {
  *result = vrel::invert_scalar(ev(state, &p->value));
  return 1;
}

// ---------------------------------------------------------------------------
// Switches.

namespace {
// A change to the members also needs the description and the size check below adjusted; the array
// elements are listed there one by one as shader_0 to shader_7.
struct Switch8ShaderParams {
  int32_t selector;
  int32_t forward_kind;
  VTag shader[8];
};
VREL_DESCRIBE(kSwitch8ShaderParamFields, Switch8ShaderParams, VREL_FIELD(selector, Integer),
              VREL_FIELD(forward_kind, Integer), VREL_FIELD_NAMED("shader_0", shader[0], Tag),
              VREL_FIELD_NAMED("shader_1", shader[1], Tag),
              VREL_FIELD_NAMED("shader_2", shader[2], Tag),
              VREL_FIELD_NAMED("shader_3", shader[3], Tag),
              VREL_FIELD_NAMED("shader_4", shader[4], Tag),
              VREL_FIELD_NAMED("shader_5", shader[5], Tag),
              VREL_FIELD_NAMED("shader_6", shader[6], Tag),
              VREL_FIELD_NAMED("shader_7", shader[7], Tag));
struct Switch8ColorParams {
  int32_t selector;
  VColor color[8];
};
VREL_DESCRIBE(
    kSwitch8ColorParamFields, Switch8ColorParams, VREL_FIELD(selector, Integer),
    VREL_FIELD_NAMED("color_0", color[0], Color), VREL_FIELD_NAMED("color_1", color[1], Color),
    VREL_FIELD_NAMED("color_2", color[2], Color), VREL_FIELD_NAMED("color_3", color[3], Color),
    VREL_FIELD_NAMED("color_4", color[4], Color), VREL_FIELD_NAMED("color_5", color[5], Color),
    VREL_FIELD_NAMED("color_6", color[6], Color), VREL_FIELD_NAMED("color_7", color[7], Color));
struct ColorShaderSwitcherParams {
  // When false, the plain colour is returned and the shader is not called, though its tag and the
  // amount are still evaluated.
  VBool use_shader;
  VColor color;
  VTag shader;
  // Share of the shader's result: 0 or less means none of it, 1 or more means all of it.
  float amount;
};
VREL_DESCRIBE(kColorShaderSwitcherParamFields, ColorShaderSwitcherParams,
              VREL_FIELD(use_shader, Boolean), VREL_FIELD(color, Color), VREL_FIELD(shader, Tag),
              VREL_FIELD(amount, Scalar));
struct ScalarShaderSwitcherParams {
  VBool use_shader;
  float value;
  VTag shader;
  float amount;
};
// Two integers and eight tags with no padding: 4 + 4 + 8 * 4 = 40 bytes. These checks stop the
// build if a member changes the layout.
static_assert(sizeof(Switch8ShaderParams) == 40);
// One integer and eight colours of four floats: 4 + 8 * 16 = 132 bytes.
static_assert(sizeof(Switch8ColorParams) == 132);
static_assert(sizeof(ColorShaderSwitcherParams) == 28);
VREL_DESCRIBE(kScalarShaderSwitcherParamFields, ScalarShaderSwitcherParams,
              VREL_FIELD(use_shader, Boolean), VREL_FIELD(value, Scalar), VREL_FIELD(shader, Tag),
              VREL_FIELD(amount, Scalar));
}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Switch8Shader, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Switch8Shader, kSwitch8ShaderParamFields, vrel::FieldKind::Color);
// Forwards to one of eight shaders and copies its colour out only on success, so the result is
// untouched when the call fails.
VREL_EXPORT VBool vrel_Utility_Switch8Shader(VColor* result, VState* state, Switch8ShaderParams* p,
                                             void*) {
  const int32_t selector = ev(state, &p->selector);
  const int32_t forward_kind = ev(state, &p->forward_kind);
  // A selector outside 0..7 names no shader: nothing is called, as for a
  // failed call.
  if (selector < 0 || selector > 7) return 0;
  // Only the chosen tag is evaluated, after the range check has made the index valid.
  const VTag tag = ev(state, &p->shader[selector]);
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  RequestRecord request{forward_kind, 0, 0};
  if (!vrel::call_shader(&c, VSHADER_TEXTURE, state, tag, &request)) return 0;
  *result = c;
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Switch8Color, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Switch8Color, kSwitch8ColorParamFields, vrel::FieldKind::Color);
// Unlike Switch8Shader, an index outside 0 to 7 is not a failure here: it gives transparent black
// and returns 1. Only the chosen colour is evaluated.
VREL_EXPORT VBool vrel_Utility_Switch8Color(VColor* result, VState* state, Switch8ColorParams* p,
                                            void*) {
  const int32_t selector = ev(state, &p->selector);
  *result = selector >= 0 && selector <= 7 ? ev(state, &p->color[selector])
                                           : VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_ColorShaderSwitcher, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ColorShaderSwitcher, kColorShaderSwitcherParamFields,
                     vrel::FieldKind::Color);
// Always returns 1: whenever the shader is switched off, missing, failing or marked as outside,
// the plain colour stands in for it.
VREL_EXPORT VBool vrel_Utility_ColorShaderSwitcher(VColor* result, VState* state,
                                                   ColorShaderSwitcherParams* p, void*) {
  const bool use_shader = ev(state, &p->use_shader) != 0;
  const VColor color = ev(state, &p->color);
  const VTag shader = ev(state, &p->shader);
  const float amount = ev(state, &p->amount);
  // Written as !(amount > 0) so that a NaN amount also takes the plain colour. The tag test avoids
  // a call with no shader attached.
  if (!use_shader || !(amount > 0.0f) || !shader) {
    *result = color;
    return 1;
  }
  // Starts opaque, so a shader that sets only the colour channels is blended with alpha 1. The
  // call goes out with a null request, and it finishes before switch_blend() reads s because the
  // condition is evaluated first.
  VColor s{0.0f, 0.0f, 0.0f, 1.0f};
  *result = vrel::call_shader(&s, VSHADER_TEXTURE, state, shader, nullptr)
                ? vrel::switch_blend(color, s, amount)
                : color;
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_ScalarShaderSwitcher, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ScalarShaderSwitcher, kScalarShaderSwitcherParamFields,
                     vrel::FieldKind::Scalar);
// Takes the red channel of the shader's colour as the scalar. Unlike the colour switcher, it does
// not look at alpha, so kOutsideAlpha has no effect here.
VREL_EXPORT VBool vrel_Utility_ScalarShaderSwitcher(float* result, VState* state,
                                                    ScalarShaderSwitcherParams* p, void*) {
  const bool use_shader = ev(state, &p->use_shader) != 0;
  const float value = ev(state, &p->value);
  const VTag shader = ev(state, &p->shader);
  const float amount = ev(state, &p->amount);
  *result = value;
  // The result already holds the plain value at this point, so this return and the one after a
  // failed call both deliver it. A NaN amount also leaves here.
  if (!use_shader || !(amount > 0.0f) || !shader) return 1;
  VColor c{0.0f, 0.0f, 0.0f, 0.0f};
  if (!vrel::call_shader(&c, VSHADER_TEXTURE, state, shader, nullptr)) return 1;
  *result = amount < 1.0f ? vrel::mix(value, c.r, amount) : c.r;
  return 1;
}

// ---------------------------------------------------------------------------
// Blends.

namespace {
struct Mix2ColorParams {
  VColor color1, color2;
  int32_t mode;
  float mix;
};
VREL_DESCRIBE(kMix2ColorParamFields, Mix2ColorParams, VREL_FIELD(color1, Color),
              VREL_FIELD(color2, Color), VREL_FIELD(mode, Integer), VREL_FIELD(mix, Scalar));
struct Mix2ShaderParams {
  VTag shader1, shader2;
  int32_t mode;
  float mix;
  // When set, the second shader is neither evaluated as a parameter nor called.
  VBool first_only;
};
VREL_DESCRIBE(kMix2ShaderParamFields, Mix2ShaderParams, VREL_FIELD(shader1, Tag),
              VREL_FIELD(shader2, Tag), VREL_FIELD(mode, Integer), VREL_FIELD(mix, Scalar),
              VREL_FIELD(first_only, Boolean));
// One layer takes 4 + 4 + 16 = 24 bytes. The weight is a colour, so each channel can be scaled
// differently.
struct Mix8Layer {
  VTag shader;
  int32_t mode;
  VColor weight;
};
struct Mix8ShaderParams {
  VTag base_shader;
  // layer[0] is described as layer1, so the index is one below the number in the parameter name.
  Mix8Layer layer[7];
};
VREL_DESCRIBE(kMix8ShaderParamFields, Mix8ShaderParams, VREL_FIELD(base_shader, Tag),
              VREL_FIELD_NAMED("layer1_shader", layer[0].shader, Tag),
              VREL_FIELD_NAMED("layer1_mode", layer[0].mode, Integer),
              VREL_FIELD_NAMED("layer1_weight", layer[0].weight, Color),
              VREL_FIELD_NAMED("layer2_shader", layer[1].shader, Tag),
              VREL_FIELD_NAMED("layer2_mode", layer[1].mode, Integer),
              VREL_FIELD_NAMED("layer2_weight", layer[1].weight, Color),
              VREL_FIELD_NAMED("layer3_shader", layer[2].shader, Tag),
              VREL_FIELD_NAMED("layer3_mode", layer[2].mode, Integer),
              VREL_FIELD_NAMED("layer3_weight", layer[2].weight, Color),
              VREL_FIELD_NAMED("layer4_shader", layer[3].shader, Tag),
              VREL_FIELD_NAMED("layer4_mode", layer[3].mode, Integer),
              VREL_FIELD_NAMED("layer4_weight", layer[3].weight, Color),
              VREL_FIELD_NAMED("layer5_shader", layer[4].shader, Tag),
              VREL_FIELD_NAMED("layer5_mode", layer[4].mode, Integer),
              VREL_FIELD_NAMED("layer5_weight", layer[4].weight, Color),
              VREL_FIELD_NAMED("layer6_shader", layer[5].shader, Tag),
              VREL_FIELD_NAMED("layer6_mode", layer[5].mode, Integer),
              VREL_FIELD_NAMED("layer6_weight", layer[5].weight, Color),
              VREL_FIELD_NAMED("layer7_shader", layer[6].shader, Tag),
              VREL_FIELD_NAMED("layer7_mode", layer[6].mode, Integer),
              VREL_FIELD_NAMED("layer7_weight", layer[6].weight, Color));
struct SimpleMixerParams {
  float mix;
  VColor color1, color2;
};
VREL_DESCRIBE(kSimpleMixerParamFields, SimpleMixerParams, VREL_FIELD(mix, Scalar),
              VREL_FIELD(color1, Color), VREL_FIELD(color2, Color));
struct SimpleFloatMixerParams {
  float mix, value1, value2;
};
// One tag and seven layers: 4 + 7 * 24 = 172 bytes.
static_assert(sizeof(Mix8ShaderParams) == 172);
VREL_DESCRIBE(kSimpleFloatMixerParamFields, SimpleFloatMixerParams, VREL_FIELD(mix, Scalar),
              VREL_FIELD(value1, Scalar), VREL_FIELD(value2, Scalar));
struct ColorByObjectParams {
  // A request, not a guarantee: the colour below is used as well when no node data is found.
  VBool use_object_color;
  VColor color;
};
// One float and two colours: 4 + 2 * 16 = 36 bytes.
static_assert(sizeof(SimpleMixerParams) == 36);
VREL_DESCRIBE(kColorByObjectParamFields, ColorByObjectParams, VREL_FIELD(use_object_color, Boolean),
              VREL_FIELD(color, Color));

// Calls a layer's shader as a texture with a colour request. A fresh record is built for each
// call, so nothing a shader might write into it reaches the next layer. The callers set *out to
// zero first and must check the return value.
VBool call_layer(VColor* out, VState* state, VTag tag) {
  RequestRecord request{kRequestColor, 0, 0};
  return vrel::call_shader(out, VSHADER_TEXTURE, state, tag, &request);
}
}  // namespace

VREL_SHADER_VERSION(vrel_Utility_Mix2Color, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Mix2Color, kMix2ColorParamFields, vrel::FieldKind::Color);
// With zero_unknown false, an unknown mode returns color1 for any finite mix, whereas Mix2Shader
// fades its colour channels to black in that case.
VREL_EXPORT VBool vrel_Utility_Mix2Color(VColor* result, VState* state, Mix2ColorParams* p, void*) {
  const VColor a = ev(state, &p->color1);
  const VColor b = ev(state, &p->color2);
  const int32_t mode = ev(state, &p->mode);
  *result = vrel::blend_two(a, b, mode, ev(state, &p->mix), false);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Mix2Shader, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Mix2Shader, kMix2ShaderParamFields, vrel::FieldKind::Color);
// Runs the second shader only if it can affect the result. A failure of either shader that is
// called returns 0 and leaves the result untouched.
VREL_EXPORT VBool vrel_Utility_Mix2Shader(VColor* result, VState* state, Mix2ShaderParams* p,
                                          void*) {
  const VTag shader1 = ev(state, &p->shader1);
  const bool first_only = ev(state, &p->first_only) != 0;
  // Tag 0 is only a filler here, since first_only returns before shader2 is used.
  const VTag shader2 = first_only ? 0 : ev(state, &p->shader2);
  const int32_t mode = ev(state, &p->mode);
  const float mix = ev(state, &p->mix);
  VColor a{0.0f, 0.0f, 0.0f, 0.0f};
  if (!call_layer(&a, state, shader1)) return 0;
  // A mix of 0 would give back the first colour anyway, so the cost of the second shader is saved.
  if (first_only || mix == 0.0f) {
    *result = a;
    return 1;
  }
  VColor b{0.0f, 0.0f, 0.0f, 0.0f};
  if (!call_layer(&b, state, shader2)) return 0;
  *result = vrel::blend_two(a, b, mode, mix, true);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_Mix8Shader, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_Mix8Shader, kMix8ShaderParamFields, vrel::FieldKind::Color);
// Combines the base with one weighted layer. For a channel with base 0.5, layer 0.4 and weight
// 0.5, Multiply gives 0.5 * 0.2 = 0.1 and every other mode adds, giving 0.5 + 0.2 = 0.7.
VREL_EXPORT VBool vrel_Utility_Mix8Shader(VColor* result, VState* state, Mix8ShaderParams* p,
                                          void*) {
  const VTag base = ev(state, &p->base_shader);
  const VTag layer1 = ev(state, &p->layer[0].shader);
  const int32_t mode = ev(state, &p->layer[0].mode);
  const VColor w = ev(state, &p->layer[0].weight);
  // Layers 2 to 7 do not enter the result, but shaders attached to their
  // parameters still run (and may write their frame-buffer values).
  for (int i = 1; i < 7; ++i) {
    (void)ev(state, &p->layer[i].shader);
    (void)ev(state, &p->layer[i].mode);
    (void)ev(state, &p->layer[i].weight);
  }
  VColor a{0.0f, 0.0f, 0.0f, 0.0f};
  VColor b{0.0f, 0.0f, 0.0f, 0.0f};
  // The || stops at the first failure: if the base fails, layer 1 is not called, and either
  // failure leaves the result unwritten.
  if (!call_layer(&a, state, base) || !call_layer(&b, state, layer1)) return 0;
  if (static_cast<vrel::BlendMode>(mode) == vrel::BlendMode::Multiply)
    *result = a * (b * w);
  else
    *result = a + b * w;
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_SimpleMixer, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_SimpleMixer, kSimpleMixerParamFields, vrel::FieldKind::Color);
VREL_EXPORT VBool vrel_Utility_SimpleMixer(VColor* result, VState* state, SimpleMixerParams* p,
                                           void*) {
  // Must come before any ev(), which takes the address of a member of p. The result is set to
  // opaque black even though the node reports failure.
  if (!p) {
    *result = VColor{0.0f, 0.0f, 0.0f, 1.0f};
    return 0;
  }
  const float mix = ev(state, &p->mix);
  const VColor a = ev(state, &p->color1);
  const VColor b = ev(state, &p->color2);
  *result = vrel::mix(a, b, mix);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_SimpleFloatMixer, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_SimpleFloatMixer, kSimpleFloatMixerParamFields,
                     vrel::FieldKind::Scalar);
// Same pattern as SimpleMixer for scalars: null parameters give 0 and a return of 0, otherwise the
// two values are mixed.
VREL_EXPORT VBool vrel_Utility_SimpleFloatMixer(float* result, VState* state,
                                                SimpleFloatMixerParams* p, void*) {
  if (!p) {
    *result = 0.0f;
    return 0;
  }
  const float mix = ev(state, &p->mix);
  const float a = ev(state, &p->value1);
  const float b = ev(state, &p->value2);
  *result = vrel::mix(a, b, mix);
  return 1;
}

VREL_SHADER_VERSION(vrel_Utility_ColorByObject_Switch, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_ColorByObject_Switch, kColorByObjectParamFields,
                     vrel::FieldKind::Color);
// The object colour has precedence when requested and found. The colour parameter is evaluated
// only when it is needed, so a shader attached to it does not run otherwise.
VREL_EXPORT VBool vrel_Utility_ColorByObject_Switch(VColor* result, VState* state,
                                                    ColorByObjectParams* p, void*) {
  if (ev(state, &p->use_object_color)) {
    ScopedNodeData node(state);
    // If no node data is found, control falls through to the colour parameter, so the result is
    // always set.
    if (node.found()) {
      *result = node->GetObjectColor();
      return 1;
    }
  }
  *result = ev(state, &p->color);
  return 1;
}

// ---------------------------------------------------------------------------
// Luminance to intensity.

namespace {
struct LuminanceToIntensityParams {
  float luminance;
  // Divides the divisor, not the result, so switching it on makes the intensity larger by a factor
  // of pi.
  VBool divide_by_pi;
};
VREL_DESCRIBE(kLuminanceToIntensityParamFields, LuminanceToIntensityParams,
              VREL_FIELD(luminance, Scalar), VREL_FIELD(divide_by_pi, Boolean));
struct LuminanceToIntensityData {
  // Computed once at init and read by each shading call; non-positive values have been replaced
  // with 1 before it is stored.
  float intensity_divisor;
};
}  // namespace

VREL_SHADER_VERSION(vrel_Utility_LuminanceToIntensity, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_LuminanceToIntensity, kLuminanceToIntensityParamFields,
                     vrel::FieldKind::Scalar);

// Computes the divisor for the instance from the scene's physical scale. As divide_by_pi is read
// here and not in the shader body, it does not change from sample to sample. For a scale of 100
// with the flag set the divisor is 100 / 3.1416 = 31.83, and a luminance of 100 gives about 3.14.
VREL_EXPORT void vrel_Utility_LuminanceToIntensity_init(VState* state,
                                                        LuminanceToIntensityParams* p,
                                                        VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] {
    float divisor;
    {
      // The inner block ends the scoped access to the scene data before ev() runs, which may call
      // an attached shader.
      ScopedSceneData scene(state);
      divisor = scene->GetPhysicalScale();
    }
    if (ev(state, &p->divide_by_pi)) divisor /= vrel::kPi;
    // Guards the later division: a scale of 0 or below falls back to 1, which passes the luminance
    // through unchanged.
    if (divisor <= 0.0f) divisor = 1.0f;
    return LuminanceToIntensityData{divisor};
  });
}

// Counterpart of the init function; it releases through the same helper family that set the
// instance data up.
VREL_EXPORT void vrel_Utility_LuminanceToIntensity_exit(VState* state,
                                                        LuminanceToIntensityParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

// Evaluates just the luminance per sample and divides it by the stored divisor.
VREL_EXPORT VBool vrel_Utility_LuminanceToIntensity(float* result, VState* state,
                                                    LuminanceToIntensityParams* p, void*) {
  // May be null when there is no instance data; the divisor is then 1 and the result equals the
  // luminance.
  const auto* data = vrel::instance_data<LuminanceToIntensityData>(state);
  const float luminance = ev(state, &p->luminance);
  *result = luminance / (data ? data->intensity_divisor : 1.0f);
  return 1;
}

// QuorTools has no parameter struct, so the shared empty field list describes it.
VREL_DESCRIBE_SHADER(QuorTools, vrel::kNoParams, vrel::FieldKind::Color);
