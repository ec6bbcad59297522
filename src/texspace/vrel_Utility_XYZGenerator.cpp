// The coordinate shader of the 3-D textures: a point from object space, world
// space or a map channel, placed by an offset, three angles and a tiling,
// with its footprint and the placement axes for a texture that asks.
#include <cmath>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "texspace/vrel_Utility_XYZGenerator.h"
#include "vrel/texture_requests.h"

namespace {

// Each call takes an unplaced point from the chosen system and source, refreshes the thread
// block's placement matrix if its inputs changed, and returns the transformed point as a colour. A
// caller that leaves a matching request in state->user also gets the footprint and axes written
// into it. The order matters: fetching the point stores the texture space that the footprint
// reads, and the matrix must be current before either is transformed.
constexpr char kFile[] = "vrel_Utility_XYZGenerator";

struct XYZGeneratorParams {
  int32_t coordinate_system;
  int32_t map_channel;
  VVector offset;
  VVector tiling;
  VVector angle;
  float blur;
  float blur_offset;
};
// Two 4-byte integers, three 12-byte vectors and two floats: 8 + 36 + 8 = 52, so there is no
// padding.
static_assert(sizeof(XYZGeneratorParams) == 52);
VREL_DESCRIBE(kXYZGeneratorParamFields, XYZGeneratorParams, VREL_FIELD(coordinate_system, Integer),
              VREL_FIELD(map_channel, Integer), VREL_FIELD(offset, Vector),
              VREL_FIELD(tiling, Vector), VREL_FIELD(angle, Vector), VREL_FIELD(blur, Scalar),
              VREL_FIELD(blur_offset, Scalar));

enum CoordinateSystem : int32_t {
  kSystemObject = 0,
  kSystemMapChannel = 1,
  kSystemVertexColor = 2,
  kSystemWorld = 3,
};

// Compares by value: -0 matches 0, while a NaN component never matches, so a NaN input rebuilds
// the placement on every call.
bool same(VVector a, VVector b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Divided by its length (not multiplied by the reciprocal, which rounds
// differently); a zero-length vector stays as it is.
VVector unit_or_zero(VVector v) {
  const float len = vrel::length(v);
  return len != 0.0f ? v / len : v;
}

// The initialiser fills only the context; xyz_update_placement relies on matrix_valid being 0 in a
// fresh block.
XYZGeneratorThreadData* generator_thread_data(VState* state) {
  return vrel::thread_block<XYZGeneratorThreadData>(
      state, kFile, __LINE__,
      [state](XYZGeneratorThreadData* td) { texspace_context_init(state, &td->context); });
}

// The source a call without a request record reads: none for light rays,
// the environment for environment rays, the hit surface otherwise.
int coordinate_source(const VState* state, const RequestRecord* request) {
  if (request) return request->coordinate_space;
  if (state->type == VRAY_LIGHT) return kCoordinateNone;
  if (state->type == VRAY_ENVIRONMENT) return kCoordinateEnvironment;
  return kCoordinateSurface;
}

VVector unplaced_point(VState* state, XYZGeneratorThreadData* td, int system, int channel,
                       int source, const RequestRecord* request) {
  switch (system) {
    case kSystemObject: return source_object_point(state, source);
    case kSystemMapChannel:
    case kSystemVertexColor: {
      const int kind = system == kSystemMapChannel ? kMappingChannel : kMappingVertexColor;
      // Kept in the block for unplaced_footprint. It is -1 when the hit lacks the channel, which
      // makes point and footprint zero. Without object data, a hit with 3 texture spaces maps
      // channel 2 to space 1 and vertex colour to the last, space 2.
      td->texture_space =
          map_channel_to_texture_space(state, td->context, source, request, kind, channel);
      return source_texture_coord(state, source, td->texture_space);
    }
    case kSystemWorld:
      return point_to_space(state, source_point(state, source), source, kSpaceWorld);
    default: return VVector{0.0f, 0.0f, 0.0f};
  }
}

VVector unplaced_footprint(VState* state, const XYZGeneratorThreadData* td, int system,
                           int source) {
  switch (system) {
    case kSystemObject: return object_position_filter_width(state, td->context, source);
    case kSystemMapChannel:
    case kSystemVertexColor:
      return texture_coord_filter_width(state, td->context, source, td->texture_space);
    case kSystemWorld: {
      // The width is measured in camera space and goes through internal space to reach world
      // space, with the same source so that both steps use the same state.
      const VVector w = camera_position_filter_width(state, td->context, source);
      return vector_to_space(state, vector_from_space(state, w, source, kSpaceCamera), source,
                             kSpaceWorld);
    }
    default: return VVector{0.0f, 0.0f, 0.0f};
  }
}

}  // namespace

// Angles are in radians. Scaling leaves the translation row alone, so tiling does not multiply the
// offset. With offset (1,0,0), a quarter turn about z and tiling (2,3,1), the point (1,0,0)
// becomes (0,3,0) + (0,1,0) = (0,4,0).
Affine43 xyz_placement_matrix(VVector offset, VVector angle, VVector tiling) {
  Affine43 m;
  affine_identity(&m);
  affine_translate(&m, offset);
  affine_rotate_x(&m, angle.x);
  affine_rotate_y(&m, angle.y);
  affine_rotate_z(&m, angle.z);
  affine_scale(&m, tiling);
  return m;
}

void xyz_update_placement(XYZGeneratorThreadData* td, VVector offset, VVector angle,
                          VVector tiling) {
  if (!same(td->cached_offset, offset)) {
    td->cached_offset = offset;
    td->matrix_valid = 0;
  }
  if (!same(td->cached_angle, angle)) {
    td->cached_angle = angle;
    td->matrix_valid = 0;
  }
  if (!same(td->cached_tiling, tiling)) {
    td->cached_tiling = tiling;
    td->matrix_valid = 0;
  }
  if (td->matrix_valid) return;
  td->matrix_valid = 1;
  td->placement_matrix = xyz_placement_matrix(offset, angle, tiling);
  // Row 0 is the image of a unit step along the unplaced x axis, so normalising keeps its
  // direction and drops its length.
  td->axis_x = unit_or_zero(td->placement_matrix.row[0]);
  td->axis_y = unit_or_zero(td->placement_matrix.row[1]);
  td->axis_z = unit_or_zero(td->placement_matrix.row[2]);
}

VREL_SHADER_VERSION(vrel_Utility_XYZGenerator, 2)
VREL_DESCRIBE_SHADER(vrel_Utility_XYZGenerator, kXYZGeneratorParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_Utility_XYZGenerator(VColor* result, VState* state, XYZGeneratorParams* p,
                                            void* arg) {
  using vrel::ev;
  const auto* request = static_cast<const RequestRecord*>(arg);
  XYZGeneratorThreadData* td = generator_thread_data(state);
  const int system = ev(state, &p->coordinate_system);
  const int source = coordinate_source(state, request);

  const VVector point =
      unplaced_point(state, td, system, ev(state, &p->map_channel), source, request);
  xyz_update_placement(td, ev(state, &p->offset), ev(state, &p->angle), ev(state, &p->tiling));
  const VVector placed = affine_transform_point(td->placement_matrix, point);
  *result = VColor{placed.x, placed.y, placed.z, 1.0f};

  auto* coord = static_cast<XYZCoordRequest*>(state->user);
  // The size is tested before the marker is read, so a smaller user block is not read as a
  // request. The colour is already written by then.
  if (!coord || state->user_size != kCoordRequestSize || coord->marker != kXYZCoordMarker) return 1;
  const unsigned flags = coord->flags & 0xffu;
  if (flags & kXYZCoordFootprint) {
    // Transformed as a vector, because a width must not pick up the offset. Blur is applied after
    // placement: a placed width of 0.02 with blur 1.5 and blur offset 0.01 gives 0.04.
    const VVector w = affine_transform_vector(td->placement_matrix,
                                              unplaced_footprint(state, td, system, source));
    const float blur = ev(state, &p->blur), blur_offset = ev(state, &p->blur_offset);
    coord->footprint =
        VVector{blur * w.x + blur_offset, blur * w.y + blur_offset, blur * w.z + blur_offset};
  }
  if (flags & kXYZCoordAxes) {
    coord->axis_x = td->axis_x;
    coord->axis_y = td->axis_y;
    coord->axis_z = td->axis_z;
  }
  return 1;
}

VREL_EXPORT void vrel_Utility_XYZGenerator_exit(VState* state, XYZGeneratorParams* p) {
  // Moving the epoch on keeps screen derivatives remembered by a thread from matching hits in the
  // next scene.
  if (!p) texspace_scene_changed();
  vrel::exit_thread_data(state, p, kFile, __LINE__);
}
