#pragma once

// The view: what draws into the application's window. It asks the clock renderer for the SVG
// clock of its source and, when that cannot be made, shows the software message page instead.
// While the clock is prepared on a worker thread it polls the preparation on each redraw;
// afterwards it draws a frame at each tick of the clock (5 ms after each multiple of the update
// interval on the system clock, waited for on the monotonic clock) and whenever the renderer
// asks for one, with the local time of that moment.
//
// Everything runs on the event-loop thread. Records go to the target pendravel_core::view.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "local_time.h"
#include "platform/shell/window.h"
#include "renderer/message.h"
#include "renderer/view_renderer.h"
#include "settings.h"
#include "svg/pixel_size.h"
#include "timing.h"
#include "view_source.h"

namespace pendravel {

using Instant = std::chrono::steady_clock::time_point;

// What the message page says when the clock cannot be drawn, whatever the reason (which goes
// to the log only).
extern const renderer::Message VIEW_MESSAGE;

// The clock being prepared: what the view holds until the prepared renderer arrives.
class ClockPreparation {
 public:
  struct StillPreparing {};
  struct Failed {
    std::string error;
  };
  struct Ready {
    std::unique_ptr<renderer::ViewRenderer> renderer;
  };
  using Answer = std::variant<StillPreparing, Failed, Ready>;

  virtual ~ClockPreparation() = default;
  // Looks, without waiting, whether the preparation has finished; while it has not, the
  // loading indicator may draw a frame.
  virtual Answer poll() = 0;
  // When the loading indicator wants its next frame: 16 ms after its last one; absent before
  // its first.
  virtual std::optional<Instant> next_indicator_frame() const = 0;
  // Whether the preparation's GPU device is lost: it cannot end in a clock that draws.
  virtual bool device_lost() const { return false; }
};

// The clocks the view reads; tests give fixed ones.
struct ViewClock {
  Instant (*monotonic)() = &std::chrono::steady_clock::now;
  SystemTime (*system)() = &SystemTime::now;
};

// The instant of the next tick after a frame at `now`: U is the system time in whole
// milliseconds since the Unix epoch (0 before it) and P the interval (1 when it is 0); the tick
// lies (P - U mod P) + 5 ms after now.
Instant next_tick_after(Instant now, SystemTime system_now, std::uint64_t interval_ms);

// The message page for the window, laid out at once at its inner size. Fails with "Failed to
// create the drawing surface: {}" and the presenter's error.
[[nodiscard]] Result<std::unique_ptr<renderer::MessageRenderer>> create_message_renderer(
    const std::shared_ptr<platform::shell::Window>& window, const renderer::Message& message);

// How a view makes what it draws: the SVG clock's preparation, and the message page when that
// cannot be made. Tests give fakes.
struct ViewMakers {
  std::function<Result<std::unique_ptr<ClockPreparation>>()> clock;
  std::function<Result<std::unique_ptr<renderer::ViewRenderer>>()> message_page;
};

class View {
 public:
  // The SVG clock of the source, being prepared, or, when it cannot be made, the message page
  // (after the error "No GPU, showing a message instead of the clock: {}"). Fails only when the
  // message page cannot be made either. The source and the settings are read, not kept.
  [[nodiscard]] static Result<std::unique_ptr<View>> create(
      const ViewSource& source, std::shared_ptr<platform::shell::Window> window,
      const SettingsMap& settings, std::uint64_t update_interval_ms);
  // The same with the makers given. The view's start is the instant before the clock's
  // preparation is made, so the first frame's time includes the GPU set-up; the message page
  // starts anew when it is made instead.
  [[nodiscard]] static Result<std::unique_ptr<View>> create(const ViewMakers& makers,
                                                            std::uint64_t update_interval_ms,
                                                            ViewClock clock = {});

  // A view that waits for a preparation, or one that runs a renderer from the start.
  static std::unique_ptr<View> preparing(std::unique_ptr<ClockPreparation> preparation,
                                         std::uint64_t update_interval_ms, ViewClock clock = {});
  static std::unique_ptr<View> running(std::unique_ptr<renderer::ViewRenderer> renderer,
                                       std::uint64_t update_interval_ms, ViewClock clock = {});

  // While preparing: polls the preparation; when the renderer arrives it takes the pending
  // size and draws the first frame at once. A failed preparation logs "Renderer preparation
  // failed: {}" and returns that text. While running: draw_frame.
  // When the GPU device of the renderer or of the preparation is lost, the view logs one error,
  // drops them and makes the clock again as at its start (a preparation with its loading
  // indicator), or the message page when that fails; the error is returned only when the
  // message page cannot be made either (the run then ends).
  [[nodiscard]] Result<void> redraw();

  // Draws when a tick is due, before the first frame, or when the renderer asks for a frame.
  void draw_frame();

  // The renderer's next_frame_due; absent without a renderer.
  std::optional<Instant> next_wake() const;

  bool is_preparing() const { return preparation_ != nullptr; }
  // The loading indicator's next frame while preparing; absent otherwise or before its first.
  std::optional<Instant> next_indicator_frame() const;
  Instant next_tick() const { return next_tick_; }
  bool first_frame_drawn() const { return first_frame_drawn_; }

  // The renderer: absent while preparing and after a failed preparation.
  renderer::ViewRenderer* renderer() { return renderer_.get(); }

  // A window size that arrived while preparing; a later one replaces it.
  void set_pending_size(svg::PixelSize size) { pending_size_ = size; }
  std::optional<svg::PixelSize> pending_size() const { return pending_size_; }

 private:
  View(std::unique_ptr<ClockPreparation> preparation,
       std::unique_ptr<renderer::ViewRenderer> renderer, std::uint64_t update_interval_ms,
       ViewClock clock, Instant created);

  // A lost device's way back: the clock made again (see redraw).
  [[nodiscard]] Result<void> renew_clock();

  ViewMakers makers_;                              // empty for views made from parts
  std::unique_ptr<ClockPreparation> preparation_;  // present while preparing
  std::unique_ptr<renderer::ViewRenderer> renderer_;
  std::optional<svg::PixelSize> pending_size_;
  std::uint64_t update_interval_ms_;
  ViewClock clock_;
  Instant next_tick_;
  Instant created_;
  bool first_frame_drawn_ = false;
};

}  // namespace pendravel
