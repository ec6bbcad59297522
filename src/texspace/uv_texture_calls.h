// How a 2-D texture calls its UV coordinate shader with a coordinate request
// record, and turns the intensity gradient of the generator's bump mode into
// a surface vector.
#pragma once

#include "frame/host_interface.h"
#include "frame/vector_math.h"
#include "vrel/texture_requests.h"

namespace vrel {

// Calls `coordinates` as a vector shader on a zero vector with `lookup` as
// its fourth argument, while `record` is installed as the state's
// coordinate request (the previous user pointer and size are restored
// afterwards). In the generator's bump mode the result's x and y are the
// intensity gradient along u and v.
VVector call_coordinates_with_record(VState* state, VTag coordinates, UVLookupRequest* lookup,
                                     UVCoordRequest* record);

// The gradient (g.x along u, g.y along v) as a surface vector, with the
// record's directions of increasing u and v, each weighted by `scale`.
inline VVector uv_gradient_vector(const VVector& g, const UVCoordRequest& record,
                                  float scale = 1.0f) {
  return (scale * g.x) * record.u_direction + (scale * g.y) * record.v_direction;
}

// The bump vector of a 2-D texture whose coordinate shader is `coordinates`
// (0 for none, which gives a zero vector): the generator's intensity
// gradient along the directions of increasing u and v it reports, into r, g
// and b of `result` (alpha is left alone).
void uv_bump(VColor* result, VState* state, VTag coordinates, UVLookupRequest* lookup);

}  // namespace vrel
