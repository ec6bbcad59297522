// vrel-render: the preview renderer. Reads a scene file, renders it (or one
// region or band of it) through the shader module on all cores and writes the
// picture and the user frame buffers.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "vrelhost/input.h"
#include "vrelhost/output.h"
#include "vrelhost/render.h"

namespace {

// A progress bar on a terminal: the share done and the time left.
class ProgressBar {
 public:
  // The clock starts at construction, so the bar should be made right before the work it times.
  ProgressBar() : start_(std::chrono::steady_clock::now()) {}
  // Takes the share done, from 0 to 1, and redraws the same terminal line. The time left assumes a
  // steady pace: a quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s and fills 10 of the 40
  // places.
  void operator()(double done) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(done * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    // At 0 the estimate would divide by zero, and at 1 nothing is left, so both ends print blanks
    // in place of the time.
    if (done > 0.0 && done < 1.0)
      std::fprintf(stderr, "\r[%s] %3.0f %%  %.1f s left   ", bar, 100 * done,
                   secs * (1.0 - done) / done);
    else
      std::fprintf(stderr, "\r[%s] %3.0f %%              ", bar, 100 * done);
    // Once done, the line is overwritten with 70 spaces and the cursor goes back to its start, so
    // that later messages begin on a clean line.
    if (done >= 1.0) std::fprintf(stderr, "\r%*s\r", kWidth + 30, "");
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders a scene through the vrelshaders module."};
  std::string scene_path, output, res, module, region, tile;
  int spp = 0, threads = 0;
  // -1 stands for no seed given. The option accepts only 0 and up, so it cannot come from the
  // command line.
  int64_t seed = -1;
  bool quiet = false, profile = false, linear = false;
  std::string aovs;
  // The defaults come from the library's own limits, turned from bytes into MiB by the shift and
  // back again before loading.
  uint64_t image_mib = vh::Limits{}.image_bytes >> 20, buffer_mib = vh::Limits{}.buffer_bytes >> 20;
  app.add_option("scene", scene_path, "scene file (JSON)")->required();
  app.add_option("-o", output, "the picture: EXR, PNG, TIFF, ... (default: SCENE.png)");
  app.add_option("--res", res, "resolution WxH, instead of the scene's");
  app.add_option("--region", region,
                 "render only pixels X0,Y0,X1,Y1 (rows from the top, ends exclusive) into an EXR");
  app.add_option("--tile", tile, "render only band K of N (rows, K from 0) into an EXR");
  app.add_option("--spp", spp, "samples per pixel, instead of the scene's")
      ->check(CLI::Range(1, 4096));
  app.add_option("--threads", threads, "rendering threads (default: all cores)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--seed", seed, "the random seed, instead of the scene's")
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  app.add_option("--aov", aovs,
                 "layers of what the eye rays hit, beside the frame buffers: a list of depth, "
                 "normal, position, albedo, object_id");
  app.add_flag("--linear", linear,
               "write linear values to every format (8-bit files otherwise get colour as sRGB)");
  app.add_flag("--quiet", quiet, "no progress bar, no summary");
  app.add_flag("--profile", profile, "time the ray queries and report Embree's share");
  app.add_option("--module", module,
                 "the shader module (default: the installed one, else the built one)");
  app.add_option("--image-memory", image_mib, "the most one image may take, in MiB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20));
  app.add_option("--buffer-memory", buffer_mib,
                 "the most the picture and the frame buffers may take, in MiB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  const bool part = !region.empty() || !tile.empty();
  if (output.empty())
    output = std::filesystem::path(scene_path).stem().string() + (part ? ".exr" : ".png");
  // hardware_concurrency may return 0 when the number is unknown; at least one thread is used
  // then.
  if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  // The runtime is one shared object, so the limits are set on it before load_scene runs. The
  // option ranges stop at 2^20 MiB, which is 2^40 bytes and fits 64 bits after the shift.
  vh::Runtime& rt = vh::Runtime::get();
  rt.limits.image_bytes = image_mib << 20;
  rt.limits.buffer_bytes = buffer_mib << 20;
  vh::Scene scene;
  double load_seconds = 0;
  try {
    std::string why;
    // The output path and the other options are checked before the scene is loaded, so a mistake
    // in them does not cost a long load or render first.
    if (!vh::output_path_usable(output, &why)) throw vh::InputError("-o " + why);
    vh::SceneOverrides ov;
    if (!region.empty() && !tile.empty())
      throw vh::InputError("--region and --tile exclude each other");
    if (!region.empty()) ov.region = vh::parse_region(region);
    // A tile ends up in the same field as a region, which is why the two options cannot be
    // combined.
    if (!tile.empty()) ov.region = vh::parse_tile(tile);
    if (part && !vh::is_exr(output))
      throw vh::InputError("-o " + output + ": a region or tile is written as EXR (.exr)");
    if (!aovs.empty()) ov.aovs = vh::parse_aovs(aovs);
    ov.module = module;
    ov.spp = spp;
    // 0 is a valid seed, so a separate flag tells the loader that one was given.
    if (seed >= 0) {
      ov.has_seed = true;
      ov.seed = static_cast<uint64_t>(seed);
    }
    if (!res.empty() && !vh::parse_extent(res, false, 16384, &ov.width, &ov.height))
      throw vh::InputError("--res " + res + ": expected WxH, each 1 to 16384");
    const auto start = std::chrono::steady_clock::now();
    scene = vh::load_scene(scene_path, ov);
    load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } catch (const vh::InputError& e) {
    // These messages are printed as they are, while the handler below puts the scene's path in
    // front of its own. Both end with 2, before anything is rendered.
    vh::report_error("vrel-render", e.what());
    return 2;
  } catch (const std::exception& e) {
    vh::report_error("vrel-render", scene_path + ": " + e.what());
    return 2;
  }

  vh::RenderOptions opts;
  opts.threads = threads;
  opts.time_embree = profile;
  ProgressBar bar;
  // The bar is drawn only on a terminal, so redirected error output is not filled with carriage
  // returns. The callback holds a reference to bar, which therefore has to outlive the render
  // call.
  if (!quiet && isatty(STDERR_FILENO)) opts.progress = [&bar](double d) { bar(d); };
  vh::RenderStats stats;
  const vh::Image image = vh::render(scene, opts, &stats);

  int status = 0;
  std::string error;
  // A failed write sets the status but does not return, so the summary and the leak check below
  // still run.
  if (!vh::write_render(output, image, scene, &error, linear)) {
    vh::report_error("vrel-render", error);
    status = 1;
  }
  if (!quiet) {
    std::fprintf(stderr, "vrel-render: %s", vh::summary_text(scene, stats).c_str());
    std::fprintf(stderr, "  scene loaded in %.3f s, of which the BVH %.3f s\n", load_seconds,
                 scene.bvh_seconds);
  }
  // The scene is cleared only after the picture and the summary, which both read it, and before
  // the leak report is taken.
  rt.clear_scene();
  const std::string leaks = rt.leak_report();
  // Leftover resources make the exit code 1 even when the picture was written, and they are
  // reported despite --quiet.
  if (!leaks.empty()) {
    std::fprintf(stderr, "vrel-render: the shaders left resources behind:\n%s", leaks.c_str());
    status = 1;
  }
  return status;
}
