/*
 * Runs a light's shader once per emission across several threads and gathers the photons it
 * stores. Each worker points the thread-local t_photons at its own list, and mi_photon_light,
 * called from the shader, appends there; the emission counter is what the workers share. Outside a
 * pass the pointer is null and storing fails.
 */
#include "vrelhost/photons.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "vrelhost/lights.h"
#include "vrelhost/tracer.h"

namespace vh {

namespace {

// The photons of the pass running on this thread, and the emission under way.
thread_local std::vector<Photon>* t_photons = nullptr;
thread_local int t_emission = 0;

}  // namespace

std::vector<Photon> emit_photons(VTag light_instance, const PhotonPass& pass) {
  const LightInstanceElement* l = find_light(light_instance);
  if (!l || !l->shader || pass.emissions <= 0) return {};
  const int threads = std::clamp(pass.threads, 1, 64);
  std::vector<std::vector<Photon>> found(static_cast<size_t>(threads));
  std::atomic<int> next{0};
  auto work = [&](int t) {
    Sample s;
    t_photons = &found[static_cast<size_t>(t)];
    for (int k; (k = next.fetch_add(1)) < pass.emissions;) {
      s.reset();
      reset_light_sampling();
      // Seeding by emission number, not by thread, keeps the random sequence the same however the
      // work is divided.
      sample_rng().seed(pass.seed, static_cast<uint64_t>(k));
      VState* st = &s.state;
      st->type = pass.ray_type;
      st->light_instance = light_instance;
      st->org = l->origin;
      t_emission = k;
      VColor energy = pass.energy;
      Runtime::get().call_color(l->shader, &energy, st, VSHADER_LIGHT);
    }
    t_photons = nullptr;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& t : pool) t.join();
  std::vector<Photon> all;
  for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
  // Each emission ran on one thread, so a stable sort restores emission order and keeps the
  // storing order within it.
  std::stable_sort(all.begin(), all.end(),
                   [](const Photon& a, const Photon& b) { return a.emission < b.emission; });
  return all;
}

}  // namespace vh

extern "C" {

VBool mi_sample(double* sample, VState* state, int dimension) {
  if (!sample || dimension < 1 || dimension > 4) return 0;
  vh::SampleRng& rng = vh::sample_rng();
  for (int i = 0; i < dimension; ++i) {
    const double hi = rng.next(), lo = rng.next();
    // The second number is scaled by 2^-24 to add finer steps below the first.
    sample[i] = hi + lo * (1.0 / 16777216.0);
  }
  return 1;
}

VBool mi_photon_light(const VColor* energy, VState* state) {
  if (!energy || !state || !vh::t_photons) return 0;
  vh::t_photons->push_back({vh::t_emission, state->org, state->dir, *energy});
  return 1;
}

}  // extern "C"
