#include "renderer/svg/setup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_face_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer, on the event-loop thread and
  // before any window exists; the type is then read from the descriptor itself, so the file
  // checked is the file read.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(std::strerror(errno));
  struct stat info = {};
  if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  // Devices such as /dev/zero never end, and a FIFO or socket has no size to check.
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", path));
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > max_bytes) {
    return fail(fmt::format("{} is {} bytes, above the limit of {} bytes for a face file", path,
                            size, max_bytes));
  }
  // Reads of a regular file do not block, but some file systems honour the flag all the same.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }

  // The file may grow after fstat (and files such as those of /proc tell no size): at most one
  // byte more than the limit is read, which is enough to know that it is too large.
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (text.size() <= max_bytes) {
    const std::size_t wanted = std::min(sizeof buffer, max_bytes + 1 - text.size());
    const ssize_t count = ::read(fd.get(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (text.size() > max_bytes) {
    return fail(fmt::format("{} grew above the limit of {} bytes for a face file while it was read",
                            path, max_bytes));
  }
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

namespace {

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
  if (!clock) clock = system_clock();
  logger().debug("Using SVG content: {} bytes", svg_text.size());
  PhaseTimer timer("Startup");
  // Every parse checks the face's limits before librsvg reads it; checked here first, a face
  // beyond them is refused before anything is set up, and the message page says why.
  PENDRAVEL_TRY_VOID(::pendravel::svg::check_face(svg_text));
  logger().debug("Parsing metadata...");
  metadata::ClockMetadata face = PENDRAVEL_TRY(metadata::parse_metadata(svg_text, settings));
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

  StyleState style{std::move(base_svg), std::move(face), std::nullopt};
  StyleResult first = check_style(style, clock->local_time());
  if (auto* failed = std::get_if<StyleFailed>(&first)) return fail(std::move(failed->error));
  if (!std::holds_alternative<NewStyle>(first)) {
    logger().error("the first drawing is always made");
    std::abort();
  }
  NewStyle first_style = std::get<NewStyle>(std::move(first));
  timer.step("metadata parse");

  GpuContext context = PENDRAVEL_TRY(create_gpu_context(window));
  timer.step(fmt::format("{} init", gpu::kShortName));

  logger().debug("Creating render pipeline...");
  std::shared_ptr<PipelineSet> pipelines =
      create_pipelines(*context.device, context.surface_config.format);
  logger().debug("Pipeline created");
  timer.step("pipeline creation");

  const PixelSize window_size{context.surface_config.width, context.surface_config.height};
  LoadingIndicator indicator = LoadingIndicator::create(
      context.device, context.queue, context.surface, pipelines,
      {window_size.width, window_size.height}, [clock] { return clock->now(); });
  draw_loading_indicator(indicator);

  auto [sender, receiver] = make_channel<PreparationMessage>();
  ::pendravel::svg::start_raster_thread(
      [input = PreparationInput{std::move(sender), first_style.layer_svgs, first_style.svg,
                                first_style.elements, context.device, context.queue, pipelines,
                                window_size, first_style.size_factor}]() mutable {
        prepare_clock(std::move(input));
      });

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
