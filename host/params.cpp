// The parameter area of the shader instance that is running: how many bytes
// its block and its array elements take, so that shaders can check array
// start indices and counts against it.
#include "vrelhost/runtime.h"

namespace vh {
namespace {

VBool q_param_extent(VState* state, VTag, void* result, void*) {
  const Instance* inst = instance_of(state);
  if (!inst) return 0;
  *static_cast<int64_t*>(result) = static_cast<int64_t>(inst->area_size());
  return 1;
}

const bool registered = [] {
  Runtime::get().register_query(VQ_PARAM_EXTENT, q_param_extent);
  return true;
}();

}  // namespace
}  // namespace vh
