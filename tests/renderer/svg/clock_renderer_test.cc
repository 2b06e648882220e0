// The SVG clock renderer in a real window under Xvfb, on the CPU Vulkan driver with the
// validation layer on (any validation message fails the test), read back from the X server.
// The clock time of each frame and the monotonic clock are the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "builtin_face.h"
#include "renderer/message.h"
#include "renderer/svg/budget.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
#include "support/log_capture.h"
#include "svg/bounds.h"
// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_support.h"

namespace pendravel::renderer::svg {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using pendravel::testing::FakeClock;
using pendravel::testing::gap_angle;
using pendravel::testing::lines_of;
using pendravel::testing::pixel_box;
using pendravel::testing::prepare_clock_renderer;
using pendravel::testing::window_pixels;
using shell::testing::TestDisplay;
using shell::testing::Watchdog;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr std::string_view kTarget = "pendravel_core::renderer::svg::renderer";

bool is_black(uint32_t p) {
  return pendravel::testing::red(p) < 24 && pendravel::testing::green(p) < 24 &&
         pendravel::testing::blue(p) < 24;
}

// A square drawing of 100 x 100 filled red, with a white hand that turns by the seconds.
constexpr std::string_view kRedSquare =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect id="panel" width="100" height="100" fill="#ff0000"/>
  <g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ffffff"/></g>
  <metadata><pendravel><rotate id="hand" value="$second * 6"/></pendravel></metadata>
</svg>)svg";

class ClockRendererTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(gpu_messages_.messages(), IsEmpty()); }
  pendravel::testing::GpuMessages gpu_messages_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

// The built-in face at 10:08:30 through the whole road: set-up, preparation, the first frame
// with the preview, the full-size background in the second.
TEST_F(ClockRendererTest, BuiltInFaceAtAFixedTime) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  const ClockTime time{10, 8, 30, 0};
  clock_->local_ = time;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(windows::BUILTIN_FACE_SVG, window, clock_);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{540, 540}));
    ASSERT_EQ(renderer->layers().size(), 4u);
    ASSERT_TRUE(renderer->layers()[0]);
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 180u);  // the preview
    EXPECT_EQ(renderer->element_renderers().size(), 4u);
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);

    renderer->render(time);
    EXPECT_TRUE(renderer->has_full_size_job());
    EXPECT_FALSE(renderer->has_restyle_job());  // the style does not follow the time
    pendravel::testing::wait_for_jobs(*renderer);
    clock_->advance(1s);
    renderer->render(time);
    EXPECT_FALSE(renderer->has_full_size_job());
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 540u);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{540, 540}));

    // The drawing's 515 units fill 540 pixels about the window's middle.
    const double scale = 540.0 / 515.0;
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 800, 600, [&](const std::vector<uint32_t>& p) {
          return !p.empty() && !is_black(p[300 * 800 + 400 + std::lround(240 * scale)]);
        });
    ASSERT_EQ(shown.size(), 800u * 600u);
    struct Ring {
      const char* name;
      double radius;  // the middle of the band, in drawing units
      double angle;   // where its gap points at 10:08:30
    };
    for (const Ring& ring :
         {Ring{"hour", 122, 304}, Ring{"minute", 181, 51}, Ring{"second", 240, 180}}) {
      SCOPED_TRACE(ring.name);
      std::optional<double> gap = gap_angle(shown, 800, 400, 300, ring.radius * scale);
      ASSERT_TRUE(gap);
      EXPECT_NEAR(std::remainder(*gap - ring.angle, 360.0), 0.0, 1.0) << *gap;
      // Gold elsewhere on the band.
      uint32_t gold = pendravel::testing::pixel_at_angle(shown, 800, 400, 300, ring.radius * scale,
                                                         ring.angle + 90);
      EXPECT_GT(pendravel::testing::red(gold), 120) << std::hex << gold;
      EXPECT_GT(pendravel::testing::red(gold), pendravel::testing::green(gold));
      EXPECT_GT(pendravel::testing::green(gold), pendravel::testing::blue(gold));
    }
    // The face's background: black in the corners and the middle.
    EXPECT_EQ(shown[0], 0u);
    EXPECT_EQ(shown[300 * 800 + 400], 0u);
    // The badge, centred under the face: 79 x 11 at (361, 580).
    pendravel::testing::PixelBox badge = pixel_box(
        shown, 800, 600, [](uint32_t p) { return !is_black(p); }, 571, 600);
    ASSERT_FALSE(badge.empty());
    EXPECT_NEAR((badge.left + badge.right) / 2.0, 400, 2);
    EXPECT_GE(badge.left, 360);
    EXPECT_LE(badge.right, 440);
    EXPECT_GE(badge.top, 580);
    EXPECT_LE(badge.bottom, 590);
  });

  const std::vector<std::string> lines = lines_of(logs, kTarget);
  std::vector<std::string> setup;
  for (const std::string& line : lines) {
    if (line.find("lement '") == std::string::npos &&
        line.find("GPU adapter") == std::string::npos &&
        line.find("Full size background ready") == std::string::npos) {
      setup.push_back(line);
    }
  }
  EXPECT_THAT(
      setup,
      ElementsAre(MatchesRegex("debug Using SVG content: [0-9]+ bytes"),
                  "debug Parsing metadata...", "info Found 3 clock elements in metadata",
                  MatchesRegex("debug   - hour_ring: Rotate \\{ angle_expr: .*"),
                  MatchesRegex("debug   - minute_ring: Rotate .*"),
                  MatchesRegex("debug   - second_ring: Rotate .*"),
                  "debug Creating render pipeline...", "debug Pipeline created",
                  "debug Rendering preview background...", "debug Creating element renderers...",
                  "debug Rendering full size background 720x540..."));
  EXPECT_THAT(lines, Contains(MatchesRegex("info Full size background ready [0-9.]+(s|ms|µs|ns) "
                                           "after the preview")));
  EXPECT_THAT(lines, Contains(MatchesRegex("info GPU adapter: .*")));
  const std::vector<std::string> timing = lines_of(logs, "pendravel_core::timing");
  ASSERT_EQ(timing.size(), 5u);
  EXPECT_THAT(timing[0], MatchesRegex("info Startup: metadata parse took .*"));
  EXPECT_THAT(timing[1], MatchesRegex("info Startup: gpu init took .*"));
  EXPECT_THAT(timing[2], MatchesRegex("info Startup: pipeline creation took .*"));
  EXPECT_THAT(timing[3], MatchesRegex("info Startup: preview preparation took .*"));
  EXPECT_THAT(timing[4], MatchesRegex("info Startup: total .*"));
}

// The red square's area before and after the full-size pictures arrive: the layer quad stays.
TEST_F(ClockRendererTest, TheFullSizeBackgroundKeepsTheLayerQuad) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kRedSquare, window, clock_);
    ASSERT_TRUE(renderer);
    auto red_area = [&] {
      std::vector<uint32_t> shown = pendravel::testing::await_pixels(
          *renderer, display, *window, 800, 600, [](const std::vector<uint32_t>& p) {
            return !p.empty() && p[40 * 800 + 140] == 0xff0000u;
          });
      return pixel_box(shown, 800, 600, [](uint32_t p) {
        return pendravel::testing::red(p) > 200 && pendravel::testing::green(p) < 60;
      });
    };
    const ClockTime time{12, 0, 0, 0};
    renderer->render(time);  // the preview: 180 x 180 stretched over 540 x 540
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 180u);
    pendravel::testing::PixelBox preview = red_area();
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(time);
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 540u);
    pendravel::testing::PixelBox full = red_area();
    EXPECT_EQ(fmt::format("{},{} {},{}", preview.left, preview.top, preview.right, preview.bottom),
              "130,30 669,569");
    EXPECT_EQ(fmt::format("{},{} {},{}", full.left, full.top, full.right, full.bottom),
              "130,30 669,569");
  });
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  auto started =
      std::find(lines.begin(), lines.end(), "debug Rendering full size background 720x540...");
  ASSERT_NE(started, lines.end());
  EXPECT_THAT(std::vector<std::string>(started + 1, lines.end()),
              ElementsAre(MatchesRegex("info Full size background ready .* after the preview")));
}

// A tint whose colour changes at the minute boundary, with a fade of 2000 ms: the old look
// fades out over the new one, at the opacities 1 - e / d of the monotonic clock the test sets.
constexpr std::string_view kMinuteColours =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g id="panel"><rect width="100" height="100" fill="#ff0000"/></g>
  <metadata><pendravel>
    <tint id="panel" from="#ff0000" value='if($minute == 0, "#ff0000", "#0000ff")' fade="2000"/>
  </pendravel></metadata>
</svg>)svg";

TEST(Crossfade, OpacityFallsFromOneToZero) {
  struct Case {
    std::chrono::nanoseconds elapsed, duration;
    float opacity;
  };
  for (const Case& c :
       {Case{0ms, 1000ms, 1.0f}, Case{250ms, 1000ms, 0.75f}, Case{1000ms, 1000ms, 0.0f},
        Case{1500ms, 1000ms, 0.0f}, Case{500ms, 2000ms, 0.75f}, Case{1500ms, 2000ms, 0.25f},
        Case{0ms, 0ms, 0.0f}, Case{5ms, 0ms, 0.0f}, Case{-5ms, 1000ms, 1.0f}}) {
    SCOPED_TRACE(fmt::format("{} of {}", c.elapsed.count(), c.duration.count()));
    EXPECT_FLOAT_EQ(crossfade_opacity(c.elapsed, c.duration), c.opacity);
  }
}

TEST_F(ClockRendererTest, ATintAtAMinuteBoundaryFadesOverTwoSeconds) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  clock_->local_ = {11, 59, 59, 0};  // the set-up's first style: blue
  pendravel::testing::with_window(400, 300, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kMinuteColours, window, clock_);
    ASSERT_TRUE(renderer);
    // The middle pixel once it is not `previous` (the frame before shows another colour).
    auto middle = [&](uint32_t previous) {
      return pendravel::testing::await_pixels(*renderer, display, *window, 400, 300,
                                              [&](const std::vector<uint32_t>& p) {
                                                return !p.empty() && p[150 * 400 + 200] != previous;
                                              })[150 * 400 + 200];
    };
    const ClockTime before{11, 59, 59, 500}, after{12, 0, 0, 0};
    renderer->render(before);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(before);
    const uint32_t old_colour = middle(0);
    EXPECT_GT(pendravel::testing::blue(old_colour), 200);  // the tint to blue
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);

    // The first frame of the minute starts the restyle job; the look stays until it is done.
    clock_->advance(500ms);
    renderer->render(after);
    EXPECT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    clock_->advance(10ms);
    renderer->render(after);  // swapped in: the fade starts now, the old look fully over it
    ASSERT_TRUE(renderer->crossfade());
    EXPECT_EQ(renderer->crossfade()->duration, 2000ms);
    EXPECT_EQ(renderer->next_frame_due(), renderer->last_frame() + 16ms);

    struct Instant {
      std::chrono::milliseconds since_start;
      float opacity;
      uint32_t shown = 0;
    };
    std::vector<Instant> instants = {
        {500ms, 0.75f}, {1000ms, 0.5f}, {1500ms, 0.25f}, {1984ms, 0.008f}};
    auto start = renderer->crossfade()->started;
    uint32_t previous = old_colour;
    for (Instant& at : instants) {
      clock_->now_ = start + at.since_start;
      renderer->render(after);
      ASSERT_TRUE(renderer->crossfade());
      EXPECT_EQ(renderer->next_frame_due(), clock_->now_ + 16ms);
      at.shown = previous = middle(previous);
    }
    // The first frame at the fade's end drops it; the face does not animate.
    clock_->now_ = start + 2000ms;
    renderer->render(after);
    EXPECT_FALSE(renderer->crossfade());
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);
    const uint32_t new_colour = middle(previous);
    EXPECT_GT(pendravel::testing::red(new_colour), 240);  // the tint back to red
    // opacity × old + (1 − opacity) × new, channel by channel.
    for (const Instant& at : instants) {
      SCOPED_TRACE(at.since_start.count());
      for (auto channel :
           {pendravel::testing::red, pendravel::testing::green, pendravel::testing::blue}) {
        EXPECT_NEAR(channel(at.shown),
                    at.opacity * channel(old_colour) + (1 - at.opacity) * channel(new_colour), 2);
      }
    }
  });
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  EXPECT_THAT(lines, Contains("info The style of the clock changed, drawing it again"));
  EXPECT_THAT(lines, Contains("debug The old style fades out in 2s"));
  EXPECT_THAT(lines, Contains(MatchesRegex("info New style drawn in .*")));
}

// The minute-boundary tint with its fade attribute replaced by `fade` (none when empty), and
// `face_attributes` on the face's metadata element.
std::string minute_colours(std::string_view fade, std::string_view face_attributes = "") {
  std::string face(kMinuteColours);
  face.replace(face.find(R"(fade="2000")"), 11, fade);
  face.replace(face.find("<pendravel>"), 11, fmt::format("<pendravel {}>", face_attributes));
  return face;
}

// Runs the renderer up to the swap-in of the style of 12:00:00 (set up at 11:59:59): the frame
// that starts the restyle job, then the frame that receives its result. Before that, the first
// frames' full-size background is in place.
void swap_in_noon_style(SvgClockRenderer& renderer, FakeClock& clock) {
  const ClockTime before{11, 59, 59, 500}, after{12, 0, 0, 0};
  renderer.render(before);
  pendravel::testing::wait_for_jobs(renderer);
  renderer.render(before);
  ASSERT_FALSE(renderer.has_full_size_job());
  clock.advance(500ms);
  renderer.render(after);
  ASSERT_TRUE(renderer.has_restyle_job());
  pendravel::testing::wait_for_jobs(renderer);
  clock.advance(10ms);
  renderer.render(after);
  ASSERT_FALSE(renderer.has_restyle_job());
}

// A fade of 18,446,744,073,710 ms is longer than nanoseconds can count: it saturates instead of
// wrapping to 448,384 ns, so the old look is still there an hour later.
TEST_F(ClockRendererTest, AFadeBeyondTheNanosecondRangeLastsAsLongAsItCan) {
  Watchdog watchdog(280);
  pendravel::testing::LogCapture logs;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(100, 100, [&](std::shared_ptr<shell::Window> window) {
    auto renderer =
        prepare_clock_renderer(minute_colours(R"(fade="18446744073710")"), window, clock_);
    ASSERT_TRUE(renderer);
    swap_in_noon_style(*renderer, *clock_);
    ASSERT_TRUE(renderer->crossfade());
    EXPECT_EQ(renderer->crossfade()->duration, std::chrono::nanoseconds::max());
    clock_->advance(1h);
    renderer->render({13, 0, 0, 0});
    EXPECT_TRUE(renderer->crossfade());
    EXPECT_EQ(renderer->next_frame_due(), clock_->now_ + 16ms);
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              Contains("debug The old style fades out in 9223372036.854775807s"));
}

// The tint fades, but the size changes with it: the new look replaces the old one at once. The
// restyle job asks for no frames of its own while it runs.
TEST_F(ClockRendererTest, ANewFittedSizeIsShownWithoutACrossfade) {
  Watchdog watchdog(280);
  TestDisplay display;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(
        minute_colours(R"(fade="2000")", R"x(size="if($minute == 0, 50, 90)")x"), window, clock_);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{180, 180}));
    const ClockTime before{11, 59, 59, 500}, after{12, 0, 0, 0};
    renderer->render(before);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(before);
    clock_->advance(500ms);
    renderer->render(after);
    ASSERT_TRUE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(after);
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_FALSE(renderer->crossfade());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{100, 100}));
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);
    // Red from 50 to 149 in both directions, nothing of the old blue square around it.
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 200, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[100 * 200 + 100] == 0xff0000u;
        });
    EXPECT_EQ(shown[100 * 200 + 100], 0xff0000u);
    EXPECT_EQ(shown[100 * 200 + 30], 0u);
    EXPECT_EQ(shown[30 * 200 + 100], 0u);
  });
}

// A panel whose tint fades at the minute boundary under a hand that turns by the second.
constexpr std::string_view kFadingPanelWithAHand =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g id="panel"><rect width="100" height="100" fill="#ff0000"/></g>
  <g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ffffff"/></g>
  <metadata><pendravel>
    <tint id="panel" from="#ff0000" value='if($minute == 0, "#ff0000", "#0000ff")' fade="2000"/>
    <rotate id="hand" value="$second * 6"/>
  </pendravel></metadata>
</svg>)svg";

// At the cross-fade's start only the old look is seen: its hand still follows the clock.
TEST_F(ClockRendererTest, TheOldStylesElementsMoveOnDuringTheCrossfade) {
  Watchdog watchdog(280);
  TestDisplay display;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kFadingPanelWithAHand, window, clock_);
    ASSERT_TRUE(renderer);
    swap_in_noon_style(*renderer, *clock_);
    ASSERT_TRUE(renderer->crossfade());
    clock_->now_ = renderer->crossfade()->started;  // opacity 1: the old frame covers the new
    renderer->render({12, 0, 15, 0});               // the hand at 90 degrees
    ASSERT_TRUE(renderer->crossfade());
    // The hand reaches from 10 to 50 units above the middle of the 180-pixel drawing.
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 200, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && pendravel::testing::red(p[100 * 200 + 155]) > 240 &&
                 pendravel::testing::blue(p[100 * 200 + 155]) > 240;
        });
    const uint32_t right = shown[100 * 200 + 155];  // to the right of the middle
    EXPECT_GT(pendravel::testing::red(right), 240) << std::hex << right;  // the white hand
    EXPECT_GT(pendravel::testing::green(right), 240) << std::hex << right;
    const uint32_t above = shown[45 * 200 + 100];  // where it pointed at 12:00:00
    EXPECT_GT(pendravel::testing::blue(above), 200) << std::hex << above;  // the old blue
    EXPECT_LT(pendravel::testing::red(above), 40) << std::hex << above;
  });
}

// A resize ends a running cross-fade at once; the next frame's restyle, for the new size, comes
// without a fade.
TEST_F(ClockRendererTest, AResizeEndsTheCrossfade) {
  Watchdog watchdog(280);
  TestDisplay display;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kMinuteColours, window, clock_);
    ASSERT_TRUE(renderer);
    swap_in_noon_style(*renderer, *clock_);
    ASSERT_TRUE(renderer->crossfade());
    XResizeWindow(display.get(), window->id(), 300, 200);
    XSync(display.get(), False);
    renderer->resize(300, 200);
    EXPECT_FALSE(renderer->crossfade());
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);
    clock_->advance(100ms);
    renderer->render({12, 0, 0, 100});
    ASSERT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 0, 0, 200});
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_FALSE(renderer->crossfade());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{180, 180}));
    // The new red alone, at once: no share of the old blue.
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 300, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[100 * 300 + 150] == 0xff0000u;
        });
    EXPECT_EQ(shown[100 * 300 + 150], 0xff0000u);
  });
}

// A resize while a restyle job runs forgets the job: its result, made for the old size, is never
// swapped in; the next frame starts a job for the new size.
TEST_F(ClockRendererTest, AResizeDuringARestyleJobDiscardsItsResult) {
  Watchdog watchdog(280);
  TestDisplay display;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(minute_colours(""), window, clock_);
    ASSERT_TRUE(renderer);
    const ClockTime before{11, 59, 59, 500}, after{12, 0, 0, 0};
    renderer->render(before);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(before);
    renderer->render(after);
    ASSERT_TRUE(renderer->has_restyle_job());
    XResizeWindow(display.get(), window->id(), 100, 100);
    XSync(display.get(), False);
    renderer->resize(100, 100);
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{90, 90}));
    renderer->render(after);  // a new job for 100 x 100, and the full-size background
    ASSERT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(after);
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_FALSE(renderer->has_full_size_job());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{90, 90}));
    ASSERT_TRUE(renderer->layers()[0]);
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 90u);
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 100, 100,
        [](const std::vector<uint32_t>& p) { return !p.empty() && p[50 * 100 + 50] == 0xff0000u; });
    EXPECT_EQ(shown[50 * 100 + 50], 0xff0000u);
    EXPECT_EQ(shown[2 * 100 + 50], 0u);  // the band above the fitted 90 x 90
  });
}

// The full-size background of the current style arrives while the restyle job still runs: it is
// shown, until the restyle result replaces layers and elements alike.
TEST_F(ClockRendererTest, AFullSizeResultBeforeTheRestyleResultIsShownUntilItIsReplaced) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  clock_->local_ = {11, 59, 59, 0};
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(minute_colours(""), window, clock_);
    ASSERT_TRUE(renderer);
    const ClockTime before{11, 59, 59, 500}, after{12, 0, 0, 0};
    renderer->render(before);  // the full-size job starts
    ASSERT_TRUE(renderer->has_full_size_job());
    ASSERT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->next_frame_due(), std::nullopt);
    pendravel::testing::wait_for_jobs(*renderer);
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 60u);  // the preview
    renderer->render(after);  // the restyle job starts, then the full-size result is taken
    EXPECT_TRUE(renderer->has_restyle_job());
    EXPECT_FALSE(renderer->has_full_size_job());
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 180u);
    const auto old_renderers = renderer->element_renderers()[0].get();
    const std::vector<uint32_t> old_look = pendravel::testing::await_pixels(
        *renderer, display, *window, 200, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[100 * 200 + 100] == 0x0000ffu;
        });
    EXPECT_EQ(old_look[100 * 200 + 100], 0x0000ffu);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(after);
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_NE(renderer->element_renderers()[0].get(), old_renderers);
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 180u);
    const std::vector<uint32_t> new_look = pendravel::testing::await_pixels(
        *renderer, display, *window, 200, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[100 * 200 + 100] == 0xff0000u;
        });
    EXPECT_EQ(new_look[100 * 200 + 100], 0xff0000u);
  });
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  auto changed = std::find(lines.begin(), lines.end(),
                           "info The style of the clock changed, drawing it again");
  ASSERT_NE(changed, lines.end());
  std::vector<std::string> after_change(changed + 1, lines.end());
  std::erase_if(after_change,
                [](const std::string& l) { return l.find("lement '") != std::string::npos; });
  EXPECT_THAT(after_change,
              ElementsAre(MatchesRegex("info Full size background ready .* after the preview"),
                          MatchesRegex("info New style drawn in .*")));
}

// A strip 1000 x 4 at 100 %; at 10 % its fitted height is 0 pixels, and the new style cannot be
// drawn.
constexpr std::string_view kShrinkingStrip =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="4">
  <rect width="1000" height="4" fill="#00ff00"/>
  <metadata><pendravel size="if($minute == 0, 100, 10)"/></metadata>
</svg>)svg";

TEST_F(ClockRendererTest, ARestyleThatFailsKeepsTheOldLook) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  clock_->local_ = {12, 0, 0, 0};
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kShrinkingStrip, window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render({12, 0, 0, 0});
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 0, 0, 0});
    const std::vector<uint32_t> old_look = pendravel::testing::await_pixels(
        *renderer, display, *window, 800, 600, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[300 * 800 + 400] == 0x00ff00u;
        });
    EXPECT_EQ(old_look[300 * 800 + 400], 0x00ff00u);
    const PixelSize fitted = renderer->fitted_size();

    renderer->render({12, 1, 0, 0});  // the size changes: a restyle job starts
    ASSERT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 1, 1, 0});  // its error arrives; the old look stays
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->fitted_size(), fitted);
    EXPECT_FLOAT_EQ(renderer->size_factor(), 1.0f);
    renderer->render({12, 1, 2, 0});  // the same values: not tried again
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(window_pixels(*renderer, display, *window, 800, 600), old_look);
  });
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "warning The clock keeps its look: Layer 0 cannot be drawn: Picture size "
                       "80x0 cannot be made"),
            1);
}

TEST(Sizes, TargetPreviewAndFitted) {
  struct Case {
    uint32_t width, height;
    float factor;
    std::string_view expected;  // target, preview, fitted for a 100 x 100 drawing
  };
  const Case cases[] = {
      {800, 600, 0.9f, "720x540 240x180 540x540"},
      {1920, 1080, 0.9f, "1728x972 576x324 972x972"},
      {2, 2, 0.1f, "1x1 1x1 1x1"},
      {5, 5, 0.1f, "1x1 1x1 1x1"},  // 0.5 rounds away from zero to 1
      {15, 25, 0.1f, "2x3 1x1 2x2"},
  };
  const LayerList square = {
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"/>)")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PixelSize target = target_size(c.width, c.height, c.factor);
    PixelSize preview = preview_size(target);
    LayerSize fitted = fit_layer_size(square, target.width, target.height);
    EXPECT_EQ(fmt::format("{}x{} {}x{} {}x{}", target.width, target.height, preview.width,
                          preview.height, fitted.width, fitted.height),
              c.expected);
  }
  EXPECT_EQ(float_to_u32(-3.5f), 0u);
  EXPECT_EQ(float_to_u32(std::nanf("")), 0u);
  EXPECT_EQ(float_to_u32(5e9f), 4294967295u);
  EXPECT_EQ(float_to_u32(52.999996f), 52u);
}

TEST(LayerQuad, CoversTheFittedDrawingAndADrawingSizeOfZeroCountsAsOne) {
  auto text = [](const std::array<float, 20>& q) {
    std::string out;
    for (float f : q) out += ::pendravel::svg::bounds_number_text(f) + " ";
    return out;
  };
  EXPECT_EQ(text(layer_quad({540, 540}, {800, 600})),
            "-0.675 -0.9 0 0 1 0.675 -0.9 0 1 1 0.675 0.9 0 1 0 -0.675 0.9 0 0 0 ");
  EXPECT_EQ(text(layer_quad({2, 3}, {0, 0})), "-2 -3 0 0 1 2 -3 0 1 1 2 3 0 1 0 -2 3 0 0 0 ");
}

// 800 x 600 to 1920 x 1080: preview pictures at once, no job until the next frame, which starts
// the restyle job and then the full-size job; no cross-fade; the quad of the new fitted size.
TEST_F(ClockRendererTest, AResizeShowsThePreviewAndLeavesTheJobsToTheNextFrame) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kRedSquare, window, clock_);
    ASSERT_TRUE(renderer);
    const ClockTime time{12, 0, 0, 0};
    renderer->render(time);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(time);
    const auto first_pipelines = renderer->pipelines();

    // Zero sizes are ignored without a word, the current size with a debug line.
    renderer->resize(0, 600);
    renderer->resize(800, 0);
    renderer->resize(800, 600);
    EXPECT_EQ(renderer->surface_config().width, 800u);

    XResizeWindow(display.get(), window->id(), 1920, 1080);
    XSync(display.get(), False);
    renderer->resize(1920, 1080);
    EXPECT_EQ(renderer->surface_config().width, 1920u);
    EXPECT_EQ(renderer->surface_config().height, 1080u);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{972, 972}));
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 324u);  // the preview of 972
    EXPECT_NE(renderer->pipelines(), first_pipelines);
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_FALSE(renderer->has_full_size_job());
    EXPECT_TRUE(renderer->full_size_wanted());
    EXPECT_FALSE(renderer->style().last);

    renderer->render(time);
    EXPECT_TRUE(renderer->has_restyle_job());
    EXPECT_TRUE(renderer->has_full_size_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(time);
    EXPECT_FALSE(renderer->crossfade());
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{972, 972}));
    EXPECT_EQ(renderer->layers()[0]->texture->width(), 972u);
    // The square spans 474 to 1445 across and 54 to 1025 down; the screen shows up to 1279 x
    // 1023 of the window.
    std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 1280, 1024, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[100 * 1280 + 500] == 0xff0000u;
        });
    auto box = pixel_box(shown, 1280, 1024, [](uint32_t p) { return p == 0xff0000u; });
    EXPECT_EQ(fmt::format("{},{} {},{}", box.left, box.top, box.right, box.bottom),
              "474,54 1279,1023");
  });
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  auto resized =
      std::find(lines.begin(), lines.end(), "debug Resize to unchanged size 800x600 - skipped");
  ASSERT_NE(resized, lines.end());
  std::vector<std::string> after(resized + 1, lines.end());
  std::erase_if(after,
                [](const std::string& l) { return l.find("lement '") != std::string::npos; });
  // Both results are there by the second frame; the restyle's, read first, forgets the
  // full-size job (its pictures are at full size).
  EXPECT_THAT(after, ElementsAre("info The style of the clock changed, drawing it again",
                                 "debug Rendering full size background 1728x972...",
                                 "info New style drawn in 0ns"));
  const std::vector<std::string> timing = lines_of(logs, "pendravel_core::timing");
  ASSERT_GE(timing.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(timing.end() - 3, timing.end()),
              ElementsAre(MatchesRegex("info Resize: background preview took .*"),
                          MatchesRegex("info Resize: element renderers took .*"),
                          MatchesRegex("info Resize: total .*")));
}

// The bytes of the heap in use.
size_t heap_in_use() { return mallinfo2().uordblks; }

// 200 resizes with a frame after each: at most one restyle and one full-size job recorded at
// any time, and memory back where it was once the forgotten jobs have ended; the validation
// layer's object tracking (at the device's end) and ASan see nothing left.
TEST_F(ClockRendererTest, ManyResizesLeaveOneJobOfEachKind) {
  Watchdog watchdog(295);
  pendravel::testing::with_window(240, 190, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kRedSquare, window, clock_);
    ASSERT_TRUE(renderer);
    // Jobs hold the device until they end; with none running, only the renderer holds it.
    renderer->render({12, 0, 0, 0});
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 0, 0, 0});
    const long held_alone = renderer->device().use_count();
    auto settle = [&] {
      // The forgotten jobs run to their end: wait for the recorded ones, then for the device to
      // be held as when no job ran.
      pendravel::testing::wait_for_jobs(*renderer);
      renderer->render({12, 0, 0, 0});
      pendravel::testing::wait_for_jobs(*renderer);
      renderer->render({12, 0, 0, 0});
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (renderer->device().use_count() > held_alone &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(renderer->device().use_count(), held_alone);
      renderer->device()->wait_idle();
    };
    size_t after_warm_up = 0;
    for (int i = 0; i < 200; ++i) {
      const uint32_t width = 200 + (i % 2) * 40, height = 150 + (i % 3) * 20;
      renderer->resize(width, height);
      renderer->render({12, 0, static_cast<uint32_t>(i % 60), 0});
      // The frame started both; a small full-size job may be done within the same frame.
      EXPECT_TRUE(renderer->has_restyle_job());
      EXPECT_FALSE(renderer->full_size_wanted());
      if (i == 19) {
        settle();
        after_warm_up = heap_in_use();
      }
    }
    settle();
    EXPECT_LT(heap_in_use(), after_warm_up + 4 * 1024 * 1024);
  });
}

// A drawing of 1000 x 100 with a white hand near its left end, straight up at 12:00:00.
constexpr std::string_view kWide =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="100">
  <rect width="1000" height="100" fill="#0000ff"/>
  <g id="hand"><rect x="45" y="10" width="10" height="40" fill="#ffffff"/></g>
  <metadata><pendravel>
    <rotate id="hand" value="$second * 6" center-x="50" center-y="50"/>
  </pendravel></metadata>
</svg>)svg";

// A window of 10000 x 1000 makes a target of 9000 x 900, wider than the device's 8192: the
// pictures are made 8192 wide and stretched over the same quad, so the clock keeps drawing (the
// screen shows the window's first 1280 x 1000 pixels); back at 800 x 600 it is drawn as before.
TEST_F(ClockRendererTest, AWindowWiderThanTheDeviceTakesKeepsDrawing) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  const ClockTime noon{12, 0, 0, 0};
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kWide, window, clock_);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(max_picture_side(*renderer->device()), 8192u);
    auto settle = [&] {
      renderer->render(noon);
      pendravel::testing::wait_for_jobs(*renderer);
      renderer->render(noon);
      EXPECT_FALSE(renderer->has_restyle_job());
      EXPECT_FALSE(renderer->has_full_size_job());
    };
    settle();
    auto rotate_texture = [&] {
      const auto* rotate =
          dynamic_cast<const element::RotateRenderer*>(renderer->element_renderers().at(0).get());
      EXPECT_NE(rotate, nullptr);
      return rotate && rotate->texture() ? rotate->texture()->texture->size() : gpu::Extent3d{};
    };
    // Where the drawing lies on screen: its left end, the hand, and the band under the hand.
    struct Probe {
      int x, y;
      uint32_t expected;
    };
    auto shows = [&](uint32_t width, uint32_t height, const std::vector<Probe>& probes) {
      const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
          *renderer, display, *window, width, height, [&](const std::vector<uint32_t>& p) {
            if (p.empty()) return false;
            for (const Probe& probe : probes) {
              if (p[probe.y * width + probe.x] != probe.expected) return false;
            }
            return true;
          });
      ASSERT_EQ(shown.size(), std::size_t{width} * height);
      for (const Probe& probe : probes) {
        EXPECT_EQ(shown[probe.y * width + probe.x], probe.expected)
            << std::hex << probe.x << "," << std::dec << probe.y;
      }
    };

    XResizeWindow(display.get(), window->id(), 10000, 1000);
    XSync(display.get(), False);
    renderer->resize(10000, 1000);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{9000, 900}));
    settle();
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{9000, 900}));
    ASSERT_TRUE(renderer->layers().at(0));
    EXPECT_EQ(renderer->layers()[0]->texture->size().width, 8192u);
    EXPECT_EQ(renderer->layers()[0]->texture->size().height, 819u);
    EXPECT_EQ(rotate_texture().width, 8192u);
    // Drawn from x = 500 at 9 pixels a unit: the hand spans 905 to 995 across, 140 to 500 down.
    shows(1280, 1000,
          {{400, 500, 0x000000u},
           {700, 300, 0x0000ffu},
           {950, 200, 0xffffffu},
           {950, 450, 0xffffffu},
           {950, 700, 0x0000ffu}});

    XResizeWindow(display.get(), window->id(), 800, 600);
    XSync(display.get(), False);
    renderer->resize(800, 600);
    settle();
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{720, 72}));
    EXPECT_EQ(renderer->layers()[0]->texture->size().width, 720u);
    EXPECT_EQ(rotate_texture().width, 720u);
    // From (40, 264) at 0.72 pixels a unit: the hand spans 73 to 79 across, 272 to 300 down.
    shows(
        800, 600,
        {{20, 300, 0x000000u}, {200, 300, 0x0000ffu}, {76, 280, 0xffffffu}, {76, 320, 0x0000ffu}});
  });
  for (const pendravel::testing::LogRecord& record : logs.records()) {
    EXPECT_LT(record.level, spdlog::level::err) << record.message;
  }
}

// The most memory the process has held, from /proc/self/status.
std::uint64_t peak_resident_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::uint64_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %" SCNu64 " kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024;
}

// A square drawing of 100 x 100 with `count` rotate elements, nothing drawable between them.
std::string many_hands(int count) {
  std::string groups, elements;
  for (int i = 0; i < count; ++i) {
    groups += fmt::format(
        R"(<g id="h{}"><rect x="49" y="10" width="2" height="40" fill="#fff"/></g>)", i);
    elements += fmt::format(R"(<rotate id="h{}" value="$second * 6 + {}"/>)", i, i);
  }
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
                     R"(<rect width="100" height="100" fill="#203040"/>{}<metadata><pendravel>{})"
                     R"(</pendravel></metadata></svg>)",
                     groups, elements);
}

// 3000 rotate elements, each a picture of the whole fitted drawing (540 x 540 in a window of
// 800 x 600), with the background layer: 3001 pictures, far above the budget. The preparation
// refuses the face before it rasterises any, naming the need and the budget, and the process
// never holds as much as the budget.
TEST_F(ClockRendererTest, AFaceOfThousandsOfRotateElementsIsRefusedBeforeItsPictures) {
  Watchdog watchdog(280);
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto state = create_renderer(ViewSource::from_svg_bytes(many_hands(3000)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->receiver->wait_until(std::chrono::steady_clock::now() + 240s));
    PreparationPoll poll = poll_preparation(*state);
    auto* failed = std::get_if<PreparationFailed>(&poll);
    ASSERT_NE(failed, nullptr);
    const std::uint64_t need = 3001ull * 540 * 540 * 4;
    EXPECT_EQ(failed->error, fmt::format("The face needs {} MB of pictures at 800x600, above the "
                                         "budget of 1024 MB",
                                         (need + (1u << 20) - 1) >> 20));
  });
  EXPECT_LT(peak_resident_bytes(), kPictureBudgetBytes);
}

// 200 rotate elements take 26 MB of pictures at 300 x 200 but 5.8 GB at 3000 x 3000: the resize,
// the full-size background and the restyle of the next frame each refuse the size with their
// warning, and the present pictures stay, stretched over the new quad.
TEST_F(ClockRendererTest, AResizeAboveTheBudgetKeepsThePresentLook) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(many_hands(200), window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render({12, 0, 0, 0});
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 0, 0, 0});
    ASSERT_TRUE(renderer->layers().at(0));
    const auto layer = renderer->layers()[0]->texture;
    EXPECT_EQ(layer->size().width, 180u);

    // The X window keeps its size, so the frames stay as cheap as before: the surface can only
    // be as large as the window.
    renderer->resize(3000, 3000);
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{2700, 2700}));
    EXPECT_EQ(renderer->layers()[0]->texture, layer);
    renderer->render({12, 0, 0, 0});
    EXPECT_FALSE(renderer->has_full_size_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 0, 0, 0});
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->layers()[0]->texture, layer);
    // The old picture over the new quad, 0.9 of the window each way: the drawing's point (25,
    // 75), where no hand turns, shows its background; the corner stays clear.
    const std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 300, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[145 * 300 + 83] == 0x203040u;
        });
    ASSERT_EQ(shown.size(), 300u * 200u);
    EXPECT_EQ(shown[145 * 300 + 83], 0x203040u);
    EXPECT_EQ(shown[5 * 300 + 5], 0u);
  });
  const std::uint64_t need = 201ull * 2700 * 2700 * 4;
  const std::string refusal =
      fmt::format("The face needs {} MB of pictures at 3000x3000, above the budget of 1024 MB",
                  (need + (1u << 20) - 1) >> 20);
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  EXPECT_THAT(lines, Contains("warning Failed to re-prepare renderer on resize: " + refusal));
  EXPECT_THAT(lines, Contains("warning The full size background is not drawn: " + refusal));
  EXPECT_THAT(lines, Contains("warning The clock keeps its look: " + refusal));
}

// The budget's edge, through the preparation itself: 20 rotate elements and the background
// layer at 180 x 180 pixels need 21 x 129,600 bytes; a budget of exactly that prepares the face,
// one byte less refuses it.
TEST_F(ClockRendererTest, AFaceJustWithinTheBudgetIsPrepared) {
  Watchdog watchdog(280);
  pendravel::testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto state = create_renderer(ViewSource::from_svg_bytes(many_hands(20)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    auto prepare = [&](std::uint64_t budget) {
      auto [sender, receiver] = make_channel<PreparationMessage>();
      prepare_clock({std::move(sender), state->layer_svgs, state->svg,
                     state->style.metadata.elements, state->device, state->queue, state->pipelines,
                     state->window_size, state->size_factor, budget});
      Received<PreparationMessage> received = receiver.try_recv();
      EXPECT_EQ(received.status, RecvStatus::Message);
      return std::move(received.value);
    };
    const std::uint64_t need = 21ull * 180 * 180 * 4;
    std::optional<PreparationMessage> within = prepare(need);
    ASSERT_TRUE(within);
    ASSERT_TRUE(*within) << within->error();
    EXPECT_EQ((*within)->element_renderers.size(), 21u);
    EXPECT_EQ((*within)->fitted_size, (PixelSize{180, 180}));
    std::optional<PreparationMessage> above = prepare(need - 1);
    ASSERT_TRUE(above);
    ASSERT_FALSE(*above);
    EXPECT_EQ(above->error(),
              "The face needs 3 MB of pictures at 300x200, above the budget of 2 MB");
    // The set-up's own preparation runs on beside these: it must end, and let go of the device,
    // before the test does, or it would still be drawing while the process exits.
    ASSERT_TRUE(state->receiver->wait_until(std::chrono::steady_clock::now() + 240s));
  });
}

// What a style's pictures take at a size: each picture of the fitted drawing, and each glyph
// frame at the glyphs' scale, no side above the device's largest.
TEST(PictureBudget, BytesAtATargetSize) {
  PictureDemand square;
  square.drawing_width = 100;
  square.drawing_height = 100;
  square.fitted_pictures = 4;
  PictureDemand wide = square;
  wide.drawing_width = 1000;
  PictureDemand glyphs = square;
  glyphs.fitted_pictures = 0;
  glyphs.glyph_frames = {{0, 0, 10, 20}, {50, 50, 60, 60}};
  struct Case {
    const char* name;
    const PictureDemand& demand;
    PixelSize target;
    std::uint32_t max_side;
    std::uint64_t bytes;
  };
  for (const Case& c : {
           Case{"four of 540 x 540", square, {720, 540}, 8192, 4ull * 540 * 540 * 4},
           Case{"wide, not limited", wide, {9000, 900}, 9000, 4ull * 9000 * 900 * 4},
           Case{"wide, 8192 a side", wide, {9000, 900}, 8192, 4ull * 8192 * 819 * 4},
           Case{"glyphs at 5.4 a unit", glyphs, {720, 540}, 8192, (54 * 108 + 54 * 54) * 4},
           Case{"glyphs at 90 a unit, 1000 a side",
                glyphs,
                {9000, 9000},
                1000,
                (500 * 1000 + 900 * 900) * 4},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_bytes(c.demand, c.target, c.max_side), c.bytes);
  }
  EXPECT_TRUE(check_picture_budget(square, {800, 600}, {720, 540}, 8192, 4ull * 540 * 540 * 4));
  Result<void> above =
      check_picture_budget(square, {800, 600}, {720, 540}, 8192, 4ull * 540 * 540 * 4 - 1);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(), "The face needs 5 MB of pictures at 800x600, above the budget of 4 MB");
}

// No Vulkan driver: the set-up fails with the GPU layer's reason before any surface, and the
// message page shows in the window instead.
TEST_F(ClockRendererTest, WithoutADriverTheMessagePageShows) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    auto state = create_renderer(ViewSource::from_svg_bytes(std::string(windows::BUILTIN_FACE_SVG)),
                                 window, {}, clock_);
    unsetenv("VK_ICD_FILENAMES");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(),
              "Failed to find adapter: no Vulkan 1.3 driver could be loaded "
              "(VK_ERROR_INCOMPATIBLE_DRIVER)");
    auto page = MessageRenderer::create(
        window, {"The screensaver cannot run on this computer",
                 {"No graphics card is available through Vulkan, Metal or Direct3D 12.",
                  "This is usual in a virtual machine."}});
    ASSERT_TRUE(page) << page.error();
    (*page)->resize(800, 600);
    (*page)->render({});
    std::vector<uint32_t> shown = display.pixels(window->id(), 800, 600);
    EXPECT_EQ(shown, (*page)->pixels());
    // The logo's bands above the middle, the title's light grey below it.
    auto logo = pixel_box(
        shown, 800, 600, [](uint32_t p) { return pendravel::testing::blue(p) > 100; }, 0, 300);
    EXPECT_FALSE(logo.empty());
    EXPECT_GE(logo.left, 340);
    EXPECT_LE(logo.right, 460);
    auto title = pixel_box(
        shown, 800, 600, [](uint32_t p) { return p == 0xe0e0e0u; }, 300, 360);
    EXPECT_FALSE(title.empty());
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              ElementsAre(MatchesRegex("debug Using SVG content: .*"), "debug Parsing metadata...",
                          "info Found 3 clock elements in metadata",
                          MatchesRegex("debug   - hour_ring: .*"),
                          MatchesRegex("debug   - minute_ring: .*"),
                          MatchesRegex("debug   - second_ring: .*")));
}

// Creation errors before the GPU: a face with errors, files that cannot be read, formats
// without a renderer. None touches the GPU (no adapter line).
TEST_F(ClockRendererTest, CreationErrorsBeforeTheGpu) {
  Watchdog watchdog(280);
  const std::string dir = ::testing::TempDir();
  const std::string not_utf8 = dir + "/not_utf8.svg";
  {
    std::FILE* f = std::fopen(not_utf8.c_str(), "wb");
    std::fputs("<svg>\xff\xfe</svg>", f);
    std::fclose(f);
  }
  // A FIFO nobody writes to: opening it must not wait for a writer.
  const std::string fifo = fmt::format("{}/fifo-{}.svg", dir, ::getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(200, 100, [&](std::shared_ptr<shell::Window> window) {
    struct Case {
      ViewSource source;
      std::string expected;
    };
    const Case cases[] = {
        {ViewSource{ViewSource::File{dir + "/missing.svg", ClockFormat::Svg}},
         "Failed to load SVG: No such file or directory"},
        {ViewSource{ViewSource::File{not_utf8, ClockFormat::Svg}},
         "Failed to load SVG: stream did not contain valid UTF-8"},
        {ViewSource{ViewSource::File{fifo, ClockFormat::Svg}},
         fmt::format("Failed to load SVG: '{}' is not a regular file", fifo)},
        {ViewSource{ViewSource::File{dir + "/missing.SWF", ClockFormat::Swf}},
         "SWF support requires the `swf` feature"},
        {ViewSource{ViewSource::File{dir + "/missing.lottie", ClockFormat::Lottie}},
         "Lottie format not yet implemented"},
        {ViewSource::from_svg_bytes(
             R"(<svg xmlns="http://www.w3.org/2000/svg"><metadata><pendravel><rotate id="x" value="$nope +"/></pendravel></metadata></svg>)"),
         "Errors in the clock metadata:"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      auto state = create_renderer(c.source, window, {}, clock_);
      ASSERT_FALSE(state);
      EXPECT_THAT(state.error(), ::testing::StartsWith(c.expected));
    }
  });
  ::unlink(fifo.c_str());
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  EXPECT_THAT(lines, Contains(fmt::format("info Loading SVG file: {}/missing.svg", dir)));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("GPU adapter"))));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("missing.SWF"))));
}

// A face without clock elements: one layer and the badge alone; its background colour clears
// every frame.
TEST_F(ClockRendererTest, AStaticFaceWithABackgroundColour) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(400, 300, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><metadata><pendravel><option name="backgroundcolor" value="#ff8000"/></pendravel></metadata></svg>)",
        window, clock_);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->layers().size(), 1u);
    EXPECT_EQ(renderer->element_renderers().size(), 1u);
    renderer->render({});
    std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 400, 300,
        [](const std::vector<uint32_t>& p) { return !p.empty() && p[0] == 0xff8000u; });
    EXPECT_EQ(shown[0], 0xff8000u);
    EXPECT_EQ(shown[150 * 400 + 200], 0xff8000u);
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              Contains("info No clock elements found in metadata - rendering as static SVG"));
}

// A face whose hand reads $millisecond asks for frames 16 ms after the start of each frame.
TEST_F(ClockRendererTest, AnAnimatingFaceAsksForFramesSixteenMillisecondsApart) {
  Watchdog watchdog(280);
  pendravel::testing::with_window(200, 200, [&](std::shared_ptr<shell::Window> window) {
    std::string face(kRedSquare);
    face.replace(face.find("$second * 6"), 11, "$millisecond * 0.36");
    auto renderer = prepare_clock_renderer(face, window, clock_);
    ASSERT_TRUE(renderer);
    for (int i = 0; i < 3; ++i) {
      clock_->advance(7ms);
      renderer->render({12, 0, 0, static_cast<uint32_t>(i * 7)});
      EXPECT_EQ(renderer->last_frame(), clock_->now_);
      EXPECT_EQ(renderer->next_frame_due(), clock_->now_ + 16ms);
    }
  });
}

// The window goes while the renderer draws: the frame ends without a crash or a word, and so
// do the following ones; a window resized behind the renderer's back is drawn again.
TEST_F(ClockRendererTest, ASurfaceThatIsLostOrOutdated) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(400, 300, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kRedSquare, window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render({});
    // Resized behind the renderer's back: the swapchain no longer fits, and a later frame
    // shows the square again.
    XResizeWindow(display.get(), window->id(), 300, 200);
    XSync(display.get(), False);
    for (int i = 0; i < 3; ++i) renderer->render({});
    std::vector<uint32_t> shown = pendravel::testing::await_pixels(
        *renderer, display, *window, 300, 200, [](const std::vector<uint32_t>& p) {
          return !p.empty() && p[10 * 300 + 150] == 0xff0000u;
        });
    EXPECT_EQ(shown[10 * 300 + 150], 0xff0000u);

    display.destroy(window->id());
    for (int i = 0; i < 3; ++i) {
      clock_->advance(16ms);
      renderer->render({});
      EXPECT_EQ(renderer->last_frame(), clock_->now_);
    }
  });
  std::vector<std::string> warnings;
  for (const auto& r : logs.records()) {
    if (r.level >= spdlog::level::warn && r.target == kTarget) warnings.push_back(r.message);
  }
  EXPECT_THAT(warnings, IsEmpty());
}

// A show directive that hides the root element empties every layer: the first layer is no
// drawing. At start-up the preparation fails with the reason; in a restyle the old look stays.
constexpr std::string_view kHiddenRoot =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" id="root" width="100" height="100">
  <rect width="100" height="100" fill="#00ff00"/>
  <metadata><pendravel><show id="root" value="$minute == 0"/></pendravel></metadata>
</svg>)svg";

TEST_F(ClockRendererTest, AFirstLayerThatIsNoDrawing) {
  Watchdog watchdog(280);
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    clock_->local_ = {12, 0, 0, 0};
    auto renderer = prepare_clock_renderer(kHiddenRoot, window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render({12, 1, 0, 0});
    ASSERT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 1, 0, 0});
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{180, 180}));

    clock_->local_ = {12, 1, 0, 0};
    auto state =
        create_renderer(ViewSource::from_svg_bytes(std::string(kHiddenRoot)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->receiver->wait_until(std::chrono::steady_clock::now() + 120s));
    PreparationPoll poll = poll_preparation(*state);
    auto* failed = std::get_if<PreparationFailed>(&poll);
    ASSERT_NE(failed, nullptr);
    EXPECT_THAT(failed->error, ::testing::StartsWith("Layer 0 cannot be drawn: "));
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              Contains(::testing::StartsWith(
                  "warning The clock keeps its look: Layer 0 cannot be drawn: ")));
  // The layer text does not parse: the failure to draw it is the reason given, not a size.
  EXPECT_THAT(lines_of(logs, "pendravel_core::renderer::svg::layers"),
              ::testing::Not(Contains(HasSubstr("The drawing has no size"))));
}

}  // namespace
}  // namespace pendravel::renderer::svg
