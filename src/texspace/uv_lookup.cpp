#include "texspace/uv_lookup.h"

namespace vrel {

namespace {

// The mirrored position of a fraction: 0 to 1 over the first half of a tile
// and back to 0 over the second.
float mirror_fraction(float f) { return f < 0.5f ? 2.0f * f : 1.0f - (f - 0.5f) * 2.0f; }

BoxAxis one_piece(float centre, float width) {
  BoxAxis b;
  b.centre[0] = centre;
  b.width[0] = width;
  return b;
}

BoxAxis two_pieces(float ca, float wa, float cb, float wb, float weight) {
  BoxAxis b;
  b.pieces = 2;
  b.centre[0] = ca;
  b.width[0] = wa;
  b.centre[1] = cb;
  b.width[1] = wb;
  b.weight = weight;
  return b;
}

// A box that repeats: the part that leaves the tile on one side comes back
// in on the other.
BoxAxis tiled_box(float x, float w, bool wrapped) {
  const float f = uv_frac(x);
  const float tile = wrapped ? 0.0f : uv_floor(x);
  const float left = f - w / 2.0f;
  const float right = f + w / 2.0f;
  if (left < 0.0f) {
    const float cb = wrapped ? 1.0f + left / 2.0f : tile + left / 2.0f;
    return two_pieces(right / 2.0f + tile, right, cb, -left, -left / w);
  }
  if (right > 1.0f) {
    const float over = right - 1.0f;
    const float cb = wrapped ? over / 2.0f : tile + 1.0f + over / 2.0f;
    return two_pieces((left + 1.0f) / 2.0f + tile, w - over, cb, over, over / w);
  }
  return one_piece(f + tile, w);
}

// A box that repeats mirrored: on the mirrored position the box is twice as
// wide, and the part beyond 0 or 1 folds back.
BoxAxis mirrored_box(float x, float w, bool wrapped) {
  const float f = uv_frac(x);
  const float tile = wrapped ? 0.0f : uv_floor(x);
  const float m = mirror_fraction(f);
  float mw = 2.0f * w, h = w;
  if (mw >= 1.0f) {
    mw = 0.9999f;
    h = 0.49995f;
  }
  const float left = m - h;
  const float right = m + h;
  if (left < 0.0f) {
    float cb = -left / 2.0f;
    if (!wrapped) cb = f < 0.5f ? tile - left / 2.0f - 1.0f : tile - left / 2.0f + 1.0f;
    return two_pieces(right / 2.0f + tile, right, cb, -left, -left / mw);
  }
  if (right > 1.0f) {
    const float over = right - 1.0f;
    const float cb = wrapped ? 1.0f - over / 2.0f : tile + 1.0f - over / 2.0f;
    return two_pieces((left + 1.0f) / 2.0f + tile, mw - over, cb, over, over / mw);
  }
  return one_piece(m + tile, mw);
}

// A box on a texture that does not repeat: clamped to the square, and its
// colour scaled by the share of the box inside.
BoxAxis clamped_box(float x, float w) {
  float right = x + w / 2.0f;
  float left = x - w / 2.0f;
  if (right < 0.0f || left > 1.0f) {
    BoxAxis b;
    b.pieces = 0;
    return b;
  }
  bool clamped = false;
  if (left < 0.0f) left = 0.0f, clamped = true;
  if (right > 1.0f) right = 1.0f, clamped = true;
  if (!clamped) return one_piece(x, w);
  BoxAxis b = one_piece((left + right) / 2.0f, right - left);
  b.scale = (right - left) / w;
  return b;
}

}  // namespace

bool point_lookup_axis(float x, bool tile, bool mirror, bool wrapped, float* out) {
  float c;
  if (tile) {
    c = uv_frac(x);
  } else if (mirror) {
    c = mirror_fraction(uv_frac(x));
  } else {
    if (x < 0.0f || x > 1.0f) return false;
    c = x;
  }
  if (!wrapped) c += uv_floor(x);
  *out = c;
  return true;
}

BoxAxis resolve_box_axis(float x, float w, bool tile, bool mirror, bool wrapped) {
  if (tile) return tiled_box(x, w, wrapped);
  if (mirror) return mirrored_box(x, w, wrapped);
  return clamped_box(x, w);
}

}  // namespace vrel
