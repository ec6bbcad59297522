// libFuzzer's entry points for the target named by VREL_FUZZ_TARGET; the
// network generator adds its mutator (VREL_FUZZ_MUTATOR).
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

// Setup runs once, before the first input; each input then goes to a single target, whose
// non-empty fault text ends the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vf::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vf::Target* target = vf::find_target(VREL_FUZZ_TARGET);
  const std::string fault = target->run(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "vrel fuzz %s: %s\n", VREL_FUZZ_TARGET, fault.c_str());
    // Aborting is what makes libFuzzer report a crash and save the input.
    std::abort();
  }
  return 0;
}

#ifdef VREL_FUZZ_MUTATOR
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  // LLVMFuzzerMutate is libFuzzer's built-in mutator, and max_size caps the returned length.
  return vf::mutate_network(data, size, max_size, seed, LLVMFuzzerMutate);
}
#endif
