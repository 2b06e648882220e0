// The style check and the restyle job in a real window: a new look swapped in, cross-faded or
// at once, and a restyle that fails.

// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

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

}  // namespace
}  // namespace pendravel::renderer::svg
