#pragma once

// The loading indicator: while the clock is prepared, a static arc between two open circles
// that turn in opposite directions, on a near-black background. Each frame fills the two angles
// into an SVG template, rasterises it at the window's size and draws it with the Static
// Pipeline, at most one frame every 16 ms. Event-loop thread only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/picture_size.h"

namespace pendravel::renderer::svg {

inline constexpr std::string_view kLoadingLogTarget = "pendravel_core::renderer::svg::loading";

// The pacing of the frames.
inline constexpr std::chrono::nanoseconds kLoadingFrameInterval{16'000'000};

struct LoadingIndicator {
  // When the latest frame was presented, or was tried and could not be made; absent before the
  // first.
  std::optional<std::chrono::steady_clock::time_point> last_frame;
  // The window's inner size in physical pixels at set-up.
  PixelSize size;
  std::shared_ptr<platform::gpu::Device> device;
  std::shared_ptr<platform::gpu::Queue> queue;
  std::shared_ptr<platform::gpu::Surface> surface;
  std::shared_ptr<const PipelineSet> pipelines;
  // When the indicator was made; the animation counts from it.
  std::chrono::steady_clock::time_point start;
  // The monotonic clock it reads (steady_clock::now; tests give their own).
  element::MonotonicClock clock = element::system_monotonic_clock();
  // The largest picture side the device takes (from the device at creation): a larger window
  // gets a picture made at the largest size that fits (shrink_to_side), drawn over the same
  // place.
  std::uint32_t max_picture_side = 0;
  // Why frames could not be made so far, each warned of once.
  std::set<std::string> warned_reasons;

  // An indicator whose animation starts now (by the clock).
  static LoadingIndicator create(std::shared_ptr<platform::gpu::Device> device,
                                 std::shared_ptr<platform::gpu::Queue> queue,
                                 std::shared_ptr<platform::gpu::Surface> surface,
                                 std::shared_ptr<const PipelineSet> pipelines, PixelSize size,
                                 element::MonotonicClock clock = element::system_monotonic_clock());
};

// Draws and presents one frame, unless the previous one is less than 16 ms old or the surface
// gives no frame (skipped without a trace). Logs "Loading indicator frame presented" at debug
// level and sets last_frame when it presents. A frame that cannot be made (a window of no area,
// a GPU error) counts as drawn for the pacing: last_frame is set
// all the same, and "Loading indicator frame is not drawn: {}" is warned once per reason.
void draw_loading_indicator(LoadingIndicator& indicator);

// Steps of a frame after the pacing: rasterises the frame's picture for `elapsed` since the
// start, writes the quad into the pipeline set's vertex buffer, uploads the picture ("Loading
// Indicator") and records and submits the pass "Loading Render Pass" (encoder "Loading
// Encoder") that clears target and draws it. Presenting is the caller's. Errors: the
// rasteriser's size error and the GPU layer's.
[[nodiscard]] Result<void> draw_loading_frame(
    const LoadingIndicator& indicator, const std::shared_ptr<platform::gpu::TextureView>& target,
    std::chrono::nanoseconds elapsed);

// The middle circle's angle in degrees, e after the start: 0 for the first 0.3 s, then a full
// eased turn every 2.2 s.
float loading_angle(std::chrono::nanoseconds elapsed);

// The SVG text of a frame: the middle circle turned by angle, the outer one by -angle.
std::string loading_svg(float angle);

// The shortest decimal text that reads back as the same 32-bit float, without an exponent:
// "0", "-0", "180", "12.5".
std::string loading_angle_text(float angle);

// The quad of a picture of picture_width x picture_height shown at its own pixel size in the
// middle of a window of `size` (a side of 0 counts as 1): x from -sx to sx, y from -sy to sy.
std::array<std::byte, kQuadVertexBytes> loading_quad_vertices(std::uint32_t picture_width,
                                                              std::uint32_t picture_height,
                                                              PixelSize size);

// The template's text, with the placeholders {MIDDLE} and {OUTER}.
extern const std::string_view kLoadingTemplate;

}  // namespace pendravel::renderer::svg
