// The texture lookups of the UV generator on plain values: tiling, mirroring
// and the outside of the unit square for a point lookup, and the split of a
// filter box into the pieces that repeat and mirror back into the square.
#pragma once

#include <cmath>

#include "frame/host_interface.h"
#include "vrel/texture_requests.h"

namespace vrel {

// The fractional part with negative values counted from the integer below
// trunc(x): frac(-0.25) = 0.75 and frac(-1.0) = 1.0 (not 0), so that a
// negative integer lies at the upper end of its tile.
inline float uv_frac(float x) {
  const float t = std::trunc(x);
  return x - (x < 0.0f ? t - 1.0f : t);
}
// The tile of x under uv_frac: x - uv_frac(x) (so uv_floor(-1.0) = -2).
inline float uv_floor(float x) { return x - uv_frac(x); }

// a (1 - t) + b t per channel.
inline VColor mix_colors(const VColor& a, const VColor& b, float t) {
  const float s = 1.0f - t;
  return VColor{a.r * s + b.r * t, a.g * s + b.g * t, a.b * s + b.b * t, a.a * s + b.a * t};
}
inline VColor scale_color(const VColor& c, float k) {
  return VColor{c.r * k, c.g * k, c.b * k, c.a * k};
}

// How a texture repeats along u and v.
struct UVWrap {
  bool tile_u = false, mirror_u = false;
  bool tile_v = false, mirror_v = false;
  // The texture receives coordinates reduced to the unit square; otherwise
  // the integer tile part is added back.
  bool wrapped = true;
};

// The coordinate a point lookup passes to the texture along one axis; false
// when the axis does not repeat and x lies outside [0, 1].
bool point_lookup_axis(float x, bool tile, bool mirror, bool wrapped, float* out);

// The pieces a filter box [x - w/2, x + w/2] falls into along one axis.
struct BoxAxis {
  int pieces = 1;  // 0: the box lies wholly outside a texture that does not repeat
  float centre[2] = {0.0f, 0.0f};
  float width[2] = {0.0f, 0.0f};
  float weight = 0.0f;  // of piece 1 when there are two; piece 0 has 1 - weight
  float scale = 1.0f;   // on the colour of a single piece clamped to the square
};

// The filter width a box lookup works with: widths of a unit or more are
// held just below it, and negative (or NaN) widths are 0.
inline float box_width(float w) {
  if (!(w > 0.0f)) return 0.0f;
  return w >= 1.0f ? 0.9999f : w;
}

// `w` as box_width gives it.
BoxAxis resolve_box_axis(float x, float w, bool tile, bool mirror, bool wrapped);

// The colour of a point lookup at (u, v): (0, 0, 0, 0) outside the square
// along an axis that does not repeat, else lookup(U, V).
template <class Lookup>
VColor unfiltered_lookup(const UVWrap& wrap, float u, float v, Lookup&& lookup) {
  float uu, vv;
  if (!point_lookup_axis(u, wrap.tile_u, wrap.mirror_u, wrap.wrapped, &uu) ||
      !point_lookup_axis(v, wrap.tile_v, wrap.mirror_v, wrap.wrapped, &vv))
    return VColor{0.0f, 0.0f, 0.0f, 0.0f};
  return lookup(uu, vv);
}

// The colour of a box lookup centred on (u, v) with the widths (wu, wv):
// box(u centre, v centre, u width, v width) for every piece (at most four),
// pieces combined by their weights and clamped pieces scaled by the share of
// the box inside the square. A box wholly outside along an axis that does
// not repeat gives the outside marker (0, 0, 0, kOutsideAlpha) without any
// lookup.
template <class Box>
VColor box_filtered_lookup(const UVWrap& wrap, float u, float v, float wu, float wv, Box&& box) {
  const BoxAxis bu = resolve_box_axis(u, box_width(wu), wrap.tile_u, wrap.mirror_u, wrap.wrapped);
  if (bu.pieces == 0) return VColor{0.0f, 0.0f, 0.0f, kOutsideAlpha};
  const BoxAxis bv = resolve_box_axis(v, box_width(wv), wrap.tile_v, wrap.mirror_v, wrap.wrapped);
  if (bv.pieces == 0) return VColor{0.0f, 0.0f, 0.0f, kOutsideAlpha};
  auto along_v = [&](int i) {
    auto piece = [&](int j) {
      VColor c = box(bu.centre[i], bv.centre[j], bu.width[i], bv.width[j]);
      if (bv.pieces == 1 && bv.scale != 1.0f) c = scale_color(c, bv.scale);
      return c;
    };
    return bv.pieces == 1 ? piece(0) : mix_colors(piece(0), piece(1), bv.weight);
  };
  VColor c = bu.pieces == 1 ? along_v(0) : mix_colors(along_v(0), along_v(1), bu.weight);
  if (bu.pieces == 1 && bu.scale != 1.0f) c = scale_color(c, bu.scale);
  return c;
}

}  // namespace vrel
