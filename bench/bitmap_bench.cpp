// Filtered image lookups against OpenImageIO's TextureSystem (trilinear
// mip-mapping) on the same 2048 x 2048 8-bit RGBA image, and the pyramid
// build of a 4096 x 4096 8-bit image against one plain read of its texels.
#include <benchmark/benchmark.h>

#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/texture.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "bitmap/filtered_image.h"
#include "vrelhost/images.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLookupSide = 2048;
constexpr int kBuildSide = 4096;
constexpr size_t kPositions = 1 << 14;

std::vector<uint8_t> random_rgba(int side, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(side) * side * 4);
  std::mt19937 rng(seed);
  for (auto& b : px) b = static_cast<uint8_t>(rng() >> 24);
  return px;
}

// Whether `tag` is still an image of side x side texels: the other
// benchmarks of the process clear the scene, which deletes the images made
// here (a pyramid "built" from a deleted image takes microseconds).
bool is_live_image(VTag tag, int side) {
  if (tag == 0 || mi_db_type(tag) != VDB_IMAGE) return false;
  const void* record = mi_db_access(tag);
  if (!record) return false;
  const bool ok = mi_img_get_width(record) == side && mi_img_get_height(record) == side;
  mi_db_unpin(tag);
  return ok;
}

// The lookup image: the host element with its filtered image (pyramid
// already built), made again whenever the scene was cleared, and the same
// pixels as a mip-mapped file, once per process.
struct LookupScene {
  VTag tag = 0;
  vrel::FilteredImage* fi = nullptr;
  vh::Sample sample;
  std::vector<uint8_t> px = random_rgba(kLookupSide, 7);
  std::string texture_file;
  std::vector<std::pair<float, float>> positions;  // uniformly random
  std::vector<std::pair<float, float>> walk;       // coherent

  LookupScene() {
    vh::Runtime::get().messages.quiet = true;
    texture_file = (fs::temp_directory_path() / "vrel_bitmap_bench.tx").string();
    OIIO::ImageBuf src(OIIO::ImageSpec(kLookupSide, kLookupSide, 4, OIIO::TypeDesc::UINT8),
                       px.data());
    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 64;
    if (!OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, src, texture_file,
                                          config))
      std::fprintf(stderr, "make_texture failed: %s\n", OIIO::geterror().c_str());

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < kPositions; ++i) positions.emplace_back(unit(rng), unit(rng));
    // Neighbouring samples of a render: a walk of steps below a texel.
    std::uniform_real_distribution<float> step(-0.5f / kLookupSide, 0.5f / kLookupSide);
    float u = 0.5f, v = 0.5f;
    for (size_t i = 0; i < kPositions; ++i) {
      u = std::fmod(u + step(rng) + 1.0f, 1.0f);
      v = std::fmod(v + step(rng) + 1.0f, 1.0f);
      walk.emplace_back(u, v);
    }
  }
  void ensure_image() {
    if (is_live_image(tag, kLookupSide)) return;
    vrel::filtered_image_destroy(fi);
    tag = vh::add_image(vh::Runtime::get(), "bench", kLookupSide, kLookupSide, 4,
                        vh::PixelFormat::U8, px.data());
    fi = vrel::filtered_image_create(tag, 1.0f);
    VColor c;
    vrel::filtered_image_sample(&c, &sample.state, fi, 0.5f, 0.5f, 0.01f, 0.01f);
  }
  ~LookupScene() {
    vrel::filtered_image_destroy(fi);
    std::error_code ec;
    fs::remove(texture_file, ec);
  }
};

LookupScene& lookup_scene() {
  static LookupScene scene;
  scene.ensure_image();
  return scene;
}

void BM_FilteredImageSample(benchmark::State& state) {
  LookupScene& s = lookup_scene();
  const float d = static_cast<float>(state.range(0)) / kLookupSide;
  const auto& positions = state.range(1) ? s.walk : s.positions;
  size_t i = 0;
  VColor c;
  for (auto _ : state) {
    const auto& [u, v] = positions[i++ & (kPositions - 1)];
    vrel::filtered_image_sample(&c, &s.sample.state, s.fi, u, v, d, d);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredImageSample)
    ->ArgNames({"footprint", "coherent"})
    ->ArgsProduct({{1, 4, 16}, {0, 1}});

void BM_OiioTextureTrilinear(benchmark::State& state) {
  LookupScene& s = lookup_scene();
  OIIO::TextureSystem* ts = OIIO::TextureSystem::create(false);
  ts->attribute("max_memory_MB", 1024.0f);
  OIIO::TextureSystem::Perthread* thread = ts->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* handle =
      ts->get_texture_handle(OIIO::ustring(s.texture_file));
  OIIO::TextureOpt opt;
  opt.mipmode = OIIO::TextureOpt::MipModeTrilinear;
  opt.interpmode = OIIO::TextureOpt::InterpBilinear;
  opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
  const float d = static_cast<float>(state.range(0)) / kLookupSide;
  float out[4];
  // Warm the tile cache so that the loop measures lookups, not file reads.
  for (const auto& [u, v] : s.positions) ts->texture(handle, thread, opt, u, v, d, 0, 0, d, 4, out);
  const auto& positions = state.range(1) ? s.walk : s.positions;
  size_t i = 0;
  bool ok = true;
  for (auto _ : state) {
    const auto& [u, v] = positions[i++ & (kPositions - 1)];
    ok &= ts->texture(handle, thread, opt, u, v, d, 0, 0, d, 4, out);
    benchmark::DoNotOptimize(out);
  }
  if (!ok) state.SkipWithError(("texture lookup failed: " + ts->geterror()).c_str());
  state.SetItemsProcessed(state.iterations());
  OIIO::TextureSystem::destroy(ts);
}
BENCHMARK(BM_OiioTextureTrilinear)
    ->ArgNames({"footprint", "coherent"})
    ->ArgsProduct({{1, 4, 16}, {0, 1}});

// What the design's full-resolution reads cost by themselves: the pin and
// unpin around every fetch group, and one texel through the renderer (the
// bicubic sampler makes 16 such reads per lookup).
void BM_RendererPinUnpin(benchmark::State& state) {
  LookupScene& s = lookup_scene();
  for (auto _ : state) {
    const void* p = mi_db_access(s.tag);
    benchmark::DoNotOptimize(p);
    mi_db_unpin(s.tag);
  }
}
BENCHMARK(BM_RendererPinUnpin);

void BM_RendererTexelRead(benchmark::State& state) {
  LookupScene& s = lookup_scene();
  const void* p = mi_db_access(s.tag);
  int i = 0;
  for (auto _ : state) {
    VColor c;
    mi_img_get_color(p, &c, i & 7, (i >> 3) & 7);
    ++i;
    benchmark::DoNotOptimize(c);
  }
  mi_db_unpin(s.tag);
}
BENCHMARK(BM_RendererTexelRead);

// ---------------------------------------------------------------------------

VTag build_image() {
  static const std::vector<uint8_t> px = random_rgba(kBuildSide, 3);
  static VTag tag = 0;
  if (!is_live_image(tag, kBuildSide))
    tag = vh::add_image(vh::Runtime::get(), "build", kBuildSide, kBuildSide, 4, vh::PixelFormat::U8,
                        px.data());
  return tag;
}

constexpr double kBuildTexels = double(kBuildSide) * kBuildSide;

// Nanoseconds per texel of the build image, from the timed part of the loop
// (shown as a plain number: the library's rate counters print it in seconds).
using Clock = std::chrono::steady_clock;
void report_ns_per_texel(benchmark::State& state, Clock::duration timed) {
  state.counters["ns_per_texel"] = std::chrono::duration<double, std::nano>(timed).count() /
                                   (static_cast<double>(state.iterations()) * kBuildTexels);
}

void BM_PyramidBuild(benchmark::State& state) {
  const VTag tag = build_image();
  vh::Sample sample;
  Clock::duration timed{};
  bool built = true;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    vrel::FilteredImage* fi = vrel::filtered_image_create(tag, 1.0f);
    VColor c;
    vrel::filtered_image_sample(&c, &sample.state, fi, 0.5f, 0.5f, 0.01f, 0.01f);
    benchmark::DoNotOptimize(c);
    timed += Clock::now() - start;
    state.PauseTiming();
    built &= fi->level_count == 12;
    vrel::filtered_image_destroy(fi);
    state.ResumeTiming();
  }
  if (!built) state.SkipWithError("no pyramid was built");
  report_ns_per_texel(state, timed);
}
BENCHMARK(BM_PyramidBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every texel once through the renderer's image functions, as the build's
// first level reads them.
void BM_PlainTexelRead(benchmark::State& state) {
  const VTag tag = build_image();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    const void* img = mi_db_access(tag);
    float sum = 0;
    for (int y = 0; y < kBuildSide; ++y)
      for (int x = 0; x < kBuildSide; ++x) {
        VColor c;
        mi_img_get_color(img, &c, x, y);
        sum += c.r + c.g + c.b + c.a;
      }
    mi_db_unpin(tag);
    benchmark::DoNotOptimize(sum);
  }
  report_ns_per_texel(state, Clock::now() - start);
}
BENCHMARK(BM_PlainTexelRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
