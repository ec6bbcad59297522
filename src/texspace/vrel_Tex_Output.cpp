// The texture wrapper: an enable switch around a texture, the frame-buffer
// write, and an output shader applied to the texture's result.
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "texspace/frame_buffer_write.h"
#include "vrel/texture_requests.h"

namespace {

struct TexOutputParams {
  VTag texture;
  VBool texture_enabled;
  VTag output;
  int32_t frame_buffer_value;
};
static_assert(sizeof(TexOutputParams) == 16);
VREL_DESCRIBE(kTexOutputParamFields, TexOutputParams, VREL_FIELD(texture, Tag),
              VREL_FIELD(texture_enabled, Boolean), VREL_FIELD(output, Tag),
              VREL_FIELD(frame_buffer_value, Integer));

}  // namespace

VREL_SHADER_VERSION(vrel_Tex_Output, 1)
VREL_DESCRIBE_SHADER(vrel_Tex_Output, kTexOutputParamFields, vrel::FieldKind::Color);

VREL_EXPORT VBool vrel_Tex_Output(VColor* result, VState* state, TexOutputParams* p, void* arg) {
  using vrel::ev;
  const VTag texture = ev(state, &p->texture);
  const bool enabled = ev(state, &p->texture_enabled) != 0;
  const VTag output = ev(state, &p->output);
  // Comes before the enable test, so the buffer is written even when the texture is switched off.
  vrel::frame_buffer_write(state, ev(state, &p->frame_buffer_value));

  const int32_t kind = request_kind_of(arg);
  // Any kind other than colour and mono counts as bump. With no texture to call, bump gets a zero
  // vector, which tilts nothing, and the others get opaque white.
  const bool bump = kind != kRequestColor && kind != kRequestMono;
  if (enabled && texture)
    vrel::call_color_shader(result, VSHADER_TEXTURE, state, texture, arg);
  else
    *result = bump ? VColor{0.0f, 0.0f, 0.0f, 1.0f} : VColor{1.0f, 1.0f, 1.0f, 1.0f};
  // Receives the filled `result` and the same `arg`, so it sees the request kind the texture saw.
  // It also runs on the constant colour of a disabled texture.
  if (output) vrel::call_shader(result, VSHADER_TEXTURE, state, output, arg);
  return 1;
}
