// A lens shader that publishes a robust averaging function for glossy
// samples while the eye ray is traced: samples much brighter than the others
// are left out of the average, so that they do not show as speckles.
#include "frame/vector_math.h"
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_core_glossy_sampler";
constexpr const char* kKey = "miW_SmpAvgFunc";

}  // namespace

namespace vrel {

// Returns 1 on every path, so an empty or null sample list yields black rather than a failure.
// `user` is read as GlossySamplerData; when it is null or rejection is off, the result is the
// plain mean.
VBool glossy_sample_average(void*, VColor* result, int n, const VColor* samples, void*,
                            void* user) {
  if (n <= 0 || !samples) {
    *result = VColor{0.0f, 0.0f, 0.0f, 0.0f};
    return 1;
  }
  if (n == 1) {
    *result = samples[0];
    return 1;
  }
  const auto* data = static_cast<const GlossySamplerData*>(user);
  if (data && data->reject_enable != 0) {
    float total = 0.0f;
    for (int i = 0; i < n; ++i) total += samples[i].r + samples[i].g + samples[i].b;
    const float k = data->reject_factor;
    // n is at least 2 here, so the division is defined.
    const float others = 1.0f / static_cast<float>(n - 1);
    VColor sum{0.0f, 0.0f, 0.0f, 0.0f};
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      const float s = samples[i].g + samples[i].r + samples[i].b;
      // The limit is k times the mean brightness of the other samples, so an outlier does not
      // raise its own limit. With sums 3, 3, 30 and k = 2, the 30 meets a limit of 6 and is
      // dropped, while each 3 has a limit of 33 and stays.
      const float limit = (total - s) * others * k;
      if (!(s >= limit)) {  // a NaN on either side keeps the sample
        sum += samples[i];
        ++kept;
      }
    }
    // Every sample can be rejected, as when all are black and 0 >= 0 holds; the plain mean below
    // then gives the result.
    if (kept > 0) {
      *result = sum * (1.0f / static_cast<float>(kept));
      return 1;
    }
  }
  VColor sum{0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i) sum += samples[i];
  *result = sum * (1.0f / static_cast<float>(n));
  return 1;
}

}  // namespace vrel

VREL_EXPORT void vrel_core_glossy_sampler_init(VState* state, GlossySamplerParams* in,
                                               VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Both parameters are evaluated here, so the averaging function just reads stored values.
    return vrel::GlossySamplerData{vrel::ev(state, &in->reject_enable),
                                   vrel::ev(state, &in->reject_factor)};
  });
}

VREL_EXPORT void vrel_core_glossy_sampler_exit(VState* state, void* params) {
  vrel::exit_instance_and_thread_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_core_glossy_sampler(VColor* result, VState* state, void*, void*) {
  const vrel::GlossyAverageRecord rec{vrel::glossy_sample_average,
                                      const_cast<void*>(vrel::instance_data<void>(state))};
  mi_shaderstate_set(state, kKey, &rec, sizeof rec, VSS_LIFETIME_SAMPLE);
  const VVector org = state->org, dir = state->dir;
  const VBool ok = mi_trace_eye(result, state, &org, &dir);
  // Runs whether or not the trace succeeded, so the key no longer names this call's record after
  // the return.
  mi_shaderstate_set(state, kKey, nullptr, 0, VSS_LIFETIME_SAMPLE);
  return ok;
}

VREL_SHADER_VERSION(vrel_core_glossy_sampler, 1)
VREL_DESCRIBE_SHADER(vrel_core_glossy_sampler, kGlossySamplerParamFields, vrel::FieldKind::Color);
