// One frame of the SVG clock renderer: the background work moves along (end of a cross-fade,
// restyle result, style check, full-size background), then layers and elements are drawn in
// drawing order, the fading old style over them, and the frame is presented.

#include <thread>

#include "base/log.h"
#include "renderer/svg/renderer.h"

namespace pendravel::renderer::svg {

namespace {

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

}  // namespace

void SvgClockRenderer::render(const ClockTime& time) {
  // 1. The cross-fade ends at the first frame at or after its end.
  end_crossfade_if_done(clock_->now());
  // 2. A restyle result; while the job still works, no style check.
  if (restyle_job_) poll_restyle_job();
  // 3. The style check, unless a job still works or a cross-fade runs (one started just now
  // included).
  if (!restyle_job_ && !crossfade_) run_style_check(time);
  // 4. and 5. The full-size background.
  if (full_size_wanted_) start_full_size_job();
  if (full_size_job_) poll_full_size_job();
  // 6. to 12.
  last_frame_ = clock_->now();
  draw_frame(time);
}

void SvgClockRenderer::end_crossfade_if_done(Instant now) {
  if (crossfade_ && now - crossfade_->started >= crossfade_->duration) crossfade_.reset();
}

element::DrawArea SvgClockRenderer::draw_area() const {
  return element::DrawArea{
      layer_quad_rect(fitted_size_, {surface_config_.width, surface_config_.height}),
      surface_config_.width, surface_config_.height};
}

void SvgClockRenderer::draw_frame(const ClockTime& time) {
  retry_soon_ = false;
  auto frame = surface_->get_current_texture();
  if (!frame) {
    switch (frame.error()) {
      case gpu::SurfaceError::Timeout:
        // No image came free in time (a window system holding presents back, monitors off):
        // nothing is wrong with the swapchain. The frame is skipped and tried again a frame
        // interval later, so the clock does not stand still until the next tick.
        retry_soon_ = true;
        return;
      case gpu::SurfaceError::DeviceLost:
        // device_lost() tells the view, which makes the renderer anew.
        return;
      default:
        // Outdated or lost: configure again (a lost surface is made anew for the window) and
        // skip the frame, without a word; the next frame tries again.
        (void)surface_->configure(*device_, surface_config_);
        return;
    }
  }
  for (auto& element : element_renderers_) element->update(*queue_, time);
  if (crossfade_) {
    for (auto& element : crossfade_->old_element_renderers) element->update(*queue_, time);
  }
  auto view = frame->texture->create_view();
  auto encoder = device_->create_command_encoder({"SvgClock Render Encoder"});
  if (!view || !encoder) {
    if (!device_->is_lost()) {
      logger().warn("The frame was not drawn: {}", !view ? view.error() : encoder.error());
    }
    return;
  }
  const element::DrawArea area = draw_area();
  // The quads are laid out for the configured size; a frame of another size (the window
  // changed and the resize has not come yet) is drawn whole.
  const gpu::Extent3d size = frame->texture->size();
  const InkScissor scissor = size.width == area.target_width && size.height == area.target_height
                                 ? InkScissor::On
                                 : InkScissor::Off;
  draw_clock(**encoder, *view, *pipelines_, clear_color_, layers_, element_renderers_, time, area,
             scissor);
  if (crossfade_ && crossfade_pipeline_) {
    draw_crossfade(*crossfade_, **encoder, *queue_, *view, *pipelines_, *crossfade_pipeline_,
                   clear_color_, time, clock_->now(), area);
  }
  auto commands = (*encoder)->finish();
  if (!commands) {
    logger().warn("The frame was not drawn: {}", commands.error());
    return;
  }
  if (auto submitted = queue_->submit(*commands); !submitted) {
    // A lost device is not this frame's to report: the view hears of it (device_lost) and
    // sets the clock up again.
    if (!device_->is_lost()) logger().warn("The frame was not drawn: {}", submitted.error());
    return;
  }
  frame->present();
}

bool SvgClockRenderer::device_lost() const { return device_->is_lost(); }

}  // namespace pendravel::renderer::svg
