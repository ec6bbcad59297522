// Glue nodes: conversions, pass-throughs, state access, remapping and
// arithmetic. Also the library's dummy shader `QuorTools`.
#include "vrel_frame.h"

VREL_EXPORT VBool QuorTools(VColor* result, VState*, void*, void*) {
  *result = VColor{0.0f, 0.0f, 0.0f, 1.0f};
  return 1;
}
