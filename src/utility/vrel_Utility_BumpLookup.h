// The arithmetic of the bump lookup: finite differences of a height image
// and the normal of four probes.
#pragma once

#include "frame/host_interface.h"

namespace vrel {

// The normal of a height image's finite differences: N + (Tu gu + Tv gv) k
// with gu = hu - h0, gv = hv - h0 and k = a - 10 a, against the sign of the
// amount a; normalised unless of length 0.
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
