#pragma once

// Cairo drawing into a Pixmap's own memory, for the rasteriser's own files.
//
// Cairo's ARGB32 pixels are native 32-bit words 0xAARRGGBB (bytes B, G, R, A on little-endian
// machines), premultiplied like a Pixmap's R, G, B, A bytes, and an ARGB32 row of w pixels is
// exactly 4 × w bytes. So a Pixmap's buffer can be a cairo surface as it is: its pixels are
// turned into cairo's order while cairo draws on it and back into R, G, B, A afterwards, in
// place, with no second buffer. A transparent picture is all zeros in either order and needs
// no turning at the start.
//
//   std::optional<PixmapCanvas> canvas = PixmapCanvas::over(pixmap, Contents::Transparent);
//   cairo_t* cr = canvas->context();
//   ... draw ...
//   canvas->finish();  // pixmap holds R, G, B, A again (the destructor does it otherwise)

#include <cairo.h>

#include <memory>
#include <optional>

#include "svg/pixmap.h"

namespace pendravel::svg::detail {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Turns R, G, B, A bytes into cairo's native ARGB32 words in place, and back.
void rgba_to_cairo(std::span<std::uint8_t> pixels);
void cairo_to_rgba(std::span<std::uint8_t> pixels);

// A cairo surface and context over a pixmap's pixels. The pixmap must outlive the canvas and
// must not be read or resized while the canvas draws on it.
class PixmapCanvas {
 public:
  // What the pixmap holds when the canvas starts: Transparent promises all zeros (a new
  // pixmap) and skips the turning into cairo's order.
  enum class Contents { Transparent, Pixels };

  // Nothing when cairo cannot make the surface or the context.
  static std::optional<PixmapCanvas> over(Pixmap& pixmap, Contents contents);

  PixmapCanvas(PixmapCanvas&& other) noexcept;
  PixmapCanvas& operator=(PixmapCanvas&&) = delete;
  PixmapCanvas(const PixmapCanvas&) = delete;
  PixmapCanvas& operator=(const PixmapCanvas&) = delete;
  ~PixmapCanvas() { finish(); }

  cairo_t* context() const { return context_.get(); }
  // Whether the context has met no error (such as a transform that cannot be inverted).
  bool ok() const { return cairo_status(context_.get()) == CAIRO_STATUS_SUCCESS; }

  // Ends drawing: the surface and context go, and the pixmap holds R, G, B, A bytes again.
  // Later calls do nothing.
  void finish();

 private:
  PixmapCanvas(Pixmap& pixmap, SurfacePtr surface, ContextPtr context)
      : pixmap_(&pixmap), surface_(std::move(surface)), context_(std::move(context)) {}

  Pixmap* pixmap_;
  SurfacePtr surface_;
  ContextPtr context_;
};

// A new ARGB32 surface holding a copy of the pixmap's pixels, for reading from (null when
// cairo cannot make it).
SurfacePtr surface_copy(const Pixmap& pixmap);

}  // namespace pendravel::svg::detail
