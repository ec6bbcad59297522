// The preview renderer's frame: eye samples over square tiles on any number
// of threads, the picture and the user frame buffers written through
// OpenImageIO, and the summary of a render.
//
// Determinism. A pixel's samples are stratified over an n x m grid of the
// pixel (n = ceil(sqrt(spp)), m = ceil(spp / n)), jittered and lit with
// random numbers seeded by (seed, pixel, sample) alone, the pixel counted in
// the whole picture, and summed in sample order on one thread, so that a
// scene and a seed give the same image bit for bit on any number of threads,
// and a region of it the same pixels as the whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vrelhost/aovs.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/scene_file.h"

namespace vh {

// The rendered pixels: width x height from pixel (x0, y0) of a picture of
// full_width x full_height (the whole picture, or the scene's region).
struct Image {
  int width = 0, height = 0;
  int x0 = 0, y0 = 0;
  int full_width = 0, full_height = 0;
  std::vector<float> rgba;  // rows top to bottom
};

struct RenderStats {
  double seconds = 0;
  int threads = 1;
  uint64_t rays[9] = {};  // as TraceCounts
  double embree_seconds = 0;
  bool timed_embree = false;
  std::map<std::string, uint64_t> calls;  // by shader name
};

struct RenderOptions {
  int threads = 1;
  bool time_embree = false;
  // Called now and then from the calling thread with the share of pixels done.
  std::function<void(double done)> progress;
};

// One rendering thread's pixels of the loaded, initialised scene: its
// sample state and render-element pass, reused from pixel to pixel.
class PixelRenderer {
 public:
  explicit PixelRenderer(const Scene& scene);
  // Renders image pixel (px, py), rows from the top, into out (r, g, b, a)
  // and the pixel's render-element layers.
  void render(int px, int py, float* out);

 private:
  const Scene& scene_;
  Sample sample_;
  RenderElementPass elements_;
  AovPass aovs_;
};

// Renders the loaded scene's region: runs the shader inits first and the
// exits after.
Image render(const Scene& scene, const RenderOptions& options, RenderStats* stats = nullptr);

// Writes the picture (EXR, PNG, TIFF, ... by extension), the scene's user
// frame buffers, its render-element layers and the AOVs: as extra channels of an EXR
// file, otherwise one file per buffer or layer beside the picture
// (NAME.<buffer or element name>.EXT). Each file is written
// under a temporary name and renamed, so that a failed write leaves nothing
// under the final name. A part of the picture is written as EXR only: its
// data window is the part, its display window the whole picture, and a tile
// carries its band as the attribute "vrel:tile" ("K/N"). False with a
// message in `error` on failure. Files that store 8-bit integers get the
// picture and the colour layers converted from linear values to sRGB, unless
// `linear` is set (or, for the picture, the scene's lens shaders already
// give display values); EXR keeps linear values.
bool write_render(const std::string& path, const Image& image, const Scene& scene,
                  std::string* error, bool linear = false);

// Whether write_render writes `path` as EXR (by its extension).
bool is_exr(const std::string& path);

// The names write_render gives the files of the user frame buffers and the
// render-element layers, in that order (empty for EXR output, where they are
// channels).
std::vector<std::string> framebuffer_files(const std::string& path, const Scene& scene);

// The summary printed after a render: time, rays by type, shader calls.
std::string summary_text(const Scene& scene, const RenderStats& stats);

}  // namespace vh
