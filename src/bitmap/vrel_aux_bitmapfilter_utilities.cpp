// Filtered images: gamma tables, the lazily built mip-map pyramid in 8-bit,
// 16-bit or float storage, the level and full-resolution samplers and the
// trilinear lookup.
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitmap/filtered_image.h"
#include "frame/vector_math.h"

namespace vrel {

namespace {

constexpr const char* kFile = "vrel_aux_bitmapfilter_utilities";
constexpr float kFixedToFloat = 0.00024414063f;  // 1 / 4096
constexpr float kCubicScale = 0.00012207031f;    // 1 / 8192: 1 / 4096 and the spline's 1/2

// Four channels at once. Every lane does the operations of the per-channel
// formulas in the same order, so the results are those of scalar code.
typedef float F4 __attribute__((vector_size(16)));
typedef uint8_t U8x4 __attribute__((vector_size(4)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));

inline F4 f4(const VColor& c) { return F4{c.r, c.g, c.b, c.a}; }
inline VColor color(F4 v) { return VColor{v[0], v[1], v[2], v[3]}; }

// ---------------------------------------------------------------------------
// Storage of pyramid levels: four channels per texel.

struct Store8 {
  using T = uint8_t;
  static T put(float v) {
    const float s = v * 255.0f + 0.5f;
    if (!(s > 0.0f)) return 0;  // also NaN
    return s >= 255.0f ? 255 : static_cast<T>(s);
  }
  static F4 load(const T* p) {
#if defined(__SSE2__)
    // Bytes widened to 32-bit lanes and converted together; the compiler
    // would otherwise convert them one by one.
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return F4(_mm_cvtepi32_ps(wide)) * 0.003921569f;
#else
    U8x4 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, F4) * 0.003921569f;
#endif
  }
  static T average4(T a, T b, T c, T d) { return static_cast<T>((a + b + c + d) >> 2); }
  static T average2(T a, T b) { return static_cast<T>((a + b) >> 1); }
};

struct Store16 {
  using T = uint16_t;
  static T put(float v) {
    const float s = v * 65535.0f + 0.5f;
    if (!(s > 0.0f)) return 0;
    return s >= 65535.0f ? 65535 : static_cast<T>(s);
  }
  static F4 load(const T* p) {
#if defined(__SSE2__)
    const __m128i halves = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i wide = _mm_unpacklo_epi16(halves, _mm_setzero_si128());
    return F4(_mm_cvtepi32_ps(wide)) * 0.000015259022f;
#else
    U16x4 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, F4) * 0.000015259022f;
#endif
  }
  static T average4(T a, T b, T c, T d) { return static_cast<T>((uint32_t(a) + b + c + d) >> 2); }
  static T average2(T a, T b) { return static_cast<T>((uint32_t(a) + b) >> 1); }
};

struct StoreFloat {
  using T = float;
  static T put(float v) { return v; }
  static F4 load(const T* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static T average4(T a, T b, T c, T d) { return (a + b + c + d) * 0.25f; }
  static T average2(T a, T b) { return (a + b) * 0.5f; }
};

// Size of pyramid level k along a side of `n` texels: ceil(n / 2^k).
inline int level_size(int n, int k) {
  return static_cast<int>((static_cast<int64_t>(n) + (int64_t(1) << k) - 1) >> k);
}

// 1 + the number of halvings (s + 1) >> 1 that take s to 1.
int levels_of(int s) {
  int n = 1;
  while (s > 1) {
    s = (s + 1) >> 1;
    ++n;
  }
  return n;
}

// Texel column or row and 12-bit fraction of a fixed-point position, moved
// back by half a texel and clamped into a side of n texels.
struct Axis {
  int i0, i1;  // the texel and its successor, clamped
  int f;
};

inline Axis axis(int64_t p, int n) {
  p -= 2048;
  if (p < 0) p = 0;
  int64_t i = p >> 12;
  if (i > n - 1) i = n - 1;
  const int i0 = static_cast<int>(i);
  return Axis{i0, i0 + 1 < n ? i0 + 1 : n - 1, static_cast<int>(p & 4095)};
}

// Bilinear blend with 12-bit fractions; the cross term is cut to 12 bits.
inline F4 bilinear_fixed(F4 t00, F4 t10, F4 t01, F4 t11, int fx, int fy) {
  const float fxy = static_cast<float>(((fx * fy) >> 12) & 4095);
  return t00 + ((t00 + t11 - t01 - t10) * fxy + (t10 - t00) * static_cast<float>(fx) +
                (t01 - t00) * static_cast<float>(fy)) *
                   kFixedToFloat;
}

// ---------------------------------------------------------------------------
// Image access.

const void* begin_image_access(const FilteredImage* fi) { return mi_db_access(fi->image); }

void end_image_access(const FilteredImage* fi) { mi_db_unpin(fi->image); }

// What `fetch_texel` holds. The samplers, chosen together with it, call it
// directly: lookups are hot.
inline VColor fetch(const FilteredImage* fi, const void* access, int x, int y) {
  VColor c{0, 0, 0, 0};
  if (!access) return c;
  mi_img_get_color(access, &c, x, y);
  gamma_apply(fi->gamma_table, &c);
  return c;
}

VColor fetch_image_texel(const FilteredImage* fi, const void* access, int x, int y) {
  return fetch(fi, access, x, y);
}

// Bilinear sample of four texels fetched from `access` (the image or one of
// the renderer's levels) of size w x h.
VColor fetch_bilinear_fixed(const FilteredImage* fi, const void* access, int w, int h, int64_t x,
                            int64_t y) {
  const Axis ax = axis(x, w), ay = axis(y, h);
  // One texel of each row first, so that both rows are on their way into
  // the cache together.
  const F4 t00 = f4(fetch(fi, access, ax.i0, ay.i0));
  const F4 t01 = f4(fetch(fi, access, ax.i0, ay.i1));
  const F4 t10 = f4(fetch(fi, access, ax.i1, ay.i0));
  const F4 t11 = f4(fetch(fi, access, ax.i1, ay.i1));
  return color(bilinear_fixed(t00, t10, t01, t11, ax.f, ay.f));
}

// ---------------------------------------------------------------------------
// Samplers.

VColor sample_not_an_image(const FilteredImage*, int, int64_t, int64_t) {
  return VColor{0, 0, 0, 1};
}

VColor sample_full_not_an_image(const FilteredImage*, int64_t, int64_t) {
  return VColor{0, 0, 0, 1};
}

int build_nothing(FilteredImage*) { return 1; }

// Bilinear sample of an own level's texel array (level >= 1).
template <class S>
[[gnu::always_inline]] inline F4 own_level_bilinear(const FilteredImage* fi,
                                                    const typename S::T* texels, int level,
                                                    int64_t x, int64_t y) {
  const int w = fi->level_width[level], h = fi->level_height[level];
  const Axis ax = axis(x, w), ay = axis(y, h);
  const typename S::T* r0 = texels + static_cast<size_t>(ay.i0) * w * 4;
  const typename S::T* r1 = texels + static_cast<size_t>(ay.i1) * w * 4;
  return bilinear_fixed(S::load(r0 + ax.i0 * 4), S::load(r0 + ax.i1 * 4), S::load(r1 + ax.i0 * 4),
                        S::load(r1 + ax.i1 * 4), ax.f, ay.f);
}

template <class S>
VColor sample_own_level(const FilteredImage* fi, int level, int64_t x, int64_t y) {
  const auto* texels =
      level >= 1 ? static_cast<const typename S::T*>(fi->levels[level - 1]) : nullptr;
  if (!texels) {
    const void* access = fi->begin_access(fi);
    const VColor c =
        fetch_bilinear_fixed(fi, access, fi->level_width[level], fi->level_height[level], x, y);
    fi->end_access(fi);
    return c;
  }
  return color(own_level_bilinear<S>(fi, texels, level, x, y));
}

// Levels `level` and `level` + 1 of the own pyramid blended by f: the two
// level samples of the trilinear lookup, with the level arrays read inline.
template <class S>
VColor blend_own_levels(const FilteredImage* fi, int level, int64_t x, int64_t y, float f) {
  using T = typename S::T;
  const auto* upper = static_cast<const T*>(fi->levels[level]);
  const auto* lower = level >= 1 ? static_cast<const T*>(fi->levels[level - 1]) : nullptr;
  F4 s0, s1;
  if (lower && upper) {
    s0 = own_level_bilinear<S>(fi, lower, level, x, y);
    s1 = own_level_bilinear<S>(fi, upper, level + 1, x >> 1, y >> 1);
  } else {
    // The lower level comes from the image: ask for the upper level's rows
    // first, so that they arrive while the image is read.
    if (upper) {
      const int w = fi->level_width[level + 1];
      const Axis ax = axis(x >> 1, w), ay = axis(y >> 1, fi->level_height[level + 1]);
      __builtin_prefetch(upper + (static_cast<size_t>(ay.i0) * w + ax.i0) * 4);
      __builtin_prefetch(upper + (static_cast<size_t>(ay.i1) * w + ax.i0) * 4);
    }
    s0 = f4(sample_own_level<S>(fi, level, x, y));
    s1 = upper ? own_level_bilinear<S>(fi, upper, level + 1, x >> 1, y >> 1)
               : f4(sample_own_level<S>(fi, level + 1, x >> 1, y >> 1));
  }
  return color(s0 * (1.0f - f) + s1 * f);
}

// The same blend through `sample_level`, for the renderer's pyramid.
VColor blend_levels(const FilteredImage* fi, int level, int64_t x, int64_t y, float f) {
  const VColor s0 = fi->sample_level(fi, level, x, y);
  const VColor s1 = fi->sample_level(fi, level + 1, x >> 1, y >> 1);
  return color(f4(s0) * (1.0f - f) + f4(s1) * f);
}

VColor sample_renderer_level(const FilteredImage* fi, int level, int64_t x, int64_t y) {
  const void* image = fi->begin_access(fi);
  const void* access = image;
  if (image && level > 0) {
    access = mi_img_pyramid_get_level(image, level);
    if (!access) access = image;
  }
  const VColor c =
      fetch_bilinear_fixed(fi, access, fi->level_width[level], fi->level_height[level], x, y);
  fi->end_access(fi);
  return c;
}

VColor sample_full_bilinear(const FilteredImage* fi, int64_t x, int64_t y) {
  const Axis ax = axis(x, fi->width), ay = axis(y, fi->height);
  const void* access = fi->begin_access(fi);
  const F4 t00 = f4(fetch(fi, access, ax.i0, ay.i0));
  const F4 t10 = f4(fetch(fi, access, ax.i1, ay.i0));
  const F4 t01 = f4(fetch(fi, access, ax.i0, ay.i1));
  const F4 t11 = f4(fetch(fi, access, ax.i1, ay.i1));
  fi->end_access(fi);
  const float fx = static_cast<float>(ax.f), fy = static_cast<float>(ay.f);
  const F4 a = t00 + (t10 - t00) * fx * kFixedToFloat;
  const F4 b = t01 + (t11 - t01) * fx * kFixedToFloat;
  return color(a + (b - a) * fy * kFixedToFloat);
}

// Catmull-Rom through P0..P3 at the 12-bit fraction t (between P1 and P2).
struct CubicWeights {
  float t, t2, t3;
  explicit CubicWeights(int f)
      : t(static_cast<float>(f)),
        t2(static_cast<float>((f * f) >> 12)),
        t3(static_cast<float>((f * ((f * f) >> 12)) >> 12)) {}
  F4 operator()(F4 p0, F4 p1, F4 p2, F4 p3) const {
    return p1 + ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 + (p2 - p0) * t +
                 (3.0f * (p1 - p2) - p0 + p3) * t3) *
                    kCubicScale;
  }
};

VColor sample_full_bicubic(const FilteredImage* fi, int64_t x, int64_t y) {
  const int w = fi->width, h = fi->height;
  const Axis ax = axis(x, w), ay = axis(y, h);
  auto clamp_to = [](int i, int n) { return i < 0 ? 0 : i > n - 1 ? n - 1 : i; };
  const int cols[4] = {clamp_to(ax.i0 - 1, w), ax.i0, ax.i1, clamp_to(ax.i1 + 1, w)};
  const int rows[4] = {clamp_to(ay.i0 - 1, h), ay.i0, ay.i1, clamp_to(ay.i1 + 1, h)};
  const CubicWeights wx(ax.f), wy(ay.f);
  // The outer columns of every row are fetched first: they hold the cache
  // lines the 4 x 4 block touches, and fetched together their misses
  // overlap instead of following one another.
  F4 t[4][4];
  const void* access = fi->begin_access(fi);
  for (int j = 0; j < 4; ++j) t[j][0] = f4(fetch(fi, access, cols[0], rows[j]));
  for (int j = 0; j < 4; ++j) t[j][3] = f4(fetch(fi, access, cols[3], rows[j]));
  for (int j = 0; j < 4; ++j) {
    t[j][1] = f4(fetch(fi, access, cols[1], rows[j]));
    t[j][2] = f4(fetch(fi, access, cols[2], rows[j]));
  }
  fi->end_access(fi);
  F4 across[4];
  for (int j = 0; j < 4; ++j) across[j] = wx(t[j][0], t[j][1], t[j][2], t[j][3]);
  const VColor c = color(wy(across[0], across[1], across[2], across[3]));
  return clamp(c, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Pyramid builds. Run under the image's lock; a failed build leaves
// `pyramid_pending` set, so the next filtered lookup tries again.

template <class S>
typename S::T* level_array(FilteredImage* fi, int level) {
  if (!fi->levels[level - 1]) {
    const size_t n = static_cast<size_t>(level_size(fi->width, level)) *
                     static_cast<size_t>(level_size(fi->height, level)) * 4;
    fi->levels[level - 1] = mi_mem_int_allocate(kFile, __LINE__, n * sizeof(typename S::T));
  }
  return static_cast<typename S::T*>(fi->levels[level - 1]);
}

// Level 1 from the image: pairs of rows fetched into two row buffers and
// averaged in floating point.
template <class S>
bool build_first_level(FilteredImage* fi, typename S::T* out) {
  const int w = fi->width, h = fi->height, w1 = level_size(w, 1), h1 = level_size(h, 1);
  auto* rows = static_cast<VColor*>(mi_mem_int_allocate(kFile, __LINE__, sizeof(VColor) * 2 * w));
  if (!rows) return false;
  const void* access = fi->begin_access(fi);
  if (!access) {
    fi->end_access(fi);
    mi_mem_int_release(kFile, __LINE__, rows);
    return false;
  }
  VColor* a = rows;
  VColor* b = rows + w;
  for (int y = 0; y < h1; ++y) {
    const int r0 = 2 * y, r1 = 2 * y + 1 < h ? 2 * y + 1 : r0;
    for (int x = 0; x < w; ++x) a[x] = fetch(fi, access, x, r0);
    const VColor* lower = a;
    if (r1 != r0) {
      for (int x = 0; x < w; ++x) b[x] = fetch(fi, access, x, r1);
      lower = b;
    }
    typename S::T* dst = out + static_cast<size_t>(y) * w1 * 4;
    for (int x = 0; x < w1; ++x, dst += 4) {
      const int c0 = 2 * x, c1 = 2 * x + 1;
      const F4 t1 = f4(a[c0]), t3 = f4(lower[c0]);
      const F4 v = c1 < w ? (t1 + f4(a[c1]) + t3 + f4(lower[c1])) * 0.25f : (t1 + t3) * 0.5f;
      for (int c = 0; c < 4; ++c) dst[c] = S::put(v[c]);
    }
  }
  fi->end_access(fi);
  mi_mem_int_release(kFile, __LINE__, rows);
  return true;
}

// Level k + 1 from level k's array.
template <class S>
void build_next_level(const typename S::T* src, int w, int h, typename S::T* dst) {
  const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
  for (int y = 0; y < h2; ++y) {
    const typename S::T* r0 = src + static_cast<size_t>(2 * y) * w * 4;
    const typename S::T* r1 = 2 * y + 1 < h ? r0 + static_cast<size_t>(w) * 4 : r0;
    typename S::T* out = dst + static_cast<size_t>(y) * w2 * 4;
    for (int x = 0; x < w2; ++x, out += 4) {
      const int c0 = 8 * x, c1 = 8 * x + 4;
      if (2 * x + 1 < w) {
        for (int c = 0; c < 4; ++c)
          out[c] = S::average4(r0[c0 + c], r0[c1 + c], r1[c0 + c], r1[c1 + c]);
      } else {
        for (int c = 0; c < 4; ++c) out[c] = S::average2(r0[c0 + c], r1[c0 + c]);
      }
    }
  }
}

template <class S>
int build_own_pyramid(FilteredImage* fi) {
  fi->build_attempts.fetch_add(1, std::memory_order_relaxed);
  int count = levels_of(fi->width);
  if (const int n = levels_of(fi->height); n < count) count = n;
  if (count > kMaxPyramidLevels) count = kMaxPyramidLevels;
  typename S::T* first = level_array<S>(fi, 1);
  if (!first || !build_first_level<S>(fi, first)) {
    fi->level_count = 1;
    return 0;
  }
  for (int k = 1; k < count; ++k) {
    typename S::T* next = level_array<S>(fi, k + 1);
    if (!next) {
      fi->level_count = k + 1;
      return 0;
    }
    build_next_level<S>(static_cast<const typename S::T*>(fi->levels[k - 1]),
                        level_size(fi->width, k), level_size(fi->height, k), next);
  }
  fi->level_count = count;
  fi->pyramid_pending.store(0, std::memory_order_release);
  return 1;
}

// The image carries the renderer's pyramid: only its level count is taken,
// limited to the levels that really exist.
int build_renderer_pyramid(FilteredImage* fi) {
  fi->build_attempts.fetch_add(1, std::memory_order_relaxed);
  const auto* record = static_cast<const VImageRecord*>(fi->begin_access(fi));
  if (!record) {
    fi->end_access(fi);
    return 0;
  }
  int count = record->level_count;
  if (count < 0) count = 0;
  if (count > kMaxPyramidLevels) count = kMaxPyramidLevels;
  int present = 0;
  while (present < count && mi_img_pyramid_get_level(record, present + 1)) ++present;
  fi->end_access(fi);
  fi->level_count = present;
  fi->pyramid_pending.store(0, std::memory_order_release);
  return 1;
}

// ---------------------------------------------------------------------------
// Positions and levels of detail.

// trunc(u x side) reduced modulo side into [0, side), side = width x 4096.
// NaN and infinities give 0; huge values are reduced exactly.
inline int64_t fixed_position(float u, int64_t side) {
  const float p = u * static_cast<float>(side);
  int64_t t;
  if (std::fabs(p) < 9.0e18f) {
    t = static_cast<int64_t>(p);
    if (t >= side || t < 0) t %= side;  // the division is slow; most positions need none
  } else if (std::isfinite(p)) {
    t = static_cast<int64_t>(std::fmod(static_cast<double>(p), static_cast<double>(side)));
  } else {
    return 0;
  }
  return t < 0 ? t + side : t;
}

// min(trunc(l), level_count) for l = log(scaled) / 0.6931472, scaled > 1 and
// finite, mostly without waiting for the logarithm: the divisor is a hair
// above ln 2, so trunc(l) is the binary exponent e of `scaled` wherever
// `scaled` is not within a millionth above 2^e (for e up to 49; beyond the
// pyramid's 12 levels the count decides anyway). The level's texels can then
// be fetched while the logarithm, still needed for the blend, is computed.
inline int lower_level(double scaled, double l, int level_count) {
  uint64_t bits;
  std::memcpy(&bits, &scaled, sizeof bits);
  const int e = static_cast<int>(bits >> 52) - 1023;
  const uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  if (e > level_count) return level_count;
  if (mantissa >= uint64_t(1) << 32) return e;  // 1 + 2^-20 times 2^e or more
  return l >= level_count ? level_count : static_cast<int>(l);
}

void choose_variant(FilteredImage* fi, int type, bool renderer_pyramid) {
  switch (type) {
    case 0:
    case 2:
      fi->build_pyramid = build_own_pyramid<Store8>;
      fi->sample_level = sample_own_level<Store8>;
      fi->blend_levels = blend_own_levels<Store8>;
      fi->sample_full = sample_full_bicubic;
      break;
    case 13:
    case 16:
      fi->build_pyramid = build_own_pyramid<StoreFloat>;
      fi->sample_level = sample_own_level<StoreFloat>;
      fi->blend_levels = blend_own_levels<StoreFloat>;
      fi->sample_full = sample_full_bilinear;
      break;
    default:
      fi->build_pyramid = build_own_pyramid<Store16>;
      fi->sample_level = sample_own_level<Store16>;
      fi->blend_levels = blend_own_levels<Store16>;
      fi->sample_full = sample_full_bicubic;
      break;
  }
  if (renderer_pyramid) {
    fi->build_pyramid = build_renderer_pyramid;
    fi->sample_level = sample_renderer_level;
    fi->blend_levels = blend_levels;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

GammaTable* gamma_table_create(float gamma) {
  if (gamma == 1.0f) return nullptr;
  auto* table = static_cast<GammaTable*>(mi_mem_int_allocate(kFile, __LINE__, sizeof(GammaTable)));
  table->scale = 8191.0;
  for (int n = 0; n < kGammaEntries; ++n)
    table->entries[n] = static_cast<float>(std::pow(n / 8191.0, static_cast<double>(gamma)));
  return table;
}

void gamma_table_destroy(GammaTable* table) {
  if (table) mi_mem_int_release(kFile, __LINE__, table);
}

FilteredImage* filtered_image_create(VTag image, float gamma) {
  if (image == 0) return nullptr;
  void* mem = mi_mem_int_allocate(kFile, __LINE__, sizeof(FilteredImage));
  auto* fi = new (mem) FilteredImage{};
  fi->image = image;
  fi->pyramid_pending.store(1, std::memory_order_relaxed);
  fi->level_count = 0;
  fi->gamma_table = gamma_table_create(gamma);
  mi_init_lock(&fi->lock);
  fi->fetch_texel = fetch_image_texel;
  fi->begin_access = begin_image_access;
  fi->end_access = end_image_access;
  fi->build_pyramid = build_nothing;
  fi->sample_level = sample_not_an_image;
  fi->blend_levels = blend_levels;
  fi->sample_full = sample_full_not_an_image;
  // The type is checked before anything is read as an image; an image
  // without texels is treated like a tag that is not an image.
  if (mi_db_type(image) != VDB_IMAGE) return fi;
  const auto* record = static_cast<const VImageRecord*>(mi_db_access(image));
  if (record) {
    const int w = mi_img_get_width(record), h = mi_img_get_height(record);
    if (w > 0 && h > 0) {
      fi->width = w;
      fi->height = h;
      for (int k = 0; k <= kMaxPyramidLevels; ++k) {
        fi->level_width[k] = level_size(w, k);
        fi->level_height[k] = level_size(h, k);
      }
      fi->fixed_width = static_cast<int64_t>(w) * 4096;
      fi->fixed_height = static_cast<int64_t>(h) * 4096;
      choose_variant(fi, record->type, record->filter > 0);
    }
  }
  mi_db_unpin(image);
  return fi;
}

int filtered_image_sample(VColor* result, VState* state, FilteredImage* fi, float u, float v,
                          float du, float dv) {
  if (!fi) {
    *result = VColor{0, 0, 0, 0};
    return 0;
  }
  if (fi->width <= 0 || fi->height <= 0) {
    *result = VColor{0, 0, 0, 1};
    return 1;
  }
  // Levels are read only once the build is seen complete; a lookup that
  // finds it failed samples the full-resolution image instead.
  int level_count = 0;
  if (fi->pyramid_pending.load(std::memory_order_acquire)) {
    mi_lock(fi->lock);
    if (fi->pyramid_pending.load(std::memory_order_relaxed)) fi->build_pyramid(fi);
    mi_unlock(fi->lock);
  }
  if (!fi->pyramid_pending.load(std::memory_order_acquire)) level_count = fi->level_count;

  // The level of detail is log2(0.45 g), in double. It is positive exactly
  // when 0.45 g > 1 (the logarithm is 0 at 1 and keeps its sign on either
  // side), so full-resolution lookups skip the logarithm.
  const float g = std::fmax(fi->width * du, fi->height * dv);
  const double scaled = 0.45 * g;
  int64_t x = fixed_position(u, fi->fixed_width);
  int64_t y = fixed_position(v, fi->fixed_height);
  if (!(scaled > 1.0) || !std::isfinite(g)) {
    *result = fi->sample_full(fi, x, y);
    return 1;
  }
  const double l = std::log(scaled) / 0.6931472;
  const int k = lower_level(scaled, l, level_count);
  x >>= k;
  y >>= k;
  if (k == level_count) {
    *result = fi->sample_level(fi, k, x, y);
    return 1;
  }
  // In float: for every 12-bit n, n / 4095.0f equals n / 4095.0 rounded to
  // float, and the float division is quicker.
  const float f = static_cast<float>(static_cast<int>(4096.0 * l) & 4095) / 4095.0f;
  *result = fi->blend_levels(fi, k, x, y, f);
  return 1;
}

void filtered_image_destroy(FilteredImage* fi) {
  if (!fi) return;
  for (void*& level : fi->levels)
    if (level) mi_mem_int_release(kFile, __LINE__, level);
  gamma_table_destroy(const_cast<GammaTable*>(fi->gamma_table));
  mi_delete_lock(&fi->lock);
  fi->~FilteredImage();
  mi_mem_int_release(kFile, __LINE__, fi);
}

}  // namespace vrel
