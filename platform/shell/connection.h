#pragma once

// The shell's X connection and the state its windows and the event loop share. Internal to the
// shell and the presenter: applications use EventLoop and Window.
//
// X errors never end the process here: one error handler for the whole process records each
// error against its connection, and the code that made a request looks for errors with an
// ErrorTrap. A server that goes away marks the connection lost; every later Xlib call on it then
// returns at once and the event loop ends with an error.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "platform/shell/window.h"

namespace pendravel::platform::shell {

// A monitor's rectangle on the root window, in physical pixels.
struct Monitor {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool primary = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Opens the display named by DISPLAY. Errors: no DISPLAY, or no server answers there.
  [[nodiscard]] static Result<std::shared_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return root_; }
  bool lost() const;

  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes);
  [[nodiscard]] Result<PhysicalSize> client_size(uint64_t window_id);

  double scale_factor() const { return scale_factor_; }
  int xinput_opcode() const { return xinput_opcode_; }

  // Atoms the shell uses, interned once.
  Atom wm_protocols = 0, wm_delete_window = 0, net_wm_state = 0, net_wm_state_fullscreen = 0,
       net_wm_name = 0, utf8_string = 0, motif_wm_hints = 0, net_supporting_wm_check = 0;

  // Windows by id, for event dispatch. A Window registers itself while it lives.
  Window* find(::Window id) const;
  void add(Window* window);
  void remove(::Window id);
  template <class F>
  void for_each_window(F f) {
    for (auto& [id, window] : windows_) f(*window);
  }

  // Windows that asked for a redraw, in the order of their first request.
  void add_redraw(::Window id);
  std::vector<::Window> take_redraws();
  bool redraw_pending() const { return !redraws_.empty(); }

  // The invisible cursor, made on first use; cursor_hidden makes new windows use it.
  Cursor invisible_cursor();
  bool cursor_hidden = false;

  // The monitors of the screen, asked anew each time: RandR's monitors (1.5) or active CRTCs
  // (1.2), unless Xinerama is active and lists more screens (it joins X screens of which RandR
  // sees only the first), else the whole screen as one monitor. Never empty; an extension that
  // fails or answers with nothing is passed over.
  std::vector<Monitor> monitors();
  // The monitor that holds the point, else the primary one, else the first of monitors().
  Monitor monitor_at(int x, int y);

  // Whether a window manager that follows the extended window manager hints runs.
  bool window_manager_running();

  // Called from the process-wide handlers.
  void record_error(const XErrorEvent& error);
  void mark_lost();

  // The text of the first error recorded for a request from `serial` on, removing the errors
  // up to now; empty when there was none.
  std::string take_error_since(unsigned long serial);

 private:
  explicit Connection(Display* display);

  struct RecordedError {
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
  };

  Display* display_;
  ::Window root_;
  double scale_factor_ = 1.0;
  int xinput_opcode_ = -1;
  Cursor invisible_cursor_ = 0;
  std::unordered_map<::Window, Window*> windows_;
  std::vector<::Window> redraws_;

  mutable std::mutex errors_mutex_;
  std::vector<RecordedError> errors_;
  bool lost_ = false;
};

// Collects the X errors of the requests made while it lives. check() waits for the server to
// answer everything sent so far (XSync) and returns the first error as "<what>: <X error text>".
class ErrorTrap {
 public:
  explicit ErrorTrap(Connection& connection)
      : connection_(connection), serial_(NextRequest(connection.display())) {}
  [[nodiscard]] Result<void> check(const std::string& what);

 private:
  Connection& connection_;
  unsigned long serial_;
};

}  // namespace pendravel::platform::shell
