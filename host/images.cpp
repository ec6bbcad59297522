#include "vrelhost/images.h"

namespace vh {

VTag add_image(Runtime& rt, int width, int height, std::vector<float> rgba, int type) {
  if (width < 0 || height < 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    throw InputError("image: " + std::to_string(width) + " x " + std::to_string(height) +
                     " does not match its " + std::to_string(rgba.size() / 4) + " pixels");
  auto e = std::make_unique<ImageElement>();
  e->type = VDB_IMAGE;
  e->pixels = std::move(rgba);
  e->record.type = type;
  e->record.width = width;
  e->record.height = height;
  e->record.pixels = e->pixels.data();
  return rt.db.add(std::move(e));
}

}  // namespace vh

extern "C" {

int mi_img_get_width(const void* image) {
  return image ? static_cast<const vh::ImageRecord*>(image)->width : 0;
}

int mi_img_get_height(const void* image) {
  return image ? static_cast<const vh::ImageRecord*>(image)->height : 0;
}

void mi_img_get_color(const void* image, VColor* color, int x, int y) {
  const auto* r = static_cast<const vh::ImageRecord*>(image);
  if (!r || x < 0 || y < 0 || x >= r->width || y >= r->height) {
    *color = VColor{0, 0, 0, 0};
    return;
  }
  const float* p = r->pixels + (static_cast<size_t>(y) * r->width + x) * 4;
  *color = VColor{p[0], p[1], p[2], p[3]};
}

}  // extern "C"
