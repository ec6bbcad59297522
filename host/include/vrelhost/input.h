// Reading what the tools are given, which is never trusted: only regular
// files, checked on the opened descriptor (so that a pipe, a device or a
// folder cannot take the place of a checked file); JSON nested at most
// kMaxJsonDepth deep, with every parser exception turned into InputError;
// numbers within the range of the field they fill; and text that is safe to
// print on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vrelhost/runtime.h"

namespace vh {

// The deepest nesting of arrays and objects a JSON file may have.
constexpr int kMaxJsonDepth = 64;
// The largest text file (JSON, OBJ, declarations) the tools read.
constexpr uint64_t kMaxTextFileBytes = uint64_t(1) << 30;

// A file opened for reading, checked to be a regular file on its descriptor.
class InputFile {
 public:
  // Throws InputError naming the path: "no such <what>", "is a folder, not a
  // <what>", "is a device (or a named pipe, a socket), not a <what>".
  explicit InputFile(const std::string& path, const std::string& what = "file");
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  // A name that opens this very file, for libraries that take a file name:
  // what they open cannot be swapped for something else after the check.
  std::string fd_path() const;
  // The whole file; throws InputError when it is larger than `limit`.
  std::string read_all(uint64_t limit = kMaxTextFileBytes) const;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Parses JSON text read from `path`. Syntax errors name the line and column
// ("path:3:7: syntax error ..."); a number that overflows, nesting deeper
// than kMaxJsonDepth and any other failure of the parser name the file.
json parse_json_text(const std::string& text, const std::string& path);

// An integer value within the 64-bit range (an unsigned value above it is
// not); false for anything else.
bool json_int64(const json& v, int64_t* out);
// A number within the range of a 32-bit float; false for anything else.
bool json_float(const json& v, float* out);
// A JSON value as a short piece of text for a message.
std::string brief(const json& v);
// A string value usable as a file name (no NUL character); throws
// InputError at `place` otherwise.
std::string json_path(const json& v, const std::string& place);

// An image size on a command line: "WxH", or "W" for W x W when `square`
// allows it, each an integer from 1 to `largest`. False for anything else
// (signs, spaces, overflowing digits, trailing text).
bool parse_extent(const std::string& text, bool square, int largest, int* width, int* height);

// The text with every byte that is not printable text escaped (\n, \t,
// \xHH), so that a message stays on one line and no name or file content can
// move the cursor or forge a line of its own.
std::string printable(std::string_view text);
// The error text of a library (several lines, or a trailing newline) as one
// line: lines joined with "; ", blank lines dropped, escaped, cut short.
std::string one_line(std::string_view text);

// Prints "tool: message" on one line of the standard error, escaped.
void report_error(const char* tool, std::string_view message);

}  // namespace vh
