// A new window size and the full-size background in a real window: the preview at once, the
// jobs on the next frame, sizes beyond the device and above the picture budget.

#include "renderer/svg/element/badge.h"
// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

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

// A square drawing of 100 x 100 with `count` rotate hands and a digit of two glyphs, a wide one
// and a narrow one, at a marker low on the left.
std::string hands_and_a_digit(int count) {
  std::string groups, elements;
  for (int i = 0; i < count; ++i) {
    groups += fmt::format(
        R"(<g id="h{}"><rect x="49" y="10" width="2" height="40" fill="#fff"/></g>)", i);
    elements += fmt::format(R"(<rotate id="h{}" value="$second * 6 + {}"/>)", i, i);
  }
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
      R"(<rect width="100" height="100" fill="#203040"/>{})"
      R"(<rect id="slot" x="10" y="75" width="20" height="20" fill="none"/>)"
      R"(<g id="dg_0"><rect width="12" height="16" fill="#ffcc00"/></g>)"
      R"(<g id="dg_1"><rect width="4" height="16" fill="#00ccff"/></g>)"
      R"(<metadata><pendravel>{}<sprite id="digit" value="$second % 2" glyphs="dg" at="slot"/>)"
      R"(</pendravel></metadata></svg>)",
      groups, elements);
}

// The window grows from 400 x 300 to 1600 x 1200, where 240 hands need more than the picture
// budget: the resize prepares no element renderer again, so the digit's and the badge's quads,
// laid out at 400 x 300 in clip space, are stretched over the larger window. Their scissors
// follow the quads drawn: the pixels are those of draws without a scissor, the badge and the
// digit included.
TEST_F(ClockRendererTest, AResizeWithoutANewPrepareKeepsEveryScissorOnItsQuad) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  const ClockTime time{12, 0, 7, 0};
  clock_->local_ = time;
  pendravel::testing::with_window(400, 300, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(hands_and_a_digit(240), window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render(time);
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render(time);
    ASSERT_EQ(renderer->element_renderers().size(), 242u);  // the hands, the digit, the badge
    const auto* badge =
        dynamic_cast<const element::BadgeRenderer*>(renderer->element_renderers().back().get());
    ASSERT_TRUE(badge && badge->rect());
    const element::GlyphRect prepared_at_400 = *badge->rect();

    XResizeWindow(display.get(), window->id(), 1600, 1200);
    XSync(display.get(), False);
    renderer->resize(1600, 1200);
    ASSERT_EQ(renderer->surface_config().width, 1600u);
    EXPECT_EQ(*badge->rect(), prepared_at_400);  // not prepared again
    for (auto& element : renderer->element_renderers()) element->update(*renderer->queue(), time);
    expect_same_pixels(*renderer, time);
    // The badge's scissor lies where its quad lands now: four times as far from the corner.
    const ScissorRect held = badge->ink_scissor(renderer->draw_area());
    EXPECT_FALSE(held.empty());
    EXPECT_GE(held.x + held.width, 4u * static_cast<std::uint32_t>(prepared_at_400.x));
    EXPECT_GE(held.y + held.height, 4u * static_cast<std::uint32_t>(prepared_at_400.y));
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              Contains(MatchesRegex("warning Failed to re-prepare renderer on resize: The face "
                                    "needs [0-9]+ MB of pictures at 1600x1200, above the budget "
                                    "of 1024 MB")));
}

}  // namespace
}  // namespace pendravel::renderer::svg
