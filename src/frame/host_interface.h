// The renderer's shader interface as this library sees it: basic types, the
// renderer state, the shader record used by parameter evaluation, the codes
// passed to queries and calls, and the renderer functions. The module links
// against none of these functions; they are resolved when the renderer loads
// the module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VREL_HOST_C extern "C"
#else
#define VREL_HOST_C
#endif

// ---------------------------------------------------------------------------
// Basic types (32-bit fields throughout, as laid out in parameter blocks).

typedef int32_t VBool;
typedef uint32_t VTag;

typedef struct VColor {
  float r, g, b, a;
} VColor;

typedef struct VVector {
  float x, y, z;
} VVector;

// Row-vector 4 x 4 matrix, translation in the fourth row (elements 12..14).
typedef float VMatrix[16];

// An opaque lock handle.
typedef struct VLockImpl* VLock;

// ---------------------------------------------------------------------------
// Codes.

// Ray types, the state's `type` field.
enum VRayType {
  VRAY_EYE = 0,
  VRAY_TRANSPARENT = 1,
  VRAY_REFLECT = 2,
  VRAY_REFRACT = 3,
  VRAY_LIGHT = 4,
  VRAY_SHADOW = 5,
  VRAY_ENVIRONMENT = 6,
  VRAY_PHOTON_EMIT = 9,  // photon emission from a light (also 23 and 24)
  VRAY_FINALGATHER = 20,
  VRAY_LIGHTMAP = 22,
  VRAY_PHOTON_EMIT_2 = 23,
  VRAY_PHOTON_EMIT_3 = 24
};

// Shader (call) types: the type argument of the shader calls, and query 140.
enum VShaderType {
  VSHADER_LENS = 0,
  VSHADER_MATERIAL = 1,
  VSHADER_LIGHT = 2,
  VSHADER_SHADOW = 3,
  VSHADER_ENVIRONMENT = 4,
  VSHADER_VOLUME = 5,
  VSHADER_TEXTURE = 6,
  VSHADER_PHOTON = 7,
  VSHADER_DISPLACE = 9,
  VSHADER_OUTPUT = 10,
  VSHADER_ELEMENT = 12,
  VSHADER_LIGHTMAP = 13,
  VSHADER_PHOTONVOL = 14,
  VSHADER_CONTOUR = 16
};

// Database element types (mi_db_type).
enum VDbType {
  VDB_NONE = 0,
  VDB_MATERIAL = 2,
  VDB_FUNCTION = 3,
  VDB_USERDATA = 4,
  VDB_TEXT = 5,
  VDB_INSTANCE = 6,
  VDB_OBJECT = 7,
  VDB_LIGHT = 8,
  VDB_LIGHTPROFILE = 9,
  VDB_LIGHTPROFILE_DATA = 10,  // the measured data a light profile names
  VDB_IMAGE = 13
};

// Image type codes (the `type` field of an image record).
enum VImageType {
  VIMG_RGBA = 0,      // 8 bits per channel
  VIMG_RGBA_16 = 1,   // 16 bits per channel
  VIMG_RGB = 2,       // 8 bits per channel, alpha 1
  VIMG_RGB_16 = 3,    // 16 bits per channel, alpha 1
  VIMG_RGBA_FP = 13,  // 32-bit float per channel
  VIMG_RGB_FP = 16    // 32-bit float per channel, alpha 1
};

// mi_query codes.
enum VQuery {
  VQ_INST_TRANSFORM = 4,
  VQ_INST_FALLOFF_DIST = 5,
  VQ_INST_ITEM = 7,
  VQ_LIGHT_GROUP_COUNT = 14,
  VQ_LIGHT_GROUP_MEMBER = 15,
  VQ_LIGHT_AREA = 24,
  VQ_LIGHT_ORIGIN = 31,
  VQ_LIGHT_AREA_R_EDGE_U = 33,
  VQ_LIGHT_AREA_R_EDGE_V = 34,
  VQ_LIGHT_AREA_D_NORMAL = 35,
  VQ_LIGHT_AREA_D_RADIUS = 36,
  VQ_LIGHT_AREA_S_RADIUS = 37,
  VQ_FUNC_SURFACE = 43,
  VQ_FUNC_DISPLACE = 44,
  VQ_FUNC_SHADOW = 45,
  VQ_FUNC_VOLUME = 46,
  VQ_FUNC_ENVIRONMENT = 47,
  VQ_FUNC_CONTOUR = 48,
  VQ_FUNC_PHOTON = 49,
  VQ_FUNC_PHOTONVOL = 50,
  VQ_FUNC_USERPTR = 51,
  VQ_FUNC_LOCK = 52,
  VQ_FUNC_NAME = 63,
  VQ_NUM_GLOBAL_LIGHTS = 70,
  VQ_GLOBAL_LIGHTS = 71,
  VQ_TRANS_INTERNAL_TO_CAMERA = 73,
  VQ_TRANS_CAMERA_TO_INTERNAL = 76,
  VQ_TRANS_OBJECT_TO_INTERNAL = 77,
  VQ_FALLOFF_DIST_STATE = 80,
  VQ_NUM_TEXTURES = 82,
  VQ_OBJ_BBOX_MIN = 94,
  VQ_OBJ_BBOX_MAX = 95,
  VQ_LIGHT_AREA_C_RADIUS = 96,
  VQ_LIGHT_AREA_C_AXIS = 97,
  VQ_INST_DATA = 102,
  VQ_INST_LIGHTS = 105,
  VQ_DATA_NEXT = 107,
  VQ_DATA_LABEL = 108,
  VQ_DATA_PARAM_SIZE = 109,
  VQ_OBJ_DATA = 114,
  VQ_FILTER_LIMITS = 116,
  VQ_FUNC_TLS_GET = 124,
  VQ_FUNC_TLS_SET = 126,
  VQ_FUNC_TLS_GETALL = 127,
  VQ_LIGHTPROFILE_PHI_MIN = 128,
  VQ_LIGHTPROFILE_PHI_MAX = 129,
  VQ_LIGHTPROFILE_COSTHETA_MIN = 130,
  VQ_LIGHTPROFILE_COSTHETA_MAX = 131,
  VQ_FUNC_CALLTYPE = 140,
  VQ_FINALGATHER_STATE = 142,
  VQ_FUNC_LIGHTMAP = 146,
  // This host's own: the bytes a user-data block really holds (its parameter
  // area and any data stored after it), to bound reads of trailing tables;
  // for a text element, its characters and the NUL after them.
  VQ_DATA_EXTENT = 300,
  // This host's own: the bytes of the current shader instance's parameter
  // area (its block and the array elements stored after it), as an int64_t,
  // to bound reads of array parameters.
  VQ_PARAM_EXTENT = 301,
  // This host's own: the bytes of the declared result of the shader
  // instance `tag`, as an int32_t, so that a caller never hands a callee a
  // buffer smaller than what it writes. Fails for a tag that is not a
  // shader instance.
  VQ_FUNC_RESULT_SIZE = 302,
  // This host's own: whether the function address passed as `extra` lies in
  // the code of the renderer, its program or a shader module it loaded, as
  // an int32_t, so that a shader calls back only into code the renderer
  // vouches for.
  VQ_CODE_ADDRESS = 320
};

// mi_tri_vectors selectors.
enum VTriSelect { VTRI_NORMAL = 'n', VTRI_POINT = 'p', VTRI_TEXTURE = 't' };

// Shader-state lifetimes.
enum VShaderStateLifetime { VSS_LIFETIME_EYERAY = 1, VSS_LIFETIME_SAMPLE = 2 };

// ---------------------------------------------------------------------------
// The leading fields of an image element, what mi_db_access returns for an
// image tag. Texels are read with mi_img_get_color; the renderer keeps the
// rest of the image behind these fields.

typedef struct VImageRecord {
  int32_t filter;       // > 0: the image carries the renderer's own pyramid
  int32_t level_count;  // levels of that pyramid above full resolution
  int32_t type;         // VImageType
  int32_t width;
  int32_t height;
  int32_t reserved[3];
} VImageRecord;

// ---------------------------------------------------------------------------
// Light profiles: what mi_db_access returns for a light-profile tag
// (VDB_LIGHTPROFILE), and for the data element it names
// (VDB_LIGHTPROFILE_DATA). Values are read with mi_lightprofile_value.

enum VLightProfileFormat { VLP_FORMAT_IES = 1 };

// Photometric types of an IES profile, as its files number them.
enum VLightProfileType { VLP_TYPE_C = 1, VLP_TYPE_B = 2, VLP_TYPE_A = 3 };

typedef struct VLightProfile {
  int32_t magic;   // the renderer's own mark of a profile it made
  int32_t format;  // VLightProfileFormat
  int32_t reserved[6];
  VTag data;  // the data element (VDB_LIGHTPROFILE_DATA)
  int32_t reserved2[3];
} VLightProfile;

typedef struct VLightProfileData {
  char name[128];  // the file the profile was read from, cut to fit
  int32_t lamps;
  float lumens_per_lamp;  // -1 for absolute photometry
  float candela_multiplier;
  float ballast_factor;
  float ballast_lamp_factor;
  float input_watts;
  int32_t vertical_count;
  int32_t horizontal_count;
  int32_t units;             // 1 feet, 2 metres
  int32_t photometric_type;  // VLightProfileType
  float width, length, height;
  int32_t tilt_geometry;  // 0 without tilt data, else the lamp-to-luminaire geometry 1..3
  float peak_candela;     // the largest value, multipliers applied
  int32_t reserved[5];
} VLightProfileData;

#ifdef __cplusplus
static_assert(offsetof(VLightProfile, format) == 4 && offsetof(VLightProfile, data) == 32,
              "the light-profile record's layout is fixed");
static_assert(offsetof(VLightProfileData, photometric_type) == 164,
              "the light-profile data's layout is fixed");
#endif

// ---------------------------------------------------------------------------
// Records reached through the state.

typedef struct VCamera {
  VBool orthographic;
  float focal;
  float aperture;
  float aspect;
  int32_t x_resolution;
  int32_t y_resolution;
  float x_offset;
  float y_offset;
  VTag environment;  // the camera's environment shader, 0 when none
  float clip_near;
  float clip_far;
  int32_t reserved[5];
} VCamera;

typedef struct VOptions {
  VTag userdata;             // first block of the scene's user data, 0 when none
  int32_t max_sample_level;  // maximum sampling level as an exponent (2^L samples)
  int32_t min_sample_level;
  int32_t reflection_depth;  // maximum reflection depth
  int32_t refraction_depth;  // maximum refraction depth
  int32_t trace_depth;       // maximum sum of both
  VBool trace;               // ray tracing enabled
  VBool shadow;              // shadows enabled
  int32_t reserved[8];
} VOptions;

// The part of a shader instance that parameter evaluation reads. The
// renderer keeps its own bookkeeping behind it.
typedef struct VShaderRecord {
  uint8_t has_attachments;  // 1 when any parameter is attached to a shader
  uint8_t pad[3];
  int32_t attach_offset;  // byte offset from a parameter to its attachment tag
} VShaderRecord;

// Attachment tags 0 and VATTACH_NONE both mean "read in place".
#define VATTACH_NONE ((int32_t)-2)

typedef struct VState VState;

struct VState {
  // Scene.
  VCamera* camera;
  VOptions* options;
  VLock global_lock;  // the global shader lock, usable in init and exit too

  // Sample and ray tree.
  float raster_x, raster_y;
  VState* parent;     // the state of the ray that spawned this one, null at the root
  VState* child;      // filled by probe rays
  int32_t type;       // ray type (VRayType)
  int32_t call_type;  // type of the current shader call (query 140)
  int32_t reflection_level;
  int32_t refraction_level;
  VVector org;   // ray origin
  VVector dir;   // ray direction
  double dist;   // ray length
  float ior;     // index of refraction of the current medium
  float ior_in;  // index of refraction of the incoming medium

  // Shaders in effect.
  VTag material;
  VTag volume;
  VTag environment;
  VTag refraction_volume;

  // Hit.
  VTag instance;        // hit instance, 0 when nothing was hit
  VTag light_instance;  // light instance of a light call
  void* pri;            // hit primitive, null when no primitive was hit
  int32_t pri_idx;
  VVector point;        // intersection point (internal space)
  VVector normal;       // shading normal
  VVector normal_geom;  // geometric normal
  float dot_nd;         // cosine between normal and ray direction
  uint8_t inv_normal;   // normals were inverted to face the ray
  uint8_t pad0[3];
  float bary[3];      // barycentric coordinates of the hit
  VVector* tex_list;  // texture coordinates, one vector per texture space; may be null

  // Current shader, and the user record a caller installs for its callee.
  VShaderRecord* shader;
  void* user;
  int32_t user_size;
  int32_t pad1;
  void* cache;  // intersection cache, host-owned

  // Renderer bookkeeping for this sample (shader state, thread); opaque.
  void* host;
  int32_t reserved[8];
};

// The light list of an object instance (query 105 on the instance tag). Its
// entries are lights[start] .. lights[start + count - 1]: light instance
// tags, or groups of lights (query 14 on the entry gives the number of
// members, query 15 with the member index as extra argument each member).
typedef struct VLightList {
  const VTag* lights;
  int32_t start;
  int32_t count;
  VBool global_lights;  // the scene's global lights (queries 70, 71) light it too
  int32_t reserved;
} VLightList;

// The record the renderer passes as the fourth argument of the shaders it
// calls for a lightmap vertex (ray type VRAY_LIGHTMAP, call type
// VSHADER_LIGHTMAP).
typedef struct VLightmapVertex {
  VVector point;   // the vertex position, internal space
  VVector normal;  // the vertex normal
  int32_t vertex;  // index of the vertex in the lightmapped object
  int32_t object;  // index of the lightmapped object
} VLightmapVertex;

// ---------------------------------------------------------------------------
// Renderer functions.

// Parameter evaluation.
VREL_HOST_C void* mi_phen_eval(VState* state, void* param);

// Queries. `extra` is an optional second result or argument (query 127: the
// count; query 15: the member index).
VREL_HOST_C VBool mi_query(int code, VState* state, VTag tag, void* result, void* extra);

// Memory: zero-filled, never null.
VREL_HOST_C void* mi_mem_int_allocate(const char* file, int line, size_t size);
VREL_HOST_C void mi_mem_int_release(const char* file, int line, void* ptr);

// Shader calls.
VREL_HOST_C VBool mi_call_shader(void* result, int type, VState* state, VTag tag);
VREL_HOST_C VBool mi_call_shader_x(void* result, int type, VState* state, VTag tag, void* arg);

// Database.
VREL_HOST_C void* mi_db_access(VTag tag);
VREL_HOST_C void mi_db_unpin(VTag tag);
VREL_HOST_C int mi_db_type(VTag tag);

// Messages.
VREL_HOST_C void mi_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
VREL_HOST_C void mi_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Locks.
VREL_HOST_C void mi_init_lock(VLock* lock);
VREL_HOST_C void mi_delete_lock(VLock* lock);
VREL_HOST_C void mi_lock(VLock lock);
VREL_HOST_C void mi_unlock(VLock lock);

// Shader state, kept per sample and shared by the sample's ray tree. Setting a
// key with a null value and size 0 removes it. `size` may be null.
VREL_HOST_C void* mi_shaderstate_get(VState* state, const char* key, int* size);
VREL_HOST_C void mi_shaderstate_set(VState* state, const char* key, const void* value, int size,
                                    int lifetime);

// User frame buffers: writes the value at the sample's raster position.
VREL_HOST_C VBool mi_fb_put(VState* state, int buffer, const void* value);

// Tracing.
VREL_HOST_C VBool mi_trace_eye(VColor* result, VState* state, const VVector* origin,
                               const VVector* direction);
VREL_HOST_C VBool mi_trace_reflection(VColor* result, VState* state, const VVector* direction);
VREL_HOST_C VBool mi_trace_refraction(VColor* result, VState* state, const VVector* direction);
VREL_HOST_C VBool mi_trace_transparent(VColor* result, VState* state);
VREL_HOST_C VBool mi_trace_environment(VColor* result, VState* state, const VVector* direction);
VREL_HOST_C VBool mi_trace_shadow(VColor* result, VState* state);
VREL_HOST_C VBool mi_trace_probe(VState* state, const VVector* direction, const VVector* origin);
VREL_HOST_C void mi_flush_cache(VState* state);

// Sample values for the current sample: `dimension` (1 to 4) numbers in
// [0, 1), a fresh draw on every call.
VREL_HOST_C VBool mi_sample(double* sample, VState* state, int dimension);

// Photon emission (ray types VRAY_PHOTON_EMIT and kin): sends a photon with
// the given energy from the state's ray origin along its ray direction.
VREL_HOST_C VBool mi_photon_light(const VColor* energy, VState* state);

// Final gathering: the light arriving at the state's hit from the scene and
// the environment, as the mean radiance over the hemisphere of the shading
// normal weighted by the cosine (a surface of diffuse reflectance k reflects
// k times it). False, with black, when the renderer does no final gathering,
// is gathering already, or the state has no hit.
VREL_HOST_C VBool mi_compute_irradiance(VColor* result, VState* state);

// Light sampling: called repeatedly on a lit state with a light instance; each
// call that returns true delivers one sample: the light's colour, the unit
// direction from the point to the light and its cosine with the normal. It
// returns false when the light's samples are exhausted and then leaves the
// number of samples taken in `samples` (divide the sum by it when above 1).
VREL_HOST_C VBool mi_sample_light(VColor* result, VVector* direction, float* dot_nl, VState* state,
                                  VTag light_instance, int* samples);

// Material calls: the shader of the given kind of the state's material, on
// the same state and result.
VREL_HOST_C VBool mi_call_material(VColor* result, VState* state);
VREL_HOST_C VBool mi_call_shadow_material(VColor* result, VState* state);
VREL_HOST_C VBool mi_call_environment_material(VColor* result, VState* state);
VREL_HOST_C VBool mi_call_volume_material(VColor* result, VState* state);
VREL_HOST_C VBool mi_call_photon_material(void* result, VState* state);
VREL_HOST_C VBool mi_call_photonvol_material(void* result, VState* state);

// Curves: a curve through `n` control values evenly spaced over [0, 1].
VREL_HOST_C float mi_spline(float t, int n, const float* control);

// Geometry of the hit triangle: three vectors of the selected kind.
VREL_HOST_C VBool mi_tri_vectors(VState* state, int which, int texture_space, VVector* a,
                                 VVector* b, VVector* c);

// Space conversions (internal space is the space of the state's point).
VREL_HOST_C void mi_point_to_world(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_to_camera(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_to_object(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_to_light(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_from_world(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_from_camera(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_from_object(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_point_from_light(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_to_world(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_to_camera(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_to_object(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_to_light(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_from_world(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_from_camera(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_from_object(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_vector_from_light(VState* s, VVector* r, const VVector* v);
VREL_HOST_C void mi_normal_to_light(VState* s, VVector* r, const VVector* v);

// Matrices.
VREL_HOST_C void mi_matrix_ident(float* m);
VREL_HOST_C void mi_matrix_prod(float* r, const float* a, const float* b);
VREL_HOST_C void mi_point_transform(VVector* r, const VVector* v, const float* m);
VREL_HOST_C void mi_vector_transform(VVector* r, const VVector* v, const float* m);

// Images (the element mi_db_access returns for an image tag).
VREL_HOST_C int mi_img_get_width(const void* image);
VREL_HOST_C int mi_img_get_height(const void* image);
VREL_HOST_C void mi_img_get_color(const void* image, VColor* color, int x, int y);
VREL_HOST_C const void* mi_img_pyramid_get_level(const void* image, int level);
VREL_HOST_C VBool mi_lookup_color_texture(VColor* color, VState* state, VTag tag,
                                          const VVector* coord);

// The settings of an elliptically filtered lookup.
typedef struct VFilterRequest {
  float max_eccentricity;  // largest ratio of the filter ellipse's axes
  float max_minor_radius;  // largest minor radius, in texels of the full image (<= 0: none)
  float circle_radius;     // radius, in raster units, of the circle mapped to the ellipse
  VBool bilinear;          // bilinear interpolation of texels (0: the nearest texel)
} VFilterRequest;

// The sample's raster position and two neighbours `scale` raster units away
// (p), and the texture coordinates of texture space `space` seen there (t).
VREL_HOST_C VBool mi_texture_filter_project(VVector p[3], VVector t[3], VState* state, float scale,
                                            int space);
// The transform (4 x 4, row by row) from a raster offset (dx, dy, 1) to the
// texture position; elements 8 and 9 hold the position at offset 0.
VREL_HOST_C VBool mi_texture_filter_transform(float* matrix, const VVector p[3],
                                              const VVector t[3]);
// The image averaged over the ellipse the transform makes of the request's
// circle about the position in elements 8 and 9.
VREL_HOST_C VBool mi_lookup_filter_color_texture(VColor* color, VState* state, VTag tag,
                                                 const VFilterRequest* request,
                                                 const float* matrix);

// Light profiles (the record mi_db_access returns for a profile tag): the
// luminous intensity toward the profile-space direction with azimuth `phi`
// (radians, from +x toward +y) and cosine `cos_theta` against +z; -z is the
// profile's nadir. `position` is the point relative to the luminaire (far-field
// profiles ignore it). With `relative` non-zero the value is divided by the
// profile's peak, otherwise it is in candela.
VREL_HOST_C float mi_lightprofile_value(const void* profile, float phi, float cos_theta,
                                        const VVector* position, VBool relative);

// ---------------------------------------------------------------------------
// Entry points of a shader named X, exported under their plain names.

typedef int (*VVersionFn)(void);                                                 // X_version
typedef void (*VInitFn)(VState* state, void* params, VBool* inst_init);          // X_init
typedef VBool (*VMainFn)(void* result, VState* state, void* params, void* arg);  // X
typedef void (*VExitFn)(VState* state, void* params);                            // X_exit
