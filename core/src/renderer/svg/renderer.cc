/*
 * Draws the SVG clock face through the GPU and builds the renderer. layer_quad and layer_quad_rect
 * derive the centred quad from the fitted and drawing sizes, and write_layer_quad uploads it for
 * draw_clock, which records one pass of layers and element renderers. start_crossfade builds a
 * cross-fade's texture, uniform and bind group. draw_crossfade then replays the old look into that
 * texture through draw_clock and lays it over the frame at crossfade_opacity. The renderer takes a
 * clock from its parts, or else one shared system clock, and reports when its next frame is due.
 */
#include "renderer/svg/renderer.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "local_time.h"

namespace pendravel::renderer::svg {

namespace {

class SystemClock final : public Clock {
 public:
  // The steady clock is monotonic, so pacing, job timing and fades do not jump when the wall clock
  // is set.
  Instant now() const override { return std::chrono::steady_clock::now(); }
  ClockTime local_time() const override { return local_clock_time(SystemTime::now()); }
};

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

void set_scissor(gpu::RenderPass& pass, const ScissorRect& rect) {
  pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // A function-local static is built once, on first call, with thread-safe initialisation; every
  // caller shares this one instance.
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

ClipQuad layer_quad(PixelSize fitted, PixelSize drawing) {
  // The max guards against division by zero. Example: fitted 900x450 in a 1000x500 drawing gives
  // sx = sy = 0.9, a quad from -0.9 to 0.9 in clip space.
  const float sx = static_cast<float>(fitted.width) /
                   static_cast<float>(std::max<std::uint32_t>(drawing.width, 1));
  const float sy = static_cast<float>(fitted.height) /
                   static_cast<float>(std::max<std::uint32_t>(drawing.height, 1));
  return ClipQuad{.left = -sx, .bottom = -sy, .right = sx, .top = sy};
}

QuadRect layer_quad_rect(PixelSize fitted, PixelSize drawing) {
  // The clip-space quad of layer_quad (a side of 0 counting as 1), centred, in pixels of the
  // drawing's size; in doubles, so that the fitted size comes out exactly.
  const double w = std::max<std::uint32_t>(drawing.width, 1);
  const double h = std::max<std::uint32_t>(drawing.height, 1);
  const double width = fitted.width;
  const double height = fitted.height;
  // Example: drawing 1000x500, fitted 900x450 gives x 50, y 25, width 900, height 450.
  return QuadRect{static_cast<float>((w - width) / 2), static_cast<float>((h - height) / 2),
                  static_cast<float>(width), static_cast<float>(height)};
}

void write_layer_quad(gpu::Queue& queue, const PipelineSet& pipelines, PixelSize fitted,
                      PixelSize drawing) {
  const auto vertices = quad_vertices(layer_quad(fitted, drawing));
  // A failed write is only logged; the caller goes on drawing.
  if (auto written = queue.write_buffer(*pipelines.vertex_buffer, 0, vertices); !written) {
    logger().warn("The layer quad was not written: {}", written.error());
  }
}

void draw_clock(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& target,
                const PipelineSet& pipelines, const gpu::Color& clear_color,
                const LayerTextures& layers, const ElementRenderers& element_renderers,
                const ClockTime& time, const element::DrawArea& area, InkScissor scissor) {
  // An empty vertex or index buffer is treated as fatal: the process aborts before any pass is
  // recorded.
  if (pipelines.vertex_buffer->size() == 0 || pipelines.index_buffer->size() == 0) {
    logger().error("buffer slices can not be empty");
    std::abort();
  }
  // With the Clear load op, every pixel that no draw reaches shows clear_color.
  gpu::RenderPass pass = encoder.begin_render_pass(
      {"SvgClock Render Pass", {{target, gpu::LoadOp::Clear, clear_color, gpu::StoreOp::Store}}});
  pass.set_vertex_buffer(0, pipelines.vertex_buffer);
  pass.set_index_buffer(pipelines.index_buffer, gpu::IndexFormat::Uint16);
  for (std::size_t i = 0; i < element_renderers.size(); ++i) {
    // An element may have bound a vertex buffer of its own.
    pass.set_vertex_buffer(0, pipelines.vertex_buffer);
    // The layer list may be shorter than the renderer list or hold null entries; such indices draw
    // only the element.
    if (i < layers.size() && layers[i]) {
      bool drawn = true;
      // With the scissor off, this function never sets a scissor rect.
      if (scissor == InkScissor::On) {
        const ScissorRect rect =
            ink_scissor(layers[i]->ink, area.layer_quad, area.target_width, area.target_height);
        // A layer without ink makes no draw.
        drawn = !rect.empty();
        if (drawn) set_scissor(pass, rect);
      }
      if (drawn) {
        pass.set_pipeline(pipelines.static_pipeline);
        pass.set_bind_group(0, layers[i]->bind_group);
        // Six indices and one instance: the quad's two triangles from the buffers bound above.
        pass.draw_indexed(6, 1, 0, 0, 0);
      }
    }
    const ElementRenderer& element = *element_renderers[i];
    pass.set_pipeline(element.rotates() ? pipelines.dynamic_pipeline : pipelines.static_pipeline);
    if (scissor == InkScissor::On) {
      // Once per rect of its cover: the same draw, held to the rects about its ink.
      element.draw_covered(pass, time, element.ink_cover(area));
    } else {
      element.draw(pass, time);
    }
  }
  pass.end();
}

// Whole seconds and the remainder are converted apart, so long durations keep their sub-second
// part in the float. Example: 250 ms of a 1 s fade gives 1 - 0.25 = 0.75. Elapsed beyond the
// duration clamps to 0, and a negative elapsed clamps to 1.
float crossfade_opacity(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds duration) {
  auto seconds = [](std::chrono::nanoseconds d) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<float>(whole.count()) +
           static_cast<float>((d - whole).count()) / 1'000'000'000.0f;
  };
  const float d = seconds(duration);
  // A zero duration means the old frame is already gone, and the division is avoided.
  if (d == 0.0f) return 0.0f;
  return std::clamp(1.0f - seconds(elapsed) / d, 0.0f, 1.0f);
}

Result<Crossfade> start_crossfade(gpu::Device& device, const CrossfadePipeline& pipeline,
                                  LayerTextures old_layers, ElementRenderers old_element_renderers,
                                  std::chrono::nanoseconds duration, std::uint32_t width,
                                  std::uint32_t height, gpu::TextureFormat format, Instant now) {
  gpu::TextureDescriptor texture_desc;
  texture_desc.label = "Crossfade Old Frame";
  texture_desc.size = {width, height, 1};
  texture_desc.format = format;
  // The texture is both drawn into by draw_clock and sampled by the cross-fade pass.
  texture_desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  // On any error the function returns at once; the old layers and renderers handed over by value
  // are then destroyed with the parameters.
  auto texture = PENDRAVEL_TRY(device.create_texture(texture_desc));
  auto view = PENDRAVEL_TRY(texture->create_view());
  gpu::BufferDescriptor buffer_desc;
  buffer_desc.label = "Crossfade Opacity";
  // 16 bytes hold the four floats that draw_crossfade writes.
  buffer_desc.size = 16;
  buffer_desc.usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst;
  auto buffer = PENDRAVEL_TRY(device.create_buffer(buffer_desc));
  auto group = PENDRAVEL_TRY(device.create_bind_group(
      {"Crossfade Bind Group", pipeline.layout, {{0, view}, {1, gpu::BufferBinding{buffer}}}}));
  Crossfade out;
  out.old_layers = std::move(old_layers);
  out.old_element_renderers = std::move(old_element_renderers);
  out.old_frame = std::move(view);
  out.started = now;
  out.duration = duration;
  out.opacity_buffer = std::move(buffer);
  out.bind_group = std::move(group);
  return out;
}

void draw_crossfade(Crossfade& crossfade, gpu::CommandEncoder& encoder, gpu::Queue& queue,
                    const std::shared_ptr<gpu::TextureView>& frame_view,
                    const PipelineSet& pipelines, const CrossfadePipeline& crossfade_pipeline,
                    const gpu::Color& clear_color, const ClockTime& time, Instant now,
                    const element::DrawArea& area) {
  // The old look is redrawn each fade frame at the current time, so its moving parts keep moving
  // while it fades.
  draw_clock(encoder, crossfade.old_frame, pipelines, clear_color, crossfade.old_layers,
             crossfade.old_element_renderers, time, area);
  const float opacity = crossfade_opacity(now - crossfade.started, crossfade.duration);
  // The opacity fills all four lanes of the 16-byte uniform.
  const std::array<float, 4> uniform = {opacity, opacity, opacity, opacity};
  if (auto written =
          queue.write_buffer(*crossfade.opacity_buffer, 0, std::as_bytes(std::span(uniform)));
      !written) {
    logger().warn("The cross-fade's opacity was not written: {}", written.error());
  }
  gpu::RenderPass pass = encoder.begin_render_pass(
      {"Crossfade Render Pass", {{frame_view, gpu::LoadOp::Load, {}, gpu::StoreOp::Store}}});
  pass.set_pipeline(crossfade_pipeline.pipeline);
  pass.set_bind_group(0, crossfade.bind_group);
  // Three vertices, with no vertex buffer set in this pass.
  pass.draw(3, 1, 0, 0);
  pass.end();
}

std::unique_ptr<SvgClockRenderer> SvgClockRenderer::build(Parts parts) {
  // The constructor is private, so build calls new itself rather than std::make_unique.
  return std::unique_ptr<SvgClockRenderer>(new SvgClockRenderer(std::move(parts)));
}

SvgClockRenderer::SvgClockRenderer(Parts parts)
    : device_(std::move(parts.device)),
      queue_(std::move(parts.queue)),
      surface_(std::move(parts.surface)),
      surface_config_(std::move(parts.surface_config)),
      pipelines_(std::move(parts.pipelines)),
      clear_color_(parts.clear_color),
      layers_(std::move(parts.layers)),
      element_renderers_(std::move(parts.element_renderers)),
      fitted_size_(parts.fitted_size),
      picture_demand_(std::move(parts.picture_demand)),
      size_factor_(parts.size_factor),
      style_(std::move(parts.style)),
      svg_(std::move(parts.svg)),
      layer_svgs_(std::move(parts.layer_svgs)),
      clock_(parts.clock ? std::move(parts.clock) : system_clock()) {
  // Both job timing and frame pacing start at construction.
  job_started_ = clock_->now();
  last_frame_ = job_started_;
}

SvgClockRenderer::~SvgClockRenderer() {
  // The surface's swapchain goes with the renderer; let the frames in flight (and their
  // presents' semaphores) finish first.
  if (device_) device_->wait_idle();
}

std::optional<Instant> SvgClockRenderer::next_frame_due() const {
  // Example: a last frame at t asks for the next one at t + 16 ms.
  if (crossfade_ || retry_soon_) return last_frame_ + kFrameInterval;
  for (const auto& element : element_renderers_) {
    if (element->is_animating()) return last_frame_ + kFrameInterval;
  }
  // Nothing animates, fades or retries: no frame is asked for until something else triggers one.
  return std::nullopt;
}

bool SvgClockRenderer::wait_for_jobs(Instant deadline) const {
  bool done = true;
  // wait_until is evaluated before `&& done`, so the full-size job is waited on even when the
  // restyle wait has already timed out.
  if (restyle_job_) done = restyle_job_->wait_until(deadline) && done;
  if (full_size_job_) done = full_size_job_->wait_until(deadline) && done;
  return done;
}

}  // namespace pendravel::renderer::svg
