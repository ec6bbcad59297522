// vrel-shade: evaluates one shader network at given texture coordinates or
// over a grid, and prints the results or writes them as an image.
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vrelhost/network.h"

namespace {

using vh::json;

struct SamplePoint {
  float u, v;
  int px, py;  // pixel of the grid, or -1
};

struct Result {
  alignas(16) char bytes[1024];
  VBool ok;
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
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::FLOAT);
  if (!out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, rgba.data())) {
    std::fprintf(stderr, "vrel-shade: %s: %s\n", path.c_str(), out->geterror().c_str());
    return false;
  }
  out->close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Evaluates one shader network of the vrelshaders module."};
  std::string network_path, output, module;
  std::vector<std::string> uvs;
  std::string grid;
  bool print = false;
  int threads = 1, iters = 1;
  app.add_option("network", network_path, "network file (JSON)")->required();
  app.add_option("--uv", uvs, "evaluate one sample at U,V (repeatable)");
  app.add_option("--grid", grid, "evaluate W[xH] samples at pixel centres of the unit square");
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

  vh::Runtime& rt = vh::Runtime::get();
  vh::Network net;
  std::vector<SamplePoint> points;
  int gw = 0, gh = 0;
  try {
    net = vh::load_network(network_path, module);
    for (const auto& s : uvs) {
      float u, v;
      char extra;
      if (std::sscanf(s.c_str(), "%f,%f%c", &u, &v, &extra) != 2)
        throw vh::InputError("--uv " + s + ": expected U,V");
      points.push_back({u, v, -1, -1});
    }
    if (!grid.empty()) {
      char extra;
      int n = std::sscanf(grid.c_str(), "%dx%d%c", &gw, &gh, &extra);
      if (n == 1) gh = gw;
      if ((n != 1 && n != 2) || gw < 1 || gh < 1 || gw > 16384 || gh > 16384)
        throw vh::InputError("--grid " + grid + ": expected W or WxH, each 1 to 16384");
      for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
          points.push_back({(x + 0.5f) / gw, 1.0f - (y + 0.5f) / gh, x, y});
      rt.camera.x_resolution = gw;
      rt.camera.y_resolution = gh;
    }
    if (points.empty()) points.push_back({0.5f, 0.5f, -1, -1});
    if (!output.empty() && grid.empty()) throw vh::InputError("-o: needs --grid");
    rt.init();
  } catch (const vh::InputError& e) {
    std::fprintf(stderr, "vrel-shade: %s\n", e.what());
    return 2;
  }

  const json state_settings = net.doc.value("state", json());
  std::vector<Result> results(points.size());
  const auto start = std::chrono::steady_clock::now();
  for (int it = 0; it < iters; ++it) {
    std::atomic<size_t> next{0};
    auto work = [&]() {
      vh::Sample sample;
      VVector tex[1];
      for (size_t i; (i = next.fetch_add(1)) < points.size();) {
        sample.new_sample();
        VState& st = sample.state;
        const SamplePoint& p = points[i];
        tex[0] = VVector{p.u, p.v, 0.0f};
        st.tex_list = tex;
        st.point = VVector{p.u, p.v, 0.0f};
        st.normal = st.normal_geom = VVector{0.0f, 0.0f, 1.0f};
        st.dir = VVector{0.0f, 0.0f, -1.0f};
        st.org = VVector{p.u, p.v, 1.0f};
        st.dist = 1.0;
        st.instance = net.node;
        st.raster_x = p.px >= 0 ? p.px + 0.5f : p.u * rt.camera.x_resolution;
        st.raster_y = p.py >= 0 ? (gh - 1 - p.py) + 0.5f : p.v * rt.camera.y_resolution;
        vh::apply_state(state_settings, &st, "state");
        Result& r = results[i];
        std::memset(r.bytes, 0, sizeof r.bytes);
        r.ok =
            rt.call(net.root, r.bytes, &st, net.has_request ? net.request : nullptr, net.call_type);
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
      json line = {{"u", points[i].u},
                   {"v", points[i].v},
                   {"ok", results[i].ok != 0},
                   {"result", result_fields(*net.root->decl, results[i].bytes)}};
      std::printf("%s\n", line.dump().c_str());
    }
  }
  int status = 0;
  if (!output.empty()) {
    std::vector<float> rgba(static_cast<size_t>(gw) * gh * 4);
    for (size_t i = 0; i < points.size(); ++i) {
      const SamplePoint& p = points[i];
      result_pixel(*net.root->decl, results[i].bytes,
                   &rgba[(static_cast<size_t>(p.py) * gw + p.px) * 4]);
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
