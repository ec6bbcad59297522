// Hostile input for the tools: every file, image, mesh and command line of
// these tables gets one clean line naming the file and the place and exit
// status 2 (or, where the input is merely odd, a normal run), and never a
// crash, a hang, a runaway allocation or a file left behind. The sanitizer
// builds run the same tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

namespace fs = std::filesystem;

enum class Tool { Shade, Render };

struct Case {
  Tool tool;
  // Under tests/hostile/, "@name" for one the fixture makes, or empty.
  std::string file;
  // "@work..." is the case's own folder, "@made/..." a file the fixture made.
  std::vector<std::string> args;
  int status;
  // A part of the one-line message, or of the output when the run succeeds.
  std::string expect;
};

using vt::slurp;
using vt::ToolRun;

ToolRun run_tool(Tool tool, const std::vector<std::string>& args, const fs::path& dir) {
  return vt::run_tool(tool == Tool::Shade ? VREL_SHADE_PATH : VREL_RENDER_PATH, args, dir);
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
    fs::create_directories(dir_ / "made");
    // Attachments chained long enough to overflow the stack of a recursive
    // walk (shorter under the address sanitizer, whose frames are larger and
    // whose unoptimised build reads the file slowly), and a document nested
    // 100000 deep.
#ifdef __SANITIZE_ADDRESS__
    constexpr int kChain = 25000;
#else
    constexpr int kChain = 100000;
#endif
    std::string chain = "{\"root\": \"s0\", \"shaders\": [";
    for (int i = 0; i < kChain; ++i)
      chain += "{\"name\": \"s" + std::to_string(i) +
               "\", \"shader\": \"vrel_Utility_ScalarState\", \"params\": {\"value\": " +
               (i + 1 < kChain ? "\"=s" + std::to_string(i + 1) + "\"" : std::string("1.0")) +
               "}},";
    chain.back() = ']';
    make("chain.json", chain + "}");
    make("deep.json", "{\"shaders\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    // Declarations of a module, with structs nested past any sense, and a
    // version beyond a 32-bit integer (read before the module itself).
    std::string deep_struct = "declare shader ";
    deep_struct += "struct { ";
    for (int i = 0; i < 10000; ++i) deep_struct += "struct \"s\" { ";
    make("deep.mi", deep_struct);
    make("version.mi", "declare shader color \"x\" () version 99999999999 end declare\n");
    // A named pipe where a network and an image are expected.
    ::mkfifo(made("pipe").c_str(), 0600);
    make("pipe_image.json",
         "{\"shaders\": [{\"name\": \"uv\", \"shader\": \"vrel_base_UVGenerator\"}, "
         "{\"name\": \"b\", \"shader\": \"vrel_Bitmap\", \"params\": {\"image\": {\"image\": "
         "\"" +
             made("pipe").string() + "\"}, \"coordinates\": \"uv\"}}], \"root\": \"b\"}");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path made(const std::string& name) { return dir_ / "made" / name; }
  // An argument or message with "@work" as the case's folder and
  // "@made/name" as a file the fixture made.
  static std::string substitute(const std::string& text, const fs::path& work) {
    if (text.rfind("@made/", 0) == 0) return made(text.substr(6)).string();
    std::string out = text;
    if (const size_t at = out.find("@work"); at != std::string::npos)
      out.replace(at, 5, work.string());
    return out;
  }
  // Writes a file the table refers to as "@name".
  static void make(const std::string& name, const std::string& content) {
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
      for (const auto& a : c.args) args.push_back(substitute(a, work));
      if (c.tool == Tool::Render && c.args.empty())
        args.insert(args.end(), {"-o", (work / "picture.png").string(), "--quiet", "--res", "8x6"});
      const ToolRun r = run_tool(c.tool, args, work);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 0) {
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out << r.err;
        continue;
      }
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_FALSE(has_control_characters(r.err.substr(0, r.err.size() - 1))) << r.err;
      const std::string expect = substitute(c.expect, work);
      EXPECT_NE(r.err.find(expect), std::string::npos) << r.err;
      // A message about the command line names the option instead.
      if (!file.empty() && c.status == 2 && expect[0] != '-') {
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
      }
      for (const auto& e : fs::directory_iterator(work)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "stdout" || name == "stderr") << "left behind: " << name;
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

TEST_F(HostileInput, IndicesCheckedIn64Bits) {
  run_table({
      // 3 * 1431655766 + 2 wraps a 32-bit int past the bounds check.
      {Tool::Render,
       "mesh_wrapping_index.json",
       {},
       2,
       "objects[0].file: " VREL_SOURCE_DIR "/tests/hostile/mesh_wrapping_index.obj: a face names "
       "a vertex that does not exist"},
  });
}

TEST_F(HostileInput, NestingOfAnyDepth) {
  run_table({
      {Tool::Shade, "@chain.json", {"--print"}, 0, "\"ok\":true"},
      {Tool::Shade, "@deep.json", {}, 2, "nested deeper than 64 levels"},
      {Tool::Shade,
       "plain.json",
       {"--module", "@made/deep.so"},
       2,
       "deep.mi:1: structs nested deeper than 16 levels"},
  });
}

TEST_F(HostileInput, EveryReaderErrorIsAMessage) {
  run_table({
      {Tool::Shade, "number_overflow.json", {}, 2, "number overflow parsing '1e400'"},
      {Tool::Shade,
       "plain.json",
       {"--module", "@made/version.so"},
       2,
       "version.mi:1: expected a version number (a 32-bit integer)"},
  });
}

TEST_F(HostileInput, ValuesTheTracerCannotTake) {
  run_table({
      {Tool::Render,
       "camera_ortho_width.json",
       {},
       2,
       "camera: its rays start or point beyond the reach of the scene"},
      {Tool::Render,
       "object_far.json",
       {},
       2,
       "objects[0].object_to_world: places the object beyond the reach of the scene"},
      {Tool::Render, "light_far.json", {}, 2, "lights[0].position: expected 3 numbers within"},
  });
}

TEST_F(HostileInput, MemoryIsBoundedBeforeItIsAllocated) {
  run_table({
      {Tool::Shade,
       "image_claims_huge.json",
       {},
       2,
       "image_claims_huge.png: an image of 16384 x 16384 texels takes 1024 MiB, more than the "
       "image memory limit of 512 MiB"},
      {Tool::Shade,
       "image_header_only.json",
       {},
       2,
       "image_header_only.exr: cannot read the image"},
      {Tool::Render,
       "framebuffers_64.json",
       {"-o", "@work/picture.exr", "--quiet"},
       2,
       "framebuffers: a picture of 16384 x 16384 pixels with 64 frame buffers and 0 render "
       "elements takes 532480 MiB, more than the buffer memory limit of 2048 MiB"},
      {Tool::Shade,
       "plain.json",
       {"--grid", "16384", "-o", "@work/grid.png"},
       2,
       "--grid 16384: the samples and the output image take 8193 MiB, more than the buffer "
       "memory limit of 2048 MiB"},
      // The limits are the command line's to set.
      {Tool::Shade,
       "plain.json",
       {"--grid", "512", "-o", "@work/grid.png", "--buffer-memory", "1"},
       2,
       "--grid 512: the samples and the output image take 9 MiB, more than the buffer memory limit "
       "of 1 MiB"},
      {Tool::Shade,
       "image_truncated.json",
       {"--image-memory", "1"},
       2,
       "image_truncated.png: cannot read the image"},
  });
}

TEST_F(HostileInput, OnlyRegularFilesAreRead) {
  run_table({
      {Tool::Render, "mesh_device.json", {}, 2, "/dev/zero: is a device, not a mesh file"},
      {Tool::Shade, "image_device.json", {}, 2, "/dev/zero: is a device, not an image file"},
      {Tool::Shade, "image_folder.json", {}, 2, "is a folder, not an image file"},
      {Tool::Shade, "@pipe_image.json", {}, 2, "pipe: is a named pipe, not an image file"},
      {Tool::Shade, "@pipe", {}, 2, "pipe: is a named pipe, not a file"},
  });
}

TEST_F(HostileInput, NumbersAreParsedWithRangeChecks) {
  run_table({
      {Tool::Shade,
       "plain.json",
       {"--grid", "4294967297x1"},
       2,
       "--grid 4294967297x1: expected W or WxH, each 1 to 16384"},
      {Tool::Render,
       "scene_plain.json",
       {"--res", "4294967297x1"},
       2,
       "--res 4294967297x1: expected WxH, each 1 to 16384"},
      {Tool::Shade, "plain.json", {"--uv", "1e400,0.5"}, 2, "--uv 1e400,0.5: expected U,V"},
      {Tool::Shade,
       "call_type_wraps.json",
       {},
       2,
       "call_type: 18446744073709551615 is out of the range of a 32-bit integer"},
      {Tool::Shade,
       "tag_wraps.json",
       {},
       2,
       "shaders[1].params.shader1: tag 4294967297 is out of the range of a 32-bit tag"},
      {Tool::Shade,
       "scalar_too_large.json",
       {},
       2,
       "shaders[0].params.value: 1e+39 is out of the range of a 32-bit float"},
      {Tool::Shade,
       "image_path_with_nul.json",
       {},
       2,
       "shaders[1].params.image.image: a file name cannot hold a NUL character"},
  });
}

// A request whose first word is the marker of the texture lookup record is
// read as one: the padding the host gives the record keeps that read inside
// it, and finds no callbacks.
TEST_F(HostileInput, RecordsReadWithinTheirSize) {
  run_table({
      {Tool::Shade,
       "request_lookup_marker.json",
       {"--print"},
       0,
       "{\"ok\":true,\"result\":[0.0,0.0,0.0,0.0]"},
  });
}

TEST_F(HostileInput, MessagesAreOneEscapedLineNamingTheFile) {
  run_table({
      {Tool::Shade,
       "name_control_characters.json",
       {},
       2,
       "shaders[0].params.shader1: no shader instance named \"x\\ny\\x1b[2J\""},
      {Tool::Shade,
       "image_truncated.json",
       {},
       2,
       "image_truncated.png: cannot read the image: PNG read error: Not enough image data; PNG "
       "library error"},
      {Tool::Shade,
       "camera_state_far.json",
       {},
       2,
       "state.camera: its rays start or point beyond the reach of the scene"},
      {Tool::Shade,
       "module_missing.json",
       {},
       2,
       "module: missing.so: no such shader module in the file's folder or the module search path"},
      {Tool::Shade,
       "module_climbs.json",
       {},
       2,
       "module: ../build/vrelshaders.so: a module is named relative to the file's folder"},
  });
}

// Outputs are written whole under their names or not at all.
TEST_F(HostileInput, OutputsAreCompleteOrAbsent) {
  run_table({
      {Tool::Render,
       "scene_plain.json",
       {"-o", "@work", "--quiet", "--res", "8x6"},
       2,
       "-o @work: is a folder, not a file to write"},
      // The integer buffer cannot be an HDR file: neither it nor the picture stays.
      {Tool::Render,
       "scene_plain.json",
       {"-o", "@work/picture.hdr", "--quiet", "--res", "8x6"},
       1,
       "picture.ids.hdr: HDR can only support 3-channel images"},
      {Tool::Shade,
       "plain.json",
       {"--grid", "4", "-o", "@work/grid.hdr"},
       1,
       "grid.hdr: HDR can only support 3-channel images"},
  });
  // A link planted under the picture's name is replaced, not followed; the
  // picture and its buffer are the only files written.
  const fs::path work = dir_ / "planted";
  fs::create_directories(work);
  const fs::path victim = dir_ / "victim.png";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, work / "picture.png");
  const ToolRun r = run_tool(Tool::Render,
                             {std::string(VREL_SOURCE_DIR) + "/tests/hostile/scene_plain.json",
                              "-o", (work / "picture.png").string(), "--quiet", "--res", "8x6"},
                             dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(work / "picture.png"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(work)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"picture.png", "picture.ids.png"}));
  EXPECT_EQ(fs::status(work / "picture.png").permissions() & fs::perms::others_read,
            fs::status(victim).permissions() & fs::perms::others_read);
}

}  // namespace
