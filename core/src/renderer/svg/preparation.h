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

// Each present text rasterised by render_svg fitted into width x height, in order, with where
// its picture has ink (found here, on the thread that rasterises); an absent text gives an
// absent picture. A side of the box above max_side (the device's largest texture side) is
// lowered to it (picture_box), so each picture keeps its aspect and fits the device; it is
// shown over the same quad. The error names the first layer whose picture cannot be made, with
// render_svg's words: "Layer {} cannot be drawn: {}".
[[nodiscard]] Result<LayerPictures> rasterize_layers(const LayerList& layer_svgs,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t max_side);

// The first layer is always present (the cut fills it); a list without it stops the process
// with "the layer under the elements is always drawn".
void check_first_layer(const LayerList& layer_svgs);

// A TextureBinding labelled "Layer" for each present picture, in order, with the picture's ink
// box: nothing is scanned here. The error is the first refusal of the device
// (try_create_texture_bind_group); nothing is kept then.
[[nodiscard]] Result<LayerTextures> upload_layers(gpu::Device& device, gpu::Queue& queue,
                                                  const LayerPictures& pictures);

// The layers' resolution of a look: a preview at a third of the target size, or the target size.
enum class LayerResolution { Preview, Full };
// Whether prepare_look tells its steps at debug level ("Rendering preview background...",
// "Creating element renderers...").
enum class StepLog { Debug, None };

// The steps a preparation and a restyle share, in order: the target and fitted sizes, the
// drawing parsed once (PreparationContext::create), its pictures counted and refused above the
// request's budget before anything is rasterised (check_picture_budget's text), the layers
// rasterised at the resolution asked, and the element renderers made and prepared at the
// target size. The first error is the answer: "Failed to parse SVG: {}", the budget's,
// rasterize_layers' and create_element_renderers' texts. Any thread.
[[nodiscard]] Result<PreparedLook> prepare_look(LookRequest request, LayerResolution layers,
                                                StepLog steps = StepLog::None);

using PreparedClock = PreparedLook;  // layers at preview size
using PreparationMessage = Result<PreparedClock>;

struct PreparationInput {
  Sender<PreparationMessage> sender;
  LookRequest look;
};

// Body of the preparation thread: prepare_look with preview layers, its steps logged; one
// PreparationMessage, dropped without a word when the receiving end is gone.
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
