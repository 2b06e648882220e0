#pragma once

// Picture sizes against the device's largest texture side (max_picture_side). A picture that
// would be larger is made smaller, with the same aspect, and drawn over the same place: only
// softer. Every picture the renderer makes takes its size from one of these functions. A
// max_side of 0 lets no picture through (a size of 0 x 0, which the rasteriser refuses).
//
// Pure functions; any thread.

#include <cstdint>

#include "svg/pixel_size.h"

namespace pendravel::renderer::svg {

using PixelSize = ::pendravel::svg::PixelSize;

// The largest size of the aspect of `size` with no side above max_side, for a picture stretched
// over a rect of `size` (the badge, the loading indicator): `size` itself when it fits; else the
// longer side becomes max_side and the shorter one shorter x max_side / longer, cut toward zero
// and at least 1. Exact: no rounding can leave a side above max_side.
PixelSize shrink_to_side(PixelSize size, std::uint32_t max_side);

// The box a picture of the whole drawing is fitted into when the drawing is fitted into `box`
// (the layers, the rotate and sprite pictures): each side at most max_side. The rasteriser
// fits the drawing into it at min(its scale into `box`, max_side / the drawing's longer side),
// which is the fitted picture shrunk to the largest side with its aspect, at the rasteriser's
// own rounding; a side that fits is not shrunk for the other.
PixelSize picture_box(PixelSize box, std::uint32_t max_side);

// The scale, at most `scale`, at which a picture of width x height drawing units, each side
// rounded up to whole pixels as the rasteriser sizes a cropped picture (ceil(side x scale) in
// 32-bit floats), has no side above max_side: `scale` when it fits; else, for the side that
// limits, max_side / side rounded to a 32-bit float and one step lower where the product would
// round above max_side. Exact and without a search: the picture always fits. 0 for a max_side
// of 0.
float scale_within_side(float width, float height, float scale, std::uint32_t max_side);

}  // namespace pendravel::renderer::svg
