/*
 * Layers decals over a base material by walking them in order and blending each hit one over the
 * colour so far. Init packs the base tag and the decals, reduced to edges and squared lengths,
 * into one block hung on the instance slot, and the shader call reads that block instead of the
 * parameters. The loop tests the texture coordinate with decal_uv, calls the decal's material and
 * hands both colours to decal_blend. The coordinate is rewritten in the shader state and not put
 * back, so the order of the decals affects which later ones are hit.
 */
#include "materials/vrel_decal.h"

#include <algorithm>
#include <new>

#include "frame/vrel_frame.h"
#include "materials/vrelCallMaterial.h"

namespace vrel {

namespace {

constexpr char kFile[] = "vrel_decal";
constexpr int32_t kMaxDecals = 65536;

// The instance data: the base material and the decals, copied from the
// parameter block at init.
struct DecalData {
  VTag base_material;
  int32_t count;
  // The decals lie directly behind this header in the same allocation, so the header must sit at
  // the start of a block sized for its count.
  const Decal* decals() const { return reinterpret_cast<const Decal*>(this + 1); }
  Decal* decals() { return reinterpret_cast<Decal*>(this + 1); }
};
static_assert(alignof(Decal) <= alignof(DecalData));

// One of the decal's arrays, `array` pointing at its start index.
ArrayRange decal_array(VState* state, DecalParams* p, int32_t* array, size_t element_size) {
  // Relies on each array being laid out as start, count, slot: the materials' start is at byte 4,
  // so their slot is at byte 12.
  const size_t slot = reinterpret_cast<char*>(array + 2) - reinterpret_cast<char*>(p);
  return array_range(state, ev(state, &array[0]), ev(state, &array[1]), slot, element_size,
                     kMaxDecals);
}

}  // namespace

Decal make_decal(VTag material, VVector origin, VVector u_end, VVector v_end) {
  Decal d;
  d.material = material;
  d.origin_x = origin.x;
  d.origin_y = origin.y;
  d.u_edge_x = u_end.x - origin.x;
  d.u_edge_y = u_end.y - origin.y;
  d.u_length2 = d.u_edge_x * d.u_edge_x + d.u_edge_y * d.u_edge_y;
  d.v_edge_x = v_end.x - origin.x;
  d.v_edge_y = v_end.y - origin.y;
  d.v_length2 = d.v_edge_x * d.v_edge_x + d.v_edge_y * d.v_edge_y;
  return d;
}

bool decal_uv(const Decal& d, float x, float y, float* u, float* v) {
  // The negated tests also catch NaN lengths; *u and *v stay unwritten on this path.
  if (!(d.u_length2 > 0.0f) || !(d.v_length2 > 0.0f)) return false;
  const float dx = x - d.origin_x, dy = y - d.origin_y;
  *u = (dx * d.u_edge_x + dy * d.u_edge_y) / d.u_length2;
  *v = (dx * d.v_edge_x + dy * d.v_edge_y) / d.v_length2;
  return *u >= 0.0f && *u <= 1.0f && *v >= 0.0f && *v <= 1.0f;
}

VColor decal_blend(const VColor& under, const VColor& decal) {
  // The factor is about 1 / 0.98: alpha 0.51 gives k = 0.5 and alpha 0.02 gives 0.
  const float k = (decal.a - 0.02f) * 1.02040815f;
  if (k <= 0.0f) return under;
  const float j = 1.0f - k;
  return {k * decal.r + j * under.r, k * decal.g + j * under.g, k * decal.b + j * under.b, under.a};
}

namespace {

// Each decal the sample's first texture coordinate falls into moves that
// coordinate into the decal's (u, v) and lays its material over the result.
void decal_loop(VColor* result, VState* state, const DecalData& data) {
  VVector* tex = state->tex_list;
  if (!tex) return;  // no texture coordinates: no decal is hit
  const int refraction_limit = state->options ? state->options->refraction_depth : 0;
  for (int32_t i = 0; i < data.count; ++i) {
    const Decal& d = data.decals()[i];
    float u, v;
    if (!decal_uv(d, tex[0].x, tex[0].y, &u, &v)) continue;
    // Moved even when the decal has no material, and later decals are tested at the new place: a
    // hit at a decal's centre leaves (0.5, 0.5) for the next test.
    tex[0] = VVector{u, v, 0.0f};
    if (!d.material) continue;
    // Saved because the material call writes its colour to the same *result.
    const VColor under = *result;
    // Decals are surface prints: at the refraction limit they spawn no refractions.
    const int refraction_level = state->refraction_level;
    if (state->options) state->refraction_level = refraction_limit;
    vrelCallMaterial(result, state, d.material, nullptr);
    state->refraction_level = refraction_level;
    *result = decal_blend(under, *result);
  }
}

}  // namespace

}  // namespace vrel

VREL_SHADER_VERSION(vrel_decal, 1)
VREL_DESCRIBE_SHADER(vrel_decal, vrel::kDecalParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_decal_init(VState* state, vrel::DecalParams* p, VBool* inst_init) {
  using namespace vrel;
  // A null block is the shader-level init, which asks for a separate init per instance.
  if (!p) {
    *inst_init = 1;
    return;
  }
  const ArrayRange materials = decal_array(state, p, &p->decal_materials_start, sizeof(VTag));
  const ArrayRange v_ends = decal_array(state, p, &p->decal_v_ends_start, sizeof(VVector));
  // Just the count of this array matters below; its points are not evaluated.
  const ArrayRange points_c = decal_array(state, p, &p->decal_points_c_start, sizeof(VVector));
  const ArrayRange u_ends = decal_array(state, p, &p->decal_u_ends_start, sizeof(VVector));
  const ArrayRange origins = decal_array(state, p, &p->decal_origins_start, sizeof(VVector));
  // The smallest count keeps k inside all five arrays: counts of 3, 3, 2, 3, 3 give 2 decals and a
  // warning.
  const int32_t count =
      std::min({materials.count, v_ends.count, points_c.count, u_ends.count, origins.count});
  const int32_t longest =
      std::max({materials.count, v_ends.count, points_c.count, u_ends.count, origins.count});
  if (count != longest)
    mi_warning("Decal parameter arrays are not the same size. Using the common minimum.");
  void* block =
      mi_mem_int_allocate(kFile, __LINE__, sizeof(DecalData) + sizeof(Decal) * size_t(count));
  auto* data = new (block) DecalData{ev(state, &p->base_material), count};
  *instance_slot(state) = data;
  // Each array has its own start index, so the k-th decal is gathered from four separate offsets.
  for (int32_t k = 0; k < count; ++k)
    data->decals()[k] = make_decal(ev(state, &p->decal_materials_slot + materials.start + k),
                                   ev(state, &p->decal_origins_slot + origins.start + k),
                                   ev(state, &p->decal_u_ends_slot + u_ends.start + k),
                                   ev(state, &p->decal_v_ends_slot + v_ends.start + k));
}

VREL_EXPORT void vrel_decal_exit(VState* state, vrel::DecalParams* p) {
  if (!p) return;
  vrel::forget_material_call_messages(state);
  vrel::release_instance_data(state, vrel::kFile, __LINE__);
}

VREL_EXPORT VBool vrel_decal(VColor* result, VState* state, vrel::DecalParams*, void*) {
  const auto* data = vrel::instance_data<vrel::DecalData>(state);
  if (!data) return 0;
  VBool ok = 0;
  if (data->base_material) ok = vrelCallMaterial(result, state, data->base_material, nullptr);
  int type = -1;
  // Decals are laid on material calls alone; for other call types, or when the query fails, the
  // base's return value stands.
  if (!mi_query(VQ_FUNC_CALLTYPE, state, 0, &type, nullptr) || type != VSHADER_MATERIAL) return ok;
  vrel::decal_loop(result, state, *data);
  return 1;
}
