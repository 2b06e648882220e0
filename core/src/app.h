#pragma once

// The event-loop application of a clock run: the handler that the window shell's event loop
// calls. It owns the run's one window and the view that draws into it. On resume it creates
// the window (hidden; an ordinary window, a preview child window or borderless full screen) and
// the view; on each window event it hands sizes to the view, ends the run on close and, when
// asked to, on any input; before the loop sleeps it sets the next wake-up and asks for redraws,
// so that a running clock without animation wakes once per tick and sleeps in between.
//
//   auto app = App::with_svg_bytes(face_text, 1000);
//   app->set_settings(settings);
//   app->set_screen(Screen::FullScreen);
//   app->set_input(Input::ExitOnInput);
//   event_loop->run(*app);
//
// Every operation runs on the event-loop thread. Records go to the target pendravel_core::app.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/shell/event_loop.h"
#include "settings.h"
#include "view.h"
#include "view_source.h"

namespace pendravel {

inline constexpr std::string_view kAppLogTarget = "pendravel_core::app";

// The parent window of a preview run, with its client size in physical pixels (each at least 1).
struct PreviewTarget {
  std::uint64_t parent = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

enum class Screen { Window, FullScreen };
enum class Input { Ignore, ExitOnInput };

// Which input ends a run: any key that is not synthetic, a button, a wheel turn, a touch, or a
// cursor that moved more than 10 pixels (straight-line distance, on the screen) from the first
// position seen.
class InputExit {
 public:
  // The reason the event ends the run ("key pressed", "mouse moved", "mouse or touch input"),
  // or none. The first cursor position is remembered and never changes afterwards.
  std::optional<std::string_view> reason(const platform::shell::WindowEvent& event);

 private:
  std::optional<std::pair<double, double>> first_cursor_;
};

// What the loop does before it sleeps, from the view's state.
struct WakeUp {
  std::optional<Instant> wait_until;  // set the control flow to wait until this instant
  bool redraw = false;                // request a redraw of the window
};

// The wake-up rules: while preparing, redraw and wake at the indicator's next frame (now before
// its first); while running, wake at the renderer's next frame when it lies ahead, redraw when
// it has passed, and without one redraw when the tick is due and otherwise wake at the tick.
WakeUp choose_wake_up(const View& view, Instant now);

class App : public platform::shell::ApplicationHandler {
 public:
  // Logs "Update interval: {} ms" and an empty info record. Cannot fail.
  App(ViewSource source, std::uint64_t update_interval_ms);
  ~App() override;

  // A face file: ViewSource::from_path's error text unchanged.
  [[nodiscard]] static Result<std::unique_ptr<App>> with_file(std::string path,
                                                              std::uint64_t update_interval_ms);
  // SVG text held in memory; logs "Detected format: SVG Clock (metadata-driven)".
  static std::unique_ptr<App> with_svg_bytes(std::string data, std::uint64_t update_interval_ms);

  void set_settings(SettingsMap settings) { settings_ = std::move(settings); }
  void set_preview(PreviewTarget preview) { preview_ = preview; }
  void set_screen(Screen screen) { screen_ = screen; }
  void set_input(Input input) { input_ = input; }

  // The shell's callbacks.
  void resumed(platform::shell::ActiveEventLoop& loop) override;
  void window_event(platform::shell::ActiveEventLoop& loop, platform::shell::WindowId id,
                    const platform::shell::WindowEvent& event) override;
  void about_to_wait(platform::shell::ActiveEventLoop& loop) override;
  // Logs "Exiting: SIGTERM received" (or SIGINT, SIGHUP); the loop then ends.
  void termination_requested(platform::shell::ActiveEventLoop& loop, int signal) override;

  // Makes the window visible, once.
  void show_window();

  const SettingsMap& settings() const { return settings_; }
  const ViewSource& source() const { return source_; }
  std::uint64_t update_interval_ms() const { return update_interval_ms_; }
  const std::optional<PreviewTarget>& preview() const { return preview_; }

 private:
  // Released in this order: the view's renderer holds its own share of the window, so the
  // window goes only after the view.
  std::shared_ptr<platform::shell::Window> window_;
  std::unique_ptr<View> view_;
  ViewSource source_;
  SettingsMap settings_;
  std::uint64_t update_interval_ms_;
  std::optional<PreviewTarget> preview_;
  Screen screen_ = Screen::Window;
  Input input_ = Input::Ignore;
  bool window_shown_ = false;
  InputExit input_exit_;
};

}  // namespace pendravel
