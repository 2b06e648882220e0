/*
 * Turns a change of style into a new look and swaps it in. check_style evaluates the face's
 * directive values and size at the given time and compares them with the last ones in StyleState.
 * On a change it recolours the base SVG and splits it into layers. run_style_check hands such a
 * NewStyle to start_restyle_job, whose raster thread runs prepare_new_style and sends one
 * RestyleMessage. poll_restyle_job reads that message without waiting and gives a prepared style
 * to swap_in. swap_in uploads the layers and exchanges them, with the element renderers, for the
 * current ones; it starts a cross-fade when the style asks for a fade and the fitted size is
 * unchanged.
 */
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
  // With no stored style the check goes on; once one is stored, a face whose style does not follow
  // time does no further work.
  if (state.last && !metadata::style_follows_time(face)) return StyleUnchanged{};

  metadata::DirectiveValues values;
  values.reserve(face.directives.size());
  for (const metadata::Directive& directive : face.directives) {
    values.push_back(metadata::directive_value(directive, time));
  }
  // A face without a size scale gets 0.9.
  const float size = metadata::size_scale(face, time).value_or(0.9f);

  std::optional<metadata::FadeDuration> fade;
  if (state.last) {
    // Sizes are compared exactly as floats, and the counts are compared before values_equal is
    // called.
    if (size == state.last->size && values.size() == state.last->values.size() &&
        metadata::values_equal(state.last->values, values)) {
      return StyleUnchanged{};
    }
    // A fade is only chosen against earlier values, so the first style never fades.
    fade = metadata::style_fade(face.directives, state.last->values, values);
  }
  // Stored before recolouring: a style that fails is not tried again until it changes.
  state.last = StyleState::Last{values, size};

  metadata::RecolorPlan plan = metadata::collect_recolors(face.directives, values);
  Result<std::string> recoloured = ::pendravel::svg::recolor(state.base_svg, plan.requests);
  // Because the values are already stored, the same values at the next check return StyleUnchanged
  // instead of failing again.
  if (!recoloured) return StyleFailed{std::move(recoloured).error()};
  NewStyle style;
  // The hidden ids are taken out of both the layers and the element list.
  style.layer_svgs = split_layers(*recoloured, face.elements, plan.hidden_ids);
  style.elements = metadata::without_hidden_elements(face.elements, plan.hidden_ids);
  style.svg = std::move(*recoloured);
  style.fade = fade;
  style.size_factor = size;
  return style;
}

void prepare_new_style(RestyleInput input) {
  Sender<RestyleMessage> sender = std::move(input.sender);
  // The request goes with the call, so that the thread holds nothing of the device's any more
  // when its message arrives.
  LayerList layer_svgs = input.look.layer_svgs;
  // These copies are kept because input.look is moved into prepare_look below.
  std::string svg = input.look.svg;
  const float size_factor = input.look.size_factor;
  Result<PreparedLook> look = prepare_look(std::move(input.look), LayerResolution::Full);
  RestyleMessage message = [&]() -> RestyleMessage {
    if (!look) return fail(std::move(look).error());
    return PreparedStyle{std::move(svg), std::move(layer_svgs), input.fade, size_factor,
                         std::move(*look)};
  }();
  (void)sender.send(std::move(message));
}

void SvgClockRenderer::run_style_check(const ClockTime& time) {
  StyleResult result = check_style(style_, time);
  // StyleUnchanged needs nothing here.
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
                     LookRequest{std::move(style.layer_svgs),
                                 std::move(style.svg),
                                 std::move(style.elements),
                                 device_,
                                 queue_,
                                 pipelines_,
                                 {surface_config_.width, surface_config_.height},
                                 style.size_factor},
                     style.fade};
  ::pendravel::svg::start_raster_thread(
      [input = std::move(input)]() mutable { prepare_new_style(std::move(input)); });
  // emplace destroys any earlier receiver, so a job still running has its result discarded.
  restyle_job_.emplace(std::move(receiver));
  job_started_ = clock_->now();
}

void SvgClockRenderer::poll_restyle_job() {
  Received<RestyleMessage> received = restyle_job_->try_recv();
  switch (received.status) {
    case RecvStatus::Empty:
      // The job is still working; it stays recorded.
      return;
    case RecvStatus::Disconnected:
      // The worker ended without sending; the current look stays.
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
  // When the upload fails, nothing has been exchanged yet, and the current look stays.
  Result<LayerTextures> layers = upload_layers(*device_, *queue_, style.look.layers);
  if (!layers) {
    logger().warn("The clock keeps its look: {}", layers.error());
    return;
  }
  LayerTextures old_layers = std::exchange(layers_, std::move(*layers));
  ElementRenderers old_renderers =
      std::exchange(element_renderers_, std::move(style.look.element_renderers));

  // The cross-fade pipeline is created lazily, the first time a fade is needed, and then kept.
  if (style.fade && style.look.fitted_size == fitted_size_ && !crossfade_pipeline_) {
    if (Result<CrossfadePipeline> made =
            create_crossfade_pipeline(*device_, surface_config_.format);
        made) {
      crossfade_pipeline_ = std::move(*made);
    } else {
      logger().warn("The new style is shown without a fade: {}", made.error());
      // A fade still running is stopped, so the new look shows alone.
      crossfade_.reset();
    }
  }
  // With a changed fitted size no fade starts, and the old layers and renderers are destroyed at
  // the end of this function.
  if (style.fade && style.look.fitted_size == fitted_size_ && crossfade_pipeline_) {
    const std::chrono::nanoseconds duration = metadata::fade_nanoseconds(*style.fade);
    Result<Crossfade> crossfade = start_crossfade(
        *device_, *crossfade_pipeline_, std::move(old_layers), std::move(old_renderers), duration,
        surface_config_.width, surface_config_.height, surface_config_.format, clock_->now());
    // Any fade still running is replaced, which releases its old look.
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
  fitted_size_ = style.look.fitted_size;
  picture_demand_ = std::move(style.look.picture_demand);
  size_factor_ = style.size_factor;
  full_size_job_.reset();
  // The prepared layers were rasterised at LayerResolution::Full, so no full-size job is wanted
  // for them.
  full_size_wanted_ = false;
  // The quad is rewritten for the new fitted size in the configured surface.
  write_layer_quad(*queue_, *pipelines_, fitted_size_,
                   {surface_config_.width, surface_config_.height});
  logger().info("New style drawn in {}", duration_debug(clock_->now() - job_started_));
  // The old layers and renderers go here unless the cross-fade holds them.
}

}  // namespace pendravel::renderer::svg
