// Queries 5 and 80, which give the falloff utility its distances along the
// object's and the world's axes: the sample's point in the object space of
// an object instance (query 5, on the instance's tag) and in world space
// (query 80). Both need a state; query 5 fails for a tag that is not an
// object instance.
#include <cstring>

#include "vrelhost/geometry.h"

namespace {

using vh::geometry;

void put_point(void* result, VVector p) { std::memcpy(result, &p, sizeof p); }

VBool query_object_point(VState* state, VTag tag, void* result, void*) {
  const vh::ObjectInstanceElement* inst = geometry().instance(tag);
  if (!state || !inst) return 0;
  put_point(result, inst->from_world.point(geometry().internal_to_world().point(state->point)));
  return 1;
}

VBool query_world_point(VState* state, VTag, void* result, void*) {
  if (!state) return 0;
  put_point(result, geometry().internal_to_world().point(state->point));
  return 1;
}

const bool registered = [] {
  vh::Runtime& rt = vh::Runtime::get();
  rt.register_query(VQ_INST_FALLOFF_DIST, query_object_point);
  rt.register_query(VQ_FALLOFF_DIST_STATE, query_world_point);
  return true;
}();

}  // namespace
