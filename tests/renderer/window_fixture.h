#pragma once

// A visible window of the shell at the screen's top-left corner, for tests that draw into a
// window and read it back from the X server: the test body runs on the window's first redraw,
// on the event-loop thread, and the loop ends after it.

// clang-format off
#include "platform/shell/x_test_display.h"
// clang-format on

#include <functional>
#include <memory>

#include "platform/shell/event_loop.h"

namespace pendravel::testing {

namespace shell = platform::shell;

inline shell::WindowAttributes window_at_origin(uint32_t width, uint32_t height) {
  shell::WindowAttributes attributes;
  attributes.title = "Pendravel";
  attributes.inner_size = shell::PhysicalSize{width, height};
  attributes.position = shell::PhysicalPosition{0, 0};
  return attributes;
}

// Runs `body` with the window once it is on screen (its first redraw), then ends the loop.
inline void with_window(uint32_t width, uint32_t height,
                        const std::function<void(std::shared_ptr<shell::Window>)>& body) {
  auto loop = shell::EventLoop::create();
  ASSERT_TRUE(loop) << loop.error();
  shell::testing::ScriptedHandler handler;
  std::shared_ptr<shell::Window> window;
  handler.on_resumed = [&](shell::ActiveEventLoop& active) {
    auto made = active.create_window(window_at_origin(width, height));
    ASSERT_TRUE(made) << made.error();
    window = *made;
  };
  handler.on_event = [&](shell::ActiveEventLoop& active, shell::WindowId,
                         const shell::WindowEvent& event) {
    if (std::holds_alternative<shell::RedrawRequested>(event) && !active.exiting()) {
      body(window);
      active.exit();
    }
  };
  auto ran = (*loop)->run(handler);
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace pendravel::testing
