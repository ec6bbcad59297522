// Glazing: thin glass of one or more panes. The stack's colours are worked
// out at instance init, and again per sample when they come from the node's
// object colour or from a custom colour that may be driven by a shader.
#include "context/vrel_scene_data.h"
#include "materials/materials.h"

namespace {
constexpr const char* kFile = "vrel_Shd_Glazing_trelk";
constexpr int kCustomPreset = 6;
}  // namespace

namespace vrel {

void glazing_stack(const VColor& t, float r, int n, GlazingRecord* rec) {
  float rr[3] = {r, r, r};
  float tn[3] = {t.r, t.g, t.b};
  const float tc[3] = {t.r, t.g, t.b};
  // Past a few panes the stack reaches a fixed point; the loop stops there,
  // and in any case after kMaxPanes panes.
  const int panes = n < kMaxPanes ? n : kMaxPanes;
  for (int k = 1; k < panes; ++k) {
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
      const float nr = tc[c] * tc[c] * rr[c] + r;
      const float nt = tn[c] * tc[c];
      changed |= !(nr == rr[c] && nt == tn[c]);
      rr[c] = nr;
      tn[c] = nt;
    }
    if (!changed) break;
  }
  rec->set_color(0, VColor{tn[0], tn[1], tn[2], t.a});
  rec->set_rgb(4, rr[0], rr[1], rr[2]);
}

GlazingRecord glazing_record(const GlazingParams& p) {
  GlazingRecord rec;
  VColor t{0.0f, 0.0f, 0.0f, 0.0f};
  if (p.selector_a == kCustomPreset)
    t = p.custom_color;
  else
    glass_preset_transmittance(p.selector_a, &t);
  const float r = p.reflectance == 0.0f ? 0.0001f : p.reflectance;
  glazing_stack(t, r, p.pane_count, &rec);
  // A pane count below one reads as one pane, as in the stack.
  const float per_pane = r / static_cast<float>(p.pane_count > 1 ? p.pane_count : 1);
  rec.set_rgb(8, per_pane, per_pane, per_pane);
  rec.set(12, weighted_peak(rec.color(4)));
  rec.set_int(13, p.selector_a);
  rec.set_int(14, p.use_object_color != 0 ? 1 : 0);
  rec.set(15, r);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Glazing_trelk_init(VState* state, GlazingParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    GlazingParams p{};
    p.pane_count = vrel::ev(state, &in->pane_count);
    p.use_object_color = vrel::ev(state, &in->use_object_color);
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.custom_color = vrel::ev(state, &in->custom_color);
    p.reflectance = vrel::ev(state, &in->reflectance);
    return vrel::glazing_record(p);
  });
}

VREL_EXPORT void vrel_Shd_Glazing_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Glazing_trelk(GlazingRecord* result, VState* state, GlazingParams* in,
                                         void*) {
  vrel::copy_instance_data(result, state, sizeof *result);
  if (result->i(14) != 0) {
    const int panes = vrel::ev(state, &in->pane_count);
    ScopedNodeData nd(state);
    if (nd.found()) vrel::glazing_stack(nd->GetObjectColor(), result->f(15), panes, result);
  } else if (result->i(13) == kCustomPreset) {
    const int panes = vrel::ev(state, &in->pane_count);
    vrel::glazing_stack(vrel::ev(state, &in->custom_color), result->f(15), panes, result);
  }
  // Shadow rays see the reflectance of one pane.
  if (state->type == VRAY_SHADOW) result->set_color(4, result->color(8));
  return 1;
}

VREL_SHADER_VERSION(vrel_Shd_Glazing_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Glazing_trelk, kGlazingParamFields, kGlazingRecordLayout);
