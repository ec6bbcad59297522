// Mirror: passes its bump shader on; keeps nothing.
#include "materials/materials.h"

VREL_EXPORT VBool vrel_Shd_Mirror_trelk(VTag* result, VState* state, MirrorParams* in, void*) {
  *result = 0;
  vrel::write_bump(result, 0, state, in, offsetof(MirrorParams, bump_enable));
  return 1;
}

VREL_SHADER_VERSION(vrel_Shd_Mirror_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Mirror_trelk, kMirrorParamFields, vrel::FieldKind::Tag);
