/*
 * Turns file contents, JSON and written sizes into checked values, or into errors that can be
 * shown on one line. InputFile opens a path, refuses what is not a regular file and hands over its
 * bytes; parse_json_text measures the nesting before it builds the document, and the json_ helpers
 * convert single values. Files and JSON text that fail end in an InputError, while the number and
 * extent helpers return false and leave the wording to their caller. Text bound for a message
 * passes through one_line or printable.
 */
#include "vrelhost/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vh {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

InputFile::InputFile(const std::string& path, const std::string& what) : path_(path) {
  // open takes a C string and would stop at the NUL, so it would open another file than the one
  // named.
  if (path.find('\0') != std::string::npos)
    throw InputError(path + ": a file name cannot hold a NUL character");
  // Non-blocking, so that opening a named pipe does not wait for a writer.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw InputError(path + ": no such " + what);
    throw InputError(path + ": cannot open the " + what + ": " + std::strerror(err));
  }
  // Zeroed so that kind_of reads a defined mode when fstat itself fails. The check looks at the
  // open descriptor, not the path, so the file judged here is the one read later even if the path
  // is replaced.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // No destructor runs for an object whose constructor throws, so the descriptor is closed here
    // by hand.
    const std::string kind = kind_of(st.st_mode);
    ::close(fd_);
    fd_ = -1;
    const bool vowel = std::string_view("aeiou").find(what[0]) != std::string_view::npos;
    throw InputError(path + ": is " + kind + ", not " + (vowel ? "an " : "a ") + what);
  }
  size_ = static_cast<uint64_t>(st.st_size);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Lets code that takes only a file name reach the descriptor already checked. The name works on
// Linux, and only while this object lives, because the destructor closes the descriptor.
std::string InputFile::fd_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

// pread takes its offset from `got` and leaves the descriptor's position alone, so the method can
// be called again. A file that has grown since it was opened is read up to its old size; one that
// has shrunk gives a shorter string.
std::string InputFile::read_all(uint64_t limit) const {
  if (size_ > limit)
    throw InputError(path_ + ": the file is larger than " + std::to_string(limit >> 20) + " MiB");
  std::string text(static_cast<size_t>(size_), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(path_ + ": cannot read the file: " + std::strerror(errno));
    if (n == 0) break;  // the file shrank while being read
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

namespace {

// A pass over the text that only counts open arrays and objects; syntax
// errors are left to the parser proper, which names their place.
struct DepthCheck : json::json_sax_t {
  int depth = 0;
  bool too_deep = false;
  // Returning false stops the parser at once, so too_deep stays true once it is set.
  bool open() {
    too_deep = ++depth > kMaxJsonDepth;
    return !too_deep;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }
};

}  // namespace

json parse_json_text(const std::string& text, const std::string& path) {
  // Deeper documents are refused before they are built: copying or
  // printing one recurses once per level.
  DepthCheck depth;
  // The result is not needed: a syntax error also ends this pass early but leaves too_deep false,
  // and json::parse below then meets the same error.
  json::sax_parse(text, &depth);
  if (depth.too_deep)
    throw InputError(path + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // parse_error derives from json::exception, so its handler has to stand first, or the position
  // would be lost.
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The byte position as a line and a column.
    size_t line = 1, col = 1;
    for (size_t i = 0; i < e.byte && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    std::string why = e.what();
    if (const size_t p = why.find("syntax error"); p != std::string::npos) why = why.substr(p);
    throw InputError(path + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " +
                     one_line(why));
  } catch (const json::exception& e) {
    // Numbers out of range and the like: the text after the "[json.exception...]" tag.
    std::string why = e.what();
    if (const size_t p = why.find("] "); p != std::string::npos) why = why.substr(p + 2);
    throw InputError(path + ": " + one_line(why));
  }
}

bool json_int64(const json& v, int64_t* out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Values above 9223372036854775807 would turn negative in the cast. When the result is false,
    // *out is left as it was.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  *out = v.get<int64_t>();
  return true;
}

bool json_float(const json& v, float* out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // Tested as a double, because casting a value beyond the float range is undefined: 1e39 is
  // refused, 1e-50 becomes 0.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
  *out = static_cast<float>(d);
  return true;
}

std::string brief(const json& v) {
  std::string text = v.dump();
  constexpr size_t kLongest = 40;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

std::string json_path(const json& v, const std::string& place) {
  if (!v.is_string() || v.get<std::string>().empty())
    throw InputError(place + ": expected the path of a file");
  const std::string s = v.get<std::string>();
  if (s.find('\0') != std::string::npos)
    throw InputError(place + ": a file name cannot hold a NUL character");
  return s;
}

// Reads "640x480" as 640 by 480; a lone "512" means 512 by 512 if `square` is set. A second x
// fails as a non-digit. When only the height is bad, *width has already been written, so the
// outputs count only after true.
bool parse_extent(const std::string& text, bool square, int largest, int* width, int* height) {
  const auto side = [largest](std::string_view digits, int* out) {
    // Nine digits reach at most 999999999, so the sum cannot overflow and fits an int.
    if (digits.empty() || digits.size() > 9) return false;
    int64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > largest) return false;
    *out = static_cast<int>(v);
    return true;
  };
  const std::string_view t(text);
  const size_t x = t.find('x');
  if (x == std::string_view::npos) return square && side(t, width) && side(t, height);
  return side(t.substr(0, x), width) && side(t.substr(x + 1), height);
}

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at
// s[i], or 0.
size_t utf8_printable(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // Tested before the following bytes are read, since b() does no bounds check.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  if (c == 0xC2 && b(1) < 0xA0) return 0;   // C1 control characters
  if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
  if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

}  // namespace

// A backslash counts as printable and stays single, so the result is for reading and cannot be
// turned back into the original text. Other bytes are escaped one at a time: 0x1b becomes \x1b.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const size_t n = c >= 0x80 ? utf8_printable(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    ++i;
  }
  return out;
}

// Empty lines vanish and the others are trimmed and joined, so "a", a blank line and "  b" give
// "a; b". The cut at 300 bytes comes before the escaping, so the result can be longer, and a UTF-8
// sequence split by the cut shows as \x bytes.
std::string one_line(std::string_view text) {
  std::string joined;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      if (!joined.empty()) joined += "; ";
      joined.append(line);
    }
    start = end + 1;
  }
  constexpr size_t kLongest = 300;
  if (joined.size() > kLongest) joined = joined.substr(0, kLongest) + "...";
  return printable(joined);
}

void report_error(const char* tool, std::string_view message) {
  std::fprintf(stderr, "%s: %s\n", tool, printable(message).c_str());
}

}  // namespace vh
