// Images in the scene database: elements of type VDB_IMAGE read from files
// (PNG, JPEG, TIFF, EXR, HDR and whatever else OpenImageIO reads) or made
// from pixels in memory, and the renderer's image functions on them.
//
// Texel rows are stored bottom-up: row y = 0 is the bottom of the picture,
// so files are flipped as they load. Texels keep their file's precision:
// 8-bit and 16-bit integer channels stay integers (type codes VIMG_RGB(A) and
// VIMG_RGB(A)_16), half, float and any other format become 32-bit floats
// (VIMG_RGB(A)_FP). Texels are the values the file stores (alpha is not
// multiplied into colours stored without it). Images without alpha read with
// alpha 1; one-channel images read as grey, two-channel ones as grey and alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

enum class PixelFormat { U8, U16, Float };

// What mi_db_access returns for an image tag: the public record first, then
// the texels and, when asked for, the host's own pyramid.
struct HostImage {
  VImageRecord record{};
  PixelFormat format = PixelFormat::U8;
  int channels = 4;                                // stored channels per texel: 1 to 4
  std::vector<uint8_t> texels;                     // rows bottom-up, channels interleaved
  std::vector<std::unique_ptr<HostImage>> levels;  // levels 1..n of the host's pyramid
  std::string name;  // the file, or the name given to an image made in memory

  VColor texel(int x, int y) const;  // x, y clamped into the image
};

struct ImageElement : Element {
  static constexpr ElementKind kKind = ElementKind::Image;
  ImageElement() { kind = kKind; }
  HostImage image;
  void* data() override { return &image; }
};

struct ImageOptions {
  // Builds the host's own pyramid (2 x 2 box averages down to 1 x 1) and
  // marks the record as carrying it (filter 1).
  bool pyramid = false;
};

// Adds an image of `width` x `height` texels with `channels` (1 to 4)
// interleaved channels of the given format, rows bottom-up. `name` names the
// image in errors. Throws InputError for a size of 0, negative or too large,
// or a channel count outside 1 to 4.
VTag add_image(Runtime& rt, const std::string& name, int width, int height, int channels,
               PixelFormat format, const void* pixels, const ImageOptions& options = {});

// Adds an RGBA image from colours (rows bottom-up), stored in `format`:
// integer formats round each channel, clamped to [0, 1].
VTag add_image(Runtime& rt, const std::string& name, int width, int height,
               const std::vector<VColor>& texels, PixelFormat format,
               const ImageOptions& options = {});

// Reads an image file. Throws InputError naming the file when it is missing,
// unreadable, not an image, or of width or height 0.
VTag load_image(Runtime& rt, const std::string& path, const ImageOptions& options = {});

// The image element of a tag, or null when the tag is not an image.
const HostImage* find_image(const Runtime& rt, VTag tag);

// Replaces every image value in a list of shader instances ({"name",
// "shader", "params"} objects, shaders declared in `decls`) by the tag of the
// image it names. An image
// value is an object {"image": "path"} (optionally with "pyramid": true) in
// a parameter of a tag type (texture, shader, data ...), also inside structs
// and arrays. Relative paths start at `dir`. Each file is loaded once.
// Errors name the place: "shaders[2].params.tex: file.png: ...".
void resolve_image_values(Runtime& rt, const Declarations& decls, json& shaders,
                          const std::string& dir, const std::string& where);

}  // namespace vh
