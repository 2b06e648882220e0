#include "svg/pixmap.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "svg/pixmap_cairo.h"

namespace pendravel::svg {

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), data_(static_cast<std::size_t>(width) * height * 4, 0) {}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapSide || height > kMaxPixmapSide ||
      static_cast<std::uint64_t>(width) * height > kMaxPixmapPixels) {
    return std::nullopt;
  }
  return Pixmap(width, height);
}

void Pixmap::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  for (std::size_t i = 0; i < data_.size(); i += 4) {
    data_[i] = r;
    data_[i + 1] = g;
    data_[i + 2] = b;
    data_[i + 3] = a;
  }
}

namespace detail {

cairo_surface_t* surface_from_pixmap(const Pixmap& pixmap) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < pixmap.width(); ++x) {
      const std::uint8_t* p = pixmap.pixel(x, y);
      row[x] = static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
               static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap) {
  cairo_surface_flush(surface);
  const unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::uint8_t* out = pixmap.data().data();
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(rows + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < pixmap.width(); ++x, out += 4) {
      const std::uint32_t p = row[x];
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
}

}  // namespace detail

void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale_x) ||
      !std::isfinite(scale_y) || scale_x == 0 || scale_y == 0) {
    return;  // nothing lands anywhere
  }
  std::unique_ptr<cairo_surface_t, detail::SurfaceDeleter> to(detail::surface_from_pixmap(target));
  std::unique_ptr<cairo_surface_t, detail::SurfaceDeleter> from(
      detail::surface_from_pixmap(source));
  if (!to || !from) return;
  {
    std::unique_ptr<cairo_t, detail::ContextDeleter> cr(cairo_create(to.get()));
    cairo_translate(cr.get(), x, y);
    cairo_scale(cr.get(), scale_x, scale_y);
    cairo_set_source_surface(cr.get(), from.get(), 0, 0);
    // Cairo's best filter is a separable cubic (Catmull-Rom) convolution when it scales.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
    // The filter reads beyond the source's edges: padding repeats the edge pixels there, so an
    // opaque picture stays opaque up to its border, and filling only the source's own
    // rectangle keeps the filter's spread from bleeding past it.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr.get(), 0, 0, source.width(), source.height());
    cairo_fill(cr.get());
  }
  detail::copy_surface_to_pixmap(to.get(), target);
}

}  // namespace pendravel::svg
