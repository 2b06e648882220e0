#pragma once

// The preparation of a face: the set-up (setup.h) hands the rasterising of the first style's
// layers (at a third of their size, the preview) and the preparation of its element renderers
// to a preparation thread, while the view keeps the window alive with the loading indicator and
// calls poll_preparation on each redraw. Once the thread's one message arrives,
// poll_preparation builds the SvgClockRenderer.
//
// Also here: the size rules every job that rasterises layers shares, and rasterize_layers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "channel.h"
#include "metadata/metadata.h"
#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/svg/budget.h"
#include "renderer/svg/layers.h"
#include "renderer/svg/loading.h"
#include "renderer/svg/renderer.h"
#include "renderer/svg/restyle.h"
#include "timing.h"

namespace pendravel::renderer::svg {

// A 32-bit float to u32: truncated toward zero, 0 for a negative value or NaN, 4,294,967,295
// above the range.
std::uint32_t float_to_u32(float value);

// round(window * factor) each way, halves away from zero, at least 1.
PixelSize target_size(std::uint32_t window_width, std::uint32_t window_height, float size_factor);
// A third of the target each way in whole numbers, at least 1.
PixelSize preview_size(PixelSize target);

// Each present text rasterised by render_svg fitted into width x height, in order; an absent
// text gives an absent picture. A side of the box above max_side (the device's largest texture
// side) is lowered to it, so each picture keeps its aspect and fits the device; it is shown
// over the same quad. The error names the first layer whose picture cannot be made, with
// render_svg's words: "Layer {} cannot be drawn: {}".
[[nodiscard]] Result<LayerPictures> rasterize_layers(const LayerList& layer_svgs,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_side);

// The first layer is always present (the cut fills it); a list without it stops the process
// with "the layer under the elements is always drawn".
void check_first_layer(const LayerList& layer_svgs);

// A TextureBinding labelled "Layer" for each present picture, in order. The error is the first
// refusal of the device (try_create_texture_bind_group); nothing is kept then.
[[nodiscard]] Result<LayerTextures> upload_layers(gpu::Device& device, gpu::Queue& queue,
                                                  const LayerPictures& pictures);

struct PreparedClock {
  LayerPictures layers;                // at preview size
  ElementRenderers element_renderers;  // at full size, the badge last
  PixelSize fitted_size;
  PictureDemand picture_demand;  // of the first style, for the budget at other sizes
};
using PreparationMessage = Result<PreparedClock>;

struct PreparationInput {
  Sender<PreparationMessage> sender;
  LayerList layer_svgs;
  std::string svg;
  std::vector<metadata::ClockElement> elements;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<PipelineSet> pipelines;
  PixelSize window_size;
  float size_factor = 0.9f;
  std::uint64_t picture_budget = kPictureBudgetBytes;
};

// Body of the preparation thread: one PreparationMessage, dropped without a word when the
// receiving end is gone. Before it rasterises anything it adds up the bytes of the pictures at
// the target size and refuses a face above the budget (check_picture_budget's text). Errors:
// that, "Failed to parse SVG: {}", rasterize_layers' and create_element_renderers' texts.
void prepare_clock(PreparationInput input);

// What the set-up hands the view while the clock is prepared.
struct PreparationState {
  // Absent once the prepared clock has arrived.
  std::optional<Receiver<PreparationMessage>> receiver;
  PhaseTimer timer;  // "Startup"
  LoadingIndicator loading_indicator;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<gpu::Surface> surface;
  std::shared_ptr<PipelineSet> pipelines;
  gpu::SurfaceConfiguration surface_config;
  gpu::Color clear_color;
  PixelSize window_size;
  float size_factor = 0.9f;
  std::string svg;
  LayerList layer_svgs;
  StyleState style;
  std::shared_ptr<const Clock> clock;
};

struct StillPreparing {};
struct PreparationFailed {
  std::string error;
};
struct Ready {
  std::unique_ptr<SvgClockRenderer> renderer;
};
using PreparationPoll = std::variant<StillPreparing, PreparationFailed, Ready>;

// Looks without waiting whether the preparation's message has come: nothing yet lets the
// loading indicator draw; an error is handed on; a PreparedClock logs the "Startup" steps
// "preview preparation" and the total, writes the layer quad, uploads the layers and builds the
// renderer; a layer picture the device refuses is PreparationFailed with its reason.
// Event-loop thread.
PreparationPoll poll_preparation(PreparationState& state);

}  // namespace pendravel::renderer::svg
