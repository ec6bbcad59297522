#include "texspace/uv_texture_calls.h"

#include "frame/vrel_frame.h"

namespace vrel {

VVector call_coordinates_with_record(VState* state, VTag coordinates, UVLookupRequest* lookup,
                                     UVCoordRequest* record) {
  VVector g{0.0f, 0.0f, 0.0f};
  void* saved_user = state->user;
  const int32_t saved_size = state->user_size;
  state->user = record;
  state->user_size = kCoordRequestSize;
  call_vector_shader(&g, VSHADER_TEXTURE, state, coordinates, lookup);
  state->user = saved_user;
  state->user_size = saved_size;
  return g;
}

void uv_bump(VColor* result, VState* state, VTag coordinates, UVLookupRequest* lookup) {
  UVCoordRequest record{};
  VVector g{0.0f, 0.0f, 0.0f};
  if (coordinates) {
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
