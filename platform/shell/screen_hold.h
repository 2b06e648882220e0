#pragma once

// What a full-screen window does to hold its monitor for as long as it is shown, as screen
// lockers do on X: it is an override-redirect window (no window manager places, frames, lowers
// or focuses it), it keeps covering the monitor it was given, it raises itself again whenever a
// window comes above it, and it grabs the keyboard and the pointer, so that every key, button,
// wheel turn and movement comes to it wherever the focus is. Internal to the shell: a Window
// owns one after set_fullscreen_borderless, and the event loop hands it the events it needs.
//
// Grabs another client holds (AlreadyGrabbed, GrabFrozen) are tried again, every 100 ms for the
// first two seconds and every second after that, for as long as the window is shown; the first
// failure of each grab is logged once (target pendravel_platform::shell) as a warning, and the
// grab's success after it as info. A window that keeps coming above again (another client that
// raises itself too) is raised at most 20 times a second, so the two never spin.
//
// Every method runs on the event loop's thread.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>

#include "platform/shell/events.h"

namespace pendravel::platform::shell {

class Connection;

class ScreenHold {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Makes `window` (a top-level window of the connection, not mapped) override-redirect and
  // places it on the monitor's rectangle, given in root coordinates. `cursor` is the pointer's
  // look during the grab (0: the look of the window under it).
  ScreenHold(Connection& connection, ::Window window, PhysicalPosition origin, PhysicalSize size,
             Cursor cursor);
  ~ScreenHold();
  ScreenHold(const ScreenHold&) = delete;
  ScreenHold& operator=(const ScreenHold&) = delete;

  // The window was mapped: cover the monitor, come on top, take the grabs.
  void mapped();
  // The window was unmapped: the server has released its grabs.
  void unmapped();
  // The window's geometry changed (its own ConfigureNotify): put it back on the monitor when it
  // left it.
  void configured(const XConfigureEvent& event);
  // Another window may have come above (a root child mapped, restacked or reparented, or our
  // window's visibility changed): raise the window when a viewable one overlaps it from above.
  void stacking_changed();
  // Changes the pointer's look during the grab.
  void set_cursor(Cursor cursor);

  // Does what was due by now (grabs to try again, a raise that waited) and returns when it
  // wants to be called next; none when nothing waits.
  std::optional<Instant> service(Instant now);

 private:
  enum class Device { Keyboard, Pointer };
  struct Grab {
    bool held = false;
    bool failure_logged = false;
    int attempts = 0;  // failed attempts since the window was mapped
    std::optional<Instant> retry_at;
  };

  void try_grab(Device device, Grab& grab, Instant now);
  void cover();
  bool covered_from_above();

  Connection& connection_;
  ::Window window_;
  PhysicalPosition origin_;
  PhysicalSize size_;
  Cursor cursor_;
  bool mapped_ = false;
  Grab keyboard_;
  Grab pointer_;
  // Raises in the current second, which started at raise_window_start_.
  int raises_ = 0;
  Instant raise_window_start_;
  bool raise_waiting_ = false;
  bool raise_limit_logged_ = false;
};

}  // namespace pendravel::platform::shell
