// vrel-image-case: runs one image test case (a directory holding case.json
// and its reference image) with vrel-shade (a network) or vrel-render (a
// scene) and compares the result with the reference under the case's
// tolerance; with --update it renders the reference instead, supersampled
// and box-filtered down to the case's size.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Pixels lie row by row with four interleaved floats each, so channel ch of pixel (x, y) is at (y
// * width + x) * 4 + ch. The functions below index by this rule and expect rgba to hold width *
// height * 4 values.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgba;
};

// The settings of one case as read_case fills them in. Every path is already joined to dir, so the
// functions below use them as they are.
struct Case {
  fs::path dir;
  std::string name;
  bool scene = false;          // a scene for vrel-render rather than a network
  fs::path network;            // the network (or scene) under test
  fs::path reference_network;  // what the reference is rendered from
  // An empty path means that the case has no aliased rendering, and check then stops after the
  // first comparison.
  fs::path aliased_network;    // optional: must fail the comparison
  int width = 0, height = 0;
  // Used by update alone, which renders this many times the width and the height; check renders at
  // the plain size.
  int supersample = 1;
  float pixel_threshold = 0.0f;
  // A fraction from 0 to 1, not a percentage: 0.01 allows one pixel in a hundred above the
  // threshold and is printed as 1.00%.
  float share = 0.0f;
};

// Exit code 2 marks bad input, apart from the 1 of a failed render or comparison. Being noreturn,
// it lets read_case end in a handler without a return value.
[[noreturn]] void fail_input(const std::string& what) {
  std::fprintf(stderr, "vrel-image-case: %s\n", what.c_str());
  std::exit(2);
}

Case read_case(const fs::path& dir) {
  const fs::path file = dir / "case.json";
  std::ifstream in(file);
  if (!in) fail_input(file.string() + ": cannot read");
  json j;
  try {
    // Broken JSON, a missing key and a value of the wrong type all throw kinds of json::exception,
    // so the one handler below covers the parsing and every lookup.
    j = json::parse(in);
    Case c;
    c.dir = dir;
    c.name = dir.filename().string();
    // The mere presence of the key "scene" picks the tool; without it "network" is required.
    c.scene = j.contains("scene");
    const std::string subject = j.at(c.scene ? "scene" : "network").get<std::string>();
    c.network = dir / subject;
    c.width = j.at("grid").at(0).get<int>();
    c.height = j.at("grid").at(1).get<int>();
    const json& ref = j.at("reference");
    // The reference may name a file of its own under the same key as the case. Without one it is
    // rendered from the file under test, only at a higher resolution.
    c.reference_network = dir / ref.value(c.scene ? "scene" : "network", subject);
    c.supersample = ref.at("supersample").get<int>();
    if (j.contains("aliased")) c.aliased_network = dir / j.at("aliased").get<std::string>();
    c.pixel_threshold = j.at("tolerance").at("pixel").get<float>();
    c.share = j.at("tolerance").at("share").get<float>();
    // The limit applies to the supersampled size: a width of 1024 passes with a supersample of 16
    // (16384) and fails with 17. The products are taken in long, not int, because both factors
    // come unchecked from the file.
    if (c.width < 1 || c.height < 1 || c.supersample < 1 ||
        static_cast<long>(c.width) * c.supersample > 16384 ||
        static_cast<long>(c.height) * c.supersample > 16384)
      fail_input(file.string() + ": grid or supersample out of range");
    return c;
  } catch (const json::exception& e) {
    fail_input(file.string() + ": " + e.what());
  }
}

// Wraps a string in single quotes for the POSIX shell. A quote inside has to close the string, add
// an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

struct Tools {
  std::string shade, render;
};

// Renders a network over a w x h grid, or a scene at w x h pixels, into `out`.
bool render(const Tools& tools, bool scene, const fs::path& network, int w, int h,
            const fs::path& out) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // Tested here and not by the option parser, since only the case file tells whether the scene
  // renderer is needed.
  if (scene && tools.render.empty()) {
    std::fprintf(stderr, "vrel-image-case: a scene case needs --render\n");
    return false;
  }
  const std::string cmd = scene
                              ? quoted(tools.render) + " " + quoted(network.string()) + " --res " +
                                    size + " --threads 8 --quiet -o " + quoted(out.string())
                              : quoted(tools.shade) + " " + quoted(network.string()) + " --grid " +
                                    size + " --threads 8 -o " + quoted(out.string());
  // The result is non-zero both when the tool reports failure and when it could not be started.
  // The whole command is printed so that it can be run again by hand.
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "vrel-image-case: failed: %s\n", cmd.c_str());
    return false;
  }
  return true;
}

bool read_image(const fs::path& path, Image* img) {
  OIIO::ImageBuf buf(path.string());
  // The forced read loads the pixels at once, so a broken file shows up here and not at a later
  // access. 8-bit values arrive as floats from 0 to 1.
  if (!buf.read(0, 0, true, OIIO::TypeDesc::FLOAT) || buf.nchannels() != 4) {
    std::fprintf(stderr, "vrel-image-case: %s: cannot read a 4-channel image\n",
                 path.string().c_str());
    return false;
  }
  img->width = buf.roi().width();
  img->height = buf.roi().height();
  img->rgba.resize(static_cast<size_t>(img->width) * img->height * 4);
  buf.get_pixels(buf.roi(), OIIO::TypeDesc::FLOAT, img->rgba.data());
  return true;
}

bool write_image(const fs::path& path, const Image& img) {
  auto out = OIIO::ImageOutput::create(path.string());
  // The floats are converted to 8 bits on writing, so a stored reference can be off by half a
  // step, about 0.002, from the computed average.
  OIIO::ImageSpec info(img.width, img.height, 4, OIIO::TypeDesc::UINT8);
  if (!out || !out->open(path.string(), info) ||
      !out->write_image(OIIO::TypeDesc::FLOAT, img.rgba.data())) {
    std::fprintf(stderr, "vrel-image-case: %s: cannot write\n", path.string().c_str());
    return false;
  }
  out->close();
  return true;
}

// The average of every s x s block.
Image downsample(const Image& big, int s) {
  Image small;
  // The big size must be a multiple of s, or leftover columns would spill into the next small row.
  // The size update asks for meets this.
  small.width = big.width / s;
  small.height = big.height / s;
  small.rgba.assign(static_cast<size_t>(small.width) * small.height * 4, 0.0f);
  const float k = 1.0f / static_cast<float>(s * s);
  // Integer division finds the target: with s = 4, pixel (5, 2) adds a sixteenth of its value to
  // small pixel (1, 0).
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x)
      for (int ch = 0; ch < 4; ++ch)
        small.rgba[(static_cast<size_t>(y / s) * small.width + x / s) * 4 + ch] +=
            big.rgba[(static_cast<size_t>(y) * big.width + x) * 4 + ch] * k;
  return small;
}

// The share of pixels whose largest channel difference exceeds the threshold.
float share_above(const Image& a, const Image& b, float threshold, float* worst) {
  size_t above = 0;
  // Only a's size is used, so both images must have the same one, which matches checks beforehand.
  // The count must not be zero because it divides the result.
  const size_t n = static_cast<size_t>(a.width) * a.height;
  *worst = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    float d = 0.0f;
    for (int ch = 0; ch < 4; ++ch)
      d = std::fmax(d, std::fabs(a.rgba[i * 4 + ch] - b.rgba[i * 4 + ch]));
    *worst = std::fmax(*worst, d);
    if (d > threshold) ++above;
  }
  return static_cast<float>(above) / static_cast<float>(n);
}

int update(const Case& c, const Tools& tools, const fs::path& work) {
  const fs::path big_path = work / (c.name + "_supersampled.png");
  if (!render(tools, c.scene, c.reference_network, c.width * c.supersample,
              c.height * c.supersample, big_path))
    return 1;
  Image big;
  if (!read_image(big_path, &big)) return 1;
  const fs::path ref = c.dir / "reference.png";
  // The old reference is replaced only after the render and the read have succeeded; a failure in
  // either leaves it as it was.
  if (!write_image(ref, downsample(big, c.supersample))) return 1;
  std::printf("%s: wrote %s\n", c.name.c_str(), ref.string().c_str());
  return 0;
}

// Renders `network` and compares it with the reference: true when it lies
// within the tolerance.
bool matches(const Case& c, const Tools& tools, const fs::path& network, const fs::path& out,
             const Image& ref, float* share, float* worst) {
  Image got;
  // A failure here ends the program instead of returning false. For the aliased rendering false is
  // the wanted answer, so a tool that did not run would otherwise pass as a detected difference.
  if (!render(tools, c.scene, network, c.width, c.height, out) || !read_image(out, &got))
    std::exit(1);
  if (got.width != ref.width || got.height != ref.height) {
    std::fprintf(stderr, "vrel-image-case: %s: %dx%d rendered, reference is %dx%d\n",
                 c.name.c_str(), got.width, got.height, ref.width, ref.height);
    std::exit(1);
  }
  *share = share_above(got, ref, c.pixel_threshold, worst);
  // The limit itself still passes, so a share of 0 means that no pixel may exceed the threshold.
  return *share <= c.share;
}

int check(const Case& c, const Tools& tools, const fs::path& work) {
  Image ref;
  if (!read_image(c.dir / "reference.png", &ref)) return 1;
  float share, worst;
  const bool ok = matches(c, tools, c.network, work / (c.name + ".png"), ref, &share, &worst);
  std::printf("%s: %.2f%% of pixels differ by more than %g (allowed %.2f%%), largest %.3f\n",
              c.name.c_str(), share * 100.0f, c.pixel_threshold, c.share * 100.0f, worst);
  if (!ok) return 1;
  // Runs only once the real subject has passed. The second call overwrites share and worst, which
  // is why the first result is printed before it.
  if (!c.aliased_network.empty()) {
    // The case must tell the aliased rendering from the reference.
    const bool aliased_ok =
        matches(c, tools, c.aliased_network, work / (c.name + "_aliased.png"), ref, &share, &worst);
    std::printf("%s, aliased: %.2f%% of pixels differ by more than %g\n", c.name.c_str(),
                share * 100.0f, c.pixel_threshold);
    // The sense is reversed here: lying within the tolerance is the failure.
    if (aliased_ok) {
      std::fprintf(stderr, "%s: the aliased rendering passes too; the tolerance is too loose\n",
                   c.name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs an image test case of the vrelshaders module."};
  std::string case_dir, work = ".";
  Tools tools;
  bool do_update = false;
  app.add_option("case", case_dir, "the case directory (holding case.json)")->required();
  app.add_option("--shade", tools.shade, "the vrel-shade executable")->required();
  app.add_option("--render", tools.render, "the vrel-render executable, for scene cases");
  app.add_option("--work", work, "directory for the rendered images");
  app.add_flag("--update", do_update, "render the case's reference image");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Asking for help counts as success; every other parse error becomes 2, the code for bad
    // input.
    return app.exit(e) == 0 ? 0 : 2;
  }
  const Case c = read_case(case_dir);
  fs::create_directories(work);
  return do_update ? update(c, tools, work) : check(c, tools, work);
}
