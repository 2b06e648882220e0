// The SVG clock renderer drawing frames: the whole road to the first frames, the layer quad,
// the cross-fade's opacity, a static face, the frame pacing and a lost surface.

#include <cstring>

// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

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

TEST(LayerQuad, CoversTheFittedDrawingAndADrawingSizeOfZeroCountsAsOne) {
  auto text = [](const ClipQuad& quad) {
    const auto bytes = quad_vertices(quad);
    std::array<float, 20> q;
    std::memcpy(q.data(), bytes.data(), bytes.size());
    std::string out;
    for (float f : q) out += ::pendravel::svg::bounds_number_text(f) + " ";
    return out;
  };
  EXPECT_EQ(text(layer_quad({540, 540}, {800, 600})),
            "-0.675 -0.9 0 0 1 0.675 -0.9 0 1 1 0.675 0.9 0 1 0 -0.675 0.9 0 0 0 ");
  EXPECT_EQ(text(layer_quad({2, 3}, {0, 0})), "-2 -3 0 0 1 2 -3 0 1 1 2 3 0 1 0 -2 3 0 0 0 ");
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

}  // namespace
}  // namespace pendravel::renderer::svg
