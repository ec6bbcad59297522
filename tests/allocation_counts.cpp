// Once warm, the per-sample paths allocate nothing: a render's pixels and
// the samples of a vrel-shade grid, counted by a replacement of the global
// allocation functions (the library's containers and the host's) and by the
// host allocator's own count of the blocks it takes from the system.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "fixture.h"
#include "vrelhost/network.h"
#include "vrelhost/network_samples.h"
#include "vrelhost/render.h"
#include "vrelhost/shade_scene.h"

namespace {
std::atomic<uint64_t> g_allocations{0};

void* counted(size_t n, size_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(n ? n : 1)
                : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every form is replaced, so that blocks are never allocated by one
// library's form and released by another's.
void* operator new(size_t n) { return counted(n, 0); }
void* operator new[](size_t n) { return counted(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return counted(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted(n, static_cast<size_t>(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return counted(n, static_cast<size_t>(a));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using vh::json;

// System allocations made while `f` runs: the allocation functions' and the
// host allocator's.
template <class F>
uint64_t allocations_during(F&& f) {
  vh::Runtime& rt = vh::Runtime::get();
  const uint64_t before = g_allocations.load() + rt.memory.system_allocations();
  f();
  return g_allocations.load() + rt.memory.system_allocations() - before;
}

class Allocations : public vt::HostTest {};

TEST_F(Allocations, AWarmRenderAllocatesNothingPerSample) {
  // The showcase, small: textures, materials, lights with shadows, a bitmap.
  json doc = json::parse(std::ifstream(vt::source_path("examples/showcase.json")));
  doc["options"]["resolution"] = {24, 14};
  doc["options"]["samples"] = 2;
  for (json& s : doc["shaders"])
    if (s["name"] == "crate_bitmap")
      s["params"]["image"]["image"] = vt::source_path("examples/images/grid.png");
  vt::TempFolder dir("vrel_allocations_test");
  const vh::Scene scene = dir.load_scene(doc);
  rt().init();
  {
    vh::PixelRenderer pixels(scene);
    float rgba[4];
    auto all_pixels = [&] {
      for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) pixels.render(x, y, rgba);
    };
    all_pixels();
    EXPECT_EQ(allocations_during(all_pixels), 0u);
  }
  rt().exit();
}

TEST_F(Allocations, AWarmShadeGridAllocatesNothingPerSample) {
  // The checker network of the examples over the pixels of a small grid,
  // shaded as vrel-shade shades them.
  vh::Network net;
  net.doc = json::parse(std::ifstream(vt::source_path("examples/checker.json")));
  vh::add_shaders(rt(), net.doc["shaders"], "shaders");
  net.root = rt().find(net.doc["root"].get<std::string>());
  ASSERT_NE(net.root, nullptr);
  const int w = 16, h = 16;
  {
    const vh::NetworkSamples shading(net, w, h);
    rt().init();
    vh::RayPath path;
    alignas(16) char result[vh::kMaxRootResultBytes];
    int shaded = 0;
    auto grid = [&] {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          vh::SampleSpot spot;
          spot.by_raster = true;
          spot.raster_x = x + 0.5f;
          spot.raster_y = y + 0.5f;
          shaded += shading.shade(sample, path, spot, result, sizeof result).ok;
        }
    };
    grid();
    EXPECT_EQ(allocations_during(grid), 0u);
    EXPECT_EQ(shaded, 2 * w * h);
  }
  rt().exit();
  rt().reset_settings();
}

}  // namespace
