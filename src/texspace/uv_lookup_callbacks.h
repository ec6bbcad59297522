// The lookup callbacks vrel_base_UVGenerator may call.
//
// A 2-D texture hands its coordinate shader a UVLookupRequest holding two
// function pointers, and the generator calls one of them back at the final
// coordinates. The generator cannot know who built the request it receives,
// so it calls only the callbacks listed in uv_lookup_callbacks.def: the
// callbacks of this library's own textures, fixed when the module is built.
// A request carrying any other non-null pointer is treated as no request.
//
// To give a new texture a callback pair:
//  1. define both functions in namespace vrel in the texture's own file,
//     with the signatures UVPointLookup and UVBoxLookup
//     (vrel/texture_requests.h);
//  2. add one line VREL_UV_LOOKUP(point_name, box_name) to
//     uv_lookup_callbacks.def (VREL_UV_POINT_LOOKUP(point_name) for a
//     texture that only ever asks for point lookups).
// The declarations below and the generator's check are generated from that
// list.
#pragma once

#include "frame/host_interface.h"
#include "vrel/texture_requests.h"

namespace vrel {

#define VREL_UV_POINT_LOOKUP(point) \
  VColor* point(VColor* out, VState* state, UVLookupRequest* request, float u, float v);
#define VREL_UV_LOOKUP(point, box)                                                              \
  VREL_UV_POINT_LOOKUP(point)                                                                   \
  VColor* box(VColor* out, VState* state, UVLookupRequest* request, float u, float v, float du, \
              float dv);
#include "texspace/uv_lookup_callbacks.def"
#undef VREL_UV_LOOKUP
#undef VREL_UV_POINT_LOOKUP

// Whether a callback is null or one of the list's.
inline bool is_library_point_lookup(UVPointLookup f) {
  if (!f) return true;
#define VREL_UV_POINT_LOOKUP(point) \
  if (f == &point) return true;
#define VREL_UV_LOOKUP(point, box) VREL_UV_POINT_LOOKUP(point)
#include "texspace/uv_lookup_callbacks.def"
#undef VREL_UV_LOOKUP
#undef VREL_UV_POINT_LOOKUP
  return false;
}

inline bool is_library_box_lookup(UVBoxLookup f) {
  if (!f) return true;
#define VREL_UV_POINT_LOOKUP(point)
#define VREL_UV_LOOKUP(point, box) \
  if (f == &box) return true;
#include "texspace/uv_lookup_callbacks.def"
#undef VREL_UV_LOOKUP
#undef VREL_UV_POINT_LOOKUP
  return false;
}

}  // namespace vrel
