// The registry of the host application's external sampling functions.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "bitmap/external_samplers.h"
#include "frame/vrel_frame.h"

namespace vrel {

namespace {

// Keeps one table of host functions per sampler kind and looks them up by numeric address.
// Registration appends to a table; a lookup compares the address with the entries and returns the
// stored pointer, not one made from the number, so an unregistered address yields null.
constexpr int kMaxSamplers = 64;

// Append-only tables: readers see a filled entry through the count's release
// store, so lookups need no lock.
template <class Fn>
class SamplerTable {
 public:
  // 1 when `fn` is in the table afterwards.
  bool add(Fn fn) {
    // Serialises writers, so that the duplicate check and the append act as one step.
    std::lock_guard<std::mutex> hold(mutex_);
    // Checked before the capacity, so a function already present succeeds even when the table is
    // full.
    if (find(reinterpret_cast<uintptr_t>(fn))) return true;
    const int n = count_.load(std::memory_order_relaxed);
    if (n >= kMaxSamplers) return false;
    entries_[n] = fn;
    count_.store(n + 1, std::memory_order_release);
    return true;
  }
  Fn find(uint64_t address) const {
    if (address == 0) return nullptr;
    const int n = count_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
      if (reinterpret_cast<uintptr_t>(entries_[i]) == address) return entries_[i];
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<int> count_{0};
  Fn entries_[kMaxSamplers] = {};
};

SamplerTable<VrelExternalPointSampler>& point_table() {
  static SamplerTable<VrelExternalPointSampler> table;
  return table;
}

SamplerTable<VrelExternalFilteredSampler>& filtered_table() {
  static SamplerTable<VrelExternalFilteredSampler> table;
  return table;
}

}  // namespace

VrelExternalPointSampler registered_point_sampler(uint64_t address) {
  return point_table().find(address);
}

VrelExternalFilteredSampler registered_filtered_sampler(uint64_t address) {
  return filtered_table().find(address);
}

}  // namespace vrel

VREL_EXPORT VBool vrelRegisterExternalSampler(VrelExternalPointSampler point,
                                              VrelExternalFilteredSampler filtered) {
  if (!point && !filtered) return 0;
  bool ok = true;
  if (point) ok = vrel::point_table().add(point) && ok;
  // add stands left of && so that it runs even after the point sampler failed: with a full point
  // table the result is 0, yet the filtered sampler stays registered.
  if (filtered) ok = vrel::filtered_table().add(filtered) && ok;
  return ok ? 1 : 0;
}
