// Output files written whole or not at all. Each file goes to a temporary
// file created exclusively (O_EXCL, O_NOFOLLOW, an unpredictable name) in
// its target's folder, so that nothing planted under a guessable name is
// followed or overwritten; the temporaries are renamed over their targets
// only when every one of them is complete, and removed otherwise.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace vh {

// What an image's pixels are, for the formats that store integers (PNG,
// JPEG, 8-bit TIFF ...), which viewers read as sRGB: linear colour is
// converted to sRGB (OpenImageIO's colour conversion, on colour without its
// alpha); data (ids, depths, vectors) and colour already meant for the display
// are written as they are. Float formats (EXR, float TIFF, HDR) always hold
// the values as they are.
enum class PixelValues { Data, LinearColor };

class OutputFiles {
 public:
  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  // Removes every temporary not yet renamed.
  ~OutputFiles();

  // Writes float pixels (rows top to bottom) as an image, its format chosen
  // by the target's extension, to a temporary beside `target`. False with
  // a one-line message naming the target in `error`.
  bool add_image(const std::string& target, const OIIO::ImageSpec& layout, const float* pixels,
                 std::string* error, PixelValues values = PixelValues::Data);
  // Renames the temporaries over their targets. False with a message in
  // `error` when one cannot be renamed (the rest are removed).
  bool commit(std::string* error);

 private:
  struct Pending {
    std::string temporary, target;
  };
  std::vector<Pending> pending_;
};

// Whether `target` can take an output file: not a folder, in a folder that
// exists. False with a one-line message in `error`.
bool output_path_usable(const std::string& target, std::string* error);

}  // namespace vh
