/*
 * Keeps an override-redirect window covering its monitor, on top of the stack and holding the
 * keyboard and pointer grabs while it is mapped. The constructor converts and places the window
 * and subscribes to root substructure events. The event loop then reports mapping, unmapping,
 * geometry and stacking changes through the matching methods. It also polls service with the
 * current time and sleeps until the instant service returns. Grab retries and raises deferred by
 * the rate limit live only in this object's state, and both are picked up by service once their
 * instant has passed.
 */
#include "platform/shell/screen_hold.h"

#include <fmt/format.h>

#include "base/log.h"
#include "platform/shell/connection.h"

namespace pendravel::platform::shell {

namespace {

using namespace std::chrono_literals;

// With these, retries come 100 ms apart until the 20th failure, about two seconds after mapping,
// then a second apart.
constexpr int kFastAttempts = 20;
constexpr std::chrono::milliseconds kFastRetry = 100ms;
constexpr std::chrono::milliseconds kSlowRetry = 1000ms;
constexpr int kMaxRaisesPerSecond = 20;

// What the pointer grab reports; the window's own mask gives nothing while the pointer is
// grabbed without owner events.
constexpr unsigned kPointerGrabMask =
    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;

// The logger is looked up once and kept by reference for every later message.
spdlog::logger& shell_logger() {
  static spdlog::logger& logger = log::target("pendravel_platform::shell");
  return logger;
}

// Turns an XGrabKeyboard or XGrabPointer status into the reason shown in the warning.
const char* grab_failure(int status) {
  switch (status) {
    case AlreadyGrabbed:
      return "another client holds it";
    case GrabFrozen:
      return "another client's grab has frozen it";
    case GrabNotViewable:
      return "the window is not viewable";
    case GrabInvalidTime:
      return "the grab time is invalid";
    default:
      return "the X server refused";
  }
}

}  // namespace

ScreenHold::ScreenHold(Connection& connection, ::Window window, PhysicalPosition origin,
                       PhysicalSize size, Cursor cursor)
    : connection_(connection), window_(window), origin_(origin), size_(size), cursor_(cursor) {
  Display* d = connection_.display();
  XWindowAttributes current = {};
  XGetWindowAttributes(d, window_, &current);
  // Override-redirect, as screen lockers' windows are: the window manager neither frames nor
  // places it, keeps no focus or stacking rules for it, lists it in no task bar, and leaves it
  // alone when it restarts. Stacking and input are then ours to hold (below).
  XSetWindowAttributes attributes = {};
  attributes.override_redirect = True;
  // CWEventMask replaces the whole mask, so the mask already selected is kept and
  // VisibilityChangeMask is added to it.
  attributes.event_mask = current.your_event_mask | VisibilityChangeMask;
  XChangeWindowAttributes(d, window_, CWOverrideRedirect | CWEventMask, &attributes);
  XSetWindowBorderWidth(d, window_, 0);
  XMoveResizeWindow(d, window_, origin_.x, origin_.y, size_.width, size_.height);
  // Every top-level window mapped, restacked or reparented: one of them may come above.
  XWindowAttributes root = {};
  XGetWindowAttributes(d, connection_.root(), &root);
  // Likewise ORed into the root's current mask, so the root events other code selected keep
  // coming.
  XSelectInput(d, connection_.root(), root.your_event_mask | SubstructureNotifyMask);
}

// Only grabs this object took are released, and nothing is sent once the connection is lost.
ScreenHold::~ScreenHold() {
  if (connection_.lost()) return;
  Display* d = connection_.display();
  if (keyboard_.held) XUngrabKeyboard(d, CurrentTime);
  if (pointer_.held) XUngrabPointer(d, CurrentTime);
}

void ScreenHold::mapped() {
  mapped_ = true;
  cover();
  // Windows made after ours lie above it.
  XRaiseWindow(connection_.display(), window_);
  const Instant now = std::chrono::steady_clock::now();
  // Each mapping starts with the fast retry schedule again.
  keyboard_.attempts = pointer_.attempts = 0;
  try_grab(Device::Keyboard, keyboard_, now);
  try_grab(Device::Pointer, pointer_, now);
  XFlush(connection_.display());
}

void ScreenHold::unmapped() {
  mapped_ = false;
  // With held and retry_at cleared and raise_waiting_ false, service returns none until the next
  // mapping.
  for (Grab* grab : {&keyboard_, &pointer_}) {
    grab->held = false;
    grab->retry_at.reset();
  }
  raise_waiting_ = false;
}

void ScreenHold::configured(const XConfigureEvent& event) {
  // Acts only on a difference: the ConfigureNotify that cover itself causes then matches, so the
  // correction does not repeat.
  if (event.x != origin_.x || event.y != origin_.y ||
      static_cast<uint32_t>(event.width) != size_.width ||
      static_cast<uint32_t>(event.height) != size_.height || event.border_width != 0) {
    cover();
    XFlush(connection_.display());
  }
}

void ScreenHold::stacking_changed() {
  if (!mapped_ || connection_.lost() || !covered_from_above()) return;
  const Instant now = std::chrono::steady_clock::now();
  // Raises are counted per fixed one-second window. For example, the 21st raise within a window is
  // refused and sets raise_waiting_. Service calls this again once the window's second has passed,
  // which starts a new window.
  if (now - raise_window_start_ >= 1s) {
    raise_window_start_ = now;
    raises_ = 0;
  }
  if (raises_ >= kMaxRaisesPerSecond) {
    raise_waiting_ = true;
    // Logged once for the life of this object, as the flag is never cleared.
    if (!raise_limit_logged_) {
      shell_logger().warn(
          "Another window keeps coming above the full-screen window: raising it at most {} "
          "times a second",
          kMaxRaisesPerSecond);
      raise_limit_logged_ = true;
    }
    return;
  }
  ++raises_;
  XRaiseWindow(connection_.display(), window_);
  XFlush(connection_.display());
}

void ScreenHold::set_cursor(Cursor cursor) {
  cursor_ = cursor;
  if (!pointer_.held || connection_.lost()) return;
  XChangeActivePointerGrab(connection_.display(), kPointerGrabMask, cursor_, CurrentTime);
  XFlush(connection_.display());
}

std::optional<ScreenHold::Instant> ScreenHold::service(Instant now) {
  if (!mapped_ || connection_.lost()) return std::nullopt;
  // The deferred raise checks again whether anything covers the window, so nothing is raised if
  // the cover has gone meanwhile.
  if (raise_waiting_ && now - raise_window_start_ >= 1s) {
    raise_waiting_ = false;
    stacking_changed();
  }
  if (!keyboard_.held && keyboard_.retry_at && *keyboard_.retry_at <= now) {
    try_grab(Device::Keyboard, keyboard_, now);
  }
  if (!pointer_.held && pointer_.retry_at && *pointer_.retry_at <= now) {
    try_grab(Device::Pointer, pointer_, now);
  }
  // The result is the earliest pending instant among a deferred raise and the retries of grabs not
  // held.
  std::optional<Instant> next;
  auto earliest = [&](std::optional<Instant> at) {
    if (at && (!next || *at < *next)) next = at;
  };
  if (raise_waiting_) earliest(raise_window_start_ + 1s);
  if (!keyboard_.held) earliest(keyboard_.retry_at);
  if (!pointer_.held) earliest(pointer_.retry_at);
  return next;
}

void ScreenHold::try_grab(Device device, Grab& grab, Instant now) {
  if (connection_.lost()) return;
  Display* d = connection_.display();
  // No owner events: every key and every pointer event is reported to this window, whichever
  // window has the focus or lies under the pointer.
  const int status =
      device == Device::Keyboard
          ? XGrabKeyboard(d, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime)
          : XGrabPointer(d, window_, False, kPointerGrabMask, GrabModeAsync, GrabModeAsync, None,
                         cursor_, CurrentTime);
  const char* name = device == Device::Keyboard ? "keyboard" : "pointer";
  if (status == GrabSuccess) {
    if (grab.failure_logged) {
      // The count includes this successful attempt.
      shell_logger().info("Grabbed the {} after {} attempts", name, grab.attempts + 1);
    }
    grab.held = true;
    grab.failure_logged = false;
    grab.retry_at.reset();
    return;
  }
  ++grab.attempts;
  if (!grab.failure_logged) {
    shell_logger().warn("Cannot grab the {}: {}; trying again while the window is shown", name,
                        grab_failure(status));
    grab.failure_logged = true;
  }
  // For example, failures 1 to 19 retry 100 ms later, and from the 20th failure on the retry comes
  // a second later.
  grab.retry_at = now + (grab.attempts < kFastAttempts ? kFastRetry : kSlowRetry);
}

void ScreenHold::cover() {
  Display* d = connection_.display();
  XSetWindowBorderWidth(d, window_, 0);
  XMoveResizeWindow(d, window_, origin_.x, origin_.y, size_.width, size_.height);
}

// XQueryTree lists the root's children bottom to top, so only windows after ours in the list can
// cover it.
bool ScreenHold::covered_from_above() {
  Display* d = connection_.display();
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // A failed query counts as not covered, so no raise follows.
  if (!XQueryTree(d, connection_.root(), &root, &parent, &children, &count)) return false;
  // Bottom to top: only the windows after ours are above it.
  bool above = false, covered = false;
  for (unsigned i = 0; i < count && !covered; ++i) {
    if (children[i] == window_) {
      above = true;
      continue;
    }
    if (!above) continue;
    XWindowAttributes a = {};
    // A window that went meanwhile answers BadWindow, which the connection records and drops.
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
    // The outer rectangle includes the border on both sides and is computed in long. For example,
    // a window at x 1920 never overlaps a monitor at x 0 of width 1920.
    const long right = static_cast<long>(a.x) + a.width + 2L * a.border_width;
    const long bottom = static_cast<long>(a.y) + a.height + 2L * a.border_width;
    covered = a.x < origin_.x + static_cast<long>(size_.width) && right > origin_.x &&
              a.y < origin_.y + static_cast<long>(size_.height) && bottom > origin_.y;
  }
  if (children != nullptr) XFree(children);
  return covered;
}

}  // namespace pendravel::platform::shell
