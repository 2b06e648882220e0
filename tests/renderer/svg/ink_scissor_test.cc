// Draws held to their pictures' ink change no pixel: whole clocks prepared in a real window
// (under Xvfb, on the CPU Vulkan driver with validation on) are drawn offscreen with and
// without the scissor and read back, byte for byte.

#include <fmt/format.h>

#include <thread>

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

class InkScissorTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(gpu_messages_.messages(), IsEmpty()); }

  // The pixels the element's draw is held to, and the whole target.
  static std::uint64_t scissor_area(const SvgClockRenderer& renderer, std::size_t element) {
    const gpu::SurfaceConfiguration& config = renderer.surface_config();
    const element::DrawArea area{
        layer_quad_rect(renderer.fitted_size(), {config.width, config.height}), config.width,
        config.height};
    const ScissorRect rect = renderer.element_renderers()[element]->ink_scissor(area);
    return std::uint64_t{rect.width} * rect.height;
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

}  // namespace
}  // namespace pendravel::renderer::svg
