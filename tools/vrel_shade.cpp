// vrel-shade: evaluates one shader network on samples of a small scene (a
// unit square seen by a camera): at given texture coordinates, at a raster
// position, or over the pixel centres of the camera's image, and prints the
// results or writes them as an image. Samples are shaded in blocks, so that
// a large grid holds only one block's results at a time.
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <barrier>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "vrelhost/input.h"
#include "vrelhost/network.h"
#include "vrelhost/network_samples.h"
#include "vrelhost/output.h"
#include "vrelhost/reference.h"
#include "vrelhost/result_image.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/suggest.h"

namespace {

using vh::json;

// Samples shaded between two rounds of printing.
constexpr size_t kBlock = 4096;
// Consecutive samples a thread takes at once: the threads share one counter
// per chunk, not per sample, and write results far apart.
constexpr size_t kChunk = 64;

// A sample and its pixel of the grid (or -1).
struct SamplePoint {
  vh::SampleSpot spot;
  int px, py;
};

// Where the samples are: the --uv list, then the grid's pixels (else one
// sample of the network's own).
struct Samples {
  std::vector<SamplePoint> listed;
  int width = 0, height = 0;  // the grid
  size_t count() const {
    return listed.size() + static_cast<size_t>(width) * static_cast<size_t>(height);
  }
  SamplePoint at(size_t i) const {
    if (i < listed.size()) return listed[i];
    i -= listed.size();
    // Image rows run top down; raster y grows upward.
    const int x = static_cast<int>(i % static_cast<size_t>(width));
    const int y = static_cast<int>(i / static_cast<size_t>(width));
    return {{0, 0, true, x + 0.5f, (height - 1 - y) + 0.5f}, x, y};
  }
};

bool parse_float(std::string_view s, float* out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*out);
}

SamplePoint parse_uv(const std::string& s) {
  const size_t comma = s.find(',');
  float u, v;
  if (comma == std::string::npos || !parse_float(std::string_view(s).substr(0, comma), &u) ||
      !parse_float(std::string_view(s).substr(comma + 1), &v))
    throw vh::InputError("--uv " + s + ": expected U,V, two finite numbers");
  return {{u, v, false, 0, 0}, -1, -1};
}

// The result's 32-bit fields, floats as numbers and integers as integers.
json result_fields(const vh::ShaderDecl& decl, const char* bytes) {
  json out = json::array();
  const size_t words = decl.result_size / 4;
  for (size_t w = 0; w < words; ++w) {
    if (decl.result.is_float_word(w)) {
      float f;
      std::memcpy(&f, bytes + 4 * w, 4);
      if (std::isfinite(f))
        out.push_back(f);
      else
        out.push_back(std::isnan(f) ? "nan" : (f > 0 ? "inf" : "-inf"));
    } else {
      int32_t n;
      std::memcpy(&n, bytes + 4 * w, 4);
      out.push_back(n);
    }
  }
  return out;
}

// An image the run writes: its file and the result's words it shows.
struct Output {
  std::string file;
  vh::ResultWords words;
  std::vector<float> rgba;
};

// "-o FILE" or "-o SELECTOR=FILE"; a left side holding '/' or starting with
// '.' is part of a file name ("./a=b.png").
Output parse_output(const std::string& arg, const vh::ShaderDecl& decl) {
  Output o;
  o.file = arg;
  std::string selector;
  if (const size_t eq = arg.find('='); eq != std::string::npos) {
    const std::string left = arg.substr(0, eq);
    if (left.find('/') == std::string::npos && left.rfind('.', 0) != 0) {
      selector = left;
      o.file = arg.substr(eq + 1);
      if (o.file.empty()) throw vh::InputError("-o " + arg + ": no file after the '='");
    }
  }
  try {
    o.words = vh::select_result_words(decl, selector);
  } catch (const vh::InputError& e) {
    throw vh::InputError("-o " + arg + ": " + e.what());
  }
  std::string why;
  if (!vh::output_path_usable(o.file, &why)) throw vh::InputError("-o " + why);
  return o;
}

// --list and --info: the shader reference of the module and the stand-ins,
// read from their declaration and reference files.
int print_reference(const std::string& module, bool list, const std::string& info) {
  vh::Declarations decls;
  vh::Reference ref;
  try {
    vh::read_module_reference(module.empty() ? vh::default_module_path() : module, &decls, &ref);
    std::error_code ec;
    const std::string standins = vh::default_standins_path();
    if (std::filesystem::exists(standins, ec)) vh::read_module_reference(standins, &decls, &ref);
  } catch (const vh::InputError& e) {
    vh::report_error("vrel-shade", e.what());
    return 2;
  }
  if (list)
    for (const auto& d : decls.shaders())
      std::fputs(vh::list_line(d, ref.find(d.name)).c_str(), stdout);
  if (!info.empty()) {
    const vh::ShaderDecl* d = decls.find(info);
    if (!d) {
      std::vector<std::string> names;
      for (const auto& s : decls.shaders()) names.push_back(s.name);
      vh::report_error("vrel-shade",
                       "--info: no shader named \"" + info + "\"" + vh::did_you_mean(info, names));
      return 2;
    }
    std::fputs(vh::info_text(*d, ref.find(d->name)).c_str(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Evaluates one shader network of the vrelshaders module."};
  std::string network_path, module;
  std::vector<std::string> output_args;
  bool linear = false;
  std::vector<std::string> uvs;
  std::string grid;
  bool print = false;
  int threads = 1, iters = 1;
  uint64_t image_mib = vh::Limits{}.image_bytes >> 20, buffer_mib = vh::Limits{}.buffer_bytes >> 20;

  bool list = false;
  std::string info;
  app.add_option("network", network_path, "network file (JSON)");
  app.add_flag("--list", list, "list every shader of the module: name, family, result, what it is");
  app.add_option(
      "--info", info,
      "describe a shader: its parameters with types, defaults and mode names, its result");
  app.add_option("--uv", uvs, "evaluate one sample at U,V (repeatable)");
  app.add_option("--grid", grid, "evaluate the W[xH] pixel centres of the camera's image");
  app.add_flag("--print", print, "print one JSON object per sample");
  app.add_option("-o", output_args,
                 "write the grid's results as an image (PNG, EXR, TIFF ...): [FIELDS=]FILE, "
                 "FIELDS a result field (field_15), channels (rgb, a) or words (field_15..18); "
                 "repeatable");
  app.add_flag("--linear", linear,
               "write linear values to every format (8-bit files otherwise get colour as sRGB)");
  app.add_option("--threads", threads, "shading threads")->check(CLI::Range(1, 128));
  app.add_option("--iters", iters, "repeat the evaluation, for timing")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--module", module,
                 "the shader module (default: the installed one, else the built one)");
  app.add_option("--image-memory", image_mib, "the most one image may take, in MiB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20));
  app.add_option("--buffer-memory", buffer_mib,
                 "the most the samples and the output image may take, in MiB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (list || !info.empty()) return print_reference(module, list, info);
  if (network_path.empty()) {
    vh::report_error("vrel-shade", "a network file is required (or --list, --info SHADER)");
    return 2;
  }

  vh::Runtime& rt = vh::Runtime::get();
  rt.limits.image_bytes = image_mib << 20;
  rt.limits.buffer_bytes = buffer_mib << 20;
  vh::Network net;
  std::optional<vh::NetworkSamples> shading;
  Samples samples;
  std::vector<Output> outputs;
  size_t stride = 0;  // bytes of one result slot
  try {
    net = vh::load_network(network_path, {module});
    for (const auto& s : uvs) samples.listed.push_back(parse_uv(s));
    if (!grid.empty()) {
      if (!vh::parse_extent(grid, true, 16384, &samples.width, &samples.height))
        throw vh::InputError("--grid " + grid + ": expected W or WxH, each 1 to 16384");
    }
    if (!uvs.empty() && !net.scene.panels.empty())
      throw vh::InputError(
          "--uv: a sample seen through panels is given by its raster position "
          "(--grid or state.raster), not by u, v");
    if (samples.count() == 0) {
      if (net.scene.has_raster)
        samples.listed.push_back({{0, 0, true, net.scene.raster[0], net.scene.raster[1]}, -1, -1});
      else
        samples.listed.push_back({{0.5f, 0.5f, false, 0, 0}, -1, -1});
    }
    if (!output_args.empty() && grid.empty()) throw vh::InputError("-o: needs --grid");
    for (const auto& arg : output_args) {
      outputs.push_back(parse_output(arg, *net.root->decl));
      for (size_t i = 0; i + 1 < outputs.size(); ++i)
        if (outputs[i].file == outputs.back().file)
          throw vh::InputError("-o " + arg + ": " + outputs.back().file + " is written twice");
    }
    // What the run holds at once, checked before any of it is allocated.
    stride = (net.root->result_size + 15) / 16 * 16;
    const uint64_t image =
        uint64_t(16) * outputs.size() * static_cast<uint64_t>(samples.width) * samples.height;
    const uint64_t needed = 2 * image + uint64_t(kBlock) * (stride + sizeof(vh::SampleOutcome)) +
                            samples.listed.size() * sizeof(SamplePoint);
    if (needed > rt.limits.buffer_bytes)
      throw vh::InputError((grid.empty() ? "" : "--grid " + grid + ": ") +
                           "the samples and the output image take " +
                           std::to_string((needed + (1 << 20) - 1) >> 20) +
                           " MiB, more than the buffer memory limit of " +
                           std::to_string(rt.limits.buffer_bytes >> 20) + " MiB");
  } catch (const vh::InputError& e) {
    vh::report_error("vrel-shade", e.what());
    return 2;
  } catch (const std::exception& e) {
    vh::report_error("vrel-shade", network_path + ": " + e.what());
    return 2;
  }
  try {
    shading.emplace(net, samples.width, samples.height);
    rt.init();
  } catch (const std::exception& e) {
    // The sample's scene is checked as it is built: its messages name the place.
    vh::report_error("vrel-shade", network_path + ": " + e.what());
    return 2;
  }

  const size_t total = samples.count();
  const size_t block = std::min(total, kBlock);
  std::vector<vh::SampleOutcome> outcomes(block);
  std::vector<unsigned char> bytes(block * stride);
  for (Output& o : outputs) o.rgba.assign(size_t(4) * samples.width * samples.height, 0.0f);
  std::atomic<size_t> next{0};
  size_t begin = 0, end = 0;  // the block being shaded
  double shading_secs = 0;
  std::chrono::steady_clock::time_point block_start;
  // The first thread prints and stores each block while the others wait.
  std::barrier<> sync(threads);
  auto emit = [&]() {
    for (size_t i = begin; i < end; ++i) {
      const vh::SampleOutcome& r = outcomes[i - begin];
      const char* result = reinterpret_cast<const char*>(&bytes[(i - begin) * stride]);
      const SamplePoint p = samples.at(i);
      if (print) {
        json line = {{"ok", r.ok != 0}, {"result", result_fields(*net.root->decl, result)}};
        if (p.spot.by_raster) {
          line["u"] = r.hit ? json(r.uv[0]) : json();
          line["v"] = r.hit ? json(r.uv[1]) : json();
        } else {
          line["u"] = p.spot.u;
          line["v"] = p.spot.v;
        }
        if (!r.hit) line["hit"] = false;
        std::printf("%s\n", line.dump().c_str());
      }
      if (r.hit && p.px >= 0)
        for (Output& o : outputs)
          vh::result_pixel(o.words, result,
                           &o.rgba[(static_cast<size_t>(p.py) * samples.width + p.px) * 4]);
    }
  };
  auto work = [&](int t) {
    vh::Sample sample;
    vh::RayPath path;
    for (int it = 0; it < iters; ++it)
      for (size_t first = 0; first < total; first += block) {
        if (t == 0) {
          begin = first;
          end = std::min(total, first + block);
          next = begin;
          block_start = std::chrono::steady_clock::now();
        }
        sync.arrive_and_wait();
        for (size_t first_i; (first_i = next.fetch_add(kChunk)) < end;)
          for (size_t i = first_i, last = std::min(end, first_i + kChunk); i < last; ++i)
            outcomes[i - begin] = shading->shade(sample, path, samples.at(i).spot,
                                                 &bytes[(i - begin) * stride], stride);
        sync.arrive_and_wait();
        if (t == 0) {
          shading_secs +=
              std::chrono::duration<double>(std::chrono::steady_clock::now() - block_start).count();
          if (it == iters - 1) emit();
        }
      }
  };
  // Without printing nothing needs the samples in order: every thread takes
  // chunks of all the iterations' samples and stores its own pixels, without
  // waiting for the others (a thread the system pauses then holds up no one).
  auto work_unordered = [&](int) {
    vh::Sample sample;
    vh::RayPath path;
    std::vector<unsigned char> mine(stride);
    const size_t all = total * static_cast<size_t>(iters);
    const size_t last_round = total * static_cast<size_t>(iters - 1);
    for (size_t first_j; (first_j = next.fetch_add(kChunk)) < all;)
      for (size_t j = first_j, last = std::min(all, first_j + kChunk); j < last; ++j) {
        const SamplePoint p = samples.at(j % total);
        const vh::SampleOutcome r = shading->shade(sample, path, p.spot, mine.data(), stride);
        if (j >= last_round && r.hit && p.px >= 0)
          for (Output& o : outputs)
            vh::result_pixel(o.words, reinterpret_cast<const char*>(mine.data()),
                             &o.rgba[(static_cast<size_t>(p.py) * samples.width + p.px) * 4]);
      }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  if (print) {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
  } else {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work_unordered, t);
    work_unordered(0);
  }
  for (auto& t : pool) t.join();
  if (!print)
    shading_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (iters > 1)
    std::fprintf(stderr, "vrel-shade: %zu samples x %d iterations in %.3f s (%.1f ns per sample)\n",
                 total, iters, shading_secs, 1e9 * shading_secs / (double(total) * iters));

  int status = 0;
  if (!outputs.empty()) {
    // Every image is complete before any takes its name.
    vh::OutputFiles files;
    std::string error;
    const OIIO::ImageSpec info(samples.width, samples.height, 4, OIIO::TypeDesc::FLOAT);
    bool ok = true;
    for (const Output& o : outputs) {
      const vh::PixelValues values =
          o.words.colour && !linear ? vh::PixelValues::LinearColor : vh::PixelValues::Data;
      ok = ok && files.add_image(o.file, info, o.rgba.data(), &error, values);
    }
    if (!ok || !files.commit(&error)) {
      vh::report_error("vrel-shade", error);
      status = 1;
    }
  }
  rt.clear_scene();
  const std::string leaks = rt.leak_report();
  if (!leaks.empty()) {
    std::fprintf(stderr, "vrel-shade: the shaders left resources behind:\n%s", leaks.c_str());
    status = 1;
  }
  return status;
}
