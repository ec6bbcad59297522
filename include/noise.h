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
#include <cstdint>

#include "host_interface.h"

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
// value is 0 at lattice points.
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

}  // namespace vrel
