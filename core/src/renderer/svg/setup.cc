/*
 * Reads and checks an SVG face, then builds what the first frame needs before handing the rest to
 * a worker thread. create_renderer picks the source (a file read through read_face_file, or bytes
 * held in the view source) and calls create_gpu_renderer. That function parses metadata, crops to
 * bounds, makes the first style, sets up the GPU context and pipelines, draws one
 * loading-indicator frame and starts the raster thread with copies of the first style's pieces.
 * The returned PreparationState holds the receiving end of that thread's channel and the style
 * state that later checks compare against.
 */
#include "renderer/svg/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/guarded_file.h"
#include "base/log.h"
#include "base/unicode.h"
#include "metadata/parser.h"
#include "renderer/gpu.h"
#include "renderer/pipelines.h"
#include "svg/bounds.h"
#include "svg/face_check.h"
#include "svg/raster_thread.h"

namespace pendravel::renderer::svg {

namespace {

spdlog::logger& logger() { return log::target(kRendererLogTarget); }

}  // namespace

// GuardedFile::read applies the size and file-kind rules; only the UTF-8 check is added here, so a
// file within the limit whose bytes are not valid UTF-8 fails with its own text.
Result<std::string> read_face_file(const std::string& path, std::size_t max_bytes) {
  auto text = GuardedFile::read(path, max_bytes, "a face file");
  if (!text) return fail(std::move(text).error().message);
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

namespace {

// Each 0–255 channel is scaled to 0–1 (r = 51 gives 0.2) with full alpha; a face without a
// background clears to opaque black.
gpu::Color clear_color_of(const metadata::ClockMetadata& face) {
  if (!face.background) return {0.0, 0.0, 0.0, 1.0};
  return {face.background->r / 255.0, face.background->g / 255.0, face.background->b / 255.0, 1.0};
}

}  // namespace

Result<PreparationState> create_renderer(const ViewSource& source,
                                         std::shared_ptr<platform::shell::Window> window,
                                         const SettingsMap& settings,
                                         std::shared_ptr<const Clock> clock) {
  switch (source.format()) {
    case ClockFormat::Swf:
      return fail("SWF support requires the `swf` feature");
    case ClockFormat::Lottie:
      return fail("Lottie format not yet implemented");
    case ClockFormat::Svg:
      break;
  }
  // A file source is read and checked here; otherwise the bytes held in the source go straight to
  // create_gpu_renderer, without the size limit or UTF-8 check of read_face_file.
  if (const auto* file = std::get_if<ViewSource::File>(&source.value)) {
    logger().info("Loading SVG file: {}", file->path);
    Result<std::string> text = read_face_file(file->path);
    if (!text) return fail(fmt::format("Failed to load SVG: {}", text.error()));
    logger().info("SVG loaded: {} bytes", text->size());
    return create_gpu_renderer(*text, settings, std::move(window), std::move(clock));
  }
  const auto& bytes = std::get<ViewSource::Bytes>(source.value);
  return create_gpu_renderer(bytes.data, settings, std::move(window), std::move(clock));
}

Result<PreparationState> create_gpu_renderer(std::string_view svg_text, const SettingsMap& settings,
                                             std::shared_ptr<platform::shell::Window> window,
                                             std::shared_ptr<const Clock> clock) {
  // A null clock is replaced so that every later clock call, including the loading indicator's,
  // has a target.
  if (!clock) clock = system_clock();
  logger().debug("Using SVG content: {} bytes", svg_text.size());
  PhaseTimer timer("Startup");
  // Every parse checks the face's limits before librsvg reads it; checked here first, a face
  // beyond them is refused before anything is set up, and the message page says why.
  PENDRAVEL_TRY_VOID(::pendravel::svg::check_face(svg_text));
  logger().debug("Parsing metadata...");
  metadata::ClockMetadata face = PENDRAVEL_TRY(metadata::parse_metadata(svg_text, settings));
  // Cropping happens once, before any recolouring, so every later restyle starts from the same
  // cropped text.
  std::string base_svg = face.bounds
                             ? PENDRAVEL_TRY(::pendravel::svg::apply_bounds(svg_text, *face.bounds))
                             : std::string(svg_text);
  const gpu::Color clear_color = clear_color_of(face);
  if (!face.elements.empty()) {
    logger().info("Found {} clock elements in metadata", face.elements.size());
    for (const metadata::ClockElement& element : face.elements) {
      logger().debug("  - {}: {}", element.id, metadata::debug_text(element.transform));
    }
  } else {
    logger().info("No clock elements found in metadata - rendering as static SVG");
  }

  // last starts absent, so check_style evaluates the style whether or not it follows the time and
  // can only report a new style or a failure; StyleUnchanged here breaks that rule and the process
  // aborts.
  StyleState style{std::move(base_svg), std::move(face), std::nullopt};
  StyleResult first = check_style(style, clock->local_time());
  if (auto* failed = std::get_if<StyleFailed>(&first)) return fail(std::move(failed->error));
  if (!std::holds_alternative<NewStyle>(first)) {
    logger().error("the first drawing is always made");
    std::abort();
  }
  NewStyle first_style = std::get<NewStyle>(std::move(first));
  timer.step("metadata parse");

  // The GPU context is made only after the style has worked, so a face that fails earlier never
  // creates a GPU object.
  GpuContext context = PENDRAVEL_TRY(create_gpu_context(window));
  timer.step(fmt::format("{} init", gpu::kShortName));

  logger().debug("Creating render pipeline...");
  std::shared_ptr<PipelineSet> pipelines =
      PENDRAVEL_TRY(create_pipelines(*context.device, context.surface_config.format));
  logger().debug("Pipeline created");
  timer.step("pipeline creation");

  const PixelSize window_size{context.surface_config.width, context.surface_config.height};
  // The time source captures the clock pointer by value, keeping the clock alive with the
  // indicator; the one frame drawn now keeps the window from staying blank while preparation runs.
  LoadingIndicator indicator = LoadingIndicator::create(
      context.device, context.queue, context.surface, pipelines,
      {window_size.width, window_size.height}, [clock] { return clock->now(); });
  draw_loading_indicator(indicator);

  // The look request copies the layers, text and elements of first_style, because the text and
  // layers are moved into the returned state below; building the capture after those moves would
  // hand the thread emptied values.
  auto [sender, receiver] = make_channel<PreparationMessage>();
  ::pendravel::svg::start_raster_thread(
      [input = PreparationInput{
           std::move(sender),
           LookRequest{first_style.layer_svgs, first_style.svg, first_style.elements,
                       context.device, context.queue, pipelines, window_size,
                       first_style.size_factor}}]() mutable { prepare_clock(std::move(input)); });

  // The sender went into the thread's input; this receiver is how the event loop later learns
  // whether the clock was prepared or failed.
  return PreparationState{std::move(receiver),
                          std::move(timer),
                          std::move(indicator),
                          context.device,
                          context.queue,
                          context.surface,
                          pipelines,
                          context.surface_config,
                          clear_color,
                          window_size,
                          first_style.size_factor,
                          std::move(first_style.svg),
                          std::move(first_style.layer_svgs),
                          std::move(style),
                          std::move(clock)};
}

}  // namespace pendravel::renderer::svg
