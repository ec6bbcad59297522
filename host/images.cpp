// Image elements and the renderer's image functions.
#include "vrelhost/images.h"

#include <OpenImageIO/imageio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vrelhost/input.h"
#include "vrelhost/network.h"

namespace vh {

namespace fs = std::filesystem;

// The module reads the record through the pointer mi_db_access returns.
static_assert(std::is_standard_layout_v<HostImage>);

namespace {

// Generous, but keeps sizes and byte counts far from overflow.
constexpr int kMaxSide = 1 << 20;
// Up to 2^28 texels of four float channels make 2^32 bytes, so byte counts need size_t arithmetic.
// A 16384 x 16384 image just passes; a side of 2^20 texels leaves room for 256 on the other.
constexpr size_t kMaxTexels = size_t(1) << 28;

// Must agree with the element type halve is instantiated with for each format, since both size the
// same kind of texel buffer.
size_t channel_bytes(PixelFormat f) {
  return f == PixelFormat::U8 ? 1 : f == PixelFormat::U16 ? 2 : 4;
}

// The code tells only depth and whether there is alpha: 1 and 3 channels give the same code, as do
// 2 and 4. The true count stays in HostImage::channels, which the texel readers go by.
int type_code(PixelFormat f, int channels) {
  const bool alpha = channels == 2 || channels == 4;
  switch (f) {
    case PixelFormat::U8: return alpha ? VIMG_RGBA : VIMG_RGB;
    case PixelFormat::U16: return alpha ? VIMG_RGBA_16 : VIMG_RGB_16;
    case PixelFormat::Float: break;
  }
  return alpha ? VIMG_RGBA_FP : VIMG_RGB_FP;
}

// Throws before anything is allocated. The order matters: once both sides are known to be positive
// and at most 2^20, the casts to size_t keep their values and the product cannot overflow.
void check_size(const std::string& name, int width, int height, int channels) {
  if (width <= 0 || height <= 0)
    throw InputError(name + ": image of size " + std::to_string(width) + " x " +
                     std::to_string(height) + " has no texels");
  if (width > kMaxSide || height > kMaxSide ||
      static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxTexels)
    throw InputError(name + ": image of size " + std::to_string(width) + " x " +
                     std::to_string(height) + " is too large");
  if (channels < 1 || channels > 4)
    throw InputError(name + ": images have 1 to 4 channels, not " + std::to_string(channels));
}

// Integers are summed in 32 bits, where four 16-bit values fit, and the added 2 rounds to nearest
// with halves going up: 0, 0, 1, 1 gives (2 + 2) >> 2 = 1, while 0, 0, 0, 1 gives 3 >> 2 = 0.
template <class T>
T average4(T a, T b, T c, T d) {
  if constexpr (std::is_floating_point_v<T>) {
    return (a + b + c + d) * 0.25f;
  } else {
    return static_cast<T>((uint32_t(a) + b + c + d + 2) >> 2);
  }
}

// One level of the host's pyramid: 2 x 2 averages, an odd last column or
// row paired with itself.
template <class T>
void halve(const HostImage& src, HostImage& dst) {
  // T must be the stored type of src.format, because both texel buffers are reinterpreted as
  // arrays of T.
  const int w = src.record.width, h = src.record.height, n = src.channels;
  // Rounding up keeps the odd column or row: 5 x 3 becomes 3 x 2, and a side of 1 stays 1.
  const int dw = (w + 1) / 2, dh = (h + 1) / 2;
  dst.record = src.record;
  // The record is copied from the source for its type; the filter and level fields are reset
  // because a level carries no pyramid of its own.
  dst.record.filter = 0;
  dst.record.level_count = 0;
  dst.record.width = dw;
  dst.record.height = dh;
  dst.format = src.format;
  dst.channels = n;
  dst.name = src.name;
  dst.texels.resize(static_cast<size_t>(dw) * dh * n * sizeof(T));
  const T* s = reinterpret_cast<const T*>(src.texels.data());
  T* d = reinterpret_cast<T*>(dst.texels.data());
  for (int y = 0; y < dh; ++y) {
    const size_t r0 = static_cast<size_t>(2 * y) * w;
    // Clamping to the last row is what pairs an odd row with itself: for h = 3 and y = 1, r0 and
    // r1 both start row 2. The columns below do the same with c1.
    const size_t r1 = static_cast<size_t>(std::min(2 * y + 1, h - 1)) * w;
    for (int x = 0; x < dw; ++x) {
      const size_t c0 = 2 * x, c1 = std::min(2 * x + 1, w - 1);
      for (int c = 0; c < n; ++c)
        d[(static_cast<size_t>(y) * dw + x) * n + c] = average4(
            s[(r0 + c0) * n + c], s[(r0 + c1) * n + c], s[(r1 + c0) * n + c], s[(r1 + c1) * n + c]);
    }
  }
}

// Each level is made from the one before it until both sides are 1, so 5 x 3 gives 3 x 2, 2 x 1
// and 1 x 1. The base image is not among the levels; a 1 x 1 image gets none but is still marked
// as filtered.
void build_host_pyramid(HostImage& img) {
  const HostImage* prev = &img;
  while (prev->record.width > 1 || prev->record.height > 1) {
    auto next = std::make_unique<HostImage>();
    switch (img.format) {
      case PixelFormat::U8: halve<uint8_t>(*prev, *next); break;
      case PixelFormat::U16: halve<uint16_t>(*prev, *next); break;
      case PixelFormat::Float: halve<float>(*prev, *next); break;
    }
    // The vector owns the levels through pointers, so prev stays valid when a later push_back
    // moves the vector's storage.
    img.levels.push_back(std::move(next));
    prev = img.levels.back().get();
  }
  img.record.filter = 1;
  // Counts the reduced levels only, three for the 5 x 3 image; the base is level 0 in
  // mi_img_pyramid_get_level.
  img.record.level_count = static_cast<int32_t>(img.levels.size());
}

// The last step of each way to add an image. The texels must be final by now, as the pyramid is
// averaged from them, and the type set here is what find_image later checks.
VTag add_element(Runtime& rt, std::unique_ptr<ImageElement> e, const ImageOptions& options) {
  if (options.pyramid) build_host_pyramid(e->image);
  e->type = VDB_IMAGE;
  return rt.db.add(std::move(e));
}

// Checks the size, then fills the record and sizes the texel buffer, rows packed without padding.
// Callers write the texels afterwards and hand the element to add_element.
std::unique_ptr<ImageElement> new_element(const std::string& name, int width, int height,
                                          int channels, PixelFormat format) {
  check_size(name, width, height, channels);
  auto e = std::make_unique<ImageElement>();
  HostImage& img = e->image;
  img.record.type = type_code(format, channels);
  img.record.width = width;
  img.record.height = height;
  img.format = format;
  img.channels = channels;
  img.name = name;
  img.texels.resize(static_cast<size_t>(width) * height * channels * channel_bytes(format));
  return e;
}

// Hot: every texel the library filters comes through here. 8-bit RGBA, the
// common case, is converted four channels at once.
inline void texel_of(const HostImage& img, int x, int y, VColor* out) {
  const int w = img.record.width, h = img.record.height;
  // Coordinates outside the image take the nearest edge texel, as in HostImage::texel; the two
  // must agree, since either may serve a lookup.
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= h ? h - 1 : y;
  const size_t i = static_cast<size_t>(y) * w + x;
  if (img.format == PixelFormat::U8 && img.channels == 4) {
    const uint8_t* p = img.texels.data() + i * 4;
    constexpr float s = 1.0f / 255.0f;
#if defined(__SSE2__)
    // Copied rather than read through a cast pointer, so the four bytes need no alignment.
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero twice widens each byte to 16 and then 32 bits, keeping the channel
    // order, so that all four convert to float in one step.
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    static_assert(sizeof(VColor) == 4 * sizeof(float));
    float v[4];
    _mm_storeu_ps(v, _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(s)));
    std::memcpy(out, v, sizeof v);
#else
    *out = VColor{p[0] * s, p[1] * s, p[2] * s, p[3] * s};
#endif
    return;
  }
  *out = img.texel(x, y);
}

}  // namespace

// Converts any format and channel count to a colour. Integer formats map to 0 to 1 by their
// largest value; float texels come back as stored, with no clamping.
VColor HostImage::texel(int x, int y) const {
  const int w = record.width, h = record.height;
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= h ? h - 1 : y;
  // Counts channels, not bytes, so the 16-bit and float cases cast the buffer's start first and
  // add i afterwards.
  const size_t i = (static_cast<size_t>(y) * w + x) * channels;
  float v[4] = {0, 0, 0, 1};
  switch (format) {
    case PixelFormat::U8:
      for (int c = 0; c < channels; ++c) v[c] = texels[i + c] * (1.0f / 255.0f);
      break;
    case PixelFormat::U16: {
      const auto* p = reinterpret_cast<const uint16_t*>(texels.data()) + i;
      for (int c = 0; c < channels; ++c) v[c] = p[c] * (1.0f / 65535.0f);
      break;
    }
    case PixelFormat::Float:
      std::memcpy(v, reinterpret_cast<const float*>(texels.data()) + i, channels * sizeof(float));
      break;
  }
  switch (channels) {
    // One or two channels are grey, repeated into red, green and blue; without a stored alpha the
    // texel is opaque.
    case 1: return VColor{v[0], v[0], v[0], 1.0f};
    case 2: return VColor{v[0], v[0], v[0], v[1]};
    case 3: return VColor{v[0], v[1], v[2], 1.0f};
    default: return VColor{v[0], v[1], v[2], v[3]};
  }
}

VTag add_image(Runtime& rt, const std::string& name, int width, int height, int channels,
               PixelFormat format, const void* pixels, const ImageOptions& options) {
  auto e = new_element(name, width, height, channels, format);
  // The copy length comes from the element, so the caller's buffer must hold width * height *
  // channels tightly packed values of the format. A null pointer skips the copy.
  if (pixels) std::memcpy(e->image.texels.data(), pixels, e->image.texels.size());
  return add_element(rt, std::move(e), options);
}

VTag add_image(Runtime& rt, const std::string& name, int width, int height,
               const std::vector<VColor>& texels, PixelFormat format, const ImageOptions& options) {
  // new_element checks the size again, but the count comparison below needs positive sides before
  // it casts them.
  check_size(name, width, height, 4);
  if (texels.size() != static_cast<size_t>(width) * height)
    throw InputError(name + ": " + std::to_string(texels.size()) + " colours for an image of " +
                     std::to_string(width) + " x " + std::to_string(height) + " texels");
  auto e = new_element(name, width, height, 4, format);
  auto quantise = [](float v, float scale) {
    // NaN must be caught first: clamp would pass it through, and converting it to an integer is
    // undefined. Adding 0.5 before the cast rounds to nearest, so 0.5 at scale 255 becomes 127.5 +
    // 0.5 = 128.
    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<uint32_t>(v * scale + 0.5f);
  };
  for (size_t i = 0; i < texels.size(); ++i) {
    const float c[4] = {texels[i].r, texels[i].g, texels[i].b, texels[i].a};
    for (int k = 0; k < 4; ++k) {
      const size_t j = i * 4 + k;
      switch (format) {
        case PixelFormat::U8:
          e->image.texels[j] = static_cast<uint8_t>(quantise(c[k], 255.0f));
          break;
        case PixelFormat::U16:
          reinterpret_cast<uint16_t*>(e->image.texels.data())[j] =
              static_cast<uint16_t>(quantise(c[k], 65535.0f));
          break;
        // Float images keep the colours untouched, including values outside 0 to 1 and NaN.
        case PixelFormat::Float: reinterpret_cast<float*>(e->image.texels.data())[j] = c[k]; break;
      }
    }
  }
  return add_element(rt, std::move(e), options);
}

namespace {

// Holds what the image libraries print to the standard error themselves
// (the PNG library prints its errors there), so that it becomes part of the
// one-line message instead of lines of its own. Images are read before the
// render starts, with no other thread printing.
class ErrorCapture {
 public:
  ErrorCapture() {
    // Text buffered before the switch belongs to the real standard error, so it is flushed before
    // the descriptor changes.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    held_ = ::memfd_create("vrel-image-errors", MFD_CLOEXEC);
    // If any step fails, the descriptors are put back and closed, and text() then returns an empty
    // string; reading the image goes on without the capture.
    if (saved_ < 0 || held_ < 0 || ::dup2(held_, STDERR_FILENO) < 0) restore();
  }
  ~ErrorCapture() { restore(); }
  // What was printed so far.
  std::string text() {
    // Text still in the stdio buffer has not reached the held file yet.
    std::fflush(stderr);
    std::string out;
    if (held_ < 0) return out;
    char buf[4096];
    for (off_t at = 0;;) {
      // Reading at an explicit offset leaves the file position alone, which the redirected
      // standard error shares for its writes.
      const ssize_t n = ::pread(held_, buf, sizeof buf, at);
      // Stops at the end of the text, on an error, or a little past 64 KiB, so a flood of messages
      // cannot grow the string without bound.
      if (n <= 0 || out.size() > 65536) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  // The flush comes first so that remaining captured text goes to the held file and is dropped
  // with it. Resetting both descriptors to -1 makes a second call, from the destructor after a
  // failed constructor, harmless.
  void restore() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (held_ >= 0) ::close(held_);
    saved_ = held_ = -1;
  }
  int saved_ = -1, held_ = -1;
};

// The error of a failed read as one line: the reader's or the library's
// error (both consumed, so that neither shows up in a later message), else
// what the libraries printed.
std::string read_error(OIIO::ImageInput* in, ErrorCapture& printed, const InputFile& file) {
  // Both errors are fetched even when the first suffices, because fetching is what clears them.
  const std::string mine = in ? in->geterror() : std::string();
  const std::string global = OIIO::geterror();
  std::string why = mine.empty() ? global : mine;
  if (why.empty()) why = printed.text();
  // The libraries name the file by the descriptor it was read through.
  const std::string by_fd = file.fd_path();
  for (size_t at; (at = why.find(by_fd)) != std::string::npos;)
    why.replace(at, by_fd.size(), file.path());
  why = one_line(why);
  // The separator is included only when there is a reason, so callers can append the result
  // directly.
  return why.empty() ? "" : ": " + why;
}

}  // namespace

VTag load_image(Runtime& rt, const std::string& path, const ImageOptions& options) {
  // Declaration order matters here: file outlives the reader that uses its descriptor, and printed
  // outlives it too, so anything printed while the reader closes is still held.
  const InputFile file(path, "image file");
  // The file's stored values: colour channels stored without alpha multiplied
  // in stay that way (the textures choose whether to premultiply).
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  // The reader for the file's extension (else whichever reader takes the
  // file) reads the checked file through its descriptor.
  ErrorCapture printed;
  // Only picks a reader from the name; the opening below goes through the descriptor.
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(path, false, &config);
  if (in) {
    OIIO::ImageSpec opened;
    if (!in->open(file.fd_path(), opened, config))
      throw InputError(path + ": cannot read the image" + read_error(in.get(), printed, file));
  } else {
    // Discards the error left by the failed create, so that it cannot be reported as the reason
    // the second attempt failed.
    OIIO::geterror();
    in = OIIO::ImageInput::open(file.fd_path(), &config);
    if (!in)
      throw InputError(path + ": cannot read the image" + read_error(nullptr, printed, file));
  }
  const OIIO::ImageSpec info = in->spec_dimensions(0);
  if (info.depth > 1) throw InputError(path + ": volume images are not supported");
  // Only 8-bit and 16-bit unsigned files keep their type; values of any other type are converted
  // to float by the read.
  PixelFormat format = PixelFormat::Float;
  OIIO::TypeDesc desc = OIIO::TypeDesc::FLOAT;
  if (info.format.basetype == OIIO::TypeDesc::UINT8) {
    format = PixelFormat::U8;
    desc = OIIO::TypeDesc::UINT8;
  } else if (info.format.basetype == OIIO::TypeDesc::UINT16) {
    format = PixelFormat::U16;
    desc = OIIO::TypeDesc::UINT16;
  }
  // Channels past the fourth are not read. A count below 1 is rejected by check_size.
  const int channels = std::min(info.nchannels, 4);
  check_size(path, info.width, info.height, channels);
  // What the header claims is checked before anything of that size exists.
  const uint64_t texel_bytes =
      static_cast<uint64_t>(info.width) * info.height * channels * channel_bytes(format);
  const uint64_t bytes = options.pyramid ? texel_bytes + texel_bytes / 3 + 64 : texel_bytes;
  // The message rounds the image's size up and the limit down to whole MiB, so one byte over a 64
  // MiB limit reads as 65 against 64 rather than as two equal numbers.
  if (bytes > rt.limits.image_bytes)
    throw InputError(path + ": an image of " + std::to_string(info.width) + " x " +
                     std::to_string(info.height) + " texels takes " +
                     std::to_string((bytes + (1 << 20) - 1) >> 20) +
                     " MiB, more than the image memory limit of " +
                     std::to_string(rt.limits.image_bytes >> 20) + " MiB");
  auto e = new_element(path, info.width, info.height, channels, format);
  HostImage& img = e->image;
  const auto row = static_cast<OIIO::stride_t>(info.width) * channels * channel_bytes(format);
  // Read top-down into rows stored bottom-up: row 0 is the bottom of the picture.
  uint8_t* last_row = img.texels.data() + static_cast<size_t>(info.height - 1) * row;
  // Starting at the last stored row with a negative row stride flips the picture: with three rows,
  // file row 0 lands in stored row 2, then 1, then 0.
  if (!in->read_image(0, 0, 0, channels, desc, last_row, OIIO::AutoStride, -row))
    throw InputError(path + ": cannot read the image" + read_error(in.get(), printed, file));
  return add_element(rt, std::move(e), options);
}

// Returns null for a tag that is not an image, which mi_lookup_color_texture uses to tell images
// from shaders. The pointer is into the database's element and is not the caller's to free.
const HostImage* find_image(const Runtime& rt, VTag tag) {
  auto* e = rt.db.get_as<ImageElement>(tag);
  return e && e->type == VDB_IMAGE ? &e->image : nullptr;
}

// ---------------------------------------------------------------------------
// Image values in network files.

namespace {

// Turns image values into tags, loading each file once per pyramid setting for as long as the
// resolver lives.
struct ImageResolver {
  Runtime& rt;
  std::string dir;
  std::map<std::pair<std::string, bool>, VTag> loaded;

  // The value must be an object that has the key "image"; resolve_image_values checks this before
  // calling.
  VTag image(const json& v, const std::string& place) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key() != "image" && it.key() != "pyramid")
        throw InputError(place + "." + it.key() + ": unknown key of an image value");
    const std::string file = json_path(v["image"], place + ".image");
    bool pyramid = false;
    if (v.contains("pyramid")) {
      if (!v["pyramid"].is_boolean()) throw InputError(place + ".pyramid: expected true or false");
      pyramid = v["pyramid"].get<bool>();
    }
    fs::path p(file);
    if (p.is_relative() && !dir.empty()) p = fs::path(dir) / p;
    // Normalising is textual, so "a/../b.png" and "b.png" share one entry, but two links to the
    // same file do not. The pyramid flag is part of the key because the two settings make
    // different elements.
    const auto key = std::make_pair(p.lexically_normal().string(), pyramid);
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    try {
      const VTag tag = load_image(rt, key.first, ImageOptions{pyramid});
      loaded[key] = tag;
      return tag;
    } catch (const InputError& e) {
      // Adds the place in the network to the load error; nothing is cached for a file that failed.
      throw InputError(place + ": " + e.what());
    }
  }
};

}  // namespace

void resolve_image_values(Runtime& rt, const Declarations& decls, json& shaders,
                          const std::string& dir, const std::string& where) {
  // The cache lasts for this call only, so a second call loads the same files again.
  ImageResolver r{rt, dir, {}};
  for_each_tag_value(decls, shaders, where, [&](const Type&, json& v, const std::string& place) {
    // Replaces the object in place with its tag, so later steps see a plain tag value; other
    // values are left as they are.
    if (v.is_object() && v.contains("image")) v = r.image(v, place);
  });
}

}  // namespace vh

// ---------------------------------------------------------------------------
// The renderer's image functions. `image` is what mi_db_access returned.

using vh::HostImage;

extern "C" {

int mi_img_get_width(const void* image) {
  return image ? static_cast<const HostImage*>(image)->record.width : 0;
}

int mi_img_get_height(const void* image) {
  return image ? static_cast<const HostImage*>(image)->record.height : 0;
}

void mi_img_get_color(const void* image, VColor* color, int x, int y) {
  if (!color) return;
  // With no image the colour is transparent black; otherwise coordinates outside it are clamped to
  // the edge.
  if (image)
    vh::texel_of(*static_cast<const HostImage*>(image), x, y, color);
  else
    *color = VColor{0, 0, 0, 0};
}

const void* mi_img_pyramid_get_level(const void* image, int level) {
  if (!image) return nullptr;
  const auto* img = static_cast<const HostImage*>(image);
  if (level == 0) return img;
  // levels[0] holds level 1, so level may equal the size of the vector: an image with three levels
  // answers 0 to 3. A level has no levels itself and answers only 0.
  if (level < 0 || static_cast<size_t>(level) > img->levels.size()) return nullptr;
  return img->levels[static_cast<size_t>(level) - 1].get();
}

// An image tag: a bilinear lookup at (u, v) = (coord.x, coord.y), texel
// centres at (i + 0.5) / width, repeating outside [0, 1). A shader tag: the
// texture shader is called with the coordinate as the state's only texture
// coordinate (the caller's list is restored afterwards).
VBool mi_lookup_color_texture(VColor* color, VState* state, VTag tag, const VVector* coord) {
  if (!color) return 0;
  *color = VColor{0, 0, 0, 0};
  if (!coord) return 0;
  vh::Runtime& rt = vh::Runtime::get();
  if (const HostImage* img = vh::find_image(rt, tag)) {
    const double w = img->record.width, h = img->record.height;
    // Subtracting 0.5 puts texel centres on whole numbers. With width 4, u = 0.375 gives x = 1,
    // exactly texel 1; u = 0 gives x = -0.5, halfway between texels -1 and 0.
    const double x = double(coord->x) * w - 0.5, y = double(coord->y) * h - 0.5;
    // Rejects NaN and infinite coordinates before they are converted to texel indices, which would
    // be undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    const double fx = std::floor(x), fy = std::floor(y);
    const float ax = static_cast<float>(x - fx), ay = static_cast<float>(y - fy);
    auto wrap = [](double i, double n) {
      // The remainder has the sign of i, so negatives are shifted up by n: for n = 4, -1 becomes 3
      // and 4 becomes 0. That makes the left edge blend with the right one.
      const double r = std::fmod(i, n);  // exact, so the index stays in range
      return static_cast<int>(r < 0 ? r + n : r);
    };
    const int x0 = wrap(fx, w), x1 = wrap(fx + 1, w), y0 = wrap(fy, h), y1 = wrap(fy + 1, h);
    const VColor t00 = img->texel(x0, y0), t10 = img->texel(x1, y0);
    const VColor t01 = img->texel(x0, y1), t11 = img->texel(x1, y1);
    auto mix = [&](float a, float b, float c, float d) {
      // Blends along x in the lower and upper row, then between the rows along y.
      const float lo = a + (b - a) * ax, hi = c + (d - c) * ax;
      return lo + (hi - lo) * ay;
    };
    *color = VColor{mix(t00.r, t10.r, t01.r, t11.r), mix(t00.g, t10.g, t01.g, t11.g),
                    mix(t00.b, t10.b, t01.b, t11.b), mix(t00.a, t10.a, t01.a, t11.a)};
    return 1;
  }
  // The tag is not an image, so it must name a shader instance, and calling one needs a state.
  if (!state || !rt.instance(tag)) return 0;
  VVector* saved = state->tex_list;
  VVector local[1] = {*coord};
  // The list points at a local array, so it must be put back before returning, whatever the
  // shader's result; otherwise the state would keep a dangling pointer.
  state->tex_list = local;
  const VBool ok = rt.call_color(tag, color, state, VSHADER_TEXTURE);
  state->tex_list = saved;
  return ok;
}

}  // extern "C"
