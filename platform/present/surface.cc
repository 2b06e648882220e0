#include "platform/present/surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>

#include "platform/shell/connection.h"

namespace pendravel::platform::present {

namespace {

// X coordinates are 16-bit signed numbers: nothing beyond this reaches a window.
constexpr uint32_t kMaxSide = 32767;

std::string gone(unsigned long window) {
  return fmt::format("Cannot draw into window {}: it no longer exists", window);
}

// Where an 8-bit channel goes in a pixel of the window's visual: shifted right to the mask's
// width, then left to its place.
struct Channel {
  int drop = 0;   // 8 minus the mask's width (negative for a wider one)
  int shift = 0;  // the mask's lowest bit
  uint32_t mask = 0;

  static std::optional<Channel> of(unsigned long mask) {
    if (mask == 0 || mask > 0xFFFFFFFFu) return std::nullopt;
    const int shift = std::countr_zero(mask);
    const unsigned long bits = mask >> shift;
    if ((bits & (bits + 1)) != 0) return std::nullopt;  // not contiguous
    return Channel{8 - std::popcount(bits), shift, static_cast<uint32_t>(mask)};
  }
  // A wider channel repeats the value's top bits below it, so 0xFF becomes all ones.
  uint32_t place(uint32_t value) const {
    uint32_t v = drop >= 0 ? value >> drop : (value << -drop) | (value >> (8 + drop));
    return (v << shift) & mask;
  }
};

}  // namespace

// The buffer of 0x00RRGGBB pixels, and the XImage that describes the window's pixels to Xlib:
// the buffer itself for 24-bit true colour in the order red, green, blue, else a second buffer
// that present() converts into. The memory comes from calloc, so a large buffer costs nothing
// until it is written.
struct Surface::Pixels {
  uint32_t* data = nullptr;
  void* converted = nullptr;
  XImage* image = nullptr;
  uint32_t width = 0, height = 0;

  ~Pixels() {
    if (image != nullptr) {
      image->data = nullptr;  // ours, not Xlib's to free
      XDestroyImage(image);
    }
    std::free(converted);
    std::free(data);
  }
};

// The window's visual as present() writes it.
struct Surface::Format {
  Visual* visual = nullptr;
  int depth = 24;
  int bits_per_pixel = 32;
  Channel red, green, blue;
  uint32_t opaque = 0;  // bits of the depth that no colour channel holds (alpha): all set
  bool native = false;  // the buffer's own 0x00RRGGBB form

  // Rows of an image are padded to 32 bits, as the server's pixmap formats have them here.
  size_t stride(uint32_t width) const { return (size_t{width} * bits_per_pixel + 31) / 32 * 4; }

  void convert(const uint32_t* from, char* to, uint32_t width, uint32_t height) const {
    auto pixel = [&](uint32_t p) {
      return red.place(p >> 16 & 0xFF) | green.place(p >> 8 & 0xFF) | blue.place(p & 0xFF) | opaque;
    };
    for (uint32_t y = 0; y < height; ++y, from += width, to += stride(width)) {
      if (bits_per_pixel == 16) {
        auto* out = reinterpret_cast<uint16_t*>(to);
        for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(pixel(from[x]));
      } else {
        auto* out = reinterpret_cast<uint32_t*>(to);
        for (uint32_t x = 0; x < width; ++x) out[x] = pixel(from[x]);
      }
    }
  }
};

Result<std::unique_ptr<Surface>> Surface::create(std::shared_ptr<shell::Window> window) {
  if (window == nullptr) return fail("Cannot draw into a window that does not exist");
  if (window->is_destroyed()) return fail(gone(window->id()));
  shell::Connection& connection = *window->connection();
  Display* d = connection.display();
  const unsigned long id = window->id();

  XWindowAttributes attributes = {};
  shell::ErrorTrap trap(connection);
  Status status = XGetWindowAttributes(d, id, &attributes);
  if (auto checked = trap.check(fmt::format("Cannot draw into window {}", id)); !checked) {
    return fail(checked.error());
  }
  if (status == 0) return fail(gone(id));
  Visual* visual = attributes.visual;
  auto format = std::make_unique<Format>();
  format->visual = visual;
  format->depth = attributes.depth;
  int formats = 0;
  if (XPixmapFormatValues* values = XListPixmapFormats(d, &formats)) {
    for (int i = 0; i < formats; ++i) {
      if (values[i].depth == attributes.depth) format->bits_per_pixel = values[i].bits_per_pixel;
    }
    XFree(values);
  }
  auto red = Channel::of(visual->red_mask), green = Channel::of(visual->green_mask),
       blue = Channel::of(visual->blue_mask);
  if (visual->c_class != TrueColor || !red || !green || !blue ||
      (format->bits_per_pixel != 16 && format->bits_per_pixel != 32) ||
      attributes.depth > format->bits_per_pixel) {
    return fail(fmt::format(
        "Cannot draw into window {}: its visual has depth {} and masks {:06x}, {:06x}, {:06x}, "
        "not true colour of 16 or 32 bits a pixel",
        id, attributes.depth, visual->red_mask, visual->green_mask, visual->blue_mask));
  }
  format->red = *red;
  format->green = *green;
  format->blue = *blue;
  const uint32_t depth_bits =
      attributes.depth >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << attributes.depth) - 1;
  format->opaque = depth_bits & ~(red->mask | green->mask | blue->mask);
  format->native = format->bits_per_pixel == 32 && red->mask == 0xFF0000 &&
                   green->mask == 0x00FF00 && blue->mask == 0x0000FF && format->opaque == 0;

  shell::ErrorTrap gc_trap(connection);
  XGCValues values = {};
  values.graphics_exposures = False;
  GC gc = XCreateGC(d, id, GCGraphicsExposures, &values);
  if (auto checked = gc_trap.check(fmt::format("Cannot draw into window {}", id)); !checked) {
    if (gc != nullptr) XFreeGC(d, gc);
    return fail(checked.error());
  }
  return std::unique_ptr<Surface>(new Surface(std::move(window), gc, std::move(format)));
}

Surface::Surface(std::shared_ptr<shell::Window> window, void* gc, std::unique_ptr<Format> format)
    : window_(std::move(window)), gc_(gc), format_(std::move(format)) {}

Surface::~Surface() {
  pixels_.reset();
  if (!window_->connection()->lost()) {
    XFreeGC(window_->connection()->display(), static_cast<GC>(gc_));
  } else {
    // No request can reach a server that is gone (Xlib would call its I/O error handler again);
    // the server freed the GC with the connection, and only Xlib's record of it is left, one
    // block of Xlib's allocator with no extension data attached.
    XFree(gc_);
  }
}

Result<void> Surface::resize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return fail(fmt::format(
        "Cannot make a drawing surface of {} x {} pixels: each side must be from 1 to {}", width,
        height, kMaxSide));
  }
  if (pixels_ && pixels_->width == width && pixels_->height == height) {
    std::fill_n(pixels_->data, size_t{width} * height, 0u);
    return {};
  }
  auto pixels = std::make_unique<Pixels>();
  pixels->data = static_cast<uint32_t*>(std::calloc(size_t{width} * height, sizeof(uint32_t)));
  if (pixels->data == nullptr) {
    return fail(fmt::format("Cannot make a drawing surface of {} x {} pixels: out of memory", width,
                            height));
  }
  Display* d = window_->connection()->display();
  const Format& f = *format_;
  char* image_data = reinterpret_cast<char*>(pixels->data);
  if (!f.native) {
    pixels->converted = std::calloc(height, f.stride(width));
    if (pixels->converted == nullptr) {
      return fail(fmt::format("Cannot make a drawing surface of {} x {} pixels: out of memory",
                              width, height));
    }
    image_data = static_cast<char*>(pixels->converted);
  }
  pixels->image = XCreateImage(d, f.visual, f.depth, ZPixmap, 0, image_data, width, height, 32,
                               static_cast<int>(f.native ? width * 4 : f.stride(width)));
  if (pixels->image == nullptr) {
    return fail(fmt::format("Cannot make a drawing surface of {} x {} pixels", width, height));
  }
  // The buffer holds 32-bit values in this machine's order; Xlib converts for the server.
  pixels->image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  pixels->width = width;
  pixels->height = height;
  pixels_ = std::move(pixels);
  return {};
}

std::optional<shell::PhysicalSize> Surface::size() const {
  if (!pixels_) return std::nullopt;
  return shell::PhysicalSize{pixels_->width, pixels_->height};
}

std::span<uint32_t> Surface::buffer() {
  if (!pixels_) return {};
  return {pixels_->data, size_t{pixels_->width} * pixels_->height};
}

Result<void> Surface::present() {
  const unsigned long id = window_->id();
  if (!pixels_) return fail(fmt::format("Cannot draw into window {}: no size was given", id));
  if (window_->is_destroyed()) return fail(gone(id));
  if (pixels_->converted != nullptr) {
    format_->convert(pixels_->data, static_cast<char*>(pixels_->converted), pixels_->width,
                     pixels_->height);
  }
  shell::Connection& connection = *window_->connection();
  shell::ErrorTrap trap(connection);
  XPutImage(connection.display(), id, static_cast<GC>(gc_), pixels_->image, 0, 0, 0, 0,
            pixels_->width, pixels_->height);
  // Waiting for the server also reports a window that went away since the last event.
  return trap.check(fmt::format("Cannot draw into window {}", id));
}

}  // namespace pendravel::platform::present
