// `vrel_Utility_BumpLookup`: the shading normal bent by a height image,
// from finite differences of its intensity in texture space (optionally
// through the renderer's elliptical filter), or from four short probe rays
// around the hit and the heights seen where they land.
#include "utility/vrel_Utility_BumpLookup.h"

#include <cstring>

#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "utility/filtered_lookup.h"

namespace vrel {

VVector height_bump_normal(VVector n, VVector tu, VVector tv, float h0, float hu, float hv,
                           float a) {
  const float k = a - 10.0f * a;
  return normalize(n + (tu * (hu - h0) + tv * (hv - h0)) * k);
}

VVector probe_normal(const VVector d[4], VVector n) {
  const VVector r = normalize(cross(d[0] - d[1], d[2] - d[3]));
  return dot(r, n) < 0.0f ? -r : r;
}

void probe_frame(VVector n, VVector p, VVector* t1, VVector* t2) {
  VVector a = cross(n, p);
  if (length(a) == 0.0f) a = cross(n, p + VVector{0.01f, 0.0f, 0.0f});
  *t1 = normalize(a);
  *t2 = normalize(cross(a, n));
}

}  // namespace vrel

namespace {

using vrel::ev;

constexpr char kFile[] = "vrel_Utility_BumpLookup";
constexpr int kTextureSlots = 8;
constexpr float kDefaultStep = 0.001f;
// Texture spaces a probe keeps and restores, as many as a hit can have.
constexpr int kMaxProbeSpaces = 64;

struct BumpLookupParams {
  VVector uv_coords;
  vrel::FilterParams filter;
  VVector tangent_u;
  VVector tangent_v;
  VVector step;  // x: step in u and the probe distance; y: step in v
  float bump_amount;
  int32_t texture_index;
  VBool use_probe;
  VTag textures[kTextureSlots];
  VColor height_colors[kTextureSlots];
};
static_assert(sizeof(BumpLookupParams) == 252);
VREL_DESCRIBE(kBumpLookupParamFields, BumpLookupParams, VREL_FILTER_NODE_FIELDS,
              VREL_FIELD(tangent_u, Vector), VREL_FIELD(tangent_v, Vector),
              VREL_FIELD(step, Vector), VREL_FIELD(bump_amount, Scalar),
              VREL_FIELD(texture_index, Integer), VREL_FIELD(use_probe, Boolean),
              VREL_SLOT_FIELDS(textures, "texture", Tag),
              VREL_SLOT_FIELDS(height_colors, "height_color", Color));

struct BumpLookupData {
  vrel::FilterSettings filter;
  VVector step;
  int32_t texture_index;
  VBool use_probe;  // off when the scene traces no rays
};
static_assert(sizeof(BumpLookupData) == 13 * 4);

float intensity(const VColor& c) { return (c.g + c.r + c.b) / 3.0f; }

// The texture coordinates of a probe's hit: the child's triangle weighted
// by its barycentric coordinates, for as many spaces as it has.
void probe_texture_coords(VState* state, VState* child, int spaces) {
  for (int t = 0; t < spaces; ++t) {
    VVector a, b, c;
    if (!mi_tri_vectors(child, VTRI_TEXTURE, t, &a, &b, &c)) return;
    const float* w = child->bary;
    state->tex_list[t] =
        VVector{w[0] * a.x + w[1] * b.x + w[2] * c.x, w[0] * a.y + w[1] * b.y + w[2] * c.y,
                w[0] * a.z + w[1] * b.z + w[2] * c.z};
  }
}

// The normal from four probes just above the surface, each pointed back at
// it; the height colour is evaluated where it lands. The state's hit
// primitive, point and texture coordinates are put back afterwards.
VVector probe_bump_normal(VState* state, BumpLookupParams* p, int index) {
  const VVector n = state->normal, pt = state->point;
  const float r = ev(state, &p->step).x;
  const float a = ev(state, &p->bump_amount);
  if (a == 0.0f) return n;
  int spaces = 0;
  if (state->tex_list) mi_query(VQ_NUM_TEXTURES, state, 0, &spaces, nullptr);
  if (spaces < 0) spaces = 0;
  if (spaces > kMaxProbeSpaces) spaces = kMaxProbeSpaces;
  VVector saved_tex[kMaxProbeSpaces];
  if (spaces) std::memcpy(saved_tex, state->tex_list, sizeof(VVector) * spaces);
  void* const pri = state->pri;

  VVector t1, t2;
  vrel::probe_frame(n, pt, &t1, &t2);
  state->pri = nullptr;  // so that the probes can meet the primitive being shaded
  const VVector offsets[4] = {r * t1, -r * t1, r * t2, -r * t2};
  const VVector down = -n;
  VVector displaced[4];
  for (int j = 0; j < 4; ++j) {
    const VVector origin = pt + r * n + offsets[j];
    if (j > 0) mi_flush_cache(state);
    const bool hit = mi_trace_probe(state, &down, &origin) && state->child;
    if (hit) {
      state->point = state->child->point;
      if (state->tex_list) probe_texture_coords(state, state->child, spaces);
    } else {
      // A probe that meets nothing reads the height below where it started,
      // with the shaded point's texture coordinates.
      state->point = pt + offsets[j];
      if (spaces) std::memcpy(state->tex_list, saved_tex, sizeof(VVector) * spaces);
    }
    const float y = intensity(ev(state, &p->height_colors[index])) * a;
    displaced[j] = origin + y * n;
  }
  state->pri = pri;
  state->point = pt;
  if (spaces) std::memcpy(state->tex_list, saved_tex, sizeof(VVector) * spaces);
  return vrel::probe_normal(displaced, n);
}

// The heights at the three positions: filtered when the filter serves them,
// else plain lookups; false when the first plain lookup fails.
bool heights(VState* state, BumpLookupParams* p, const BumpLookupData& d, VTag tag,
             const VVector c[3], float h[3]) {
  VColor colors[3];
  bool found[3];
  if (vrel::filtered_color_lookup(state, tag, d.filter, ev(state, &p->filter.coordinate_shader), c,
                                  3, colors, found)) {
    h[0] = intensity(colors[0]);
    for (int k = 1; k < 3; ++k) h[k] = found[k] ? intensity(colors[k]) : h[0];
    return true;
  }
  VColor col;
  if (!mi_lookup_color_texture(&col, state, tag, &c[0])) return false;
  h[0] = intensity(col);
  for (int k = 1; k < 3; ++k) {
    mi_flush_cache(state);
    h[k] = mi_lookup_color_texture(&col, state, tag, &c[k]) ? intensity(col) : h[0];
  }
  return true;
}

}  // namespace

VREL_SHADER_VERSION(vrel_Utility_BumpLookup, 1)
VREL_DESCRIBE_SHADER(vrel_Utility_BumpLookup, kBumpLookupParamFields, vrel::FieldKind::Vector);

VREL_EXPORT void vrel_Utility_BumpLookup_init(VState* state, BumpLookupParams* p,
                                              VBool* inst_init) {
  vrel::init_instance_data(state, p, inst_init, kFile, __LINE__, [&] {
    return BumpLookupData{vrel::read_filter_settings(state, &p->filter), ev(state, &p->step),
                          ev(state, &p->texture_index),
                          ev(state, &p->use_probe) != 0 && state->options && state->options->trace};
  });
}

VREL_EXPORT void vrel_Utility_BumpLookup_exit(VState* state, BumpLookupParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Utility_BumpLookup(VVector* result, VState* state, BumpLookupParams* p,
                                          void*) {
  const auto* d = vrel::instance_data<BumpLookupData>(state);
  const int i = d ? d->texture_index : -1;
  // An index outside the eight slots selects nothing: the normal stays.
  if (i < 0 || i >= kTextureSlots) {
    *result = state->normal;
    return 1;
  }
  const VTag tag = d->use_probe ? 0 : ev(state, &p->textures[i]);
  if (!tag) {
    *result = probe_bump_normal(state, p, i);
    return 1;
  }
  const VVector uv = ev(state, &p->uv_coords);
  const VVector tu = ev(state, &p->tangent_u), tv = ev(state, &p->tangent_v);
  const float a = ev(state, &p->bump_amount);
  if (a == 0.0f) {
    *result = state->normal;
    return 1;
  }
  const float du = d->step.x != 0.0f ? d->step.x : kDefaultStep;
  const float dv = d->step.y != 0.0f ? d->step.y : kDefaultStep;
  const VVector c[3] = {uv, {uv.x + du, uv.y, uv.z}, {uv.x, uv.y + dv, uv.z}};
  float h[3];
  if (!heights(state, p, *d, tag, c, h)) {
    *result = state->normal;
    return 0;
  }
  state->normal = vrel::height_bump_normal(state->normal, tu, tv, h[0], h[1], h[2], a);
  *result = state->normal;
  return 1;
}
