#include "vrelhost/output.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "vrelhost/input.h"

namespace vh {

namespace fs = std::filesystem;

namespace {

// The permissions a file created the ordinary way would get.
mode_t file_mode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0)
      mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 0666 & ~mask;
}

// Creates a fresh file beside `target`, named ".<name>.<random>.tmp<ext>"
// (the extension kept for the image libraries). Returns its descriptor, or
// -1 with the reason in `error`.
int create_temporary(const std::string& target, std::string* temporary, std::string* error) {
  const fs::path t(target);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
    fs::path p = t;
    p.replace_filename("." + t.stem().string() + "." + tag + ".tmp" + t.extension().string());
    const int fd =
        ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      *temporary = p.string();
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *error = target + ": cannot create a file beside it: " + std::strerror(errno);
  return -1;
}

// The descriptor still names the file at `path` (nobody swapped it).
bool same_file(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && S_ISREG(b.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OutputFiles::~OutputFiles() {
  for (const auto& p : pending_) ::unlink(p.temporary.c_str());
}

namespace {

// The pixels of a linear colour image (3 or 4 channels, alpha associated)
// as sRGB values, alpha unchanged. False with OpenImageIO's message.
bool linear_to_srgb(const OIIO::ImageSpec& layout, const float* pixels, std::vector<float>* out,
                    std::string* error) {
  OIIO::ImageSpec float_layout = layout;
  float_layout.set_format(OIIO::TypeDesc::FLOAT);
  const OIIO::ImageBuf linear(float_layout, const_cast<float*>(pixels));
  OIIO::ImageBuf display;
  // Colour is unassociated from its alpha for the curve and associated again.
  out->resize(static_cast<size_t>(layout.width) * layout.height * layout.nchannels);
  if (!OIIO::ImageBufAlgo::colorconvert(display, linear, "linear", "sRGB", true) ||
      !display.get_pixels(display.roi(), OIIO::TypeDesc::FLOAT, out->data())) {
    *error = one_line(display.geterror());
    return false;
  }
  return true;
}

// Whether the file an output has opened stores integers.
bool stores_integers(const OIIO::ImageSpec& opened) {
  const OIIO::TypeDesc t = opened.format;
  return t != OIIO::TypeDesc::FLOAT && t != OIIO::TypeDesc::HALF && t != OIIO::TypeDesc::DOUBLE;
}

}  // namespace

bool OutputFiles::add_image(const std::string& target, const OIIO::ImageSpec& layout,
                            const float* pixels, std::string* error, PixelValues values) {
  if (!output_path_usable(target, error)) return false;
  auto out = OIIO::ImageOutput::create(target);
  if (!out) {
    OIIO::geterror();  // consumed, so that it does not show up in a later message
    *error = target + ": cannot write this image format";
    return false;
  }
  std::string temporary;
  const int fd = create_temporary(target, &temporary, error);
  if (fd < 0) return false;
  pending_.push_back({temporary, target});
  std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "wb"), &std::fclose);
  if (!file) {
    ::close(fd);
    *error = target + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, file_mode());
  bool ok = true;
  {
    // Written through the descriptor where the format allows it; otherwise
    // the library reopens the file by the name just created.
    OIIO::Filesystem::IOFile proxy(file.get(), OIIO::Filesystem::IOProxy::Write);
    if (out->supports("ioproxy")) ok = out->set_ioproxy(&proxy);
    ok = ok && out->open(temporary, layout);
    std::vector<float> display;
    std::string unconverted;  // why the colour could not be converted
    if (ok && values == PixelValues::LinearColor && layout.nchannels >= 3 &&
        stores_integers(out->spec())) {
      ok = linear_to_srgb(layout, pixels, &display, &unconverted);
      pixels = display.data();
    }
    ok = ok && out->write_image(OIIO::TypeDesc::FLOAT, pixels);
    ok = out->close() && ok;
    if (!ok && !unconverted.empty()) {
      *error = target + ": " + unconverted;
    } else if (!ok) {
      std::string why = out->geterror();
      const std::string global = OIIO::geterror();  // consumed either way
      *error = target + ": " + one_line(why.empty() ? global : why);
    }
    out.reset();
  }
  if (ok && (std::fflush(file.get()) != 0 || !same_file(fd, temporary))) {
    *error = target + ": the file could not be written completely";
    ok = false;
  }
  return ok;
}

bool OutputFiles::commit(std::string* error) {
  while (!pending_.empty()) {
    const Pending p = pending_.front();
    if (std::rename(p.temporary.c_str(), p.target.c_str()) != 0) {
      *error = p.target + ": " + std::strerror(errno);
      return false;  // the destructor removes the rest
    }
    pending_.erase(pending_.begin());
  }
  return true;
}

bool output_path_usable(const std::string& target, std::string* error) {
  std::error_code ec;
  if (target.empty() || target.find('\0') != std::string::npos) {
    *error = "expected the name of an output file";
    return false;
  }
  if (fs::is_directory(target, ec)) {
    *error = target + ": is a folder, not a file to write";
    return false;
  }
  const fs::path folder = fs::path(target).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = target + ": no such folder " + folder.string();
    return false;
  }
  return true;
}

}  // namespace vh
