#include "platform/shell/connection.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pendravel::platform::shell {

namespace {

// Xlib's error and I/O error handlers are process-wide; the connections they serve are found by
// their Display. Errors of displays that the shell did not open go to the handler installed
// before, unless that is Xlib's default one, which would end the process.
std::mutex registry_mutex;
std::unordered_map<Display*, Connection*>& registry() {
  static auto* connections = new std::unordered_map<Display*, Connection*>();
  return *connections;
}
XErrorHandler previous_error_handler = nullptr;
bool forward_errors = false;
XIOErrorHandler previous_io_error_handler = nullptr;

Connection* find_connection(Display* display) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  return it == registry().end() ? nullptr : it->second;
}

int on_x_error(Display* display, XErrorEvent* error) {
  if (Connection* connection = find_connection(display)) {
    connection->record_error(*error);
  } else if (forward_errors) {
    return previous_error_handler(display, error);
  }
  return 0;
}

// Called first when the server goes away; returning lets Xlib go on to the exit handler.
int on_io_error(Display* display) {
  if (Connection* connection = find_connection(display)) {
    connection->mark_lost();
  } else if (previous_io_error_handler != nullptr) {
    return previous_io_error_handler(display);
  }
  return 0;
}

// Called where Xlib would otherwise exit the process. Returning leaves the display marked as
// failed: later calls on it return at once.
void on_io_error_exit(Display* display, void*) {
  if (Connection* connection = find_connection(display)) connection->mark_lost();
}

void register_connection(Display* display, Connection* connection) {
  std::lock_guard lock(registry_mutex);
  if (registry().empty()) {
    // Setting none installs Xlib's default handler, so the next call returns it: that tells the
    // default apart from a handler of another library.
    previous_error_handler = XSetErrorHandler(nullptr);
    XErrorHandler default_handler = XSetErrorHandler(on_x_error);
    forward_errors = previous_error_handler != default_handler;
    previous_io_error_handler = XSetIOErrorHandler(on_io_error);
  }
  registry()[display] = connection;
}

void unregister_connection(Display* display) {
  std::lock_guard lock(registry_mutex);
  registry().erase(display);
  if (registry().empty()) {
    XSetErrorHandler(previous_error_handler);
    XSetIOErrorHandler(previous_io_error_handler);
  }
}

// Xft.dpi of the X resources (RESOURCE_MANAGER, as xrdb sets it) over the 96 dots per inch of one
// logical pixel; 1 without it or with a value that makes no sense.
double read_scale_factor(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return 1.0;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return 1.0;
  double scale = 1.0;
  char* type = nullptr;
  XrmValue value;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    char* end = nullptr;
    double dpi = std::strtod(value.addr, &end);
    if (end != value.addr && dpi >= 24 && dpi <= 960) scale = dpi / 96.0;
  }
  XrmDestroyDatabase(database);
  return scale;
}

}  // namespace

Connection::Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}

Result<std::shared_ptr<Connection>> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return fail("Cannot open the X display: DISPLAY is not set");
  }
  // Xlib 1.8 makes connections thread-safe by itself; older versions need this before the first
  // connection, since GPU drivers may use the connection from their own threads.
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail(fmt::format("Cannot open the X display '{}'", name));

  std::shared_ptr<Connection> connection(new Connection(display));
  register_connection(display, connection.get());
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);

  const char* names[] = {
      "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_STATE",   "_NET_WM_STATE_FULLSCREEN",
      "_NET_WM_NAME", "UTF8_STRING",      "_MOTIF_WM_HINTS", "_NET_SUPPORTING_WM_CHECK"};
  Atom atoms[std::size(names)] = {};
  XInternAtoms(display, const_cast<char**>(names), std::size(names), False, atoms);
  Connection& c = *connection;
  c.wm_protocols = atoms[0];
  c.wm_delete_window = atoms[1];
  c.net_wm_state = atoms[2];
  c.net_wm_state_fullscreen = atoms[3];
  c.net_wm_name = atoms[4];
  c.utf8_string = atoms[5];
  c.motif_wm_hints = atoms[6];
  c.net_supporting_wm_check = atoms[7];

  c.scale_factor_ = read_scale_factor(display);

  // Touch comes through XInput 2.2; without it there are simply no touch events.
  int opcode = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) == Success &&
        (major > 2 || (major == 2 && minor >= 2))) {
      c.xinput_opcode_ = opcode;
    }
  }
  if (c.lost()) return fail(fmt::format("The connection to the X display '{}' was lost", name));
  return connection;
}

Connection::~Connection() {
  if (!lost()) {
    if (invisible_cursor_ != 0) XFreeCursor(display_, invisible_cursor_);
  }
  XCloseDisplay(display_);
  unregister_connection(display_);
}

bool Connection::lost() const {
  std::lock_guard lock(errors_mutex_);
  return lost_;
}

void Connection::mark_lost() {
  std::lock_guard lock(errors_mutex_);
  lost_ = true;
}

void Connection::record_error(const XErrorEvent& error) {
  std::lock_guard lock(errors_mutex_);
  // Errors nobody traps would pile up; only the latest matter to a trap.
  constexpr size_t kMaxErrors = 64;
  if (errors_.size() >= kMaxErrors) errors_.erase(errors_.begin());
  errors_.push_back({error.serial, error.error_code, error.request_code});
}

std::string Connection::take_error_since(unsigned long serial) {
  std::optional<RecordedError> found;
  {
    std::lock_guard lock(errors_mutex_);
    for (const RecordedError& error : errors_) {
      // Serials wrap around; compare their distance instead of their values.
      if (static_cast<long>(error.serial - serial) >= 0) {
        found = error;
        break;
      }
    }
    errors_.clear();
  }
  if (!found) return {};
  char text[256] = {};
  XGetErrorText(display_, found->error_code, text, sizeof text);
  return text;
}

Window* Connection::find(::Window id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

void Connection::add(Window* window) { windows_[window->id()] = window; }

void Connection::remove(::Window id) {
  windows_.erase(id);
  std::erase(redraws_, id);
}

void Connection::add_redraw(::Window id) {
  if (std::find(redraws_.begin(), redraws_.end(), id) == redraws_.end()) redraws_.push_back(id);
}

std::vector<::Window> Connection::take_redraws() { return std::exchange(redraws_, {}); }

Cursor Connection::invisible_cursor() {
  if (invisible_cursor_ == 0 && !lost()) {
    static const char kEmpty[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(display_, root_, kEmpty, 1, 1);
    XColor black = {};
    invisible_cursor_ = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display_, pixmap);
  }
  return invisible_cursor_;
}

bool Connection::window_manager_running() {
  if (lost()) return false;
  // Extended window manager hints: the root names a child window of the manager, which names
  // itself in the same property. A stale id left by a manager that died fails the second test.
  auto check_window = [&](::Window window) -> ::Window {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window named = 0;
    ErrorTrap trap(*this);
    if (XGetWindowProperty(display_, window, net_supporting_wm_check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
      named = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    if (!trap.check("").has_value()) return 0;
    return named;
  };
  ::Window manager = check_window(root_);
  return manager != 0 && check_window(manager) == manager;
}

namespace {

// RandR 1.5's monitors, or the active CRTCs of RandR 1.2 to 1.4; empty when RandR is missing,
// older, fails or lists nothing with an area (as on servers that run Xinerama instead).
std::vector<Monitor> randr_monitors(Connection& c) {
  Display* d = c.display();
  std::vector<Monitor> found;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  {
    ErrorTrap trap(c);
    if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
        !trap.check("").has_value()) {
      return found;
    }
  }
  if (major < 1 || (major == 1 && minor < 2)) return found;
  ErrorTrap trap(c);
  if (major > 1 || minor >= 5) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, c.root(), True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width > 0 && m.height > 0) {
          found.push_back({m.x, m.y, static_cast<unsigned>(m.width),
                           static_cast<unsigned>(m.height), m.primary != 0});
        }
      }
      XRRFreeMonitors(monitors);
    }
  } else if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, c.root())) {
    const RROutput primary = XRRGetOutputPrimary(d, c.root());
    for (int i = 0; i < resources->ncrtc; ++i) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, resources->crtcs[i]);
      if (crtc == nullptr) continue;
      if (crtc->mode != 0 && crtc->width > 0 && crtc->height > 0) {
        bool is_primary = false;
        for (int o = 0; o < crtc->noutput; ++o) is_primary |= crtc->outputs[o] == primary;
        found.push_back({crtc->x, crtc->y, crtc->width, crtc->height, is_primary});
      }
      XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
  }
  if (!trap.check("").has_value()) found.clear();
  return found;
}

// Xinerama's screens while Xinerama is active; empty otherwise.
std::vector<Monitor> xinerama_monitors(Connection& c) {
  Display* d = c.display();
  std::vector<Monitor> found;
  ErrorTrap trap(c);
  int event_base = 0, error_base = 0;
  if (XineramaQueryExtension(d, &event_base, &error_base) && XineramaIsActive(d)) {
    int count = 0;
    if (XineramaScreenInfo* screens = XineramaQueryScreens(d, &count)) {
      for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        if (s.width > 0 && s.height > 0) {
          // Xinerama has no primary screen; its first is where desktops put their panels.
          found.push_back({s.x_org, s.y_org, static_cast<unsigned>(s.width),
                           static_cast<unsigned>(s.height), i == 0});
        }
      }
      XFree(screens);
    }
  }
  if (!trap.check("").has_value()) found.clear();
  return found;
}

}  // namespace

std::vector<Monitor> Connection::monitors() {
  Display* d = display_;
  const Monitor screen = {0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                          static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))), true};
  if (lost()) return {screen};
  std::vector<Monitor> found = randr_monitors(*this);
  // Xinerama that joins several X screens leaves RandR to speak for the first screen alone.
  std::vector<Monitor> joined = xinerama_monitors(*this);
  if (joined.size() > found.size()) found = std::move(joined);
  if (found.empty()) found.push_back(screen);
  return found;
}

Monitor Connection::monitor_at(int x, int y) {
  const std::vector<Monitor> all = monitors();
  for (const Monitor& m : all) {
    if (x >= m.x && x < m.x + static_cast<int>(m.width) && y >= m.y &&
        y < m.y + static_cast<int>(m.height)) {
      return m;
    }
  }
  for (const Monitor& m : all) {
    if (m.primary) return m;
  }
  return all.front();
}

Result<void> ErrorTrap::check(const std::string& what) {
  auto lost_error = [&] {
    return fail(fmt::format("{}: the connection to the X server was lost", what));
  };
  if (connection_.lost()) return lost_error();
  XSync(connection_.display(), False);
  if (connection_.lost()) return lost_error();
  std::string error = connection_.take_error_since(serial_);
  if (!error.empty()) return fail(fmt::format("{}: {}", what, error));
  return {};
}

}  // namespace pendravel::platform::shell
