// The full-screen runs of the built-in face: how they are chosen, what they show at a fixed
// time, and which input ends them.

#include <fmt/format.h>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr unsigned kWidth = 1024;
constexpr unsigned kHeight = 768;

// The built-in face at 10:20:30, size 90.
bool face_at_fixed_time(const Screenshot& shot, bool report) {
  return face_shows_time(shot, 10, 20, 30, report);
}

void expect_face_at_fixed_time(const XServer& server) {
  Screenshot shot = wait_for_screenshot(
      server, server.root(), [](const Screenshot& s) { return face_at_fixed_time(s, false); });
  face_at_fixed_time(shot, true);
}

class FullScreen : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FullScreen, ShowsTheBuiltInFaceAtTheFixedTimeAndEndsOnAKey) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = GetParam()});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_EQ(server.geometry(window), "1024x768+0+0");
  EXPECT_FALSE(cursor_visible(server));
  expect_face_at_fixed_time(server);

  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Exiting: key pressed"), 1u)
      << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, FullScreen,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/s"},
                      std::vector<std::string>{"/S"}, std::vector<std::string>{"-s"},
                      std::vector<std::string>{"/s:1"}, std::vector<std::string>{"a.SVG"}));

TEST(FullScreenInput, AClickEndsTheRun) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  ASSERT_EQ(xdotool(server, "click 1"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting: mouse or touch input"), 1u) << run.log();
}

TEST(FullScreenInput, AWheelTurnEndsTheRun) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  ASSERT_EQ(xdotool(server, "click 5"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting: mouse or touch input"), 1u) << run.log();
}

// The run keeps drawing once a second; two more frames after an event mean the event loop has
// been through that event.
void wait_two_frames(Program& run) {
  const size_t frames = count_lines(run.log(), "] Time: ");
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", frames + 2)) << run.log();
}

TEST(FullScreenInput, TheCursorMayMoveTenPixelsFromWhereItWasFirst) {
  XServer server(kWidth, kHeight);
  server.warp_pointer(200, 200);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}, .log_level = "info,pendravel_core::view=debug"});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();

  // 8 right, then 6 down: 10 pixels from the first position, not more.
  ASSERT_EQ(xdotool(server, "mousemove 208 200"), 0);
  ASSERT_EQ(xdotool(server, "mousemove 208 206"), 0);
  wait_two_frames(run);
  EXPECT_TRUE(run.running()) << run.log();

  // A key sent by another client is not the keyboard.
  server.send_key(server.wait_for_window("Pendravel"), "a");
  wait_two_frames(run);
  EXPECT_TRUE(run.running()) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting"), 0u) << run.log();

  // One more pixel down: 10.63 pixels away.
  ASSERT_EQ(xdotool(server, "mousemove 208 207"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting: mouse moved"), 1u) << run.log();
}

}  // namespace
}  // namespace pendravel::e2e
