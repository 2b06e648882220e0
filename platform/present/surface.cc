#include "platform/present/surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "platform/shell/connection.h"

namespace pendravel::platform::present {

namespace {

// X coordinates are 16-bit signed numbers: nothing beyond this reaches a window.
constexpr uint32_t kMaxSide = 32767;

std::string gone(unsigned long window) {
  return fmt::format("Cannot draw into window {}: it no longer exists", window);
}

}  // namespace

// The buffer and the XImage that describes it to Xlib. The memory comes from calloc, so a large
// buffer costs nothing until it is written.
struct Surface::Pixels {
  uint32_t* data = nullptr;
  XImage* image = nullptr;
  uint32_t width = 0, height = 0;

  ~Pixels() {
    if (image != nullptr) {
      image->data = nullptr;  // ours, not Xlib's to free
      XDestroyImage(image);
    }
    std::free(data);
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
  const Visual* visual = attributes.visual;
  if (attributes.depth != 24 || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
    return fail(fmt::format(
        "Cannot draw into window {}: its visual has depth {} and masks {:06x}, {:06x}, {:06x}, "
        "not 24-bit true colour in the order red, green, blue",
        id, attributes.depth, visual->red_mask, visual->green_mask, visual->blue_mask));
  }

  shell::ErrorTrap gc_trap(connection);
  XGCValues values = {};
  values.graphics_exposures = False;
  GC gc = XCreateGC(d, id, GCGraphicsExposures, &values);
  if (auto checked = gc_trap.check(fmt::format("Cannot draw into window {}", id)); !checked) {
    if (gc != nullptr) XFreeGC(d, gc);
    return fail(checked.error());
  }
  return std::unique_ptr<Surface>(new Surface(std::move(window), gc));
}

Surface::Surface(std::shared_ptr<shell::Window> window, void* gc)
    : window_(std::move(window)), gc_(gc) {}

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
  int screen = DefaultScreen(d);
  pixels->image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels->data), width, height, 32, width * 4);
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
  shell::Connection& connection = *window_->connection();
  shell::ErrorTrap trap(connection);
  XPutImage(connection.display(), id, static_cast<GC>(gc_), pixels_->image, 0, 0, 0, 0,
            pixels_->width, pixels_->height);
  // Waiting for the server also reports a window that went away since the last event.
  return trap.check(fmt::format("Cannot draw into window {}", id));
}

}  // namespace pendravel::platform::present
