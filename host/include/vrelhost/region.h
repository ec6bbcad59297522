// The part of the picture one render covers, for rendering a frame in pieces
// on many machines: a rectangle of pixels given by its bounds (--region) or
// the K-th of N row bands (--tile). Pixels are rendered exactly as in a
// render of the whole frame, so the pieces assemble into the same picture.
#pragma once

#include <cstdint>
#include <string>

namespace vh {

// Pixel bounds in the full picture, rows from the top, ends exclusive.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The band's index and the number of bands for a tile; tiles = 0 otherwise.
  int tile = 0, tiles = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool whole(int w, int h) const { return x0 == 0 && y0 == 0 && x1 == w && y1 == h; }
};

// What the command line asked for, checked as far as it can be before the
// picture's size is known.
struct RegionRequest {
  enum class Kind { Whole, Bounds, Tile };
  Kind kind = Kind::Whole;
  std::string text;  // as given, for messages
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t tile = 0, tiles = 0;
};

// "X0,Y0,X1,Y1": four integers, X0 < X1 and Y0 < Y1. Throws InputError
// ("--region TEXT: reason").
RegionRequest parse_region(const std::string& text);

// "K/N": band K of N, 0 <= K < N. Throws InputError ("--tile TEXT: reason").
RegionRequest parse_tile(const std::string& text);

// Band `tile` of `tiles` of a width x height picture: every column, rows
// tile * height / tiles up to (tile + 1) * height / tiles (rounded down), so
// the bands cover the picture in order and differ by at most one row.
Region tile_rows(int64_t tile, int64_t tiles, int width, int height);

// The region of a width x height picture a request names (the whole picture
// for Kind::Whole). Throws InputError when it reaches outside the picture or
// asks for more bands than the picture has rows.
Region resolve_region(const RegionRequest& request, int width, int height);

}  // namespace vh
