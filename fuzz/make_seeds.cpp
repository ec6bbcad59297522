// vrel-fuzz-seeds OUT: writes the seed corpus of every fuzz target from the
// examples into OUT/<seeds>/ (fuzz/corpus/ is what it wrote, committed):
//   network_file   every example network as it stands
//   scene_file     every example scene
//   shader         every example's instances, a few per shader, their
//                  parameter areas as the examples lay them out
//   declarations   each declaration of the module, the stand-ins and the
//                  test module, a file of its own
//   light_profile  the example profiles (tilt 0)
//   image          the example images, and the first of them written in
//                  every other format the host reads
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz_targets.h"
#include "vrelhost/input.h"
#include "vrelhost/network.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeedsPerShader = 3;

void write(const fs::path& dir, const std::string& name, const std::string& content) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << content;
}

std::string slurp(const fs::path& p) { return vh::InputFile(p.string()).read_all(); }

// Each "declare shader ... end declare" of a declaration file.
void split_declarations(const fs::path& file, const fs::path& out) {
  const std::string text = slurp(file);
  for (size_t at = text.find("declare shader"); at != std::string::npos;) {
    const size_t end = text.find("end declare", at);
    if (end == std::string::npos) break;
    const std::string decl = text.substr(at, end + 11 - at) + "\n";
    const size_t q = decl.find('"');
    const std::string name = decl.substr(q + 1, decl.find('"', q + 1) - q - 1);
    write(out, name + ".mi", decl);
    at = text.find("declare shader", end);
  }
}

// The image in every format the image target reads, as its first byte
// selects them.
void convert_image(const fs::path& png, const fs::path& out) {
  auto in = OIIO::ImageInput::open(png.string());
  if (!in) return;
  const OIIO::ImageSpec layout = in->spec();
  std::vector<unsigned char> pixels(layout.image_bytes());
  in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::UINT8, pixels.data());
  const char* formats[] = {"", ".exr", ".tif", ".jpg", ".hdr", ".tga", ".bmp", ".ppm"};
  for (size_t code = 1; code < std::size(formats); ++code) {
    const fs::path tmp = fs::temp_directory_path() / (png.stem().string() + formats[code]);
    auto o = OIIO::ImageOutput::create(tmp.string());
    if (!o || !o->open(tmp.string(), layout)) continue;
    o->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    o->close();
    write(out, png.stem().string() + formats[code],
          std::string(1, static_cast<char>(code)) + slurp(tmp));
    fs::remove(tmp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vrel-fuzz-seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path src = VREL_SOURCE_DIR;
  vf::setup();
  std::map<std::string, int> per_shader;
  std::vector<fs::path> examples;
  for (const auto& e : fs::directory_iterator(src / "examples"))
    if (e.path().extension() == ".json") examples.push_back(e.path());
  std::sort(examples.begin(), examples.end());
  for (const fs::path& example : examples) {
    const std::string text = slurp(example);
    const bool scene = vh::parse_json_text(text, example.string()).contains("objects");
    write(out / (scene ? "scene_file" : "network_file"), example.filename().string(), text);
    for (const auto& [name, seed] : vf::shader_seeds(example.string())) {
      const std::string shader = seed.substr(0, seed.find('\0'));
      if (++per_shader[shader] <= kSeedsPerShader) write(out / "shader", name, seed);
    }
  }
  for (const fs::path& mi : {src / "share/vrelshaders.mi", src / "host/standins/vrel_standins.mi",
                             src / "tests/testmodule/test_shaders.mi"})
    split_declarations(mi, out / "declarations");
  for (const auto& e : fs::directory_iterator(src / "examples/profiles"))
    if (e.path().extension() == ".ies")
      write(out / "light_profile", e.path().filename().string(),
            std::string(1, '\0') + slurp(e.path()));
  for (const auto& e : fs::directory_iterator(src / "examples/images"))
    if (e.path().extension() == ".png")
      write(out / "image", e.path().filename().string(), std::string(1, '\0') + slurp(e.path()));
  convert_image(src / "examples/images/frame_0.png", out / "image");
  return 0;
}
