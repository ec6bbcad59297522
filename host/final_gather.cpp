/*
 * Estimates the light arriving at a surface point by averaging rays traced over the hemisphere
 * around its normal. The ray count is shared by the threads, while a per-thread depth counter
 * marks that a gather is running. FinalGatherScope raises that counter for the duration of the ray
 * loop, so a shader hit by a gather ray that asks for irradiance again gets black instead of
 * starting another gather.
 */
#include "vrelhost/final_gather.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "vrelhost/geometry.h"
#include "vrelhost/tracer.h"

namespace vh {

namespace {

std::atomic<int> g_rays{0};
thread_local int t_gathering = 0;

VBool query_final_gathering(VState*, VTag, void* result, void*) {
  *static_cast<int32_t*>(result) = t_gathering > 0 ? 1 : 0;
  return 1;
}

// Two unit vectors that make a right-handed frame with the unit vector n.
void frame_of(VVector n, VVector* t, VVector* b) {
  // Picks the axis less aligned with n, since a parallel one would give a zero cross product.
  const VVector a = std::fabs(n.x) > 0.5f ? VVector{0, 1, 0} : VVector{1, 0, 0};
  *t = vnormalize(vcross(a, n));
  *b = vcross(n, *t);
}

const bool registered = [] {
  Runtime& rt = Runtime::get();
  rt.register_query(VQ_FINALGATHER_STATE, query_final_gathering);
  rt.on_clear_scene([] { g_rays.store(0); });
  return true;
}();

}  // namespace

void set_final_gather_rays(int rays) { g_rays.store(std::clamp(rays, 0, kMaxFinalGatherRays)); }
int final_gather_rays() { return g_rays.load(); }
bool final_gathering() { return t_gathering > 0; }

FinalGatherScope::FinalGatherScope() { ++t_gathering; }
FinalGatherScope::~FinalGatherScope() { --t_gathering; }

}  // namespace vh

extern "C" VBool mi_compute_irradiance(VColor* result, VState* state) {
  using namespace vh;
  // Black is stored before the other checks, so callers that ignore a return of 0 still read a
  // defined color.
  if (!result) return 0;
  *result = VColor{0.0f, 0.0f, 0.0f, 1.0f};
  const int rays = final_gather_rays();
  if (!state || !state->pri || rays <= 0 || final_gathering()) return 0;
  const VVector n = state->normal;
  if (!(vlength(n) > 0.0f)) return 0;
  VVector t, b;
  frame_of(vnormalize(n), &t, &b);
  // Stratified over a grid of the unit square, mapped to the hemisphere by
  // the cosine (a uniform disc lifted onto it).
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rays))));
  // Rounds up so that the grid holds the rays: 10 rays give 4 columns and 3 rows, with two cells
  // unused.
  const int rows = (rays + cols - 1) / cols;
  SampleRng& rng = sample_rng();
  const FinalGatherScope scope;
  double sum[3] = {0, 0, 0};
  for (int k = 0; k < rays; ++k) {
    // The cell plus a random offset within it; with 4 columns, ray 5 falls in column 1 of row 1.
    const float u1 = (static_cast<float>(k % cols) + rng.next()) / static_cast<float>(cols);
    const float u2 = (static_cast<float>(k / cols) + rng.next()) / static_cast<float>(rows);
    const float r = std::sqrt(u1), phi = 6.2831853f * u2;
    const float z = std::sqrt(std::fmax(0.0f, 1.0f - u1));
    const VVector dir = vadd(vadd(vscale(t, r * std::cos(phi)), vscale(b, r * std::sin(phi))),
                             vscale(vnormalize(n), z));
    VColor c{0.0f, 0.0f, 0.0f, 0.0f};
    // A ray that returns nothing adds black but still counts in the divisor below.
    if (!trace_secondary(&c, state, VRAY_FINALGATHER, dir)) continue;
    sum[0] += c.r;
    sum[1] += c.g;
    sum[2] += c.b;
  }
  // A plain mean is enough, because the directions are already distributed by the cosine.
  const double inv = 1.0 / rays;
  *result = VColor{static_cast<float>(sum[0] * inv), static_cast<float>(sum[1] * inv),
                   static_cast<float>(sum[2] * inv), 1.0f};
  return 1;
}
