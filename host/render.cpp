/*
 * Renders the scene's region on a pool of threads and writes the result to image files. render()
 * cuts the region into small tiles, and the threads take them from a shared counter, each with its
 * own PixelRenderer, which averages the samples of one pixel. Image rows count from the top while
 * raster rows and layer buffers count from the bottom, so y is flipped both when sampling and when
 * writing. write_render must run while the layer buffers still hold the render, since it reads
 * them from shared stores and not from the Image. summary_text turns the collected statistics into
 * text.
 */
#include "vrelhost/render.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "vrelhost/aovs.h"
#include "vrelhost/geometry.h"
#include "vrelhost/lights.h"
#include "vrelhost/output.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/tracer.h"

namespace vh {

namespace fs = std::filesystem;

namespace {

constexpr int kTile = 16;

// Scrambles 64 bits so that neighbouring inputs give unrelated seeds. Each step can be undone, so
// two different inputs never give the same output; 0 stays 0.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

struct Tile {
  int x0, y0, x1, y1;  // image pixels, rows from the top
};

std::vector<Tile> make_tiles(const Region& r) {
  std::vector<Tile> tiles;
  // Tiles at the right and bottom edges are cut to the region: a width of 40 gives columns 0-16,
  // 16-32 and 32-40. Together they cover each pixel exactly once, which the threads rely on to
  // write without a lock.
  for (int y = r.y0; y < r.y1; y += kTile)
    for (int x = r.x0; x < r.x1; x += kTile)
      tiles.push_back({x, y, std::min(x + kTile, r.x1), std::min(y + kTile, r.y1)});
  return tiles;
}

// What one thread gathers for the summary.
struct ThreadTotals {
  TraceCounts counts;
  // Indexed by instance tag. The length can differ from thread to thread.
  std::vector<uint64_t> calls;
};

}  // namespace

PixelRenderer::PixelRenderer(const Scene& scene) : scene_(scene) {}

void PixelRenderer::render(int px, int py, float* out) {
  const Scene& scene = scene_;
  Runtime& rt = Runtime::get();
  // The samples are spread over a grid of n columns and m rows inside the pixel, both rounded up
  // so that the grid has at least spp cells. 10 samples give n = 4 and m = (10 + 3) / 4 = 3, so 10
  // of 12 cells are used. Needs spp of at least 1, because n is a divisor.
  const int n = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(scene.spp))));
  const int m = (scene.spp + n - 1) / n;
  // Raster y grows upward: image row py is raster row height - 1 - py.
  const int ry = scene.height - 1 - py;
  // Row and column fill separate halves of the key, so each pixel gets its own seed. The position
  // is that in the full picture, not in the tile or region, so the seed does not depend on which
  // thread or partial render reaches the pixel.
  const uint64_t pixel_seed =
      mix64(scene.seed ^ mix64((static_cast<uint64_t>(ry) << 32) | static_cast<uint32_t>(px)));
  float sum[4] = {0, 0, 0, 0};
  for (int s = 0; s < scene.spp; ++s) {
    sample_.reset();
    reset_light_sampling();
    SampleRng& rng = sample_rng();
    // Seeded again for each sample from pixel and sample number, so no sample depends on how many
    // random numbers the one before it drew.
    rng.seed(pixel_seed, static_cast<uint64_t>(s));
    const float jx = rng.next(), jy = rng.next();
    // Column s % n and row s / n pick the grid cell and the jitter moves the point within it. With
    // n = 4, sample 9 lands in column 1, row 2.
    const float rx =
        static_cast<float>(px) + (static_cast<float>(s % n) + jx) / static_cast<float>(n);
    const float rys =
        static_cast<float>(ry) + (static_cast<float>(s / n) + jy) / static_cast<float>(m);
    VState* st = &sample_.state;
    make_eye_state(st, rt.camera, rx, rys);
    st->environment = rt.camera.environment;
    // Both begin_sample calls need the finished eye state and must come before the shaders run;
    // the end_sample calls then collect what this sample left behind.
    elements_.begin_sample(st);
    aovs_.begin_sample(st);
    VColor c{0, 0, 0, 0};
    render_eye_sample(&c, st);
    elements_.end_sample();
    aovs_.end_sample(st, s);
    sum[0] += c.r;
    sum[1] += c.g;
    sum[2] += c.b;
    sum[3] += c.a;
  }
  const float inv = 1.0f / static_cast<float>(scene.spp);
  for (int k = 0; k < 4; ++k) out[k] = sum[k] * inv;
  // The layers take the raster row ry, not py, and the same weight as the picture, so they average
  // over the same samples.
  elements_.finish_pixel(px, ry, inv);
  aovs_.finish_pixel(px, ry, inv);
}

Image render(const Scene& scene, const RenderOptions& options, RenderStats* stats) {
  Runtime& rt = Runtime::get();
  const Region& region = scene.region;
  Image image;
  image.width = region.width();
  image.height = region.height();
  image.x0 = region.x0;
  image.y0 = region.y0;
  image.full_width = scene.width;
  image.full_height = scene.height;
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0.0f);
  const int threads = std::max(1, options.threads);
  set_trace_timing(options.time_embree);
  // Must finish before the first thread starts, and rt.exit() must wait until the last one has
  // been joined, since the threads use the runtime in between.
  rt.init();

  const std::vector<Tile> tiles = make_tiles(region);
  std::atomic<size_t> next{0};
  std::atomic<size_t> pixels_done{0};
  // Sized once, before the threads start, so each thread's reference to its own entry stays valid.
  std::vector<ThreadTotals> totals(static_cast<size_t>(threads));
  const auto start = std::chrono::steady_clock::now();
  auto work = [&](int t) {
    ThreadTotals& mine = totals[static_cast<size_t>(t)];
    thread_trace_counts() = TraceCounts{};
    count_calls_on_this_thread(&mine.calls);
    PixelRenderer pixels(scene);
    // fetch_add hands each index to one thread only. A thread that draws an index past the end
    // stops, so faster threads simply take more tiles.
    for (size_t i; (i = next.fetch_add(1)) < tiles.size();) {
      const Tile& tile = tiles[i];
      for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x)
          pixels.render(
              x, y,
              &image.rgba[(static_cast<size_t>(y - image.y0) * image.width + x - image.x0) * 4]);
      pixels_done.fetch_add(static_cast<size_t>((tile.x1 - tile.x0) * (tile.y1 - tile.y0)));
    }
    // Ends the counting into mine.calls before the thread goes away. The trace counts are copied
    // here, on the worker itself, because they are kept per thread.
    count_calls_on_this_thread(nullptr);
    mine.counts = thread_trace_counts();
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  const double total = static_cast<double>(image.width) * image.height;
  if (options.progress) {
    // The callback runs on the calling thread only. The count grows by whole tiles, so progress
    // moves in steps.
    while (pixels_done.load() < static_cast<size_t>(total)) {
      options.progress(static_cast<double>(pixels_done.load()) / total);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    options.progress(1.0);
  }
  for (auto& t : pool) t.join();
  // Measured after the last join, so it covers the tracing but neither rt.init() nor rt.exit().
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rt.exit();
  set_trace_timing(false);

  if (stats) {
    *stats = RenderStats{};
    stats->seconds = seconds;
    stats->threads = threads;
    stats->timed_embree = options.time_embree;
    TraceCounts sum;
    std::vector<uint64_t> calls;
    for (const auto& tt : totals) {
      sum.add(tt.counts);
      // Grows the sum to the longest list seen: lists of 3 and 5 entries give 5, and tags a thread
      // never reached add nothing.
      if (tt.calls.size() > calls.size()) calls.resize(tt.calls.size(), 0);
      for (size_t k = 0; k < tt.calls.size(); ++k) calls[k] += tt.calls[k];
    }
    std::copy(std::begin(sum.rays), std::end(sum.rays), stats->rays);
    stats->embree_seconds = static_cast<double>(sum.embree_ns) * 1e-9;
    // Calls are summed by declaration name, so several instances of one shader share a line. Tags
    // without an instance are left out.
    for (size_t tag = 0; tag < calls.size(); ++tag)
      if (calls[tag])
        if (Instance* inst = rt.instance(static_cast<VTag>(tag)))
          stats->calls[inst->decl->name] += calls[tag];
  }
  return image;
}

// ---------------------------------------------------------------------------

bool is_exr(const std::string& path) {
  // Only the extension counts, in any case: "a.EXR" matches, while a file named just ".exr" has no
  // extension and does not.
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".exr";
}

namespace {

int channels_of(FrameBuffers::Type t) { return t == FrameBuffers::Type::Color ? 4 : 1; }

// Value k of a buffer's pixel (x, raster row y) as a float; integers converted.
float buffer_value(const FrameBuffers::Buffer& b, int x, int y, int k) {
  const int n = channels_of(b.type);
  const float f = b.data[(static_cast<size_t>(y) * b.width + x) * n + k];
  if (b.type != FrameBuffers::Type::Int32) return f;
  // An Int32 buffer keeps the integer's bits in the float slot, so they are copied out before
  // converting. Values above 2^24 may be rounded by the conversion.
  int32_t i;
  std::memcpy(&i, &f, 4);
  return static_cast<float>(i);
}

// The picture's extra layers: the user frame buffers, then the render
// elements, then the AOVs; each with its EXR channel suffixes and whether it
// is colour (converted to sRGB in 8-bit files) or data.
struct Layer {
  std::string name;
  const FrameBuffers::Buffer* buffer;  // null for a buffer the renderer does not hold
  std::vector<std::string> channels;
  bool colour;
};

// The buffers are borrowed, not copied, so the result must not outlive the stores it points into.
// The order fixes both the file names and the EXR channel order.
std::vector<Layer> layers_of(const Scene& scene) {
  const std::vector<std::string> rgba = {".R", ".G", ".B", ".A"}, one = {""};
  std::vector<Layer> out;
  const FrameBuffers& fbs = Runtime::get().framebuffers;
  for (const auto& fb : scene.framebuffers) {
    const bool colour = fb.type == FrameBuffers::Type::Color;
    out.push_back({fb.name, fbs.get(fb.number), colour ? rgba : one, colour});
  }
  for (const auto& [name, buffer] : render_element_layers())
    out.push_back({name, buffer, rgba, true});
  for (const auto& a : aov_layers()) out.push_back({a.name, a.buffer, a.channels, a.colour});
  return out;
}

}  // namespace

std::vector<std::string> framebuffer_files(const std::string& path, const Scene& scene) {
  std::vector<std::string> out;
  // EXR keeps its layers inside the one file, so there are no extra names.
  if (is_exr(path)) return out;
  const fs::path p(path);
  for (const Layer& layer : layers_of(scene)) {
    fs::path f = p;
    // The layer name goes between stem and extension: "out/a.png" with layer "id" gives
    // "out/a.id.png".
    f.replace_filename(p.stem().string() + "." + layer.name + p.extension().string());
    out.push_back(f.string());
  }
  return out;
}

bool write_render(const std::string& path, const Image& image, const Scene& scene,
                  std::string* error, bool linear) {
  const int w = image.width, h = image.height;
  const std::vector<Layer> layers = layers_of(scene);
  // Needs error to be non-null, as do the failures further down. Size alone decides, so a region
  // that covers the full picture may still go to other formats.
  const bool part = w != image.full_width || h != image.full_height;
  if (part && !is_exr(path)) {
    *error = path + ": a part of the picture is written as EXR only";
    return false;
  }
  // What 8-bit files get: linear colour converted to sRGB, unless asked for
  // linear values or the lens shaders already made display values.
  const auto values = [linear](bool colour) {
    return colour && !linear ? PixelValues::LinearColor : PixelValues::Data;
  };
  // Every file is complete before any takes its name.
  OutputFiles files;
  if (!is_exr(path)) {
    // Built from the same layer list in the same order, with a name even for layers without a
    // buffer, so names[i] belongs to layers[i].
    const std::vector<std::string> names = framebuffer_files(path, scene);
    for (size_t i = 0; i < layers.size(); ++i) {
      const FrameBuffers::Buffer* b = layers[i].buffer;
      if (!b) continue;
      const int n = static_cast<int>(layers[i].channels.size());
      std::vector<float> px(static_cast<size_t>(w) * h * n);
      float peak = 0.0f;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < n; ++k) {
            // Buffer row 0 is the bottom row: with h = 100, image row 0 reads buffer row 99.
            const float v = buffer_value(*b, x, h - 1 - y, k);
            px[(static_cast<size_t>(y) * w + x) * n + k] = v;
            peak = std::max(peak, v);
          }
      // Integers (object ids, material ids) show as grey levels up to the largest.
      if (b->type == FrameBuffers::Type::Int32 && peak > 0.0f)
        for (float& v : px) v /= peak;
      OIIO::ImageSpec s(w, h, n, OIIO::TypeDesc::FLOAT);
      if (!files.add_image(names[i], s, px.data(), error, values(layers[i].colour))) return false;
    }
    OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::FLOAT);
    // The picture is added last and commit runs only if that worked, so an earlier failure returns
    // before any file takes its name.
    return files.add_image(path, desc, image.rgba.data(), error, values(!scene.display_values)) &&
           files.commit(error);
  }
  // EXR: the picture, then each layer as channels named after it.
  std::vector<std::string> names = {"R", "G", "B", "A"};
  // Keeps the layers in the order in which their channels are named, so the copy loop below fills
  // the slots that names describes.
  std::vector<const Layer*> written;
  for (const Layer& layer : layers) {
    if (!layer.buffer) continue;
    written.push_back(&layer);
    // A colour layer "spec" becomes "spec.R" to "spec.A"; a layer with the empty suffix keeps its
    // bare name.
    for (const auto& c : layer.channels) names.push_back(layer.name + c);
  }
  const int nc = static_cast<int>(names.size());
  std::vector<float> px(static_cast<size_t>(w) * h * nc);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* o = &px[(static_cast<size_t>(y) * w + x) * nc];
      // 16 bytes are the four floats of RGBA. image.rgba already has its top row first, so only
      // the layers need the flip.
      std::memcpy(o, &image.rgba[(static_cast<size_t>(y) * w + x) * 4], 16);
      int k = 4;
      for (const Layer* l : written)
        for (size_t c = 0; c < l->channels.size(); ++c)
          o[k++] = buffer_value(*l->buffer, x, h - 1 - y, static_cast<int>(c));
    }
  OIIO::ImageSpec desc(w, h, nc, OIIO::TypeDesc::FLOAT);
  desc.channelnames = names;
  desc.alpha_channel = 3;
  // Places the part inside the full picture, so a reader can tell where its pixels belong.
  desc.x = image.x0;
  desc.y = image.y0;
  desc.full_width = image.full_width;
  desc.full_height = image.full_height;
  if (scene.region.tiles > 0)
    desc.attribute("vrel:tile",
                   std::to_string(scene.region.tile) + "/" + std::to_string(scene.region.tiles));
  return files.add_image(path, desc, px.data(), error) && files.commit(error);
}

std::string summary_text(const Scene& scene, const RenderStats& st) {
  std::ostringstream out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%dx%d, ", scene.width, scene.height);
  out << buf;
  const Region& r = scene.region;
  // A tile is reported even when it covers the whole picture, as 0/1 does.
  if (!r.whole(scene.width, scene.height) || r.tiles > 0) {
    std::snprintf(buf, sizeof buf, "region %d,%d,%d,%d, ", r.x0, r.y0, r.x1, r.y1);
    out << buf;
    if (r.tiles > 0) out << "tile " << r.tile << "/" << r.tiles << ", ";
  }
  std::snprintf(buf, sizeof buf, "%d samples per pixel, %d threads: %.3f s\n", scene.spp,
                st.threads, st.seconds);
  out << buf;
  // The position in this list is the index into st.rays, so both must keep the same order and
  // length.
  static const char* kinds[9] = {"eye",    "transparent", "reflection", "refraction",  "light",
                                 "shadow", "environment", "probe",      "final gather"};
  out << "  rays:";
  uint64_t total = 0;
  for (int i = 0; i < 9; ++i) {
    if (!st.rays[i]) continue;
    out << " " << kinds[i] << " " << st.rays[i];
    total += st.rays[i];
  }
  out << " (" << total << " in all)\n";
  if (st.timed_embree) {
    // Embree time is summed over the threads, so it is compared with wall time multiplied by
    // threads: 6 s in a 2 s render on 4 threads is 75 %.
    const double share = st.seconds > 0 ? st.embree_seconds / (st.seconds * st.threads) : 0.0;
    std::snprintf(buf, sizeof buf, "  time in Embree: %.1f %% of the threads' time\n", 100 * share);
    out << buf;
  }
  std::vector<std::pair<uint64_t, std::string>> calls;
  for (const auto& [name, n] : st.calls) calls.push_back({n, name});
  // Most calls first; equal counts go by name, which keeps the order the same from run to run.
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  out << "  shader calls:";
  if (calls.empty()) out << " none";
  out << "\n";
  for (const auto& [n, name] : calls) out << "    " << name << " " << n << "\n";
  return out.str();
}

}  // namespace vh
