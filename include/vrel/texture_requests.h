// Records through which a node or texture tells the shader it calls what it
// wants, and through which a texture and its coordinate shader talk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/host_interface.h"

// What a caller asks of a texture: passed as the `arg` of mi_call_shader_x
// and received by the called shader as its fourth argument. A shader that
// receives one passes it on unchanged to the shaders it calls.
struct RequestRecord {
  int32_t request_kind;
  int32_t coordinate_space;
  int32_t first_texture_space_only;  // non-zero: map channels resolve to texture space 0
  // Zeros after the words a texture reads: a shader attached where a texture
  // request is handed on but that reads a larger record of its own (a curve
  // reads 32 bytes) reads zeros rather than what lies past the record. A
  // caller's record may be only the three words, so a copy of one takes
  // those (copy_request).
  int32_t padding[5] = {};
};
constexpr size_t kRequestRecordBytes = 12;  // bytes of a record a caller must provide
static_assert(offsetof(RequestRecord, coordinate_space) == 4);
static_assert(offsetof(RequestRecord, first_texture_space_only) == 8);
static_assert(offsetof(RequestRecord, padding) == kRequestRecordBytes);
static_assert(sizeof(RequestRecord) == 32);

enum RequestKind : int32_t {
  kRequestColor = 0,  // also what a missing record means
  kRequestMono = 1,
  kRequestBump = 2,  // the texture returns its intensity gradient
};

enum CoordinateSpace : int32_t {
  kCoordinateSurface = 0,
  kCoordinateNone = 1,
  kCoordinateEnvironment = 2,
};

// The request kind of a fourth argument; a missing record asks for colour.
inline int32_t request_kind_of(const void* arg) {
  return arg ? static_cast<const RequestRecord*>(arg)->request_kind : kRequestColor;
}

// A copy of a caller's record (its three words; the rest zero), or a colour
// request on the hit surface when there is none.
inline RequestRecord copy_request(const void* arg) {
  RequestRecord r{kRequestColor, kCoordinateSurface, 0};
  if (arg) std::memcpy(static_cast<void*>(&r), arg, kRequestRecordBytes);
  return r;
}

// Built on the stack by a 2-D texture and passed as the `arg` of the call to
// its UV coordinate shader, which calls the texture back at the final (u, v).
struct UVLookupRequest;
using UVPointLookup = VColor* (*)(VColor* out, VState* state, UVLookupRequest* request, float u,
                                  float v);
// (u, v) is the centre and (du, dv) the full width and height of the box.
using UVBoxLookup = VColor* (*)(VColor* out, VState* state, UVLookupRequest* request, float u,
                                float v, float du, float dv);

constexpr int32_t kUVLookupMarker = 0x9165200;

namespace vrel {
// The alpha of a box-filtered lookup whose box lies wholly outside a texture
// that does not repeat; callers test for exactly this value.
constexpr float kOutsideAlpha = -10000.0f;
}  // namespace vrel

struct UVLookupRequest {
  int32_t marker;              // kUVLookupMarker; any other first word is no request
  UVPointLookup point_lookup;  // may be null
  UVBoxLookup box_lookup;
  const void* texture_parameters;       // the texture's evaluated parameters, for its callbacks
  const void* texture_data;             // the texture's instance data
  const RequestRecord* caller_request;  // the record the texture received, may be null
  int32_t filtered;                     // non-zero: the generator box-filters and calls box_lookup
  void* texture_extra;
};
static_assert(offsetof(UVLookupRequest, point_lookup) == 8);
static_assert(offsetof(UVLookupRequest, box_lookup) == 16);
static_assert(offsetof(UVLookupRequest, texture_parameters) == 24);
static_assert(offsetof(UVLookupRequest, texture_data) == 32);
static_assert(offsetof(UVLookupRequest, caller_request) == 40);
static_assert(offsetof(UVLookupRequest, filtered) == 48);
static_assert(offsetof(UVLookupRequest, texture_extra) == 56);
static_assert(sizeof(UVLookupRequest) == 64);

namespace vrel {
// The request a 2-D texture passes to its coordinate shader: the callbacks,
// the texture's evaluated parameters and the record the texture received.
inline UVLookupRequest uv_lookup_request(UVPointLookup point, UVBoxLookup box,
                                         const void* texture_parameters, const void* caller_arg,
                                         bool filtered) {
  UVLookupRequest r{};
  r.marker = kUVLookupMarker;
  r.point_lookup = point;
  r.box_lookup = box;
  r.texture_parameters = texture_parameters;
  r.caller_request = static_cast<const RequestRecord*>(caller_arg);
  r.filtered = filtered ? 1 : 0;
  return r;
}
}  // namespace vrel

// Coordinate request records: placed in the state's user pointer with the
// user size set to kCoordRequestSize around the call of a coordinate shader.
// A generator serves one only when the size matches and the marker is its own.
constexpr int32_t kCoordRequestSize = 56;
constexpr int32_t kUVCoordMarker = 3104;
constexpr int32_t kXYZCoordMarker = 3120;

enum UVCoordFlags : uint16_t {
  kUVCoordDirections = 1u << 0,  // u_direction and v_direction (bump mode only)
  kUVCoordUVW = 1u << 1,
  kUVCoordFootprint = 1u << 2,
};

struct UVCoordRequest {
  int32_t marker;  // kUVCoordMarker
  uint16_t flags;  // UVCoordFlags
  uint16_t pad;
  VVector u_direction;  // surface direction of increasing u, internal space
  VVector v_direction;
  VVector uvw;
  VVector footprint;  // blurred (fu, fv) and unblurred fw
};
static_assert(offsetof(UVCoordRequest, flags) == 4);
static_assert(offsetof(UVCoordRequest, u_direction) == 8);
static_assert(offsetof(UVCoordRequest, v_direction) == 20);
static_assert(offsetof(UVCoordRequest, uvw) == 32);
static_assert(offsetof(UVCoordRequest, footprint) == 44);
static_assert(sizeof(UVCoordRequest) == kCoordRequestSize);

// Places a coordinate request record in the state's user pointer, with the
// user size the generators check, for as long as it lives; then puts the
// previous pointer and size back, so that nested textures see their own.
class ScopedCoordRequest {
 public:
  ScopedCoordRequest(VState* state, void* record)
      : state_(state), saved_user_(state->user), saved_size_(state->user_size) {
    state->user = record;
    state->user_size = kCoordRequestSize;
  }
  ~ScopedCoordRequest() {
    state_->user = saved_user_;
    state_->user_size = saved_size_;
  }
  ScopedCoordRequest(const ScopedCoordRequest&) = delete;
  ScopedCoordRequest& operator=(const ScopedCoordRequest&) = delete;

 private:
  VState* state_;
  void* saved_user_;
  int32_t saved_size_;
};

// The generator reads the low byte of the flags.
enum XYZCoordFlags : uint16_t {
  kXYZCoordFootprint = 1u << 0,
  kXYZCoordAxes = 1u << 1,
};

struct XYZCoordRequest {
  int32_t marker;  // kXYZCoordMarker
  uint16_t flags;  // XYZCoordFlags
  uint16_t pad;
  VVector footprint;
  VVector axis_x;  // unit directions of the generator's axes
  VVector axis_y;
  VVector axis_z;
};
static_assert(offsetof(XYZCoordRequest, flags) == 4);
static_assert(offsetof(XYZCoordRequest, footprint) == 8);
static_assert(offsetof(XYZCoordRequest, axis_x) == 20);
static_assert(offsetof(XYZCoordRequest, axis_y) == 32);
static_assert(offsetof(XYZCoordRequest, axis_z) == 44);
static_assert(sizeof(XYZCoordRequest) == kCoordRequestSize);
