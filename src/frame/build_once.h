// Once-per-process builds of shared tables under a renderer lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// Runs `build` once per process: `pending` starts non-zero and is cleared,
// with release ordering, only after `build` has returned. The test outside
// the lock reads it with acquire ordering, so a caller that finds it cleared
// sees the complete result; callers that arrive while a build runs wait on
// `lock` and then find the flag cleared. Returns whether this call built.
template <class Build>
bool build_once(std::atomic<int32_t>& pending, VLock lock, Build&& build) {
  if (pending.load(std::memory_order_acquire) == 0) return false;
  mi_lock(lock);
  const bool first = pending.load(std::memory_order_relaxed) != 0;
  if (first) {
    build();
    pending.store(0, std::memory_order_release);
  }
  mi_unlock(lock);
  return first;
}

}  // namespace vrel
