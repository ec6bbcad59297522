// Texture-space utilities: the geometry the coordinate generators are built
// from. For the current sample they give the texture coordinates and camera
// positions of the hit triangle's vertices, the screen derivatives of its
// barycentric weights, the footprints and surface bases derived from them,
// the texture space of a map channel, per-source points and the space
// conversions, and the affine-matrix helpers of the placement transforms.
//
// Every query is asked relative to a coordinate source (the request record's
// `coordinate_space`, CoordinateSpace in vrel/texture_requests.h): the hit
// surface, no surface, or the surface an environment or secondary ray was
// shot from. All functions are pure functions of the state and the context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"
#include "vrel/texture_requests.h"

// ---------------------------------------------------------------------------
// Affine matrices: rows 0 to 2 are the images of the x, y and z axes, row 3
// the translation. Points are row vectors: p maps to
// p.x row0 + p.y row1 + p.z row2 + row3; a vector omits row 3.

struct Affine43 {
  VVector row[4];
};
static_assert(sizeof(Affine43) == 48);

void affine_identity(Affine43* m);
void affine_translate(Affine43* m, VVector t);
// The rotations act on every row, the translation included.
void affine_rotate_x(Affine43* m, float angle);
void affine_rotate_y(Affine43* m, float angle);
void affine_rotate_z(Affine43* m, float angle);
// Rows 0 to 2 multiplied component-wise by s; the translation is kept.
void affine_scale(Affine43* m, VVector s);
VVector affine_row(const Affine43& m, int k);
VVector affine_column(const Affine43& m, int k);
void affine_set_row(Affine43* m, int k, VVector v);
VVector affine_transform_point(const Affine43& m, VVector p);
VVector affine_transform_vector(const Affine43& m, VVector v);
// A footprint carried through the 3 x 3 part: per output component k, the
// sum over j of |w[j] row_j[k]|.
VVector affine_transform_width(const Affine43& m, VVector w);
// Inverse by cofactors; a singular 3 x 3 part uses 10000000 in place of
// 1 / determinant so that the result stays finite.
Affine43 affine_inverse(const Affine43& m);

// 0, 1 or 2 for the component of largest magnitude (ties go to the later
// axis), 3 when all three are zero.
int dominant_axis(VVector v);

// The weights (1 - b1 - b2, b1, b2) with target - o = b1 (p - o) + b2 (q - o),
// solved in the coordinate plane that drops the dominant axis of the
// triangle's normal; (1, 0, 0) for a triangle without area.
VVector barycentric_in_triangle(VVector o, VVector p, VVector q, VVector target);

// ---------------------------------------------------------------------------
// Context, one per coordinate generator's thread data.

struct TextureSpaceContext {
  int32_t use_raster_hook;   // take the pixel derivatives from the "KEY_9" raster hook
  int32_t channel_fallback;  // a channel missing from the object's table tries channel 1
  float pixel_scale_x;       // horizontal screen scale, pixels per camera unit
  float pixel_scale_y;       // vertical screen scale
};
static_assert(sizeof(TextureSpaceContext) == 16);

// Fills the context from the scene data and the camera.
void texspace_context_init(VState* state, TextureSpaceContext* ctx);

// Forgets the screen derivatives kept from the hits of an earlier scene.
// The coordinate generators call it as a render starts and ends.
void texspace_scene_changed();

// ---------------------------------------------------------------------------
// Hooks through which another module sharing the renderer (a baking tool, for
// example) supplies the hit triangle's vertex data. This library never sets
// them.

// Shader-state key "KEY_8": per texture space, a function writing the texture
// coordinates of the triangle's three vertices, and its user pointer.
using TexCoordHookFn = VBool (*)(void* user, VState* state, int32_t texture_space, VVector* a,
                                 VVector* b, VVector* c);
constexpr int kTexCoordHookSpaces = 64;
struct TexCoordHookTable {
  TexCoordHookFn function[kTexCoordHookSpaces];  // null: the renderer's vertex data
  void* user[kTexCoordHookSpaces];
};
static_assert(sizeof(TexCoordHookTable) == 128 * sizeof(void*));
static_assert(offsetof(TexCoordHookTable, user) == 64 * sizeof(void*));

// Shader-state key "KEY_9": the triangle's vertices in camera space and in
// raster space (only x and y of the latter are read).
using VertexHookFn = void (*)(void* user, VState* state, VVector* a, VVector* b, VVector* c);
struct VertexHookRecord {
  VertexHookFn camera_vertices;
  VertexHookFn raster_vertices;
  void* user;
};
static_assert(sizeof(VertexHookRecord) == 3 * sizeof(void*));

constexpr const char* kTexCoordHookKey = "KEY_8";
constexpr const char* kVertexHookKey = "KEY_9";

// ---------------------------------------------------------------------------
// Vertex data and screen derivatives.

// The texture coordinates of texture space `space` at the three vertices;
// all zero when there are none.
void triangle_texture_vertices(VState* state, int space, VVector out[3]);
// The three vertex positions in camera space; all zero when there are none.
void triangle_camera_vertices(VState* state, VVector out[3]);

// Partial derivatives of the barycentric weights b1 and b2 (of vertices 1 and
// 2) with respect to the screen offsets X and Y.
struct BaryDerivatives {
  float db1_dx, db1_dy, db2_dx, db2_dy;
};

// From the raster-space vertices of the "KEY_9" hook; false when the hook is
// absent (or has no raster function).
bool raster_hook_derivatives(VState* state, BaryDerivatives* out);
BaryDerivatives barycentric_raster_derivatives(VState* state, const TextureSpaceContext& ctx);

// The pure forms of the derivatives, on explicit vertices.
BaryDerivatives raster_vertex_derivatives(VVector a, VVector b, VVector c);
BaryDerivatives orthographic_derivatives(const VVector p[3], float pixel_scale_x,
                                         float pixel_scale_y);
// `normal` chooses the eliminated axis, `depth` is the camera-space z of the
// shaded point and (x0, y0) the sample's screen offsets.
BaryDerivatives perspective_derivatives(const VVector p[3], VVector normal, float depth, float x0,
                                        float y0, float pixel_scale_x, float pixel_scale_y);
// The 4 x 4 row-vector rotation that carries the unit direction d onto the
// unit direction da (a point reflection when they are opposite).
void unfolding_rotation(VVector d, VVector da, float m[16]);

// ---------------------------------------------------------------------------
// Footprints and bases. `source` is a CoordinateSpace value; a texture space
// of -1 (no such channel) yields zero.

VVector texture_coord_filter_width(VState* state, const TextureSpaceContext& ctx, int source,
                                   int space);
VVector object_position_filter_width(VState* state, const TextureSpaceContext& ctx, int source);
VVector camera_position_filter_width(VState* state, const TextureSpaceContext& ctx, int source);
void camera_position_derivatives(VState* state, const TextureSpaceContext& ctx, VVector* ddx,
                                 VVector* ddy);
float normal_variation(VState* state, const TextureSpaceContext& ctx);
// Unit camera-space vectors along increasing u, v and w of the texture space.
void texture_basis_vectors(VState* state, const TextureSpaceContext& ctx, int source, int space,
                           VVector out[3]);
// The unnormalised texture-space triangle normal (T1 - T0) x (T2 - T1).
VVector texture_face_normal(VState* state, const TextureSpaceContext& ctx, int source, int space);

float environment_normal_width(VState* state, const TextureSpaceContext& ctx, int source);
float environment_pixel_width(VState* state, const TextureSpaceContext& ctx, int source);

// ---------------------------------------------------------------------------
// Map channels and per-source values.

enum MappingKind : int32_t {
  kMappingChannel = 0,      // an explicit map channel
  kMappingVertexColor = 2,  // the vertex-colour channel
};

// The texture space of a map channel, or -1 when the hit has none for it.
int map_channel_to_texture_space(VState* state, const TextureSpaceContext& ctx, int source,
                                 const RequestRecord* request, int kind, int channel);

VVector source_texture_coord(VState* state, int source, int index);
VVector source_object_point_normalised(VState* state, const TextureSpaceContext& ctx, int source);
VVector source_object_width_normalised(VState* state, const TextureSpaceContext& ctx, int source);
VVector source_point(VState* state, int source);
VVector source_object_point(VState* state, int source);
VVector source_screen_coord(VState* state, int source);
VVector source_screen_coord_sized(VState* state, int source, float width, float height);

// ---------------------------------------------------------------------------
// Space conversions from internal space (and back for vectors).

enum SpaceKind : int32_t { kSpaceWorld = 0, kSpaceCamera = 1, kSpaceObject = 2 };

VVector point_to_space(VState* state, VVector p, int source, int kind);

// The matrix of query `code` (camera or object to internal space) with each
// of its first three rows scaled to unit length, a zero row left as it is:
// the transform's rotation without its scale.
void unit_axes_matrix(VState* state, int code, float m[16]);
VVector vector_to_space(VState* state, VVector v, int source, int kind);
VVector vector_from_space(VState* state, VVector v, int source, int kind);
