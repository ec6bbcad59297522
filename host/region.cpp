/*
 * Turns the text of --region and --tile into a pixel rectangle of the picture. The parse functions
 * check only what the text alone can show, so they need no picture size. resolve_region then takes
 * the request with the width and height, refuses what does not fit and returns the Region to
 * render. Bad input leaves as an InputError that quotes the flag and the text.
 */
#include "vrelhost/region.h"

#include <charconv>
#include <vector>

#include "vrelhost/decl.h"

namespace vh {

namespace {

[[noreturn]] void bad(const std::string& flag, const std::string& text, const std::string& why) {
  throw InputError(flag + " " + text + ": " + why);
}

// Splits `text` at `sep` into non-negative decimal integers; false on anything
// else (signs, spaces, empty parts, numbers beyond 64 bits).
bool numbers(const std::string& text, char sep, size_t count, int64_t* out) {
  std::vector<int64_t> values;
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    // from_chars would accept a minus sign, so the first character must be a digit. This also
    // catches empty text and a trailing separator: after "1,2," the loop comes back with p at end.
    if (p == end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    const auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) return false;
    values.push_back(v);
    p = next;
    if (p == end) break;
    if (*p++ != sep) return false;
  }
  if (values.size() != count) return false;
  std::copy(values.begin(), values.end(), out);
  return true;
}

}  // namespace

RegionRequest parse_region(const std::string& text) {
  RegionRequest r;
  r.kind = RegionRequest::Kind::Bounds;
  r.text = text;
  int64_t v[4];
  if (!numbers(text, ',', 4, v))
    bad("--region", text, "expected X0,Y0,X1,Y1: pixel bounds, rows from the top, ends exclusive");
  r.x0 = v[0];
  r.y0 = v[1];
  r.x1 = v[2];
  r.y1 = v[3];
  if (r.x1 <= r.x0 || r.y1 <= r.y0)
    bad("--region", text, "empty: X1 must be above X0 and Y1 above Y0");
  return r;
}

RegionRequest parse_tile(const std::string& text) {
  RegionRequest r;
  r.kind = RegionRequest::Kind::Tile;
  r.text = text;
  int64_t v[2];
  if (!numbers(text, '/', 2, v)) bad("--tile", text, "expected K/N: band K of N, counted from 0");
  r.tile = v[0];
  r.tiles = v[1];
  if (r.tiles < 1 || r.tile >= r.tiles) bad("--tile", text, "K must be at least 0 and below N");
  return r;
}

Region tile_rows(int64_t tile, int64_t tiles, int width, int height) {
  Region r;
  r.x1 = width;
  // Both edges use the same rounded-down formula, so band K ends where band K+1 starts and the
  // last ends at height: 10 rows in 3 bands give 0-3, 3-6 and 6-10.
  r.y0 = static_cast<int>(tile * height / tiles);
  r.y1 = static_cast<int>((tile + 1) * height / tiles);
  r.tile = static_cast<int>(tile);
  r.tiles = static_cast<int>(tiles);
  return r;
}

Region resolve_region(const RegionRequest& q, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  switch (q.kind) {
    case RegionRequest::Kind::Whole: break;
    case RegionRequest::Kind::Bounds:
      if (q.x1 > width || q.y1 > height)
        bad("--region", q.text, "reaches outside the " + size + " picture");
      return Region{static_cast<int>(q.x0), static_cast<int>(q.y0), static_cast<int>(q.x1),
                    static_cast<int>(q.y1)};
    case RegionRequest::Kind::Tile:
      // With no more bands than rows, each band gets at least one row.
      if (q.tiles > height)
        bad("--tile", q.text,
            "more bands than the " + size + " picture has rows (at most " + std::to_string(height) +
                ")");
      return tile_rows(q.tile, q.tiles, width, height);
  }
  return Region{0, 0, width, height};
}

}  // namespace vh
