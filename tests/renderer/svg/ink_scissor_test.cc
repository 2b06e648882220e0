// Draws held to their pictures' ink change no pixel: whole clocks prepared in a real window
// (under Xvfb, on the CPU Vulkan driver with validation on) are drawn offscreen with and
// without the scissor and read back, byte for byte.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "builtin_face.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_support.h"

namespace pendravel::renderer::svg {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using pendravel::testing::FakeClock;
using pendravel::testing::prepare_clock_renderer;
using shell::testing::TestDisplay;
using shell::testing::Watchdog;
using ::testing::IsEmpty;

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

  // The renderer's layers and elements drawn as a frame draws them, into a texture of the
  // surface's size and format, read back.
  static std::vector<std::byte> draw_offscreen(const SvgClockRenderer& renderer,
                                               const ClockTime& time, InkScissor scissor) {
    const gpu::SurfaceConfiguration& config = renderer.surface_config();
    gpu::TextureDescriptor desc;
    desc.label = "Ink Test Target";
    desc.size = {config.width, config.height, 1};
    desc.format = config.format;
    desc.usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc;
    auto texture = renderer.device()->create_texture(desc);
    EXPECT_TRUE(texture) << texture.error();
    auto view = (*texture)->create_view();
    auto encoder = renderer.device()->create_command_encoder({"Ink Test Encoder"});
    if (!texture || !view || !encoder) return {};
    const element::DrawArea area{
        layer_quad_rect(renderer.fitted_size(), {config.width, config.height}), config.width,
        config.height};
    draw_clock(**encoder, *view, *renderer.pipelines(), gpu::Color{0.1, 0.2, 0.3, 1},
               renderer.layers(), renderer.element_renderers(), time, area, scissor);
    auto commands = (*encoder)->finish();
    EXPECT_TRUE(commands) << commands.error();
    if (!commands || !renderer.queue()->submit(*commands)) return {};
    auto pixels = renderer.queue()->read_texture(**texture);
    EXPECT_TRUE(pixels) << pixels.error();
    return pixels ? *pixels : std::vector<std::byte>{};
  }

  // Both draws, compared: the same bytes, and more than the clear colour in them.
  static void expect_same_pixels(const SvgClockRenderer& renderer, const ClockTime& time) {
    const std::vector<std::byte> whole = draw_offscreen(renderer, time, InkScissor::Off);
    const std::vector<std::byte> held = draw_offscreen(renderer, time, InkScissor::On);
    const gpu::SurfaceConfiguration& config = renderer.surface_config();
    ASSERT_EQ(whole.size(), std::size_t{config.width} * config.height * 4);
    ASSERT_EQ(held.size(), whole.size());
    std::size_t differing = 0;
    std::size_t first = whole.size();
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (whole[i] == held[i]) continue;
      if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at pixel (" << first / 4 % config.width << ", "
                             << first / 4 / config.width << ")";
    std::size_t drawn = 0;
    for (std::size_t i = 0; i + 3 < whole.size(); i += 4) {
      drawn += whole[i] != whole[0] || whole[i + 1] != whole[1] || whole[i + 2] != whole[2];
    }
    EXPECT_GT(drawn, std::size_t{config.width} * config.height / 100);
  }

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
    SCOPED_TRACE("second 21, fading");
    expect_same_pixels(*renderer, odd);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LT(scissor_area(*renderer, i), 640u * 360u / 2) << i;
  });
}

}  // namespace
}  // namespace pendravel::renderer::svg
