#pragma once

// Pictures on the CPU: 8-bit red, green, blue and alpha per pixel, alpha premultiplied, rows
// from top to bottom with no padding.

#include <cstdint>
#include <optional>
#include <vector>

namespace pendravel::svg {

// The largest picture any operation makes: each side at most kMaxPixmapSide pixels (the
// rasteriser's own limit) and at most kMaxPixmapPixels pixels in all (256 MiB of pixels, more
// than an 8K screen). Larger requests fail instead of exhausting memory.
inline constexpr std::uint32_t kMaxPixmapSide = 32767;
inline constexpr std::uint64_t kMaxPixmapPixels = 1ull << 26;

class Pixmap {
 public:
  // A fully transparent picture; nothing when a side is 0 or the size is beyond the limits.
  static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // width × height × 4 bytes: R, G, B, A of each pixel, rows from the top.
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::vector<std::uint8_t>& data() { return data_; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return data_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  }

  // Sets every pixel to the premultiplied colour (r, g, b, a).
  void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

 private:
  Pixmap(std::uint32_t width, std::uint32_t height);
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> data_;
};

// Draws source over target with its top-left corner at (x, y) in target pixels, scaled by
// scale_x and scale_y, with full opacity, source-over blending and cubic filtering.
void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y);

}  // namespace pendravel::svg
