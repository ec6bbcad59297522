// Ray tracing of the stand-in renderer: the scene's triangles in an Embree
// BVH, materials (database elements naming their shaders), the renderer's
// trace functions (eye, reflection, refraction, transparent, environment,
// shadow and probe rays) and material calls, and the per-thread ray tree.
//
// Ray tree. Every secondary ray gets a state of its own whose parent is the
// state that spawned it (geometry.h, make_child_state): reflection rays raise
// the reflection level, refraction and transparent rays the refraction
// level. A ray that hits shades the hit with the instance's material (call
// type material); a ray that misses calls the state's environment shader
// with its own ray type (call type environment). Rays beyond the options'
// depths are not traced: the trace returns false and a black result.
//
// Eye rays. mi_trace_eye runs the next lens shader of the scene's lens list,
// or, after the last one, traces the ray and fills the calling state itself
// with the hit, so that a lens shader sees the primary hit after the trace.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrelhost/geometry.h"

namespace vh {

// A material: the shaders the renderer calls for a surface it hits.
struct MaterialShaders {
  VTag surface = 0;
  VTag shadow = 0;
  VTag environment = 0;
  VTag volume = 0;
  VTag photon = 0;
  VTag photonvol = 0;
};

struct MaterialElement : Element {
  std::string name;
  MaterialShaders shaders;
  void* data() override { return &shaders; }
};

// Adds a material element (type VDB_MATERIAL).
VTag add_material(const std::string& name, const MaterialShaders& shaders);

// The scene's triangles, in internal space, for Embree.
class Tracer {
 public:
  ~Tracer();
  // Builds the BVH over every instance of the geometry (replacing any
  // earlier one) and routes the runtime's eye rays through trace_eye.
  void build();
  void clear();
  bool built() const { return scene_ != nullptr; }
  // The closest hit along org + t dir (unit dir) with tmin < t < tmax,
  // leaving out triangle `skip_triangle` of `skip_instance`.
  bool intersect(VVector org, VVector dir, double tmin, double tmax, Hit* hit,
                 VTag skip_instance = 0, int32_t skip_triangle = -1) const;
  // What lies along a shadow ray org + t dir with tmin < t < tmax, leaving
  // out the same triangle: nothing, only triangles whose material has no
  // shadow shader (any of them blocks the light), or a triangle with a
  // shadow shader (the occluders must then be walked in order). The
  // materials are taken as they were when the BVH was built.
  enum class Occlusion { Clear, Blocked, Filtered };
  Occlusion occlusion(VVector org, VVector dir, double tmin, double tmax, VTag skip_instance = 0,
                      int32_t skip_triangle = -1) const;

  struct SkipContext;
  // The BVH of every instance (an RTCScene), for a plain Embree loop to be
  // measured against the renderer on the same triangles; null before build().
  void* embree_scene() const { return scene_; }

 private:
  void init_context(SkipContext* ctx, VTag skip_instance, int32_t skip_triangle) const;
  void* device_ = nullptr;           // RTCDevice
  void* scene_ = nullptr;            // RTCScene
  void* filtering_scene_ = nullptr;  // RTCScene of the shadow-shaded triangles, or null
  std::vector<VTag> instance_of_geometry_;
  std::unordered_map<VTag, unsigned> geometry_of_instance_;
  std::vector<uint8_t> filtering_;  // by geometry id: 1 when its material has a shadow shader
};

Tracer& tracer();

// The lens shaders the eye rays of a sample go through, first to last.
void set_lens_shaders(std::vector<VTag> lenses);
// What mi_trace_eye does: runs the next lens shader of the list, or traces
// the ray into the scene after the last one.
VBool trace_eye(VColor* result, VState* state, const VVector* origin, const VVector* direction);
// Starts one eye sample on `state` (an eye state from make_eye_state): runs
// the lens shaders, or traces the eye ray when there are none.
VBool render_eye_sample(VColor* result, VState* state);
// Traces a ray of `type` spawned at parent's hit along `dir` and shades what
// it meets, as the renderer's trace functions do. A final-gather ray that
// leaves the scene reaches the environment with the gather point as its
// state's point, so that lights sampled there light that point.
VBool trace_secondary(VColor* result, VState* parent, int type, VVector dir);

// Counts of the calling thread, for the renderer's summary.
struct TraceCounts {
  static constexpr int kProbe = 7;
  static constexpr int kFinalGather = 8;
  uint64_t rays[9] = {};   // by ray type 0..6 (eye, transparent, reflection, refraction,
                           // light, shadow, environment); then probe and final-gather rays
  uint64_t embree_ns = 0;  // time in Embree's traversal, when timing is on
  void add(const TraceCounts& o);
};
extern constinit thread_local TraceCounts t_trace_counts;
inline TraceCounts& thread_trace_counts() { return t_trace_counts; }
// Times every Embree query (costs a clock read per ray; off by default).
void set_trace_timing(bool on);

// Random numbers of one eye sample, reseeded by the renderer per pixel and
// sample so that what a sample draws does not depend on the thread taking it.
class SampleRng {
 public:
  void seed(uint64_t a, uint64_t b);
  // Uniform in [0, 1). Inline: area lights and final gathering draw on
  // every sample.
  float next() {
    // PCG32 (XSH RR).
    const uint64_t old = state_;
    state_ = old * 6364136223846793005ULL + inc_;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    const uint32_t r = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    return static_cast<float>(r >> 8) * (1.0f / 16777216.0f);
  }

 private:
  uint64_t state_ = 0x853c49e6748fea9bULL;
  uint64_t inc_ = 0xda3e39cb94b95bdbULL;
};
extern constinit thread_local SampleRng t_sample_rng;
inline SampleRng& sample_rng() { return t_sample_rng; }

}  // namespace vh
