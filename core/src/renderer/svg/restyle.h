#pragma once

// The style check and the restyle job. Each frame (unless a restyle job or a cross-fade runs)
// the renderer works out the face's style at the clock time; when a directive value or the size
// factor changed, the drawing is recoloured and cut into layers on the event-loop thread, and a
// restyle thread rasterises the layers at full size and prepares new element renderers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "metadata/metadata.h"
#include "metadata/style.h"
#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/svg/budget.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/layers.h"
#include "svg/pixmap.h"
#include "timing.h"

namespace pendravel::renderer::svg {

namespace gpu = platform::gpu;
using Pixmap = ::pendravel::svg::Pixmap;

using element::ElementRenderer;
using ElementRenderers = element::ElementRendererList;
// A layer's picture and where it has ink, found where the picture was made.
struct LayerPicture {
  Pixmap pixmap;
  InkBox ink;
};
using LayerPictures = std::vector<std::optional<LayerPicture>>;
using LayerTextures = std::vector<std::optional<TextureBinding>>;

// What the style check compares against.
struct StyleState {
  struct Last {
    metadata::DirectiveValues values;  // one per directive, in the directives' order
    float size = 0;                    // the size factor
  };
  std::string base_svg;  // after bounds cropping, before any recolouring
  metadata::ClockMetadata metadata;
  std::optional<Last> last;  // absent before the first check and after a resize
};

struct NewStyle {
  std::string svg;  // the base text recoloured for the new directive values
  LayerList layer_svgs;
  std::vector<metadata::ClockElement> elements;  // the visible ones, in drawing order
  std::optional<metadata::FadeDuration> fade;    // absent for the first style
  float size_factor = 0.9f;
};

struct StyleUnchanged {};
struct StyleFailed {
  std::string error;
};
using StyleResult = std::variant<StyleUnchanged, StyleFailed, NewStyle>;

// Evaluates the style at the time and compares it with state.last, which it updates before
// recolouring (so a style that fails is not tried again until a value or the size changes). A
// face whose style does not follow the time is evaluated only while last is absent. Failed
// carries recolor's error. Event-loop thread.
StyleResult check_style(StyleState& state, const ClockTime& time);

// What a preparation and a restyle make a look from: the style's layers, text and visible
// elements, the GPU objects, the window's size and the size factor, and the budget of its
// pictures (check_picture_budget).
struct LookRequest {
  LayerList layer_svgs;
  std::string svg;
  std::vector<metadata::ClockElement> elements;  // the visible ones, in drawing order
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<PipelineSet> pipelines;
  PixelSize window_size;  // of the surface configuration when the job starts
  float size_factor = 0.9f;
  std::uint64_t picture_budget = kPictureBudgetBytes;
};

// A look made on a worker thread: the layers' pictures, the element renderers prepared at full
// size (the badge last), the fitted drawing's size, and what its pictures are (for the budget
// at other sizes).
struct PreparedLook {
  LayerPictures layers;
  ElementRenderers element_renderers;
  PixelSize fitted_size;
  PictureDemand picture_demand;
};

// A restyled look made by a restyle thread at full size.
struct PreparedStyle {
  std::string svg;
  LayerList layer_svgs;
  std::optional<metadata::FadeDuration> fade;
  float size_factor = 0.9f;
  PreparedLook look;
};
using RestyleMessage = Result<PreparedStyle>;

struct RestyleInput {
  Sender<RestyleMessage> sender;
  LookRequest look;
  std::optional<metadata::FadeDuration> fade;
};

// Body of a restyle thread: prepare_look with the layers at the target size; sends a
// PreparedStyle or the first error (a style above the picture budget, a layer picture that
// cannot be made, or create_element_renderers' text). A failed send is ignored. Logs nothing.
void prepare_new_style(RestyleInput input);

}  // namespace pendravel::renderer::svg
