/*
 * Checks that a Surface shows its pixel buffer in a real X window. on_first_redraw runs an event
 * loop that creates the window when resumed, hands it to a test body on its first RedrawRequested,
 * then exits. Each body creates the Surface, calls resize before writing buffer(), and presents.
 * What reaches the screen is read back twice, through a second TestDisplay connection and through
 * ImageMagick's import, and compared with the buffer. Other tests cover buffers of other sizes,
 * refused sizes, a window destroyed under the surface and an X server that dies; each Watchdog
 * bounds how long its test may run.
 */
#include "platform/present/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::present {
namespace {

using namespace std::chrono_literals;
using shell::ActiveEventLoop;
using shell::EventLoop;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::RedrawRequested;
using shell::Visibility;
using shell::WindowAttributes;
using shell::WindowEvent;
using shell::WindowId;
using shell::testing::ScriptedHandler;
using shell::testing::TestDisplay;
using shell::testing::Watchdog;

// Places the window at the screen origin with exactly the given inner size, so the tests can read
// back exactly width × height pixels of it.
WindowAttributes at_origin(uint32_t width, uint32_t height) {
  WindowAttributes a;
  a.inner_size = PhysicalSize{width, height};
  a.position = PhysicalPosition{0, 0};
  return a;
}

// Runs a loop with one visible window and calls `draw` on its first redraw, once the window is
// on screen, then ends the loop.
void on_first_redraw(const WindowAttributes& attributes,
                     const std::function<void(std::shared_ptr<shell::Window>)>& draw) {
  auto loop = EventLoop::create().value();
  ScriptedHandler handler;
  std::shared_ptr<shell::Window> window;
  // The window is made on resume and stored where the event handler, which captures by reference,
  // can pass it to draw.
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = active.create_window(attributes).value();
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    // exit() does not stop events at once; checking exiting() keeps draw from running a second
    // time if another redraw arrives before the loop ends.
    if (std::holds_alternative<RedrawRequested>(event) && !active.exiting()) {
      draw(window);
      active.exit();
    }
  };
  // A failed ASSERT inside draw only returns from the lambda, and exit() still follows it, so the
  // loop ends and run can be checked here.
  ASSERT_TRUE(loop->run(handler).has_value());
}

// Four quarters of known colours and a one-pixel white dot in the red one.
std::vector<uint32_t> test_picture(uint32_t width, uint32_t height) {
  // size_t{width} widens before the multiply, so width * height cannot wrap in 32 bits.
  std::vector<uint32_t> pixels(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The quarter follows from the position: for 64 × 48, pixel (40, 10) is right and not
      // bottom, so it gets 0x00FF00; (10, 30) is bottom-left and gets 0x0000FF.
      bool right = x >= width / 2, bottom = y >= height / 2;
      pixels[y * width + x] =
          bottom ? (right ? 0x123456 : 0x0000FF) : (right ? 0x00FF00 : 0xFF0000);
    }
  }
  // Index 3 * width + 5 is x = 5, y = 3, which lies inside the top-left quarter for any picture at
  // least 12 wide and 8 high; for 64 × 48 it is pixel 197.
  pixels[3 * width + 5] = 0xFFFFFF;
  return pixels;
}

// The window's pixels as `import` (ImageMagick) captures them, as 0x00RRGGBB.
std::vector<uint32_t> screenshot(unsigned long window) {
  std::string path = ::testing::TempDir() + "present_screenshot.rgb";
  // rgb: with -depth 8 makes import write bare bytes, three per pixel in R, G, B order, with no
  // header.
  std::string command = fmt::format("import -window {} -depth 8 rgb:{}", window, path);
  // A failed command only records a failure; if no file was written, the result is empty and the
  // pixel comparison fails as well.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  std::vector<uint32_t> pixels;
  // Only whole triples are packed, so one or two trailing bytes are dropped. Each byte is promoted
  // to int before shifting, which puts R in bits 16 to 23.
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    pixels.push_back(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
  }
  return pixels;
}

TEST(Surface, ShowsTheBufferInTheWindow) {
  Watchdog watchdog(60);
  // A second display connection, separate from the loop's, reads the window's pixels back from the
  // server.
  TestDisplay other;
  const std::vector<uint32_t> picture = test_picture(64, 48);
  on_first_redraw(at_origin(64, 48), [&](std::shared_ptr<shell::Window> window) {
    auto surface = Surface::create(window);
    ASSERT_TRUE(surface.has_value()) << surface.error();
    // A new surface has no size and an empty buffer until resize is called.
    EXPECT_FALSE((*surface)->size().has_value());
    EXPECT_TRUE((*surface)->buffer().empty());
    ASSERT_TRUE((*surface)->resize(64, 48).has_value());
    EXPECT_EQ((*surface)->size(), (PhysicalSize{64, 48}));
    std::span<uint32_t> buffer = (*surface)->buffer();
    ASSERT_EQ(buffer.size(), picture.size());
    std::copy(picture.begin(), picture.end(), buffer.begin());
    auto presented = (*surface)->present();
    ASSERT_TRUE(presented.has_value()) << presented.error();

    EXPECT_EQ(other.pixels(window->id(), 64, 48), picture);
    EXPECT_EQ(screenshot(window->id()), picture);
  });
}

// A buffer smaller than the window fills its top-left corner; a larger one is cut off.
TEST(Surface, BufferOfAnotherSizeThanTheWindow) {
  Watchdog watchdog(60);
  TestDisplay other;
  on_first_redraw(at_origin(40, 30), [&](std::shared_ptr<shell::Window> window) {
    auto surface = Surface::create(window).value();
    // A 20 × 10 buffer in a 40 × 30 window colours 200 pixels, the last at x = 19, y = 9; the
    // pixel below it and the one to its right stay black (0).
    ASSERT_TRUE(surface->resize(20, 10).has_value());
    std::ranges::fill(surface->buffer(), 0xABCDEF);
    ASSERT_TRUE(surface->present().has_value());
    std::vector<uint32_t> shown = other.pixels(window->id(), 40, 30);
    size_t coloured = std::ranges::count(shown, 0xABCDEF);
    EXPECT_EQ(coloured, 200u);
    EXPECT_EQ(shown[9 * 40 + 19], 0xABCDEFu);
    EXPECT_EQ(shown[10 * 40 + 19], 0u);
    EXPECT_EQ(shown[9 * 40 + 20], 0u);

    // Growing to 100 × 100 gives 10,000 pixels; presenting shows only the 40 × 30 = 1,200 of them
    // that fit in the window.
    ASSERT_TRUE(surface->resize(100, 100).has_value());
    // A new size starts black.
    EXPECT_EQ(std::ranges::count(surface->buffer(), 0u), 10000);
    std::ranges::fill(surface->buffer(), 0x00FF00);
    ASSERT_TRUE(surface->present().has_value());
    shown = other.pixels(window->id(), 40, 30);
    EXPECT_EQ(std::ranges::count(shown, 0x00FF00), 1200);
  });
}

TEST(Surface, SizesItCannotTake) {
  Watchdog watchdog(30);
  on_first_redraw(at_origin(40, 30), [&](std::shared_ptr<shell::Window> window) {
    auto surface = Surface::create(window).value();
    // Presenting before any resize fails with a message naming the window.
    auto before = surface->present();
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error(),
              fmt::format("Cannot draw into window {}: no size was given", window->id()));

    ASSERT_TRUE(surface->resize(40, 30).has_value());
    struct Case {
      uint32_t width, height;
    };
    // Each side must lie in 1 to 32767: a zero on either side fails, 32768 is one past the bound,
    // 2147483648 is beyond the signed 32-bit range and 4294967295 is the largest unsigned 32-bit
    // value.
    for (Case c : {Case{0, 0}, Case{0, 600}, Case{800, 0}, Case{2147483648u, 1}, Case{32768, 32768},
                   Case{4294967295u, 4294967295u}}) {
      SCOPED_TRACE(fmt::format("{} x {}", c.width, c.height));
      auto resized = surface->resize(c.width, c.height);
      ASSERT_FALSE(resized.has_value());
      EXPECT_EQ(resized.error(),
                fmt::format("Cannot make a drawing surface of {} x {} pixels: each side must be "
                            "from 1 to 32767",
                            c.width, c.height));
      // The previous buffer stays.
      EXPECT_EQ(surface->size(), (PhysicalSize{40, 30}));
      EXPECT_EQ(surface->buffer().size(), 1200u);
    }
    // After every refused resize, the 40 × 30 buffer still presents.
    EXPECT_TRUE(surface->present().has_value());
  });
}

// The parent of a preview goes while the child draws: before the loop has read the news, X
// answers with an error; afterwards the surface knows the window is gone.
TEST(Surface, WindowThatIsGone) {
  Watchdog watchdog(30);
  auto loop = EventLoop::create().value();
  TestDisplay other;
  ::Window parent = other.create_window(0, 0, 50, 40);
  ScriptedHandler handler;
  std::shared_ptr<shell::Window> child;
  std::unique_ptr<Surface> surface;
  std::vector<std::string> errors;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a = at_origin(50, 40);
    a.parent_window = parent;
    child = active.create_window(a).value();
    surface = Surface::create(child).value();
    ASSERT_TRUE(surface->resize(50, 40).has_value());
    ASSERT_TRUE(surface->present().has_value());
    // Presenting at once gets the server's own error text, as the expected string below shows.
    other.destroy(parent);
    auto presented = surface->present();
    errors.push_back(presented ? "presented" : presented.error());
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    // Once Destroyed has been delivered, both present and a fresh Surface::create fail with the
    // message that the window no longer exists.
    if (std::holds_alternative<shell::Destroyed>(event)) {
      auto presented = surface->present();
      errors.push_back(presented ? "presented" : presented.error());
      auto again = Surface::create(child);
      errors.push_back(again ? "created" : again.error());
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  // child is still held by the shared_ptr here, so its id can be read after the loop has ended.
  const std::string id = fmt::format("{}", child->id());
  EXPECT_EQ(fmt::format("{}", fmt::join(errors, "\n")),
            "Cannot draw into window " + id +
                ": BadDrawable (invalid Pixmap or Window parameter)\n" +
                "Cannot draw into window " + id + ": it no longer exists\n" +
                "Cannot draw into window " + id + ": it no longer exists");
}

TEST(Surface, ServerThatWentAway) {
  Watchdog watchdog(30);
  shell::testing::PrivateServer server;
  // An empty display name would mean the private server did not start, and the test stops there.
  ASSERT_FALSE(server.display().empty());
  shell::testing::ScopedDisplay scoped(server.display());
  auto loop = EventLoop::create().value();
  ScriptedHandler handler;
  std::unique_ptr<Surface> surface;
  std::string error;
  unsigned long window_id = 0;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    auto window = active.create_window(at_origin(50, 40)).value();
    window_id = window->id();
    surface = Surface::create(window).value();
    ASSERT_TRUE(surface->resize(50, 40).has_value());
    // Killing the server before present makes the surface's request meet a closed connection.
    server.kill();
    auto presented = surface->present();
    error = presented ? "presented" : presented.error();
  };
  auto ran = loop->run(handler);
  // The loop fails as well, having lost its connection.
  EXPECT_FALSE(ran.has_value());
  EXPECT_EQ(error,
            fmt::format("Cannot draw into window {}: the connection to the X server was lost",
                        window_id));
  // The surface is dropped here, while loop, scoped and server still exist.
  surface.reset();
}

}  // namespace
}  // namespace pendravel::platform::present
