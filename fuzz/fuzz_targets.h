// The fuzz targets: one function per kind of input the host reads or the
// shaders receive, run once per input by libFuzzer (fuzz/entry.cpp) and by
// the ordinary test suite on the seed corpora and on every input a campaign
// found a fault with (tests/fuzz_regression_test.cpp).
//
// A target returns "" when the run was sound: the input was taken or
// refused with an input error, the scene it built was exited and cleared,
// and nothing was left allocated or pinned. Anything else (resources left
// behind, an exception other than an input error) comes back as a text,
// which the fuzzer reports as a crash. Memory errors, undefined behaviour and
// hangs are caught by the sanitizers and by libFuzzer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vf {

using Run = std::string (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  Run run;
  const char* seeds;  // the folder of its seeds, fuzz/corpus/<seeds>
  const char* what;
};

// Every target, by name.
const std::vector<Target>& targets();
const Target* find_target(const std::string& name);

// Loads the built module and the stand-in shaders, unless loaded already
// (the test suite loads modules of its own first).
void setup();

// The targets.
std::string run_shader(const uint8_t* data, size_t size);
std::string run_network_file(const uint8_t* data, size_t size);
std::string run_scene_file(const uint8_t* data, size_t size);
std::string run_declarations(const uint8_t* data, size_t size);
std::string run_light_profile(const uint8_t* data, size_t size);
std::string run_image(const uint8_t* data, size_t size);

// The network generator's mutation: reads `data` as a network file (or
// starts an empty one), changes it the way `seed` chooses (adding declared
// shaders, attaching and wiring their parameters, setting parameters, the
// request, the state and the user data to values of every kind), and
// writes it back; at most `max_size` bytes. `bytes` mutates a string at
// the byte level (libFuzzer's own mutator).
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t max_size);
size_t mutate_network(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                      ByteMutator bytes);

// The seeds of the shader target made from an example network or scene:
// one per instance, its parameter area as the example lays it out, encoded
// as run_shader reads it; as file name and content.
std::vector<std::pair<std::string, std::string>> shader_seeds(const std::string& example);

}  // namespace vf
