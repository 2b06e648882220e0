#include "app.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/termination.h"
#include "timing.h"

namespace pendravel {
namespace {

namespace shell = platform::shell;

spdlog::logger& app_logger() {
  static spdlog::logger& logger = log::target(kAppLogTarget);
  return logger;
}

// The cursor may move this far (in physical pixels, straight-line distance from where it was
// first seen) before a run that ends on input ends.
constexpr double kCursorSlack = 10.0;

}  // namespace

std::optional<std::string_view> InputExit::reason(const shell::WindowEvent& event) {
  if (const auto* key = std::get_if<shell::KeyboardInput>(&event)) {
    if (key->is_synthetic) return std::nullopt;
    return "key pressed";
  }
  if (const auto* moved = std::get_if<shell::CursorMoved>(&event)) {
    // On the screen, not in the window: a window manager that moves the window (as one that
    // restarts does) moves no pointer.
    if (!first_cursor_) first_cursor_ = std::pair{moved->screen_x, moved->screen_y};
    const double distance =
        std::hypot(moved->screen_x - first_cursor_->first, moved->screen_y - first_cursor_->second);
    if (distance > kCursorSlack) return "mouse moved";
    return std::nullopt;
  }
  if (std::holds_alternative<shell::MouseWheel>(event) ||
      std::holds_alternative<shell::MouseInput>(event) ||
      std::holds_alternative<shell::Touch>(event)) {
    return "mouse or touch input";
  }
  return std::nullopt;
}

WakeUp choose_wake_up(const View& view, Instant now) {
  WakeUp wake;
  if (view.is_preparing()) {
    wake.wait_until = view.next_indicator_frame().value_or(now);
    wake.redraw = true;
    return wake;
  }
  if (std::optional<Instant> next = view.next_wake()) {
    if (*next > now) {
      wake.wait_until = *next;
    } else {
      wake.redraw = true;
    }
    return wake;
  }
  const Instant tick = view.next_tick();
  if (tick <= now) {
    wake.redraw = true;
  } else {
    // The time to the tick, added to a fresh reading of the clock, as the loop is about to
    // sleep from that moment.
    wake.wait_until = std::chrono::steady_clock::now() + (tick - now);
  }
  return wake;
}

App::App(ViewSource source, std::uint64_t update_interval_ms)
    : source_(std::move(source)), update_interval_ms_(update_interval_ms) {
  app_logger().info("Update interval: {} ms", update_interval_ms);
  app_logger().info("");
}

App::~App() {
  // The view (and with it the renderer's share of the window) goes before the window.
  view_.reset();
  window_.reset();
}

Result<std::unique_ptr<App>> App::with_file(std::string path, std::uint64_t update_interval_ms) {
  ViewSource source = PENDRAVEL_TRY(ViewSource::from_path(std::move(path)));
  return std::make_unique<App>(std::move(source), update_interval_ms);
}

std::unique_ptr<App> App::with_svg_bytes(std::string data, std::uint64_t update_interval_ms) {
  log::target(kViewLogTarget).info("Detected format: {}", display_name(ClockFormat::Svg));
  return std::make_unique<App>(ViewSource::from_svg_bytes(std::move(data)), update_interval_ms);
}

void App::resumed(shell::ActiveEventLoop& loop) {
  if (window_ != nullptr) return;
  PhaseTimer timer("Resume");

  shell::WindowAttributes attributes;
  attributes.title = "Pendravel";
  attributes.class_name = "Pendravel";
  attributes.visibility = shell::Visibility::Hidden;
  attributes.inner_size = shell::LogicalSize{800, 600};
  if (preview_) {
    attributes.inner_size = shell::PhysicalSize{preview_->width, preview_->height};
    attributes.position = shell::PhysicalPosition{0, 0};
    attributes.decorations = shell::Decorations::Hidden;
    attributes.parent_window = preview_->parent;
  }
  auto created = loop.create_window(attributes);
  if (!created) {
    if (preview_ && !loop.client_size(preview_->parent)) {
      // The parent went after its handle was checked (a settings page closed at once): the
      // preview's window is gone before it was made, and the run ends as when it closes.
      app_logger().info("The preview's parent window {} is gone: {}", preview_->parent,
                        created.error());
      app_logger().info("Window closed");
      loop.exit();
      return;
    }
    // Without a window there is nothing the run could show or end on.
    app_logger().error("Failed to create the window: {}", created.error());
    std::fprintf(stderr, "Failed to create the window: %s\n", created.error().c_str());
    std::abort();
  }
  std::shared_ptr<shell::Window> window = std::move(*created);
  if (screen_ == Screen::FullScreen) window->set_fullscreen_borderless();
  timer.step("window creation");

  auto view = View::create(source_, window, settings_, update_interval_ms_);
  if (!view) {
    app_logger().error("Renderer creation failed: {}", view.error());
    loop.exit();
    return;
  }
  timer.step("renderer setup");
  timer.total();

  window_ = std::move(window);
  view_ = std::move(*view);

  if (!view_->redraw()) {
    loop.exit();
    return;
  }
  show_window();
  window_->request_redraw();
}

void App::window_event(shell::ActiveEventLoop& loop, shell::WindowId,
                       const shell::WindowEvent& event) {
  if (const auto* resized = std::get_if<shell::Resized>(&event)) {
    if (view_ == nullptr) return;
    if (renderer::ViewRenderer* renderer = view_->renderer()) {
      renderer->resize(resized->size.width, resized->size.height);
    } else if (view_->is_preparing()) {
      view_->set_pending_size({resized->size.width, resized->size.height});
    }
    return;
  }
  if (std::holds_alternative<shell::CloseRequested>(event) ||
      std::holds_alternative<shell::Destroyed>(event)) {
    app_logger().info("Window closed");
    loop.exit();
    return;
  }
  if (std::holds_alternative<shell::RedrawRequested>(event)) {
    if (view_ != nullptr && !view_->redraw()) loop.exit();
    show_window();
    return;
  }
  if (input_ != Input::ExitOnInput) return;
  if (std::optional<std::string_view> reason = input_exit_.reason(event)) {
    app_logger().info("Exiting: {}", *reason);
    loop.exit();
  }
}

void App::about_to_wait(shell::ActiveEventLoop& loop) {
  if (view_ == nullptr || window_ == nullptr) return;
  const WakeUp wake = choose_wake_up(*view_, std::chrono::steady_clock::now());
  if (wake.wait_until) loop.set_control_flow(shell::ControlFlow::WaitUntil(*wake.wait_until));
  if (wake.redraw) window_->request_redraw();
}

void App::termination_requested(shell::ActiveEventLoop& loop, int signal) {
  app_logger().info("Exiting: {} received", termination::signal_name(signal));
  loop.exit();
}

void App::show_window() {
  if (window_shown_ || window_ == nullptr) return;
  window_->set_visible(shell::Visibility::Visible);
  window_shown_ = true;
}

}  // namespace pendravel
