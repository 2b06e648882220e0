// Real input through xdotool (XTEST, as a keyboard and a mouse would give it) and synthetic input
// from another client.

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHandler;
using testing::TestDisplay;
using testing::Watchdog;

// Runs a loop with one visible window at (0, 0) of 400 x 300 pixels. Once the window is on
// screen (its first redraw) `start` runs with the window's id; the loop ends at the first event
// whose text is `last`. Returns the events other than redraws, resizes and `skipped`.
std::string run_input(const std::function<void(::Window)>& start, const std::string& last,
                      const std::vector<std::string>& skipped = {}) {
  auto loop = EventLoop::create();
  if (!loop) return loop.error();
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  bool started = false;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{400, 300};
    a.position = PhysicalPosition{0, 0};
    window = active.create_window(a).value();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (std::holds_alternative<RedrawRequested>(event) && !started) {
      started = true;
      start(window->id());
    }
    if (testing::describe(event) == last) active.exit();
  };
  auto ran = (*loop)->run(handler);
  if (!ran) return ran.error();
  std::vector<std::string> left_out = {"redraw", "resized"};
  left_out.insert(left_out.end(), skipped.begin(), skipped.end());
  return handler.events_without(left_out);
}

TEST(Input, XdotoolMouseAndKeysArriveAsTypedInput) {
  Watchdog watchdog(30);
  TestDisplay other;
  // Outside the window, so that the first position is the one xdotool moves to.
  XWarpPointer(other.get(), None, other.root(), 0, 0, 0, 0, 600, 600);
  XSync(other.get(), False);
  std::string events = run_input(
      [](::Window) {
        testing::run_in_background(
            "xdotool mousemove 100 120 click 1 click 3 click 4 click 5 mousemove 130 90 key a");
      },
      "key released a");
  EXPECT_EQ(events,
            "cursor 100,120; button left pressed (1); button left released (1); "
            "button right pressed (3); button right released (3); wheel 0,1; wheel 0,-1; "
            "cursor 130,90; key pressed a; key released a");
}

// xdotool aimed at a window sends the events with XSendEvent; so does any other client.
TEST(Input, SentKeysAreSynthetic) {
  Watchdog watchdog(30);
  struct Case {
    const char* name;
    std::function<void(::Window)> send;
    const char* expected;
  };
  TestDisplay other;
  const Case cases[] = {
      {"xdotool --window",
       [](::Window id) {
         testing::run_in_background(fmt::format("xdotool key --window {} x", id));
       },
       "key pressed x synthetic; key released x synthetic"},
      {"XSendEvent",
       [&other](::Window id) {
         other.send_key(id, XK_x, KeyPress);
         other.send_key(id, XK_x, KeyRelease);
         other.flush();
       },
       "key pressed x synthetic; key released x synthetic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer may rest over the window; where it is does not matter here.
    EXPECT_EQ(run_input(c.send, "key released x synthetic", {"cursor"}), c.expected);
  }
}

// A window that appears under a pointer standing still reports where the pointer is: the first
// position an application sees is the one before any movement.
TEST(Input, PointerUnderANewWindow) {
  Watchdog watchdog(30);
  TestDisplay other;
  XWarpPointer(other.get(), None, other.root(), 0, 0, 0, 0, 50, 60);
  XSync(other.get(), False);
  std::string events =
      run_input([](::Window) { testing::run_in_background("xdotool mousemove 53 64 click 1"); },
                "button left released (1)");
  EXPECT_EQ(events,
            "cursor 50,60; cursor 53,64; button left pressed (1); button left released (1)");
}

// Cursor events say where the pointer is on the screen as well as in the window: a window that
// moves under a pointer standing still changes the one and not the other.
TEST(Input, CursorPositionsOnTheScreen) {
  Watchdog watchdog(30);
  TestDisplay other;
  XWarpPointer(other.get(), None, other.root(), 0, 0, 0, 0, 50, 60);
  XSync(other.get(), False);
  auto loop = EventLoop::create().value();
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  std::vector<std::string> cursors;
  bool moved = false;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{400, 300};
    a.position = PhysicalPosition{0, 0};
    window = active.create_window(a).value();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    const auto* cursor = std::get_if<CursorMoved>(&event);
    if (cursor == nullptr) return;
    cursors.push_back(fmt::format("{},{} on screen {},{}", cursor->x, cursor->y, cursor->screen_x,
                                  cursor->screen_y));
    if (!moved) {
      moved = true;
      XMoveWindow(other.get(), window->id(), 20, 10);
      XSync(other.get(), False);
      testing::run_in_background("xdotool mousemove 51 60");
    } else {
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_THAT(cursors, ::testing::ElementsAre("50,60 on screen 50,60", "31,50 on screen 51,60"));
}

}  // namespace
}  // namespace pendravel::platform::shell
