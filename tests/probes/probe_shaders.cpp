// A test shader module: `probe_call` reports the call type, the ray type and
// the first words of the fourth argument it was called with, and returns
// false when its `fail` parameter is set.
#include <cstring>

#include "host_interface.h"

namespace {

struct ProbeParams {
  int32_t arg_words;  // how many words of the fourth argument to copy, 0 to 8
  VBool fail;
};

struct ProbeResult {
  int32_t call_type;
  int32_t ray_type;
  int32_t has_arg;
  int32_t arg[8];
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int probe_call_version(void) { return 1; }

extern "C" __attribute__((visibility("default"))) VBool probe_call(ProbeResult* result,
                                                                   VState* state, ProbeParams* p,
                                                                   void* arg) {
  int call_type = -1;
  mi_query(VQ_FUNC_CALLTYPE, state, 0, &call_type, nullptr);
  result->call_type = call_type;
  result->ray_type = state->type;
  result->has_arg = arg != nullptr;
  int words = p->arg_words;
  if (words < 0) words = 0;
  if (words > 8) words = 8;
  if (arg) std::memcpy(result->arg, arg, 4 * static_cast<size_t>(words));
  return p->fail ? 0 : 1;
}
