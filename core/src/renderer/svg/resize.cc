// A new window size, and the full-size background that replaces the preview pictures after the
// first frame and after each resize.

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/log.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
#include "svg/raster.h"
#include "svg/raster_thread.h"

namespace pendravel::renderer::svg {

namespace {

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

struct FullSizeInput {
  Sender<FullSizeMessage> sender;
  LayerList layer_svgs;
  PixelSize target;
  std::uint32_t max_side = 0;
};

// Body of a full-size background thread. Its channel carries only pictures: when one cannot be
// made, the thread says why and sends nothing, so the preview stays until the next restyle or
// resize.
void render_full_size_background(FullSizeInput input) {
  Result<LayerPictures> pictures =
      rasterize_layers(input.layer_svgs, input.target.width, input.target.height, input.max_side);
  if (!pictures) {
    logger().warn("The full size background is not drawn: {}", pictures.error());
    return;
  }
  (void)input.sender.send(std::move(*pictures));
}

}  // namespace

void SvgClockRenderer::start_full_size_job() {
  full_size_wanted_ = false;
  const PixelSize target = target_size(surface_config_.width, surface_config_.height, size_factor_);
  logger().debug("Rendering full size background {}x{}...", target.width, target.height);
  const std::uint32_t max_side = max_picture_side(*device_);
  if (Result<void> within = check_picture_budget(
          picture_demand_, {surface_config_.width, surface_config_.height}, target, max_side);
      !within) {
    logger().warn("The full size background is not drawn: {}", within.error());
    return;
  }
  auto [sender, receiver] = make_channel<FullSizeMessage>();
  ::pendravel::svg::start_raster_thread(
      [input = FullSizeInput{std::move(sender), layer_svgs_, target, max_side}]() mutable {
        render_full_size_background(std::move(input));
      });
  full_size_job_.emplace(std::move(receiver));
  job_started_ = clock_->now();
}

void SvgClockRenderer::poll_full_size_job() {
  Received<FullSizeMessage> received = full_size_job_->try_recv();
  if (received.status == RecvStatus::Empty) return;
  full_size_job_.reset();
  if (received.status == RecvStatus::Disconnected) return;
  // The fitted size and the layer quad stay: the pictures show the same drawing, sharper.
  Result<LayerTextures> layers = upload_layers(*device_, *queue_, *received.value);
  if (!layers) {
    logger().warn("The full size background is not drawn: {}", layers.error());
    return;
  }
  layers_ = std::move(*layers);
  logger().info("Full size background ready {} after the preview",
                duration_debug(clock_->now() - job_started_));
}

void SvgClockRenderer::resize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  if (width == surface_config_.width && height == surface_config_.height) {
    logger().debug("Resize to unchanged size {}x{} - skipped", width, height);
    return;
  }
  PhaseTimer timer("Resize");
  restyle_job_.reset();
  style_.last.reset();
  crossfade_.reset();

  surface_config_.width = width;
  surface_config_.height = height;
  // A size the window system refuses for now is retried by the frame that cannot acquire.
  (void)surface_->configure(*device_, surface_config_);

  const PixelSize target = target_size(width, height, size_factor_);
  const PixelSize preview = preview_size(target);
  const std::uint32_t max_side = max_picture_side(*device_);
  // Above the budget nothing is rasterised: the present pictures stay, stretched over the new
  // quad, and the next frame's restyle and full-size jobs meet the same check.
  const Result<void> within =
      check_picture_budget(picture_demand_, {width, height}, target, max_side);
  if (!within) {
    logger().warn("Failed to re-prepare renderer on resize: {}", within.error());
  } else if (Result<LayerPictures> pictures =
                 rasterize_layers(layer_svgs_, preview.width, preview.height, max_side);
             !pictures) {
    // The former pictures stay, stretched over the new quad, until a job replaces them.
    logger().warn("The preview background is not drawn: {}", pictures.error());
  } else if (Result<LayerTextures> layers = upload_layers(*device_, *queue_, *pictures); !layers) {
    logger().warn("The preview background is not drawn: {}", layers.error());
  } else {
    layers_ = std::move(*layers);
  }
  fitted_size_ = fit_layer_size(layer_svgs_, target.width, target.height);
  full_size_job_.reset();
  full_size_wanted_ = true;
  timer.step("background preview");

  // The set is made afresh; should the device refuse it, the one in use serves on (the format
  // never changes).
  if (Result<std::shared_ptr<PipelineSet>> made =
          create_pipelines(*device_, surface_config_.format);
      made) {
    pipelines_ = std::move(*made);
  } else {
    logger().warn("Failed to re-prepare renderer on resize: {}", made.error());
  }
  write_layer_quad(*queue_, *pipelines_, fitted_size_, {width, height});

  if (within) {
    // The current text parsed before and made the current element renderers.
    Result<element::PreparationContext> context = element::PreparationContext::create(
        device_, queue_, pipelines_, svg_, width, height, target.width, target.height,
        fitted_size_.width, fitted_size_.height);
    if (!context) {
      logger().warn("Failed to re-prepare renderer on resize: {}", context.error());
    } else {
      for (auto& element : element_renderers_) {
        if (auto prepared = element->prepare(*context); !prepared) {
          logger().warn("Failed to re-prepare renderer on resize: {}", prepared.error());
        }
      }
    }
  }
  timer.step("element renderers");
  timer.total();
}

}  // namespace pendravel::renderer::svg
