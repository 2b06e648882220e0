// Draws held to their pictures' ink change no pixel: whole clocks prepared in a real window
// (under Xvfb, on the CPU Vulkan driver with validation on) are drawn offscreen with and
// without the scissor and read back, byte for byte.

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "renderer/ring_cover.h"
#include "renderer/svg/element/glyph.h"
// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

// A drawing wider than high with a background box, a two-frame lamp drawn where it stands, an
// arm turned about a point off the middle and near the edge, and digits that fade at a marker.
constexpr std::string_view kMixedFace =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <rect x="20" y="20" width="60" height="40" fill="#204080"/>
  <g id="lamp_0"><circle cx="250" cy="40" r="12" fill="#ff0000"/></g>
  <g id="lamp_1"><circle cx="250" cy="40" r="12" fill="#00ff00" opacity="0.5"/></g>
  <g id="arm"><rect x="200" y="120" width="90" height="6" fill="#ffffff"/></g>
  <rect x="150" y="150" width="20" height="20" fill="#808000" opacity="0.7"/>
  <rect id="slot" x="40" y="120" width="30" height="50" fill="none"/>
  <g id="digit_0"><rect x="0" y="0" width="20" height="40" fill="#ffcc00"/></g>
  <g id="digit_1"><rect x="0" y="5" width="6" height="30" fill="#00ccff"/></g>
  <metadata><pendravel>
    <sprite id="lamp" value="$second % 2" glyphs="lamp"/>
    <rotate id="arm" value="$second * 47 + 30" center-x="205" center-y="123"/>
    <sprite id="digit" value="$second % 2" glyphs="digit" at="slot" fade="4000"/>
  </pendravel></metadata>
</svg>)svg";

// A drawing twice as wide as high with a background box, and three pictures turning about
// points off its middle: a ring with a gap about (280, 110), a tick between 62 and 84 units out
// from the same point, and a hand whose ink reaches its pivot (130, 80).
constexpr std::string_view kWideRings =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200">
  <rect x="10" y="150" width="120" height="40" fill="#403020"/>
  <g id="ring"><path d="M280 51.5A58.5 58.5 0 1 1 270 52.36" fill="none" stroke="#e0c060"
    stroke-width="13"/></g>
  <g id="tick"><rect x="277" y="26" width="6" height="22" fill="#60e0c0"/></g>
  <g id="hand"><rect x="127" y="30" width="6" height="52" fill="#ffffff"/></g>
  <metadata><pendravel>
    <rotate id="ring" value="$second * 6" center-x="280" center-y="110"/>
    <rotate id="tick" value="$second * 6 + 100" center-x="280" center-y="110"/>
    <rotate id="hand" value="$minute * 6 + $second * 0.1" center-x="130" center-y="80"/>
  </pendravel></metadata>
</svg>)svg";

class InkScissorTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(gpu_messages_.messages(), IsEmpty()); }

  static element::DrawArea draw_area(const SvgClockRenderer& renderer) {
    const gpu::SurfaceConfiguration& config = renderer.surface_config();
    return element::DrawArea{layer_quad_rect(renderer.fitted_size(), {config.width, config.height}),
                             config.width, config.height};
  }

  // The pixels the element's draw is held to, and the whole target.
  static std::uint64_t scissor_area(const SvgClockRenderer& renderer, std::size_t element) {
    const ScissorRect rect =
        renderer.element_renderers()[element]->ink_scissor(draw_area(renderer));
    return std::uint64_t{rect.width} * rect.height;
  }

  // The element's cover, checked against its one box: disjoint rects inside it.
  static std::vector<ScissorRect> checked_cover(const SvgClockRenderer& renderer,
                                                std::size_t element) {
    const element::ElementRenderer& drawn = *renderer.element_renderers()[element];
    const ScissorRect box = drawn.ink_scissor(draw_area(renderer));
    const std::vector<ScissorRect> cover = drawn.ink_cover(draw_area(renderer));
    for (std::size_t i = 0; i < cover.size(); ++i) {
      const ScissorRect& r = cover[i];
      EXPECT_TRUE(r.x >= box.x && r.y >= box.y && r.x + r.width <= box.x + box.width &&
                  r.y + r.height <= box.y + box.height)
          << element << " rect " << i;
      for (std::size_t j = 0; j < i; ++j) {
        const ScissorRect& o = cover[j];
        EXPECT_TRUE(r.x >= o.x + o.width || o.x >= r.x + r.width || r.y >= o.y + o.height ||
                    o.y >= r.y + r.height)
            << element << " rects " << j << " and " << i;
      }
    }
    return cover;
  }

  static std::uint64_t area_of(const std::vector<ScissorRect>& rects) {
    std::uint64_t area = 0;
    for (const ScissorRect& r : rects) area += std::uint64_t{r.width} * r.height;
    return area;
  }

  // The ring of a rotate element in the target's pixels.
  static TargetRing target_ring(const SvgClockRenderer& renderer, std::size_t element) {
    const auto* rotate =
        dynamic_cast<const element::RotateRenderer*>(renderer.element_renderers()[element].get());
    EXPECT_TRUE(rotate) << element;
    if (!rotate) return {};
    return ring_in_target(rotate->ink_ring(), rotate->pivot_uv().x, rotate->pivot_uv().y,
                          rotate->aspect(), draw_area(renderer).layer_quad);
  }

  // Prepares the face in the window and runs it up to its full-size pictures.
  std::unique_ptr<SvgClockRenderer> full_size(std::string_view face,
                                              std::shared_ptr<shell::Window> window,
                                              const ClockTime& time) {
    clock_->local_ = time;
    auto renderer = prepare_clock_renderer(face, std::move(window), clock_);
    if (!renderer) return nullptr;
    renderer->render(time);
    pendravel::testing::wait_for_jobs(*renderer);
    clock_->advance(1s);
    renderer->render(time);
    EXPECT_FALSE(renderer->has_full_size_job());
    return renderer;
  }

  // Draws at each time with and without the scissor and compares.
  static void expect_same_pixels_at(SvgClockRenderer& renderer, std::span<const ClockTime> times) {
    for (const ClockTime& time : times) {
      SCOPED_TRACE(fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second));
      for (auto& element : renderer.element_renderers()) element->update(*renderer.queue(), time);
      expect_same_pixels(renderer, time);
    }
  }

  pendravel::testing::GpuMessages gpu_messages_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST(LayerQuadRect, TheLayerQuadInWindowPixels) {
  auto text = [](const QuadRect& r) {
    return fmt::format("{} {} {} {}", r.x, r.y, r.width, r.height);
  };
  EXPECT_EQ(text(layer_quad_rect({540, 540}, {800, 600})), "130 30 540 540");
  EXPECT_EQ(text(layer_quad_rect({1728, 972}, {1920, 1080})), "96 54 1728 972");
  EXPECT_EQ(text(layer_quad_rect({2, 3}, {0, 0})), "-0.5 -1 2 3");
}

TEST_F(InkScissorTest, TheBuiltInFaceDrawsTheSamePixelsWithThePreviewAndAtFullSize) {
  Watchdog watchdog(280);
  TestDisplay display;
  const ClockTime time{10, 8, 30, 0};
  clock_->local_ = time;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(windows::BUILTIN_FACE_SVG, window, clock_);
    ASSERT_TRUE(renderer);
    // The layer under the rings is transparent: its draw touches nothing.
    ASSERT_TRUE(renderer->layers()[0]);
    EXPECT_TRUE(renderer->layers()[0]->ink.empty());
    {
      SCOPED_TRACE("preview");
      for (auto& element : renderer->element_renderers()) element->update(*renderer->queue(), time);
      expect_same_pixels(*renderer, time);
    }
    renderer->render(time);
    pendravel::testing::wait_for_jobs(*renderer);
    clock_->advance(1s);
    renderer->render(time);
    ASSERT_FALSE(renderer->has_full_size_job());
    SCOPED_TRACE("full size");
    expect_same_pixels(*renderer, time);
    // The hour ring is held to its own box, well inside the window.
    EXPECT_LT(scissor_area(*renderer, 0), 800u * 600u / 3);
  });
}

TEST_F(InkScissorTest, ASpriteATurnOffTheMiddleAndAGlyphFadeDrawTheSamePixels) {
  Watchdog watchdog(280);
  TestDisplay display;
  const ClockTime even{9, 30, 20, 0};
  const ClockTime odd{9, 30, 21, 0};
  clock_->local_ = even;
  pendravel::testing::with_window(640, 360, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = prepare_clock_renderer(kMixedFace, window, clock_);
    ASSERT_TRUE(renderer);
    {
      // The layers a third of their size, stretched over the quad: each texel reaches three
      // pixels, and the scissor must still hold all its filtering reaches.
      SCOPED_TRACE("preview");
      for (auto& element : renderer->element_renderers()) element->update(*renderer->queue(), even);
      expect_same_pixels(*renderer, even);
    }
    renderer->render(even);
    pendravel::testing::wait_for_jobs(*renderer);
    clock_->advance(1s);
    renderer->render(even);
    ASSERT_FALSE(renderer->has_full_size_job());
    ASSERT_EQ(renderer->element_renderers().size(), 4u);  // lamp, arm, digit, badge
    {
      SCOPED_TRACE("second 20");
      expect_same_pixels(*renderer, even);
    }

    // The digit changes: its fade runs on the monotonic clock for four seconds; a second into it
    // both digits show.
    renderer->render(odd);
    std::this_thread::sleep_for(1s);
    for (auto& element : renderer->element_renderers()) element->update(*renderer->queue(), odd);
    const auto* digit =
        dynamic_cast<const element::GlyphRenderer*>(renderer->element_renderers()[2].get());
    ASSERT_TRUE(digit);
    EXPECT_TRUE(digit->fading());
    {
      SCOPED_TRACE("second 21, fading");
      expect_same_pixels(*renderer, odd);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LT(scissor_area(*renderer, i), 640u * 360u / 2) << i;
      }
    }

    // Back to the wide digit while the fade runs: a new fade from the narrow digit, whose ink
    // the wide one's reaches far beyond.
    const ClockTime even_again{9, 30, 22, 0};
    renderer->render(even_again);
    std::this_thread::sleep_for(1s);
    for (auto& element : renderer->element_renderers()) {
      element->update(*renderer->queue(), even_again);
    }
    EXPECT_TRUE(digit->fading());
    EXPECT_EQ(digit->fade_from(), 1u);
    EXPECT_EQ(digit->current(), 0u);
    SCOPED_TRACE("second 22, fading from the narrow digit to the wide one");
    expect_same_pixels(*renderer, even_again);
  });
}

TEST_F(InkScissorTest, TheBuiltInFaceDrawsTheSamePixelsOverItsRingsCoversAtSeveralAngles) {
  Watchdog watchdog(280);
  TestDisplay display;
  // At 733 x 517 the drawing is fitted into 465 x 465 pixels about a pivot at (366.5, 258.5):
  // the hour band's ink comes to 91.61 pixels of it, the others' to 144.87 and 198.09.
  const std::array<ClockTime, 4> times = {ClockTime{10, 8, 30, 0}, ClockTime{3, 47, 13, 0},
                                          ClockTime{7, 22, 51, 0}, ClockTime{0, 0, 0, 0}};
  pendravel::testing::with_window(733, 517, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = full_size(windows::BUILTIN_FACE_SVG, window, times[0]);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(renderer->element_renderers().size(), 4u);  // three bands, badge
    for (std::size_t band = 0; band < 3; ++band) {
      SCOPED_TRACE(fmt::format("band {}", band));
      const TargetRing ring = target_ring(*renderer, band);
      // A hole with no whole-pixel edges, drawn around.
      EXPECT_GT(ring.inner_x, 50);
      EXPECT_GT(std::abs(ring.inner_x - std::round(ring.inner_x)), 0.05);
      const std::vector<ScissorRect> cover = checked_cover(*renderer, band);
      EXPECT_GT(cover.size(), 16u);
      EXPECT_LT(area_of(cover), scissor_area(*renderer, band) * 6 / 10);
    }
    expect_same_pixels_at(*renderer, times);
  });
}

TEST_F(InkScissorTest, AWideFaceTurningOffItsMiddleDrawsTheSamePixelsOverItsCovers) {
  Watchdog watchdog(280);
  TestDisplay display;
  const std::array<ClockTime, 3> times = {ClockTime{9, 30, 20, 0}, ClockTime{9, 41, 37, 0},
                                          ClockTime{9, 55, 8, 0}};
  pendravel::testing::with_window(640, 360, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = full_size(kWideRings, window, times[0]);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(renderer->element_renderers().size(), 4u);  // ring, tick, hand, badge
    // The ring and the tick sweep rings about a pivot right of the middle; the hand's ink
    // reaches its pivot, so it keeps its one box.
    for (std::size_t turning = 0; turning < 2; ++turning) {
      SCOPED_TRACE(fmt::format("element {}", turning));
      EXPECT_GT(target_ring(*renderer, turning).pivot_x, 640.0 / 2 + 40);
      const std::vector<ScissorRect> cover = checked_cover(*renderer, turning);
      EXPECT_GT(cover.size(), 8u);
      EXPECT_LT(area_of(cover), scissor_area(*renderer, turning) * 8 / 10);
    }
    EXPECT_EQ(target_ring(*renderer, 2).inner_x, 0);
    EXPECT_THAT(checked_cover(*renderer, 2),
                ElementsAre(renderer->element_renderers()[2]->ink_scissor(draw_area(*renderer))));
    expect_same_pixels_at(*renderer, times);
  });
}

TEST_F(InkScissorTest, AHandWhoseInkReachesItsPivotKeepsItsOneBox) {
  Watchdog watchdog(280);
  TestDisplay display;
  const std::array<ClockTime, 3> times = {ClockTime{1, 2, 0, 0}, ClockTime{1, 2, 17, 0},
                                          ClockTime{1, 2, 44, 0}};
  pendravel::testing::with_window(300, 240, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = full_size(kRedSquare, window, times[0]);
    ASSERT_TRUE(renderer);
    const std::vector<ScissorRect> cover = checked_cover(*renderer, 0);
    EXPECT_THAT(cover,
                ElementsAre(renderer->element_renderers()[0]->ink_scissor(draw_area(*renderer))));
    EXPECT_LT(area_of(cover), 300u * 240u / 2);
    expect_same_pixels_at(*renderer, times);
  });
}

}  // namespace
}  // namespace pendravel::renderer::svg
