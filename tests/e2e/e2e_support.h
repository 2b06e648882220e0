#pragma once

// End-to-end helpers: the installed pendravel run under an X server of the test's own, with a
// fixed clock, a temporary configuration folder (the registry hive) and a log file, and what
// the tests read back: the log, the exit status, the windows and the pixels on screen.

// gtest first: Xlib defines None and other plain words as macros, which gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pendravel::e2e {

using namespace std::chrono_literals;

// Generous: the tests share the machine with many others.
inline constexpr std::chrono::seconds kTimeout{90};

// The fixed time of the runs with a fixed clock, in UTC (the runs' time zone).
inline constexpr const char* kFixedTime = "2026-12-16 10:20:30";

// An Xvfb of the test's own with one screen of the given size, and a connection to it.
class XServer {
 public:
  XServer(unsigned width, unsigned height);
  // An Xvfb with these arguments of its own ("-screen", "0", "1024x768x16", "+xinerama", ...);
  // width() and height() are those of the X screen it makes.
  explicit XServer(const std::vector<std::string>& arguments);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return display_name_; }
  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }

  // The viewable top-level window titled `title`, once there is one; 0 after the time-out.
  ::Window wait_for_window(const std::string& title, std::chrono::seconds timeout = kTimeout) const;
  // The viewable child of `parent`, once there is one; 0 after the time-out.
  ::Window wait_for_child(::Window parent, std::chrono::seconds timeout = kTimeout) const;

  // "WxH+X+Y" of a window, its position relative to the root.
  std::string geometry(::Window window) const;

  // A plain window of the test (no window manager runs, so it stays where it is made).
  ::Window create_window(int x, int y, unsigned width, unsigned height) const;
  void destroy_window(::Window window) const;
  void send_key(::Window window, const char* key) const;  // XSendEvent: synthetic
  void send_close_request(::Window window) const;
  void warp_pointer(int x, int y) const;

 private:
  pid_t pid_ = -1;
  std::string display_name_;
  Display* display_ = nullptr;
  unsigned width_;
  unsigned height_;
};

// The pixels of a window, 0x00RRGGBB row by row, whatever the window's visual (each channel
// scaled to 8 bits).
struct Screenshot {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint32_t> pixels;

  static Screenshot of(const XServer& server, ::Window window);
  std::uint32_t at(int x, int y) const;
  bool bright_at(int x, int y) const;  // a pixel of a golden band, not what lies behind it
};

// Screenshots of the window until one satisfies `good` (the program draws its first frames
// while the window appears), or the time-out passes; the last one taken.
Screenshot wait_for_screenshot(const XServer& server, ::Window window,
                               const std::function<bool(const Screenshot&)>& good,
                               std::chrono::seconds timeout = kTimeout);

// The direction of a band's gap, in degrees clockwise from 12 o'clock: the middle of the longest
// run of dark pixels along the circle of radius r about (cx, cy). None without such a run.
std::optional<double> gap_angle(const Screenshot& shot, double cx, double cy, double r);

// The distance from (cx, cy) to the farthest bright pixel along the 24 directions at multiples of
// 15 degrees, the largest of them: the face's outer radius.
double outer_radius(const Screenshot& shot, double cx, double cy);

// Whether the built-in face at size 90, centred in a screenshot of the whole screen, shows the
// time hour:minute:second (its bands' gaps within 2 degrees of where they belong); with
// `report`, each band that does not is a test failure.
bool face_shows_time(const Screenshot& shot, int hour, int minute, int second, bool report = false);

// Whether the message page shows: its light title text and its logo's blue.
bool shows_message_page(const Screenshot& shot);

// The difference of two angles in degrees, folded into [0, 180].
double angle_difference(double a, double b);

// A temporary folder with the configuration folder (XDG_CONFIG_HOME) and the log file.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path hive() const { return config_home() / "pendravel" / "registry.reg"; }
  std::filesystem::path log_file() const { return dir_ / "pendravel.log"; }
  // Writes the hive with these lines under the product's key ("\"size\"=dword:00000050").
  void save_values(const std::vector<std::string>& lines) const;
  std::string read(const std::filesystem::path& path) const;
  void write(const std::filesystem::path& path, const std::string& text) const;

 private:
  std::filesystem::path dir_;
};

enum class ClockMode { Fixed, Real };

struct RunOptions {
  std::vector<std::string> args;
  // Added to (or, with an empty value, removed from) the run's environment.
  std::map<std::string, std::string> env;
  ClockMode clock = ClockMode::Fixed;
  // SPDLOG_LEVEL; none leaves it unset (only errors are logged).
  std::optional<std::string> log_level = "info";
  bool log_to_file = true;
};

// One run of the installed pendravel. Its standard error stream goes to a file of the sandbox.
class Program {
 public:
  Program(const XServer& server, const Sandbox& sandbox, RunOptions options);
  ~Program();  // kills the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit code once the program has ended; none after the time-out (or on a signal).
  std::optional<int> wait_for_exit(std::chrono::seconds timeout = kTimeout);
  bool running();

  std::string log() const;  // the log file (or the standard error stream without one)
  std::string stderr_text() const;
  // Waits until the log holds `text`, or until the program ends or the time-out passes.
  bool wait_for_log(const std::string& text, std::chrono::seconds timeout = kTimeout);
  // Waits until the log holds `count` lines that contain `text`.
  bool wait_for_log_count(const std::string& text, size_t count,
                          std::chrono::seconds timeout = kTimeout);

  // The program's window ("Pendravel"), visible, once its first frame is drawn.
  ::Window wait_for_clock_window();

  // The process, for signals of the test's own (stopping and continuing it).
  pid_t pid() const { return pid_; }

  // The most memory the program has held at once so far (VmHWM), in KiB; none once it ended.
  std::optional<std::size_t> peak_memory_kib() const;

 private:
  const XServer& server_;
  const Sandbox& sandbox_;
  RunOptions options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a shell command (xdotool and such) to its end; its exit code.
int shell(const std::string& command);

// Counts the lines of text that contain needle.
size_t count_lines(const std::string& text, const std::string& needle);

}  // namespace pendravel::e2e

namespace pendravel::e2e {

// Whether the pointer shows where it is now (some pixel of the cursor's image is not clear).
bool cursor_visible(const XServer& server);

// Runs xdotool with these arguments on the server; its exit code.
int xdotool(const XServer& server, const std::string& args);

}  // namespace pendravel::e2e
