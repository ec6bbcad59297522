// The UV coordinate generator: 2-D texture coordinates and their footprint
// for a texture mapped onto the surface or onto the environment, placed by
// offsets, tiling, rotation and noise. vrel_UVCoordinate returns them;
// vrel_base_UVGenerator, called with a texture's lookup request, completes
// the texture's lookup (tiling, mirroring, the outside of the unit square,
// box filtering) and, in bump mode, returns its intensity gradient with the
// surface directions of increasing u and v.
#include <cmath>

#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "texspace/uv_lookup.h"
#include "texspace/uv_lookup_callbacks.h"
#include "texspace/vrel_Utility_UVGenerator.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

constexpr char kFile[] = "vrel_Utility_UVGenerator";
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// A NaN angle differs even from itself, so it makes uv_update_placement rebuild the matrices on
// each call instead of keeping old ones.
bool same_angle(float a, float b) { return a == b; }

// Decides whether the cached matrices still fit. The 16 matrix elements are compared only when
// both sides have a node matrix, since without one their contents play no part.
bool same_inputs(const PlacementInputs& a, const PlacementInputs& b) {
  if (!same_angle(a.angle_u, b.angle_u) || !same_angle(a.angle_v, b.angle_v) ||
      !same_angle(a.angle_w, b.angle_w))
    return false;
  if (a.axis_plane != b.axis_plane || a.environment != b.environment) return false;
  if (a.has_node_matrix != b.has_node_matrix) return false;
  if (a.has_node_matrix)
    for (int k = 0; k < 16; ++k)
      if (!(a.node_matrix[k] == b.node_matrix[k])) return false;
  return true;
}

// The placement matrix of a node: its texture matrix is stored for column
// vectors (translation in the fourth column) and maps texture space to the
// object, so its transpose is inverted.
Affine43 node_placement(const float* m) {
  Affine43 a;
  // Row k takes column k of `m`, which is the transposition; the bottom row of `m` is not read.
  for (int k = 0; k < 3; ++k) a.row[k] = VVector{m[0 * 4 + k], m[1 * 4 + k], m[2 * 4 + k]};
  a.row[3] = VVector{m[0 * 4 + 3], m[1 * 4 + 3], m[2 * 4 + 3]};
  return affine_inverse(a);
}

// Permutes the rows so that the matrix also does the axis swap. On an identity matrix kAxisVW
// turns (x, y, z) into (y, z, x) and kAxisWU into (z, x, y), the same swaps uv_placement_transform
// makes by hand when no matrix is active. Other values of `axis_plane` change nothing.
void reorder_axis_plane(Affine43* m, int32_t axis_plane) {
  // A copy is needed because each row is overwritten while another still has to be read.
  const Affine43 o = *m;
  if (axis_plane == kAxisVW) {
    m->row[0] = o.row[2];
    m->row[1] = o.row[0];
    m->row[2] = o.row[1];
  } else if (axis_plane == kAxisWU) {
    m->row[0] = o.row[1];
    m->row[1] = o.row[2];
    m->row[2] = o.row[0];
  }
}

// Each octave doubles the frequency and halves the weight: three levels give |n(x)| + |n(2x)| / 2
// + |n(4x)| / 4. The sum is never negative, and zero or fewer levels give 0.
float octave_sum_1d(float x, int levels) {
  float sum = 0.0f, scale = 1.0f;
  for (int k = 0; k < levels; ++k, scale *= 2.0f)
    sum += std::fabs(lattice_noise_1d(x * scale)) / scale;
  return sum;
}

float octave_sum_2d(float x, float y, int levels) {
  float sum = 0.0f, scale = 1.0f;
  for (int k = 0; k < levels; ++k, scale *= 2.0f)
    sum += std::fabs(lattice_noise_2d(x * scale, y * scale)) / scale;
  return sum;
}

}  // namespace

// Keeps the thread's placement matrices in step with the inputs and rebuilds them only when an
// input has changed or the cache was marked invalid. It must run before anything that reads the
// matrices or the sine and cosine of the w angle.
void uv_update_placement(UVGeneratorThreadData* td, const PlacementInputs& in,
                         bool ignore_transforms) {
  if (ignore_transforms) {
    affine_identity(&td->texture_matrix);
    affine_identity(&td->inverse_matrix);
    td->matrix_active = 0;
    // The identities written here do not belong to `built_from`, so the cache is marked invalid
    // and the next call that honours transforms rebuilds even with equal inputs.
    td->matrix_valid = 0;
    return;
  }
  if (!same_inputs(td->built_from, in)) {
    td->built_from = in;
    td->matrix_valid = 0;
  }
  if (td->matrix_valid) return;
  td->matrix_valid = 1;
  td->sin_angle_w = std::sin(in.angle_w);
  td->cos_angle_w = std::cos(in.angle_w);
  // Stays 0 when there is neither a node matrix nor a rotation; the transform then only swaps axes
  // instead of multiplying by a matrix.
  td->matrix_active = 0;
  if (in.has_node_matrix) {
    td->texture_matrix = node_placement(in.node_matrix);
    td->matrix_active = 1;
  } else {
    affine_identity(&td->texture_matrix);
  }
  if (in.angle_u != 0.0f || in.angle_v != 0.0f || in.angle_w != 0.0f) {
    affine_rotate_x(&td->texture_matrix, in.angle_u);
    affine_rotate_y(&td->texture_matrix, in.angle_v);
    affine_rotate_z(&td->texture_matrix, in.angle_w);
    td->matrix_active = 1;
  }
  // The inverse is taken after the rotations and the reordering, so that it undoes all of them;
  // bump_basis and planar_back_face take their directions from it.
  if (!in.environment) reorder_axis_plane(&td->texture_matrix, in.axis_plane);
  td->inverse_matrix = affine_inverse(td->texture_matrix);
}

// Moves the coordinates to the pivot, rotates or swaps axes, moves them back and then tiles. With
// u = 0.75, offset 0.25, tiling 2 and no rotation: 0.75 - 0.5 - 0.25 = 0, plus 0.5 is 0.5, times 2
// is 1. The footprint is a width, so offsets and the pivot do not touch it.
void uv_placement_transform(const UVGeneratorParams& p, const UVGeneratorThreadData& td,
                            bool ignore_transforms, VVector* uvw, VVector* fp) {
  if (ignore_transforms) return;
  // Rotation turns about the centre of the unit square, or about the origin under real-world
  // scale.
  const float pc = p.real_world_scale ? 0.0f : 0.5f;
  uvw->x -= pc + p.offset_u;
  uvw->y -= pc + p.offset_v;
  uvw->z -= pc;
  // Environments use only the rotation about w, in the plane; the matrix and the axis plane are
  // not applied to their coordinates.
  if (p.environment_mapping) {
    if (td.sin_angle_w != 0.0f) {
      const float s = td.sin_angle_w, c = td.cos_angle_w;
      const VVector t = *uvw, f = *fp;
      uvw->x = t.x * c + t.y * s;
      uvw->y = t.y * c - t.x * s;
      // The rotated footprint is the box that encloses the turned one, hence the absolute values:
      // a quarter turn makes (0.1, 0.2) into (0.2, 0.1).
      fp->x = std::fabs(f.x * c) + std::fabs(f.y * s);
      fp->y = std::fabs(f.y * c) + std::fabs(f.x * s);
    }
  } else if (!td.matrix_active) {
    const VVector t = *uvw, f = *fp;
    if (p.axis_plane == kAxisVW) {
      *uvw = VVector{t.y, t.z, t.x};
      *fp = VVector{f.y, f.z, f.x};
    } else if (p.axis_plane == kAxisWU) {
      *uvw = VVector{t.z, t.x, t.y};
      *fp = VVector{f.z, f.x, f.y};
    }
  } else {
    *uvw = affine_transform_vector(td.texture_matrix, *uvw);
    *fp = affine_transform_width(td.texture_matrix, *fp);
  }
  // Only the pivot is added back; the offset stays in. Tiling follows and so scales about 0, not
  // about the pivot.
  uvw->x += pc;
  uvw->y += pc;
  uvw->z += pc;
  if (p.tiling_u != 1.0f) {
    uvw->x *= p.tiling_u;
    // A negative tiling flips the coordinate, but a width has to stay positive.
    fp->x = std::fabs(fp->x * p.tiling_u);
  }
  if (p.tiling_v != 1.0f) {
    uvw->y *= p.tiling_v;
    fp->y = std::fabs(fp->y * p.tiling_v);
  }
}

// Shifts u by noise taken along v and v by noise taken along u. As the octave sums are never
// negative, the sign of the amount alone sets the direction of the shift. The footprint is left as
// it was.
void uv_noise_distortion(const UVGeneratorParams& p, VVector* uvw) {
  const float s = p.noise_size;
  // The size is a divisor below, so 0 means no distortion.
  if (s == 0.0f) return;
  const int levels = p.noise_levels < kMaxNoiseOctaves ? p.noise_levels : kMaxNoiseOctaves;
  // With an amount of 1 an octave sum of 0.5 moves the coordinate by 0.05.
  const float amount = p.noise_amount * 0.1f;
  // Both are saved first, so that the noise for v uses the undistorted u.
  const float u = uvw->x, v = uvw->y;
  if (p.noise_animated) {
    uvw->x = u + octave_sum_2d(v / s, p.noise_phase, levels) * amount;
    uvw->y = v + octave_sum_2d(u / s, p.noise_phase, levels) * amount;
  } else {
    uvw->x = u + octave_sum_1d(v / s, levels) * amount;
    uvw->y = v + octave_sum_1d(u / s, levels) * amount;
  }
}

// Maps a direction to the unit square and turns its angular width `g` into a footprint. For types
// it does not project it returns false and writes neither output.
bool environment_projection(int type, VVector d, float g, VVector* uvw, VVector* fp) {
  // Rounding can leave a unit direction's z a hair beyond 1.
  const float z = std::fmin(std::fmax(d.z, -1.0f), 1.0f);
  // The direction (0, -1, 0) lands at u = 0.5 and (1, 0, 0) at 0.75; the seam between 1 and 0 lies
  // at (0, 1, 0).
  const float u = std::atan2(d.x, -d.y) / kTwoPi + 0.5f;
  switch (type) {
    case kEnvSpherical: {
      *uvw = VVector{u, std::asin(z) / kPi + 0.5f, 0.0f};
      // The footprint widens towards the poles, from g / (1.1 pi) at the horizon to g / (0.1 pi)
      // at a pole. The 0.1 keeps the divisor above zero there.
      const float f = g / ((1.0f - d.z * d.z + 0.1f) * kPi);
      *fp = VVector{f, f, f};
      return true;
    }
    case kEnvCylindrical: {
      const float r = std::sqrt(d.x * d.x + d.y * d.y);
      float v;
      // Directions steeper than 45 degrees fall on the caps, the rest on the side. Straight down
      // is v = 0, the horizon 0.5 and straight up 1; cap and side meet at 0.25 and 0.75, so v has
      // no jump.
      if (r < std::fabs(d.z))
        v = d.z > 0.0f ? 1.0f - (r / d.z) * 0.25f : (r / d.z) * -0.25f;
      else if (r == 0.0f)
        v = 0.5f;  // no direction at all
      else
        v = (d.z / r + 2.0f) * 0.25f;
      *uvw = VVector{u, v, 0.0f};
      const float f = g / kPi;
      *fp = VVector{f, f, f};
      return true;
    }
    case kEnvShrinkWrap: {
      const float a = std::atan2(d.x, -d.y);
      // The distance from the centre of the image: 0 straight up, 0.25 at the horizon and 0.5
      // straight down, so the whole rim of the circle is one direction.
      const float t = 0.5f - (std::asin(z) + kHalfPi) / kTwoPi;
      *uvw = VVector{std::cos(a) * t + 0.5f, std::sin(a) * t + 0.5f, 0.0f};
      // At the rim t = 0.5 and the divisor shrinks to 0.01, so the footprint is widest there; with
      // 1 in place of 1.01 it would be a division by zero.
      const float f = g / (1.01f - 4.0f * t * t) / kPi;
      *fp = VVector{f, f, f};
      return true;
    }
    default: return false;
  }
}

}  // namespace vrel

namespace {

using vrel::UVGeneratorParams;
using vrel::UVGeneratorThreadData;

// Resolves each parameter once into a plain copy. The code after begin_call reads only this copy,
// so a new field of UVGeneratorParams needs its own line here.
UVGeneratorParams evaluate(VState* state, UVGeneratorParams* p) {
  using vrel::ev;
  UVGeneratorParams q;
  q.environment_mapping = ev(state, &p->environment_mapping);
  q.environment_type = ev(state, &p->environment_type);
  q.map_channel = ev(state, &p->map_channel);
  q.surface_mapping = ev(state, &p->surface_mapping);
  q.show_on_back = ev(state, &p->show_on_back);
  q.offset_u = ev(state, &p->offset_u);
  q.tiling_u = ev(state, &p->tiling_u);
  q.tile_u = ev(state, &p->tile_u);
  q.mirror_u = ev(state, &p->mirror_u);
  q.offset_v = ev(state, &p->offset_v);
  q.tiling_v = ev(state, &p->tiling_v);
  q.tile_v = ev(state, &p->tile_v);
  q.mirror_v = ev(state, &p->mirror_v);
  q.angle_u = ev(state, &p->angle_u);
  q.angle_v = ev(state, &p->angle_v);
  q.angle_w = ev(state, &p->angle_w);
  q.axis_plane = ev(state, &p->axis_plane);
  q.wrapped_lookup = ev(state, &p->wrapped_lookup);
  q.blur = ev(state, &p->blur);
  q.blur_offset = ev(state, &p->blur_offset);
  q.noise_enabled = ev(state, &p->noise_enabled);
  q.noise_animated = ev(state, &p->noise_animated);
  q.noise_amount = ev(state, &p->noise_amount);
  q.noise_size = ev(state, &p->noise_size);
  q.noise_levels = ev(state, &p->noise_levels);
  q.noise_phase = ev(state, &p->noise_phase);
  q.real_world_scale = ev(state, &p->real_world_scale);
  q.screen_width = ev(state, &p->screen_width);
  q.screen_height = ev(state, &p->screen_height);
  return q;
}

// The block holds the cached matrices, the default request and the texture-space context, which
// the callback initialises.
UVGeneratorThreadData* generator_thread_data(VState* state) {
  return vrel::thread_block<UVGeneratorThreadData>(
      state, vrel::kFile, __LINE__,
      [state](UVGeneratorThreadData* td) { texspace_context_init(state, &td->context); });
}

// One call's view of the sample: the evaluated parameters, the thread's
// block, the request record in use and its coordinate source, and the
// scene's switches.
struct Call {
  VState* state;
  UVGeneratorThreadData* td;
  UVGeneratorParams q;
  // Not null once begin_call has run: it is the caller's request or the default one in the
  // thread's block.
  const RequestRecord* request;
  int source;
  bool ignore_transforms;
  bool y_up;
};

Call begin_call(VState* state, UVGeneratorParams* p, const RequestRecord* request) {
  Call c{state, generator_thread_data(state), evaluate(state, p), nullptr, 0, false, false};
  c.request = request ? request : &c.td->default_request;
  c.source = c.request->coordinate_space;
  // The scene data is held only while the two flags are copied, not for the rest of the call.
  ScopedSceneData sd(state);
  c.ignore_transforms = sd->GetIgnoreTextureTransformsFlag() != 0;
  c.y_up = sd->GetYUpFlag() != 0;
  return c;
}

void update_placement(const Call& c) {
  vrel::PlacementInputs in;
  in.angle_u = c.q.angle_u;
  in.angle_v = c.q.angle_v;
  in.angle_w = c.q.angle_w;
  in.axis_plane = c.q.axis_plane;
  in.environment = c.q.environment_mapping != 0;
  // With transforms ignored the inputs are not looked at, so the node is not queried.
  if (!c.ignore_transforms) {
    ScopedNodeData nd(c.state);
    const float* m = nd->GetTextureMatrix();
    // Without a matrix, or with a last element of 0, the node counts as having none and only the
    // angles apply.
    if (m && m[15] != 0.0f) {
      in.has_node_matrix = true;
      for (int k = 0; k < 16; ++k) in.node_matrix[k] = m[k];
    }
  }
  vrel::uv_update_placement(c.td, in, c.ignore_transforms);
}

// The texture space behind the map channel or vertex colour mapping, and -1 for other mappings,
// which have none.
int mapped_texture_space(const Call& c) {
  const int mapping = c.q.surface_mapping;
  if (mapping != vrel::kSurfaceMapChannel && mapping != vrel::kSurfaceVertexColor) return -1;
  return map_channel_to_texture_space(c.state, c.td->context, c.source, c.request, mapping,
                                      c.q.map_channel);
}

// A planar mapping faces away when its w axis, in camera space, points away
// from the shading normal.
bool planar_back_face(const Call& c) {
  // Row 2 of the inverse is the w axis in object space. It goes through internal space to camera
  // space, where the normal is converted too. The comparison is strict, so an axis at right angles
  // to the normal still counts as facing.
  VVector a = affine_row(c.td->inverse_matrix, 2);
  a = vector_from_space(c.state, a, c.source, kSpaceObject);
  a = vector_to_space(c.state, a, c.source, kSpaceCamera);
  VVector n;
  mi_vector_to_camera(c.state, &n, &c.state->normal);
  return vrel::dot(a, n) < 0.0f;
}

// Both footprints are kept because bump mode passes the unblurred one and the blurred one to the
// gradient.
struct Coordinates {
  VVector uvw{0.0f, 0.0f, 0.0f};
  VVector raw{0.0f, 0.0f, 0.0f};  // the footprint before blur
  VVector fp{0.0f, 0.0f, 0.0f};   // after blur
};

// Surface mappings; false for a sample on a hidden back face.
bool surface_coordinates(const Call& c, Coordinates* out) {
  const UVGeneratorParams& q = c.q;
  const bool any_repeat = q.tile_u || q.mirror_u || q.tile_v || q.mirror_v;
  // Repeating along either axis switches the back-face test off, just as `show_on_back` does.
  const bool test = !q.show_on_back && !any_repeat;
  VState* state = c.state;
  const TextureSpaceContext& ctx = c.td->context;
  switch (q.surface_mapping) {
    case vrel::kSurfaceMapChannel:
    case vrel::kSurfaceVertexColor: {
      // The test below reads `texture_matrix`, so update_placement must have run. Here a dot
      // product of exactly 0 is hidden as well.
      const int space = mapped_texture_space(c);
      if (test && vrel::dot(texture_face_normal(state, ctx, c.source, space),
                            affine_column(c.td->texture_matrix, 2)) <= 0.0f)
        return false;
      out->uvw = source_texture_coord(state, c.source, space);
      out->raw = texture_coord_filter_width(state, ctx, c.source, space);
      return true;
    }
    case vrel::kSurfaceObjectXYZ: {
      if (test && planar_back_face(c)) return false;
      const VVector p = source_object_point_normalised(state, ctx, c.source);
      const VVector w = source_object_width_normalised(state, ctx, c.source);
      // A factor just under one half keeps the ends off the tile edge: 1 gives 0.999 and -1 gives
      // 0.001, whereas exactly 1 would wrap to 0 when tiled.
      out->uvw = VVector{p.x * 0.499f + 0.5f, p.y * 0.499f + 0.5f, p.z * 0.499f + 0.5f};
      out->raw = VVector{w.x * 0.5f, w.y * 0.5f, w.z * 0.5f};
      return true;
    }
    case vrel::kSurfaceWorldXYZ: {
      if (test && planar_back_face(c)) return false;
      // World positions are used as they are, without normalising, so before tiling one world unit
      // spans one tile.
      out->uvw = point_to_space(state, source_point(state, c.source), c.source, kSpaceWorld);
      out->raw = vector_to_space(state, camera_position_filter_width(state, ctx, c.source),
                                 c.source, kSpaceWorld);
      return true;
    }
    // An unknown mapping counts as visible, with coordinates and footprint left at zero.
    default: return true;
  }
}

void environment_coordinates(const Call& c, Coordinates* out) {
  VState* state = c.state;
  const int type = c.q.environment_type;
  if (type == vrel::kEnvScreen || type == vrel::kEnvScreenSized) {
    const int w = c.q.screen_width, h = c.q.screen_height;
    // Explicit sizes apply only when both are positive; otherwise the sized type behaves like the
    // plain screen type.
    out->uvw = type == vrel::kEnvScreenSized && w > 0 && h > 0
                   ? source_screen_coord_sized(state, c.source, static_cast<float>(w),
                                               static_cast<float>(h))
                   : source_screen_coord(state, c.source);
    // The spacing of the finest samples in pixels: a maximum level of 2 gives 0.25 and -1 gives 2.
    // Dividing by the resolution turns it into a share of the image.
    const float level = 1.0f / std::exp2(static_cast<float>(state->options->max_sample_level));
    out->raw = VVector{level / static_cast<float>(state->camera->x_resolution),
                       level / static_cast<float>(state->camera->y_resolution), 0.0f};
    return;
  }
  VVector d = vector_to_space(state, state->dir, c.source, kSpaceWorld);
  // The projection takes z as the pole, so in a y-up scene the world's y is turned onto z: (0, 1,
  // 0) becomes (0, 0, 1).
  if (type == vrel::kEnvSpherical && c.y_up) d = VVector{d.x, -d.z, d.y};
  const TextureSpaceContext& ctx = c.td->context;
  const float g = std::fabs(environment_normal_width(state, ctx, c.source) +
                            environment_pixel_width(state, ctx, c.source));
  // The result is not checked: for an unknown type the coordinates and footprint stay zero.
  vrel::environment_projection(type, d, g, &out->uvw, &out->raw);
}

// Placement matrices, generation, placement transform, noise and blur.
Coordinates generate(const Call& c) {
  // Comes first because the back-face tests and the placement transform read the matrices.
  update_placement(c);
  Coordinates out;
  bool placed = true;
  if (c.q.environment_mapping) {
    environment_coordinates(c, &out);
  } else if (!surface_coordinates(c, &out)) {
    // A hidden back face is put outside the unit square. The test runs only when no axis repeats,
    // so a point lookup here gives (0, 0, 0, 0). Placement and noise are skipped, as they could
    // move the sample back inside.
    out.uvw.x = out.uvw.y = -0.2f;
    out.raw.x = out.raw.y = 0.0f;
    placed = false;
  }
  if (placed) {
    vrel::uv_placement_transform(c.q, *c.td, c.ignore_transforms, &out.uvw, &out.raw);
    if (c.q.noise_enabled) vrel::uv_noise_distortion(c.q, &out.uvw);
  }
  // A raw width of 0.02 with blur 1.5 and offset 0.01 becomes 0.04. The offset is added to a zero
  // width too, and z is not blurred.
  out.fp = VVector{c.q.blur * out.raw.x + c.q.blur_offset, c.q.blur * out.raw.y + c.q.blur_offset,
                   out.raw.z};
  return out;
}

// The state's coordinate request record, when it is the UV generator's.
UVCoordRequest* coordinate_record(VState* state) {
  auto* rec = static_cast<UVCoordRequest*>(state->user);
  // The user pointer may belong to some other shader, so the size is compared before the marker is
  // read from the block.
  if (!rec || state->user_size != kCoordRequestSize || rec->marker != kUVCoordMarker)
    return nullptr;
  return rec;
}

// Fills in only what the flags ask for; the footprint handed out is the blurred one. The
// directions are written by bump_basis instead.
void serve_coordinates(UVCoordRequest* rec, const Coordinates& co) {
  if (!rec) return;
  if (rec->flags & kUVCoordUVW) rec->uvw = co.uvw;
  if (rec->flags & kUVCoordFootprint) rec->footprint = co.fp;
}

// The surface directions of increasing u and v, in internal space.
void bump_basis(const Call& c, UVCoordRequest* rec) {
  VState* state = c.state;
  const UVGeneratorThreadData& td = *c.td;
  // Object mapping has no texture space to take a basis from; rows 0 and 1 of the inverse are the
  // u and v axes in object space.
  if (c.q.surface_mapping == vrel::kSurfaceObjectXYZ) {
    rec->u_direction =
        vector_from_space(state, affine_row(td.inverse_matrix, 0), c.source, kSpaceObject);
    rec->v_direction =
        vector_from_space(state, affine_row(td.inverse_matrix, 1), c.source, kSpaceObject);
    return;
  }
  VVector b[3];
  texture_basis_vectors(state, td.context, c.source, mapped_texture_space(c), b);
  // An environment without an active matrix matches neither branch below, so the directions
  // already in the record are what gets converted.
  VVector du = rec->u_direction, dv = rec->v_direction;
  if (td.matrix_active) {
    du = affine_transform_vector(td.inverse_matrix, b[0]);
    dv = affine_transform_vector(td.inverse_matrix, b[1]);
  } else if (!c.q.environment_mapping) {
    // Follows the axis swap of the placement: kAxisVW takes b[1] and b[2], kAxisWU takes b[2] and
    // b[0], anything else b[0] and b[1].
    const int first =
        c.q.axis_plane == vrel::kAxisVW ? 1 : (c.q.axis_plane == vrel::kAxisWU ? 2 : 0);
    du = b[first];
    dv = b[(first + 1) % 3];
  }
  rec->u_direction = vector_from_space(state, du, c.source, kSpaceCamera);
  rec->v_direction = vector_from_space(state, dv, c.source, kSpaceCamera);
}

// The lookup request of one of this library's textures, or null: a request
// whose callbacks are not the library's own is no request at all.
UVLookupRequest* library_request(void* arg) {
  auto* r = static_cast<UVLookupRequest*>(arg);
  // The marker is tested first, since the callback fields mean something only in a lookup request.
  if (!r || r->marker != kUVLookupMarker) return nullptr;
  if (!vrel::is_library_point_lookup(r->point_lookup) ||
      !vrel::is_library_box_lookup(r->box_lookup))
    return nullptr;
  return r;
}

// Tile and mirror may both be set for one axis; the lookups test tile first, so it wins.
vrel::UVWrap wrap_of(const UVGeneratorParams& q) {
  vrel::UVWrap w;
  w.tile_u = q.tile_u != 0;
  w.mirror_u = q.mirror_u != 0;
  w.tile_v = q.tile_v != 0;
  w.mirror_v = q.mirror_v != 0;
  w.wrapped = q.wrapped_lookup != 0;
  return w;
}

// The texture's colour at (u, v), box-filtered over (wu, wv) when the
// request asks for it.
VColor texture_lookup(const Call& c, UVLookupRequest* r, float u, float v, float wu, float wv) {
  const vrel::UVWrap wrap = wrap_of(c.q);
  VState* state = c.state;
  if (r->filtered) {
    // A request for filtering without a box callback gives transparent black; it does not fall
    // back to the point callback.
    if (!r->box_lookup) return VColor{0.0f, 0.0f, 0.0f, 0.0f};
    return vrel::box_filtered_lookup(wrap, u, v, wu, wv,
                                     [&](float cu, float cv, float bu, float bv) {
                                       // Starts at zero, so a callback that writes nothing
                                       // contributes transparent black. A box split on both axes
                                       // brings four calls, each with its own `out`.
                                       VColor out{0.0f, 0.0f, 0.0f, 0.0f};
                                       r->box_lookup(&out, state, r, cu, cv, bu, bv);
                                       return out;
                                     });
  }
  if (!r->point_lookup) return VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return vrel::unfiltered_lookup(wrap, u, v, [&](float pu, float pv) {
    VColor out{0.0f, 0.0f, 0.0f, 0.0f};
    r->point_lookup(&out, state, r, pu, pv);
    return out;
  });
}

void bump_mode(VColor* result, const Call& c, UVLookupRequest* r) {
  UVCoordRequest* rec = coordinate_record(c.state);
  // The basis reads the placement matrices, so they are brought up to date
  // for this sample first.
  update_placement(c);
  // The directions are worked out only on request, and the record is optional: without it the
  // gradient is still returned.
  if (rec && (rec->flags & kUVCoordDirections)) bump_basis(c, rec);
  // Runs update_placement again, which normally finds its inputs unchanged and returns early.
  const Coordinates co = generate(c);
  const float wu = co.fp.x, wv = co.fp.y;
  // The gradient comes from the average of r, g and b at positions uv_bump_gradient chooses; each
  // lookup uses the same blurred widths.
  const VVector g = vrel::uv_bump_gradient(
      co.uvw.x, co.uvw.y, co.raw.x, co.raw.y, wu, wv,
      [&](float u, float v) { return vrel::rgb_average(texture_lookup(c, r, u, v, wu, wv)); });
  *result = VColor{g.x, g.y, 0.0f, 0.0f};
  serve_coordinates(rec, co);
}

}  // namespace

VREL_SHADER_VERSION(vrel_UVCoordinate, 3)
VREL_SHADER_VERSION(vrel_base_UVGenerator, 3)
VREL_DESCRIBE_SHADER(vrel_base_UVGenerator, vrel::kUVGeneratorParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_base_UVGenerator_init(VState* state, UVGeneratorParams* p, VBool* inst_init) {
  // Only the call without parameters, made for the shader as a whole, does the setup; calls for
  // single instances return at once.
  if (p) return;
  *inst_init = 1;
  texspace_scene_changed();
  vrel::noise_tables_init(state);
}

VREL_EXPORT void vrel_UVCoordinate_init(VState* state, UVGeneratorParams* p, VBool* inst_init) {
  vrel_base_UVGenerator_init(state, p, inst_init);
}

VREL_EXPORT void vrel_base_UVGenerator_exit(VState* state, UVGeneratorParams* p) {
  // Mirrors init: the scene-wide step belongs to the call without parameters, while the thread
  // data is handed on in both cases.
  if (!p) texspace_scene_changed();
  vrel::exit_thread_data(state, p, vrel::kFile, __LINE__);
}

VREL_EXPORT void vrel_UVCoordinate_exit(VState* state, UVGeneratorParams* p) {
  vrel_base_UVGenerator_exit(state, p);
}

// Two vectors of three floats, 24 bytes; the field list below describes the same layout to the
// host.
struct UVCoordinateResult {
  VVector uvw;
  VVector footprint;
};
static_assert(sizeof(UVCoordinateResult) == 24);
VREL_DESCRIBE(kUVCoordinateResultFields, UVCoordinateResult, VREL_FIELD(uvw, Vector),
              VREL_FIELD(footprint, Vector));
VREL_DESCRIBE_SHADER(vrel_UVCoordinate, vrel::kUVGeneratorParamFields, kUVCoordinateResultFields);

VREL_EXPORT VBool vrel_UVCoordinate(UVCoordinateResult* result, VState* state, UVGeneratorParams* p,
                                    void*) {
  // There is no lookup request here, so the default request supplies the coordinate space.
  const Call c = begin_call(state, p, nullptr);
  const Coordinates co = generate(c);
  result->uvw = co.uvw;
  result->footprint = co.fp;
  return 1;
}

VREL_EXPORT VBool vrel_base_UVGenerator(VColor* result, VState* state, UVGeneratorParams* p,
                                        void* arg) {
  // Null for a foreign or missing argument, in which case the shader returns plain coordinates.
  UVLookupRequest* r = library_request(arg);
  const Call c = begin_call(state, p, r ? r->caller_request : nullptr);
  if (!r) {
    const Coordinates co = generate(c);
    // The coordinates travel in r, g and b; alpha is not written.
    result->r = co.uvw.x;
    result->g = co.uvw.y;
    result->b = co.uvw.z;
    return 1;
  }
  // A texture called without a request of its own is treated as a colour lookup. Kinds other than
  // colour and mono go to bump mode.
  const int32_t kind = r->caller_request ? r->caller_request->request_kind : kRequestColor;
  if (kind != kRequestColor && kind != kRequestMono) {
    bump_mode(result, c, r);
    return 1;
  }
  const Coordinates co = generate(c);
  *result = texture_lookup(c, r, co.uvw.x, co.uvw.y, co.fp.x, co.fp.y);
  // A colour or mono lookup also reports its coordinates and footprint if the texture installed a
  // record; with none this does nothing.
  serve_coordinates(coordinate_record(state), co);
  return 1;
}
