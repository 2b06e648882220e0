#pragma once

// Renderer creation: a view source becomes a PreparationState (the clock being prepared on a
// worker thread while the loading indicator turns) or an error text, after which the view shows
// the message page. Every log line of create_gpu_renderer has the target
// pendravel_core::renderer::svg::renderer.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell/window.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/renderer.h"
#include "settings.h"
#include "view_source.h"

namespace pendravel::renderer::svg {

// The largest face file read, in bytes (8 MiB). The built-in face is a few kilobytes; a face of
// this size made of thousands of shapes still reaches its first frame within a few hundred
// megabytes, while the processing of a face costs many times its size.
inline constexpr std::size_t kMaxFaceFileBytes = 8 * 1024 * 1024;

// The whole text of the face file at path, read on the calling thread without waiting on the
// file (GuardedFile::read). Errors, the reason after "Failed to load SVG: ": the system's text
// for a file that cannot be opened or read; "'{path}' is not a regular file" (a FIFO, a
// device, a folder, refused before it is opened); "'{path}' is {size} bytes, above the limit
// of {max_bytes} bytes for a face file"; "'{path}' grew above the limit of {max_bytes} bytes
// for a face file while it was read" (at most max_bytes + 1 bytes are read); "stream did not
// contain valid UTF-8".
[[nodiscard]] Result<std::string> read_face_file(const std::string& path,
                                                 std::size_t max_bytes = kMaxFaceFileBytes);

// Refuses the formats without a renderer ("SWF support requires the `swf` feature", "Lottie
// format not yet implemented") without opening a file; reads a face file ("Loading SVG file:
// {}", "SVG loaded: {} bytes"; "Failed to load SVG: {}" with a reason of read_face_file); then
// create_gpu_renderer. Event-loop thread; it blocks until the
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
