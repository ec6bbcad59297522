// The arithmetic of the glue nodes and the mixers, on plain values.
#pragma once

#include <cstdint>

#include "frame/host_interface.h"
#include "frame/shader_fields.h"
#include "vrel/texture_requests.h"

namespace vrel {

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

// Linear remap (mode 0) or smooth step (mode 1); any other mode gives 0.
// False, with `out` = value, for a linear remap of an empty range.
bool change_range(float value, float old_min, float old_max, float new_min, float new_max,
                  int32_t mode, float* out);

// Per component: 0 copy, 1 multiply, 2 divide, 3 power. False for a
// division by a zero component; `out` is written only for operations 0 to 3
// that succeed.
bool multiply_divide(int32_t operation, const VVector& a, const VVector& b, VVector* out);

// 1 when the comparison chooses the first colour, 0 when it chooses the
// second, -1 for an unknown operation.
int condition_choice(int32_t operation, float a, float b);

VVector contrast_vector(const VVector& value, const VVector& contrast, const VVector& bias);

// The state vector a selector names (0 direction, 1 normal, 2 geometric
// normal, 3 origin, 4 point), null outside 0..4.
VVector* state_vector(VState* state, int32_t selector);

// The two-input blend: mode 0 replace, 1 add, 2 multiply, 11 overlay; any
// other mode keeps A (`zero_unknown` false) or gives 0 for r, g and b with
// A's alpha (`zero_unknown` true). Then (X - A) x mix + A unless mix is 1.
VColor blend_two(const VColor& a, const VColor& b, int32_t mode, float mix, bool zero_unknown);

// A shader's colour S in place of a fallback colour: S times amount plus the
// fallback times (1 - amount) below amount 1; the fallback when S carries the
// outside marker alpha.
VColor switch_blend(const VColor& fallback, const VColor& s, float amount);

}  // namespace vrel
