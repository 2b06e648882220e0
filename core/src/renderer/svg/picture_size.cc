#include "renderer/svg/picture_size.h"

#include <algorithm>
#include <cmath>

#include "svg/raster.h"

namespace pendravel::renderer::svg {
namespace {

// A side of a picture at a scale, as the rasteriser sizes a cropped picture.
std::uint32_t pixels_at(float side, float scale) {
  return ::pendravel::svg::cropped_side(side, scale);
}

// The scale at which a side of `side` drawing units is max_side pixels at the most. The quotient
// in doubles, rounded to the nearest float, is within half a float step of the exact one; one
// step lower is below it, where the product (rounded up or not) cannot exceed max_side.
float side_scale(float side, std::uint32_t max_side) {
  if (!(side > 0)) return INFINITY;  // a side of no length fits at any scale
  float scale = static_cast<float>(static_cast<double>(max_side) / side);
  if (pixels_at(side, scale) > max_side) scale = std::nextafter(scale, 0.0f);
  return scale;
}

}  // namespace

PixelSize shrink_to_side(PixelSize size, std::uint32_t max_side) {
  if (max_side == 0) return {0, 0};
  const std::uint32_t longer = std::max(size.width, size.height);
  if (longer <= max_side) return size;
  auto shrunk = [&](std::uint32_t side) {
    const std::uint64_t exact = std::uint64_t{side} * max_side / longer;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(exact, 1));
  };
  return {shrunk(size.width), shrunk(size.height)};
}

PixelSize picture_box(PixelSize box, std::uint32_t max_side) {
  return {std::min(box.width, max_side), std::min(box.height, max_side)};
}

float scale_within_side(float width, float height, float scale, std::uint32_t max_side) {
  if (max_side == 0) return 0;
  if (pixels_at(width, scale) <= max_side && pixels_at(height, scale) <= max_side) return scale;
  return std::min({scale, side_scale(width, max_side), side_scale(height, max_side)});
}

}  // namespace pendravel::renderer::svg
