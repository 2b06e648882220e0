// The screensaver executable: sets up logging, reads the command line and runs one of the four
// run modes: the built-in face full screen, the settings dialog, the preview inside a parent
// window, or a face file full screen.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "base/log.h"
#include "base/result.h"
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
