#include "platform/shell/event_loop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/termination.h"
#include "platform/shell/connection.h"
#include "platform/shell/screen_hold.h"

namespace pendravel::platform::shell {

namespace {

constexpr const char* kConnectionLost = "The connection to the X server was lost";

MouseButton button_of(unsigned number) {
  switch (number) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    case 8:
      return MouseButton::Back;
    case 9:
      return MouseButton::Forward;
    default:
      return MouseButton::Other;
  }
}

// Core X reports wheel turns as presses of buttons 4 to 7, one per notch.
bool wheel_of(unsigned number, MouseWheel& wheel) {
  switch (number) {
    case 4:
      wheel = {0, 1};
      return true;
    case 5:
      wheel = {0, -1};
      return true;
    case 6:
      wheel = {1, 0};
      return true;
    case 7:
      wheel = {-1, 0};
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::shared_ptr<Window>> ActiveEventLoop::create_window(const WindowAttributes& attributes) {
  return loop_.connection_->create_window(attributes);
}

Result<PhysicalSize> ActiveEventLoop::client_size(uint64_t window_id) const {
  return loop_.client_size(window_id);
}

void ActiveEventLoop::exit() { loop_.exit_requested_ = true; }
bool ActiveEventLoop::exiting() const { return loop_.exit_requested_; }
void ActiveEventLoop::set_control_flow(ControlFlow flow) { loop_.control_flow_ = flow; }
ControlFlow ActiveEventLoop::control_flow() const { return loop_.control_flow_; }

EventLoop::EventLoop(std::shared_ptr<Connection> connection, int timer)
    : connection_(std::move(connection)), timer_(timer) {}

EventLoop::~EventLoop() { close(timer_); }

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  if (gettid() != getpid()) return fail("The event loop must be created on the main thread");
  // A server that goes away makes the next write fail; without this the signal of that failed
  // write would end the process instead of letting the loop report it.
  struct sigaction current = {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The wake-up instants are instants of steady_clock, which reads CLOCK_MONOTONIC.
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) {
    return fail(fmt::format("Cannot create the event loop's timer: {}", std::strerror(errno)));
  }
  auto connection = Connection::open();
  if (!connection) {
    close(timer);
    return fail(std::move(connection.error()));
  }
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(*connection), timer));
}

Result<PhysicalSize> EventLoop::client_size(uint64_t window_id) const {
  return connection_->client_size(window_id);
}

uint64_t EventLoop::root_window() const { return connection_->root(); }

void EventLoop::hide_cursor() {
  connection_->cursor_hidden = true;
  connection_->for_each_window([](Window& window) { window.hide_cursor(); });
}

Result<void> EventLoop::run(ApplicationHandler& handler) {
  if (ran_) return fail("The event loop has already run");
  ran_ = true;
  Connection& c = *connection_;
  Display* d = c.display();
  ActiveEventLoop active(*this);

  if (!terminated(handler, active)) handler.resumed(active);
  while (!exit_requested_) {
    if (c.lost()) return fail(kConnectionLost);
    if (terminated(handler, active)) break;

    // Only the events queued now: a client that floods the server cannot starve the redraws
    // and the wake-ups.
    int queued = XPending(d);
    for (int i = 0; i < queued && !exit_requested_; ++i) {
      // XNextEvent would wait for an event that a lost connection never brings; take only
      // events that are queued already.
      if (c.lost() || XEventsQueued(d, QueuedAlready) == 0) break;
      XEvent event;
      XNextEvent(d, &event);
      dispatch(handler, active, &event);
    }
    if (c.lost()) return fail(kConnectionLost);
    if (exit_requested_) break;

    for (::Window id : c.take_redraws()) {
      if (Window* window = c.find(id); window != nullptr && !window->is_destroyed()) {
        handler.window_event(active, id, RedrawRequested{});
        if (exit_requested_) break;
      }
    }
    if (exit_requested_) break;

    handler.about_to_wait(active);
    if (exit_requested_) break;
    // Full-screen windows' grabs to try again and raises that waited.
    std::optional<Instant> hold_wake;
    const Instant now = std::chrono::steady_clock::now();
    c.for_each_window([&](Window& window) {
      if (window.hold_ == nullptr || window.is_destroyed()) return;
      const std::optional<Instant> next = window.hold_->service(now);
      if (next && (!hold_wake || *next < *hold_wake)) hold_wake = next;
    });
    if (!c.redraw_pending()) wait_for_events(hold_wake);
  }
  XFlush(d);
  return {};
}

bool EventLoop::terminated(ApplicationHandler& handler, ActiveEventLoop& active) {
  const int signal = termination::caught_signal();
  if (signal == 0) return false;
  handler.termination_requested(active, signal);
  exit_requested_ = true;
  return true;
}

void EventLoop::wait_for_events(std::optional<Instant> also_until) {
  Display* d = connection_->display();
  if (XPending(d) > 0 || connection_->lost()) return;
  std::optional<Instant> deadline = control_flow_.wait_until;
  if (also_until && (!deadline || *also_until < *deadline)) deadline = also_until;
  if (deadline && *deadline <= std::chrono::steady_clock::now()) return;

  // The wait ends on a timer, not on a time-out of poll: a wait that a stop interrupts (SIGSTOP,
  // then SIGCONT) is restarted by the kernel with the time-out that was left when it stopped,
  // and would sleep that long past the instant. The timer is armed at the absolute instant on
  // the monotonic clock (the steady clock's), so it has expired by then whether or not the
  // process ran, and however long it took from reading the clock to arming the timer. It is
  // armed by the system call itself: libraries that fake the system clock (libfaketime) wrap
  // timerfd_settime and move absolute values as if they were wall-clock times, whatever the
  // timer's clock.
  // Events, the timer, and the pipe that a caught termination signal makes readable (polled
  // only once a handler is in place: -1 is passed over).
  pollfd descriptors[3] = {
      {ConnectionNumber(d), POLLIN, 0}, {termination::wake_fd(), POLLIN, 0}, {timer_, POLLIN, 0}};
  nfds_t count = 2;
  int timeout_ms = -1;
  if (deadline) {
    using namespace std::chrono;
    // The instant is in the future (checked above), so it is never zero, which would disarm.
    const long long ns = duration_cast<nanoseconds>(deadline->time_since_epoch()).count();
    itimerspec at = {};
    at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (syscall(SYS_timerfd_settime, timer_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
      count = 3;
    } else {
      // Not seen in practice: a time-out, rounded up so that it never ends before the instant.
      const auto left = ceil<milliseconds>(*deadline - steady_clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<decltype(left)>(left, 1, 1'000'000));
    }
  }
  while (true) {
    // Events, a hang-up the next XPending reports, or the instant.
    if (poll(descriptors, count, timeout_ms) >= 0 || errno != EINTR) break;
  }
  if (count == 3) {
    // Disarmed and emptied, so that a wait without an instant is not woken by this one.
    itimerspec off = {};
    timerfd_settime(timer_, 0, &off, nullptr);
    std::uint64_t expirations = 0;
    (void)read(timer_, &expirations, sizeof expirations);
  }
}

void EventLoop::dispatch(ApplicationHandler& handler, ActiveEventLoop& active, void* xevent) {
  Connection& c = *connection_;
  XEvent& event = *static_cast<XEvent*>(xevent);

  if (event.type == GenericEvent) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.extension != c.xinput_opcode() || !XGetEventData(c.display(), &cookie)) return;
    auto* device = static_cast<XIDeviceEvent*>(cookie.data);
    std::optional<TouchPhase> phase;
    switch (cookie.evtype) {
      case XI_TouchBegin:
        phase = TouchPhase::Started;
        break;
      case XI_TouchUpdate:
        phase = TouchPhase::Moved;
        break;
      case XI_TouchEnd:
        phase = (device->flags & XITouchPendingEnd) ? TouchPhase::Cancelled : TouchPhase::Ended;
        break;
    }
    Touch touch = {};
    ::Window id = device->event;
    if (phase)
      touch = {*phase, static_cast<uint64_t>(device->detail), device->event_x, device->event_y};
    XFreeEventData(c.display(), &cookie);
    Window* window = c.find(id);
    if (phase && window != nullptr && !window->is_destroyed()) {
      handler.window_event(active, id, touch);
    }
    return;
  }

  if (event.type == ConfigureNotify && event.xconfigure.window == event.xconfigure.event) {
    // A foreign parent's new size, for the children that follow it.
    const ::Window parent = event.xconfigure.window;
    const PhysicalSize size = {static_cast<uint32_t>(event.xconfigure.width),
                               static_cast<uint32_t>(event.xconfigure.height)};
    c.for_each_window([&](Window& child) {
      if (child.parent_ == parent) child.follow_parent(size);
    });
  }

  if (event.xany.window == c.root()) {
    // A top-level window was mapped, restacked or reparented (the root's SubstructureNotify,
    // which full-screen windows select): it may have come above one of them.
    if (event.type == MapNotify || event.type == ConfigureNotify || event.type == ReparentNotify ||
        event.type == CirculateNotify) {
      c.for_each_window([](Window& w) {
        if (w.hold_ != nullptr && !w.is_destroyed()) w.hold_->stacking_changed();
      });
    }
    return;
  }

  Window* window = c.find(event.xany.window);
  if (window == nullptr || window->is_destroyed()) return;
  const ::Window id = window->id();
  switch (event.type) {
    case Expose:
      // The last of a series of Expose events; the redraw phase delivers one event for them.
      if (event.xexpose.count == 0) c.add_redraw(id);
      break;
    case ConfigureNotify: {
      if (event.xconfigure.window != id) break;
      PhysicalSize size = {static_cast<uint32_t>(event.xconfigure.width),
                           static_cast<uint32_t>(event.xconfigure.height)};
      window->size_ = size;
      if (window->hold_ != nullptr) window->hold_->configured(event.xconfigure);
      if (size != window->event_size_) {
        window->event_size_ = size;
        handler.window_event(active, id, Resized{size});
      }
      break;
    }
    case MapNotify:
      if (event.xmap.window == id && window->hold_ != nullptr) window->hold_->mapped();
      break;
    case UnmapNotify:
      if (event.xunmap.window == id && window->hold_ != nullptr) window->hold_->unmapped();
      break;
    case VisibilityNotify:
      if (event.xvisibility.state != VisibilityUnobscured && window->hold_ != nullptr) {
        window->hold_->stacking_changed();
      }
      break;
    case ClientMessage:
      if (event.xclient.message_type == c.wm_protocols && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == c.wm_delete_window) {
        handler.window_event(active, id, CloseRequested{});
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window != id) break;
      window->destroyed_ = true;
      handler.window_event(active, id, Destroyed{});
      break;
    case KeyPress:
    case KeyRelease: {
      KeyboardInput key;
      key.state = event.type == KeyPress ? ElementState::Pressed : ElementState::Released;
      key.is_synthetic = event.xkey.send_event != 0;
      key.keycode = event.xkey.keycode;
      key.keysym = static_cast<uint32_t>(XLookupKeysym(&event.xkey, 0));
      handler.window_event(active, id, key);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      unsigned number = event.xbutton.button;
      MouseWheel wheel;
      if (wheel_of(number, wheel)) {
        // A notch is a press and a release; the press is the turn.
        if (event.type == ButtonPress) handler.window_event(active, id, wheel);
        break;
      }
      MouseInput input;
      input.state = event.type == ButtonPress ? ElementState::Pressed : ElementState::Released;
      input.button = button_of(number);
      input.button_number = number;
      handler.window_event(active, id, input);
      break;
    }
    case EnterNotify:
    case MotionNotify: {
      // Entering reports where the pointer is, also when the window appears under a pointer
      // that stands still; the motion to the same spot that often follows says nothing new.
      std::pair<int, int> at = event.type == EnterNotify
                                   ? std::pair{event.xcrossing.x, event.xcrossing.y}
                                   : std::pair{event.xmotion.x, event.xmotion.y};
      std::pair<int, int> on_screen =
          event.type == EnterNotify ? std::pair{event.xcrossing.x_root, event.xcrossing.y_root}
                                    : std::pair{event.xmotion.x_root, event.xmotion.y_root};
      if (window->cursor_ == at) break;
      window->cursor_ = at;
      handler.window_event(
          active, id,
          CursorMoved{static_cast<double>(at.first), static_cast<double>(at.second),
                      static_cast<double>(on_screen.first), static_cast<double>(on_screen.second)});
      break;
    }
    case LeaveNotify:
      window->cursor_.reset();
      break;
    default:
      break;
  }
}

}  // namespace pendravel::platform::shell
