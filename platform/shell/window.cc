#include "platform/shell/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <unistd.h>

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

struct Rect {
  int x, y;
  unsigned width, height;
};

// The monitor that holds the point, else the primary one, else the first; the whole screen when
// RandR gives no monitors.
Rect monitor_at(Connection& c, int x, int y) {
  Display* d = c.display();
  Rect screen = {0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                 static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d)))};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      (major == 1 && minor < 5)) {
    return screen;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, c.root(), True, &count);
  if (monitors == nullptr) return screen;
  const XRRMonitorInfo* chosen = nullptr;
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) chosen = &m;
  }
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    if (monitors[i].primary) chosen = &monitors[i];
  }
  if (chosen == nullptr && count > 0) chosen = &monitors[0];
  Rect rect = screen;
  if (chosen != nullptr && chosen->width > 0 && chosen->height > 0) {
    rect = {chosen->x, chosen->y, static_cast<unsigned>(chosen->width),
            static_cast<unsigned>(chosen->height)};
  }
  XRRFreeMonitors(monitors);
  return rect;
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
  if (attributes.parent_window) {
    uint64_t parent_id = *attributes.parent_window;
    auto parent_size = client_size(parent_id);
    if (!parent_size) {
      return fail(
          fmt::format("Cannot use window {} as the parent: {}", parent_id, parent_size.error()));
    }
    parent = parent_id;
    foreign_parent = parent != root_;
  }
  PhysicalSize size = PENDRAVEL_TRY(window_size(scale_factor_, attributes));
  PhysicalPosition position = attributes.position.value_or(PhysicalPosition{});

  XSetWindowAttributes swa = {};
  // A visual of our own choosing may differ from a foreign parent's: that needs an explicit
  // colormap and border pixel, or X answers BadMatch.
  swa.background_pixel = BlackPixel(d, screen);
  swa.border_pixel = 0;
  swa.colormap = DefaultColormap(d, screen);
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
  ::Window id =
      XCreateWindow(d, parent, position.x, position.y, size.width, size.height, 0,
                    DefaultDepth(d, screen), InputOutput, DefaultVisual(d, screen), mask, &swa);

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
    (void)cleanup.check("");
    return fail(created.error());
  }

  std::shared_ptr<Window> window(new Window(shared_from_this(), id, foreign_parent, size));
  add(window.get());
  if (attributes.visibility == Visibility::Visible) window->set_visible(Visibility::Visible);
  XFlush(d);
  return window;
}

Window::Window(std::shared_ptr<Connection> connection, unsigned long id, bool foreign_parent,
               PhysicalSize size)
    : connection_(std::move(connection)),
      id_(id),
      foreign_parent_(foreign_parent),
      size_(size),
      event_size_(size) {}

Window::~Window() {
  connection_->remove(id_);
  if (!is_destroyed()) {
    ErrorTrap trap(*connection_);
    XDestroyWindow(connection_->display(), id_);
    // The window may have gone with its parent before its DestroyNotify was read.
    (void)trap.check("");
  }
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
