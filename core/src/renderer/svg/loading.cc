#include "renderer/svg/loading.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "svg/raster.h"

namespace pendravel::renderer::svg {
namespace {

namespace gpu = platform::gpu;

constexpr std::string_view kMiddle = "{MIDDLE}";
constexpr std::string_view kOuter = "{OUTER}";

// Seconds as a 32-bit float: the sub-second nanoseconds / 1e9 plus the whole seconds.
float seconds_f32(std::chrono::nanoseconds duration) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto rest = duration - whole;
  return static_cast<float>(rest.count()) / 1'000'000'000.0f + static_cast<float>(whole.count());
}

// The easing curve, a cubic Bézier from (0, 0) to (1, 1) with control points (0.55, 0) and
// (0.45, 1).
float ease_x(float s) {
  const float r = 1.0f - s;
  return 3.0f * r * r * s * 0.55f + 3.0f * r * s * s * 0.45f + s * s * s;
}
float ease_y(float s) {
  const float r = 1.0f - s;
  return 3.0f * r * s * s + s * s * s;
}

void replace_first(std::string& text, std::string_view placeholder, std::string_view value) {
  if (std::size_t at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// Three bands around the drawing's centre (202.08, 174.97), each a ring sector of circular
// arcs (cubic curves of at most a quarter turn each) with its ends cut along the radius:
// the middle circle, radii 129.88 to 158.75, from 0° to 270° clockwise; the central arc, 86.59
// to 115.45, from 45° to 315°; the outer circle, 173.17 to 202.03, from 330° through 0° to 240°.
const std::string_view kLoadingTemplate =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1300 1300">)svg"
    R"svg(<g transform="translate(447.92 475.03)" fill-rule="evenodd">)svg"
    R"svg(<g transform="rotate({MIDDLE} 202.08 174.97)"><path fill="#0F98B7" d="M360.83 174.97 C360.83 262.65 289.76 333.72 202.08 333.72 C114.4 333.72 43.33 262.65 43.33 174.97 C43.33 87.29 114.4 16.22 202.08 16.22 L202.08 45.09 C130.35 45.09 72.2 103.24 72.2 174.97 C72.2 246.7 130.35 304.85 202.08 304.85 C273.81 304.85 331.96 246.7 331.96 174.97 Z"/></g>)svg"
    R"svg(<path fill="#00C0E8" d="M283.72 256.61 C238.63 301.69 165.53 301.69 120.44 256.61 C75.36 211.52 75.36 138.42 120.44 93.33 C165.53 48.25 238.63 48.25 283.72 93.33 L263.31 113.74 C229.49 79.93 174.67 79.93 140.85 113.74 C107.04 147.56 107.04 202.38 140.85 236.2 C174.67 270.01 229.49 270.01 263.31 236.2 Z"/>)svg"
    R"svg(<g transform="rotate({OUTER} 202.08 174.97)"><path fill="#1C7592" d="M377.04 73.95 C432.83 170.58 399.72 294.14 303.09 349.93 C206.47 405.72 82.91 372.61 27.12 275.98 C-28.67 179.36 4.44 55.8 101.07 0.01 L115.5 25 C32.67 72.82 4.29 178.73 52.11 261.55 C99.93 344.38 205.84 372.76 288.66 324.94 C371.49 277.12 399.87 171.21 352.05 88.38 Z"/></g>)svg"
    R"svg(</g></svg>)svg";

LoadingIndicator LoadingIndicator::create(std::shared_ptr<gpu::Device> device,
                                          std::shared_ptr<gpu::Queue> queue,
                                          std::shared_ptr<gpu::Surface> surface,
                                          std::shared_ptr<const PipelineSet> pipelines,
                                          PixelSize size, element::MonotonicClock clock) {
  LoadingIndicator indicator;
  indicator.size = size;
  indicator.device = std::move(device);
  indicator.queue = std::move(queue);
  indicator.surface = std::move(surface);
  indicator.pipelines = std::move(pipelines);
  indicator.max_picture_side = ::pendravel::renderer::max_picture_side(*indicator.device);
  indicator.start = clock();
  indicator.clock = std::move(clock);
  return indicator;
}

float loading_angle(std::chrono::nanoseconds elapsed) {
  if (elapsed < std::chrono::milliseconds(300)) return 0.0f;
  const float t = seconds_f32(elapsed - std::chrono::milliseconds(300));
  const float p = std::fmod(t, 2.2f) / 2.2f;
  float lo = 0.0f;
  float hi = 1.0f;
  for (int i = 0; i < 30; ++i) {
    const float mid = (lo + hi) * 0.5f;
    if (ease_x(mid) < p) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 360.0f * ease_y((lo + hi) * 0.5f);
}

std::string loading_angle_text(float angle) {
  // Fixed notation without a precision is the shortest text that reads back as the same
  // float, never with an exponent.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, angle, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string loading_svg(float angle) {
  std::string text(kLoadingTemplate);
  replace_first(text, kMiddle, loading_angle_text(angle));
  replace_first(text, kOuter, loading_angle_text(-angle));
  return text;
}

std::array<std::byte, kQuadVertexBytes> loading_quad_vertices(std::uint32_t picture_width,
                                                              std::uint32_t picture_height,
                                                              PixelSize size) {
  const float sx =
      static_cast<float>(picture_width) / static_cast<float>(size.width == 0 ? 1 : size.width);
  const float sy =
      static_cast<float>(picture_height) / static_cast<float>(size.height == 0 ? 1 : size.height);
  return quad_vertices(ClipQuad{.left = -sx, .bottom = -sy, .right = sx, .top = sy});
}

Result<void> draw_loading_frame(const LoadingIndicator& indicator,
                                const std::shared_ptr<gpu::TextureView>& target,
                                std::chrono::nanoseconds elapsed) {
  // The quad is measured against the box the picture is fitted into, so a picture made smaller
  // than the window covers the same part of it, only softer.
  const PixelSize box = shrink_to_side(indicator.size, indicator.max_picture_side);
  // The template always parses; only a window too small or too large for a picture fails.
  const ::pendravel::svg::Pixmap picture = PENDRAVEL_TRY(
      ::pendravel::svg::render_svg(loading_svg(loading_angle(elapsed)), box.width, box.height));
  const PipelineSet& pipelines = *indicator.pipelines;
  const auto quad = loading_quad_vertices(picture.width(), picture.height(), box);
  PENDRAVEL_TRY_VOID(indicator.queue->write_buffer(*pipelines.vertex_buffer, 0, quad));
  // The indicator is drawn without a scissor, so its picture is not scanned for ink.
  const TextureBinding texture = PENDRAVEL_TRY(try_create_texture_bind_group(
      *indicator.device, *indicator.queue, picture, "Loading Indicator", InkBox{}));
  std::shared_ptr<gpu::CommandEncoder> encoder =
      PENDRAVEL_TRY(indicator.device->create_command_encoder({"Loading Encoder"}));
  {
    gpu::RenderPassDescriptor desc;
    desc.label = "Loading Render Pass";
    desc.color_attachments = {
        {target, gpu::LoadOp::Clear, {0.008, 0.008, 0.01, 1.0}, gpu::StoreOp::Store}};
    gpu::RenderPass pass = encoder->begin_render_pass(desc);
    pass.set_vertex_buffer(0, pipelines.vertex_buffer);
    pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
    pass.set_pipeline(pipelines.static_pipeline);
    pass.set_bind_group(0, texture.bind_group);
    pass.draw_indexed(6, 1, 0, 0, 0);
    pass.end();
  }
  std::shared_ptr<gpu::CommandBuffer> commands = PENDRAVEL_TRY(encoder->finish());
  return indicator.queue->submit(commands);
}

void draw_loading_indicator(LoadingIndicator& indicator) {
  const auto now = indicator.clock();
  if (indicator.last_frame && now - *indicator.last_frame < kLoadingFrameInterval) return;
  auto frame = indicator.surface->get_current_texture();
  if (!frame) return;
  spdlog::logger& logger = log::target(kLoadingLogTarget);
  Result<void> drawn = [&]() -> Result<void> {
    std::shared_ptr<gpu::TextureView> view = PENDRAVEL_TRY(frame->texture->create_view());
    return draw_loading_frame(indicator, view, now - indicator.start);
  }();
  if (!drawn) {
    // The same failure comes back at every attempt (the size is fixed for the indicator's
    // life): it waits for the next frame's turn, and its warning is not repeated.
    if (indicator.warned_reasons.insert(drawn.error()).second) {
      logger.warn("Loading indicator frame is not drawn: {}", drawn.error());
    }
    indicator.last_frame = indicator.clock();
    return;
  }
  frame->present();
  logger.debug("Loading indicator frame presented");
  indicator.last_frame = indicator.clock();
}

}  // namespace pendravel::renderer::svg
