/*
 * Turns a window size and size factor into a target size, rasterises layer texts into pictures
 * with their ink boxes, uploads them as textures and joins them with element renderers.
 * prepare_look is the path shared with restyling: it parses once, checks the picture budget,
 * rasterises the layers and then makes the renderers. prepare_clock runs it on the preparation
 * thread and sends a single message. poll_preparation, on the event-loop thread, draws the loading
 * indicator until that message arrives, then uploads the layers and builds the SvgClockRenderer.
 */
#include "renderer/svg/preparation.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/log.h"
#include "svg/raster.h"

namespace pendravel::renderer::svg {

namespace {

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

}  // namespace

std::uint32_t float_to_u32(float value) {
  if (!(value > 0.0f)) return 0;  // negative, zero or NaN
  // 4294967296 is 2^32 and exact as a float; the largest float below it is 4294967040, which fits,
  // so the cast below is always defined.
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

PixelSize target_size(std::uint32_t window_width, std::uint32_t window_height, float size_factor) {
  auto side = [&](std::uint32_t window) {
    const std::uint32_t rounded =
        float_to_u32(std::round(static_cast<float>(window) * size_factor));
    // For example, a window of 1000 with factor 0.9 gives 900, while a window of 1 with factor 0.4
    // rounds to 0 and is raised to 1, so no zero side reaches the rasteriser.
    return rounded == 0 ? 1u : rounded;
  };
  return {side(window_width), side(window_height)};
}

PixelSize preview_size(PixelSize target) {
  // For example, a target of 900 x 2 gives 300 x 1, since 2 / 3 truncates to 0 and is raised to 1.
  return {std::max<std::uint32_t>(target.width / 3, 1),
          std::max<std::uint32_t>(target.height / 3, 1)};
}

Result<LayerPictures> rasterize_layers(const LayerList& layer_svgs, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t max_side) {
  // One box serves every layer, so all the pictures share one size and line up under the same
  // quad.
  const PixelSize box = picture_box({width, height}, max_side);
  LayerPictures pictures;
  pictures.reserve(layer_svgs.size());
  for (std::size_t i = 0; i < layer_svgs.size(); ++i) {
    // An absent layer keeps its slot, so picture i still belongs before element i.
    if (!layer_svgs[i]) {
      pictures.emplace_back();
      continue;
    }
    Result<Pixmap> picture = ::pendravel::svg::render_svg(*layer_svgs[i], box.width, box.height);
    // The first failing layer ends the loop, and the pictures made before it are dropped.
    if (!picture) return fail(fmt::format("Layer {} cannot be drawn: {}", i, picture.error()));
    InkBox ink = find_ink_box(*picture);
    pictures.emplace_back(LayerPicture{std::move(*picture), std::move(ink)});
  }
  return pictures;
}

void check_first_layer(const LayerList& layer_svgs) {
  // An empty list or a missing entry 0 breaks the cut's rule, so the process stops instead of
  // returning an error.
  if (layer_svgs.empty() || !layer_svgs.front()) {
    logger().error("the layer under the elements is always drawn");
    std::abort();
  }
}

Result<LayerTextures> upload_layers(gpu::Device& device, gpu::Queue& queue,
                                    const LayerPictures& pictures) {
  LayerTextures textures;
  textures.reserve(pictures.size());
  for (const std::optional<LayerPicture>& picture : pictures) {
    if (picture) {
      textures.emplace_back(PENDRAVEL_TRY(
          try_create_texture_bind_group(device, queue, picture->pixmap, "Layer", picture->ink)));
    } else {
      textures.emplace_back();
    }
  }
  return textures;
}

Result<PreparedLook> prepare_look(LookRequest request, LayerResolution layers, StepLog steps) {
  // This check runs first, because fit_layer_size on the next lines reads entry 0.
  check_first_layer(request.layer_svgs);
  const PixelSize window = request.window_size;
  const PixelSize target = target_size(window.width, window.height, request.size_factor);
  const PixelSize fitted = fit_layer_size(request.layer_svgs, target.width, target.height);

  // The drawing is parsed once: its size and glyph boxes serve the budget, then the renderers.
  const element::PreparationContext context = PENDRAVEL_TRY(element::PreparationContext::create(
      request.device, request.queue, request.pipelines, request.svg, window.width, window.height,
      target.width, target.height, fitted.width, fitted.height));
  // Pictures are counted and checked against the budget before any rasterising, so an oversized
  // face is refused before any picture is made.
  PictureDemand demand = count_pictures(context, request.layer_svgs, request.elements);
  PENDRAVEL_TRY_VOID(check_picture_budget(demand, window, target, context.max_picture_side,
                                          request.picture_budget));

  if (steps == StepLog::Debug) logger().debug("Rendering preview background...");
  const PixelSize layer_size = layers == LayerResolution::Preview ? preview_size(target) : target;
  LayerPictures pictures = PENDRAVEL_TRY(rasterize_layers(
      request.layer_svgs, layer_size.width, layer_size.height, context.max_picture_side));

  if (steps == StepLog::Debug) logger().debug("Creating element renderers...");
  ElementRenderers renderers =
      PENDRAVEL_TRY(element::create_element_renderers(context, std::move(request.elements)));
  return PreparedLook{std::move(pictures), std::move(renderers), fitted, std::move(demand)};
}

void prepare_clock(PreparationInput input) {
  // The sender is taken out so that it lives until this call sends.
  Sender<PreparationMessage> sender = std::move(input.sender);
  // The request goes with the call, so that the thread holds nothing of the device's any more
  // (the parsed drawing and its handles included) when its message arrives.
  PreparationMessage message =
      prepare_look(std::move(input.look), LayerResolution::Preview, StepLog::Debug);
  (void)sender.send(std::move(message));
}

PreparationPoll poll_preparation(PreparationState& state) {
  // The receiver is reset once a message has been taken, so any later poll lands here, even when
  // that poll's upload failed.
  if (!state.receiver) return PreparationFailed{"the clock was prepared already"};
  Received<PreparationMessage> received = state.receiver->try_recv();
  if (received.status == RecvStatus::Empty) {
    draw_loading_indicator(state.loading_indicator);
    return StillPreparing{};
  }
  if (received.status == RecvStatus::Disconnected) {
    // The thread always sends; it can only have ended without a word by a broken invariant.
    return PreparationFailed{"the preparation ended without a result"};
  }
  // The thread's own error text is passed on unchanged.
  if (!*received.value) return PreparationFailed{std::move(*received.value).error()};
  PreparedClock prepared = std::move(**received.value);
  state.receiver.reset();

  // The timer steps are taken before uploading, so the upload is not counted in "preview
  // preparation".
  state.timer.step("preview preparation");
  state.timer.total();
  Result<LayerTextures> layers = upload_layers(*state.device, *state.queue, prepared.layers);
  if (!layers) return PreparationFailed{std::move(layers).error()};
  // The quad places the fitted picture within the window, whatever the preview's pixel size.
  write_layer_quad(*state.queue, *state.pipelines, prepared.fitted_size, state.window_size);

  SvgClockRenderer::Parts parts;
  parts.layers = std::move(*layers);
  parts.device = state.device;
  parts.queue = state.queue;
  parts.surface = state.surface;
  parts.surface_config = state.surface_config;
  parts.pipelines = state.pipelines;
  parts.clear_color = state.clear_color;
  parts.element_renderers = std::move(prepared.element_renderers);
  parts.fitted_size = prepared.fitted_size;
  parts.picture_demand = std::move(prepared.picture_demand);
  parts.size_factor = state.size_factor;
  parts.style = state.style;
  parts.svg = state.svg;
  parts.layer_svgs = state.layer_svgs;
  parts.clock = state.clock;
  return Ready{SvgClockRenderer::build(std::move(parts))};
}

}  // namespace pendravel::renderer::svg
