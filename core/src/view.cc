/*
 * Runs the clock view of one window. A View holds either a ClockPreparation that it polls or a
 * ViewRenderer that draws. redraw polls the preparation and takes its renderer once it is ready,
 * then draws a frame when the wall-clock tick or the renderer's own animation is due. When the GPU
 * device is lost, the view drops both, calls its stored makers again, and falls back to a message
 * page when the clock cannot be set up.
 */
#include "view.h"

#include <time.h>

#include <algorithm>
#include <ctime>

#include "base/debug_text.h"
#include "base/log.h"
#include "renderer/svg/loading.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/setup.h"

namespace pendravel {
namespace {

spdlog::logger& view_logger() {
  static spdlog::logger& logger = log::target(kViewLogTarget);
  return logger;
}

// The SVG clock of the source, handed to a preparation thread; the renderer creation's error
// text when it cannot be set up.
Result<std::unique_ptr<ClockPreparation>> start_clock(
    const ViewSource& source, const std::shared_ptr<platform::shell::Window>& window,
    const SettingsMap& settings);

}  // namespace

// The page drawn in place of the clock when the renderer cannot be created (see the message_page
// maker in create).
const renderer::Message VIEW_MESSAGE = {
    "The screensaver cannot run on this computer",
    {"No graphics card is available through Vulkan, Metal or Direct3D 12.",
     "This is usual in a virtual machine."}};

// Aims the next frame 5 ms past the next multiple of interval_ms in Unix time, so each tick lands
// just after the displayed time changes. For example, system_now 12.340 s with interval 1000 gives
// unix_ms 12340, remainder 340, and until_tick 1000 - 340 + 5 = 665.
Instant next_tick_after(Instant now, SystemTime system_now, std::uint64_t interval_ms) {
  // 128 bits: the milliseconds of a time_t's last second do not fit in 64.
  unsigned __int128 unix_ms = 0;
  // Times at or before the epoch count as 0, which gives a full period plus 5 ms.
  if (system_now.seconds > 0 || (system_now.seconds == 0 && system_now.nanoseconds > 0)) {
    unix_ms = static_cast<unsigned __int128>(system_now.seconds) * 1000 +
              system_now.nanoseconds / 1'000'000;
  }
  // An interval of 0 is treated as 1 ms, avoiding a modulo by zero; each tick is then 6 ms away.
  const std::uint64_t period = interval_ms == 0 ? 1 : interval_ms;
  const std::uint64_t until_tick = period - static_cast<std::uint64_t>(unix_ms % period) + 5;
  return now + std::chrono::milliseconds(until_tick);
}

Result<std::unique_ptr<renderer::MessageRenderer>> create_message_renderer(
    const std::shared_ptr<platform::shell::Window>& window, const renderer::Message& message) {
  auto page = renderer::MessageRenderer::create(window, message);
  if (!page) return fail(fmt::format("Failed to create the drawing surface: {}", page.error()));
  // The page is sized to the window at once, so its first frame fills it.
  const platform::shell::PhysicalSize size = window->inner_size();
  (*page)->resize(size.width, size.height);
  return std::move(*page);
}

// next_tick_ starts at created, so the first draw_frame finds the tick due.
View::View(std::unique_ptr<ClockPreparation> preparation,
           std::unique_ptr<renderer::ViewRenderer> renderer, std::uint64_t update_interval_ms,
           ViewClock clock, Instant created)
    : preparation_(std::move(preparation)),
      renderer_(std::move(renderer)),
      update_interval_ms_(update_interval_ms),
      clock_(clock),
      next_tick_(created),
      created_(created) {}

Result<std::unique_ptr<View>> View::create(const ViewSource& source,
                                           std::shared_ptr<platform::shell::Window> window,
                                           const SettingsMap& settings,
                                           std::uint64_t update_interval_ms) {
  // The makers keep copies: a lost GPU device has the view make its clock again later.
  ViewMakers makers;
  makers.clock = [source, window, settings] { return start_clock(source, window, settings); };
  makers.message_page = [window]() -> Result<std::unique_ptr<renderer::ViewRenderer>> {
    return PENDRAVEL_TRY(create_message_renderer(window, VIEW_MESSAGE));
  };
  return create(makers, update_interval_ms);
}

// makers_ is stored only when the clock could be made. A view that started on the message page
// keeps empty makers, and a later renew_clock on it fails.
Result<std::unique_ptr<View>> View::create(const ViewMakers& makers,
                                           std::uint64_t update_interval_ms, ViewClock clock) {
  // Taken before the clock is made: the GPU set-up belongs to the time until the first frame.
  const Instant created = clock.monotonic();
  auto preparation = makers.clock();
  if (preparation) {
    std::unique_ptr<View> view(
        new View(std::move(*preparation), nullptr, update_interval_ms, clock, created));
    view->makers_ = makers;
    return view;
  }
  view_logger().error("No GPU, showing a message instead of the clock: {}", preparation.error());
  // When the message page cannot be made either, its error is returned and no view exists.
  auto page = PENDRAVEL_TRY(makers.message_page());
  // The instants are taken anew: the page's first frame is due now.
  return running(std::move(page), update_interval_ms, clock);
}

// Neither factory keeps makers, so a lost device cannot be recovered in views made this way.
std::unique_ptr<View> View::preparing(std::unique_ptr<ClockPreparation> preparation,
                                      std::uint64_t update_interval_ms, ViewClock clock) {
  return std::unique_ptr<View>(
      new View(std::move(preparation), nullptr, update_interval_ms, clock, clock.monotonic()));
}

std::unique_ptr<View> View::running(std::unique_ptr<renderer::ViewRenderer> renderer,
                                    std::uint64_t update_interval_ms, ViewClock clock) {
  return std::unique_ptr<View>(
      new View(nullptr, std::move(renderer), update_interval_ms, clock, clock.monotonic()));
}

Result<void> View::redraw() {
  if (preparation_ != nullptr) {
    ClockPreparation::Answer answer = preparation_->poll();
    const bool failed = std::holds_alternative<ClockPreparation::Failed>(answer);
    // A lost device wins over both outcomes: the preparation is replaced rather than waited on or
    // reported.
    if ((failed || std::holds_alternative<ClockPreparation::StillPreparing>(answer)) &&
        preparation_->device_lost()) {
      return renew_clock();
    }
    // Nothing is drawn while preparing; the loading indicator is paced through
    // next_indicator_frame.
    if (std::holds_alternative<ClockPreparation::StillPreparing>(answer)) return {};
    preparation_.reset();
    if (auto* failed = std::get_if<ClockPreparation::Failed>(&answer)) {
      view_logger().error("Renderer preparation failed: {}", failed->error);
      return fail(std::move(failed->error));
    }
    renderer_ = std::move(std::get<ClockPreparation::Ready>(answer).renderer);
    // std::exchange clears the held size, so it is applied to this renderer only once.
    if (auto size = std::exchange(pending_size_, std::nullopt)) {
      renderer_->resize(size->width, size->height);
    }
  }
  draw_frame();
  // A device lost while drawing is noticed after the frame and handled in the same call.
  if (renderer_ != nullptr && renderer_->device_lost()) return renew_clock();
  return {};
}

Result<void> View::renew_clock() {
  view_logger().error("The GPU device was lost, setting the clock up again");
  // The old renderer goes first: the new one presents to the same window, which takes one
  // swapchain at a time.
  renderer_.reset();
  preparation_.reset();
  pending_size_.reset();  // the new set-up reads the window's size itself
  if (!makers_.clock) return fail("the view cannot make its clock again");
  // On success, nothing is drawn here; the next redraw polls the new preparation.
  auto preparation = makers_.clock();
  if (preparation) {
    preparation_ = std::move(*preparation);
    return {};
  }
  view_logger().error("No GPU, showing a message instead of the clock: {}", preparation.error());
  auto page = makers_.message_page();
  if (!page) {
    view_logger().error("Renderer creation failed: {}", page.error());
    return fail(std::move(page).error());
  }
  renderer_ = std::move(*page);
  next_tick_ = clock_.monotonic();  // the page's first frame is due now
  draw_frame();
  return {};
}

// The clock is read before the null check, so the first-frame log measures up to the render. A
// frame is drawn when the tick is due, when no frame has been drawn yet, or when the renderer's
// animation frame is due.
void View::draw_frame() {
  const Instant now = clock_.monotonic();
  if (renderer_ == nullptr) return;
  const bool due = now >= next_tick_;
  const std::optional<Instant> frame_due = renderer_->next_frame_due();
  const bool animating = frame_due.has_value() && now >= *frame_due;
  if (!due && first_frame_drawn_ && !animating) return;

  const SystemTime system_now = clock_.system();
  // Only ticks and the first frame move next_tick_, so animation frames never shift the wall-clock
  // schedule.
  if (due || !first_frame_drawn_)
    next_tick_ = next_tick_after(now, system_now, update_interval_ms_);

  const ClockTime time = local_clock_time(system_now);
  view_logger().debug("Time: {:02}:{:02}:{:02}", time.hour, time.minute, time.second);
  renderer_->render(time);

  // The time from creation to the first rendered frame is logged once per view.
  if (!first_frame_drawn_) {
    first_frame_drawn_ = true;
    view_logger().info("First frame rendered {} after start",
                       duration_debug(clock_.monotonic() - created_));
  }
}

std::optional<Instant> View::next_wake() const {
  // Only the renderer's animation time is reported; next_tick_ is not part of the answer.
  if (renderer_ == nullptr) return std::nullopt;
  return renderer_->next_frame_due();
}

std::optional<Instant> View::next_indicator_frame() const {
  // There is an indicator time only while preparing.
  if (preparation_ == nullptr) return std::nullopt;
  return preparation_->next_indicator_frame();
}

namespace {

// The SVG clock renderer's preparation, as the view polls it.
class SvgClockPreparation final : public ClockPreparation {
 public:
  explicit SvgClockPreparation(renderer::svg::PreparationState state) : state_(std::move(state)) {}

  // Maps the three outcomes of poll_preparation onto the view's answers, moving the error or
  // renderer out of the poll result.
  Answer poll() override {
    renderer::svg::PreparationPoll answer = renderer::svg::poll_preparation(state_);
    if (auto* failed = std::get_if<renderer::svg::PreparationFailed>(&answer)) {
      return Failed{std::move(failed->error)};
    }
    if (auto* ready = std::get_if<renderer::svg::Ready>(&answer)) {
      return Ready{std::move(ready->renderer)};
    }
    return StillPreparing{};
  }

  std::optional<Instant> next_indicator_frame() const override {
    const auto& last = state_.loading_indicator.last_frame;
    // There is no time until the indicator has drawn a frame; after that, each frame is due one
    // loading interval after the last.
    if (!last) return std::nullopt;
    return *last + renderer::svg::kLoadingFrameInterval;
  }

  // With no device created yet, the device is not reported as lost.
  bool device_lost() const override { return state_.device && state_.device->is_lost(); }

 private:
  renderer::svg::PreparationState state_;
};

Result<std::unique_ptr<ClockPreparation>> start_clock(
    const ViewSource& source, const std::shared_ptr<platform::shell::Window>& window,
    const SettingsMap& settings) {
  // Errors from create_renderer are returned unchanged; create logs them and shows the message
  // page.
  renderer::svg::PreparationState state =
      PENDRAVEL_TRY(renderer::svg::create_renderer(source, window, settings));
  return std::make_unique<SvgClockPreparation>(std::move(state));
}

}  // namespace

}  // namespace pendravel
