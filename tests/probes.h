// The test shader module of tests/probes, loaded next to the library.
#pragma once

#include <cstdint>

#include "fixture.h"

namespace vt {

// What `probe_call` reports about the call that reached it.
struct ProbeResult {
  int32_t call_type;
  int32_t ray_type;
  int32_t has_arg;
  int32_t arg[8];
};

// Loads the probe module once per process; call before adding instances.
inline void load_probes() {
  vh::Runtime& rt = runtime();
  if (!rt.declarations().find("probe_call")) rt.add_module(VREL_PROBES_PATH, VREL_PROBES_DECL);
}

}  // namespace vt
