// What the test module's `t_probe` shader reports about the call that
// reached it.
#pragma once

#include <cstdint>

namespace vt {

struct ProbeResult {
  int32_t call_type;
  int32_t ray_type;
  int32_t has_arg;
  int32_t arg[8];
};

}  // namespace vt
