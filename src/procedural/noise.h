// Noise primitives shared by the procedural textures: process-wide random
// tables built once from fixed seeds, gradient noise on a 512-cell lattice in
// one to four dimensions, a 3-D gradient noise on the 256-entry reference
// permutation with the quintic fade, and cellular (feature-point) distances.
//
// Every pattern built on these is a deterministic function of the tables, so
// the seeds, the generator and the order of draws are fixed, and the tables
// come out bit-identical on every run and machine.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "frame/host_interface.h"
#include "frame/vector_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vrel {

// The 15-bit linear congruential generator behind every seeded table. Each
// table build seeds an instance of its own, so builds do not disturb one
// another.
struct table_rng {
  uint32_t state;
  explicit table_rng(uint32_t seed) : state(seed) {}
  void seed(uint32_t s) { state = s; }
  // A number in 0..32767.
  int32_t draw() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
  }
};

inline constexpr int32_t kLatticeSize = 512;
inline constexpr int32_t kLatticeMask = 511;
// Entries 512..1025 repeat 0..513, so that sums of two table values index
// without masking.
inline constexpr int kLatticeEntries = 1026;
inline constexpr int kCellCountEntries = 9;
inline constexpr int kCellRandomEntries = 10000;
// The most orders (nearest, second nearest, ...) the cellular functions give.
inline constexpr int kMaxCellOrders = 20;

struct Grad2 {
  float x, y;
};
struct Grad3 {
  float x, y, z;
};
struct Grad4 {
  float x, y, z, w;
};

struct NoiseTables {
  int32_t lattice_perm[kLatticeEntries];  // a permutation of 0..511, then the repeat
  float lattice_grad1[kLatticeEntries];   // in [-1, 1)
  Grad2 lattice_grad2[kLatticeEntries];   // unit vectors
  Grad3 lattice_grad3[kLatticeEntries];
  Grad4 lattice_grad4[kLatticeEntries];
  float cell_count_cdf[kCellCountEntries];      // Poisson probabilities, mean 3
  float cell_random_table[kCellRandomEntries];  // uniform in [0, 1]
};

// The lattice and cell tables (all zero until `noise_tables_init` has run).
const NoiseTables& noise_tables();

// Builds the lattice and cell tables on the first call in the process, under
// the state's global shader lock. Shaders that use them call it from their
// shader-level initialisation; afterwards the tables are read without locks.
void noise_tables_init(VState* state);

// The shader-level init of a texture that reads the tables but keeps no
// instance data: builds the tables and asks for no instance calls; an
// instance call does nothing.
void noise_tables_only_init(VState* state, const void* params, VBool* inst_init);

// The reference permutation of improved gradient noise, twice over: entry k
// holds entry k mod 256. Constant data, so it needs no build.
namespace noise_detail {
inline constexpr std::array<int32_t, 256> kReferencePermutation = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

constexpr std::array<int32_t, 512> doubled_reference_permutation() {
  std::array<int32_t, 512> q{};
  for (int k = 0; k < 512; ++k) q[k] = kReferencePermutation[k % 256];
  return q;
}
}  // namespace noise_detail

inline constexpr std::array<int32_t, 512> reference_perm =
    noise_detail::doubled_reference_permutation();

// The twelve cube-edge gradients of the reference noise.
inline constexpr int32_t edge_gradients[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                                  {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                                  {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};

// Gradient noise on the 512-cell lattice. Every coordinate is folded into
// [0, 512] first (a coordinate too large to fold, or NaN, acts as 0); the
// value is 0 at lattice points. Defined below, inline: they run many times
// per shading sample.
float lattice_noise_1d(float x);
float lattice_noise_2d(float x, float y);
float lattice_noise_3d(float x, float y, float z);
float lattice_noise_4d(float x, float y, float z, float w);
// 1.65 x lattice_noise_3d, clamped to [-1, 1].
float lattice_noise_3d_clamped(float x, float y, float z);

// Gradient noise on the reference permutation with the quintic fade; 0 at
// integral points, period 256 along every axis.
float reference_noise_3d(float x, float y, float z);

// The n (1..20) smallest squared distances from (x, y, z) to the feature
// points of the 27 cells around it, ascending, into F[0..n-1]. ID (optional)
// receives the points' identifiers; it is left alone in slots no point
// fills. D (optional) receives the offsets from the points to (x, y, z); with
// a smoothing width s > 0, D[k] is scaled down where F[k+1] - F[k] < s.
// Slots no point fills keep F = 1.0e30 and D = 0. n is clamped to 20; n < 1
// writes nothing.
void cellular_distances(float x, float y, float z, int n, float* F, int32_t* ID, VVector* D,
                        float s);

// An octave sum of `cellular_distances`: octave k is evaluated at the point
// scaled by lacunarity^k and weighted by lacunarity^-k; a fractional last
// octave is weighted by its fraction. Octaves are clamped to 25; a lacunarity
// that is not positive gives the first octave only. ID holds the identifiers
// of the last octave evaluated.
void fractal_cellular_distances(float x, float y, float z, float octaves, float lacunarity, int n,
                                float* F, int32_t* ID, VVector* D, float s);

// A uniform number in [0, 1] for a cell-point identifier.
float cell_random(int32_t k);

// ---------------------------------------------------------------------------
// Lattice noise.

namespace noise_detail {

extern NoiseTables g_tables;

// The 3-D gradients in lattice-permutation order, in pairs: entry k holds
// the components of lattice_grad3[lattice_perm[k]] and of the same for k + 1,
// which saves the last dependent lookup of every corner and lets one load
// fetch a component of both z corners. Built with the tables.
struct Grad3Pair {
  float x[2], y[2], z[2];
};
// The same for the 4-D gradients; 32 bytes, so that the x and y components
// and the z and w components of a pair are each one aligned 16-byte load.
struct alignas(16) Grad4Pair {
  float x[2], y[2], z[2], w[2];
};
struct PermutedGradients {
  Grad3Pair grad3[kLatticeEntries - 1];
  Grad4Pair grad4[kLatticeEntries - 1];
};
extern PermutedGradients g_permuted;

// One coordinate folded onto the lattice: the cell's two corner indices and
// the offsets from them.
struct LatticeCoord {
  int32_t i0, i1;
  float r0, r1;
};

// The fold: t = v + 10000, less 512 x the truncated quotient t / 512, plus
// 512 when negative, 0 when outside [0, 512]. From |t| = 2^40 on the quotient
// no longer fits in an int; such coordinates, infinities and NaN act as 0.
inline LatticeCoord fold_general(float t) {
  if (std::fabs(t) < 1099511627776.0f)
    t = t - 512.0f * static_cast<float>(static_cast<int32_t>(t * 0.001953125f));
  else
    t = 0.0f;
  if (t < 0.0f) t += 512.0f;
  if (t < 0.0f || t > 512.0f) t = 0.0f;
  const int32_t whole = static_cast<int32_t>(t);
  LatticeCoord c;
  c.i0 = whole & kLatticeMask;
  c.r0 = t - static_cast<float>(whole);
  c.i1 = (c.i0 + 1) & kLatticeMask;
  c.r1 = c.r0 - 1.0f;
  return c;
}

inline LatticeCoord fold(float v) {
  const float t = v + 10000.0f;
  // For t >= 0 the fold subtracts an exact multiple of 512, which changes
  // neither the fraction nor the cell index modulo 512: both are taken from
  // t directly.
  if (!(t >= 0.0f && t < 1099511627776.0f)) return fold_general(t);
  const int64_t whole = static_cast<int64_t>(t);
  LatticeCoord c;
  c.i0 = static_cast<int32_t>(whole) & kLatticeMask;
  c.r0 = t - static_cast<float>(whole);
  c.i1 = (c.i0 + 1) & kLatticeMask;
  c.r1 = c.r0 - 1.0f;
  return c;
}

inline float s_curve(float r) { return r * r * (3.0f - 2.0f * r); }

inline float dot(const Grad2& g, float x, float y) { return g.x * x + g.y * y; }
inline float dot(const Grad3& g, float x, float y, float z) { return g.x * x + g.y * y + g.z * z; }
inline float dot(const Grad4& g, float x, float y, float z, float w) {
  return g.x * x + g.y * y + g.z * z + g.w * w;
}

// P[P[ix_cx] + iy_cy] for the four (cx, cy) corners.
struct CornerHashes {
  int32_t h00, h10, h01, h11;
};

inline CornerHashes hash_xy(const int32_t* P, const LatticeCoord& cx, const LatticeCoord& cy) {
  const int32_t a = P[cx.i0], b = P[cx.i1];
  return {P[a + cy.i0], P[b + cy.i0], P[a + cy.i1], P[b + cy.i1]};
}

// One z level of the 3-D noise, interpolated along x, then y.
inline float noise_3d_level(const int32_t* P, const Grad3* G, const CornerHashes& h,
                            const LatticeCoord& cx, const LatticeCoord& cy, int32_t iz, float rz,
                            float sx, float sy) {
  const float a =
      lerp(dot(G[P[h.h00 + iz]], cx.r0, cy.r0, rz), dot(G[P[h.h10 + iz]], cx.r1, cy.r0, rz), sx);
  const float b =
      lerp(dot(G[P[h.h01 + iz]], cx.r0, cy.r1, rz), dot(G[P[h.h11 + iz]], cx.r1, cy.r1, rz), sx);
  return lerp(a, b, sy);
}

// One (z, w) level of the 4-D noise, interpolated along x, then y.
inline float noise_4d_level(const int32_t* P, const Grad4* G, const CornerHashes& h,
                            const LatticeCoord& cx, const LatticeCoord& cy, int32_t iz, float rz,
                            int32_t iw, float rw, float sx, float sy) {
  const float a = lerp(dot(G[P[P[h.h00 + iz] + iw]], cx.r0, cy.r0, rz, rw),
                       dot(G[P[P[h.h10 + iz] + iw]], cx.r1, cy.r0, rz, rw), sx);
  const float b = lerp(dot(G[P[P[h.h01 + iz] + iw]], cx.r0, cy.r1, rz, rw),
                       dot(G[P[P[h.h11 + iz] + iw]], cx.r1, cy.r1, rz, rw), sx);
  return lerp(a, b, sy);
}

}  // namespace noise_detail

inline float lattice_noise_1d(float x) {
  using namespace noise_detail;
  const int32_t* P = g_tables.lattice_perm;
  const float* G = g_tables.lattice_grad1;
  const LatticeCoord c = fold(x);
  const float u = c.r0 * G[P[c.i0]];
  const float v = c.r1 * G[P[c.i1]];
  return lerp(u, v, s_curve(c.r0));
}

inline float lattice_noise_2d(float x, float y) {
  using namespace noise_detail;
  const int32_t* P = g_tables.lattice_perm;
  const Grad2* G = g_tables.lattice_grad2;
  const LatticeCoord cx = fold(x), cy = fold(y);
  const CornerHashes h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0);
  const float a = lerp(dot(G[h.h00], cx.r0, cy.r0), dot(G[h.h10], cx.r1, cy.r0), sx);
  const float b = lerp(dot(G[h.h01], cx.r0, cy.r1), dot(G[h.h11], cx.r1, cy.r1), sx);
  return lerp(a, b, s_curve(cy.r0));
}

namespace noise_detail {
// The 3-D lattice noise one operation at a time; the vector form below gives
// the same bits.
inline float lattice_noise_3d_scalar(float x, float y, float z) {
  const int32_t* P = g_tables.lattice_perm;
  const Grad3* G = g_tables.lattice_grad3;
  const LatticeCoord cx = fold(x), cy = fold(y), cz = fold(z);
  const CornerHashes h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0), sy = s_curve(cy.r0);
  const float lo = noise_3d_level(P, G, h, cx, cy, cz.i0, cz.r0, sx, sy);
  const float hi = noise_3d_level(P, G, h, cx, cy, cz.i1, cz.r1, sx, sy);
  return lerp(lo, hi, s_curve(cz.r0));
}
}  // namespace noise_detail

#if defined(__SSE2__)
namespace noise_detail {
// Dot products of the gradients of two pairs (entries a and b) with the
// offsets (rx, ry[k], rz[k]), each summed x, y, z in that order. Lanes:
// a's pair, then b's.
inline __m128 dot_pairs(const Grad3Pair& a, const Grad3Pair& b, __m128 rx, __m128 ry, __m128 rz) {
  const __m128 zero = _mm_setzero_ps();
  auto load = [&](const float* p, const float* q) {
    return _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(p)),
                        reinterpret_cast<const __m64*>(q));
  };
  const __m128 gx = load(a.x, b.x), gy = load(a.y, b.y), gz = load(a.z, b.z);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, rx), _mm_mul_ps(gy, ry)), _mm_mul_ps(gz, rz));
}

template <int Lane>
inline __m128 broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// Four coordinates folded onto the lattice as `fold` does, one per lane: the
// cell indices and the offsets r0. False when a lane needs the scalar fold:
// a t from 2^31 on (its int conversion ends there) or from -2^40 down, and
// NaN.
struct LatticeLanes {
  __m128i cell;
  __m128 r0;
};

// Lanes with a negative t. The general fold (less 512 x the truncated
// quotient, plus 512 when still negative) lands on t - floor(t) in the cell
// floor(t) mod 512, exactly, wherever t is -512 or below: the sum with 512
// is exact there. Between -512 and 0 it may round, so those lanes, and
// those whose int conversion ends (from -2^31 down, and NaN), take the
// scalar fold.
inline bool fold_lanes_negative(__m128 t, __m128i whole, LatticeLanes* out) {
  const __m128 near_zero =
      _mm_and_ps(_mm_cmpgt_ps(t, _mm_set1_ps(-512.0f)), _mm_cmplt_ps(t, _mm_setzero_ps()));
  const __m128i overflow = _mm_cmpeq_epi32(whole, _mm_set1_epi32(INT32_MIN));
  if (_mm_movemask_ps(_mm_or_ps(near_zero, _mm_castsi128_ps(overflow)))) return false;
  // floor: one less than the truncation where that lies above t.
  const __m128i floor =
      _mm_add_epi32(whole, _mm_castps_si128(_mm_cmplt_ps(t, _mm_cvtepi32_ps(whole))));
  out->cell = _mm_and_si128(floor, _mm_set1_epi32(kLatticeMask));
  out->r0 = _mm_sub_ps(t, _mm_cvtepi32_ps(floor));
  return true;
}

inline bool fold_lanes(__m128 v, LatticeLanes* out) {
  const __m128 t = _mm_add_ps(v, _mm_set1_ps(10000.0f));
  const __m128i whole = _mm_cvttps_epi32(t);
  // The plain fold applies from 0 up to where the int conversion ends: a
  // negative t has its sign bit set, and a t too large for an int (or NaN)
  // converts to INT32_MIN, which has it set too.
  if (__builtin_expect(_mm_movemask_ps(_mm_or_ps(t, _mm_castsi128_ps(whole))) != 0, 0))
    return fold_lanes_negative(t, whole, out);
  out->cell = _mm_and_si128(whole, _mm_set1_epi32(kLatticeMask));
  out->r0 = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
  return true;
}
}  // namespace noise_detail
#endif

// The vector form folds the three coordinates at once and, for the upper
// corner of each axis, reads the entry after the lower corner's instead of
// masking the index: the tables repeat their first 514 entries from 512 on,
// so entry i + 1 equals entry (i + 1) & 511 wherever it is read. The values
// are those of the scalar form, bit for bit.
[[gnu::always_inline]] inline float lattice_noise_3d(float x, float y, float z) {
#if defined(__SSE2__)
  using namespace noise_detail;
  LatticeLanes lanes;
  if (!fold_lanes(_mm_set_ps(z, z, y, x), &lanes)) return lattice_noise_3d_scalar(x, y, z);
  const __m128i cell = lanes.cell;
  const __m128 r0 = lanes.r0;
  const __m128 r1 = _mm_sub_ps(r0, _mm_set1_ps(1.0f));
  const __m128 s = _mm_mul_ps(_mm_mul_ps(r0, r0),
                              _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), r0)));
  const uint32_t ix = static_cast<uint32_t>(_mm_cvtsi128_si32(cell));
  const uint32_t iy = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0x55)));
  const uint32_t iz = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0xAA)));

  // Unsigned indices: the table values and sums are small and not negative.
  const uint32_t* P = reinterpret_cast<const uint32_t*>(g_tables.lattice_perm);
  const Grad3Pair* G = g_permuted.grad3;
  const uint32_t* px = P + ix;
  const uint32_t* pa = P + (px[0] + iy);
  const uint32_t* pb = P + (px[1] + iy);
  // Lanes: the corners (y, z) = (0, 0), (0, 1), (1, 0), (1, 1); the x = 0
  // corners in one vector, the x = 1 corners in the other.
  const __m128 ry = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 rz =
      _mm_shuffle_ps(_mm_unpackhi_ps(r0, r1), _mm_unpackhi_ps(r0, r1), _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 lo = dot_pairs(G[pa[0] + iz], G[pa[1] + iz], broadcast<0>(r0), ry, rz);
  const __m128 hi = dot_pairs(G[pb[0] + iz], G[pb[1] + iz], broadcast<0>(r1), ry, rz);
  // Along x, then y, then z.
  const __m128 vx = _mm_add_ps(lo, _mm_mul_ps(broadcast<0>(s), _mm_sub_ps(hi, lo)));
  const __m128 y1 = _mm_movehl_ps(vx, vx);
  const __m128 vy = _mm_add_ps(vx, _mm_mul_ps(broadcast<1>(s), _mm_sub_ps(y1, vx)));
  const float zlo = _mm_cvtss_f32(vy);
  const float zhi = _mm_cvtss_f32(broadcast<1>(vy));
  return zlo + _mm_cvtss_f32(broadcast<2>(s)) * (zhi - zlo);
#else
  return noise_detail::lattice_noise_3d_scalar(x, y, z);
#endif
}

namespace noise_detail {
// The 4-D lattice noise one operation at a time; the vector form below gives
// the same bits.
inline float lattice_noise_4d_scalar(float x, float y, float z, float w) {
  const int32_t* P = g_tables.lattice_perm;
  const Grad4* G = g_tables.lattice_grad4;
  const LatticeCoord cx = fold(x), cy = fold(y), cz = fold(z), cw = fold(w);
  const CornerHashes h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0), sy = s_curve(cy.r0), sz = s_curve(cz.r0);
  const float w0 = lerp(noise_4d_level(P, G, h, cx, cy, cz.i0, cz.r0, cw.i0, cw.r0, sx, sy),
                        noise_4d_level(P, G, h, cx, cy, cz.i1, cz.r1, cw.i0, cw.r0, sx, sy), sz);
  const float w1 = lerp(noise_4d_level(P, G, h, cx, cy, cz.i0, cz.r0, cw.i1, cw.r1, sx, sy),
                        noise_4d_level(P, G, h, cx, cy, cz.i1, cz.r1, cw.i1, cw.r1, sx, sy), sz);
  return lerp(w0, w1, s_curve(cw.r0));
}
}  // namespace noise_detail

#if defined(__SSE2__)
namespace noise_detail {
// The corners (z, w) = (0, 0), (0, 1), (1, 0), (1, 1) of one (x, y) corner
// whose hash is h: the dot products of their gradients with the offsets
// (rx, ry, rz, rw), each summed x, y, z, w in that order.
inline __m128 dot_4d_corners(const uint32_t* P, const Grad4Pair* G, uint32_t h, uint32_t iz,
                             uint32_t iw, __m128 rx, __m128 ry, __m128 rz, __m128 rw) {
  const uint32_t* pz = P + (h + iz);
  const float* e0 = &G[pz[0] + iw].x[0];
  const float* e1 = &G[pz[1] + iw].x[0];
  const __m128 xy0 = _mm_load_ps(e0), zw0 = _mm_load_ps(e0 + 4);
  const __m128 xy1 = _mm_load_ps(e1), zw1 = _mm_load_ps(e1 + 4);
  const __m128 gx = _mm_shuffle_ps(xy0, xy1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 gy = _mm_shuffle_ps(xy0, xy1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 gz = _mm_shuffle_ps(zw0, zw1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 gw = _mm_shuffle_ps(zw0, zw1, _MM_SHUFFLE(3, 2, 3, 2));
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, rx), _mm_mul_ps(gy, ry)), _mm_mul_ps(gz, rz)),
      _mm_mul_ps(gw, rw));
}
}  // namespace noise_detail
#endif

#if defined(__SSE2__)
namespace noise_detail {
// The vector form of the 4-D noise on the lanes (x, y, z, w): it folds the
// four coordinates at once and reads upper corners as the entries after the
// lower ones, as the 3-D form does; the last lookup of every corner is saved
// by the permuted gradient pairs. Same bits as the scalar form.
[[gnu::always_inline]] inline float lattice_noise_4d_lanes(__m128 p) {
  LatticeLanes lanes;
  if (!fold_lanes(p, &lanes)) {
    alignas(16) float v[4];
    _mm_store_ps(v, p);
    return lattice_noise_4d_scalar(v[0], v[1], v[2], v[3]);
  }
  const __m128i cell = lanes.cell;
  const __m128 r0 = lanes.r0;
  const __m128 r1 = _mm_sub_ps(r0, _mm_set1_ps(1.0f));
  const __m128 s = _mm_mul_ps(_mm_mul_ps(r0, r0),
                              _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), r0)));
  const uint32_t ix = static_cast<uint32_t>(_mm_cvtsi128_si32(cell));
  const uint32_t iy = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0x55)));
  const uint32_t iz = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0xAA)));
  const uint32_t iw = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0xFF)));

  const uint32_t* P = reinterpret_cast<const uint32_t*>(g_tables.lattice_perm);
  const Grad4Pair* G = g_permuted.grad4;
  const uint32_t* px = P + ix;
  const uint32_t* pa = P + (px[0] + iy);
  const uint32_t* pb = P + (px[1] + iy);
  // Lanes: the corners (z, w) = (0, 0), (0, 1), (1, 0), (1, 1).
  const __m128 rz = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 rw =
      _mm_shuffle_ps(_mm_unpackhi_ps(r0, r1), _mm_unpackhi_ps(r0, r1), _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 rx0 = broadcast<0>(r0), rx1 = broadcast<0>(r1);
  const __m128 ry0 = broadcast<1>(r0), ry1 = broadcast<1>(r1);
  const __m128 v00 = dot_4d_corners(P, G, pa[0], iz, iw, rx0, ry0, rz, rw);
  const __m128 v10 = dot_4d_corners(P, G, pb[0], iz, iw, rx1, ry0, rz, rw);
  const __m128 v01 = dot_4d_corners(P, G, pa[1], iz, iw, rx0, ry1, rz, rw);
  const __m128 v11 = dot_4d_corners(P, G, pb[1], iz, iw, rx1, ry1, rz, rw);
  // Along x, then y, then z, then w.
  const __m128 sx = broadcast<0>(s), sy = broadcast<1>(s);
  const __m128 a0 = _mm_add_ps(v00, _mm_mul_ps(sx, _mm_sub_ps(v10, v00)));
  const __m128 a1 = _mm_add_ps(v01, _mm_mul_ps(sx, _mm_sub_ps(v11, v01)));
  const __m128 b = _mm_add_ps(a0, _mm_mul_ps(sy, _mm_sub_ps(a1, a0)));
  const __m128 c = _mm_add_ps(b, _mm_mul_ps(broadcast<2>(s), _mm_sub_ps(_mm_movehl_ps(b, b), b)));
  const float w0 = _mm_cvtss_f32(c);
  const float w1 = _mm_cvtss_f32(broadcast<1>(c));
  return w0 + _mm_cvtss_f32(broadcast<3>(s)) * (w1 - w0);
}
}  // namespace noise_detail
#endif

[[gnu::always_inline]] inline float lattice_noise_4d(float x, float y, float z, float w) {
#if defined(__SSE2__)
  return noise_detail::lattice_noise_4d_lanes(_mm_set_ps(w, z, y, x));
#else
  return noise_detail::lattice_noise_4d_scalar(x, y, z, w);
#endif
}

// lattice_noise_4d(f x, f y, f z, w), the octave of frequency f of a sum
// over octaves: in a loop over f the point stays in one vector.
[[gnu::always_inline]] inline float lattice_noise_4d_octave(float x, float y, float z, float w,
                                                            float f) {
#if defined(__SSE2__)
  return noise_detail::lattice_noise_4d_lanes(
      _mm_mul_ps(_mm_set_ps(w, z, y, x), _mm_set_ps(1.0f, f, f, f)));
#else
  return noise_detail::lattice_noise_4d_scalar(f * x, f * y, f * z, w);
#endif
}

// ---------------------------------------------------------------------------
// The 4-D lattice noise with its fourth coordinate fixed, for sums of many
// octaves at one phase: the fold of w and the last two permutation lookups of
// every corner are done once, into a table of the gradient pairs that follow
// each z-level index, with their w components already times the w offsets.
// lattice_noise_4d_slice(slice, x, y, z) is lattice_noise_4d(x, y, z, w) bit
// for bit.

namespace noise_detail {
// The gradients of the corners (w = 0, w = 1) that follow P[k] on the
// z level; w_term is the w component times the corner's w offset.
struct alignas(16) SliceEntry {
  float x[2], y[2], z[2], w_term[2];
};
}  // namespace noise_detail

struct LatticeSlice4d {
  float w;
  float sw;  // the s-curve of w's offset in its cell
  noise_detail::SliceEntry entries[kLatticeEntries - 1];
};

// Fills the slice for w; the noise tables must be built.
void lattice_slice_4d_init(LatticeSlice4d* slice, float w);

#if defined(__SSE2__)
namespace noise_detail {
// The corners (z, w) = (0, 0), (0, 1), (1, 0), (1, 1) of the (x, y) corner
// whose z-level index is k: as dot_4d_corners, with the w terms read.
inline __m128 dot_slice_corners(const SliceEntry* T, uint32_t k, __m128 rx, __m128 ry, __m128 rz) {
  const float* e0 = &T[k].x[0];
  const float* e1 = &T[k + 1].x[0];
  const __m128 xy0 = _mm_load_ps(e0), zw0 = _mm_load_ps(e0 + 4);
  const __m128 xy1 = _mm_load_ps(e1), zw1 = _mm_load_ps(e1 + 4);
  const __m128 gx = _mm_shuffle_ps(xy0, xy1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 gy = _mm_shuffle_ps(xy0, xy1, _MM_SHUFFLE(3, 2, 3, 2));
  const __m128 gz = _mm_shuffle_ps(zw0, zw1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128 wt = _mm_shuffle_ps(zw0, zw1, _MM_SHUFFLE(3, 2, 3, 2));
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, rx), _mm_mul_ps(gy, ry)), _mm_mul_ps(gz, rz)), wt);
}

[[gnu::always_inline]] inline float lattice_noise_4d_slice_lanes(const LatticeSlice4d& slice,
                                                                 __m128 p) {
  LatticeLanes lanes;
  if (!fold_lanes(p, &lanes)) {
    alignas(16) float v[4];
    _mm_store_ps(v, p);
    return lattice_noise_4d_scalar(v[0], v[1], v[2], slice.w);
  }
  const __m128i cell = lanes.cell;
  const __m128 r0 = lanes.r0;
  const __m128 r1 = _mm_sub_ps(r0, _mm_set1_ps(1.0f));
  const __m128 s = _mm_mul_ps(_mm_mul_ps(r0, r0),
                              _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), r0)));
  const uint32_t ix = static_cast<uint32_t>(_mm_cvtsi128_si32(cell));
  const uint32_t iy = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0x55)));
  const uint32_t iz = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0xAA)));
  const uint32_t* P = reinterpret_cast<const uint32_t*>(g_tables.lattice_perm);
  const SliceEntry* T = slice.entries;
  const uint32_t* px = P + ix;
  const uint32_t* pa = P + (px[0] + iy);
  const uint32_t* pb = P + (px[1] + iy);
  // Lanes: the corners (z, w) = (0, 0), (0, 1), (1, 0), (1, 1).
  const __m128 rz = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 rx0 = broadcast<0>(r0), rx1 = broadcast<0>(r1);
  const __m128 ry0 = broadcast<1>(r0), ry1 = broadcast<1>(r1);
  const __m128 v00 = dot_slice_corners(T, pa[0] + iz, rx0, ry0, rz);
  const __m128 v10 = dot_slice_corners(T, pb[0] + iz, rx1, ry0, rz);
  const __m128 v01 = dot_slice_corners(T, pa[1] + iz, rx0, ry1, rz);
  const __m128 v11 = dot_slice_corners(T, pb[1] + iz, rx1, ry1, rz);
  // Along x, then y, then z, then w.
  const __m128 sx = broadcast<0>(s), sy = broadcast<1>(s);
  const __m128 a0 = _mm_add_ps(v00, _mm_mul_ps(sx, _mm_sub_ps(v10, v00)));
  const __m128 a1 = _mm_add_ps(v01, _mm_mul_ps(sx, _mm_sub_ps(v11, v01)));
  const __m128 b = _mm_add_ps(a0, _mm_mul_ps(sy, _mm_sub_ps(a1, a0)));
  const __m128 c = _mm_add_ps(b, _mm_mul_ps(broadcast<2>(s), _mm_sub_ps(_mm_movehl_ps(b, b), b)));
  const float w0 = _mm_cvtss_f32(c);
  const float w1 = _mm_cvtss_f32(broadcast<1>(c));
  return w0 + slice.sw * (w1 - w0);
}
}  // namespace noise_detail
#endif

// lattice_noise_4d(f x, f y, f z, slice.w): the octave of frequency f.
[[gnu::always_inline]] inline float lattice_noise_4d_slice(const LatticeSlice4d& slice, float x,
                                                           float y, float z, float f = 1.0f) {
#if defined(__SSE2__)
  return noise_detail::lattice_noise_4d_slice_lanes(
      slice, _mm_mul_ps(_mm_set_ps(z, z, y, x), _mm_set1_ps(f)));
#else
  return noise_detail::lattice_noise_4d_scalar(f * x, f * y, f * z, slice.w);
#endif
}

inline float lattice_noise_3d_clamped(float x, float y, float z) {
  return clamp(lattice_noise_3d(x, y, z) * 1.65f, -1.0f, 1.0f);
}

}  // namespace vrel
