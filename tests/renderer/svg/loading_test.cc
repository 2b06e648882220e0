// The loading indicator: its angles over time, the frame's SVG text and quad, and frames
// presented into a real window under Xvfb, paced by a clock the test moves.

#include "renderer/svg/loading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/gpu/gpu_fixture.h"
#include "platform/shell/event_loop.h"
#include "renderer/gpu.h"
#include "support/log_capture.h"
#include "svg/raster.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Always
#undef Success
// clang-format on

namespace pendravel::renderer::svg {
namespace {

namespace gpu = platform::gpu;
namespace shell = platform::shell;
using std::chrono::milliseconds;

TEST(LoadingAngle, RestsThenTurnsOnceEveryPeriodWithEasing) {
  EXPECT_EQ(loading_angle(milliseconds(0)), 0.0f);
  EXPECT_EQ(loading_angle(milliseconds(299)), 0.0f);
  // From 0.3 s on, the bisection's answer for p = 0 is a few 2^-31 above 0, and so is its angle.
  EXPECT_NEAR(loading_angle(milliseconds(300)), 0.0f, 1e-6f);
  // The middle of a period: the curve is symmetric about its middle.
  EXPECT_NEAR(loading_angle(milliseconds(1400)), 180.0f, 1e-3f);
  // Slow at the start and the end of a turn, fast in the middle.
  EXPECT_LT(loading_angle(milliseconds(400)), 2.0f);
  EXPECT_GT(loading_angle(milliseconds(2400)), 358.0f);
  EXPECT_GT(loading_angle(milliseconds(1450)) - loading_angle(milliseconds(1350)), 30.0f);
  // A new period starts from 0.
  EXPECT_NEAR(loading_angle(milliseconds(2500)), 0.0f, 1e-6f);
  EXPECT_NEAR(loading_angle(milliseconds(3600)), 180.0f, 1e-3f);
}

TEST(LoadingAngleText, ShortestRoundTripWithoutExponent) {
  struct Case {
    float angle;
    std::string_view text;
  };
  for (const Case& c : {Case{0.0f, "0"}, Case{-0.0f, "-0"}, Case{180.0f, "180"},
                        Case{-180.0f, "-180"}, Case{12.5f, "12.5"}, Case{0.1f, "0.1"},
                        Case{1e-7f, "0.0000001"}, Case{359.99997f, "359.99997"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(loading_angle_text(c.angle), c.text);
  }
}

TEST(LoadingSvg, FillsTheMiddleAngleThenTheOuterNegated) {
  const std::string resting = loading_svg(0.0f);
  EXPECT_THAT(resting, ::testing::HasSubstr(
                           R"t(<g transform="rotate(0 202.08 174.97)"><path fill="#0F98B7")t"));
  EXPECT_THAT(resting, ::testing::HasSubstr(
                           R"t(<g transform="rotate(-0 202.08 174.97)"><path fill="#1C7592")t"));
  EXPECT_EQ(resting.find('{'), std::string::npos);
  const std::string turned = loading_svg(loading_angle(milliseconds(1400)));
  EXPECT_THAT(turned, ::testing::HasSubstr("rotate(180"));
  EXPECT_THAT(turned, ::testing::HasSubstr("rotate(-180"));
  EXPECT_THAT(
      std::string(kLoadingTemplate),
      ::testing::StartsWith(R"t(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1300 1300">)t"
                            R"t(<g transform="translate(447.92 475.03)" fill-rule="evenodd">)t"));
}

std::vector<float> floats(std::span<const std::byte> bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(LoadingQuad, AtAWideWindowTheSquarePictureIsAsHighAsTheWindow) {
  auto picture = ::pendravel::svg::render_svg(loading_svg(0), 1920, 1080);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width(), 1080u);
  EXPECT_EQ(picture->height(), 1080u);
  const float sx = 1080.0f / 1920.0f;
  EXPECT_EQ(
      floats(loading_quad_vertices(picture->width(), picture->height(), {1920, 1080})),
      (std::vector<float>{-sx, -1, 0, 0, 1, sx, -1, 0, 1, 1, sx, 1, 0, 1, 0, -sx, 1, 0, 0, 0}));
  // A side of 0 counts as 1.
  EXPECT_EQ(floats(loading_quad_vertices(2, 3, {0, 0}))[5], 2.0f);
}

// One call of draw_loading_indicator: its instant after the start and, where given, the
// picture size the indicator has from then on.
struct LoadingStep {
  milliseconds at;
  std::optional<PixelSize> size = std::nullopt;
};

// Makes a window with a GPU context, draws indicator frames at the instants the test gives and
// reads the window back from the X server.
class LoadingApp : public shell::ApplicationHandler {
 public:
  void resumed(shell::ActiveEventLoop& loop) override {
    shell::WindowAttributes attributes;
    attributes.title = "Pendravel";
    attributes.inner_size = shell::LogicalSize{200, 150};
    auto window = loop.create_window(attributes);
    loop.exit();
    if (!window) {
      error = window.error();
      return;
    }
    const shell::PhysicalSize size = (*window)->inner_size();
    auto context = create_gpu_context(*window);
    if (!context) {
      error = context.error();
      return;
    }
    auto pipelines = create_pipelines(*context->device, context->surface_config.format).value();
    LoadingIndicator indicator =
        LoadingIndicator::create(context->device, context->queue, context->surface, pipelines,
                                 {size.width, size.height}, [this] { return now; });
    if (max_picture_side) indicator.max_picture_side = *max_picture_side;
    for (const LoadingStep& step : steps) {
      now = start + step.at;
      if (step.size) indicator.size = *step.size;
      draw_loading_indicator(indicator);
      last_frames.push_back(indicator.last_frame ? indicator.last_frame->time_since_epoch()
                                                 : std::chrono::nanoseconds(-1));
    }
    context->device->wait_idle();
    auto handle = (*window)->xlib_handle();
    Display* display = static_cast<Display*>(handle.display);
    XSync(display, False);
    XImage* image =
        XGetImage(display, handle.window, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
    if (image) {
      corner = XGetPixel(image, 0, 0);
      // Straight below the bands' centre, on the middle circle (radius 144 of the 1300-unit
      // canvas drawn 150 pixels high).
      middle_band = XGetPixel(image, size.width / 2, size.height / 2 + 16);
      XDestroyImage(image);
    }
  }
  void window_event(shell::ActiveEventLoop&, shell::WindowId, const shell::WindowEvent&) override {}

  std::vector<LoadingStep> steps = {{milliseconds(0)}, {milliseconds(10)}, {milliseconds(16)}};
  // A device limit of the test's own in place of the device's.
  std::optional<std::uint32_t> max_picture_side;
  const std::chrono::steady_clock::time_point start{std::chrono::seconds(100)};
  std::chrono::steady_clock::time_point now = start;
  std::string error;
  std::vector<std::chrono::nanoseconds> last_frames;
  unsigned long corner = 0, middle_band = 0;
};

TEST(DrawLoadingIndicator, PresentsAtMostOneFrameEvery16Milliseconds) {
  testing::GpuMessages messages;
  testing::LogCapture logs;
  LoadingApp app;
  {
    auto loop = shell::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_TRUE((*loop)->run(app));
  }
  ASSERT_EQ(app.error, "");
  int presented = 0;
  for (const std::string& line : logs.lines()) {
    if (line == "debug pendravel_core::renderer::svg::loading: Loading indicator frame presented")
      ++presented;
  }
  EXPECT_EQ(presented, 2);
  const auto s100 = std::chrono::seconds(100);
  EXPECT_THAT(app.last_frames, ::testing::ElementsAre(s100, s100, s100 + milliseconds(16)));
  // The clear colour (0.008, 0.008, 0.01) around the picture, the middle circle's #0F98B7 on
  // it.
  EXPECT_EQ(app.corner, 0x020203u);
  EXPECT_EQ(app.middle_band, 0x0f98b7u);
  EXPECT_THAT(messages.messages(), ::testing::IsEmpty());
}

// A window larger than the device takes is drawn from a smaller picture over the same place:
// with a limit of 128 pixels a side, the 200 x 150 window's picture is made at 96 x 96 and still
// shows the clear colour in the corner and the middle circle below the centre.
TEST(DrawLoadingIndicator, AWindowBeyondTheDeviceLimitShowsASofterPicture) {
  testing::GpuMessages messages;
  testing::LogCapture logs;
  LoadingApp app;
  app.max_picture_side = 128;
  {
    auto loop = shell::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_TRUE((*loop)->run(app));
  }
  ASSERT_EQ(app.error, "");
  for (const std::string& line : logs.lines()) {
    EXPECT_FALSE(line.starts_with("warning ")) << line;
  }
  EXPECT_EQ(app.corner, 0x020203u);
  // Filtered up from a picture smaller than the window: near the middle circle's colour.
  for (int shift : {16, 8, 0}) {
    const int got = static_cast<int>((app.middle_band >> shift) & 0xff);
    const int want = static_cast<int>((0x0f98b7u >> shift) & 0xff);
    EXPECT_NEAR(got, want, 8) << "channel at bit " << shift;
  }
  EXPECT_THAT(messages.messages(), ::testing::IsEmpty());
}

// A picture that cannot be made (a side of 0, a size beyond the rasteriser's when no device
// limit applies) counts as a frame
// for the pacing, so a failing indicator is tried at most every 16 ms; each reason is warned of
// once, however often it comes back.
TEST(DrawLoadingIndicator, AFrameThatCannotBeMadeIsPacedAndWarnedOfOnce) {
  testing::GpuMessages messages;
  testing::LogCapture logs;
  LoadingApp app;
  // No limit: the rasteriser refuses the huge size before allocating.
  app.max_picture_side = std::numeric_limits<std::uint32_t>::max();
  const PixelSize empty{0, 0};
  const PixelSize huge{40000, 40000};
  app.steps = {{milliseconds(0), empty}, {milliseconds(1)},  {milliseconds(15)},
               {milliseconds(16)},       {milliseconds(20)}, {milliseconds(32)},
               {milliseconds(40), huge}, {milliseconds(48)}, {milliseconds(50)},
               {milliseconds(64), empty}};
  {
    auto loop = shell::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_TRUE((*loop)->run(app));
  }
  ASSERT_EQ(app.error, "");
  const auto s100 = std::chrono::seconds(100);
  EXPECT_THAT(app.last_frames,
              ::testing::ElementsAre(s100, s100, s100, s100 + milliseconds(16),
                                     s100 + milliseconds(16), s100 + milliseconds(32),
                                     s100 + milliseconds(32), s100 + milliseconds(48),
                                     s100 + milliseconds(48), s100 + milliseconds(64)));
  std::vector<std::string> warnings;
  for (const std::string& line : logs.lines()) {
    if (line.starts_with("warning ")) warnings.push_back(line);
  }
  EXPECT_THAT(warnings, ::testing::ElementsAre(
                            "warning pendravel_core::renderer::svg::loading: Loading indicator "
                            "frame is not drawn: Picture size 0x0 cannot be made",
                            "warning pendravel_core::renderer::svg::loading: Loading indicator "
                            "frame is not drawn: Picture size 40000x40000 cannot be made"));
  EXPECT_THAT(messages.messages(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace pendravel::renderer::svg
