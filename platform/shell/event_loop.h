#pragma once

// The event loop of the shell: one X connection, the windows made on it, and a loop that drives
// an application handler.
//
// The loop calls the handler once on resume (at the start of run), for every window event, and
// each time it is about to wait. One iteration: deliver the X events that arrived, then one
// RedrawRequested per window that asked for a redraw, then about_to_wait; then sleep, unless a
// redraw is pending, until an X event arrives or the wake-up instant of the control flow passes.
// A termination signal caught through base/termination.h (SIGTERM, SIGINT, SIGHUP) wakes the loop
// too: the handler hears of it once (termination_requested), before the next events, and the loop
// then ends as when the handler asks for the end.
//
// Everything runs on the process's main thread; the loop refuses to be created elsewhere.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/shell/events.h"
#include "platform/shell/window.h"

namespace pendravel::platform::shell {

using Instant = std::chrono::steady_clock::time_point;

// How the loop sleeps between iterations: until an event comes (Wait), or until an event comes or
// the instant passes, whichever is first (WaitUntil). It stays as set until it is set again.
struct ControlFlow {
  std::optional<Instant> wait_until;

  static ControlFlow Wait() { return {}; }
  static ControlFlow WaitUntil(Instant instant) { return {instant}; }
};

class EventLoop;

// The running loop, as the handler sees it during a callback.
class ActiveEventLoop {
 public:
  // Creates a window. Errors: a parent id that names no window, an X error on creation.
  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes);

  // The client size of any X window, as EventLoop::client_size answers it.
  [[nodiscard]] Result<PhysicalSize> client_size(uint64_t window_id) const;

  // Ends the loop once the current callback returns; no further events are delivered.
  void exit();
  bool exiting() const;

  void set_control_flow(ControlFlow flow);
  ControlFlow control_flow() const;

 private:
  friend class EventLoop;
  explicit ActiveEventLoop(EventLoop& loop) : loop_(loop) {}
  EventLoop& loop_;
};

class ApplicationHandler {
 public:
  virtual ~ApplicationHandler() = default;
  virtual void resumed(ActiveEventLoop& loop) = 0;
  virtual void window_event(ActiveEventLoop& loop, WindowId window, const WindowEvent& event) = 0;
  virtual void about_to_wait(ActiveEventLoop& loop) { (void)loop; }
  // A termination signal was caught (its number, as termination::caught_signal gives it); the
  // loop ends when this returns.
  virtual void termination_requested(ActiveEventLoop& loop, int signal) {
    (void)loop;
    (void)signal;
  }
};

class EventLoop {
 public:
  // Opens the X display named by DISPLAY. Errors: not on the main thread, no display, no timer
  // (the system's limit of open files reached).
  [[nodiscard]] static Result<std::unique_ptr<EventLoop>> create();
  ~EventLoop();

  // The client size of any X window, ours or another client's. Errors: an id that names no
  // window (also ids beyond the 29 bits of an X id, which X would otherwise cut short), and an
  // input-only window, inside which nothing can be drawn.
  [[nodiscard]] Result<PhysicalSize> client_size(uint64_t window_id) const;

  // The id of the default screen's root window.
  uint64_t root_window() const;

  // Makes the pointer invisible over every window of this loop, those made later included.
  void hide_cursor();

  // Runs the handler until it asks for the end. Errors: the loop ran already, or the connection
  // to the X server was lost.
  [[nodiscard]] Result<void> run(ApplicationHandler& handler);

 private:
  friend class ActiveEventLoop;
  EventLoop(std::shared_ptr<Connection> connection, int timer);

  void dispatch(ApplicationHandler& handler, ActiveEventLoop& active, void* xevent);
  // Whether a termination signal has come; the handler is told of it and the end requested.
  bool terminated(ApplicationHandler& handler, ActiveEventLoop& active);
  // Sleeps until an X event comes or the control flow's instant passes, or `also_until` when it
  // comes first.
  void wait_for_events(std::optional<Instant> also_until);

  std::shared_ptr<Connection> connection_;
  int timer_;  // a timerfd on the monotonic clock, armed with the time to the wake-up instant
  ControlFlow control_flow_;
  bool exit_requested_ = false;
  bool ran_ = false;
};

}  // namespace pendravel::platform::shell
