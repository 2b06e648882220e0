// The screensaver executable: sets up logging, reads the command line and runs one of the four
// run modes: the built-in face full screen, the settings dialog, the preview inside a parent
// window, or a face file full screen (inside a screensaver daemon's window when it hands one
// over). SIGTERM, SIGINT and SIGHUP end each mode as a closed window does, with exit code 0.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "base/log.h"
#include "base/result.h"
#include "base/termination.h"
#include "builtin_face.h"
#include "config_dialog.h"
#include "logging.h"
#include "option_table.h"
#include "platform/shell/event_loop.h"
#include "registry_store.h"
#include "run_mode.h"
#include "settings.h"

namespace pendravel::windows {
namespace {

namespace shell = platform::shell;

constexpr std::string_view kProduct = "Orlet";
constexpr std::string_view kVersion = "2.9.0-7";
constexpr std::string_view kMakersNotice = "© Pendravel developers";
constexpr std::uint64_t kUpdateIntervalMs = 1000;

spdlog::logger& main_logger() {
  static spdlog::logger& logger = log::target("pendravel_windows");
  return logger;
}

// The saved values, then the command line's switches, which win, then the table's defaults.
SettingsMap settings_for(std::span<const std::string> args) {
  SettingsMap saved = load_options(kProduct, option_table());
  SettingsMap overrides = apply_command_line_overrides(args.subspan(1), option_table());
  return fill_defaults(merge_settings(std::move(saved), std::move(overrides)), option_table());
}

Result<void> run_app(std::unique_ptr<shell::EventLoop> loop, std::unique_ptr<App> app) {
  Result<void> ran = loop->run(*app);
  // The view's renderer draws into the loop's windows: it goes first.
  app.reset();
  loop.reset();
  return ran;
}

// The window a screensaver daemon (xscreensaver, mate-screensaver) hands its program in
// XSCREENSAVER_WINDOW: a full-screen window of the daemon's, raised and holding the grabs, which
// the run fills with a child window as a preview fills its parent. None when the variable is not
// set; a value that names no window the run can draw into is logged, and the run goes on with
// a window of its own.
std::optional<PreviewTarget> daemon_window(const shell::EventLoop& loop) {
  const char* text = std::getenv("XSCREENSAVER_WINDOW");
  if (text == nullptr) return std::nullopt;
  std::string reason;
  if (std::optional<std::uint64_t> id = parse_daemon_window(text); !id) {
    reason = "it is no decimal or 0x-hexadecimal window id";
  } else if (*id == loop.root_window()) {
    // A child of the root window would be a window of its own, but one that no window manager
    // puts above the others: the run's own full-screen window does that better.
    reason = "it is the root window";
  } else if (auto size = loop.client_size(*id); !size) {
    reason = size.error();
  } else {
    main_logger().info("Drawing into XSCREENSAVER_WINDOW {} of {} x {} pixels", text, size->width,
                       size->height);
    return PreviewTarget{*id, std::max<std::uint32_t>(size->width, 1),
                         std::max<std::uint32_t>(size->height, 1)};
  }
  main_logger().error("Cannot draw into XSCREENSAVER_WINDOW '{}': {}", text, reason);
  return std::nullopt;
}

Result<void> run_settings() {
  SettingsMap saved = load_options(kProduct, option_table());
  auto accepted = show_settings_dialog(kProduct, kVersion, kMakersNotice, option_table(), saved);
  if (!accepted) {
    main_logger().error("Cannot show settings dialog: {}", accepted.error());
  } else if (accepted->has_value()) {
    if (auto saved_ok = save_options(kProduct, option_table(), **accepted); !saved_ok) {
      main_logger().error("Cannot save settings: {}", saved_ok.error());
    }
  }
  // A termination signal closed the dialog.
  if (int signal = termination::caught_signal()) {
    main_logger().info("Exiting: {} received", termination::signal_name(signal));
  }
  return {};
}

Result<void> run_full_screen(std::span<const std::string> args, RunMode mode) {
  auto loop = PENDRAVEL_TRY(shell::EventLoop::create());
  std::unique_ptr<App> app;
  if (mode == RunMode::ClockFile) {
    app = PENDRAVEL_TRY(App::with_file(args[1], kUpdateIntervalMs));
  } else {
    app = App::with_svg_bytes(std::string(BUILTIN_FACE_SVG), kUpdateIntervalMs);
  }
  app->set_settings(settings_for(args));
  if (std::optional<PreviewTarget> target = daemon_window(*loop)) {
    // The daemon's window is on top, holds the keyboard and the pointer, shows the cursor as
    // the daemon wants and goes when the run is to end: the run only draws into it.
    app->set_preview(*target);
    return run_app(std::move(loop), std::move(app));
  }
  loop->hide_cursor();
  app->set_screen(Screen::FullScreen);
  app->set_input(Input::ExitOnInput);
  return run_app(std::move(loop), std::move(app));
}

Result<void> run_preview(std::span<const std::string> args) {
  auto loop = PENDRAVEL_TRY(shell::EventLoop::create());
  auto app = App::with_svg_bytes(std::string(BUILTIN_FACE_SVG), kUpdateIntervalMs);
  app->set_settings(settings_for(args));

  const std::string& handle_text = args[2];
  std::optional<PreviewTarget> target;
  if (std::optional<std::uint64_t> handle = parse_window_handle(handle_text)) {
    if (auto size = loop->client_size(*handle)) {
      target = PreviewTarget{*handle, std::max<std::uint32_t>(size->width, 1),
                             std::max<std::uint32_t>(size->height, 1)};
    }
  }
  if (target) {
    app->set_preview(*target);
  } else {
    main_logger().error("Invalid preview window handle: {}", handle_text);
  }
  // A preview ends only when its window goes: the cursor stays and input is ignored.
  return run_app(std::move(loop), std::move(app));
}

}  // namespace

int run(int argc, char** argv) {
  // Console: a process started from a terminal already writes to it; nothing to attach.
  set_up_logging();
  // Before any thread starts, so that every thread leaves the three signals to the handler.
  if (auto caught = termination::catch_signals(); !caught) {
    main_logger().error("{}", caught.error());
  }
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("pendravel");
  const RunMode mode = choose_run_mode(args);

  Result<void> result;
  switch (mode) {
    case RunMode::Settings:
      result = run_settings();
      break;
    case RunMode::Preview:
      if (args.size() == 2) {
        main_logger().error("Preview mode requires window handle");
        return 1;
      }
      result = run_preview(args);
      break;
    case RunMode::Screensaver:
    case RunMode::ClockFile:
      result = run_full_screen(args, mode);
      break;
  }
  if (!result) {
    std::string line = "Error: " + result.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace pendravel::windows

int main(int argc, char** argv) { return pendravel::windows::run(argc, argv); }
