// The material optimizer: a fixed block of sample counts, thresholds and
// switches for a material, from a preset and two sample counts scaled by the
// scene's blurred-reflection and blurred-refraction multipliers.
#include <cmath>

#include "context/vrel_scene_data.h"
#include "frame/safe_convert.h"
#include "materials/materials.h"

namespace {

constexpr const char* kFile = "vrel_Mia_Optimizer";

}  // namespace

namespace vrel {

OptimizerSettings optimizer_settings(const OptimizerParams& p, float reflection_multiplier,
                                     float refraction_multiplier) {
  // The common values are written first and the preset then overrides some of them, so the switch
  // has to come last. Words no branch writes, such as 1 and 2, keep what a new record holds.
  OptimizerSettings w;
  // Rounding up keeps a small product from vanishing: 8 samples at 0.3 give 2.4 and so 3. A
  // multiplier of 0 still gives 0.
  w.set_int(0, ceil_to_int(static_cast<float>(p.reflection_samples) * reflection_multiplier));
  w.set_int(3, ceil_to_int(static_cast<float>(p.refraction_samples) * refraction_multiplier));
  w.set_int(5, 2);
  w.set_int(6, 2);
  w.set(8, 0.0f);
  w.set_int(9, 2);
  w.set_int(13, p.setting_13);
  w.set(14, 0.01f);
  w.set_int(17, p.setting_17);
  w.set(18, 0.01f);
  for (int i = 19; i <= 21; ++i) w.set(i, 1.0f);
  const int32_t refl = p.reflection_samples, refr = p.refraction_samples;
  // Clears both 0.01 values set above. It works on w by reference, so it only has an effect when
  // called before the return.
  auto no_thresholds = [&w] {
    w.set(14, 0.0f);
    w.set(18, 0.0f);
  };
  // Presets that write word 0 or 3 again drop the scene's multiplier for it. With 16 reflection
  // samples and a multiplier of 0.5, preset 12 gives 16, while preset 4 keeps 8.
  switch (p.preset) {
    case 2:
    case 7:
      w.set_int(0, refl);
      w.set_int(3, 8);
      no_thresholds();
      break;
    case 3:
      w.set_int(0, refl);
      w.set_int(3, 8);
      // Only word 14 is cleared here; word 18 stays at 0.01, which sets this preset apart from 2
      // and 7.
      w.set(14, 0.0f);
      break;
    case 4: w.set_int(17, -1); break;
    case 5:
      w.set_int(0, refl);
      w.set_int(3, 0);
      no_thresholds();
      break;
    case 6:
      w.set_int(0, refl);
      w.set_int(3, 8);
      break;
    case 8:
      w.set_int(0, refl);
      w.set_int(3, 8);
      w.set_int(6, 4);
      w.set_int(7, 1);
      w.set(8, 4.0f);
      w.set_int(9, 4);
      no_thresholds();
      break;
    case 9:
      w.set_int(0, refl);
      w.set_int(3, refr);
      w.set_int(6, 4);
      w.set_int(9, 4);
      break;
    case 10:
      w.set_int(0, refl);
      w.set_int(3, refr);
      no_thresholds();
      w.set_int(15, 1);
      break;
    case 11:
      w.set_int(0, refl);
      w.set_int(3, refr);
      no_thresholds();
      break;
    case 12:
      w.set_int(0, refl);
      w.set_int(3, refr);
      break;
    // Both counts stay scaled, unlike preset 11, which clears the same two words but takes the
    // counts as given.
    case 13: no_thresholds(); break;
    // Presets outside 2 to 13 end up with the common values unchanged.
    default: break;
  }
  return w;
}

}  // namespace vrel

VREL_EXPORT void vrel_Mia_Optimizer_init(VState* state, OptimizerParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    // Zeroed because the six unused words are never evaluated.
    OptimizerParams p{};
    p.preset = vrel::ev(state, &in->preset);
    p.reflection_samples = vrel::ev(state, &in->reflection_samples);
    p.refraction_samples = vrel::ev(state, &in->refraction_samples);
    p.setting_13 = vrel::ev(state, &in->setting_13);
    p.setting_17 = vrel::ev(state, &in->setting_17);
    float reflection = 0.0f, refraction = 0.0f;
    {
      // The braces limit the scene data's lifetime to the two reads; both multipliers are copied
      // out before the settings are built.
      ScopedSceneData sd(state);
      reflection = sd->GetBlurredReflectionMultiplier();
      refraction = sd->GetBlurredRefractionMultiplier();
    }
    return vrel::optimizer_settings(p, reflection, refraction);
  });
}

VREL_EXPORT void vrel_Mia_Optimizer_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Mia_Optimizer(OptimizerSettings* result, VState* state, void*, void*) {
  return vrel::copy_instance_data(result, state, sizeof *result);
}

VREL_SHADER_VERSION(vrel_Mia_Optimizer, 1)
VREL_DESCRIBE_SHADER(vrel_Mia_Optimizer, kOptimizerParamFields, kOptimizerSettingsLayout);
