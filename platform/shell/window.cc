#include "platform/shell/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/shell/connection.h"
#include "platform/shell/screen_hold.h"

namespace pendravel::platform::shell {

namespace {

// X window ids have 29 bits; the protocol carries 32, so a larger number would be cut short and
// could name an unrelated window.
constexpr uint64_t kMaxWindowId = 0x1FFFFFFF;

// X coordinates are 16-bit signed numbers: a larger window could not be drawn into.
constexpr uint32_t kMaxWindowSide = 32767;

// The _MOTIF_WM_HINTS property: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifHintsDecorations = 2;

void set_no_decorations(Connection& c, ::Window id) {
  unsigned long hints[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
  XChangeProperty(c.display(), id, c.motif_wm_hints, c.motif_wm_hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

// What window managers, session tools and xprop read to tell whose window it is: WM_CLASS
// (ICCCM 4.1.2.5), WM_CLIENT_MACHINE (ICCCM 4.1.2.9) and _NET_WM_PID (EWMH, which asks for the
// machine beside it).
void set_client_properties(Connection& c, ::Window id, const std::string& class_name) {
  Display* d = c.display();
  const char* resource_name = std::getenv("RESOURCE_NAME");
  std::string instance = resource_name != nullptr && *resource_name != '\0'
                             ? resource_name
                             : program_invocation_short_name;
  std::string general = class_name;
  if (general.empty()) {
    general = instance;
    if (!general.empty()) {
      general[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(general[0])));
    }
  }
  XClassHint hint = {instance.data(), general.data()};
  XSetClassHint(d, id, &hint);

  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    char* names[] = {host};
    XTextProperty text = {};
    if (XStringListToTextProperty(names, 1, &text)) {
      XSetWMClientMachine(d, id, &text);
      XFree(text.value);
    }
  }
  long pid = getpid();
  XChangeProperty(d, id, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
}

using Rect = Monitor;

// The monitor that holds the point, else the primary one, else the first.
Rect monitor_at(Connection& c, int x, int y) { return c.monitor_at(x, y); }

// The size of a child that fills a parent of this size as far as an X window can.
PhysicalSize child_size_over(PhysicalSize parent) {
  return {std::clamp<uint32_t>(parent.width, 1, kMaxWindowSide),
          std::clamp<uint32_t>(parent.height, 1, kMaxWindowSide)};
}

// The width of a channel's mask in bits; 0 for a mask whose bits are not contiguous.
int channel_bits(unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0 ? std::popcount(mask) : 0;
}

bool true_colour_of(const XVisualInfo& info, int depth, int bits) {
  return info.c_class == TrueColor && info.depth == depth && channel_bits(info.red_mask) == bits &&
         channel_bits(info.green_mask) == bits && channel_bits(info.blue_mask) == bits;
}

struct VisualChoice {
  Visual* visual;
  int depth;
};

// The visual a window that draws is made with. 24-bit true colour with 8-bit channels is what the
// software presenter writes and what every Vulkan driver offers surface formats for, whatever
// the screen's default is (drivers offer only formats that match the window's visual: none at
// all for 16 bits): the default visual when it is such, else another of the screen's. Else a
// default true-colour visual with wider channels (30 bits: drivers offer a 10-bit format), else
// a 32-bit true-colour visual with 8-bit channels and alpha, else the default visual.
VisualChoice choose_visual(Display* d, int screen) {
  VisualChoice fallback = {DefaultVisual(d, screen), DefaultDepth(d, screen)};
  XVisualInfo wanted = {};
  wanted.screen = screen;
  wanted.c_class = TrueColor;
  int count = 0;
  XVisualInfo* infos = XGetVisualInfo(d, VisualScreenMask | VisualClassMask, &wanted, &count);
  if (infos == nullptr) return fallback;
  const VisualID default_id = XVisualIDFromVisual(fallback.visual);
  const XVisualInfo* chosen = nullptr;
  auto pick = [&](auto good) {
    for (int i = 0; i < count && chosen == nullptr; ++i) {
      if (infos[i].visualid == default_id && good(infos[i])) chosen = &infos[i];
    }
    for (int i = 0; i < count && chosen == nullptr; ++i) {
      if (good(infos[i])) chosen = &infos[i];
    }
  };
  pick([](const XVisualInfo& v) { return true_colour_of(v, 24, 8); });
  if (chosen == nullptr) {
    pick([&](const XVisualInfo& v) {
      return v.visualid == default_id && v.depth > 24 && channel_bits(v.red_mask) >= 8 &&
             channel_bits(v.green_mask) >= 8 && channel_bits(v.blue_mask) >= 8;
    });
  }
  if (chosen == nullptr) pick([](const XVisualInfo& v) { return true_colour_of(v, 32, 8); });
  VisualChoice choice = fallback;
  if (chosen != nullptr) choice = {chosen->visual, chosen->depth};
  XFree(infos);
  return choice;
}

// The inner size in physical pixels: logical sizes are scaled and rounded.
Result<PhysicalSize> window_size(double scale, const WindowAttributes& attributes) {
  double width = 800 * scale, height = 600 * scale;
  if (attributes.inner_size) {
    if (auto* logical = std::get_if<LogicalSize>(&*attributes.inner_size)) {
      width = logical->width * scale;
      height = logical->height * scale;
    } else {
      auto& physical = std::get<PhysicalSize>(*attributes.inner_size);
      width = physical.width;
      height = physical.height;
    }
  }
  width = std::round(width);
  height = std::round(height);
  if (attributes.parent_window) {
    // A child fills its parent as far as an X window can.
    width = std::min<double>(width, kMaxWindowSide);
    height = std::min<double>(height, kMaxWindowSide);
  }
  if (!(width >= 1 && height >= 1 && width <= kMaxWindowSide && height <= kMaxWindowSide)) {
    return fail(
        fmt::format("Cannot create a window of {} x {} pixels: each side must be from 1 "
                    "to {}",
                    width, height, kMaxWindowSide));
  }
  return PhysicalSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace

Result<PhysicalSize> Connection::client_size(uint64_t window_id) {
  if (window_id == 0 || window_id > kMaxWindowId) {
    return fail(fmt::format("Window {} does not exist: it is no X window id", window_id));
  }
  if (lost())
    return fail(fmt::format("Window {}: the connection to the X server was lost", window_id));
  XWindowAttributes attributes = {};
  ErrorTrap trap(*this);
  Status status = XGetWindowAttributes(display_, window_id, &attributes);
  PENDRAVEL_TRY_VOID(trap.check(fmt::format("Window {} does not exist", window_id)));
  if (status == 0) return fail(fmt::format("Window {} does not exist", window_id));
  // An input-only window has no pixels: no window that draws can be made inside it.
  if (attributes.c_class == InputOnly) {
    return fail(fmt::format("Window {} is input-only: nothing can be drawn inside it", window_id));
  }
  return PhysicalSize{static_cast<uint32_t>(attributes.width),
                      static_cast<uint32_t>(attributes.height)};
}

Result<std::shared_ptr<Window>> Connection::create_window(const WindowAttributes& attributes) {
  if (lost()) return fail("Cannot create a window: the connection to the X server was lost");
  Display* d = display_;
  int screen = DefaultScreen(d);

  ::Window parent = root_;
  bool foreign_parent = false;
  std::optional<PhysicalSize> parent_size;
  if (attributes.parent_window) {
    uint64_t parent_id = *attributes.parent_window;
    // Structure events of the parent tell its new sizes, which the child follows. Selected
    // before the size is read, so that no change falls between the two.
    const bool foreign = parent_id != root_ && parent_id <= kMaxWindowId && parent_id != 0;
    if (foreign) {
      ErrorTrap select(*this);
      XSelectInput(d, parent_id, StructureNotifyMask);
      (void)select.check("");
    }
    auto size = client_size(parent_id);
    if (!size) {
      if (foreign) {
        ErrorTrap unselect(*this);
        XSelectInput(d, parent_id, NoEventMask);
        (void)unselect.check("");
      }
      return fail(fmt::format("Cannot use window {} as the parent: {}", parent_id, size.error()));
    }
    parent = parent_id;
    foreign_parent = foreign;
    if (foreign) parent_size = *size;
  }
  PhysicalSize size = PENDRAVEL_TRY(window_size(scale_factor_, attributes));
  PhysicalPosition position = attributes.position.value_or(PhysicalPosition{});

  const VisualChoice visual = choose_visual(d, screen);
  Colormap colormap = DefaultColormap(d, screen);
  if (visual.visual != DefaultVisual(d, screen)) {
    colormap = XCreateColormap(d, root_, visual.visual, AllocNone);
  }

  XSetWindowAttributes swa = {};
  // A visual of our own choosing may differ from a foreign parent's: that needs an explicit
  // colormap and border pixel, or X answers BadMatch.
  // Black, opaque where the visual has alpha bits (those of the depth that hold no colour).
  const unsigned long depth_bits = visual.depth >= 32 ? 0xFFFFFFFFul : (1ul << visual.depth) - 1;
  swa.background_pixel = depth_bits & ~(visual.visual->red_mask | visual.visual->green_mask |
                                        visual.visual->blue_mask);
  swa.border_pixel = 0;
  swa.colormap = colormap;
  // A child of a foreign window takes no input: the keys, buttons and pointer motion over it
  // propagate to the parent, as if it were part of it (X11 protocol, "Event propagation").
  swa.event_mask = ExposureMask | StructureNotifyMask;
  if (!foreign_parent) {
    swa.event_mask |= KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                      PointerMotionMask | EnterWindowMask | LeaveWindowMask;
  }
  unsigned long mask = CWBackPixel | CWBorderPixel | CWColormap | CWEventMask;
  if (cursor_hidden) {
    swa.cursor = invisible_cursor();
    mask |= CWCursor;
  }

  ErrorTrap trap(*this);
  ::Window id = XCreateWindow(d, parent, position.x, position.y, size.width, size.height, 0,
                              visual.depth, InputOutput, visual.visual, mask, &swa);

  XStoreName(d, id, attributes.title.c_str());
  XChangeProperty(d, id, net_wm_name, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(attributes.title.data()),
                  static_cast<int>(attributes.title.size()));
  if (!foreign_parent) {
    Atom protocols[] = {wm_delete_window};
    XSetWMProtocols(d, id, protocols, 1);
    if (attributes.position) {
      XSizeHints hints = {};
      hints.flags = USPosition | PPosition;
      hints.x = position.x;
      hints.y = position.y;
      XSetWMNormalHints(d, id, &hints);
    }
  }
  if (attributes.decorations == Decorations::Hidden) set_no_decorations(*this, id);
  set_client_properties(*this, id, attributes.class_name);

  if (xinput_opcode_ >= 0 && !foreign_parent) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
    XIEventMask touch = {XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d, id, &touch, 1);
  }

  if (auto created = trap.check("Cannot create a window"); !created) {
    ErrorTrap cleanup(*this);
    XDestroyWindow(d, id);
    if (colormap != DefaultColormap(d, screen)) XFreeColormap(d, colormap);
    if (foreign_parent) XSelectInput(d, parent, NoEventMask);
    (void)cleanup.check("");
    return fail(created.error());
  }

  std::shared_ptr<Window> window(
      new Window(shared_from_this(), id, foreign_parent ? parent : 0, size));
  if (colormap != DefaultColormap(d, screen)) window->colormap_ = colormap;
  add(window.get());
  // The parent may have changed its size since the caller read it.
  if (parent_size && child_size_over(*parent_size) != size) window->follow_parent(*parent_size);
  if (attributes.visibility == Visibility::Visible) window->set_visible(Visibility::Visible);
  XFlush(d);
  return window;
}

Window::Window(std::shared_ptr<Connection> connection, unsigned long id,
               unsigned long foreign_parent, PhysicalSize size)
    : connection_(std::move(connection)),
      id_(id),
      foreign_parent_(foreign_parent != 0),
      parent_(foreign_parent),
      size_(size),
      event_size_(size) {}

Window::~Window() {
  connection_->remove(id_);
  if (connection_->lost()) return;
  ErrorTrap trap(*connection_);
  Display* d = connection_->display();
  if (!destroyed_) XDestroyWindow(d, id_);
  if (colormap_ != 0) XFreeColormap(d, colormap_);
  // The parent is not ours: its structure events stop with the child.
  if (parent_ != 0) XSelectInput(d, parent_, NoEventMask);
  // The window may have gone with its parent before its DestroyNotify was read.
  (void)trap.check("");
}

void Window::follow_parent(PhysicalSize parent_size) {
  if (is_destroyed() || parent_ == 0) return;
  const PhysicalSize size = child_size_over(parent_size);
  // The ConfigureNotify of the child then reports the size as a Resized event.
  XResizeWindow(connection_->display(), id_, size.width, size.height);
  XFlush(connection_->display());
}

WindowId Window::id() const { return id_; }

bool Window::is_destroyed() const { return destroyed_ || connection_->lost(); }

void Window::set_visible(Visibility visibility) {
  if (is_destroyed()) return;
  Display* d = connection_->display();
  if (visibility == Visibility::Visible) {
    XMapWindow(d, id_);
    mapped_ = true;
  } else if (foreign_parent_) {
    XUnmapWindow(d, id_);
    mapped_ = false;
  } else {
    // ICCCM 4.1.4: a top-level window is withdrawn, which tells the window manager as well.
    XWithdrawWindow(d, id_, DefaultScreen(d));
    mapped_ = false;
  }
  XFlush(d);
}

void Window::set_fullscreen_borderless() {
  if (is_destroyed() || foreign_parent_ || hold_ != nullptr) return;
  Connection& c = *connection_;
  Display* d = c.display();
  // The window manager must let go of a shown window before it can be override-redirect.
  const bool shown = mapped_;
  if (shown) set_visible(Visibility::Hidden);
  int x = 0, y = 0;
  ::Window child = 0;
  PhysicalSize size = inner_size();
  XTranslateCoordinates(d, id_, c.root(), static_cast<int>(size.width / 2),
                        static_cast<int>(size.height / 2), &x, &y, &child);
  Rect monitor = monitor_at(c, x, y);
  const Cursor cursor = cursor_hidden_ || c.cursor_hidden ? c.invisible_cursor() : 0;
  hold_ = std::make_unique<ScreenHold>(c, id_, PhysicalPosition{monitor.x, monitor.y},
                                       PhysicalSize{monitor.width, monitor.height}, cursor);
  if (shown) set_visible(Visibility::Visible);
  XFlush(d);
}

void Window::request_redraw() {
  if (is_destroyed()) return;
  connection_->add_redraw(id_);
}

PhysicalSize Window::inner_size() const {
  if (is_destroyed()) return size_;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  ErrorTrap trap(*connection_);
  Status ok =
      XGetGeometry(connection_->display(), id_, &root, &x, &y, &width, &height, &border, &depth);
  if (trap.check("").has_value() && ok != 0) size_ = {width, height};
  return size_;
}

double Window::scale_factor() const { return connection_->scale_factor(); }

void Window::hide_cursor() {
  if (is_destroyed()) return;
  XDefineCursor(connection_->display(), id_, connection_->invisible_cursor());
  cursor_hidden_ = true;
  if (hold_ != nullptr) hold_->set_cursor(connection_->invisible_cursor());
  XFlush(connection_->display());
}

XlibHandle Window::xlib_handle() const { return {connection_->display(), id_}; }

}  // namespace pendravel::platform::shell
