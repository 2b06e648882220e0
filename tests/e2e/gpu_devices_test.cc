// The clock on devices other than the CPU driver as it is: the test layer "harsh device" makes it
// report and behave like older and discrete GPUs (an older Vulkan version, few samplers, a
// discrete GPU's memory types and a small host-visible video heap). Each run must show the very
// pixels of the run without the layer, with no complaint of the layer and no warning.

#include <fmt/format.h>

#include <map>
#include <string>

#include "e2e/e2e_support.h"
#include "support/harsh_device.h"

namespace pendravel::e2e {
namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// Runs the program on its own screen until its first clock frame has settled on screen (two
// screenshots alike), then ends it with a key. With `layered`, the layer must have been active.
void draw(const Sandbox& sandbox, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, bool layered, Screenshot& out) {
  XServer server(kWidth, kHeight);
  Program run(server, sandbox, {.args = args, .env = env});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log() << run.stderr_text();
  ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log() << run.stderr_text();
  Screenshot last = Screenshot::of(server, server.root());
  out = wait_for_screenshot(server, server.root(), [&](const Screenshot& shot) {
    const bool settled = shot.pixels == last.pixels;
    last = shot;
    return settled;
  });
  EXPECT_EQ(last.pixels, out.pixels);
  ASSERT_EQ(xdotool(server, "key Escape"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log() << run.stderr_text();
  const std::string stderr_text = run.stderr_text();
  EXPECT_EQ(stderr_text.find("harsh device: active") != std::string::npos, layered) << stderr_text;
  EXPECT_TRUE(testing::harsh_device_complaints(stderr_text).empty()) << stderr_text;
  EXPECT_EQ(count_lines(run.log(), "WARN"), 0u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "ERROR"), 0u) << run.log();
}

// Compares with the run without the layer, the whole screen pixel by pixel.
void expect_same_pixels(const Screenshot& expected, const Screenshot& shot) {
  ASSERT_EQ(shot.width, expected.width);
  ASSERT_EQ(shot.height, expected.height);
  size_t differ = 0;
  for (size_t i = 0; i < shot.pixels.size(); ++i) differ += shot.pixels[i] != expected.pixels[i];
  EXPECT_EQ(differ, 0u) << "pixels that differ from the run without the layer";
  // Not a blank screen on both sides.
  size_t lit = 0;
  for (std::uint32_t p : expected.pixels) lit += p != 0;
  EXPECT_GT(lit, expected.pixels.size() / 20);
}

struct Case {
  const char* name;
  std::map<std::string, std::string> settings;
};

void expect_like_the_cpu_driver(const std::vector<std::string>& args, const Sandbox& sandbox,
                                const std::vector<Case>& cases) {
  Screenshot expected;
  draw(sandbox, args, {}, false, expected);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screenshot shot;
    draw(sandbox, args, testing::harsh_device_env(c.settings), true, shot);
    if (::testing::Test::HasFatalFailure()) return;
    expect_same_pixels(expected, shot);
  }
}

// Vulkan 1.2 and 1.1 devices (NVIDIA's 470 driver, Mesa's hasvk; older Mesa) with dynamic
// rendering and synchronization2 as extensions: the core entry points of 1.3 are missing and a
// 1.3 features structure makes device creation fail there.
TEST(GpuDevices, OlderVulkanVersionsDrawTheClockAsTheCpuDriverDoes) {
  Sandbox sandbox;
  expect_like_the_cpu_driver({}, sandbox,
                             {{"Vulkan 1.2", {{"PENDRAVEL_HARSH_API_VERSION", "1.2"}}},
                              {"Vulkan 1.1", {{"PENDRAVEL_HARSH_API_VERSION", "1.1"}}}});
}

// A discrete GPU without resizable BAR: video memory the host cannot map, host memory, and a
// host-visible video heap of 256 MiB; the same with that heap at 1 MiB (shared with a
// compositor, it may hold little more), and full: the buffers that prefer it take the next type.
TEST(GpuDevices, ADiscreteGpusMemoryTypesDrawTheSamePixels) {
  Sandbox sandbox;
  expect_like_the_cpu_driver(
      {}, sandbox,
      {{"discrete", {{"PENDRAVEL_HARSH_MEMORY", "discrete"}}},
       {"discrete, a host-visible video heap of 1 MiB",
        {{"PENDRAVEL_HARSH_MEMORY", "discrete"}, {"PENDRAVEL_HARSH_BAR_HEAP_MIB", "1"}}},
       {"discrete, a full host-visible video heap",
        {{"PENDRAVEL_HARSH_MEMORY", "discrete"}, {"PENDRAVEL_HARSH_BAR_HEAP_MIB", "0"}}}});
}

// A face of 5000 glyph frames, side by side in one group, the seconds' frame shown at its marker:
// 5000 pictures on a device that allows 4000 samplers at once (NVIDIA's limit).
TEST(GpuDevices, AFaceOfFiveThousandGlyphFramesStaysWithinFourThousandSamplers) {
  std::string frames;
  for (int i = 0; i < 5000; ++i) {
    frames +=
        fmt::format(R"(<g id="g_{}"><rect x="{}" y="{}" width="{}" height="8" fill="#fff"/></g>)",
                    i, i % 100 * 10, i / 100 * 12 % 1000, 2 + i % 7);
  }
  const std::string face = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000" width="1000" )"
      R"(height="1000"><rect width="1000" height="1000" fill="#203040"/>)"
      R"(<rect id="slot" x="450" y="450" width="100" height="100" fill="none"/><g>{}</g>)"
      R"(<metadata><pendravel><sprite id="s" value="$second" glyphs="g" at="slot"/>)"
      R"(</pendravel></metadata></svg>)",
      frames);
  Sandbox sandbox;
  sandbox.write(sandbox.dir() / "glyphs.svg", face);
  expect_like_the_cpu_driver({"glyphs.svg"}, sandbox,
                             {{"4000 samplers", {{"PENDRAVEL_HARSH_MAX_SAMPLERS", "4000"}}}});
}

}  // namespace
}  // namespace pendravel::e2e
