// Subsurface scattering: four scattering lengths in scene units.
#include "materials/materials.h"

namespace {
// Turns four subsurface lengths into a record of scene-unit distances. The init evaluates the
// parameters and passes them with the material scene to the record builder, whose result becomes
// the instance data. The main call evaluates nothing and only copies that record out, so a length
// cannot vary from sample to sample. The exit hands the instance data back.
constexpr const char* kFile = "vrel_Shd_SSS_trelk";
}  // namespace

namespace vrel {

SSSRecord sss_record(const SSSParams& p, const MaterialScene& scene) {
  SSSRecord rec;
  rec.set(0, millimetres(p.length_1, scene));
  rec.set(1, millimetres(p.length_2, scene));
  rec.set(2, millimetres(p.length_3, scene));
  rec.set(3, millimetres(p.length_4, scene));
  // Field 4 is an integer among floats, hence set_int; it comes from the scene, not from a
  // parameter.
  rec.set_int(4, scene.pass_through);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_SSS_trelk_init(VState* state, SSSParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    SSSParams p{};
    p.length_1 = vrel::ev(state, &in->length_1);
    p.length_2 = vrel::ev(state, &in->length_2);
    p.length_3 = vrel::ev(state, &in->length_3);
    p.length_4 = vrel::ev(state, &in->length_4);
    return vrel::sss_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_SSS_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_SSS_trelk(SSSRecord* result, VState* state, void*, void*) {
  return vrel::copy_instance_data(result, state, sizeof *result);
}

VREL_SHADER_VERSION(vrel_Shd_SSS_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_SSS_trelk, kSSSParamFields, kSSSRecordLayout);
