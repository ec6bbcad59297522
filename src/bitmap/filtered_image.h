// Filtered images: trilinear mip-map lookups on an image of the scene
// database, with a pyramid built lazily on the first filtered lookup, and the
// gamma tables that linearise texels before they are filtered.
//
// Positions inside the filter are fixed point with 12 fractional bits: 4096
// units per texel. Lookups repeat the image (u = 1.25 samples like u = 0.25).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/host_interface.h"

namespace vrel {

// ---------------------------------------------------------------------------
// Gamma tables.

constexpr int kGammaEntries = 8192;

struct GammaTable {
  double scale;                  // 8191.0: a channel value times this, rounded, is the index
  float entries[kGammaEntries];  // entry n = (n / 8191) ^ gamma
};
static_assert(sizeof(GammaTable) == 8 + 4 * kGammaEntries);

// A new table, or null when `gamma` is exactly 1 (nothing to correct).
GammaTable* gamma_table_create(float gamma);
void gamma_table_destroy(GammaTable* table);  // null is fine

// Replaces r, g and b (not alpha) by their table entries; a null table
// leaves the colour alone. Values outside [0, 1] and NaN clamp to the ends.
inline void gamma_apply(const GammaTable* table, VColor* c) {
  if (!table) return;
  auto index = [table](float v) {
    const double d = v * table->scale + 0.5;
    if (!(d > 0.0)) return 0;  // also NaN
    return d >= kGammaEntries - 1 ? kGammaEntries - 1 : static_cast<int>(d);
  };
  c->r = table->entries[index(c->r)];
  c->g = table->entries[index(c->g)];
  c->b = table->entries[index(c->b)];
}

// ---------------------------------------------------------------------------
// Filtered images.

constexpr int kMaxPyramidLevels = 12;

struct FilteredImage;

// Builds the pyramid (called under the image's lock); 1 on success.
using BuildPyramidFn = int (*)(FilteredImage* fi);
// Bilinear sample at pyramid level `level` at fixed-point (x, y) in that
// level's texels.
using SampleLevelFn = VColor (*)(const FilteredImage* fi, int level, int64_t x, int64_t y);
// Sample of the full-resolution image at fixed-point (x, y).
using SampleFullFn = VColor (*)(const FilteredImage* fi, int64_t x, int64_t y);
// sample_level at `level` (x, y) and at `level` + 1 (x >> 1, y >> 1),
// blended s0 (1 - f) + s1 f; the own pyramids read their arrays inline.
using BlendLevelsFn = VColor (*)(const FilteredImage* fi, int level, int64_t x, int64_t y, float f);
// Texel (x, y) of the image or level `access`, through the gamma table.
using FetchTexelFn = VColor (*)(const FilteredImage* fi, const void* access, int x, int y);
// Pins the image and returns what the texels are read from (may be null).
using BeginAccessFn = const void* (*)(const FilteredImage* fi);
using EndAccessFn = void (*)(const FilteredImage* fi);

struct FilteredImage {
  int32_t height;  // 0 when the tag is not an image (or an empty one)
  int32_t width;
  VTag image;
  std::atomic<int32_t> pyramid_pending;  // 1 until the pyramid has been built
  VLock lock;                            // guards the build
  int32_t level_count;                   // pyramid levels above full resolution
  void* levels[13];  // texels of levels 1..level_count (4 channels each); null until built
  BuildPyramidFn build_pyramid;
  SampleLevelFn sample_level;
  SampleFullFn sample_full;
  FetchTexelFn fetch_texel;
  BeginAccessFn begin_access;
  EndAccessFn end_access;
  const GammaTable* gamma_table;        // null for gamma 1
  std::atomic<int32_t> build_attempts;  // how often build_pyramid ran
  // Sizes of level k = 0..kMaxPyramidLevels (ceil(side / 2^k)) and the
  // fixed-point extents width x 4096 and height x 4096, set at creation so
  // that lookups need not work them out.
  int32_t level_width[kMaxPyramidLevels + 1];
  int32_t level_height[kMaxPyramidLevels + 1];
  int64_t fixed_width;
  int64_t fixed_height;
  BlendLevelsFn blend_levels;
};

// A filtered image of `image` whose texels are linearised with `gamma`, or
// null for tag 0. The image is pinned once to read its size and type.
FilteredImage* filtered_image_create(VTag image, float gamma);

// The filtered colour at (u, v) for a footprint of (du, dv) in texture units
// (the size of one rendered pixel). Returns 1, or 0 with (0, 0, 0, 0) for a
// null filtered image. A tag that is not an image gives (0, 0, 0, 1). Safe
// to call from any number of threads; the first call builds the pyramid.
int filtered_image_sample(VColor* result, VState* state, FilteredImage* fi, float u, float v,
                          float du, float dv);

// Releases the level arrays, the gamma table, the lock and the object.
void filtered_image_destroy(FilteredImage* fi);

}  // namespace vrel
