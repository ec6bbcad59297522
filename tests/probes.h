// What the test module's `t_probe` shader reports about the call that
// reached it.
#pragma once

#include <cstdint>
#include <cstring>

#include "vrelhost/runtime.h"

namespace vt {

struct ProbeResult {
  int32_t call_type;
  int32_t ray_type;
  int32_t has_arg;
  int32_t arg[8];
};

// The report `t_probe_color` left in the sample's shader state (zeros when
// it was not called on the sample).
inline ProbeResult probe_report(vh::Sample& sample) {
  ProbeResult r{};
  int size = 0;
  if (const void* p = sample.context.shader_state.get("t_probe", &size); p && size == sizeof r)
    std::memcpy(&r, p, sizeof r);
  return r;
}

}  // namespace vt
