#pragma once

// The events a window of the shell delivers to the application, and the geometry types they use.
// Every size and position is in physical pixels of the window (its own pixels on the screen).

#include <cstdint>
#include <variant>

namespace pendravel::platform::shell {

// The X window id of a window; events name their window with it.
using WindowId = unsigned long;

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// A size in logical pixels: physical pixels divided by the scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

enum class ElementState { Pressed, Released };

enum class MouseButton { Left, Middle, Right, Back, Forward, Other };

enum class TouchPhase { Started, Moved, Ended, Cancelled };

// The inner size of the window changed.
struct Resized {
  PhysicalSize size;
};

// The user or the window manager asks the window to close (WM_DELETE_WINDOW).
struct CloseRequested {};

// The window no longer exists: destroyed by someone else, or with its parent window. No further
// events come for it.
struct Destroyed {};

struct KeyboardInput {
  ElementState state = ElementState::Pressed;
  // Set for an event that another client sent (XSendEvent, or xdotool aimed at a window) rather
  // than one the keyboard produced.
  bool is_synthetic = false;
  uint32_t keycode = 0;  // the X key code
  uint32_t keysym = 0;   // the key's unshifted X key symbol, 0 when it has none
};

// The pointer moved over the window, to (x, y) from its top-left corner; (screen_x, screen_y) is
// the same point from the screen's top-left corner, which stays where it is when the window
// moves under a pointer that does not.
struct CursorMoved {
  double x = 0;
  double y = 0;
  double screen_x = 0;
  double screen_y = 0;
};

// A wheel turn in lines: positive y is away from the user (up), positive x to the left.
struct MouseWheel {
  double delta_x = 0;
  double delta_y = 0;
};

struct MouseInput {
  ElementState state = ElementState::Pressed;
  MouseButton button = MouseButton::Left;
  uint32_t button_number = 0;  // the X button number (1 left, 2 middle, 3 right, ...)
};

struct Touch {
  TouchPhase phase = TouchPhase::Started;
  uint64_t id = 0;  // the same for every event of one touch
  double x = 0;
  double y = 0;
};

// The window should be drawn: after Window::request_redraw (one event however many requests came
// before it) or when the X server exposed part of it.
struct RedrawRequested {};

using WindowEvent = std::variant<Resized, CloseRequested, Destroyed, KeyboardInput, CursorMoved,
                                 MouseWheel, MouseInput, Touch, RedrawRequested>;

}  // namespace pendravel::platform::shell
