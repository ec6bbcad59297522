// Noise tables and the noise functions built on them.
#include "noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "build_once.h"
#include "safe_convert.h"

namespace vrel {

namespace {

NoiseTables g_tables;
std::atomic<int32_t> noise_tables_pending{1};

// ---------------------------------------------------------------------------
// Table build.

// A gradient component: a value in [-1, 1) with steps of 1/512.
float draw_component(table_rng& rng) {
  return static_cast<float>((rng.draw() & 0x3FF) - 512) * 0.001953125f;
}

// Draws N components, again while the vector is longer than 1, and
// normalises the result. With the fixed seed no drawn vector has length 0.
template <int N>
void draw_unit_vector(table_rng& rng, float* out) {
  float len2;
  do {
    len2 = 0.0f;
    for (int c = 0; c < N; ++c) {
      out[c] = draw_component(rng);
      len2 += out[c] * out[c];
    }
  } while (len2 > 1.0f);
  const float len = std::sqrt(len2);
  for (int c = 0; c < N; ++c) out[c] /= len;
}

void build_lattice_tables(NoiseTables& t) {
  table_rng rng(548485);
  for (int i = 0; i < kLatticeSize; ++i) {
    t.lattice_perm[i] = i;
    t.lattice_grad1[i] = draw_component(rng);
    draw_unit_vector<2>(rng, &t.lattice_grad2[i].x);
    draw_unit_vector<3>(rng, &t.lattice_grad3[i].x);
    draw_unit_vector<4>(rng, &t.lattice_grad4[i].x);
  }
  for (int k = kLatticeSize - 1; k >= 1; --k) {
    const int j = rng.draw() & 0x1FF;
    std::swap(t.lattice_perm[k], t.lattice_perm[j]);
  }
  for (int k = 0; k < kLatticeEntries - kLatticeSize; ++k) {
    t.lattice_grad1[kLatticeSize + k] = t.lattice_grad1[k];
    t.lattice_perm[kLatticeSize + k] = t.lattice_perm[k];
    t.lattice_grad2[kLatticeSize + k] = t.lattice_grad2[k];
    t.lattice_grad3[kLatticeSize + k] = t.lattice_grad3[k];
    t.lattice_grad4[kLatticeSize + k] = t.lattice_grad4[k];
  }
}

// Cumulative Poisson probabilities of mean 3 (e^3 taken as 20.08553629):
// each term is computed in double and rounded before the float sum.
// 3^-i is formed as 1 / 3^i, exact but for the one rounding of the division.
void build_cell_tables(NoiseTables& t) {
  float sum = 0.0f;
  double power3 = 1.0;
  double factorial = 1.0;
  for (int i = 0; i < kCellCountEntries; ++i) {
    if (i > 0) {
      power3 *= 3.0;
      factorial *= i;
    }
    const double term = 1.0 / ((1.0 / power3) * 20.08553629 * factorial);
    sum += static_cast<float>(term);
    t.cell_count_cdf[i] = sum;
  }
  table_rng rng(1);
  for (float& r : t.cell_random_table) r = static_cast<float>(rng.draw() / 32767.0);
}

// ---------------------------------------------------------------------------
// Lattice noise.

// One coordinate folded onto the lattice: the cell's two corner indices and
// the offsets from them.
struct LatticeCoord {
  int32_t i0, i1;
  float r0, r1;
};

inline LatticeCoord fold(float v) {
  float t = v + 10000.0f;
  // From 2^40 on the quotient below no longer fits in an int; such
  // coordinates, infinities and NaN act as 0.
  if (std::fabs(t) < 1099511627776.0f)
    t = t - 512.0f * static_cast<float>(static_cast<int32_t>(t * 0.001953125f));
  else
    t = 0.0f;
  if (t < 0.0f) t += 512.0f;
  if (t < 0.0f || t > 512.0f) t = 0.0f;
  const int32_t whole = static_cast<int32_t>(t);
  LatticeCoord c;
  c.i0 = whole & kLatticeMask;
  c.i1 = (c.i0 + 1) & kLatticeMask;
  c.r0 = t - static_cast<float>(whole);
  c.r1 = c.r0 - 1.0f;
  return c;
}

inline float s_curve(float r) { return r * r * (3.0f - 2.0f * r); }
inline float lerp(float a, float b, float f) { return a + f * (b - a); }

inline float dot2(const Grad2& g, float x, float y) { return g.x * x + g.y * y; }
inline float dot3(const Grad3& g, float x, float y, float z) { return g.x * x + g.y * y + g.z * z; }
inline float dot4(const Grad4& g, float x, float y, float z, float w) {
  return g.x * x + g.y * y + g.z * z + g.w * w;
}

// The 3-D lattice noise with the z-level hashes given: h0 and h1 are
// P[P[ix_cx] + iy_cy] for the four (cx, cy) corners, used by the 3-D noise
// directly and by the 4-D noise once per w level.
struct Corners2 {
  int32_t h00, h10, h01, h11;
};

inline Corners2 hash_xy(const int32_t* P, const LatticeCoord& cx, const LatticeCoord& cy) {
  const int32_t a = P[cx.i0], b = P[cx.i1];
  return {P[a + cy.i0], P[b + cy.i0], P[a + cy.i1], P[b + cy.i1]};
}

// ---------------------------------------------------------------------------
// Cellular distances.

// The outputs of one cellular search, sorted by distance.
struct CellSearch {
  int n;
  float* F;
  int32_t* ID;
  VVector* D;
  bool filled[kMaxCellOrders];

  void insert(float d, int32_t id, const VVector& off) {
    for (int k = 0; k < n; ++k) {
      if (!filled[k]) {
        store(k, d, id, off);
        return;
      }
      if (F[k] > d) {
        for (int m = n - 1; m > k; --m) {
          F[m] = F[m - 1];
          if (ID) ID[m] = ID[m - 1];
          if (D) D[m] = D[m - 1];
          filled[m] = filled[m - 1];
        }
        store(k, d, id, off);
        return;
      }
    }
  }

  void store(int k, float d, int32_t id, const VVector& off) {
    F[k] = d;
    if (ID) ID[k] = id;
    if (D) D[k] = off;
    filled[k] = true;
  }
};

// Adds the feature points of cell (X, Y, Z): 0 to 8 of them, their number
// drawn from the Poisson table, their positions from the random table.
void add_cell_points(CellSearch& out, int32_t X, int32_t Y, int32_t Z, float x, float y, float z) {
  const int32_t* P = g_tables.lattice_perm;
  const float* R = g_tables.cell_random_table;
  const int32_t seed =
      (P[Z & kLatticeMask] << 18) | (P[Y & kLatticeMask] << 9) | P[X & kLatticeMask];
  int start = seed % kCellRandomEntries;
  const float m = R[start];
  int count = kCellCountEntries - 1;
  for (int i = 0; i < kCellCountEntries; ++i) {
    if (g_tables.cell_count_cdf[i] > m) {
      count = i;
      break;
    }
  }
  for (int p = 0; p < count; ++p) {
    const int j = 1 + 3 * p;
    if (start + j + 3 > kCellRandomEntries) start = 0;
    const float vx = (static_cast<float>(X) + R[start + j + 2]) - x;
    const float vy = (static_cast<float>(Y) + R[start + j + 1]) - y;
    const float vz = (static_cast<float>(Z) + R[start + j]) - z;
    const float d = (vx * vx + vy * vy) + vz * vz;
    if (d < out.F[out.n - 1] || !out.filled[out.n - 1]) out.insert(d, seed + p, {-vx, -vy, -vz});
  }
}

}  // namespace

const NoiseTables& noise_tables() { return g_tables; }

void noise_tables_init(VState* state) {
  build_once(noise_tables_pending, state->global_lock, [] {
    build_lattice_tables(g_tables);
    build_cell_tables(g_tables);
  });
}

float lattice_noise_1d(float x) {
  const int32_t* P = g_tables.lattice_perm;
  const float* G = g_tables.lattice_grad1;
  const LatticeCoord c = fold(x);
  const float u = c.r0 * G[P[c.i0]];
  const float v = c.r1 * G[P[c.i1]];
  return lerp(u, v, s_curve(c.r0));
}

float lattice_noise_2d(float x, float y) {
  const int32_t* P = g_tables.lattice_perm;
  const Grad2* G = g_tables.lattice_grad2;
  const LatticeCoord cx = fold(x), cy = fold(y);
  const Corners2 h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0);
  const float a = lerp(dot2(G[h.h00], cx.r0, cy.r0), dot2(G[h.h10], cx.r1, cy.r0), sx);
  const float b = lerp(dot2(G[h.h01], cx.r0, cy.r1), dot2(G[h.h11], cx.r1, cy.r1), sx);
  return lerp(a, b, s_curve(cy.r0));
}

namespace {
// One z level of the 3-D noise (z index iz, offset rz) from the xy hashes.
inline float noise_3d_level(const int32_t* P, const Grad3* G, const Corners2& h,
                            const LatticeCoord& cx, const LatticeCoord& cy, int32_t iz, float rz,
                            float sx, float sy) {
  const float a =
      lerp(dot3(G[P[h.h00 + iz]], cx.r0, cy.r0, rz), dot3(G[P[h.h10 + iz]], cx.r1, cy.r0, rz), sx);
  const float b =
      lerp(dot3(G[P[h.h01 + iz]], cx.r0, cy.r1, rz), dot3(G[P[h.h11 + iz]], cx.r1, cy.r1, rz), sx);
  return lerp(a, b, sy);
}

// One (z, w) level of the 4-D noise.
inline float noise_4d_level(const int32_t* P, const Grad4* G, const Corners2& h,
                            const LatticeCoord& cx, const LatticeCoord& cy, int32_t iz, float rz,
                            int32_t iw, float rw, float sx, float sy) {
  const float a = lerp(dot4(G[P[P[h.h00 + iz] + iw]], cx.r0, cy.r0, rz, rw),
                       dot4(G[P[P[h.h10 + iz] + iw]], cx.r1, cy.r0, rz, rw), sx);
  const float b = lerp(dot4(G[P[P[h.h01 + iz] + iw]], cx.r0, cy.r1, rz, rw),
                       dot4(G[P[P[h.h11 + iz] + iw]], cx.r1, cy.r1, rz, rw), sx);
  return lerp(a, b, sy);
}
}  // namespace

float lattice_noise_3d(float x, float y, float z) {
  const int32_t* P = g_tables.lattice_perm;
  const Grad3* G = g_tables.lattice_grad3;
  const LatticeCoord cx = fold(x), cy = fold(y), cz = fold(z);
  const Corners2 h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0), sy = s_curve(cy.r0);
  const float lo = noise_3d_level(P, G, h, cx, cy, cz.i0, cz.r0, sx, sy);
  const float hi = noise_3d_level(P, G, h, cx, cy, cz.i1, cz.r1, sx, sy);
  return lerp(lo, hi, s_curve(cz.r0));
}

float lattice_noise_4d(float x, float y, float z, float w) {
  const int32_t* P = g_tables.lattice_perm;
  const Grad4* G = g_tables.lattice_grad4;
  const LatticeCoord cx = fold(x), cy = fold(y), cz = fold(z), cw = fold(w);
  const Corners2 h = hash_xy(P, cx, cy);
  const float sx = s_curve(cx.r0), sy = s_curve(cy.r0), sz = s_curve(cz.r0);
  const float w0 = lerp(noise_4d_level(P, G, h, cx, cy, cz.i0, cz.r0, cw.i0, cw.r0, sx, sy),
                        noise_4d_level(P, G, h, cx, cy, cz.i1, cz.r1, cw.i0, cw.r0, sx, sy), sz);
  const float w1 = lerp(noise_4d_level(P, G, h, cx, cy, cz.i0, cz.r0, cw.i1, cw.r1, sx, sy),
                        noise_4d_level(P, G, h, cx, cy, cz.i1, cz.r1, cw.i1, cw.r1, sx, sy), sz);
  return lerp(w0, w1, s_curve(cw.r0));
}

float lattice_noise_3d_clamped(float x, float y, float z) {
  return std::clamp(lattice_noise_3d(x, y, z) * 1.65f, -1.0f, 1.0f);
}

float reference_noise_3d(float x, float y, float z) {
  const int32_t* Q = reference_perm.data();
  x = wrap_huge_coordinate(x);
  y = wrap_huge_coordinate(y);
  z = wrap_huge_coordinate(z);
  const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const float fx = x - flx, fy = y - fly, fz = z - flz;
  const int32_t X = floor_to_int(x) & 255, Y = floor_to_int(y) & 255, Z = floor_to_int(z) & 255;
  auto corner = [&](int dx, int dy, int dz) {
    const int32_t* g = edge_gradients[Q[X + dx + Q[Y + dy + Q[Z + dz]]] % 12];
    return static_cast<float>(g[0]) * (fx - static_cast<float>(dx)) +
           static_cast<float>(g[1]) * (fy - static_cast<float>(dy)) +
           static_cast<float>(g[2]) * (fz - static_cast<float>(dz));
  };
  auto fade = [](float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); };
  auto mix = [](float a, float b, float f) { return (1.0f - f) * a + f * b; };
  const float u = fade(fx), v = fade(fy), w = fade(fz);
  const float z0 =
      mix(mix(corner(0, 0, 0), corner(1, 0, 0), u), mix(corner(0, 1, 0), corner(1, 1, 0), u), v);
  const float z1 =
      mix(mix(corner(0, 0, 1), corner(1, 0, 1), u), mix(corner(0, 1, 1), corner(1, 1, 1), u), v);
  return mix(z0, z1, w);
}

void cellular_distances(float x, float y, float z, int n, float* F, int32_t* ID, VVector* D,
                        float s) {
  if (n < 1) return;
  n = std::min(n, kMaxCellOrders);
  x = wrap_huge_coordinate(x);
  y = wrap_huge_coordinate(y);
  z = wrap_huge_coordinate(z);
  const int32_t cx = floor_to_int(x), cy = floor_to_int(y), cz = floor_to_int(z);
  CellSearch out{n, F, ID, D, {}};
  for (int k = 0; k < n; ++k) {
    F[k] = 1.0e30f;
    if (D) D[k] = {0.0f, 0.0f, 0.0f};
  }
  const float fx = x - static_cast<float>(cx);
  const float fy = y - static_cast<float>(cy);
  const float fz = z - static_cast<float>(cz);
  // Squared distances to the neighbouring cells along each axis: a cell
  // whose nearest possible point is not closer than the current n-th
  // distance is skipped.
  const float ax[3] = {fx * fx, 0.0f, (1.0f - fx) * (1.0f - fx)};
  const float ay[3] = {fy * fy, 0.0f, (1.0f - fy) * (1.0f - fy)};
  const float az[3] = {fz * fz, 0.0f, (1.0f - fz) * (1.0f - fz)};
  add_cell_points(out, cx, cy, cz, x, y, z);
  for (int i = 0; i < 3; ++i) {
    if (!(F[n - 1] > ax[i])) continue;
    for (int j = 0; j < 3; ++j) {
      if (!(F[n - 1] > ay[j])) continue;
      for (int k = 0; k < 3; ++k) {
        if (i == 1 && j == 1 && k == 1) continue;
        if (F[n - 1] > ax[i] + ay[j] + az[k])
          add_cell_points(out, cx + i - 1, cy + j - 1, cz + k - 1, x, y, z);
      }
    }
  }
  if (D && s > 0.0f) {
    for (int k = 0; k + 1 < n; ++k) {
      const float q = (F[k + 1] - F[k]) / s;
      if (q >= 0.0f && q < 1.0f) {
        D[k].x *= q;
        D[k].y *= q;
        D[k].z *= q;
      }
    }
  }
}

void fractal_cellular_distances(float x, float y, float z, float octaves, float lacunarity, int n,
                                float* F, int32_t* ID, VVector* D, float s) {
  if (n < 1) return;
  n = std::min(n, kMaxCellOrders);
  octaves = std::min(octaves, 25.0f);
  const int32_t whole = trunc_to_int(octaves);
  const float frac = octaves - static_cast<float>(whole);
  cellular_distances(x, y, z, n, F, ID, D, s);
  // A lacunarity of 0 would divide by 0 and a negative one would sample
  // mirrored points with negative weights: both keep the first octave.
  if (!(lacunarity > 0.0f)) return;

  float tF[kMaxCellOrders];
  VVector tD[kMaxCellOrders];
  VVector* tDp = D ? tD : nullptr;
  float freq = lacunarity;
  for (int32_t octave = 1; octave < whole; ++octave) {
    if (std::fabs(freq * x) > 2.0e9f || std::fabs(freq * y) > 2.0e9f ||
        std::fabs(freq * z) > 2.0e9f)
      break;
    cellular_distances(freq * x, freq * y, freq * z, n, tF, ID, tDp, s);
    for (int k = 0; k < n; ++k) {
      F[k] += tF[k] / freq;
      if (D) {
        D[k].x += tD[k].x / freq;
        D[k].y += tD[k].y / freq;
        D[k].z += tD[k].z / freq;
      }
    }
    freq *= lacunarity;
  }
  if (frac > 0.0f) {
    cellular_distances(freq * x, freq * y, freq * z, n, tF, ID, tDp, s);
    for (int k = 0; k < n; ++k) {
      F[k] += frac * tF[k] / freq;
      if (D) {
        D[k].x += frac * tD[k].x / freq;
        D[k].y += frac * tD[k].y / freq;
        D[k].z += frac * tD[k].z / freq;
      }
    }
  }
}

float cell_random(int32_t k) {
  // Identifiers are not negative; read as unsigned, a stray negative one
  // still indexes the table.
  return g_tables.cell_random_table[static_cast<uint32_t>(k) % kCellRandomEntries];
}

}  // namespace vrel
