#pragma once

// The SVG clock renderer's window tests: a real window under Xvfb, on the CPU Vulkan driver with
// the validation layer on (any validation message fails the test), read back from the X server.
// The clock time of each frame and the monotonic clock are the test's own. Here: the fixture and
// the faces more than one of the tests draw.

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

inline constexpr std::string_view kTarget = "pendravel_core::renderer::svg::renderer";

inline bool is_black(uint32_t p) {
  return pendravel::testing::red(p) < 24 && pendravel::testing::green(p) < 24 &&
         pendravel::testing::blue(p) < 24;
}

// A square drawing of 100 x 100 filled red, with a white hand that turns by the seconds.
inline constexpr std::string_view kRedSquare =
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

// A tint whose colour changes at the minute boundary, with a fade of 2000 ms: the old look
// fades out over the new one, at the opacities 1 - e / d of the monotonic clock the test sets.
inline constexpr std::string_view kMinuteColours =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g id="panel"><rect width="100" height="100" fill="#ff0000"/></g>
  <metadata><pendravel>
    <tint id="panel" from="#ff0000" value='if($minute == 0, "#ff0000", "#0000ff")' fade="2000"/>
  </pendravel></metadata>
</svg>)svg";

// The minute-boundary tint with its fade attribute replaced by `fade` (none when empty), and
// `face_attributes` on the face's metadata element.
inline std::string minute_colours(std::string_view fade, std::string_view face_attributes = "") {
  std::string face(kMinuteColours);
  face.replace(face.find(R"(fade="2000")"), 11, fade);
  face.replace(face.find("<pendravel>"), 11, fmt::format("<pendravel {}>", face_attributes));
  return face;
}

// Runs the renderer up to the swap-in of the style of 12:00:00 (set up at 11:59:59): the frame
// that starts the restyle job, then the frame that receives its result. Before that, the first
// frames' full-size background is in place.
inline void swap_in_noon_style(SvgClockRenderer& renderer, FakeClock& clock) {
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

// A square drawing of 100 x 100 with `count` rotate elements, nothing drawable between them.
inline std::string many_hands(int count) {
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

// Layers and elements drawn over the renderer's draw area as a frame draws them, into a
// texture of the surface's size and format cleared to `clear`, read back.
inline std::vector<std::byte> draw_offscreen(const SvgClockRenderer& renderer,
                                             const LayerTextures& layers,
                                             const ElementRenderers& elements,
                                             const ClockTime& time, InkScissor scissor,
                                             const gpu::Color& clear) {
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
  draw_clock(**encoder, *view, *renderer.pipelines(), clear, layers, elements, time,
             renderer.draw_area(), scissor);
  auto commands = (*encoder)->finish();
  EXPECT_TRUE(commands) << commands.error();
  if (!commands || !renderer.queue()->submit(*commands)) return {};
  auto pixels = renderer.queue()->read_texture(**texture);
  EXPECT_TRUE(pixels) << pixels.error();
  return pixels ? *pixels : std::vector<std::byte>{};
}

// The renderer's own layers and elements so drawn.
inline std::vector<std::byte> draw_offscreen(const SvgClockRenderer& renderer,
                                             const ClockTime& time, InkScissor scissor) {
  return draw_offscreen(renderer, renderer.layers(), renderer.element_renderers(), time, scissor,
                        gpu::Color{0.1, 0.2, 0.3, 1});
}

// Both draws, compared: the same bytes, and more than the clear colour in them.
inline void expect_same_pixels(const SvgClockRenderer& renderer, const ClockTime& time) {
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

}  // namespace pendravel::renderer::svg
