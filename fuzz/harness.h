// What the fuzz targets share: the loaded runtime, a folder of the process's
// own for the files they read, a reader of their binary inputs, and the
// teardown check every run ends with.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_targets.h"
#include "vrelhost/runtime.h"

namespace vf {

// A folder of this process's own, removed at exit, holding links to the
// examples' images and light profiles so that inputs can name them as the
// examples do ("images/grid.png", "profiles/downlight.ies").
const std::string& scratch_dir();

// Writes the input as the file `name` of the scratch folder; returns its path.
std::string write_scratch(const std::string& name, const uint8_t* data, size_t size);

// Exits and clears the scene and resets the settings; returns what the run
// left behind (allocations, pins), or "".
std::string finish();

// With VREL_FUZZ_VERBOSE set, prints why an input was refused (to see what
// a seed or a corpus reaches).
void report_refusal(const char* why);

// Runs `body`, which reads an input and may throw: an input error is a sound
// refusal, any other exception is a fault. Then finishes the run.
template <class Body>
std::string guarded(Body&& body) {
  std::string fault;
  try {
    body();
  } catch (const vh::InputError& e) {
    report_refusal(e.what());
  } catch (const std::exception& e) {
    fault = std::string("an exception that is not an input error: ") + e.what();
  }
  const std::string left = finish();
  return fault.empty() ? left : fault + "\n" + left;
}

// Reads a binary input front to back; past its end every read gives zeros,
// so that any prefix of an input is an input too.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t(byte()) << (8 * i);
    return w;
  }
  float number() {
    const uint32_t w = word();
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
  // Characters up to a NUL (or the end), at most `longest`.
  std::string text(size_t longest) {
    std::string s;
    while (p_ < end_ && *p_ && s.size() < longest) s += static_cast<char>(*p_++);
    if (p_ < end_ && !*p_) ++p_;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace vf
