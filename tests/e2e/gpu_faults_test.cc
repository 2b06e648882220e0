// The full-screen clock on devices harsher than the CPU driver (the harsh device layer of the
// tests between the program and the driver): the present mode other drivers' orders lead to, a
// device lost while it runs, acquires that time out, a lost surface; and the X server resources
// a run of many resizes leaves behind.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/harsh_device.h"

namespace pendravel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWidth = 800;
constexpr unsigned kHeight = 600;

// A full-screen run of the built-in face on the real clock, with the harsh device set so.
RunOptions harsh_run(const std::map<std::string, std::string>& settings,
                     std::optional<std::string> log_level = "info") {
  RunOptions options;
  options.args = {"/s"};
  options.env = testing::harsh_device_env(settings);
  options.clock = ClockMode::Real;
  options.log_level = std::move(log_level);
  return options;
}

// The second the screen shows when it shows the built-in face at the time of the system clock:
// the second the screenshot was taken in, or the one before (a frame shows its second from just
// after it began until the next frame). None otherwise. The runs' zone is UTC.
std::optional<std::time_t> shown_second_now(const XServer& server) {
  const std::time_t before = std::time(nullptr);
  const Screenshot shot = Screenshot::of(server, server.root());
  const std::time_t after = std::time(nullptr);
  for (std::time_t t = before - 1; t <= after; ++t) {
    std::tm utc = {};
    gmtime_r(&t, &utc);
    if (face_shows_time(shot, utc.tm_hour, utc.tm_min, utc.tm_sec)) return t;
  }
  return std::nullopt;
}

bool shows_time_now(const XServer& server) { return shown_second_now(server).has_value(); }

// How many seconds of the system clock the screen showed at their time over `duration`, looked
// at every 100 ms: about one a second for a clock that keeps the time.
size_t seconds_shown_on_time(const XServer& server, std::chrono::milliseconds duration) {
  std::set<std::time_t> seconds;
  for (const auto end = Clock::now() + duration; Clock::now() < end;) {
    if (std::optional<std::time_t> t = shown_second_now(server)) seconds.insert(*t);
    std::this_thread::sleep_for(100ms);
  }
  return seconds.size();
}

// Waits until the screen shows the time now, at most `timeout`.
bool wait_for_time_now(const XServer& server, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (shows_time_now(server)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The clock keeps the time: the screen shows the second now at two moments `seconds` apart
// (a stopped clock shows it at most once).
void expect_clock_runs(const XServer& server, std::chrono::seconds timeout = 10s) {
  EXPECT_TRUE(wait_for_time_now(server, timeout)) << "the clock does not show the time";
  std::this_thread::sleep_for(1500ms);
  // Generous for a loaded machine: a stopped clock never shows the time again.
  EXPECT_TRUE(wait_for_time_now(server, 6s)) << "the clock stopped";
}

// The log lines of these levels ("ERROR", "WARN ").
std::string lines_of_level(const std::string& log, const std::string& level) {
  std::string out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Z " + level) != std::string::npos) out += line + "\n";
  }
  return out;
}

// A key ends the run, within a second of it by the log's clock (the runs use the real clock,
// like the test): the record "Exiting: key pressed" carries its time to the millisecond.
void expect_key_ends_run_at_once(const XServer& server, Program& run) {
  using namespace std::chrono;
  const auto sent = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(xdotool(server, "key a"), 0);
  ASSERT_EQ(run.wait_for_exit(), 0) << run.log();
  static const std::regex line(
      R"(\[(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z INFO  pendravel_core::app\] Exiting: key pressed)");
  std::smatch m;
  const std::string log = run.log();
  ASSERT_TRUE(std::regex_search(log, m, line)) << log;
  std::tm utc = {};
  utc.tm_year = std::stoi(m[1]) - 1900;
  utc.tm_mon = std::stoi(m[2]) - 1;
  utc.tm_mday = std::stoi(m[3]);
  utc.tm_hour = std::stoi(m[4]);
  utc.tm_min = std::stoi(m[5]);
  utc.tm_sec = std::stoi(m[6]);
  const long long logged = static_cast<long long>(timegm(&utc)) * 1000 + std::stoi(m[7]);
  EXPECT_LT(logged - sent, 1000) << "the key was handled " << logged - sent << " ms after it";
}

void expect_no_complaints(const Program& run) {
  EXPECT_EQ(testing::harsh_device_complaints(run.stderr_text()), std::vector<std::string>{})
      << run.stderr_text();
}

// Mesa lists IMMEDIATE first, NVIDIA FIFO: the clock takes FIFO on both, the one mode that
// never tears.
TEST(HarshDevice, TakesFifoWhateverOrderTheDriverListsPresentModesIn) {
  for (const char* order : {"mesa", "nvidia"}) {
    SCOPED_TRACE(order);
    XServer server(kWidth, kHeight);
    Sandbox sandbox;
    Program run(server, sandbox,
                harsh_run({{"PENDRAVEL_HARSH_PRESENT_MODES", order}},
                          "info,pendravel_platform::gpu=debug"));
    ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
    EXPECT_NE(run.stderr_text().find("harsh device: active"), std::string::npos)
        << run.stderr_text();
    const std::string log = run.log();
    EXPECT_GE(count_lines(log, "present mode Fifo"), 1u) << log;
    EXPECT_EQ(count_lines(log, "present mode ") - count_lines(log, "present mode Fifo"), 0u) << log;
    ASSERT_EQ(xdotool(server, "key a"), 0);
    EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
    expect_no_complaints(run);
  }
}

// The device is lost (a GPU reset, video memory gone after a suspend) during the set-up or
// while the clock runs: the clock is set up again and shows the time again, with one error in
// the log, and a key still ends the run.
TEST(HarshDevice, ALostDeviceIsReplacedAndTheClockShowsTheTimeAgain) {
  struct Case {
    const char* name;
    const char* submits;  // the device is lost at the submission after these many
  };
  const Case cases[] = {
      {"at the loading indicator's first frame", "0"},
      {"while preparing", "6"},
      {"while the clock runs", "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer server(kWidth, kHeight);
    Sandbox sandbox;
    Program run(server, sandbox,
                harsh_run({{"PENDRAVEL_HARSH_LOSE_DEVICE_AFTER_SUBMITS", c.submits}}));
    ASSERT_TRUE(run.wait_for_log("The GPU device was lost")) << run.log();
    expect_clock_runs(server);
    const std::string log = run.log();
    EXPECT_EQ(count_lines(log, "Z ERROR "), 1u) << log;
    EXPECT_EQ(count_lines(log, "The GPU device was lost, setting the clock up again"), 1u) << log;
    // Whatever the lost device refused is said once, not at every frame.
    EXPECT_LE(count_lines(log, "WARN "), 3u) << log;
    expect_key_ends_run_at_once(server, run);
    expect_no_complaints(run);
  }
}

// Acquires that time out (a present the window system holds back): the frames are tried again
// and the seconds keep moving, and a key during them ends the run at once.
TEST(HarshDevice, AcquireTimeoutsKeepTheSecondsMovingAndInputAnswered) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  // From the 12th acquire on, two of every three time out.
  Program run(server, sandbox, harsh_run({{"PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS", "12:2:3"}}));
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  ASSERT_TRUE(wait_for_time_now(server, 10s));
  // Every second is shown in its time (one may be missed by the looks); a frame given up at
  // each time-out would show one second in three.
  EXPECT_GE(seconds_shown_on_time(server, 4500ms), 4u);
  expect_key_ends_run_at_once(server, run);
  EXPECT_EQ(lines_of_level(run.log(), "ERROR"), "");
  EXPECT_EQ(lines_of_level(run.log(), "WARN "), "");
  expect_no_complaints(run);
}

TEST(HarshDevice, AKeyEndsTheRunWhileEveryAcquireTimesOut) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Program run(server, sandbox,
              harsh_run({{"PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS", "12:1000000"}}, "debug"));
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  // Some frames into the time-outs.
  const size_t frames = count_lines(run.log(), "] Time: ");
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", frames + 2)) << run.log();
  expect_key_ends_run_at_once(server, run);
  expect_no_complaints(run);
}

// The surface is lost (the window system dropped it): a new one is made for the window, and
// the clock draws again.
TEST(HarshDevice, ALostSurfaceIsMadeAnewAndTheClockDrawsAgain) {
  for (const char* acquires : {"3", "30"}) {
    SCOPED_TRACE(acquires);
    XServer server(kWidth, kHeight);
    Sandbox sandbox;
    Program run(server, sandbox,
                harsh_run({{"PENDRAVEL_HARSH_LOSE_SURFACE_AFTER_ACQUIRES", acquires}},
                          "info,pendravel_platform::gpu=debug"));
    ASSERT_TRUE(run.wait_for_log("The lost surface of X window")) << run.log();
    expect_clock_runs(server);
    EXPECT_EQ(lines_of_level(run.log(), "ERROR"), "");
    expect_key_ends_run_at_once(server, run);
    expect_no_complaints(run);
  }
}

// What the X-Resource extension counts for the client that made `window` (xrestop's block for
// it, found by its resource base): windows, GCs, pixmaps, fonts, ... by name.
std::map<std::string, long> x_resources(const XServer& server, ::Window window) {
  const std::string command = fmt::format("DISPLAY={} xrestop -b -m 1 2>/dev/null", server.name());
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  if (!out) return {};
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out.get())) > 0;) text.append(buffer, n);
  static const std::regex field(R"(^\s+([a-zA-Z_ ]+?)\s*:\s*~?(0x[0-9a-f]+|\d+)\s*$)");
  std::map<std::string, long> block;
  unsigned long base = 0, mask = 0;
  std::istringstream lines(text);
  for (std::string line;;) {
    const bool more = static_cast<bool>(std::getline(lines, line));
    // A block ends at the next client's first line ("1 - Pendravel ( PID: ? ):") or at the end.
    if (!more || (!line.empty() && line[0] != '\t' && line[0] != ' ')) {
      if (mask != 0 && (window & ~mask) == base) return block;
      if (!more) return {};
      block.clear();
      base = mask = 0;
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, field)) continue;
    const std::string name = m[1];
    if (name == "res_base") {
      base = std::stoul(m[2], nullptr, 16);
    } else if (name == "res_mask") {
      mask = std::stoul(m[2], nullptr, 16);
    } else if (name.find("bytes") == std::string::npos) {
      block[name] = std::stol(m[2]);
    }
  }
}

std::string counts_text(const std::map<std::string, long>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) text += fmt::format("{} {}, ", name, count);
  return text;
}

// Each resize makes a new swapchain; the old one, and the window system's resources for it (a
// GC and others per swapchain on X11), must go with it.
// FIXME: disabled while it fails: the swapchains are destroyed as soon as they are replaced,
// but the CPU driver's X11 code (Mesa 22.3) leaves a GC and three other resources on the
// program's connection for every swapchain it has made (GCs 2 -> 102, unknowns 5 -> 305 here),
// whether the swapchain was retired through oldSwapchain, destroyed first, or made on a new
// surface; a connection of its own per swapchain would take them with it when closed, but that
// driver keeps what it learnt of a connection by its address and trips over a later one at the
// same address.
TEST(Resources, DISABLED_AHundredResizesLeaveTheXResourcesAsTheyWere) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  ASSERT_TRUE(run.wait_for_log("Full size background ready")) << run.log();
  const std::map<std::string, long> before = x_resources(server, window);
  ASSERT_FALSE(before.empty()) << "xrestop found no client of window " << window;

  constexpr int kResizes = 100;
  const size_t resized = count_lines(run.log(), "Resize: total");
  for (int i = 0; i < kResizes; ++i) {
    const unsigned width = i % 2 == 0 ? 640 : kWidth;
    const unsigned height = i % 2 == 0 ? 480 : kHeight;
    ASSERT_EQ(xdotool(server, fmt::format("windowsize --sync {} {} {}", window, width, height)), 0);
    ASSERT_TRUE(run.wait_for_log_count("Resize: total", resized + i + 1)) << run.log();
  }
  // Back at the first size after an even number of resizes; the last frames drawn.
  ASSERT_TRUE(run.wait_for_log_count("Full size background ready", 2)) << run.log();
  std::this_thread::sleep_for(1s);
  const std::map<std::string, long> after = x_resources(server, window);
  EXPECT_EQ(counts_text(after), counts_text(before));
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
}

}  // namespace
}  // namespace pendravel::e2e
