// The image texture: one image or an image of a sequence, looked up at the
// coordinates its UV coordinate shader produces, through a crop or placement
// window, point-sampled or filtered, with alpha derived as asked.
#include <cmath>
#include <cstdint>
#include <new>

#include "bitmap/external_samplers.h"
#include "bitmap/vrel_Utility_Bitmap.h"
#include "context/vrel_scene_data.h"
#include "frame/shader_fields.h"
#include "frame/vrel_frame.h"
#include "procedural/noise.h"
#include "texspace/frame_buffer_write.h"
#include "texspace/uv_lookup_callbacks.h"
#include "vrel/texture_requests.h"

namespace vrel {

namespace {

// Answers colour, mono and bump requests of an image texture. Init builds the instance data,
// including the two sampler function pointers, the gamma table and the filtered images, so it has
// to run before the main entry can do more than return 0; exit releases them. Per request, main
// evaluates the parameters, chooses a source and hands the coordinate shader a request holding
// lookup callbacks. The coordinate shader calls back with (u, v), and the callback maps them
// through the window, samples through the instance's pointer and derives the alpha. An optional
// output shader then works on the result before it is returned.
constexpr const char* kFile = "vrel_Utility_Bitmap";
constexpr int32_t kMaxSequenceImages = 65536;

// Covered share of one side of a box [lo, hi] of size `size` inside [0, 1].
inline float covered(float lo, float hi, float size) {
  if (size == 0.0f) return 1.0f;  // a flat side has nothing outside
  // Clips the side to [0, 1] and divides by its full length: lo -0.1, hi 0.1, size 0.2 gives (0.1
  // - 0) / 0.2 = 0.5. A side wholly outside would come out negative, so map_box rejects those
  // boxes first.
  return (std::fmin(hi, 1.0f) - std::fmax(lo, 0.0f)) / size;
}

}  // namespace

// With jitter the crop_u and crop_v settings are ignored. Two 15-bit draws are scaled to the free
// space beside the window: for width 0.5, amount 1 and a draw of 32767 the left edge is 0.5, so
// the window still ends at 1. The same tile gives the same seed and hence the same origin, which
// keeps all lookups within a tile consistent.
WindowOrigin placement_origin(const BitmapWindow& w, float u, float v) {
  if (!w.jitter) return WindowOrigin{w.crop_u, w.crop_v};
  // Seeded by the tile; wrapping arithmetic, as the tile numbers may be large.
  const uint32_t tu = static_cast<uint32_t>(trunc_to_int(u));
  const uint32_t tv = static_cast<uint32_t>(trunc_to_int(v));
  // A generator of its own per draw, so that no other user of the rule
  // disturbs the placements and no lock is needed.
  table_rng rng((tu * 14693u - tv * 3251u - 1328u) & 32767u);
  const int32_t j1 = rng.draw() & 32767;
  // These two draws are discarded but advance the generator. Removing them would take j2 from
  // another position and shift the vertical placement of the jittered tiles.
  rng.draw();
  rng.draw();
  const int32_t j2 = rng.draw() & 32767;
  return WindowOrigin{static_cast<float>(static_cast<float>(j1) * (1.0f - w.crop_width) *
                                         w.jitter_amount / 32767.0),
                      static_cast<float>(static_cast<float>(j2) * (1.0f - w.crop_height) *
                                         w.jitter_amount / 32767.0)};
}

// Writes s and t only when it returns true, so a caller must not read them after false.
bool map_point(const BitmapWindow& w, float u, float v, float* s, float* t) {
  const float fu = uv_frac(u), fv = uv_frac(v);
  if (!w.crop_enabled) {
    *s = fu;
    *t = fv;
    return true;
  }
  // Crop mode stretches the window over the whole tile. crop_v counts from the top while t counts
  // from the bottom, hence the flip: crop_v 0.1 and height 0.5 map fv 0 to t 0.4, the window's
  // lower edge. uv_frac wraps a window that reaches past the image edge.
  if (!w.place) {
    *s = uv_frac(fu * w.crop_width + w.crop_u);
    *t = uv_frac(1.0f - w.crop_v - w.crop_height + w.crop_height * fv);
    return true;
  }
  // Rejected here because the mapping below divides by both sizes.
  if (w.crop_width == 0.0f || w.crop_height == 0.0f) return false;
  const WindowOrigin o = placement_origin(w, u, v);
  const float bottom = 1.0f - (o.v + w.crop_height);
  // Place mode shrinks the whole image into the window. With origin 0.25 and width 0.5, fu 0.5
  // gives s = 0.25 / 0.5 = 0.5, while fu 0.1 lies outside. Points exactly on an edge count as
  // inside.
  if (fu < o.u || fu > o.u + w.crop_width || fv < bottom || fv > 1.0f - o.v) return false;
  *s = (fu - o.u) / w.crop_width;
  *t = (fv - bottom) / w.crop_height;
  return true;
}

// The box counterpart of map_point: the centre is mapped the same way and the size is scaled with
// it. The box is tested against the window of its centre's tile alone.
bool map_box(const BitmapWindow& w, float u, float v, float du, float dv, MappedBox* box) {
  const float fu = uv_frac(u), fv = uv_frac(v);
  if (!w.crop_enabled) {
    *box = MappedBox{fu, fv, du, dv, 1.0f};
    return true;
  }
  // The window is a part of the image, so the box shrinks with it: du 0.1 with crop_width 0.5
  // covers 0.05 of the image. The coverage stays 1 because the crop has no outside.
  if (!w.place) {
    *box = MappedBox{uv_frac(fu * w.crop_width + w.crop_u),
                     uv_frac(1.0f - w.crop_v - w.crop_height + w.crop_height * fv),
                     du * w.crop_width, dv * w.crop_height, 1.0f};
    return true;
  }
  if (w.crop_width == 0.0f || w.crop_height == 0.0f) return false;
  const WindowOrigin o = placement_origin(w, u, v);
  const float s = (fu - o.u) / w.crop_width;
  const float t = (fv - (1.0f - (o.v + w.crop_height))) / w.crop_height;
  // Here the whole image sits inside the window, so the box grows in image units: du 0.1 with
  // crop_width 0.5 becomes 0.2.
  const float ds = du / w.crop_width, dt = dv / w.crop_height;
  const float left = s - ds * 0.5f, right = s + ds * 0.5f;
  const float bottom = t - dt * 0.5f, top = t + dt * 0.5f;
  // A box that merely touches the image edge covers nothing. The centre may lie outside the image
  // as long as part of the box reaches in, which fades the border where map_point would cut it
  // hard.
  if (right <= 0.0f || left >= 1.0f || top <= 0.0f || bottom >= 1.0f) return false;
  float coverage = 1.0f;
  // The product of both sides' shares is the covered area: half covered in s and half in t gives
  // 0.25.
  if (left < 0.0f || right > 1.0f || bottom < 0.0f || top > 1.0f)
    coverage = covered(bottom, top, dt) * covered(left, right, ds);
  *box = MappedBox{s, t, ds, dt, coverage};
  return true;
}

int32_t sequence_index(const SequenceSettings& q, int32_t length) {
  if (length <= 0) return 0;
  // The difference is taken in 64 bits so that distant frame and start values cannot overflow. The
  // result n is the playback position, negative before the start frame when the rate is positive.
  const int64_t n = trunc_to_int(static_cast<float>(int64_t(q.frame) - q.start) * q.rate);
  const int64_t step = q.step;
  // Ticks in one pass through the range, with each image held for `step` ticks: first 0, last 3,
  // step 2 gives d = 8.
  const int64_t d = step * (int64_t(q.last) - q.first + 1);
  // A step of 0 or an empty range names no image of the sequence: the first.
  if (step <= 0 || d <= 0) return 0;
  // C++ remainders keep the sign of n, so negative ones are lifted into [0, d). With d = 8 and
  // step 2, n = 9 gives r = 1 and index 0, and n = -1 gives r = 7 and index 3.
  auto loop = [&] {
    int64_t r = n % d;
    if (r < 0) r += d;
    return r / step;
  };
  int64_t value = 0;
  switch (static_cast<SequenceEnd>(q.end_mode)) {
    case SequenceEnd::Loop: value = loop(); break;
    case SequenceEnd::PingPong: {
      const int64_t cycle = n / d;
      // Odd passes from the start on run backwards, as do positions between -d and 0. With first
      // 0, last 3, step 2 (d = 8), n = 9 is in pass 1 with r = 1 and shows 3 - 0 = 3; n = -1 gives
      // r = 7 and shows 3 - 3 = 0.
      if ((n >= 0 && (cycle & 1)) || (n < 0 && cycle == 0)) {
        int64_t r = n - cycle * d;
        if (r < 0) r += d;
        value = int64_t(q.first) + q.last - r / step;
      } else {
        value = loop();
      }
      break;
    }
    case SequenceEnd::Hold: value = n <= 0 ? q.first : (n >= d ? q.last : n / step); break;
  }
  // The range in the parameters may exceed the images present, so the value is wrapped into the
  // array: with length 5, 7 becomes 2 and -1 becomes 4. The early return for length 0 keeps this
  // from dividing by zero.
  int64_t i = value % length;
  if (i < 0) i += length;
  return static_cast<int32_t>(i);
}

namespace {

// ---------------------------------------------------------------------------
// Samplers of the image mode and of the external mode.

VColor image_point_sampler(VState* state, const BitmapInstance*, const BitmapSource* src, float s,
                           float t) {
  // No image reads as opaque black, but a coordinate that is not finite reads as transparent
  // black.
  if (src->image == 0) return VColor{0, 0, 0, 1};
  if (!std::isfinite(s) || !std::isfinite(t)) return VColor{0, 0, 0, 0};
  VColor c{0, 0, 0, 0};
  // The access pins the element until the matching mi_db_unpin at the end, so a return added in
  // between would leave it pinned.
  const void* element = mi_db_access(src->image);
  if (mi_db_type(src->image) == VDB_IMAGE) {
    if (element) {
      // texel_index wraps and clamps, so the indices stay inside the image: s 0.5 with width 4
      // reads column 2. It returns -1 for an empty side, which the check below catches.
      const int x = texel_index(s, mi_img_get_width(element));
      const int y = texel_index(t, mi_img_get_height(element));
      if (x >= 0 && y >= 0)
        mi_img_get_color(element, &c, x, y);
      else
        c = VColor{0, 0, 0, 1};  // an image without texels reads like no image
    }
  } else {
    // A tag that is not an image is evaluated as a texture shader at (s, t).
    const VVector coord{s, t, 0.0f};
    mi_lookup_color_texture(&c, state, src->image, &coord);
  }
  if (element) mi_db_unpin(src->image);
  return c;
}

VColor image_filtered_sampler(VState* state, const BitmapInstance*, const BitmapSource* src,
                              float s, float t, float du, float dv) {
  // Starts as transparent black, which is what the caller gets if the sample writes nothing.
  VColor c{0, 0, 0, 0};
  filtered_image_sample(&c, state, src->filtered, s, t, du, dv);
  return c;
}

VColor external_point_sampler(VState*, const BitmapInstance* inst, const BitmapSource* src, float s,
                              float t) {
  VColor c{0, 0, 0, 0};
  // The pointer stays null when the named function is not registered, so it is checked before the
  // call.
  if (!inst->external_point) return c;
  const int32_t x = trunc_to_int(static_cast<float>(src->width) * s);
  // The host's rows count from the top while t counts from the bottom: height 100 and t 0.5 give
  // row 100 - 50 - 1 = 49. The subtraction is done in 64 bits and narrowed afterwards.
  const int32_t y = static_cast<int32_t>(int64_t(src->height) -
                                         trunc_to_int(static_cast<float>(src->height) * t) - 1);
  inst->external_point(src->data, &c, x, y);
  return c;
}

VColor external_filtered_sampler(VState*, const BitmapInstance* inst, const BitmapSource* src,
                                 float s, float t, float du, float dv) {
  VColor c{0, 0, 0, 0};
  // Flips t for the same reason as in the point sampler. The extents du and dv are sizes, so the
  // flip leaves them alone.
  if (inst->external_filtered) inst->external_filtered(src->data, &c, s, 1.0f - t, du, dv);
  return c;
}

// ---------------------------------------------------------------------------
// Lookup callbacks, called back by the coordinate shader.

struct Lookup {
  // Borrowed pointers: the settings and the source live on the stack of the request being
  // answered, so a callback must not keep them.
  const BitmapLookupSettings* settings;
  const BitmapInstance* inst;
  const BitmapSource* src;
};

// Undoes the type erasure of the request. The casts hold only while lookup_request stores exactly
// these types in these fields.
inline Lookup lookup_of(const UVLookupRequest* r) {
  return Lookup{static_cast<const BitmapLookupSettings*>(r->texture_parameters),
                static_cast<const BitmapInstance*>(r->texture_data),
                static_cast<const BitmapSource*>(r->texture_extra)};
}

inline void apply_alpha_source(int32_t alpha_source, VColor* c) {
  const auto source = static_cast<AlphaSource>(alpha_source);
  if (source == AlphaSource::RgbAverage)
    c->a = rgb_average(*c);
  else if (source == AlphaSource::Opaque)
    c->a = 1.0f;
}

inline VColor alpha_everywhere(const VColor& c) { return VColor{c.a, c.a, c.a, c.a}; }

template <bool kAlphaOnly>
VColor* point_lookup_form(VColor* out, VState* state, UVLookupRequest* request, float u, float v) {
  // The callbacks have no access to the shader's parameters, so what they need arrives through the
  // request.
  const Lookup l = lookup_of(request);
  float s, t;
  if (!map_point(l.settings->window, u, v, &s, &t)) {
    *out = VColor{0, 0, 0, 0};
    return out;
  }
  VColor c = l.inst->point_sampler(state, l.inst, l.src, s, t);
  // The alpha-only form skips both the gamma and the alpha source: it spreads the alpha as sampled
  // over all four channels.
  if (kAlphaOnly) {
    c = alpha_everywhere(c);
  } else {
    // The point sampler returns texels without the instance's gamma, so it is applied here. It
    // comes before the alpha source so that RgbAverage averages the corrected colour.
    gamma_apply(l.inst->gamma_table, &c);
    apply_alpha_source(l.settings->alpha_source, &c);
  }
  *out = c;
  return out;
}

template <bool kAlphaOnly>
VColor* box_lookup_form(VColor* out, VState* state, UVLookupRequest* request, float u, float v,
                        float du, float dv) {
  const Lookup l = lookup_of(request);
  MappedBox box;
  if (!map_box(l.settings->window, u, v, du, dv, &box)) {
    *out = VColor{0, 0, 0, 0};
    return out;
  }
  // No gamma step follows, unlike in the point form, because the filtered images were given the
  // gamma when init created them.
  VColor c = l.inst->filtered_sampler(state, l.inst, l.src, box.s, box.t, box.ds, box.dt);
  // Scales the alpha as well as the colour, so a white sample with coverage 0.25 becomes 0.25 in
  // all four channels. This precedes the alpha source, so RgbAverage sees the faded colour.
  if (box.coverage != 1.0f) {
    c.r *= box.coverage;
    c.g *= box.coverage;
    c.b *= box.coverage;
    c.a *= box.coverage;
  }
  if (kAlphaOnly)
    c = alpha_everywhere(c);
  else
    apply_alpha_source(l.settings->alpha_source, &c);
  *out = c;
  return out;
}

}  // namespace

// The callbacks the coordinate shader may call back (they are on its list of
// the library's own): the normal forms and the alpha-only forms.
VColor* bitmap_point_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                            float v) {
  return point_lookup_form<false>(out, state, request, u, v);
}
VColor* bitmap_box_lookup(VColor* out, VState* state, UVLookupRequest* request, float u, float v,
                          float du, float dv) {
  return box_lookup_form<false>(out, state, request, u, v, du, dv);
}
VColor* bitmap_alpha_point_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                                  float v) {
  return point_lookup_form<true>(out, state, request, u, v);
}
VColor* bitmap_alpha_box_lookup(VColor* out, VState* state, UVLookupRequest* request, float u,
                                float v, float du, float dv) {
  return box_lookup_form<true>(out, state, request, u, v, du, dv);
}

namespace {

// ---------------------------------------------------------------------------
// Main.

// The images array as the instance may read it.
void images_range(VState* state, BitmapParams* p, int32_t* start, int32_t* count) {
  // The start is an offset from images_slot and counts elements, not bytes; init and choose_source
  // add it to that field's address.
  const vrel::ArrayRange r =
      vrel::array_range(state, ev(state, &p->images_start), ev(state, &p->images_count),
                        offsetof(BitmapParams, images_slot), sizeof(VTag), kMaxSequenceImages);
  *start = r.start;
  *count = r.count;
}

struct Evaluated {
  // The request points at this member, so the Evaluated object must outlive the call to the
  // coordinate shader.
  BitmapLookupSettings lookup;
  bool filtered;
  bool mono_from_alpha;
  bool color_from_alpha;
  bool premultiplied;
  VTag image;
  VTag coordinates;
  VTag output;
  SequenceSettings sequence;
  int32_t frame_buffer_value;
  bool external;
  BitmapSource external_source;
};

Evaluated evaluate(VState* state, BitmapParams* p) {
  // Value-initialised, so external_source stays null and zero when the external branch below is
  // not taken.
  Evaluated e{};
  BitmapWindow& w = e.lookup.window;
  w.crop_u = ev(state, &p->crop_u);
  w.crop_v = ev(state, &p->crop_v);
  w.crop_width = ev(state, &p->crop_width);
  w.crop_height = ev(state, &p->crop_height);
  w.jitter_amount = ev(state, &p->jitter_amount);
  w.jitter = ev(state, &p->jitter) != 0;
  w.crop_enabled = ev(state, &p->crop_enabled) != 0;
  w.place = ev(state, &p->crop_place) != 0;
  // Every value other than PointOnly selects filtering, unknown ones included.
  e.filtered = ev(state, &p->filtering) != static_cast<int32_t>(Filtering::PointOnly);
  e.mono_from_alpha = ev(state, &p->mono_from_alpha) != 0;
  e.color_from_alpha = ev(state, &p->color_from_alpha) != 0;
  e.lookup.alpha_source = ev(state, &p->alpha_source);
  e.premultiplied = ev(state, &p->premultiplied) != 0;
  e.image = ev(state, &p->image);
  e.coordinates = ev(state, &p->coordinates);
  e.output = ev(state, &p->output);
  SequenceSettings& q = e.sequence;
  q.start = ev(state, &p->sequence_start);
  q.rate = ev(state, &p->sequence_rate);
  q.end_mode = ev(state, &p->sequence_end);
  ev(state, &p->reserved_19);
  e.frame_buffer_value = ev(state, &p->frame_buffer_value);
  q.frame = ev(state, &p->frame);
  q.first = ev(state, &p->sequence_first);
  q.last = ev(state, &p->sequence_last);
  q.step = ev(state, &p->sequence_step);
  e.external = ev(state, &p->external_source) != 0;
  if (e.external) {
    // Only the words of the single external source are used; the data word
    // is the host's handle, passed on unread.
    ev(state, &p->reserved_31);
    ev(state, &p->reserved_33);
    ev(state, &p->reserved_37);
    ev(state, &p->reserved_41);
    ev(state, &p->reserved_43);
    // Going through uint32_t stops sign extension: a low word of -16 would otherwise fill the
    // upper half with ones and destroy the high word. external_high is also the upper word of the
    // filtered sampler's address in init.
    const uint32_t low = static_cast<uint32_t>(ev(state, &p->external_data_low));
    const uint32_t high = static_cast<uint32_t>(ev(state, &p->external_high));
    e.external_source.data =
        reinterpret_cast<void*>(static_cast<uintptr_t>((uint64_t(high) << 32) | low));
    e.external_source.width = ev(state, &p->external_width);
    e.external_source.height = ev(state, &p->external_height);
  }
  return e;
}

// Where this request's texels come from: the external samplers, the image
// of the sequence at the frame, or the single image; false when the
// request has no image.
bool choose_source(VState* state, BitmapParams* p, BitmapInstance* inst, const Evaluated& e,
                   BitmapSource* src) {
  // Tests the mode fixed at init, since the sampler pointers were set for that mode.
  if (inst->external) {
    *src = e.external_source;
    const uint64_t address =
        e.filtered ? inst->external_filtered_function : inst->external_point_function;
    // Only the sampler this request will use has to be registered; the other may be null.
    if (e.filtered ? inst->external_filtered != nullptr : inst->external_point != nullptr)
      return true;
    // The atomic exchange returns the old value, so one thread alone sees 0 and the message goes
    // out once per instance.
    if (!inst->external_reported.exchange(1))
      mi_error("\"%s\" external sampler %#llx is not registered",
               vrel::shader_name(state, "vrel_Bitmap"), static_cast<unsigned long long>(address));
    return false;
  }
  *src = BitmapSource{e.image, inst->single_image, nullptr, 0, 0};
  // A sequence takes precedence over the single image. The tag and the filtered image must come
  // from the same i, so that point and box lookups show the same picture.
  if (inst->sequence_count > 0) {
    const int32_t i = sequence_index(e.sequence, inst->sequence_count);
    src->image = ev(state, &p->images_slot + inst->sequence_first_index + i);
    src->filtered = inst->sequence_images[i];
  }
  // Tag 0 means no image, which can also be an empty element of the sequence.
  return src->image != 0;
}

UVLookupRequest lookup_request(BitmapInstance* inst, const Evaluated& e, bool alpha_only,
                               const RequestRecord* record, BitmapSource* src) {
  // Both callbacks are supplied, a point form and a box form, along with the filtering choice. The
  // request merely points at e.lookup, inst and src, so it must not outlive the caller's locals.
  UVLookupRequest r = vrel::uv_lookup_request(
      alpha_only ? &bitmap_alpha_point_lookup : &bitmap_point_lookup,
      alpha_only ? &bitmap_alpha_box_lookup : &bitmap_box_lookup, &e.lookup, record, e.filtered);
  r.texture_data = inst;
  r.texture_extra = src;
  return r;
}

void report_missing_coordinates(VState* state, BitmapInstance* inst) {
  if (!inst->error_reported.exchange(1))
    mi_error("\"%s\" requires uv coordinate shader", vrel::shader_name(state, "vrel_Bitmap"));
}

VBool color_request(VColor* result, VState* state, BitmapParams* p, BitmapInstance* inst,
                    const Evaluated& e, const RequestRecord* record, bool mono) {
  BitmapSource src;
  // A request without an image succeeds with transparent black, and neither the coordinate shader
  // nor the output shader runs.
  if (!choose_source(state, p, inst, e, &src)) {
    *result = VColor{0, 0, 0, 0};
    return 1;
  }
  // Mono and colour requests each have their own switch for reading the alpha instead of the
  // colour.
  const bool alpha_only = mono ? e.mono_from_alpha : e.color_from_alpha;
  UVLookupRequest request = lookup_request(inst, e, alpha_only, record, &src);
  VColor c{0, 0, 0, 0};
  VBool ok = 1;
  if (e.coordinates) {
    // The lookups happen inside this call: the coordinate shader calls back through the request,
    // possibly several times, and leaves the combined colour in c.
    call_color_shader(&c, VSHADER_TEXTURE, state, e.coordinates, &request);
  } else {
    // The request fails, but the output shader still runs on the black colour and the result is
    // still written.
    report_missing_coordinates(state, inst);
    ok = 0;
  }
  if (e.output)
    vrel::call_shader(&c, VSHADER_TEXTURE, state, e.output, const_cast<RequestRecord*>(record));
  // These steps follow the output shader because it may have changed the alpha. Mono results are
  // returned as they are.
  if (!mono) {
    if (e.color_from_alpha) {
      c = alpha_everywhere(c);
    } else if (!e.premultiplied) {
      // Colour is returned premultiplied: 0.8 with alpha 0.5 becomes 0.4. With `premultiplied` set
      // this is skipped, as it would multiply by the alpha twice.
      c.r *= c.a;
      c.g *= c.a;
      c.b *= c.a;
    }
  }
  *result = c;
  return ok;
}

VBool bump_request(VColor* result, VState* state, BitmapParams* p, BitmapInstance* inst,
                   const Evaluated& e, const RequestRecord* record) {
  BitmapSource src;
  if (!choose_source(state, p, inst, e, &src)) {
    *result = VColor{0, 0, 0, 0};
    return 1;
  }
  // Bump follows the mono switch, as color_from_alpha applies to colour requests.
  UVLookupRequest request = lookup_request(inst, e, e.mono_from_alpha, record, &src);
  VVector bump{0, 0, 0};
  VBool ok = 1;
  if (e.coordinates) {
    // Asks the coordinate shader to report the u and v directions next to its normal result; they
    // stay zero, and so does the bump, if it fills in none.
    UVCoordRequest coord{};
    coord.marker = kUVCoordMarker;
    coord.flags = kUVCoordDirections;
    VColor g{0, 0, 0, 0};
    {
      // The inner block limits the installed request to this one call, so it is gone before the
      // output shader runs.
      const ScopedCoordRequest installed(state, &coord);
      call_color_shader(&g, VSHADER_TEXTURE, state, e.coordinates, &request);
    }
    // Red and green weight the u and v directions. With g.r 50, g.g 0 and a u direction of (1, 0,
    // 0) the bump is (0.5, 0, 0).
    const float gu = g.r * 0.01f, gv = g.g * 0.01f;
    bump = VVector{coord.u_direction.x * gu + coord.v_direction.x * gv,
                   coord.u_direction.y * gu + coord.v_direction.y * gv,
                   coord.u_direction.z * gu + coord.v_direction.z * gv};
  } else {
    report_missing_coordinates(state, inst);
    ok = 0;
  }
  if (e.output)
    call_vector_shader(&bump, VSHADER_TEXTURE, state, e.output, const_cast<RequestRecord*>(record));
  // The vector goes out in r, g and b; the alpha of the result is left as the caller had it.
  result->r = bump.x;
  result->g = bump.y;
  result->b = bump.z;
  return ok;
}

}  // namespace

}  // namespace vrel

using vrel::BitmapInstance;
using vrel::BitmapParams;

VREL_SHADER_VERSION(vrel_Bitmap, 3)
VREL_DESCRIBE_SHADER(vrel_Bitmap, vrel::kBitmapParamFields, vrel::FieldKind::Color);

VREL_EXPORT void vrel_Bitmap_init(VState* state, BitmapParams* p, VBool* inst_init) {
  using vrel::ev;
  // Called without parameters, this is the shader-wide init; setting inst_init asks for a further
  // call per instance, which does the work below.
  if (!p) {
    *inst_init = 1;
    return;
  }
  void* mem = mi_mem_int_allocate(vrel::kFile, __LINE__, sizeof(BitmapInstance));
  // The memory is raw, so the instance is constructed in place, which also zeroes its pointers,
  // counts and flags. Exit has to destroy it by hand before releasing the memory.
  auto* inst = new (mem) BitmapInstance{};
  *vrel::instance_slot(state) = inst;
  inst->default_request = kRequestColor;

  float gamma = 1.0f;
  {
    // The block releases the scene data as soon as the gamma has been copied out.
    ScopedSceneData sd(state);
    gamma = sd->GetInputGamma();
  }
  inst->gamma_table = vrel::gamma_table_create(gamma);

  if (ev(state, &p->external_source)) {
    inst->external = 1;
    // Exit checks this flag and leaves the image pointers alone in external mode.
    inst->owns_images = 0;
    // Zero-extends a word so that a negative low half cannot overwrite the high half when the two
    // are joined.
    const auto word = [&](int32_t* w) { return uint64_t(static_cast<uint32_t>(ev(state, w))); };
    inst->external_point_function =
        (word(&p->external_point_high) << 32) | word(&p->external_point_low);
    inst->external_filtered_function = (word(&p->external_high) << 32) | word(&p->external_height);
    // Only functions the host application registered are ever called.
    inst->external_point = vrel::registered_point_sampler(inst->external_point_function);
    inst->external_filtered = vrel::registered_filtered_sampler(inst->external_filtered_function);
    inst->point_sampler = vrel::external_point_sampler;
    inst->filtered_sampler = vrel::external_filtered_sampler;
    return;
  }
  inst->owns_images = 1;
  inst->point_sampler = vrel::image_point_sampler;
  inst->filtered_sampler = vrel::image_filtered_sampler;
  int32_t start = 0, count = 0;
  vrel::images_range(state, p, &start, &count);
  // Without an images array the single image is used, and sequence_count stays 0, which is how
  // choose_source tells the two cases apart.
  if (count < 1) {
    inst->single_image = vrel::filtered_image_create(ev(state, &p->image), gamma);
    return;
  }
  inst->sequence_images = static_cast<vrel::FilteredImage**>(
      mi_mem_int_allocate(vrel::kFile, __LINE__, sizeof(vrel::FilteredImage*) * count));
  inst->sequence_first_index = start;
  inst->sequence_count = count;
  // Entry k belongs to parameter element start + k, the same offset choose_source uses to read the
  // tag.
  for (int32_t k = 0; k < count; ++k)
    inst->sequence_images[k] =
        vrel::filtered_image_create(ev(state, &p->images_slot + start + k), gamma);
}

VREL_EXPORT VBool vrel_Bitmap(VColor* result, VState* state, BitmapParams* p, void* arg) {
  auto* inst = const_cast<BitmapInstance*>(vrel::instance_data<BitmapInstance>(state));
  const vrel::Evaluated e = vrel::evaluate(state, p);
  // Happens before the instance check, so it is done for every call, whatever the request kind.
  vrel::frame_buffer_write(state, e.frame_buffer_value);
  if (!inst) return 0;
  static const RequestRecord kNoRecord{};
  const RequestRecord* record = arg ? static_cast<const RequestRecord*>(arg) : &kNoRecord;
  // A call without a record gets the kind set at init, which is colour; the zeroed record stands
  // in wherever the request code expects one.
  switch (arg ? record->request_kind : inst->default_request) {
    case kRequestColor: return vrel::color_request(result, state, p, inst, e, record, false);
    case kRequestMono: return vrel::color_request(result, state, p, inst, e, record, true);
    case kRequestBump: return vrel::bump_request(result, state, p, inst, e, record);
    // Other kinds report success and leave the result untouched.
    default: return 1;
  }
}

VREL_EXPORT void vrel_Bitmap_exit(VState* state, BitmapParams* p) {
  // The shader-wide exit has no instance to release.
  if (!p) return;
  void** slot = vrel::instance_slot(state);
  auto* inst = slot ? static_cast<BitmapInstance*>(*slot) : nullptr;
  if (!inst) return;
  // With a sequence, single_image is still null here, so filtered_image_destroy must go on
  // accepting null.
  if (inst->owns_images) vrel::filtered_image_destroy(inst->single_image);
  vrel::gamma_table_destroy(inst->gamma_table);
  // The images go first, since the array holds the only pointers to them.
  if (inst->owns_images && inst->sequence_images) {
    for (int32_t k = 0; k < inst->sequence_count; ++k)
      vrel::filtered_image_destroy(inst->sequence_images[k]);
    mi_mem_int_release(vrel::kFile, __LINE__, inst->sequence_images);
  }
  inst->~BitmapInstance();
  // The slot is cleared afterwards, so a repeated exit stops at the null check above.
  mi_mem_int_release(vrel::kFile, __LINE__, inst);
  *slot = nullptr;
}
