// The arithmetic of the glue nodes and the mixers, on plain values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The integer parameters the nodes switch on, with the declaration's values.

// `mode` of vrel_Utility_Mix2Color and vrel_Utility_Mix2Shader, and of the
// layers of vrel_Utility_Mix8Shader (which tell only Multiply from the rest).
enum class BlendMode : int32_t { Replace = 0, Add = 1, Multiply = 2, Overlay = 11 };
// `mode` of vrel_Utility_Change_Range.
enum class RangeMode : int32_t { Linear = 0, SmoothStep = 1 };
// `operation` of vrel_Utility_MultiplyDivide, per component.
enum class VectorOperation : int32_t { Copy = 0, Multiply = 1, Divide = 2, Power = 3 };
// `operation` of vrel_Utility_Condition: the test that chooses color_if_true.
enum class Comparison : int32_t {
  Equal = 0,
  NotEqual = 1,
  Greater = 2,
  GreaterOrEqual = 3,
  Less = 4,
  LessOrEqual = 5
};
// `state_vector` of vrel_Utility_State.
enum class StateVector : int32_t {
  Direction = 0,
  Normal = 1,
  GeometricNormal = 2,
  Origin = 3,
  Point = 4
};
// `mode` of vrel_Utility_State.
enum class StateAccess : int32_t { Read = 0, Write = 1 };

struct Bool3 {
  int32_t r, g, b;
};
static_assert(sizeof(Bool3) == 12);
VREL_DESCRIBE(kBool3Fields, Bool3, VREL_FIELD(r, Boolean), VREL_FIELD(g, Boolean),
              VREL_FIELD(b, Boolean));

float color_to_float(const VColor& c);
Bool3 color_to_bool(const VColor& c, float threshold);
float float3_to_float(const VVector& v);
VVector gamma_vector(const VVector& value, const VVector& gamma);
float scale_zero_up(float value, float lift);
float invert_scalar(float value);

// Linear remap or smooth step (RangeMode); any other mode gives 0.
// False, with `out` = value, for a linear remap of an empty range.
bool change_range(float value, float old_min, float old_max, float new_min, float new_max,
                  int32_t mode, float* out);

// Per component, by VectorOperation. False for a division by a zero
// component; `out` is written only for the four operations when they succeed.
bool multiply_divide(int32_t operation, const VVector& a, const VVector& b, VVector* out);

// 1 when the comparison chooses the first colour, 0 when it chooses the
// second (by Comparison), -1 for an unknown operation.
int condition_choice(int32_t operation, float a, float b);

VVector contrast_vector(const VVector& value, const VVector& contrast, const VVector& bias);

// The state vector a StateVector selector names, null for any other value.
VVector* state_vector(VState* state, int32_t selector);

// The two-input blend by BlendMode (replace, add, multiply, overlay); any
// other mode keeps A (`zero_unknown` false) or gives 0 for r, g and b with
// A's alpha (`zero_unknown` true). Then (X - A) x mix + A unless mix is 1.
VColor blend_two(const VColor& a, const VColor& b, int32_t mode, float mix, bool zero_unknown);

// A shader's colour S in place of a fallback colour: S times amount plus the
// fallback times (1 - amount) below amount 1; the fallback when S carries the
// outside marker alpha.
VColor switch_blend(const VColor& fallback, const VColor& s, float amount);

}  // namespace vrel
