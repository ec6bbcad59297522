// The plain Embree loop the renderer is measured against (bench/render_scaling):
// the eye rays of a scene's camera, with the renderer's jittered samples per
// pixel, and from every hit one shadow ray to each sample point of each
// light, through Embree's own queries on the renderer's BVH (the same
// triangles) on the same number of threads, with nothing shaded. Prints the
// rays traced and the seconds taken.
//   vrel-embree-loop SCENE [--res WxH] [--spp N] [--threads N]
#include <embree3/rtcore.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

#include "vrelhost/geometry.h"
#include "vrelhost/input.h"
#include "vrelhost/lights.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/tracer.h"

namespace {

// Where shadow rays aim: every sample point of every light, internal space.
std::vector<VVector> light_points() {
  std::vector<VVector> out;
  for (VTag tag : vh::global_lights()) {
    const vh::LightInstanceElement* l = vh::find_light(tag);
    if (!l) continue;
    // A light with zero or negative sample counts still gives one point.
    const int su = std::max(1, l->samples_u), sv = std::max(1, l->samples_v);
    for (int j = 0; j < sv; ++j)
      for (int i = 0; i < su; ++i) {
        // Centres of an su by sv grid, as offsets from the middle in fractions of an edge: su = 2
        // gives a = -0.25 and 0.25, su = 1 gives 0, the origin itself.
        const float a = (i + 0.5f) / su - 0.5f, b = (j + 0.5f) / sv - 0.5f;
        // Other shapes repeat their origin for each sample, so the number of shadow rays still
        // follows the light's sample counts.
        out.push_back(
            l->shape == vh::LightShape::Rectangle
                ? vh::vadd(l->origin, vh::vadd(vh::vscale(l->edge_u, a), vh::vscale(l->edge_v, b)))
                : l->origin);
      }
  }
  return out;
}

// The shifts fold the high bits, where the row and column sit, down into the low 32 that supply
// the jitter. With no other state, a sample gets the same jitter in each run and on whichever
// thread takes its row.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vrel-embree-loop: primary and shadow rays of a scene through plain Embree"};
  std::string scene_path, res;
  int spp = 0, threads = static_cast<int>(std::thread::hardware_concurrency());
  app.add_option("scene", scene_path, "scene file (JSON)")->required();
  app.add_option("--res", res, "resolution WxH, instead of the scene's");
  app.add_option("--spp", spp, "samples per pixel, instead of the scene's")
      ->check(CLI::Range(1, 1 << 16));
  app.add_option("--threads", threads, "threads")->check(CLI::Range(1, 1024));
  CLI11_PARSE(app, argc, argv);
  vh::SceneOverrides ov;
  ov.spp = spp;
  if (!res.empty() && !vh::parse_extent(res, false, 1 << 15, &ov.width, &ov.height)) {
    std::fprintf(stderr, "vrel-embree-loop: --res %s: expected WxH\n", res.c_str());
    return 2;
  }
  vh::Scene scene;
  try {
    scene = vh::load_scene(scene_path, ov);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vrel-embree-loop: %s\n", e.what());
    return 2;
  }
  auto* bvh = static_cast<RTCScene>(vh::tracer().embree_scene());
  if (!bvh) {
    std::fprintf(stderr, "vrel-embree-loop: %s: no geometry\n", scene_path.c_str());
    return 2;
  }
  const VCamera camera = vh::Runtime::get().camera;
  const std::vector<VVector> lights = light_points();
  // The pixel is split into n columns and m rows with n * m >= spp: 8 samples give n = 3, m = (8 +
  // 2) / 3 = 3, and the ninth cell stays empty. Sample 7 falls in column 7 % 3 = 1, row 7 / 3 = 2.
  const int n = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(scene.spp))));
  const int m = (scene.spp + n - 1) / n;
  std::atomic<int> next_row{0};
  std::atomic<uint64_t> rays{0};
  const auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    uint64_t mine = 0;
    VState st{};
    // Threads take rows one at a time, so costly rows don't hold up a fixed share of the image.
    // Each thread stops at its first row number past the end.
    for (int y; (y = next_row.fetch_add(1)) < scene.height;)
      for (int x = 0; x < scene.width; ++x)
        for (int s = 0; s < scene.spp; ++s) {
          const uint64_t h = mix((uint64_t(y) << 40) ^ (uint64_t(x) << 16) ^ uint64_t(s));
          // Sixteen bits over 65536 stay below 1, which keeps the sample inside its cell.
          const float jx = static_cast<float>(h & 0xffff) / 65536.0f;
          const float jy = static_cast<float>((h >> 16) & 0xffff) / 65536.0f;
          vh::make_eye_state(&st, camera, x + (s % n + jx) / n, y + (s / n + jy) / m);
          RTCIntersectContext ctx;
          rtcInitIntersectContext(&ctx);
          RTCRayHit rh{};
          rh.ray = {st.org.x,    st.org.y, st.org.z,
                    0.0f,        st.dir.x, st.dir.y,
                    st.dir.z,    0.0f,     std::numeric_limits<float>::infinity(),
                    0xffffffffu, 0,        0};
          // Embree writes the hit only when it finds one, and the zeroed struct would read as
          // geometry 0 on a miss.
          rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
          rtcIntersect1(bvh, &ctx, &rh);
          ++mine;
          if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
          // The query has shortened tfar to the hit distance.
          const float t = rh.ray.tfar;
          const VVector p{st.org.x + t * st.dir.x, st.org.y + t * st.dir.y,
                          st.org.z + t * st.dir.z};
          for (const VVector& l : lights) {
            const VVector d = vh::vsub(l, p);
            const float len = vh::vlength(d);
            // Skips a light point that coincides with the hit, where the division below would have
            // no direction to give.
            if (!(len > 0)) continue;
            // Float spacing grows with the coordinates, so the offset does too: a hit at (100, 0,
            // 0) starts its ray at about 0.0101.
            const float eps = 1e-4f * (1.0f + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
            RTCRay r{p.x,         p.y,       p.z,
                     eps,         d.x / len, d.y / len,
                     d.z / len,   0.0f,      len * (1.0f - 1e-4f),
                     0xffffffffu, 0,         0};
            // The answer is left unread, since only the query's cost matters; blocked and
            // unblocked rays count alike.
            rtcOccluded1(bvh, &ctx, &r);
            ++mine;
          }
        }
    // Added once per thread, so the shared counter isn't contended in the loop.
    rays.fetch_add(mine);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  // Covers starting and joining the threads, but not loading the scene.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%dx%d, %d samples per pixel, %d threads: %.3f s, %llu rays\n", scene.width,
              scene.height, scene.spp, threads, seconds, static_cast<unsigned long long>(rays));
  return 0;
}
