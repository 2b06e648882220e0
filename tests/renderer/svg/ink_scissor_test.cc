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

// Draws as another renderer does, held to the rects it is given, and counts its draws.
class HeldElement final : public element::ElementRenderer {
 public:
  HeldElement(const element::ElementRenderer& drawn, std::vector<ScissorRect> cover)
      : drawn_(drawn), cover_(std::move(cover)) {}
  Result<void> prepare(const element::PreparationContext&) override { return {}; }
  void update(gpu::Queue&, const ClockTime&) override {}
  void draw(gpu::RenderPass& pass, const ClockTime& time) const override {
    ++draws_;
    drawn_.draw(pass, time);
  }
  ScissorRect ink_scissor(const element::DrawArea&) const override {
    ScissorRect box;
    for (const ScissorRect& r : cover_) box = union_of(box, r);
    return box;
  }
  std::vector<ScissorRect> ink_cover(const element::DrawArea&) const override { return cover_; }
  bool is_animating() const override { return false; }
  bool rotates() const override { return drawn_.rotates(); }
  int draws() const { return draws_; }

 private:
  const element::ElementRenderer& drawn_;
  std::vector<ScissorRect> cover_;
  mutable int draws_ = 0;
};

class InkScissorTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_THAT(gpu_messages_.messages(), IsEmpty()); }

  static element::DrawArea draw_area(const SvgClockRenderer& renderer) {
    return renderer.draw_area();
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

// Pixels outside every scissor rect keep the colour the target was cleared to, whatever the
// pictures hold there: the red panel's layer held to the left half of its quad, and the hand
// to two rects of its box, each drawn once per rect. The quad is where the fitting puts it in a
// window of 300 x 240 at the default size, 0.9 of the window: 216 x 216 pixels from (42, 12).
TEST_F(InkScissorTest, EachDrawIsHeldToItsScissorRects) {
  Watchdog watchdog(280);
  TestDisplay display;
  const ClockTime time{1, 2, 0, 0};
  pendravel::testing::with_window(300, 240, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = full_size(kRedSquare, window, time);
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->layers()[0]);
    const QuadRect quad = renderer->draw_area().layer_quad;
    EXPECT_EQ(fmt::format("{} {} {} {}", quad.x, quad.y, quad.width, quad.height),
              "42 12 216 216");
    LayerTextures layers;
    layers.push_back(renderer->layers()[0]);
    layers[0]->ink = InkBox{{0, 0, 0.5, 1}, {}};
    // Its left half, 108 pixels, and the pixel that the scissor's outward rounding adds.
    const ScissorRect left_half{42, 12, 109, 216};
    // The upright hand, x 48 to 52 and y 10 to 50 of the drawing's 100 units: pixels 145.68 to
    // 154.32 across and 33.6 to 120 down.
    const std::vector<ScissorRect> hand_rects = {{140, 24, 20, 20}, {140, 70, 20, 20}};
    ElementRenderers elements;
    auto held = std::make_unique<HeldElement>(*renderer->element_renderers()[0], hand_rects);
    const HeldElement& counted = *held;
    elements.push_back(std::move(held));

    const std::vector<std::byte> pixels =
        draw_offscreen(*renderer, layers, elements, time, InkScissor::On, gpu::Color{1, 0, 1, 1});
    ASSERT_EQ(pixels.size(), 300u * 240 * 4);
    EXPECT_EQ(counted.draws(), 2);
    const bool bgra = renderer->surface_config().format == gpu::TextureFormat::Bgra8Unorm ||
                      renderer->surface_config().format == gpu::TextureFormat::Bgra8UnormSrgb;
    auto inside = [](const ScissorRect& r, std::uint32_t x, std::uint32_t y) {
      return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    std::size_t wrong = 0, white = 0;
    std::string first;
    for (std::uint32_t y = 0; y < 240; ++y) {
      for (std::uint32_t x = 0; x < 300; ++x) {
        const std::byte* p = &pixels[(std::size_t{y} * 300 + x) * 4];
        const int r = std::to_integer<int>(p[bgra ? 2 : 0]);
        const int g = std::to_integer<int>(p[1]);
        const int b = std::to_integer<int>(p[bgra ? 0 : 2]);
        const bool in_hand = inside(hand_rects[0], x, y) || inside(hand_rects[1], x, y);
        const bool in_layer = inside(left_half, x, y);
        bool right;
        if (in_hand) {
          right = r == 255;  // white, the panel's red, the marker, or the hand's edge over them
          white += r == 255 && g == 255 && b == 255;
        } else if (in_layer) {
          right = r == 255 && g == 0 && b == 0;
        } else {
          right = r == 255 && g == 0 && b == 255;
        }
        if (!right && wrong++ == 0) first = fmt::format("({}, {}): {} {} {}", x, y, r, g, b);
      }
    }
    EXPECT_EQ(wrong, 0u) << "first at " << first;
    EXPECT_GT(white, 2u * 4 * 20);
  });
}

// A lamp whose second frame has a place but no ink (its rect too faint for a byte of alpha): while
// that frame shows, the lamp makes no draw at all; with the first it draws once, over its box.
TEST_F(InkScissorTest, AnElementWhoseBoxIsEmptyMakesNoDraw) {
  Watchdog watchdog(280);
  TestDisplay display;
  constexpr std::string_view kLamp =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect width="100" height="100" fill="#203040"/>
  <g id="lamp_0"><circle cx="50" cy="50" r="12" fill="#ff0000"/></g>
  <g id="lamp_1"><rect x="40" y="40" width="20" height="20" fill="#00ff00" fill-opacity="0.001"/></g>
  <metadata><pendravel><sprite id="lamp" value="$second % 2" glyphs="lamp"/></pendravel></metadata>
</svg>)svg";
  const ClockTime lit{8, 0, 10, 0}, dark{8, 0, 11, 0};
  pendravel::testing::with_window(300, 240, [&](std::shared_ptr<shell::Window> window) {
    auto renderer = full_size(kLamp, window, lit);
    ASSERT_TRUE(renderer);
    ASSERT_EQ(renderer->element_renderers().size(), 2u);  // lamp, badge
    const element::ElementRenderer& lamp = *renderer->element_renderers()[0];
    EXPECT_THAT(lamp.ink_cover(draw_area(*renderer)),
                ElementsAre(lamp.ink_scissor(draw_area(*renderer))));
    EXPECT_FALSE(lamp.ink_scissor(draw_area(*renderer)).empty());
    const std::array<ClockTime, 1> at_dark = {dark};
    expect_same_pixels_at(*renderer, at_dark);
    EXPECT_TRUE(lamp.ink_scissor(draw_area(*renderer)).empty());
    EXPECT_THAT(lamp.ink_cover(draw_area(*renderer)), IsEmpty());
  });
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
