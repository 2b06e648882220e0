// An X server that goes away under a running loop: the loop ends with an error, and what is left
// of its windows can still be used and released.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::PrivateServer;
using testing::ScopedDisplay;
using testing::ScriptedHandler;
using testing::Watchdog;

TEST(Connection, ServerGoingAwayEndsTheLoopWithAnError) {
  Watchdog watchdog(30);
  PrivateServer server;
  ASSERT_FALSE(server.display().empty());
  ScopedDisplay scoped(server.display());
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();

  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = active.create_window(WindowAttributes{}).value();
    active.set_control_flow(ControlFlow::WaitUntil(std::chrono::steady_clock::now() + 100ms));
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (handler.about_to_wait_calls == 2) {
      server.kill();
      // Requests after the loss must not end the process either.
      window->request_redraw();
      window->set_visible(Visibility::Hidden);
      active.set_control_flow(ControlFlow::Wait());
    }
  };
  auto ran = (*loop)->run(handler);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "The connection to the X server was lost");

  EXPECT_TRUE(window->is_destroyed());
  window->set_fullscreen_borderless();
  window->hide_cursor();
  EXPECT_EQ(window->inner_size(), (PhysicalSize{800, 600}));
  auto size = (*loop)->client_size(window->id());
  EXPECT_EQ(size ? "size" : size.error(),
            fmt::format("Window {}: the connection to the X server was lost", window->id()));
  window.reset();
  loop->reset();
}

int other_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++other_errors;
  return 0;
}

// Another library's error handler keeps receiving the errors of its own connections while the
// shell's connection is open, and is back in place once it is closed.
TEST(Connection, ErrorsOfOtherConnectionsGoToTheHandlerBefore) {
  Watchdog watchdog(30);
  XErrorHandler before = XSetErrorHandler(count_error);
  other_errors = 0;
  {
    auto loop = EventLoop::create().value();
    testing::TestDisplay other;
    ::Window stale = other.stale_id();
    XMapWindow(other.get(), stale);
    XSync(other.get(), False);
    EXPECT_EQ(other_errors, 1);
    EXPECT_FALSE(loop->client_size(stale).has_value());
    EXPECT_EQ(other_errors, 1);
  }
  EXPECT_EQ(XSetErrorHandler(before), &count_error);
}

// The application may release its window after the loop: the connection stays open for it.
TEST(Connection, WindowOutlivesTheLoop) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  std::shared_ptr<Window> window;
  ScriptedHandler handler;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = active.create_window(WindowAttributes{}).value();
    active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  loop.reset();
  testing::TestDisplay other;
  EXPECT_EQ(other.map_state(window->id()), IsViewable);
  window->request_redraw();
  EXPECT_EQ(window->inner_size(), (PhysicalSize{800, 600}));
  ::Window id = window->id();
  window.reset();
  // The window is gone with its last share, and so is the connection.
  XSetErrorHandler(count_error);
  other_errors = 0;
  EXPECT_EQ(other.map_state(id), -1);
  EXPECT_EQ(other_errors, 1);
  XSetErrorHandler(nullptr);
}

// The server goes away while the loop still has events queued from it.
TEST(Connection, ServerGoingAwayDuringEvents) {
  Watchdog watchdog(30);
  PrivateServer server;
  ASSERT_FALSE(server.display().empty());
  ScopedDisplay scoped(server.display());
  auto loop = EventLoop::create().value();
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  int keys = 0;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = active.create_window(WindowAttributes{}).value();
    auto other = std::make_unique<testing::TestDisplay>();
    for (int i = 0; i < 10; ++i) other->send_key(window->id(), 'q', KeyPress);
    XSync(other->get(), False);
    // Closed while the server lives: a connection of its own that breaks would end the test.
    other.reset();
  };
  handler.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& event) {
    if (!std::holds_alternative<KeyboardInput>(event)) return;
    if (++keys == 1) {
      server.kill();
      window->inner_size();  // finds the connection gone
    }
  };
  auto ran = loop->run(handler);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "The connection to the X server was lost");
  EXPECT_EQ(keys, 1);
}

}  // namespace
}  // namespace pendravel::platform::shell
