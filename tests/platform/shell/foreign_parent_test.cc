// A window inside another client's window, as a preview inside a settings page.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"
// After the headers above: Xlib's macros would break them.
#include <X11/extensions/XInput2.h>

namespace pendravel::platform::shell {
namespace {

using testing::ScriptedHandler;
using testing::TestDisplay;
using testing::Watchdog;

TEST(ForeignParent, ClientSizeOfAWindow) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(10, 10, 152, 112);
  ::Window stale = other.stale_id();
  XSetWindowAttributes none = {};
  ::Window input_only = XCreateWindow(other.get(), other.root(), 0, 0, 200, 100, 0, 0, InputOnly,
                                      CopyFromParent, 0, &none);
  XMapWindow(other.get(), input_only);
  XSync(other.get(), False);
  struct Case {
    uint64_t id;
    std::string expected;
  };
  const Case cases[] = {
      {parent, "152x112"},
      {other.root(), "1280x1024"},
      {stale, fmt::format("Window {} does not exist: BadWindow (invalid Window parameter)", stale)},
      {0, "Window 0 does not exist: it is no X window id"},
      {input_only,
       fmt::format("Window {} is input-only: nothing can be drawn inside it", input_only)},
      // Cut to 32 bits, this would name the parent.
      {(uint64_t{1} << 32) + parent,
       fmt::format("Window {} does not exist: it is no X window id", (uint64_t{1} << 32) + parent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto size = loop->client_size(c.id);
    EXPECT_EQ(size ? fmt::format("{}x{}", size->width, size->height) : size.error(), c.expected);
  }
}

// The child fills the size it is given inside the parent; destroying the parent destroys the
// child, which the loop reports, and the application can end the loop on it.
TEST(ForeignParent, ChildFillsTheParentAndDiesWithIt) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(20, 30, 152, 112);
  PhysicalSize parent_size = loop->client_size(parent).value();

  ScriptedHandler handler;
  std::shared_ptr<Window> child;
  std::string placement;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.title = "Pendravel";
    a.visibility = Visibility::Hidden;
    a.inner_size = parent_size;
    a.position = PhysicalPosition{0, 0};
    a.decorations = Decorations::Hidden;
    a.parent_window = parent;
    auto created = active.create_window(a);
    ASSERT_TRUE(created.has_value()) << created.error();
    child = *created;
    child->set_visible(Visibility::Visible);
    child->request_redraw();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId id, const WindowEvent& event) {
    EXPECT_EQ(id, child->id());
    if (std::holds_alternative<RedrawRequested>(event) && placement.empty()) {
      placement = other.geometry(child->id());
      // The parent goes while the child is drawn.
      other.destroy(parent);
      child->request_redraw();
    }
    if (std::holds_alternative<Destroyed>(event)) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(placement, fmt::format("152x112+20+30 border 0 parent {}", parent));
  EXPECT_EQ(handler.events_without({"redraw"}), "destroyed");
  EXPECT_TRUE(child->is_destroyed());
  // A window that is gone answers with what was last known and ignores requests.
  child->request_redraw();
  child->set_visible(Visibility::Visible);
  EXPECT_EQ(child->inner_size(), (PhysicalSize{152, 112}));
  child.reset();
}

// The child keeps the parent's size: made smaller than the parent, it grows to it at once, then
// follows each resize of the parent up to the largest window X can draw into, 32767 a side.
TEST(ForeignParent, ChildFollowsTheParentsSize) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(0, 0, 200, 150);
  const PhysicalSize resizes[] = {{320, 240}, {32767, 10}, {32768, 11}, {40000, 12}, {64, 48}};
  size_t next = 0;

  ScriptedHandler handler;
  std::shared_ptr<Window> child;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{100, 100};
    a.position = PhysicalPosition{0, 0};
    a.parent_window = parent;
    auto created = active.create_window(a);
    ASSERT_TRUE(created.has_value()) << created.error();
    child = *created;
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (!std::holds_alternative<Resized>(event)) return;
    if (next == std::size(resizes)) {
      active.exit();
      return;
    }
    XResizeWindow(other.get(), parent, resizes[next].width, resizes[next].height);
    XSync(other.get(), False);
    ++next;
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.events_without({"redraw"}),
            "resized 200x150; resized 320x240; resized 32767x10; resized 32767x11; "
            "resized 32767x12; resized 64x48");
  EXPECT_EQ(other.geometry(child->id()), fmt::format("64x48+0+0 border 0 parent {}", parent));
  EXPECT_EQ(child->inner_size(), (PhysicalSize{64, 48}));
}

// A parent too large for an X window is filled as far as one can be.
TEST(ForeignParent, ChildOfAParentLargerThanAnXWindow) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  struct Case {
    unsigned width, height;
    const char* expected;
  };
  const Case cases[] = {{32767, 100, "32767x100"},
                        {32768, 100, "32767x100"},
                        {40000, 100, "32767x100"},
                        {100, 40000, "100x32767"}};
  ScriptedHandler handler;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
      ::Window parent = other.create_window(0, 0, c.width, c.height);
      WindowAttributes a;
      a.inner_size = active.client_size(parent).value();
      a.position = PhysicalPosition{0, 0};
      a.parent_window = parent;
      auto created = active.create_window(a);
      EXPECT_EQ(created ? other.geometry((*created)->id()) : created.error(),
                fmt::format("{}+0+0 border 0 parent {}", c.expected, parent));
      other.destroy(parent);
    }
    active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
}

// A parent that cannot hold a window that draws: the child is refused before X is asked.
TEST(ForeignParent, AnInputOnlyParentIsRefused) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  XSetWindowAttributes none = {};
  ::Window parent = XCreateWindow(other.get(), other.root(), 0, 0, 200, 100, 0, 0, InputOnly,
                                  CopyFromParent, 0, &none);
  XSync(other.get(), False);
  ScriptedHandler handler;
  std::string error;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{200, 100};
    a.parent_window = parent;
    auto created = active.create_window(a);
    error = created ? "created" : created.error();
    active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(error, fmt::format("Cannot use window {0} as the parent: Window {0} is input-only: "
                               "nothing can be drawn inside it",
                               parent));
}

// The names of the input events that reach `window` until a button release does (or ten
// seconds pass), a run of equal ones named once; each is marked when it did not happen over
// `child`.
std::string input_until_button_release(Display* display, ::Window window, ::Window child) {
  constexpr long kMask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> names;
  XEvent event = {};
  while (event.type != ButtonRelease) {
    if (!XCheckWindowEvent(display, window, kMask, &event)) {
      if (std::chrono::steady_clock::now() > deadline) {
        names.push_back("no button release");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::string name = event.type == KeyPress        ? "key press"
                       : event.type == KeyRelease    ? "key release"
                       : event.type == ButtonPress   ? "button press"
                       : event.type == ButtonRelease ? "button release"
                                                     : "motion";
    // These events share their layout up to the subwindow field.
    if (event.xkey.subwindow != child) name += " (not over the child)";
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// Whether another client has selected XI2 touch events on the window: the server gives them to
// one client a window at most, and refuses a second with BadAccess. The display's own selection,
// made to find out, is taken back.
int touch_error = Success;
int record_touch_error(Display*, XErrorEvent* error) {
  touch_error = error->error_code;
  return 0;
}
bool touch_taken(Display* display, ::Window window) {
  int major = 2, minor = 2;
  EXPECT_EQ(XIQueryVersion(display, &major, &minor), Success);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_TouchBegin);
  XISetMask(bits, XI_TouchUpdate);
  XISetMask(bits, XI_TouchEnd);
  XIEventMask touch = {XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XSync(display, False);
  touch_error = Success;
  auto* previous = XSetErrorHandler(record_touch_error);
  XISelectEvents(display, window, &touch, 1);
  XSync(display, False);
  const int error = touch_error;
  if (error == Success) {
    XIEventMask none = {XIAllMasterDevices, 0, nullptr};
    XISelectEvents(display, window, &none, 1);
    XSync(display, False);
  }
  XSetErrorHandler(previous);
  EXPECT_TRUE(error == Success || error == BadAccess) << error;
  return error == BadAccess;
}

// A child of a foreign window is part of it as far as input goes: keys, buttons, motion and
// touches over it reach the parent, as a settings page that embeds a preview expects, and never
// the child.
TEST(ForeignParent, InputOverTheChildReachesTheParent) {
  Watchdog watchdog(60);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(40, 30, 200, 150);
  XSelectInput(
      other.get(), parent,
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
  XSync(other.get(), False);

  ScriptedHandler handler;
  std::shared_ptr<Window> child;
  std::string reached;
  bool typed = false;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{200, 150};
    a.position = PhysicalPosition{0, 0};
    a.parent_window = parent;
    auto created = active.create_window(a);
    ASSERT_TRUE(created.has_value()) << created.error();
    child = *created;
    child->request_redraw();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (!std::holds_alternative<RedrawRequested>(event)) return;
    if (typed) {
      // The input events that came to this connection were delivered before this redraw.
      active.exit();
      return;
    }
    typed = true;
    XSync(static_cast<Display*>(child->xlib_handle().display), False);
    // Touches are selected by one client a window at most: a child that took them would keep
    // every touch from the parent.
    EXPECT_FALSE(touch_taken(other.get(), child->id()));
    // Real input (XTEST) at the middle of the child, in root coordinates.
    ASSERT_EQ(std::system("xdotool mousemove 140 105 key a click 1 >/dev/null 2>&1"), 0);
    // The release of the button comes last; once the parent has it, the server has sent every
    // event of the input to whoever selected it.
    reached = input_until_button_release(other.get(), parent, child->id());
    XSync(static_cast<Display*>(child->xlib_handle().display), False);
    child->request_redraw();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(reached, "motion, key press, key release, button press, button release");
  EXPECT_EQ(handler.events_without({"redraw", "resized"}), "");
}

}  // namespace
}  // namespace pendravel::platform::shell
