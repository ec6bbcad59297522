// The lens shader `to_bw`: traces the eye ray and turns it grey with
// per-channel weights.
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"

namespace {
struct ToBwParams {
  VVector weights;  // read in place, never evaluated
};
VREL_DESCRIBE(kToBwParamFields, ToBwParams, VREL_FIELD(weights, Vector));
}  // namespace

namespace vrel {
// The weights are applied in this order (y to green first) on purpose: it
// fixes the float rounding of the sum.
inline float bw_value(const VVector& w, const VColor& c) {
  return (w.y * c.g + w.x * c.r) + w.z * c.b;
}
}  // namespace vrel

VREL_SHADER_VERSION(to_bw, 1)
VREL_DESCRIBE_SHADER(to_bw, kToBwParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool to_bw(VColor* result, VState* state, ToBwParams* params, void*) {
  const VBool ok = mi_trace_eye(result, state, &state->org, &state->dir);
  const float grey = vrel::bw_value(params->weights, *result);
  result->r = result->g = result->b = grey;
  return ok;
}
