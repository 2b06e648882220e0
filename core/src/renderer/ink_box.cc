/*
 * Scans an RGBA picture for texels that are not all zero and turns what it finds into fractions of
 * the picture, then maps such boxes onto window pixels as scissor rects. find_ink_box walks the
 * rows in up to kInkBands bands, keeping a column and row range per band and folding them into the
 * whole box; swept_ink_box grows a box or its bands to the square of the circle they sweep about a
 * pivot; ink_scissor rounds a box out onto a quad and clamps it to the target.
 */
#include "renderer/ink_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pendravel::renderer {
namespace {

// memcpy reads the texel's four bytes without assuming the row is aligned for a 32-bit load; the
// result is zero exactly when all four bytes are.
std::uint32_t texel_at(const std::uint8_t* row, std::uint32_t x) {
  std::uint32_t texel;
  std::memcpy(&texel, row + std::size_t{x} * 4, 4);
  return texel;
}

// Whether a row has ink: an OR over the whole row, which the compiler turns into wide loads.
bool row_has_ink(const std::uint8_t* row, std::size_t bytes) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + i, 8);
    any |= word;
  }
  for (; i < bytes; ++i) any |= row[i];
  return any != 0;
}

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

InkBox find_ink_box(std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> pixels) {
  const std::size_t stride = std::size_t{width} * 4;
  // Must come before the size check below: with a zero width the stride is zero and the division
  // there would be by zero.
  if (width == 0 || height == 0) return InkBox::none();
  // Too few bytes for height full rows gives the default InkRect, the whole picture, with no
  // bands.
  if (pixels.size() / stride < height) return InkBox{};
  auto row = [&](std::uint32_t y) { return pixels.data() + y * stride; };

  // The texels' reach (texel_reach), held to the picture.
  auto widened = [&](std::uint32_t left, std::uint32_t top, std::uint32_t right,
                     std::uint32_t bottom) {
    // Left and top take the low end of their texel's reach, right and bottom the high end; with
    // width 100 and ink in columns 10 to 19, u runs from 9 / 100 = 0.09 to 21 / 100 = 0.21, and
    // column 0 would give -0.01, clamped to 0.
    return InkRect{
        .left = clamp01(static_cast<float>(texel_reach(left, width).low)),
        .top = clamp01(static_cast<float>(texel_reach(top, height).low)),
        .right = clamp01(static_cast<float>(texel_reach(right, width).high)),
        .bottom = clamp01(static_cast<float>(texel_reach(bottom, height).high)),
    };
  };

  InkBox box = InkBox::none();
  const std::uint32_t band_count = std::min(height, InkBox::kInkBands);
  bool any = false;
  // left starts at width so that the first inked band's left replaces it in std::min; top is taken
  // from the first inked band only, as bands run from the top.
  std::uint32_t left = width, top = 0, right = 0, bottom = 0;
  for (std::uint32_t band = 0; band < band_count; ++band) {
    // The 64-bit product keeps band * height from wrapping; the bands split the rows without gap
    // or overlap, so 200 rows give bands of 3 or 4 rows, the first being rows 0 to 2 (200 / 64 =
    // 3.125).
    const std::uint32_t first_row =
        static_cast<std::uint32_t>(std::uint64_t{band} * height / band_count);
    const std::uint32_t end_row =
        static_cast<std::uint32_t>(std::uint64_t{band + 1} * height / band_count);
    bool band_has_ink = false;
    std::uint32_t band_left = width, band_top = 0, band_right = 0, band_bottom = 0;
    for (std::uint32_t y = first_row; y < end_row; ++y) {
      const std::uint8_t* r = row(y);
      if (!band_has_ink) {
        if (!row_has_ink(r, stride)) continue;
        // The row has ink, so both walks stop inside it.
        std::uint32_t x = 0;
        while (texel_at(r, x) == 0) ++x;
        std::uint32_t last = width - 1;
        while (texel_at(r, last) == 0) --last;
        band_left = x;
        band_right = last;
        band_top = band_bottom = y;
        band_has_ink = true;
        continue;
      }
      // Only what lies outside the band's columns so far can widen them; an opaque picture
      // stops both walks at once. The columns between are looked at only when the walks find
      // nothing, to tell whether the row has ink at all.
      bool ink = false;
      std::uint32_t x = 0;
      while (x < band_left && texel_at(r, x) == 0) ++x;
      if (x < band_left) {
        band_left = x;
        ink = true;
      }
      std::uint32_t last = width - 1;
      while (last > band_right && texel_at(r, last) == 0) --last;
      if (last > band_right) {
        band_right = last;
        ink = true;
      }
      // When neither walk widened the range, the two edge columns are tried before the scan of
      // every column between them.
      if (!ink) ink = texel_at(r, band_left) != 0 || texel_at(r, band_right) != 0;
      if (!ink) {
        ink = row_has_ink(r + std::size_t{band_left} * 4,
                          (std::size_t{band_right} - band_left + 1) * 4);
      }
      // band_bottom follows the last row with ink, so rows without ink at the band's end leave it
      // above them.
      if (ink) band_bottom = y;
    }
    if (!band_has_ink) continue;
    box.bands.push_back(widened(band_left, band_top, band_right, band_bottom));
    if (!any) top = band_top;
    left = std::min(left, band_left);
    right = std::max(right, band_right);
    bottom = band_bottom;
    any = true;
  }
  if (!any) return InkBox::none();
  static_cast<InkRect&>(box) = widened(left, top, right, bottom);
  return box;
}

double farthest_corner(const InkRect& rect, double pivot_u, double pivot_v, double aspect) {
  // Example: a rect from u 0.2 to 0.8 and v 0.4 to 0.6 about pivot (0.5, 0.5) with aspect 2 gives
  // du = 0.3 * 2 = 0.6, dv = 0.1 and a distance of hypot(0.6, 0.1) ≈ 0.608.
  const double du =
      std::max(std::abs(rect.left - pivot_u), std::abs(rect.right - pivot_u)) * aspect;
  const double dv = std::max(std::abs(rect.top - pivot_v), std::abs(rect.bottom - pivot_v));
  return std::hypot(du, dv);
}

InkRect swept_ink_box(const InkBox& box, float pivot_u, float pivot_v, float aspect) {
  if (box.empty()) return InkRect{0, 0, 0, 0};
  auto farthest = [&](const InkRect& r) {
    return static_cast<float>(farthest_corner(r, pivot_u, pivot_v, aspect));
  };
  float radius = 0;
  if (box.bands.empty()) {
    radius = farthest(box);
  } else {
    for (const InkRect& band : box.bands) radius = std::max(radius, farthest(band));
  }
  // A NaN, infinite or non-positive aspect, or a radius that is not finite, gives the default
  // InkRect, the whole picture.
  if (!std::isfinite(radius) || !(aspect > 0)) return InkRect{};
  // The radius is in v units; dividing by the aspect turns it back into u, so radius 0.6 with
  // aspect 2 about (0.5, 0.5) spans u 0.2 to 0.8 and v -0.1 to 1.1.
  return InkRect{
      .left = pivot_u - radius / aspect,
      .top = pivot_v - radius,
      .right = pivot_u + radius / aspect,
      .bottom = pivot_v + radius,
  };
}

ScissorRect whole_target(std::uint32_t width, std::uint32_t height) {
  return ScissorRect{0, 0, width, height};
}

ScissorRect ink_scissor(const InkRect& box, const QuadRect& quad, std::uint32_t target_width,
                        std::uint32_t target_height) {
  if (box.empty()) return {};
  // A pixel is drawn when its centre lies in the quad; one pixel more on each side covers the
  // rasteriser's rounding.
  const double left = std::floor(quad.x + double{box.left} * quad.width) - 1;
  const double top = std::floor(quad.y + double{box.top} * quad.height) - 1;
  const double right = std::ceil(quad.x + double{box.right} * quad.width) + 1;
  const double bottom = std::ceil(quad.y + double{box.bottom} * quad.height) + 1;
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
      !std::isfinite(bottom)) {
    return whole_target(target_width, target_height);
  }
  // Clamped after rounding: a quad at x 100, 200 wide, with box u from 0.25 to 0.5 gives left
  // floor(150) - 1 = 149 and right ceil(200) + 1 = 201, so 52 pixels wide.
  const double x0 = std::clamp(left, 0.0, static_cast<double>(target_width));
  const double y0 = std::clamp(top, 0.0, static_cast<double>(target_height));
  const double x1 = std::clamp(right, 0.0, static_cast<double>(target_width));
  const double y1 = std::clamp(bottom, 0.0, static_cast<double>(target_height));
  if (!(x0 < x1 && y0 < y1)) return {};
  return ScissorRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                     static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

ScissorRect turning_ink_scissor(const InkBox& ink, float pivot_u, float pivot_v, float aspect,
                                const QuadRect& quad, std::uint32_t target_width,
                                std::uint32_t target_height) {
  return ink_scissor(swept_ink_box(ink, pivot_u, pivot_v, aspect), quad, target_width,
                     target_height);
}

ScissorRect union_of(const ScissorRect& a, const ScissorRect& b) {
  // An empty a gives b, but an empty b comes back as the zero rect at (0, 0), so an empty result
  // never keeps a position.
  if (a.empty()) return b.empty() ? ScissorRect{} : b;
  if (b.empty()) return a;
  const std::uint32_t x = std::min(a.x, b.x);
  const std::uint32_t y = std::min(a.y, b.y);
  const std::uint32_t right = std::max(a.x + a.width, b.x + b.width);
  const std::uint32_t bottom = std::max(a.y + a.height, b.y + b.height);
  return ScissorRect{x, y, right - x, bottom - y};
}

}  // namespace pendravel::renderer
