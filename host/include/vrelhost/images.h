// Images: database elements of type 13 whose mi_db_access pointer is an image
// record.
#pragma once

#include "vrelhost/runtime.h"

namespace vh {

// The record mi_db_access returns for an image tag.
struct ImageRecord {
  int32_t filter;  // > 0: the image carries its own pyramid
  int32_t levels;  // levels of that pyramid
  int32_t type;    // 0 or 2: 8 bits per channel, 13 or 16: float, other: 16 bits
  int32_t width;
  int32_t height;
  const float* pixels;  // width x height RGBA, row 0 at the bottom
};

struct ImageElement : Element {
  ImageRecord record{};
  std::vector<float> pixels;
  void* data() override { return &record; }
};

// Adds an image from RGBA float pixels (row 0 at the bottom).
VTag add_image(Runtime& rt, int width, int height, std::vector<float> rgba, int type = 0);

}  // namespace vh
