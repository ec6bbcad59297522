// Water: five kinds of water, eight colour choices, lengths held in inches,
// and the node's object colour per sample.
#include "context/vrel_scene_data.h"
#include "materials/materials.h"

namespace {

// Builds a water record in layers and can recolour it per sample. The init writes the row for the
// kind of water, lets the colour choice override parts of it, and converts the inch fields to
// scene units last. That order matters, since the colour choice also writes one length in inches.
// The main call copies the record and, if its own field 24 asks for it, replaces both colours with
// the node's object colour.
constexpr const char* kFile = "vrel_Shd_Water_trelk";

// Members beginning with "in" hold inches until water_record converts them; the digits in a name
// give the record field it fills.
struct WaterKind {
  float c[3];
  float f4;
  int32_t i5, i7;
  float in6;
  float c1[3];  // kind 0 only; the others take it from the colour choice
  float f16, f17, in18, in19, in20;
  int32_t i21;
};

constexpr WaterKind kKinds[5] = {
    {{0.957f, 0.984f, 0.996f},
     1.0f,
     1,
     1,
     36.0f,
     {0.761f, 0.961f, 0.945f},
     0.0f,
     0.0f,
     -1.0f,
     10.0f,
     1.0f,
     6},
    {{0.0973f, 0.0969f, 0.0933f}, 1.0f, 0, 0, 0.0f, {0, 0, 0}, 25.0f, 5.0f, -1.0f, 6.0f, 1.0f, 5},
    {{0.933f, 0.961f, 0.973f},
     0.95f,
     1,
     1,
     120.0f,
     {0, 0, 0},
     1.0f,
     0.5f,
     -0.001f,
     12.0f,
     1.5f,
     12},
    {{0.965f, 0.98f, 0.984f}, 0.75f, 1, 1, 144.0f, {0, 0, 0}, 25.0f, 0.75f, -1.0f, 16.0f, 3.0f, 18},
    {{0.965f, 0.98f, 0.984f}, 0.75f, 1, 1, 144.0f, {0, 0, 0}, 25.0f, 3.5f, -1.0f, 26.0f, 6.0f, 10},
};

// With set_c1 false the choice leaves the colour at field 8 untouched and supplies only the one at
// field 12.
struct ColourChoice {
  bool set_c1;
  float c1[3];
  float c2[3];
};

constexpr ColourChoice kChoices[7] = {
    {true, {0.416f, 0.953f, 0.847f}, {0.2f, 0.92f, 0.77f}},
    {true, {0.675f, 0.686f, 0.557f}, {0.412f, 0.49f, 0.27f}},
    {false, {0, 0, 0}, {0.486f, 0.298f, 0.078f}},
    {false, {0, 0, 0}, {0.059f, 0.071f, 0.007f}},
    {true, {0.459f, 0.435f, 0.192f}, {0.0f, 0.773f, 0.675f}},
    {true, {0.145f, 0.161f, 0.067f}, {0.098f, 0.137f, 0.019f}},
    {true, {0.145f, 0.161f, 0.067f}, {0.141f, 0.357f, 0.314f}},
};

// Choice 7 puts the custom colour in both places; any other value outside 0 to 6 changes nothing.
void apply_colour_choice(WaterRecord* rec, int choice, const VColor& custom) {
  if (choice == 7) {
    rec->set_rgb(8, custom.r, custom.g, custom.b);
    rec->set_rgb(12, custom.r, custom.g, custom.b);
    return;
  }
  if (choice < 0 || choice > 6) return;
  const ColourChoice& c = kChoices[choice];
  if (c.set_c1) rec->set_rgb(8, c.c1[0], c.c1[1], c.c1[2]);
  rec->set_rgb(12, c.c2[0], c.c2[1], c.c2[2]);
  // Still in inches here, so this must run before the conversion in water_record. It replaces the
  // -1 of kinds 1, 3 and 4.
  if (choice == 2) rec->set(18, -0.001f);
  if (choice == 4) rec->set(16, 1.0f);
}

}  // namespace

namespace vrel {

WaterRecord water_record(const WaterParams& p, const MaterialScene& scene) {
  WaterRecord rec;
  // Gives the conversion loop a defined length when the kind is outside 0 to 4.
  rec.set(18, -1.0f);
  const int kind = p.selector_a;
  if (kind >= 0 && kind <= 4) {
    const WaterKind& k = kKinds[kind];
    rec.set_rgb(0, k.c[0], k.c[1], k.c[2]);
    rec.set(4, k.f4);
    rec.set_int(5, k.i5);
    rec.set(6, k.in6);
    rec.set_int(7, k.i7);
    if (kind == 0) rec.set_rgb(8, k.c1[0], k.c1[1], k.c1[2]);
    rec.set(16, k.f16);
    rec.set(17, k.f17);
    rec.set(18, k.in18);
    rec.set(19, k.in19);
    rec.set(20, k.in20);
    rec.set_int(21, k.i21);
  }
  // Kind 0 keeps its own colour and ignores the choice. The call follows the row because choices 2
  // and 4 override fields 18 and 16, which the row has just written. A kind outside the table
  // still gets its colour choice.
  if (kind != 0) apply_colour_choice(&rec, p.selector_b, p.custom_color);
  // Converted directly from its own unit, so field 23 must stay out of the inch loop below.
  rec.set(23, millimetres(p.depth_amount, scene));
  rec.set_int(24, p.use_object_color);
  // The inch fields last, once every row has written them.
  for (int i : {6, 18, 19, 20, 22}) rec.set(i, rec.f(i) * scene.units / kInchesPerMeter);
  return rec;
}

}  // namespace vrel

VREL_EXPORT void vrel_Shd_Water_trelk_init(VState* state, WaterParams* in, VBool* inst_init) {
  vrel::init_instance_data(state, in, inst_init, kFile, __LINE__, [&] {
    WaterParams p{};
    p.use_object_color = vrel::ev(state, &in->use_object_color);
    p.selector_a = vrel::ev(state, &in->selector_a);
    p.selector_b = vrel::ev(state, &in->selector_b);
    p.custom_color = vrel::ev(state, &in->custom_color);
    p.depth_amount = vrel::ev(state, &in->depth_amount);
    return vrel::water_record(p, vrel::read_material_scene(state));
  });
}

VREL_EXPORT void vrel_Shd_Water_trelk_exit(VState* state, void* params) {
  vrel::exit_instance_data(state, params, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Shd_Water_trelk(WaterRecord* result, VState* state, void*, void*) {
  // Copied before the test, because field 24 is read from the copy.
  vrel::copy_instance_data(result, state, sizeof *result);
  if (result->i(24) != 0) {
    ScopedNodeData nd(state);
    // Without node data the colours chosen at init remain. With it, the object colour replaces
    // them for every kind, including kind 0.
    if (nd.found()) {
      const VColor c = nd->GetObjectColor();
      result->set_color(8, c);
      result->set_color(12, c);
    }
  }
  return 1;
}

VREL_SHADER_VERSION(vrel_Shd_Water_trelk, 1)
VREL_DESCRIBE_SHADER(vrel_Shd_Water_trelk, kWaterParamFields, kWaterRecordLayout);
