#include "svg/pixmap.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "svg/pixmap_cairo.h"

namespace pendravel::svg {

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height, Buffer pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapSide || height > kMaxPixmapSide ||
      static_cast<std::uint64_t>(width) * height > kMaxPixmapPixels) {
    return std::nullopt;
  }
  // calloc rather than allocating and clearing: memory fresh from the kernel is zero already,
  // and is then touched first by the drawing itself.
  Buffer pixels(
      static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(width) * height, 4)));
  if (!pixels) return std::nullopt;
  return Pixmap(width, height, std::move(pixels));
}

Pixmap::Pixmap(const Pixmap& other)
    : width_(other.width_),
      height_(other.height_),
      pixels_(static_cast<std::uint8_t*>(std::malloc(other.byte_size()))) {
  if (!pixels_) throw std::bad_alloc();
  std::memcpy(pixels_.get(), other.pixels_.get(), byte_size());
}

Pixmap& Pixmap::operator=(const Pixmap& other) {
  if (this != &other) *this = Pixmap(other);
  return *this;
}

void Pixmap::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint8_t* p = pixels_.get();
  for (std::size_t i = 0; i < byte_size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
}

namespace detail {

namespace {

// On little-endian machines the word 0xAARRGGBB is the bytes B, G, R, A: R, G, B, A bytes and
// cairo's words differ by the swap of bytes 0 and 2, which is its own inverse. Written on
// whole words, the loop is vectorised.
void swap_red_and_blue(std::span<std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 4;
  std::uint8_t* bytes = pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i * 4, 4);
    word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
    std::memcpy(bytes + i * 4, &word, 4);
  }
}

}  // namespace

void rgba_to_cairo(std::span<std::uint8_t> pixels) {
  if constexpr (std::endian::native == std::endian::little) {
    swap_red_and_blue(pixels);
  } else {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
      const std::uint32_t word = static_cast<std::uint32_t>(pixels[i + 3]) << 24 |
                                 static_cast<std::uint32_t>(pixels[i]) << 16 |
                                 static_cast<std::uint32_t>(pixels[i + 1]) << 8 | pixels[i + 2];
      std::memcpy(pixels.data() + i, &word, 4);
    }
  }
}

void cairo_to_rgba(std::span<std::uint8_t> pixels) {
  if constexpr (std::endian::native == std::endian::little) {
    swap_red_and_blue(pixels);
  } else {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
      std::uint32_t word;
      std::memcpy(&word, pixels.data() + i, 4);
      pixels[i] = static_cast<std::uint8_t>(word >> 16);
      pixels[i + 1] = static_cast<std::uint8_t>(word >> 8);
      pixels[i + 2] = static_cast<std::uint8_t>(word);
      pixels[i + 3] = static_cast<std::uint8_t>(word >> 24);
    }
  }
}

std::optional<PixmapCanvas> PixmapCanvas::over(Pixmap& pixmap, Contents contents) {
  const int width = static_cast<int>(pixmap.width());
  const int height = static_cast<int>(pixmap.height());
  // Cairo pads ARGB32 rows to 4 bytes, which they are already: the pixmap's rows fit as they
  // are.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride != width * 4) return std::nullopt;
  if (contents == Contents::Pixels) rgba_to_cairo(pixmap.data());
  SurfacePtr surface(cairo_image_surface_create_for_data(pixmap.data().data(), CAIRO_FORMAT_ARGB32,
                                                         width, height, stride));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    if (contents == Contents::Pixels) cairo_to_rgba(pixmap.data());
    return std::nullopt;
  }
  ContextPtr context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
    context.reset();
    surface.reset();
    if (contents == Contents::Pixels) cairo_to_rgba(pixmap.data());
    return std::nullopt;
  }
  return PixmapCanvas(pixmap, std::move(surface), std::move(context));
}

PixmapCanvas::PixmapCanvas(PixmapCanvas&& other) noexcept
    : pixmap_(other.pixmap_),
      surface_(std::move(other.surface_)),
      context_(std::move(other.context_)) {}

void PixmapCanvas::finish() {
  if (!surface_) return;
  context_.reset();
  cairo_surface_flush(surface_.get());
  // Finishing drops cairo's hold on the memory before the surface itself goes.
  cairo_surface_finish(surface_.get());
  surface_.reset();
  cairo_to_rgba(pixmap_->data());
}

SurfacePtr surface_copy(const Pixmap& pixmap) {
  SurfacePtr surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height())));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* rows = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const std::size_t row_bytes = static_cast<std::size_t>(pixmap.width()) * 4;
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    std::uint8_t* row = rows + static_cast<std::size_t>(y) * stride;
    std::memcpy(row, pixmap.pixel(0, y), row_bytes);
    rgba_to_cairo({row, row_bytes});
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace detail

void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale_x) ||
      !std::isfinite(scale_y) || scale_x == 0 || scale_y == 0) {
    return;  // nothing lands anywhere
  }
  detail::SurfacePtr from = detail::surface_copy(source);
  if (!from) return;
  std::optional<detail::PixmapCanvas> canvas =
      detail::PixmapCanvas::over(target, detail::PixmapCanvas::Contents::Pixels);
  if (!canvas) return;
  cairo_t* cr = canvas->context();
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale_x, scale_y);
  cairo_set_source_surface(cr, from.get(), 0, 0);
  // Cairo's best filter is a separable cubic (Catmull-Rom) convolution when it scales.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  // The filter reads beyond the source's edges: padding repeats the edge pixels there, so an
  // opaque picture stays opaque up to its border, and filling only the source's own rectangle
  // keeps the filter's spread from bleeding past it.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_rectangle(cr, 0, 0, source.width(), source.height());
  cairo_fill(cr);
  canvas->finish();
}

}  // namespace pendravel::svg
