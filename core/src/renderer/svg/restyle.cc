#include "renderer/svg/restyle.h"

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/log.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
#include "svg/raster_thread.h"
#include "svg/recolor.h"

namespace pendravel::renderer::svg {

namespace {

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

}  // namespace

StyleResult check_style(StyleState& state, const ClockTime& time) {
  const metadata::ClockMetadata& face = state.metadata;
  if (state.last && !metadata::style_follows_time(face)) return StyleUnchanged{};

  metadata::DirectiveValues values;
  values.reserve(face.directives.size());
  for (const metadata::Directive& directive : face.directives) {
    values.push_back(metadata::directive_value(directive, time));
  }
  const float size = metadata::size_scale(face, time).value_or(0.9f);

  std::optional<metadata::FadeDuration> fade;
  if (state.last) {
    if (size == state.last->size && values.size() == state.last->values.size() &&
        metadata::values_equal(state.last->values, values)) {
      return StyleUnchanged{};
    }
    fade = metadata::style_fade(face.directives, state.last->values, values);
  }
  // Stored before recolouring: a style that fails is not tried again until it changes.
  state.last = StyleState::Last{values, size};

  metadata::RecolorPlan plan = metadata::collect_recolors(face.directives, values);
  Result<std::string> recoloured = ::pendravel::svg::recolor(state.base_svg, plan.requests);
  if (!recoloured) return StyleFailed{std::move(recoloured).error()};
  NewStyle style;
  style.layer_svgs = split_layers(*recoloured, face.elements, plan.hidden_ids);
  style.elements = metadata::without_hidden_elements(face.elements, plan.hidden_ids);
  style.svg = std::move(*recoloured);
  style.fade = fade;
  style.size_factor = size;
  return style;
}

namespace {

// The work of prepare_new_style. The input goes with it, so that the thread holds nothing of
// the device's any more when its message arrives.
RestyleMessage restyle(RestyleInput input) {
  check_first_layer(input.layer_svgs);
  const PixelSize target =
      target_size(input.drawing_size.width, input.drawing_size.height, input.size_factor);
  const LayerSize fitted = fit_layer_size(input.layer_svgs, target.width, target.height);

  Result<element::PreparationContext> context = element::PreparationContext::create(
      input.device, input.queue, input.pipelines, input.svg, input.drawing_size.width,
      input.drawing_size.height, target.width, target.height, fitted.width, fitted.height);
  if (!context) return fail(std::move(context).error());
  PictureDemand demand = count_pictures(*context, input.layer_svgs, input.elements);
  if (Result<void> within =
          check_picture_budget(demand, input.drawing_size, target, context->max_picture_side);
      !within) {
    return fail(std::move(within).error());
  }

  Result<LayerPictures> pictures =
      rasterize_layers(input.layer_svgs, target.width, target.height, context->max_picture_side);
  if (!pictures) return fail(std::move(pictures).error());
  auto renderers = element::create_element_renderers(*context, std::move(input.elements));
  if (!renderers) return fail(std::move(renderers).error());
  PreparedStyle style;
  style.svg = std::move(input.svg);
  style.layer_svgs = std::move(input.layer_svgs);
  style.fade = input.fade;
  style.size_factor = input.size_factor;
  style.pictures = std::move(*pictures);
  style.element_renderers = std::move(*renderers);
  style.fitted_size = {fitted.width, fitted.height};
  style.picture_demand = std::move(demand);
  return style;
}

}  // namespace

void prepare_new_style(RestyleInput input) {
  Sender<RestyleMessage> sender = std::move(input.sender);
  RestyleMessage message = restyle(std::move(input));
  (void)sender.send(std::move(message));
}

void SvgClockRenderer::run_style_check(const ClockTime& time) {
  StyleResult result = check_style(style_, time);
  if (auto* failed = std::get_if<StyleFailed>(&result)) {
    logger().warn("The clock keeps its look: {}", failed->error);
  } else if (auto* style = std::get_if<NewStyle>(&result)) {
    logger().info("The style of the clock changed, drawing it again");
    start_restyle_job(std::move(*style));
  }
}

void SvgClockRenderer::start_restyle_job(NewStyle style) {
  auto [sender, receiver] = make_channel<RestyleMessage>();
  RestyleInput input{std::move(sender),
                     std::move(style.layer_svgs),
                     std::move(style.svg),
                     std::move(style.elements),
                     style.fade,
                     device_,
                     queue_,
                     pipelines_,
                     {surface_config_.width, surface_config_.height},
                     style.size_factor};
  ::pendravel::svg::start_raster_thread(
      [input = std::move(input)]() mutable { prepare_new_style(std::move(input)); });
  restyle_job_.emplace(std::move(receiver));
  job_started_ = clock_->now();
}

void SvgClockRenderer::poll_restyle_job() {
  Received<RestyleMessage> received = restyle_job_->try_recv();
  switch (received.status) {
    case RecvStatus::Empty:
      return;
    case RecvStatus::Disconnected:
      restyle_job_.reset();
      return;
    case RecvStatus::Message:
      break;
  }
  restyle_job_.reset();
  if (!*received.value) {
    logger().warn("The clock keeps its look: {}", received.value->error());
    return;
  }
  swap_in(std::move(**received.value));
}

void SvgClockRenderer::swap_in(PreparedStyle style) {
  Result<LayerTextures> layers = upload_layers(*device_, *queue_, style.pictures);
  if (!layers) {
    logger().warn("The clock keeps its look: {}", layers.error());
    return;
  }
  LayerTextures old_layers = std::exchange(layers_, std::move(*layers));
  ElementRenderers old_renderers =
      std::exchange(element_renderers_, std::move(style.element_renderers));

  if (style.fade && style.fitted_size == fitted_size_) {
    if (!crossfade_pipeline_) {
      crossfade_pipeline_ = create_crossfade_pipeline(*device_, surface_config_.format);
    }
    const std::chrono::nanoseconds duration = metadata::fade_nanoseconds(*style.fade);
    Result<Crossfade> crossfade = start_crossfade(
        *device_, *crossfade_pipeline_, std::move(old_layers), std::move(old_renderers), duration,
        surface_config_.width, surface_config_.height, surface_config_.format, clock_->now());
    crossfade_.reset();
    if (crossfade) {
      crossfade_ = std::move(*crossfade);
      logger().debug("The old style fades out in {}", duration_debug(duration));
    } else {
      // Without its texture the old look cannot fade: the new one is shown at once.
      logger().warn("The old style cannot fade out: {}", crossfade.error());
    }
  }

  svg_ = std::move(style.svg);
  layer_svgs_ = std::move(style.layer_svgs);
  fitted_size_ = style.fitted_size;
  picture_demand_ = std::move(style.picture_demand);
  size_factor_ = style.size_factor;
  full_size_job_.reset();
  full_size_wanted_ = false;
  write_layer_quad(*queue_, *pipelines_, fitted_size_,
                   {surface_config_.width, surface_config_.height});
  logger().info("New style drawn in {}", duration_debug(clock_->now() - job_started_));
  // The old layers and renderers go here unless the cross-fade holds them.
}

}  // namespace pendravel::renderer::svg
