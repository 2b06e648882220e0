#pragma once

// Renderer creation: a view source becomes a PreparationState (the clock being prepared on a
// worker thread while the loading indicator turns) or an error text, after which the view shows
// the message page. Every log line of create_gpu_renderer has the target
// pendravel_core::renderer::svg::renderer.

#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/shell/window.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
#include "settings.h"
#include "view_source.h"

namespace pendravel::renderer::svg {

// Refuses the formats without a renderer ("SWF support requires the `swf` feature", "Lottie
// format not yet implemented") without opening a file; reads a face file ("Loading SVG file:
// {}", "SVG loaded: {} bytes"; "Failed to load SVG: {}" with the system's text, or "stream did
// not contain valid UTF-8"); then create_gpu_renderer. Event-loop thread; it blocks until the
// set-up is done. `clock` serves tests; the system's clocks otherwise.
[[nodiscard]] Result<PreparationState> create_renderer(
    const ViewSource& source, std::shared_ptr<platform::shell::Window> window,
    const SettingsMap& settings, std::shared_ptr<const Clock> clock = system_clock());

// The set-up of the SVG clock: metadata, bounds, first style, GPU context, pipelines, one
// loading-indicator frame, and the preparation thread. The first failure ends it with its text;
// what was made is released. A failure before the GPU set-up touches no GPU object.
[[nodiscard]] Result<PreparationState> create_gpu_renderer(
    std::string_view svg_text, const SettingsMap& settings,
    std::shared_ptr<platform::shell::Window> window,
    std::shared_ptr<const Clock> clock = system_clock());

}  // namespace pendravel::renderer::svg
