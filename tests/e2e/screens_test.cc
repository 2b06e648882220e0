// The screens the program meets besides one plain 24-bit screen: Xinerama's screens, screens of
// 30 and 16 bits, and preview parents that change their size.

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

// Whether the built-in face at the fixed time 10:20:30 (size 90) is drawn about (cx, cy) in a
// window `height` pixels high and at least as wide: a square drawing of 515 units fitted into
// round(height * 0.9) pixels, its bands' middle radii at 122, 181 and 240 units, their gaps at
// 310, 123 and 180 degrees.
bool face_at_fixed_time(const Screenshot& shot, double cx, double cy, unsigned height,
                        bool report) {
  const double scale = std::round(height * 0.9) / 515.0;
  struct Band {
    const char* name;
    double middle_radius;
    double angle;
  };
  const Band bands[] = {{"hours", 122, 310}, {"minutes", 181, 123}, {"seconds", 240, 180}};
  bool good = true;
  for (const Band& band : bands) {
    std::optional<double> angle = gap_angle(shot, cx, cy, band.middle_radius * scale);
    const bool right = angle.has_value() && angle_difference(*angle, band.angle) <= 2.0;
    if (report) {
      EXPECT_TRUE(right) << band.name << ": gap at " << angle.value_or(-1) << ", expected at "
                         << band.angle;
    }
    good = good && right;
  }
  return good;
}

// A key ends the full-screen run with 0, and the X connection held throughout.
void expect_key_ends_the_run(const XServer& server, Program& run) {
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting: key pressed"), 1u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "connection to the X server was lost"), 0u) << run.log();
  EXPECT_EQ(run.stderr_text(), "");
}

// The clock at the fixed time fills a full-screen window of `height` pixels, `width` wide.
std::function<bool(const Screenshot&)> shows_clock(unsigned width, unsigned height) {
  return [width, height](const Screenshot& shot) {
    return shot.width == width && shot.height == height &&
           face_at_fixed_time(shot, width / 2.0, height / 2.0, height, false);
  };
}

// Xinerama joins two screens into one (Xvfb lays both at the origin); the server has no Present
// extension, without which the Vulkan driver's swapchain would close the X connection: the
// frames are drawn offscreen and copied into the window. The full-screen window covers the
// monitor it starts on, the first, and shows the clock pixel for pixel as a plain server of that
// size shows it through the swapchain; the run goes on until a key.
TEST(Screens, FullScreenOnXineramaCoversTheFirstScreenWithoutLosingTheConnection) {
  XServer server({"+xinerama", "-screen", "0", "1024x768x24", "-screen", "1", "800x600x24"});
  XServer plain(1024, 768);
  Sandbox sandbox, plain_sandbox;
  Program run(server, sandbox, {.args = {"/s"}});
  Program plain_run(plain, plain_sandbox, {.args = {"/s"}});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_EQ(server.geometry(window), "1024x768+0+0");
  Screenshot shot = wait_for_screenshot(server, window, shows_clock(1024, 768));
  EXPECT_TRUE(face_at_fixed_time(shot, 512, 384, 768, true)) << run.log();
  EXPECT_EQ(count_lines(run.log(),
                        "Frames are copied into the window: the X server has no Present "
                        "extension, which the Vulkan driver needs to show frames"),
            1u)
      << run.log();
  EXPECT_EQ(count_lines(run.log(), "No GPU"), 0u) << run.log();

  ::Window plain_window = plain_run.wait_for_clock_window();
  ASSERT_NE(plain_window, 0u) << plain_run.log();
  Screenshot presented = wait_for_screenshot(plain, plain_window, shows_clock(1024, 768));
  EXPECT_EQ(count_lines(plain_run.log(), "Frames are copied"), 0u) << plain_run.log();
  ASSERT_EQ(presented.pixels.size(), shot.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < shot.pixels.size(); ++i)
    differing += shot.pixels[i] != presented.pixels[i];
  EXPECT_EQ(differing, 0u) << "pixels that differ from the presented frame";
  expect_key_ends_the_run(server, run);
}

struct DepthCase {
  const char* name;
  int depth;
  std::map<std::string, std::string> env;
};

class Depths : public ::testing::TestWithParam<DepthCase> {};

// Screens whose own visual has channels of 10, or of 5 and 6 bits, and no 24-bit visual. The
// CPU driver cannot show frames in a window of any depth but 24 (it would leave the window
// black), so the frames are copied into the window through the software presenter, in the
// window's visual: the clock shows. Without any GPU the message page shows, drawn the same way.
TEST_P(Depths, TheClockOrWithoutAGpuTheMessagePageShows) {
  const bool gpu = GetParam().env.empty();
  XServer server({"-screen", "0", fmt::format("1024x768x{}", GetParam().depth)});
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}, .env = GetParam().env});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_EQ(server.geometry(window), "1024x768+0+0");
  // The window itself: a window of another depth than the root's reads back undefined pixels
  // through the root.
  if (gpu) {
    Screenshot shot = wait_for_screenshot(server, window, shows_clock(1024, 768));
    EXPECT_TRUE(face_at_fixed_time(shot, 512, 384, 768, true)) << run.log();
    // The window's depth is that of the visual the shell picks (32 bits on a 16-bit screen).
    EXPECT_EQ(count_lines(run.log(),
                          "Frames are copied into the window: the CPU Vulkan driver cannot draw "
                          "into a window of depth "),
              1u)
        << run.log();
  } else {
    EXPECT_TRUE(shows_message_page(wait_for_screenshot(server, window, shows_message_page)))
        << run.log();
  }
  EXPECT_EQ(count_lines(run.log(), "No GPU, showing a message instead of the clock"), gpu ? 0u : 1u)
      << run.log();
  EXPECT_EQ(count_lines(run.log(), "Renderer creation failed"), 0u) << run.log();
  expect_key_ends_the_run(server, run);
}

const std::map<std::string, std::string> kNoGpu = {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}};

INSTANTIATE_TEST_SUITE_P(Screens, Depths,
                         ::testing::Values(DepthCase{"Bits30", 30, {}}, DepthCase{"Bits16", 16, {}},
                                           DepthCase{"Bits30WithoutAGpu", 30, kNoGpu},
                                           DepthCase{"Bits16WithoutAGpu", 16, kNoGpu}),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview's child fills its parent whatever size the parent takes, and the face is drawn
// again for each size: through the swapchain on a plain server, through frames copied into the
// window on a Xinerama server (no Present extension).
class PreviewServers : public ::testing::TestWithParam<bool> {};

TEST_P(PreviewServers, APreviewFollowsItsParentsSize) {
  const bool xinerama = GetParam();
  XServer server =
      xinerama
          ? XServer({"+xinerama", "-screen", "0", "1280x1024x24", "-screen", "1", "800x600x24"})
          : XServer(1280, 1024);
  Sandbox sandbox;
  ::Window parent = server.create_window(0, 0, 400, 300);
  Program run(server, sandbox, {.args = {"/p", fmt::format("{}", parent)}});
  ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
  ::Window child = server.wait_for_child(parent);
  ASSERT_NE(child, 0u) << run.log();
  struct Size {
    unsigned width, height;
  };
  for (Size size :
       {Size{800, 600}, Size{300, 200}, Size{1200, 400}, Size{150, 150}, Size{640, 480}}) {
    const std::string expected = fmt::format("{}x{}+0+0", size.width, size.height);
    SCOPED_TRACE(expected);
    XResizeWindow(server.display(), parent, size.width, size.height);
    XSync(server.display(), False);
    // Landscape sizes fit the face to the height, the square one to its side.
    const double radius = std::round(std::min(size.width, size.height) * 0.9) / 2.0;
    // Xlib sends a large frame copied into the window in several requests: a screenshot may
    // catch one half-copied.
    auto fills = [&](const Screenshot& s) {
      return s.width == size.width && s.height == size.height &&
             std::abs(outer_radius(s, size.width / 2.0, size.height / 2.0) - radius) <= 3.0 &&
             (size.height > size.width ||
              face_at_fixed_time(s, size.width / 2.0, size.height / 2.0, size.height, false));
    };
    Screenshot shot = wait_for_screenshot(server, child, fills);
    EXPECT_EQ(server.geometry(child), expected) << run.log();
    EXPECT_NEAR(outer_radius(shot, size.width / 2.0, size.height / 2.0), radius, 3.0) << run.log();
    if (size.height <= size.width) {
      face_at_fixed_time(shot, size.width / 2.0, size.height / 2.0, size.height, true);
    }
  }
  EXPECT_EQ(count_lines(run.log(), "Frames are copied into the window"), xinerama ? 1u : 0u)
      << run.log();
  server.destroy_window(parent);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Window closed"), 1u) << run.log();
}

INSTANTIATE_TEST_SUITE_P(Screens, PreviewServers, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "Xinerama" : "Plain");
                         });

}  // namespace
}  // namespace pendravel::e2e
