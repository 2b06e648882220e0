// Window sizes and faces whose pictures go beyond what the GPU takes or the memory allows: the
// program keeps drawing, softer, or ends with the reason, and never stops on its own.

#include <fmt/format.h>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

// A drawing of 1000 x 100, blue, with a white hand that points down at the fixed time (30 s).
constexpr const char* kWideFace =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"100\">"
    "<rect width=\"1000\" height=\"100\" fill=\"#0000ff\"/>"
    "<g id=\"hand\"><rect x=\"45\" y=\"10\" width=\"10\" height=\"40\" fill=\"#ffffff\"/></g>"
    "<metadata><pendravel><rotate id=\"hand\" value=\"$second * 6\" center-x=\"50\" "
    "center-y=\"50\"/></pendravel></metadata></svg>";

// A screen of 12000 x 1000: the drawing is fitted to 9000 x 900 pixels, wider than the 8192 the
// GPU takes, so its pictures are made 8192 wide and stretched over the same place.
TEST(PictureLimits, AScreenWiderThanTheGpuTakesShowsTheClock) {
  XServer server(12000, 1000);
  Sandbox sandbox;
  sandbox.write(sandbox.dir() / "wide.svg", kWideFace);
  Program run(server, sandbox, {.args = {"wide.svg"}});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  ASSERT_TRUE(run.wait_for_log("Full size background ready")) << run.log();
  // From (1500, 50) at 9 pixels a unit; the hand hangs from (1950, 500) to (1950, 860).
  struct Probe {
    int x, y;
    std::uint32_t expected;
  };
  const Probe probes[] = {{1000, 500, 0x000000u}, {1700, 300, 0x0000ffu},  {1950, 700, 0xffffffu},
                          {1950, 300, 0x0000ffu}, {10400, 500, 0x0000ffu}, {11000, 500, 0x000000u}};
  auto shows_clock = [&](const Screenshot& shot) {
    for (const Probe& p : probes) {
      if (shot.at(p.x, p.y) != p.expected) return false;
    }
    return true;
  };
  const Screenshot shot = wait_for_screenshot(server, server.root(), shows_clock);
  for (const Probe& p : probes) {
    EXPECT_EQ(shot.at(p.x, p.y), p.expected) << p.x << "," << p.y;
  }
  EXPECT_TRUE(run.running()) << run.log();
  EXPECT_EQ(count_lines(run.log(), "WARN"), 0u) << run.log();
  ASSERT_EQ(xdotool(server, "key Escape"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
}

}  // namespace
}  // namespace pendravel::e2e
