#include "fixture.h"

#include <unistd.h>

#include <fstream>

#include "vrelhost/network.h"
#include "vrelhost/scene_file.h"

namespace vt {

vh::Runtime& runtime() {
  vh::Runtime& rt = vh::Runtime::get();
  if (!rt.loaded()) {
    rt.messages.quiet = true;
    rt.load(VREL_MODULE_PATH, std::string(VREL_SOURCE_DIR) + "/share/vrelshaders.mi");
#ifdef VREL_TEST_MODULE_PATH
    rt.add_module(VREL_TEST_MODULE_PATH,
                  std::string(VREL_SOURCE_DIR) + "/tests/testmodule/test_shaders.mi");
#endif
  }
  return rt;
}

void load_standins() {
  vh::Runtime& rt = runtime();
  if (rt.declarations().find("vrel_standin_uv_remap")) return;
  const std::string path = vh::default_standins_path();
  rt.add_module(path, vh::declarations_for(path));
}

std::string source_path(const std::string& rel) { return std::string(VREL_SOURCE_DIR) + "/" + rel; }

void expect_color(const VColor& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

void HostTest::SetUp() {
  runtime().clear_scene();
  runtime().reset_settings();
  runtime().messages.clear();
  sample.reset();
}

void HostTest::TearDown() {
  runtime().clear_scene();
  EXPECT_EQ(runtime().leak_report(), "");
}

vh::Instance& HostTest::add(const std::string& name, const std::string& shader,
                            const json& params) {
  return runtime().add_instance(name, shader, params);
}

TempFolder::TempFolder(const std::string& prefix)
    : dir_(std::filesystem::path(::testing::TempDir()) / (prefix + std::to_string(getpid()))) {
  std::filesystem::create_directories(dir_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

vh::Scene TempFolder::load_scene(const json& doc, const std::string& name) const {
  const std::string file = path(name);
  std::ofstream(file) << doc.dump(1);
  vh::SceneOverrides ov;
  ov.use_loaded_modules = true;
  return vh::load_scene(file, ov);
}

}  // namespace vt
