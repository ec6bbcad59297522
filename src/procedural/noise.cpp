// Noise tables and the noise functions built on them.
#include "procedural/noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "frame/build_once.h"
#include "frame/safe_convert.h"

namespace vrel {

namespace noise_detail {
NoiseTables g_tables;
PermutedGradients g_permuted;
}  // namespace noise_detail

namespace {

using noise_detail::g_tables;

// Starts at 1, meaning not built yet; build_once takes it together with the global lock.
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
  // Rejecting points outside the unit ball keeps the directions from crowding towards the cube's
  // corners. Each retry uses up N more draws, so a change here shifts everything drawn later from
  // the same generator.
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
  // One generator feeds all four gradient tables and then the shuffle, so reordering these calls
  // or splitting the loop would change every pattern.
  for (int i = 0; i < kLatticeSize; ++i) {
    t.lattice_perm[i] = i;
    t.lattice_grad1[i] = draw_component(rng);
    // The address of x is used as an array of N floats, so the gradient structs must hold nothing
    // but consecutive floats.
    draw_unit_vector<2>(rng, &t.lattice_grad2[i].x);
    draw_unit_vector<3>(rng, &t.lattice_grad3[i].x);
    draw_unit_vector<4>(rng, &t.lattice_grad4[i].x);
  }
  for (int k = kLatticeSize - 1; k >= 1; --k) {
    // The partner comes from all 512 entries, not just 0..k. Swapping still leaves a permutation,
    // but narrowing the range would give a different table.
    const int j = rng.draw() & 0x1FF;
    std::swap(t.lattice_perm[k], t.lattice_perm[j]);
  }
  // Must follow the shuffle, or the repeated half would hold the unshuffled order. Two table
  // values or cell indices sum to at most 511 + 511 = 1022, and the upper corner adds 1, which
  // stays below 1026.
  for (int k = 0; k < kLatticeEntries - kLatticeSize; ++k) {
    t.lattice_grad1[kLatticeSize + k] = t.lattice_grad1[k];
    t.lattice_perm[kLatticeSize + k] = t.lattice_perm[k];
    t.lattice_grad2[kLatticeSize + k] = t.lattice_grad2[k];
    t.lattice_grad3[kLatticeSize + k] = t.lattice_grad3[k];
    t.lattice_grad4[kLatticeSize + k] = t.lattice_grad4[k];
  }
}

void build_permuted_gradients(const NoiseTables& t, noise_detail::PermutedGradients& out) {
  // Each entry pairs k with k + 1, so there is one entry fewer than in the lattice tables.
  for (int k = 0; k + 1 < kLatticeEntries; ++k) {
    const Grad3& g0 = t.lattice_grad3[t.lattice_perm[k]];
    const Grad3& g1 = t.lattice_grad3[t.lattice_perm[k + 1]];
    out.grad3[k] = {{g0.x, g1.x}, {g0.y, g1.y}, {g0.z, g1.z}};
    const Grad4& h0 = t.lattice_grad4[t.lattice_perm[k]];
    const Grad4& h1 = t.lattice_grad4[t.lattice_perm[k + 1]];
    out.grad4[k] = {{h0.x, h1.x}, {h0.y, h1.y}, {h0.z, h1.z}, {h0.w, h1.w}};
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
    // The term for i is 3^i / (e^3 i!): about 0.0498 for i = 0 and 0.1494 for i = 1, which makes
    // the second cumulative entry about 0.199.
    const double term = 1.0 / ((1.0 / power3) * 20.08553629 * factorial);
    sum += static_cast<float>(term);
    t.cell_count_cdf[i] = sum;
  }
  // A separate generator, so the cell tables do not depend on how many draws the lattice build
  // made. The largest draw, 32767, gives exactly 1.
  table_rng rng(1);
  for (float& r : t.cell_random_table) r = static_cast<float>(rng.draw() / 32767.0);
}

// ---------------------------------------------------------------------------
// Cellular distances.

// The outputs of one cellular search, sorted by distance.
struct CellSearch {
  // The arrays belong to the caller; ID and D may be null. The filled slots form a run from index
  // 0, because insert takes the first empty slot or shifts the later ones along.
  int n;
  float* F;
  int32_t* ID;
  VVector* D;
  bool filled[kMaxCellOrders];

  // The comparison is strict, so a point at an equal distance goes behind the one already there.
  // Inserting 2 into a full {1, 4, 9} gives {1, 2, 4}, and the 9 drops out.
  void insert(float d, int32_t id, const VVector& off) {
    for (int k = 0; k < n; ++k) {
      if (!filled[k]) {
        store(k, d, id, off);
        return;
      }
      if (F[k] > d) {
        // Shifts from the end down, so that no slot is overwritten before it has been copied.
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
  // Three 9-bit values packed into 27 bits: the seed is never negative, so the remainder below is
  // a valid index. The masks also make the cell pattern repeat every 512 cells, negative cells
  // included.
  const int32_t seed =
      (P[Z & kLatticeMask] << 18) | (P[Y & kLatticeMask] << 9) | P[X & kLatticeMask];
  int start = seed % kCellRandomEntries;
  const float m = R[start];
  // Stands when m is at or above the last cumulative entry, which limits a cell to 8 points.
  int count = kCellCountEntries - 1;
  for (int i = 0; i < kCellCountEntries; ++i) {
    // The count is the first index whose cumulative value exceeds m: m = 0.04 gives no points, m =
    // 0.1 gives one.
    if (g_tables.cell_count_cdf[i] > m) {
      count = i;
      break;
    }
  }
  for (int p = 0; p < count; ++p) {
    const int j = 1 + 3 * p;
    // Restarts at the table's front when the three reads would pass its end, while j keeps
    // growing: from start 9990, the point with j = 10 reads entries 10 to 12.
    if (start + j + 3 > kCellRandomEntries) start = 0;
    const float vx = (static_cast<float>(X) + R[start + j + 2]) - x;
    const float vy = (static_cast<float>(Y) + R[start + j + 1]) - y;
    const float vz = (static_cast<float>(Z) + R[start + j]) - z;
    const float d = (vx * vx + vy * vy) + vz * vz;
    // A full list is beaten only by a point nearer than its last entry, which spares most calls to
    // insert once the list is good. The signs flip because vx, vy, vz run from the query to the
    // point, and D wants the reverse.
    if (d < out.F[out.n - 1] || !out.filled[out.n - 1]) out.insert(d, seed + p, {-vx, -vy, -vz});
  }
}

}  // namespace

const NoiseTables& noise_tables() { return g_tables; }

// The permuted gradients are built last, since they read the finished permutation and gradients.
void noise_tables_init(VState* state) {
  build_once(noise_tables_pending, state->global_lock, [] {
    build_lattice_tables(g_tables);
    build_cell_tables(g_tables);
    build_permuted_gradients(g_tables, noise_detail::g_permuted);
  });
}

void noise_tables_only_init(VState* state, const void* params, VBool* inst_init) {
  if (params) return;
  *inst_init = 0;
  noise_tables_init(state);
}

void lattice_slice_4d_init(LatticeSlice4d* slice, float w) {
  using noise_detail::LatticeCoord;
  const LatticeCoord cw = noise_detail::fold(w);
  slice->w = w;
  slice->sw = noise_detail::s_curve(cw.r0);
  const int32_t* P = g_tables.lattice_perm;
  // Covers every z-level index, including the one after the lower corner's, so the evaluation can
  // read entries k and k + 1 without masking.
  for (int k = 0; k + 1 < kLatticeEntries; ++k) {
    const Grad4& g0 = g_tables.lattice_grad4[P[P[k] + cw.i0]];
    const Grad4& g1 = g_tables.lattice_grad4[P[P[k] + cw.i1]];
    // The w products are stored ready-made, leaving the evaluation to add them as its last term,
    // in the same order as the scalar dot product.
    slice->entries[k] = {{g0.x, g1.x}, {g0.y, g1.y}, {g0.z, g1.z}, {g0.w * cw.r0, g1.w * cw.r1}};
  }
}

float reference_noise_3d(float x, float y, float z) {
  const int32_t* Q = reference_perm.data();
  x = wrap_huge_coordinate(x);
  y = wrap_huge_coordinate(y);
  z = wrap_huge_coordinate(z);
  const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const float fx = x - flx, fy = y - fly, fz = z - flz;
  // Masking keeps X in 0..255, so the deepest index is 255 + 1 + 255 = 511, the last entry of the
  // doubled permutation.
  const int32_t X = floor_to_int(x) & 255, Y = floor_to_int(y) & 255, Z = floor_to_int(z) & 255;
  auto corner = [&](int dx, int dy, int dz) {
    const int32_t* g = edge_gradients[Q[X + dx + Q[Y + dy + Q[Z + dz]]] % 12];
    return static_cast<float>(g[0]) * (fx - static_cast<float>(dx)) +
           static_cast<float>(g[1]) * (fy - static_cast<float>(dy)) +
           static_cast<float>(g[2]) * (fz - static_cast<float>(dz));
  };
  // Runs from 0 at t = 0 through 0.5 at t = 0.5 to 1 at t = 1, with zero first and second
  // derivatives at both ends, so cells join smoothly.
  auto fade = [](float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); };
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
  // Must come before the search is set up, whose `filled` array has room for kMaxCellOrders slots.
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
  // The query's own cell goes first: its points usually lower the n-th distance early, which lets
  // more neighbours be skipped.
  add_cell_points(out, cx, cy, cz, x, y, z);
  for (int i = 0; i < 3; ++i) {
    // Index 0 is the cell below, 1 the same cell, 2 the one above. With fx = 0.2 the x distances
    // are 0.04, 0 and 0.64, so an n-th distance of 0.1 rules out all cells above in x.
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
      // With s = 0.1 and a gap of 0.05, q is 0.5 and the offset is halved. The last order has no
      // successor and is not scaled, and an empty next slot at 1.0e30 normally makes q too large
      // to apply.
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
  // Repeated here because the scratch arrays below hold kMaxCellOrders entries.
  n = std::min(n, kMaxCellOrders);
  octaves = std::min(octaves, 25.0f);
  // For 2.5 octaves, whole is 2 and frac 0.5: one full octave here, one in the loop, then half of
  // a third. The first octave counts in full even when octaves is below 1.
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
    // Stops before a scaled coordinate gets close to the int range, which ends near 2.147e9.
    if (std::fabs(freq * x) > 2.0e9f || std::fabs(freq * y) > 2.0e9f ||
        std::fabs(freq * z) > 2.0e9f)
      break;
    cellular_distances(freq * x, freq * y, freq * z, n, tF, ID, tDp, s);
    for (int k = 0; k < n; ++k) {
      // Orders are summed slot by slot without sorting again; ascending lists with positive
      // weights stay ascending.
      F[k] += tF[k] / freq;
      if (D) {
        D[k].x += tD[k].x / freq;
        D[k].y += tD[k].y / freq;
        D[k].z += tD[k].z / freq;
      }
    }
    freq *= lacunarity;
  }
  // freq has already moved past the last whole octave, so the fractional one is evaluated at the
  // next frequency.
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
