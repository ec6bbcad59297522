// Hostile input for the tools: every file, image, mesh and command line of
// these tables gets one clean line naming the file and the place and exit
// status 2 (or, where the input is merely odd, a normal run), and never a
// crash, a hang, a runaway allocation or a file left behind. The sanitizer
// builds run the same tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum class Tool { Shade, Render };

struct Case {
  Tool tool;
  std::string file;  // under tests/hostile/, or "@name" for one the fixture makes
  std::vector<std::string> args;
  int status;
  // Status 2: a part of the one-line message. Otherwise a part of the output.
  std::string expect;
};

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a tool with its output in files; a run that takes longer than a
// minute is a hang and is killed.
ToolRun run_tool(Tool tool, const std::vector<std::string>& args, const fs::path& dir) {
  const std::string exe = tool == Tool::Shade ? VREL_SHADE_PATH : VREL_RENDER_PATH;
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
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
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      r.err = "timed out (a hang)";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

bool has_control_characters(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vrel_hostile_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path made(const std::string& name) { return dir_ / "made" / name; }
  // Writes a file the table refers to as "@name".
  static void make(const std::string& name, const std::string& content) {
    fs::create_directories(dir_ / "made");
    std::ofstream(made(name), std::ios::binary) << content;
  }

  // Runs every case in a folder of its own; a render's picture goes there,
  // and after a failure the folder must hold nothing but the tool's output.
  void run_table(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string file = c.file.empty() ? ""
                               : c.file[0] == '@'
                                   ? made(c.file.substr(1)).string()
                                   : std::string(VREL_SOURCE_DIR) + "/tests/hostile/" + c.file;
      SCOPED_TRACE("case " + std::to_string(i) + ": " + (c.file.empty() ? c.args[0] : c.file));
      const fs::path work = dir_ / ("run" + std::to_string(i));
      fs::remove_all(work);
      fs::create_directories(work);
      std::vector<std::string> args;
      if (!file.empty()) args.push_back(file);
      for (const auto& a : c.args) args.push_back(a == "@work" ? work.string() : a);
      if (c.tool == Tool::Render && c.file.size() && c.args.empty())
        args.insert(args.end(), {"-o", (work / "picture.png").string(), "--quiet", "--res", "8x6"});
      const ToolRun r = run_tool(c.tool, args, work);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 2) {
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(has_control_characters(r.err.substr(0, r.err.size() - 1))) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        if (!file.empty()) EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        for (const auto& e : fs::directory_iterator(work)) {
          const std::string name = e.path().filename().string();
          EXPECT_TRUE(name == "stdout" || name == "stderr") << "left behind: " << name;
        }
      } else {
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out << r.err;
      }
    }
  }

  static fs::path dir_;
};

fs::path HostileInput::dir_;

// A shader named or attached anywhere the renderer or the library calls it
// into a colour must not return more than a colour: a callee writes its whole
// result into the caller's buffer.
TEST_F(HostileInput, ResultsLargerThanTheCallersBuffer) {
  const std::string larger =
      "\"metal\" (vrel_Shd_Metal_trelk) returns struct (276 bytes), larger than the color (16 "
      "bytes) ";
  run_table({
      {Tool::Shade,
       "result_shader_param.json",
       {"--print"},
       2,
       "shaders[1].params.shader1: " + larger + "a shader parameter is called into"},
      {Tool::Shade,
       "result_shader_tag.json",
       {"--print"},
       2,
       "shaders[1].params.shader_0: " + larger + "a shader parameter is called into"},
      // A tag computed while rendering escapes the check at load: the
      // library's calls take the record's first colour.
      {Tool::Shade,
       "result_shader_at_runtime.json",
       {"--print"},
       0,
       "\"result\":[1.0,0.20000000298023224,0.0,0.800000011920929]"},
      {Tool::Render,
       "result_surface.json",
       {},
       2,
       "materials[0].surface: " + larger + "a surface shader fills"},
      {Tool::Render,
       "result_shadow.json",
       {},
       2,
       "materials[0].shadow: " + larger + "a shadow shader fills"},
      {Tool::Render,
       "result_environment.json",
       {},
       2,
       "environment: " + larger + "an environment shader fills"},
      {Tool::Render,
       "result_light.json",
       {},
       2,
       "lights[0].shader: " + larger + "a light shader fills"},
      {Tool::Render, "result_lens.json", {}, 2, "lens[0]: " + larger + "a lens shader fills"},
      {Tool::Render,
       "result_element.json",
       {},
       2,
       "render_elements.elements[0].shader: " + larger + "an element shader fills"},
  });
}

}  // namespace
