#pragma once

// Pictures on the CPU: 8-bit red, green, blue and alpha per pixel, alpha premultiplied, rows
// from top to bottom with no padding.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace pendravel::svg {

// The largest picture any operation makes: each side at most kMaxPixmapSide pixels (the
// rasteriser's own limit) and at most kMaxPixmapPixels pixels in all (256 MiB of pixels, more
// than an 8K screen). Larger requests fail instead of exhausting memory.
inline constexpr std::uint32_t kMaxPixmapSide = 32767;
inline constexpr std::uint64_t kMaxPixmapPixels = 1ull << 26;

// One picture and the one buffer of its pixels. The buffer comes zeroed from calloc, so a
// fresh picture costs no pass over its memory of its own: the rasteriser draws straight into
// it (see pixmap_cairo.h). Copies copy the pixels; moves take the buffer.
class Pixmap {
 public:
  // A fully transparent picture; nothing when a side is 0, the size is beyond the limits or
  // the memory cannot be had.
  static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);

  Pixmap(const Pixmap& other);
  Pixmap& operator=(const Pixmap& other);
  Pixmap(Pixmap&&) noexcept = default;
  Pixmap& operator=(Pixmap&&) noexcept = default;
  ~Pixmap() = default;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // width × height × 4 bytes: R, G, B, A of each pixel, rows from the top.
  std::span<const std::uint8_t> data() const { return {pixels_.get(), byte_size()}; }
  std::span<std::uint8_t> data() { return {pixels_.get(), byte_size()}; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  }

  // Sets every pixel to the premultiplied colour (r, g, b, a).
  void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

 private:
  struct Free {
    void operator()(std::uint8_t* pixels) const { std::free(pixels); }
  };
  using Buffer = std::unique_ptr<std::uint8_t[], Free>;

  Pixmap(std::uint32_t width, std::uint32_t height, Buffer pixels);
  std::size_t byte_size() const { return static_cast<std::size_t>(width_) * height_ * 4; }

  std::uint32_t width_;
  std::uint32_t height_;
  Buffer pixels_;
};

// Draws source over target with its top-left corner at (x, y) in target pixels, scaled by
// scale_x and scale_y, with full opacity, source-over blending and cubic filtering.
void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y);

}  // namespace pendravel::svg
