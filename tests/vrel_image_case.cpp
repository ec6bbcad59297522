// vrel-image-case: runs one row of the table of image cases
// (tests/images/cases.json) with vrel-shade (a network) or vrel-render (a
// scene) and compares the result with the case's reference image
// (tests/images/<name>/reference.png) under the case's tolerance; with
// --update it renders the reference instead, supersampled and box-filtered
// down to the case's size. With --cover it checks that every example is a
// case.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Image {
  int width = 0, height = 0;
  std::vector<float> rgba;
};

struct Case {
  std::string name;
  fs::path dir;                // tests/images/<name>: the reference and the case's own inputs
  bool scene = false;          // a scene for vrel-render rather than a network
  fs::path subject;            // the network (or scene) under test
  fs::path reference_subject;  // what the reference is rendered from
  fs::path aliased;            // optional: must fail the comparison
  int width = 0, height = 0;
  int supersample = 1;
  float pixel_threshold = 0.0f;
  float share = 0.0f;
};

[[noreturn]] void fail_input(const std::string& what) {
  std::fprintf(stderr, "vrel-image-case: %s\n", what.c_str());
  std::exit(2);
}

json read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) fail_input(file.string() + ": cannot read");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    fail_input(file.string() + ": " + e.what());
  }
}

// A subject is a scene when it has objects, as in scripts/gallery.
bool is_scene(const fs::path& subject) {
  const json j = read_json(subject);
  return j.is_object() && j.contains("objects");
}

// Row `name` of the table, with the table's defaults filled in. Paths in the
// table are relative to the repository root.
Case read_case(const fs::path& table, const fs::path& root, const std::string& name) {
  const json t = read_json(table);
  try {
    const json& defaults = t.at("defaults");
    const json& rows = t.at("cases");
    for (size_t i = 0; i < rows.size(); ++i) {
      const json& row = rows.at(i);
      if (row.at("name").get<std::string>() != name) continue;
      const std::string place = table.string() + ": cases[" + std::to_string(i) + "]";
      Case c;
      c.name = name;
      c.dir = table.parent_path() / name;
      c.subject = root / row.at("subject").get<std::string>();
      c.scene = is_scene(c.subject);
      const json& grid = row.contains("grid") ? row.at("grid") : defaults.at("grid");
      c.width = grid.at(0).get<int>();
      c.height = grid.at(1).get<int>();
      const json ref = row.value("reference", json::object());
      c.reference_subject =
          ref.contains("subject") ? root / ref.at("subject").get<std::string>() : c.subject;
      c.supersample = ref.value("supersample", 1);
      if (row.contains("aliased")) c.aliased = root / row.at("aliased").get<std::string>();
      const json& tol = row.contains("tolerance") ? row.at("tolerance") : defaults.at("tolerance");
      c.pixel_threshold = tol.at("pixel").get<float>();
      c.share = tol.at("share").get<float>();
      if (c.width < 1 || c.height < 1 || c.supersample < 1 ||
          static_cast<long>(c.width) * c.supersample > 16384 ||
          static_cast<long>(c.height) * c.supersample > 16384)
        fail_input(place + ": grid or supersample out of range");
      return c;
    }
  } catch (const json::exception& e) {
    fail_input(table.string() + ": " + e.what());
  }
  fail_input(table.string() + ": no case \"" + name + "\"");
}

// Every example is the subject of a case, every subject exists, and no two
// cases share a name.
int cover(const fs::path& table, const fs::path& root, const fs::path& examples) {
  const json t = read_json(table);
  std::set<std::string> names, subjects;
  int bad = 0;
  try {
    for (const json& row : t.at("cases")) {
      const std::string name = row.at("name").get<std::string>();
      const std::string subject = row.at("subject").get<std::string>();
      if (!names.insert(name).second) {
        std::fprintf(stderr, "%s: case \"%s\" appears twice\n", table.string().c_str(),
                     name.c_str());
        ++bad;
      }
      if (!fs::exists(root / subject)) {
        std::fprintf(stderr, "%s: case \"%s\": no file %s\n", table.string().c_str(), name.c_str(),
                     subject.c_str());
        ++bad;
      }
      subjects.insert(fs::weakly_canonical(root / subject).string());
    }
  } catch (const json::exception& e) {
    fail_input(table.string() + ": " + e.what());
  }
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".json") continue;
    if (subjects.count(fs::weakly_canonical(entry.path()).string())) continue;
    std::fprintf(stderr, "%s: %s is no image case's subject\n", table.string().c_str(),
                 entry.path().string().c_str());
    ++bad;
  }
  std::printf("%zu cases, %s\n", names.size(), bad ? "incomplete" : "every example covered");
  return bad ? 1 : 0;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

struct Tools {
  std::string shade, render;
};

// Renders a network over a w x h grid, or a scene at w x h pixels, into `out`
// with linear values: the cases compare (and the references hold) linear
// values, not the sRGB a viewer is given.
bool render(const Tools& tools, bool scene, const fs::path& network, int w, int h,
            const fs::path& out) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (scene && tools.render.empty()) {
    std::fprintf(stderr, "vrel-image-case: a scene case needs --render\n");
    return false;
  }
  const std::string cmd =
      scene ? quoted(tools.render) + " " + quoted(network.string()) + " --res " + size +
                  " --threads 8 --quiet --linear -o " + quoted(out.string())
            : quoted(tools.shade) + " " + quoted(network.string()) + " --grid " + size +
                  " --threads 8 --linear -o " + quoted(out.string());
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "vrel-image-case: failed: %s\n", cmd.c_str());
    return false;
  }
  return true;
}

bool read_image(const fs::path& path, Image* img) {
  OIIO::ImageBuf buf(path.string());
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
  small.width = big.width / s;
  small.height = big.height / s;
  small.rgba.assign(static_cast<size_t>(small.width) * small.height * 4, 0.0f);
  const float k = 1.0f / static_cast<float>(s * s);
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
  if (!render(tools, c.scene, c.reference_subject, c.width * c.supersample,
              c.height * c.supersample, big_path))
    return 1;
  Image big;
  if (!read_image(big_path, &big)) return 1;
  const fs::path ref = c.dir / "reference.png";
  fs::create_directories(c.dir);
  if (!write_image(ref, downsample(big, c.supersample))) return 1;
  std::printf("%s: wrote %s\n", c.name.c_str(), ref.string().c_str());
  return 0;
}

// Renders `network` and compares it with the reference: true when it lies
// within the tolerance.
bool matches(const Case& c, const Tools& tools, const fs::path& network, const fs::path& out,
             const Image& ref, float* share, float* worst) {
  Image got;
  if (!render(tools, c.scene, network, c.width, c.height, out) || !read_image(out, &got))
    std::exit(1);
  if (got.width != ref.width || got.height != ref.height) {
    std::fprintf(stderr, "vrel-image-case: %s: %dx%d rendered, reference is %dx%d\n",
                 c.name.c_str(), got.width, got.height, ref.width, ref.height);
    std::exit(1);
  }
  *share = share_above(got, ref, c.pixel_threshold, worst);
  return *share <= c.share;
}

int check(const Case& c, const Tools& tools, const fs::path& work) {
  Image ref;
  if (!read_image(c.dir / "reference.png", &ref)) return 1;
  float share, worst;
  const bool ok = matches(c, tools, c.subject, work / (c.name + ".png"), ref, &share, &worst);
  std::printf("%s: %.2f%% of pixels differ by more than %g (allowed %.2f%%), largest %.3f\n",
              c.name.c_str(), share * 100.0f, c.pixel_threshold, c.share * 100.0f, worst);
  if (!ok) return 1;
  if (!c.aliased.empty()) {
    // The case must tell the aliased rendering from the reference.
    const bool aliased_ok =
        matches(c, tools, c.aliased, work / (c.name + "_aliased.png"), ref, &share, &worst);
    std::printf("%s, aliased: %.2f%% of pixels differ by more than %g\n", c.name.c_str(),
                share * 100.0f, c.pixel_threshold);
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
  std::string table, name, root = ".", work = ".", examples;
  Tools tools;
  bool do_update = false;
  app.add_option("table", table, "the table of cases (tests/images/cases.json)")->required();
  app.add_option("--case", name, "the case to run");
  app.add_option("--root", root, "the repository root the table's paths start from");
  app.add_option("--shade", tools.shade, "the vrel-shade executable");
  app.add_option("--render", tools.render, "the vrel-render executable, for scene cases");
  app.add_option("--work", work, "directory for the rendered images");
  app.add_flag("--update", do_update, "render the case's reference image");
  app.add_option("--cover", examples, "check that every example in this folder is a case");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!examples.empty()) return cover(table, root, examples);
  if (name.empty() || tools.shade.empty()) fail_input("--case and --shade are needed");
  const Case c = read_case(table, root, name);
  fs::create_directories(work);
  return do_update ? update(c, tools, work) : check(c, tools, work);
}
