#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vrelhost/network.h"
#include "vrelhost/scene_file.h"

namespace vf {

namespace fs = std::filesystem;

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"shader", run_shader, "shader",
       "any declared shader: fuzzed parameter area, user data, request and shader-state records"},
      {"network_file", run_network_file, "network_file",
       "network files, shaded as vrel-shade does"},
      {"network_generator", run_network_file, "network_file",
       "networks of random declared shaders, attachments and records (its own mutator)"},
      {"scene_file", run_scene_file, "scene_file", "scene files, rendered as vrel-render does"},
      {"declarations", run_declarations, "declarations", "shader declaration files"},
      {"light_profile", run_light_profile, "light_profile", "IES light-profile files"},
      {"image", run_image, "image", "image files, read and looked up as the host does"},
  };
  return all;
}

const Target* find_target(const std::string& name) {
  for (const Target& t : targets())
    if (name == t.name) return &t;
  return nullptr;
}

void setup() {
  vh::Runtime& rt = vh::Runtime::get();
  rt.messages.quiet = true;
  if (!rt.loaded()) {
    const std::string module = vh::default_module_path();
    rt.load(module, vh::declarations_for(module));
  }
  if (!rt.declarations().find("vrel_standin_material")) {
    const std::string standins = vh::default_standins_path();
    rt.add_module(standins, vh::declarations_for(standins));
  }
  // Smaller than the tools' defaults, as --image-memory and --buffer-memory
  // set them: a run stays within the fuzzer's memory limit.
  rt.limits.image_bytes = uint64_t(64) << 20;
  rt.limits.buffer_bytes = uint64_t(256) << 20;
  // Fewer calls per sample than the tools allow, so that an input whose
  // shaders fan out runs into the limit within the fuzzer's time.
  rt.limits.sample_calls = uint64_t(1) << 12;
}

namespace {

struct Scratch {
  fs::path dir;
  Scratch() {
    // In memory where there is a file system for it: the targets write a
    // file per input.
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vrel_fuzz_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    for (const char* sub : {"images", "profiles"})
      fs::create_directory_symlink(fs::path(VREL_SOURCE_DIR) / "examples" / sub, dir / sub);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

}  // namespace

const std::string& scratch_dir() {
  static const Scratch scratch;
  static const std::string path = scratch.dir.string();
  return path;
}

std::string write_scratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

void report_refusal(const char* why) {
  static const bool verbose = std::getenv("VREL_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %s\n", why);
}

std::string finish() {
  vh::Runtime& rt = vh::Runtime::get();
  rt.clear_scene();
  rt.reset_settings();
  rt.messages.clear();
  return rt.leak_report();
}

}  // namespace vf
