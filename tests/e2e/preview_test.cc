// The preview: the built-in face inside a window of another program, as the settings page of a
// desktop would show it.

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr unsigned kParentWidth = 400;
constexpr unsigned kParentHeight = 300;

// Whether each of these input events (KeyPress, ButtonPress) reaches the window within ten
// seconds, as one text.
std::string input_reaching(const XServer& server, ::Window window, std::vector<int> types) {
  std::string found;
  for (int type : types) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    XEvent event = {};
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = XCheckTypedWindowEvent(server.display(), window, type, &event);
      if (!seen) std::this_thread::sleep_for(20ms);
    }
    if (!found.empty()) found += ", ";
    found += fmt::format("{} {}", type == KeyPress ? "key press" : "button press",
                         seen ? "reached the parent" : "did not reach the parent");
  }
  return found;
}

// Runs a preview with the second argument made from the parent's id; checks that the face fills
// a child of the parent, that input does not end the run but reaches the parent, and that
// destroying the parent ends the run.
void expect_preview(const std::function<std::string(::Window)>& handle_text) {
  XServer server(800, 600);
  Sandbox sandbox;
  ::Window parent = server.create_window(100, 50, kParentWidth, kParentHeight);
  Program run(server, sandbox, {.args = {"/p", handle_text(parent)}});
  ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
  ::Window child = server.wait_for_child(parent);
  ASSERT_NE(child, 0u) << run.log();
  EXPECT_EQ(server.geometry(child), "400x300+100+50");

  // The face fills the child: its outer band reaches 0.45 of the height from the middle.
  const double expected = std::round(kParentHeight * 0.9) / 2.0;
  auto radius = [](const Screenshot& s) {
    return outer_radius(s, kParentWidth / 2.0, kParentHeight / 2.0);
  };
  Screenshot shot = wait_for_screenshot(
      server, child, [&](const Screenshot& s) { return std::abs(radius(s) - expected) <= 3.0; });
  EXPECT_NEAR(radius(shot), expected, 3.0);

  // The pointer shows over the preview, and input there does not end the run: it goes to the
  // parent, as to a settings page that embeds the preview.
  server.warp_pointer(300, 200);
  EXPECT_TRUE(cursor_visible(server));
  XSelectInput(server.display(), parent, KeyPressMask | ButtonPressMask);
  XSync(server.display(), False);
  ASSERT_EQ(xdotool(server, "mousemove 150 100 mousemove 400 300 click 1 key a"), 0);
  EXPECT_EQ(input_reaching(server, parent, {ButtonPress, KeyPress}),
            "button press reached the parent, key press reached the parent");
  server.destroy_window(parent);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Window closed"), 1u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting"), 0u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Invalid preview window handle"), 0u) << run.log();
}

TEST(Preview, FillsTheParentAndEndsWithIt) {
  expect_preview([](::Window parent) { return fmt::format("{}", parent); });
}

TEST(Preview, APlusSignIsRead) {
  expect_preview([](::Window parent) { return fmt::format("+{}", parent); });
}

TEST(Preview, BlanksAroundTheHandleAreRead) {
  expect_preview([](::Window parent) { return fmt::format(" {} ", parent); });
}

TEST(Preview, WithoutAHandleTheRunFails) {
  XServer server(800, 600);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/p:1234"}});
  EXPECT_EQ(run.wait_for_exit(), 1);
  EXPECT_EQ(count_lines(run.log(), "ERROR pendravel_windows] Preview mode requires window handle"),
            1u)
      << run.log();
  EXPECT_EQ(run.stderr_text(), "");
}

// A parent larger than any window X can draw into (32767 pixels a side) is filled as far as an X
// window can be; the run goes on until the parent goes.
TEST(Preview, AParentLargerThanAnXWindowIsFilledAsFarAsOneCanBe) {
  XServer server(800, 600);
  Sandbox sandbox;
  // Placed so that the middle of the child, where the face is, lies in the middle of the screen
  // (only the part on the screen can be read back).
  ::Window parent = server.create_window(-15984, 0, 40000, 100);
  Program run(server, sandbox, {.args = {"/p", fmt::format("{}", parent)}});
  ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
  ::Window child = server.wait_for_child(parent);
  ASSERT_NE(child, 0u) << run.log();
  EXPECT_EQ(server.geometry(child), "32767x100+-15984+0");
  // The face fits the height: its outer band 45 pixels out.
  auto radius = [](const Screenshot& s) { return outer_radius(s, 399.5, 50); };
  Screenshot shot = wait_for_screenshot(
      server, server.root(), [&](const Screenshot& s) { return std::abs(radius(s) - 45) <= 3.0; });
  EXPECT_NEAR(radius(shot), 45, 3.0) << run.log();
  server.destroy_window(parent);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Window closed"), 1u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Failed to create the window"), 0u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Invalid preview window handle"), 0u) << run.log();
}

// An unusable handle gives an ordinary 800 x 600 window, which ends when it is closed.
void expect_ordinary_window(const XServer& server, const Sandbox& sandbox,
                            const std::string& handle) {
  Program run(server, sandbox, {.args = {"/p", handle}});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_EQ(server.geometry(window).substr(0, 8), "800x600+");
  EXPECT_EQ(count_lines(
                run.log(),
                fmt::format("ERROR pendravel_windows] Invalid preview window handle: {}", handle)),
            1u)
      << run.log();
  // Input does not end it; a close request does.
  ASSERT_EQ(xdotool(server, fmt::format("mousemove --window {} 10 10 mousemove --window {} 300 "
                                        "300 click 1 key a",
                                        window, window)),
            0);
  server.send_close_request(window);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Window closed"), 1u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting"), 0u) << run.log();
}

// An input-only window answers for its size but has no pixels: nothing can be drawn inside it,
// so its handle is one that cannot be used.
TEST(Preview, AnInputOnlyParentGivesAnOrdinaryWindow) {
  XServer server(1024, 768);
  Sandbox sandbox;
  XSetWindowAttributes attributes = {};
  ::Window parent = XCreateWindow(server.display(), server.root(), 0, 0, 200, 100, 0, 0, InputOnly,
                                  CopyFromParent, 0, &attributes);
  XMapWindow(server.display(), parent);
  XSync(server.display(), False);
  expect_ordinary_window(server, sandbox, fmt::format("{}", parent));
}

class InvalidHandle : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidHandle, ShowsAnOrdinaryWindow) {
  XServer server(1024, 768);
  Sandbox sandbox;
  expect_ordinary_window(server, sandbox, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Handles, InvalidHandle, ::testing::Values("0", "-5", "12a", "+"),
                         [](const auto& info) { return fmt::format("case{}", info.index); });

}  // namespace
}  // namespace pendravel::e2e
