// vrel-shade: evaluates one shader network on samples of a small scene (a
// unit square seen by a camera): at given texture coordinates, at a raster
// position, or over the pixel centres of the camera's image, and prints the
// results or writes them as an image.
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "vrelhost/network.h"
#include "vrelhost/reference.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/suggest.h"

namespace {

using vh::json;

// A sample: aimed at the square's (u, v), or the eye ray of a raster position.
struct SamplePoint {
  float u, v;
  int px, py;  // pixel of the grid, or -1
  bool by_raster;
  float rx, ry;
};

struct Result {
  alignas(16) char bytes[vh::kMaxRootResultBytes];
  VBool ok;
  bool hit;     // the sample's ray found a surface (otherwise nothing is shaded)
  float uv[2];  // the hit's texture coordinates in space 0
};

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

// The colour a result shows as in an image: colours as they are, a scalar or
// integer as grey, a vector as rgb.
void result_pixel(const vh::ShaderDecl& decl, const char* bytes, float* rgba) {
  const vh::Type* t = &decl.result;
  if (t->kind == vh::Kind::Struct && !t->members.empty()) t = &t->members[0].second;
  float f[4] = {0, 0, 0, 1};
  switch (t->kind) {
    case vh::Kind::Color: std::memcpy(f, bytes, 16); break;
    case vh::Kind::Vector: std::memcpy(f, bytes, 12); break;
    case vh::Kind::Scalar:
      std::memcpy(f, bytes, 4);
      f[1] = f[2] = f[0];
      break;
    case vh::Kind::Integer:
    case vh::Kind::Boolean: {
      int32_t n;
      std::memcpy(&n, bytes, 4);
      f[0] = f[1] = f[2] = static_cast<float>(n);
      break;
    }
    default: break;
  }
  std::memcpy(rgba, f, 16);
}

bool write_image(const std::string& path, int w, int h, const std::vector<float>& rgba) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    std::fprintf(stderr, "vrel-shade: %s: cannot write this image format\n", path.c_str());
    return false;
  }
  OIIO::ImageSpec info(w, h, 4, OIIO::TypeDesc::FLOAT);
  if (!out->open(path, info) || !out->write_image(OIIO::TypeDesc::FLOAT, rgba.data())) {
    std::fprintf(stderr, "vrel-shade: %s: %s\n", path.c_str(), out->geterror().c_str());
    return false;
  }
  out->close();
  return true;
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
    std::fprintf(stderr, "vrel-shade: %s\n", e.what());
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
      std::fprintf(stderr, "vrel-shade: --info: no shader named \"%s\"%s\n", info.c_str(),
                   vh::did_you_mean(info, names).c_str());
      return 2;
    }
    std::fputs(vh::info_text(*d, ref.find(d->name)).c_str(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Evaluates one shader network of the vrelshaders module."};
  std::string network_path, output, module;
  std::vector<std::string> uvs;
  std::string grid;
  bool print = false;
  int threads = 1, iters = 1;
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
  app.add_option("-o", output, "write the colour results as an image (PNG, EXR, TIFF)");
  app.add_option("--threads", threads, "shading threads")->check(CLI::Range(1, 128));
  app.add_option("--iters", iters, "repeat the evaluation, for timing")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--module", module, "the shader module (default: the built one)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (list || !info.empty()) return print_reference(module, list, info);
  if (network_path.empty()) {
    std::fprintf(stderr, "vrel-shade: a network file is required (or --list, --info SHADER)\n");
    return 2;
  }

  vh::Runtime& rt = vh::Runtime::get();
  vh::Network net;
  vh::ShadeWorld world;
  std::vector<SamplePoint> points;
  int gw = 0, gh = 0;
  try {
    net = vh::load_network(network_path, module);
    for (const auto& s : uvs) {
      float u, v;
      char extra;
      if (std::sscanf(s.c_str(), "%f,%f%c", &u, &v, &extra) != 2)
        throw vh::InputError("--uv " + s + ": expected U,V");
      points.push_back({u, v, -1, -1, false, 0, 0});
    }
    if (!grid.empty()) {
      char extra;
      int n = std::sscanf(grid.c_str(), "%dx%d%c", &gw, &gh, &extra);
      if (n == 1) gh = gw;
      if ((n != 1 && n != 2) || gw < 1 || gh < 1 || gw > 16384 || gh > 16384)
        throw vh::InputError("--grid " + grid + ": expected W or WxH, each 1 to 16384");
      // Image rows run top down; raster y grows upward.
      for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
          points.push_back({0, 0, x, y, true, x + 0.5f, (gh - 1 - y) + 0.5f});
    }
    if (!uvs.empty() && !net.scene.panels.empty())
      throw vh::InputError(
          "--uv: a sample seen through panels is given by its raster position "
          "(--grid or state.raster), not by u, v");
    if (points.empty()) {
      if (net.scene.has_raster)
        points.push_back({0, 0, -1, -1, true, net.scene.raster[0], net.scene.raster[1]});
      else
        points.push_back({0.5f, 0.5f, -1, -1, false, 0, 0});
    }
    if (!output.empty() && grid.empty()) throw vh::InputError("-o: needs --grid");
    // The square is the scene node the network's node and object data belong to.
    VTag node_data = 0, object_data = 0;
    if (auto* n = rt.db.get_as<vh::UserDataHolder>(net.node)) node_data = n->userdata;
    if (auto* n = rt.db.get_as<vh::ObjectHolder>(net.node))
      if (auto* o = rt.db.get_as<vh::UserDataHolder>(n->object)) object_data = o->userdata;
    world = vh::install_shade_scene(net.scene, gw, gh, node_data, object_data);
    rt.init();
  } catch (const vh::InputError& e) {
    std::fprintf(stderr, "vrel-shade: %s\n", e.what());
    return 2;
  }

  // The settings that override fields of the shaded state; the raster
  // position comes from the sample itself.
  json state_settings = net.doc.value("state", json());
  if (state_settings.is_object()) state_settings.erase("raster");
  const vh::StateOverrides overrides = vh::parse_state_overrides(state_settings, "state");
  std::vector<Result> results(points.size());
  const auto start = std::chrono::steady_clock::now();
  for (int it = 0; it < iters; ++it) {
    std::atomic<size_t> next{0};
    auto work = [&]() {
      vh::Sample sample;
      vh::RayPath path;
      for (size_t i; (i = next.fetch_add(1)) < points.size();) {
        sample.new_sample();
        const SamplePoint& p = points[i];
        VState* st = p.by_raster ? path.trace_from_raster(world, &sample.context, p.rx, p.ry)
                                 : path.aim_at_square(world, &sample.context, p.u, p.v);
        Result& r = results[i];
        std::memset(r.bytes, 0, sizeof r.bytes);
        r.ok = 0;
        r.hit = st && st->pri;
        if (!r.hit) continue;
        r.uv[0] = st->tex_list ? st->tex_list[0].x : 0.0f;
        r.uv[1] = st->tex_list ? st->tex_list[0].y : 0.0f;
        overrides.apply(st);
        r.ok =
            rt.call(net.root, r.bytes, st, net.has_request ? net.request : nullptr, net.call_type);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (iters > 1)
    std::fprintf(stderr, "vrel-shade: %zu samples x %d iterations in %.3f s (%.1f ns per sample)\n",
                 points.size(), iters, secs, 1e9 * secs / (double(points.size()) * iters));

  if (print) {
    for (size_t i = 0; i < points.size(); ++i) {
      const SamplePoint& p = points[i];
      const Result& r = results[i];
      json line = {{"ok", r.ok != 0}, {"result", result_fields(*net.root->decl, r.bytes)}};
      if (p.by_raster) {
        line["u"] = r.hit ? json(r.uv[0]) : json();
        line["v"] = r.hit ? json(r.uv[1]) : json();
      } else {
        line["u"] = p.u;
        line["v"] = p.v;
      }
      if (!r.hit) line["hit"] = false;
      std::printf("%s\n", line.dump().c_str());
    }
  }
  int status = 0;
  if (!output.empty()) {
    std::vector<float> rgba(static_cast<size_t>(gw) * gh * 4);
    for (size_t i = 0; i < points.size(); ++i) {
      const SamplePoint& p = points[i];
      float* px = &rgba[(static_cast<size_t>(p.py) * gw + p.px) * 4];
      if (results[i].hit) result_pixel(*net.root->decl, results[i].bytes, px);
    }
    if (!write_image(output, gw, gh, rgba)) status = 1;
  }
  rt.clear_scene();
  const std::string leaks = rt.leak_report();
  if (!leaks.empty()) {
    std::fprintf(stderr, "vrel-shade: the shaders left resources behind:\n%s", leaks.c_str());
    status = 1;
  }
  return status;
}
