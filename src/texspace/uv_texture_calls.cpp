/*
 * Gives a 2-D texture its bump vector: the coordinate shader runs with a request record installed
 * in the state, and the gradient it returns is combined with the directions it left in that
 * record.
 */
#include "texspace/uv_texture_calls.h"

#include "frame/vrel_frame.h"

namespace vrel {

VVector call_coordinates_with_record(VState* state, VTag coordinates, UVLookupRequest* lookup,
                                     UVCoordRequest* record) {
  VVector g{0.0f, 0.0f, 0.0f};
  const ScopedCoordRequest installed(state, record);
  call_vector_shader(&g, VSHADER_TEXTURE, state, coordinates, lookup);
  return g;
}

void uv_bump(VColor* result, VState* state, VTag coordinates, UVLookupRequest* lookup) {
  UVCoordRequest record{};
  VVector g{0.0f, 0.0f, 0.0f};
  if (coordinates) {
    // The generator fills in a record only if it finds this marker.
    record.marker = kUVCoordMarker;
    record.flags = kUVCoordDirections;
    g = call_coordinates_with_record(state, coordinates, lookup, &record);
  }
  const VVector b = uv_gradient_vector(g, record);
  result->r = b.x;
  result->g = b.y;
  result->b = b.z;
}

}  // namespace vrel
