// The filtered lookup against a plain per-channel rendering of the same
// arithmetic (trilinear levels with 12-bit fractions, bicubic full
// resolution, gamma): every result must agree to the bit on random
// positions and footprints, full resolution and levels alike.
#include <cmath>
#include <cstring>
#include <random>

#include "bitmap/filtered_image.h"
#include "fixture.h"
#include "vrelhost/images.h"

namespace {

// Straightforward lookups on a filtered image of an 8-bit RGBA image whose
// pyramid has been built: texels come from the image through the renderer's
// functions (level 0) or from the 8-bit level arrays.
struct Reference {
  // Both pointers are borrowed. The pyramid must be built before the first lookup, because texel()
  // reads the level arrays directly.
  const vrel::FilteredImage* fi;
  const void* image;

  float texel(int level, int x, int y, int c) const {
    // Gamma is applied to level 0 only: the level arrays already hold corrected texels, and a
    // second pass would correct them twice.
    if (level == 0) {
      VColor t;
      mi_img_get_color(image, &t, x, y);
      vrel::gamma_apply(fi->gamma_table, &t);
      const float v[4] = {t.r, t.g, t.b, t.a};
      return v[c];
    }
    const int w = size(fi->width, level);
    // Level 1 sits in levels[0], since level 0 is the image itself. The indexing assumes four
    // interleaved bytes per texel, so the test images must be 8-bit RGBA.
    const auto* texels = static_cast<const uint8_t*>(fi->levels[level - 1]);
    return texels[(static_cast<size_t>(y) * w + x) * 4 + c] * 0.003921569f;
  }
  static int size(int n, int level) {
    // Odd sides round up: 53 -> 27 -> 14 -> 7 -> 4 -> 2 -> 1, and 1 stays 1.
    int s = n;
    for (int k = 0; k < level; ++k) s = (s + 1) / 2;
    return s;
  }
  static void split(int64_t p, int n, int* i0, int* i1, int* f) {
    // Positions count 4096 to a texel. Taking off half a texel puts fraction 0 on texel centres:
    // 10240 becomes 8192, texel 2 with f = 0. The first half texel clamps to texel 0 rather than
    // wrapping to the far edge.
    p = std::max<int64_t>(p - 2048, 0);
    *i0 = static_cast<int>(std::min<int64_t>(p >> 12, n - 1));
    *i1 = std::min(*i0 + 1, n - 1);
    *f = static_cast<int>(p & 4095);
  }
  float bilinear(int level, int64_t x, int64_t y, int c) const {
    int x0, x1, fx, y0, y1, fy;
    split(x, size(fi->width, level), &x0, &x1, &fx);
    split(y, size(fi->height, level), &y0, &y1, &fy);
    const float t00 = texel(level, x0, y0, c), t10 = texel(level, x1, y0, c);
    const float t01 = texel(level, x0, y1, c), t11 = texel(level, x1, y1, c);
    // The product is cut back to 12 bits before it becomes a float: fx = fy = 2048 gives 1024.
    // Multiplying the fractions as floats would keep the lost bits and break the exact match.
    const float fxy = static_cast<float>(((fx * fy) >> 12) & 4095);
    return t00 + ((t00 + t11 - t01 - t10) * fxy + (t10 - t00) * static_cast<float>(fx) +
                  (t01 - t00) * static_cast<float>(fy)) *
                     0.00024414063f;
  }
  static float cubic(float p0, float p1, float p2, float p3, int f) {
    // A Catmull-Rom spline whose powers of t are each truncated to 12 bits; the final factor is 1
    // / 8192, the spline's half times 1 / 4096. With f = 2048, t2 = 1024 and t3 = 512, so (0, 0,
    // 1, 1) gives 0.5. With f = 0 the result is exactly p1.
    const float t = static_cast<float>(f), t2 = static_cast<float>((f * f) >> 12);
    const float t3 = static_cast<float>((f * ((f * f) >> 12)) >> 12);
    return p1 + ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 + (p2 - p0) * t +
                 (3.0f * (p1 - p2) - p0 + p3) * t3) *
                    0.00012207031f;
  }
  float bicubic(int64_t x, int64_t y, int c) const {
    const int w = fi->width, h = fi->height;
    int x0, x1, fx, y0, y1, fy;
    split(x, w, &x0, &x1, &fx);
    split(y, h, &y0, &y1, &fy);
    // Neighbours past an edge repeat the edge texel; only the position wraps, in position().
    const int cols[4] = {std::max(x0 - 1, 0), x0, x1, std::min(x1 + 1, w - 1)};
    const int rows[4] = {std::max(y0 - 1, 0), y0, y1, std::min(y1 + 1, h - 1)};
    float across[4];
    for (int j = 0; j < 4; ++j)
      across[j] = cubic(texel(0, cols[0], rows[j], c), texel(0, cols[1], rows[j], c),
                        texel(0, cols[2], rows[j], c), texel(0, cols[3], rows[j], c), fx);
    // Only the final value is clamped. The four row results may overshoot [0, 1], and clamping
    // them earlier would change the second pass.
    return std::clamp(cubic(across[0], across[1], across[2], across[3], fy), 0.0f, 1.0f);
  }
  static int64_t position(float u, int64_t side) {
    // The product is rounded as a float and truncated towards zero before the wrap, and that order
    // decides the last bits. On a side of 64 texels, u = -0.25 gives -65536, which wraps to
    // 196608, texel 48.
    const double t = std::trunc(static_cast<double>(u * static_cast<float>(side)));
    const double r = std::fmod(t, static_cast<double>(side));
    return static_cast<int64_t>(r < 0 ? r + side : r);
  }
  VColor sample(float u, float v, float du, float dv) const {
    // The larger footprint in texels picks one level for both axes. Up to about 2.2 texels l is
    // not positive and the bicubic is used; 4 texels give l = log2(1.8) = 0.848, a blend of levels
    // 0 and 1.
    const float g = std::fmax(fi->width * du, fi->height * dv);
    double l = 0.0;
    if (g > 0.0f && std::isfinite(g)) l = std::log(0.45 * g) / 0.6931472;
    const int64_t x = position(u, static_cast<int64_t>(fi->width * 4096.0));
    const int64_t y = position(v, static_cast<int64_t>(fi->height * 4096.0));
    float out[4];
    for (int c = 0; c < 4; ++c) {
      if (l <= 0.0) {
        out[c] = bicubic(x, y, c);
        continue;
      }
      // Level k + 1 must exist for the blend, so k stops at level_count, where the coarsest level
      // is used alone.
      const int k = l >= fi->level_count ? fi->level_count : static_cast<int>(l);
      const float s0 = bilinear(k, x >> k, y >> k, c);
      if (k == fi->level_count) {
        out[c] = s0;
        continue;
      }
      const float s1 = bilinear(k + 1, x >> (k + 1), y >> (k + 1), c);
      // The 12-bit fraction is divided by 4095, not 4096, so the weight reaches exactly 1 just
      // below the next level.
      const float f = static_cast<float>((static_cast<int>(4096.0 * l) & 4095) / 4095.0);
      out[c] = s0 * (1.0f - f) + s1 * f;
    }
    return VColor{out[0], out[1], out[2], out[3]};
  }
};

class FilteredImageReferenceTest : public vt::HostTest {};

TEST_F(FilteredImageReferenceTest, LookupsMatchThePlainArithmeticToTheBit) {
  struct Case {
    int w, h;
    float gamma;
  };
  // Odd sides, a power of two, a long strip and a single column, with gamma off, above 1 and below
  // 1.
  const Case cases[] = {{53, 37, 1.0f}, {64, 64, 2.2f}, {200, 7, 1.0f}, {1, 9, 0.45f}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-2.0f, 3.0f);
  std::uniform_real_distribution<float> exponent(-12.0f, 1.0f);
  for (const Case& cs : cases) {
    std::vector<uint8_t> px(static_cast<size_t>(cs.w) * cs.h * 4);
    for (auto& b : px) b = static_cast<uint8_t>(rng() >> 24);
    const VTag tag = vh::add_image(rt(), "ref", cs.w, cs.h, 4, vh::PixelFormat::U8, px.data());
    vrel::FilteredImage* fi = vrel::filtered_image_create(tag, cs.gamma);
    VColor c;
    // Half the image is at least 4.5 texels in each case, enough for l > 0, so this lookup builds
    // the pyramid that the reference reads.
    ASSERT_EQ(vrel::filtered_image_sample(&c, &sample.state, fi, 0.5f, 0.5f, 0.5f, 0.5f), 1);
    ASSERT_EQ(fi->pyramid_pending.load(), 0);
    const Reference ref{fi, mi_db_access(tag)};
    int mismatches = 0;
    for (int i = 0; i < 4000; ++i) {
      const float u = pos(rng), v = pos(rng);
      // Footprints from far below a texel to beyond the whole image, and 0.
      const float du = i % 17 ? std::exp2(exponent(rng)) : 0.0f;
      // When i is a multiple of 85 both footprints are 0, which forces the full-resolution path.
      const float dv = i % 5 ? std::exp2(exponent(rng)) : du;
      VColor got;
      ASSERT_EQ(vrel::filtered_image_sample(&got, &sample.state, fi, u, v, du, dv), 1);
      const VColor want = ref.sample(u, v, du, dv);
      // Each mismatch is counted, but only the first five per image are printed.
      if (std::memcmp(&got, &want, sizeof got) != 0 && ++mismatches <= 5)
        ADD_FAILURE() << cs.w << "x" << cs.h << " gamma " << cs.gamma << " at (" << u << ", " << v
                      << ") footprint (" << du << ", " << dv << "): " << got.r << " " << got.g
                      << " " << got.b << " " << got.a << " instead of " << want.r << " " << want.g
                      << " " << want.b << " " << want.a;
    }
    // Footprints within a few float steps of the level boundaries, where the
    // level of detail passes an integer.
    for (int j = 1; j <= 13; ++j) {
      // Here 0.45 * g = 2^j, so l is about j; j = 2 gives 8.89 texels. The loops below start 40
      // float steps under this point and end 39 above it, where a rounding difference would pick
      // another level.
      float g = static_cast<float>(std::ldexp(1.0, j) / 0.45);
      for (int step = 0; step < 40; ++step) g = std::nextafter(g, 0.0f);
      for (int step = 0; step < 80; ++step, g = std::nextafter(g, 1e30f)) {
        const float du = g / static_cast<float>(cs.w);
        VColor got;
        ASSERT_EQ(vrel::filtered_image_sample(&got, &sample.state, fi, 0.3f, 0.6f, du, 0.0f), 1);
        const VColor want = ref.sample(0.3f, 0.6f, du, 0.0f);
        if (std::memcmp(&got, &want, sizeof got) != 0 && ++mismatches <= 5)
          ADD_FAILURE() << cs.w << "x" << cs.h << " footprint " << g << " texels";
      }
    }
    EXPECT_EQ(mismatches, 0) << cs.w << "x" << cs.h;
    // Pairs with mi_db_access above, after the last read through ref.image.
    mi_db_unpin(tag);
    vrel::filtered_image_destroy(fi);
  }
}

}  // namespace
