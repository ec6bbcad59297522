// Shared test set-up: the runtime with the built module loaded, and checks
// that every test leaves nothing allocated or pinned.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vrelhost/runtime.h"
#include "vrelhost/scene_file.h"

namespace vt {

using vh::json;

// Loads the built module and its declarations (once per process).
vh::Runtime& runtime();

// Test base: a clean scene before each test; after it, the scene is exited
// and cleared, and any allocation or pin left behind fails the test.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  vh::Runtime& rt() { return runtime(); }
  // Adds an instance (params by declared name).
  vh::Instance& add(const std::string& name, const std::string& shader,
                    const json& params = json::object());
  // Calls an instance on a fresh sample, as a texture call by default.
  template <class R>
  VBool call(const std::string& name, R* result, void* arg = nullptr, int type = VSHADER_TEXTURE) {
    return rt().call(rt().find(name), result, &sample.state, arg, type);
  }
  vh::Sample sample;
};

std::string source_path(const std::string& rel);

// A file's whole content ("" when it cannot be read).
std::string slurp(const std::string& path);

struct ToolRun {
  int status = -1;
  std::string out, err;
};
// Runs a program with its output in files in `dir`; a run that takes longer
// than a minute is a hang and is killed.
ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& dir);

// Each channel of `c` equals the given value (as EXPECT_FLOAT_EQ).
void expect_color(const VColor& c, float r, float g, float b, float a);

// Loads the stand-in shaders of outside libraries beside the module, once.
void load_standins();

// A folder of the test process's own for the files a test writes (test cases
// run in parallel as processes of their own), removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes `doc` as the file `name` and loads it as a scene with the modules
  // already loaded (the stand-in shaders added).
  vh::Scene load_scene(const json& doc, const std::string& name = "scene.json") const;

 private:
  std::filesystem::path dir_;
};

}  // namespace vt
