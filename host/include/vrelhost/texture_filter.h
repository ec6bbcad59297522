// Elliptically filtered image lookups: the renderer's footprint projection
// (mi_texture_filter_project), the raster-to-texture transform
// (mi_texture_filter_transform) and the filtered lookup
// (mi_lookup_filter_color_texture), answered by OpenImageIO's TextureSystem
// over the scene's image elements.
//
// Projection. The three points are the sample's raster position and the
// raster positions `scale` units to its right and above it (z = 0); the
// three texture positions are texture space `space` of the hit triangle
// where the rays through those positions meet the triangle's plane. The
// neighbouring rays start offset and turn from the sample's ray as the eye
// rays of their positions do from the sample's eye ray; a secondary ray's
// neighbours start from a virtual eye back along the ray by the length of
// the path before it (exact for rays that pass straight through, close for
// refracted ones). It fails without the host's hit, a camera, a texture
// space of that index, a positive finite scale, or when a neighbouring ray
// runs parallel to the plane.
//
// Transform. The 4 x 4 matrix (row by row) maps a raster offset (dx, dy)
// from the first point, as the row vector (dx, dy, 1), to the texture
// position: elements 0, 1 are du/dx, dv/dx; 4, 5 are du/dy, dv/dy; 8, 9 the
// first texture position; 10 and 15 are 1, the rest 0. It fails when the
// points do not span the raster plane or a value is not finite.
//
// Lookup. The circle of `circle_radius` raster units about the lookup's
// centre (elements 8, 9) maps to an ellipse in texture space; the
// TextureSystem averages the image over it from its mip-map levels, with
// bilinear or nearest texels. An ellipse whose axes differ by more than
// `max_eccentricity` has its minor axis lengthened to major / that; one
// whose minor radius exceeds `max_minor_radius` texels of the full image
// (when that is positive) is shrunk to it. The image repeats in u and v;
// v = 0 is the bottom row, as for mi_lookup_color_texture. Only image tags
// can be looked up.
#pragma once

#include <OpenImageIO/texture.h>

#include "frame/host_interface.h"

namespace vh {

// The host's texture system: every filtered lookup goes through it.
OIIO::TextureSystem* texture_system();

// The texture system's handle of an image element and its stored channel
// count; null for a tag that is not an image.
OIIO::TextureSystem::TextureHandle* texture_handle(VTag tag, int* channels);

// Fills the texture options and derivatives of a lookup from its request
// and matrix, as mi_lookup_filter_color_texture passes them on; false when
// the matrix is not finite. `width` and `height` are the image's in texels.
bool filter_lookup_setup(const VFilterRequest& request, const float* matrix, int width, int height,
                         OIIO::TextureOpt* opt, float derivatives[4]);

}  // namespace vh
