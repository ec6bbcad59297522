// The arithmetic of the bump nodes, on plain values.
#pragma once

#include <cmath>

#include "host_interface.h"

namespace vrel {

// n + d, normalised unless its length is 0 (then stored as it is).
inline VVector bent_normal(VVector n, VVector d) {
  VVector r{n.x + d.x, n.y + d.y, n.z + d.z};
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  if (len != 0.0f) {
    r.x /= len;
    r.y /= len;
    r.z /= len;
  }
  return r;
}

// The weighted mix of up to three bump vectors times `amount`: the first
// always counts; the second and third only when their weight is not 0 and
// their components do not sum to 0.
VVector mix_bump_vectors(const VVector v[3], const float weight[3], float amount);

// The normal of a height image's finite differences: N + (Tu gu + Tv gv) k
// with gu = hu - h0, gv = hv - h0 and k = a - 10 a, against the sign of the
// amount a.
VVector height_bump_normal(VVector n, VVector tangent_u, VVector tangent_v, float h0, float hu,
                           float hv, float amount);

// The normal of four displaced probe points (along +T1, -T1, +T2, -T2):
// (D0 - D1) x (D2 - D3), normalised unless of length 0, and turned to the
// side of n.
VVector probe_normal(const VVector d[4], VVector n);

// The unit tangents of the probe frame: T1 = N x P (N x (P + (0.01, 0, 0))
// when that is 0), T2 = T1 x N, each normalised unless of length 0.
void probe_frame(VVector n, VVector p, VVector* t1, VVector* t2);

}  // namespace vrel
