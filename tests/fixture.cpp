/*
 * Gives the tests one process-wide runtime, a clean scene around each test, child processes and
 * scratch folders. HostTest reaches the runtime through runtime(), which loads the modules on
 * first use, so settings, messages and scene contents are shared state that SetUp has to reset.
 * load_standins() adds one more module to that same runtime, and it stays for later tests in the
 * process.
 */
#include "fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "vrelhost/network.h"
#include "vrelhost/scene_file.h"

extern char** environ;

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

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ToolRun run_tool(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& dir) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so `all` must not change or go away before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ToolRun r;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.err = "cannot start " + exe;
    return r;
  }
  const auto start = std::chrono::steady_clock::now();
  int ws = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the clock;
  // after the kill a blocking waitpid reaps the child.
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      r.err = "timed out (a hang)";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A death by signal is reported as shells do: SIGSEGV, 11 on Linux, gives 139.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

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
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // load_scene reads it.
  std::ofstream(file) << doc.dump(1);
  vh::SceneOverrides ov;
  ov.use_loaded_modules = true;
  return vh::load_scene(file, ov);
}

}  // namespace vt
