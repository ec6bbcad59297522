// Final gathering of the preview renderer.
//
// A surface shader asks for the light arriving at its hit with
// mi_compute_irradiance. With final gathering on (the scene option
// "final_gather", rays per gather) the renderer answers by tracing that many
// final-gather rays (ray type 20) from the hit over the hemisphere of the
// shading normal, distributed by the cosine and stratified, and returns the
// mean of what they bring back: the surface shaders of the hits they meet
// (called with ray type 20), or the environment shader for those that leave
// the scene, which then sees the gather point as its state's point. While the
// rays of a gather are traced and shaded, query 142 answers 1 on that thread,
// and a nested mi_compute_irradiance answers black: light is gathered over
// one bounce. The gather's random numbers come from the sample's generator,
// so pictures stay the same on any number of threads.
#pragma once

#include "frame/host_interface.h"

namespace vh {

// Rays per gather; 0 (the default, restored when the scene is cleared) turns
// final gathering off.
constexpr int kMaxFinalGatherRays = 4096;
void set_final_gather_rays(int rays);
int final_gather_rays();

// Whether the calling thread is final gathering (query 142).
bool final_gathering();

// Marks the calling thread as final gathering while it lives (for tests,
// which call shaders the way a gather does).
class FinalGatherScope {
 public:
  FinalGatherScope();
  ~FinalGatherScope();
  FinalGatherScope(const FinalGatherScope&) = delete;
  FinalGatherScope& operator=(const FinalGatherScope&) = delete;
};

}  // namespace vh
