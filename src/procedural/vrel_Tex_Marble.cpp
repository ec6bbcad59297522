// A solid marble: two colours, or the textures that replace them, in bands
// of period 17 along x with a dark vein in each, bent by clamped lattice
// noise. It needs an XYZ coordinate shader and says so once per instance.
#include <atomic>
#include <cmath>

#include "frame/safe_convert.h"
#include "frame/shader_fields.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "procedural/solid_texture.h"
#include "procedural/vrel_Tex_Marble.h"
#include "vrel/texture_requests.h"

namespace vrel {

float marble_value(float w, VVector p) {
  const float x = p.x, y = p.y, z = p.z;
  auto N = lattice_noise_3d_clamped;
  const float t = (N(x / 100.0f, y / 200.0f, z / 200.0f) + 1.0f) * 0.5f * 7.0f + (x + 10000.0f) * w;
  // The band and the position in it from the truncated t and its remainder
  // modulo 17 (the sign of t's): in double, so that no t overflows an int.
  const double whole = std::trunc(static_cast<double>(t));
  const double band = std::fmod(whole, 17.0);
  const int32_t f = trunc_to_int(band);
  const float r = static_cast<float>(static_cast<double>(t) - (whole - band));
  if (f < 4) return (N(x / 70.0f, y / 50.0f, z / 50.0f) + 1.0f) * 0.5f * 0.2f + 0.7f;
  // The vein; the noise takes x twice.
  const float n = N(x / 100.0f, y / 100.0f, x / 100.0f);
  if (f >= 9 && f <= 11) return ((n + 1.0f) * 0.5f + 1.0f) * 0.2f;
  return (n + 1.0f) * 0.5f * 0.2f + std::fabs(r - 10.5f) * 0.1538462f * 0.3f + 0.4f;
}

}  // namespace vrel

namespace {

constexpr char kFile[] = "vrel_Tex_Marble";

struct MarbleParams {
  vrel::MapsFirstSides sides;
  float size;
  float vein_width;
  VTag coordinates;
  int32_t frame_buffer_value;
};
static_assert(sizeof(MarbleParams) == 64);
VREL_DESCRIBE(kMarbleParamFields, MarbleParams, VREL_MAPS_FIRST_SIDES(sides),
              VREL_FIELD(size, Scalar), VREL_FIELD(vein_width, Scalar),
              VREL_FIELD(coordinates, Tag), VREL_FIELD(frame_buffer_value, Integer));

struct MarbleInstance {
  std::atomic<int32_t> reported;  // the missing coordinate shader was reported
};

struct Marble {
  vrel::SolidSides sides;
  float size;
  float vein_width;
  VTag coordinates;
  int32_t frame_buffer_value;
};

Marble evaluate(VState* state, MarbleParams* p) {
  using vrel::ev;
  Marble q;
  q.sides = vrel::evaluate_sides(state, &p->sides);
  q.size = ev(state, &p->size);
  q.vein_width = ev(state, &p->vein_width);
  q.coordinates = ev(state, &p->coordinates);
  q.frame_buffer_value = ev(state, &p->frame_buffer_value);
  return q;
}

void report_missing_coordinates(VState* state) {
  auto* inst = const_cast<MarbleInstance*>(vrel::instance_data<MarbleInstance>(state));
  if (inst && !inst->reported.exchange(1))
    mi_error("\"%s\" requires xyz coordinate shader", vrel::shader_name(state, kFile));
}

float marble_scale(const Marble& q) { return 500.0f / (q.size == 0.0f ? 0.0001f : q.size); }

VColor marble_color(VState* state, const Marble& q, RequestRecord* request) {
  VVector point{0.0f, 0.0f, 0.0f};
  if (q.coordinates)
    vrel::call_vector_shader(&point, VSHADER_TEXTURE, state, q.coordinates, request);
  else
    report_missing_coordinates(state);
  const float f = vrel::marble_value(q.vein_width, marble_scale(q) * point);
  if (f <= 0.0005f) return q.sides.side1(state, request);
  if (f >= 0.9995f) return q.sides.side2(state, request);
  return vrel::mix(q.sides.side1(state, request), q.sides.side2(state, request), f);
}

// Differences of the pattern 20 units along each of the generator's axes,
// steepened a hundredfold.
VVector marble_bump(VState* state, const Marble& q, RequestRecord* request) {
  vrel::SolidCoordinates c{};
  if (q.coordinates)
    c = vrel::solid_coordinates(state, q.coordinates, request, kXYZCoordAxes);
  else
    report_missing_coordinates(state);
  const VVector p = marble_scale(q) * c.point;
  auto value = [&](VVector x) { return vrel::marble_value(q.vein_width, x); };
  const VVector d = vrel::axis_differences(value, p, value(p), c.axis, 20.0f);
  return vrel::object_gradient_to_internal(state, d * 100.0f);
}

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Marble, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Marble, kMarbleParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Tex_Marble_init(VState* state, MarbleParams* p, VBool* inst_init) {
  if (!p) {
    vrel::noise_tables_init(state);
    *inst_init = 1;
    return;
  }
  vrel::create_instance_data<MarbleInstance>(state, kFile, __LINE__);
}

VREL_EXPORT void vrel_Tex_Marble_exit(VState* state, MarbleParams* p) {
  vrel::exit_instance_data(state, p, kFile, __LINE__);
}

VREL_EXPORT VBool vrel_Tex_Marble(VColor* result, VState* state, MarbleParams* p, void* arg) {
  const Marble q = evaluate(state, p);
  // Without a record of the caller's, the coordinate shader and the maps get
  // a colour request on the hit surface, in a record of the call's own.
  RequestRecord own{kRequestColor, kCoordinateSurface, 0};
  auto* request = arg ? static_cast<RequestRecord*>(arg) : &own;
  return vrel::solid_texture_main(
      result, state, q.frame_buffer_value, arg, vrel::BumpAlpha::One,
      [&] { return marble_color(state, q, request); },
      [&] { return marble_bump(state, q, request); });
}
