// Filtered images on host image elements: texel-exact full-resolution
// samplers, level-of-detail thresholds, repetition, gamma, the lazily built
// pyramid (own and the renderer's) and its build under many threads.
#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include "bitmap/filtered_image.h"
#include "fixture.h"
#include "vrelhost/images.h"

namespace {

using vh::PixelFormat;
using vrel::FilteredImage;

// Owns a filtered image for the length of a test.
struct Filtered {
  // Creates the image here and destroys it in the destructor. Copying is deleted because two
  // owners would destroy the same image twice.
  explicit Filtered(VTag tag, float gamma = 1.0f) : fi(vrel::filtered_image_create(tag, gamma)) {}
  ~Filtered() { vrel::filtered_image_destroy(fi); }
  Filtered(const Filtered&) = delete;
  Filtered& operator=(const Filtered&) = delete;
  FilteredImage* operator->() const { return fi; }
  FilteredImage* fi;
};

class FilteredImageTest : public vt::HostTest {
 protected:
  VColor at(FilteredImage* fi, float u, float v, float du = 0, float dv = 0) {
    // Starts at -1, so a channel the lookup leaves unwritten shows up in the comparisons.
    VColor c{-1, -1, -1, -1};
    EXPECT_EQ(vrel::filtered_image_sample(&c, &sample.state, fi, u, v, du, dv), 1);
    return c;
  }
  // w x h texels with channel values from a small hash in [0, 1].
  static std::vector<VColor> noise(int w, int h) {
    std::vector<VColor> px;
    // The fixed seed makes each call with the same size return the same texels; the unsigned
    // arithmetic wraps by definition.
    uint32_t s = 12345;
    auto next = [&s] {
      s = s * 1103515245u + 12345u;
      return ((s >> 16) & 255) / 255.0f;
    };
    for (int i = 0; i < w * h; ++i) px.push_back({next(), next(), next(), next()});
    return px;
  }
  // An 8-bit checkerboard: level 0 is 0 or 1, every pyramid level 128 / 255.
  VTag checker(int w, int h, const vh::ImageOptions& options = {}) {
    std::vector<VColor> px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // With even sides each 2 x 2 block holds two 0s and two 255s. Their mean of 127.5 is
        // stored as 128, and later levels average equal values.
        const float c = (x + y) % 2 ? 1.0f : 0.0f;
        px.push_back({c, c, c, 1.0f});
      }
    return vh::add_image(rt(), "checker", w, h, px, PixelFormat::U8, options);
  }
};

constexpr float kHalfStored = 128 * 0.003921569f;  // 0.5 in 8-bit pyramid storage

void expect_color(const VColor& c, const VColor& want, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
  EXPECT_NEAR(c.a, want.a, tol) << what;
}

TEST_F(FilteredImageTest, TexelCentresReturnTheirTexelsAtFullResolution) {
  const int w = 5, h = 4;
  const std::vector<VColor> px = noise(w, h);
  for (PixelFormat f : {PixelFormat::U8, PixelFormat::U16, PixelFormat::Float}) {
    const VTag tag = vh::add_image(rt(), "noise", w, h, px, f);
    const vh::HostImage* img = vh::find_image(rt(), tag);
    Filtered fi(tag);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const VColor want = img->texel(x, y);
        // A texel centre has interpolation fraction 0, so neighbours add nothing and exact
        // equality can be asked: x = 2 of 5 gives u = 0.5, position 2.5 texels, less the half
        // texel 2.0.
        const VColor got = at(fi.fi, (x + 0.5f) / w, (y + 0.5f) / h);
        EXPECT_EQ(got.r, want.r) << x << "," << y;
        EXPECT_EQ(got.g, want.g) << x << "," << y;
        EXPECT_EQ(got.b, want.b) << x << "," << y;
        EXPECT_EQ(got.a, want.a) << x << "," << y;
      }
  }
}

TEST_F(FilteredImageTest, BicubicStaysInsideTheUnitRangeAndFloatBilinearIsNotClamped) {
  // Alternating extremes make the spline overshoot between texels.
  std::vector<VColor> px;
  for (int i = 0; i < 64; ++i) px.push_back(i % 3 ? VColor{1, 0, 1, 1} : VColor{0, 1, 0, 0});
  Filtered bytes(vh::add_image(rt(), "extremes", 8, 8, px, PixelFormat::U8));
  // Start at the opposite ends so that the first channel read replaces them.
  float lowest = 1, highest = 0;
  for (int i = 0; i <= 200; ++i) {
    const VColor c = at(bytes.fi, i * 0.00731f, i * 0.00577f);
    for (float ch : {c.r, c.g, c.b, c.a}) {
      lowest = std::min(lowest, ch);
      highest = std::max(highest, ch);
    }
  }
  EXPECT_GE(lowest, 0.0f);
  EXPECT_LE(highest, 1.0f);

  const std::vector<float> hdr = {4.0f, -2.0f};  // one channel: grey
  // Values outside [0, 1] must survive in float storage. Reading r, g and b in turn also checks
  // that the single channel is spread over all three.
  Filtered floats(vh::add_image(rt(), "hdr", 2, 1, 1, PixelFormat::Float, hdr.data()));
  EXPECT_FLOAT_EQ(at(floats.fi, 0.25f, 0.5f).r, 4.0f);
  EXPECT_FLOAT_EQ(at(floats.fi, 0.75f, 0.5f).g, -2.0f);
  EXPECT_FLOAT_EQ(at(floats.fi, 0.5f, 0.5f).b, 1.0f);  // half way between the texels
}

TEST_F(FilteredImageTest, LevelOfDetailThresholdsChooseAndBlendLevels) {
  const int n = 8;
  // Each level above 0 is one flat grey, so the results below depend on the blend weight and not
  // on the position within a level.
  Filtered fi(checker(n, n));
  const float u = 2.5f / n, v = 3.5f / n;  // texel (2, 3): white
  const float below = 2.2f / n;            // g = 2.2 texels: l < 0
  expect_color(at(fi.fi, u, v, below, below), {1, 1, 1, 1}, 0, "just below the first level");
  // The count is already known here, although the only lookup so far was at full resolution.
  EXPECT_EQ(fi->level_count, 4);  // 8 -> 4 -> 2 -> 1, then the 1 x 1 level once more

  // A 4-texel footprint blends level 0 (the texel) with level 1 (grey).
  const float f = (static_cast<int>(4096.0 * std::log2(1.8)) & 4095) / 4095.0f;
  const float want = 1.0f * (1 - f) + kHalfStored * f;
  expect_color(at(fi.fi, u, v, 4.0f / n, 0), {want, want, want, 1}, 1e-6f, "footprint 4");
  expect_color(at(fi.fi, u, v, 0, 4.0f / n), {want, want, want, 1}, 1e-6f, "footprint 4 in v");
  const float black = kHalfStored * f;
  expect_color(at(fi.fi, 3.5f / n, v, 4.0f / n, 0), {black, black, black, 1}, 1e-6f,
               "footprint 4 on a black texel");
  // Past the last level: the coarsest level alone.
  for (float d : {1.0f, 100.0f, 1e30f})
    expect_color(at(fi.fi, u, v, d, d), {kHalfStored, kHalfStored, kHalfStored, 1}, 1e-6f,
                 "huge footprint " + std::to_string(d));
  // Footprints that are not numbers, infinite or not positive: full resolution.
  const float inf = std::numeric_limits<float>::infinity();
  // An infinite footprint counts as invalid and gets the sharp texel, while the finite 1e30 above
  // gets the grey of the levels.
  for (float d : {std::nanf(""), inf, -4.0f, 0.0f})
    expect_color(at(fi.fi, u, v, d, d), {1, 1, 1, 1}, 0, "footprint " + std::to_string(d));
}

TEST_F(FilteredImageTest, SmallAndNarrowImagesHaveTheirLevelCounts) {
  // A single texel in every storage: full resolution exactly, level 1 in the
  // storage's precision.
  struct Case {
    PixelFormat format;
    float stored;
  };
  const float v = 0.3f;
  // 0.3 falls half way between two steps in both integer formats and is stored rounded up: 76.5
  // becomes 77 and 19660.5 becomes 19661.
  for (const Case& c :
       {Case{PixelFormat::U8, 77 * 0.003921569f}, Case{PixelFormat::U16, 19661 * 0.000015259022f},
        Case{PixelFormat::Float, 0.3f}}) {
    const VTag tag = vh::add_image(rt(), "one", 1, 1, {{v, v, v, 1}}, c.format);
    const float exact = vh::find_image(rt(), tag)->texel(0, 0).r;
    Filtered fi(tag);
    EXPECT_EQ(at(fi.fi, 0.4f, 0.6f).r, exact);
    EXPECT_EQ(fi->level_count, 1);
    // On one texel these footprints take three paths: 0.5 stays at full resolution, 3 blends
    // levels 0 and 1 (l = 0.43), and 1000 reads level 1 alone. The position lies outside [0, 1] to
    // include the wrap.
    for (float d : {0.5f, 3.0f, 1000.0f})
      EXPECT_NEAR(at(fi.fi, -7.3f, 2.1f, d, d).r, c.stored, 1e-7f) << d;
  }
  Filtered wide(vh::add_image(rt(), "wide", 1000, 3, noise(1000, 3), PixelFormat::U8));
  // 0.01 of 1000 is 10 texels, l = log2(4.5) = 2.17, so this lookup needs the levels and builds
  // them.
  at(wide.fi, 0.5f, 0.5f, 0.01f, 0.01f);
  // The shorter side sets the count: 3 -> 2 -> 1 and 1 once more, while the long side is still 125
  // texels at level 3.
  EXPECT_EQ(wide->level_count, 3);
  for (int k = 0; k < 3; ++k) EXPECT_NE(wide->levels[k], nullptr) << k;
  // levels[k] holds level k + 1, so index 3 is the first entry past the count and must stay null.
  EXPECT_EQ(wide->levels[3], nullptr);
}

TEST_F(FilteredImageTest, CoordinatesRepeatAndBadPositionsStayInside) {
  Filtered fi(vh::add_image(rt(), "noise", 16, 16, noise(16, 16), PixelFormat::U8));
  // 0, 4 and 16 texels: full resolution, levels 0 and 1, then levels 2 and 3. The coordinates are
  // exact binary fractions, so wrapping adds no rounding of its own.
  for (float d : {0.0f, 0.25f, 1.0f}) {
    const VColor a = at(fi.fi, 0.75f, 0.3125f, d, d);
    const VColor b = at(fi.fi, -0.25f, 1.3125f, d, d);
    const VColor c = at(fi.fi, 2.75f, -2.6875f, d, d);
    for (const VColor& o : {b, c}) {
      EXPECT_FLOAT_EQ(o.r, a.r) << d;
      EXPECT_FLOAT_EQ(o.a, a.a) << d;
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  // 1e30 is finite but, scaled to a position, far beyond a 64-bit integer, so it has to be wrapped
  // before the conversion. Only the range is checked, as no particular texel is expected.
  for (float p : {std::nanf(""), inf, -inf, 1e30f, -3e9f}) {
    const VColor c = at(fi.fi, p, p, 0.1f, 0.1f);
    for (float ch : {c.r, c.g, c.b, c.a}) {
      EXPECT_GE(ch, 0.0f) << p;
      EXPECT_LE(ch, 1.0f) << p;
    }
  }
}

TEST_F(FilteredImageTest, GammaLinearisesTexelsBeforeFiltering) {
  // A null table stands for gamma 1, meaning no correction.
  EXPECT_EQ(vrel::gamma_table_create(1.0f), nullptr);
  const std::vector<float> px = {0.5f, 0.5f, 0.5f, 0.5f};
  const VTag tag = vh::add_image(rt(), "half", 1, 1, 4, PixelFormat::Float, px.data());
  {
    Filtered plain(tag, 1.0f);
    EXPECT_EQ(plain->gamma_table, nullptr);
    EXPECT_EQ(at(plain.fi, 0.5f, 0.5f).r, 0.5f);
  }
  Filtered fi(tag, 2.2f);
  ASSERT_NE(fi->gamma_table, nullptr);
  // 0.5 * 8191 = 4095.5 picks entry 4096, so the result is about 0.2177, slightly above the exact
  // 0.5^2.2.
  const float want = static_cast<float>(std::pow(4096 / 8191.0, 2.2));  // nearest of 8192 steps
  // Footprint 5 gives l = log2(2.25) = 1.17, so level 1 is read alone. The same value there shows
  // that the texels are corrected once, before the level is built.
  for (float d : {0.0f, 5.0f}) {
    const VColor c = at(fi.fi, 0.5f, 0.5f, d, d);
    EXPECT_FLOAT_EQ(c.r, want) << d;
    EXPECT_FLOAT_EQ(c.b, want) << d;
    EXPECT_EQ(c.a, 0.5f) << d;  // alpha is not corrected
  }
  // Not-a-number and negative channels take the first table entry and values above 1 the last;
  // alpha passes through even out of range.
  VColor ends{std::nanf(""), 2.0f, -1.0f, 7.0f};
  vrel::gamma_apply(fi->gamma_table, &ends);
  EXPECT_EQ(ends.r, 0.0f);
  EXPECT_EQ(ends.g, 1.0f);
  EXPECT_EQ(ends.b, 0.0f);
  EXPECT_EQ(ends.a, 7.0f);
}

TEST_F(FilteredImageTest, ManyThreadsBuildThePyramidExactlyOnce) {
  const int n = 256, threads = 24;
  Filtered fi(vh::add_image(rt(), "noise", n, n, noise(n, n), PixelFormat::U8));
  std::vector<VColor> results(threads);
  // Holds the threads until all have arrived, so that their first lookups compete for the build.
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread has its own state and writes its own element of results, which is never
      // resized, so only the filtered image is shared.
      vh::Sample s;
      start.arrive_and_wait();
      // Six texels give l = log2(2.7) = 1.43, a blend of levels 1 and 2, so no thread can answer
      // correctly before the build is done.
      vrel::filtered_image_sample(&results[t], &s.state, fi.fi, 0.3f, 0.6f, 6.0f / n, 6.0f / n);
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(fi->build_attempts.load(), 1);
  EXPECT_EQ(fi->pyramid_pending.load(), 0);
  const VColor again = at(fi.fi, 0.3f, 0.6f, 6.0f / n, 6.0f / n);
  // Exact equality: a thread that sampled an unfinished pyramid would return other values.
  for (const VColor& c : results) {
    EXPECT_EQ(c.r, again.r);
    EXPECT_EQ(c.a, again.a);
  }
}

TEST_F(FilteredImageTest, AFailedBuildIsTriedAgainOnTheNextLookup) {
  Filtered fi(checker(8, 8));
  rt().db.null_access = true;  // the image cannot be read while this is set
  // The lookup still returns 1, which at() checks, but its colour is ignored. What counts is that
  // pyramid_pending stays 1, so that the next lookup tries again.
  at(fi.fi, 0.3f, 0.4f, 2.0f, 2.0f);
  rt().db.null_access = false;
  EXPECT_EQ(fi->pyramid_pending.load(), 1);
  EXPECT_EQ(fi->build_attempts.load(), 1);
  expect_color(at(fi.fi, 0.3f, 0.4f, 2.0f, 2.0f), {kHalfStored, kHalfStored, kHalfStored, 1}, 1e-6f,
               "after the retry");
  EXPECT_EQ(fi->pyramid_pending.load(), 0);
  EXPECT_EQ(fi->build_attempts.load(), 2);
  // Once a build has succeeded, further lookups must not start another.
  at(fi.fi, 0.3f, 0.4f, 2.0f, 2.0f);
  EXPECT_EQ(fi->build_attempts.load(), 2);
}

TEST_F(FilteredImageTest, TheRenderersPyramidIsUsedInsteadOfOwnLevels) {
  const VTag tag = checker(8, 8, vh::ImageOptions{true});
  Filtered fi(tag);
  const float f = (static_cast<int>(4096.0 * std::log2(1.8)) & 4095) / 4095.0f;
  // The same 4-texel blend as for own levels, but the grey is 128 / 255, read from the host's
  // levels.
  const float want = 1.0f * (1 - f) + (128 / 255.0f) * f;
  expect_color(at(fi.fi, 2.5f / 8, 3.5f / 8, 0.5f, 0), {want, want, want, 1}, 1e-6f, "footprint 4");
  EXPECT_EQ(fi->level_count, 3);  // the host's 4, 2 and 1 texel levels
  // The host owns these levels, so the filtered image keeps no arrays of its own.
  for (void* level : fi->levels) EXPECT_EQ(level, nullptr);

  // A record claiming more levels than exist is held to the real ones.
  const_cast<vh::HostImage*>(vh::find_image(rt(), tag))->record.level_count = 40;
  // Created after the record is changed, so that it meets the false count of 40. The lookup below
  // spans 400 texels, l = log2(180) = 7.5, which would ask for a missing level if the count were
  // not limited to 3.
  Filtered again(tag);
  expect_color(at(again.fi, 0.1f, 0.2f, 50.0f, 50.0f),
               {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}, 1e-6f, "coarsest level");
  EXPECT_EQ(again->level_count, 3);
}

TEST_F(FilteredImageTest, NullAndNonImageTags) {
  EXPECT_EQ(vrel::filtered_image_create(0, 1.0f), nullptr);
  VColor c{1, 1, 1, 1};
  // A null image returns 0 and still overwrites the colour, with transparent black.
  EXPECT_EQ(vrel::filtered_image_sample(&c, &sample.state, nullptr, 0.5f, 0.5f, 0, 0), 0);
  expect_color(c, {0, 0, 0, 0}, 0, "null");
  add("tex", "QuorTools");
  // A tag that is not an image still gives a filtered image: lookups return 1 with opaque black,
  // the width is 0, and even a footprint of 0.5 starts no build.
  Filtered fi(rt().find("tex")->tag);
  for (float d : {0.0f, 0.5f}) expect_color(at(fi.fi, 0.5f, 0.5f, d, d), {0, 0, 0, 1}, 0, "shader");
  EXPECT_EQ(fi->width, 0);
  EXPECT_EQ(fi->build_attempts.load(), 0);
  Filtered unknown(999999);
  expect_color(at(unknown.fi, 0.5f, 0.5f, 0.5f, 0.5f), {0, 0, 0, 1}, 0, "unknown tag");
}

}  // namespace
