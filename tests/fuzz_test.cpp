// The fuzz targets in the ordinary suite: every seed of every target, and
// every input a fuzz campaign found a fault with, run through its target
// again (under the sanitizer builds too): each must be taken or refused
// cleanly and leave nothing allocated or pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

// Binary mode hands the target the exact bytes of the file. A file that cannot be opened gives "",
// the same as an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hands the bytes of `input` to the target; an empty string back means the input ran without a
// fault, and other text describes what went wrong.
std::string run(const vf::Target& target, const std::string& input) {
  return target.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

class FuzzInputs : public ::testing::Test {
 protected:
  // The runtime with the built module comes first, so it is already loaded when the targets are
  // set up.
  void SetUp() override {
    vt::runtime();
    vf::setup();
  }
};

TEST_F(FuzzInputs, EverySeedRunsClean) {
  for (const vf::Target& target : vf::targets()) {
    const fs::path dir = vt::source_path("fuzz/corpus/") + target.seeds;
    std::vector<fs::path> seeds;
    for (const auto& e : fs::directory_iterator(dir)) seeds.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes the runs, which share one runtime,
    // follow the same sequence each time.
    std::sort(seeds.begin(), seeds.end());
    // Checked ahead of the skip below, so a target that shares run_network_file under another name
    // still has to have seeds, though they are run just once.
    EXPECT_FALSE(seeds.empty()) << target.name << " has no seeds";
    // The generator's seeds are the network files' own.
    if (target.run == vf::run_network_file && std::string(target.name) != "network_file") continue;
    for (const fs::path& seed : seeds)
      EXPECT_EQ(run(target, slurp(seed)), "") << target.name << ": " << seed.filename();
  }
}

// The faults the campaigns found, each with the input that showed it
// (tests/fuzz/<target>/<file>).
struct Found {
  // Serves twice: as the name given to find_target and as the folder under tests/fuzz that holds
  // the input.
  const char* target;
  const char* file;
  // Printed when the input fails again; it takes no part in the check.
  const char* fault;
};
// To add an entry, store the input under tests/fuzz/<target>/ and name it here exactly, with its
// extension if it has one.
const Found kFound[] = {
    {"shader", "standin_material_lights",
     "the stand-in material read its lights array wherever start and count pointed"},
    {"shader", "standin_material_environment",
     "a material as the environment fell back to the environment from itself: 3^64 calls"},
    {"shader", "standin_element_as_curve",
     "the stand-in element shader, attached as a falloff's curve, read the curve's request as "
     "an element record"},
    {"shader", "curve_control_texture_request",
     "a curve control handed a texture's request read a curve's request, 32 bytes, past it"},
    {"shader", "curve_control_element_arg",
     "a curve control called as an element shader read a curve's request past the argument"},
    {"shader", "photometric_request_as_segment",
     "the photometric light read the pointer words of a request as a volume segment's caller"},
    {"shader", "light_called_as_element",
     "the target handed a light an element shader's argument, which no caller does (a light "
     "cannot be an element shader)"},
    {"shader", "light_wired_as_projector",
     "a photometric light as another light's projector map read the texture request it was "
     "handed as a volume segment, 64 bytes, past the record"},
    {"network_file", "photometric_root_with_a_request.json",
     "a photometric light as a network's root read through the request's first words as a "
     "volume segment's caller record (vrel-shade crashed)"},
    {"network_generator", "photometric_root_with_a_request",
     "a generated network: a photometric root with a request, as an element call (vrel-shade "
     "crashed)"},
    {"network_file", "curves_under_a_texture.json",
     "a curve and a curve control under nodes that hand on a request record of their own read "
     "a curve's request, 32 bytes, past the 12 of the record"},
};

TEST_F(FuzzInputs, EveryFaultFoundStaysMended) {
  for (const Found& f : kFound) {
    const vf::Target* target = vf::find_target(f.target);
    ASSERT_NE(target, nullptr) << f.target;
    const std::string input = slurp(vt::source_path("tests/fuzz/") + f.target + "/" + f.file);
    // slurp gives "" for a missing file, and a target may well accept empty input, so without this
    // check a wrong file name could pass unnoticed.
    ASSERT_FALSE(input.empty()) << f.file;
    EXPECT_EQ(run(*target, input), "") << f.target << "/" << f.file << ": " << f.fault;
  }
}

}  // namespace
