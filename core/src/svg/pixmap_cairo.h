#pragma once

// Conversions between Pixmap and cairo's image surfaces, for the rasteriser's own files.

#include <cairo.h>

#include "svg/pixmap.h"

namespace pendravel::svg::detail {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// A new ARGB32 surface holding the pixmap's pixels (null when cairo cannot make it).
cairo_surface_t* surface_from_pixmap(const Pixmap& pixmap);

// Copies an ARGB32 surface of the pixmap's size into it. Cairo's ARGB32 pixels are native
// 32-bit words 0xAARRGGBB (B, G, R, A bytes on little-endian machines), both premultiplied.
void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap);

}  // namespace pendravel::svg::detail
