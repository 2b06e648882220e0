// The time the clock shows, against what surrounds the run: a time zone changed while it runs,
// dates beyond what a count of nanoseconds in 64 bits holds, and a process stopped and continued.
// Each frame logs its time at debug level ("Time: HH:MM:SS"); the tests read those lines.

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

struct Frame {
  std::int64_t logged_ms = 0;  // the record's time, in milliseconds since the Unix epoch
  std::string shown;           // the time the frame showed, "HH:MM:SS"
};

// The frames in the log, in order.
std::vector<Frame> frames_of(const std::string& log) {
  static const std::regex line(
      R"(\[(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z DEBUG pendravel_core::view\] Time: (\d\d:\d\d:\d\d))");
  std::vector<Frame> frames;
  std::istringstream lines(log);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    std::tm utc = {};
    utc.tm_year = std::stoi(m[1]) - 1900;
    utc.tm_mon = std::stoi(m[2]) - 1;
    utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]);
    utc.tm_min = std::stoi(m[5]);
    utc.tm_sec = std::stoi(m[6]);
    frames.push_back({static_cast<std::int64_t>(timegm(&utc)) * 1000 + std::stoi(m[7]), m[8]});
  }
  return frames;
}

std::string shown_times(const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& f : frames) text += (text.empty() ? "" : " ") + f.shown;
  return text;
}

// A private mount namespace for the test and the programs it starts, in which /etc/localtime is
// the given file: the system's time zone without touching the system. The namespace of before
// is back when it ends.
class LocalTimeFile {
 public:
  explicit LocalTimeFile(const std::filesystem::path& file)
      : previous_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    const char* failed = enter(file);
    if (failed != nullptr) error_ = fmt::format("{}: {}", failed, strerror(errno));
  }
  ~LocalTimeFile() {
    if (entered_ && setns(previous_, CLONE_NEWNS) != 0) {
      ADD_FAILURE() << "setns: " << strerror(errno);
    }
    if (previous_ >= 0) close(previous_);
  }
  const std::string& error() const { return error_; }

 private:
  // What failed, or null.
  const char* enter(const std::filesystem::path& file) {
    if (previous_ < 0) return "/proc/self/ns/mnt";
    if (unshare(CLONE_NEWNS) != 0) return "unshare";
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount /";
    if (mount(file.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) {
      return "mount /etc/localtime";
    }
    return nullptr;
  }

  int previous_;
  bool entered_ = false;
  std::string error_;
};

// Rewrites the zone file in place (the bind mount holds its inode) with another zone's, with
// a modification time of its own: the C library reads the file again when its inode, device or
// modification second differ from those it read.
void write_zone(const Sandbox& sandbox, const std::filesystem::path& file, const char* zone,
                std::time_t modified) {
  sandbox.write(file, sandbox.read(std::filesystem::path("/usr/share/zoneinfo") / zone));
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << strerror(errno);
}

// The hour shown minus the given hours, with the minutes and seconds as they were.
std::string hours_earlier(const std::string& shown, int hours) {
  const int hour = (std::stoi(shown.substr(0, 2)) - hours + 24) % 24;
  return fmt::format("{:02}{}", hour, shown.substr(2));
}

// A laptop that travels: the zone file changes while the clock runs (TZ unset, as on a desktop),
// and the next frame shows the new zone's hour.
TEST(Time, AZoneChangedDuringARunShowsAtTheNextFrame) {
  XServer server(800, 600);
  Sandbox sandbox;
  const std::filesystem::path zone = sandbox.dir() / "localtime";
  write_zone(sandbox, zone, "Asia/Tokyo", 1'000'000'000);  // UTC+9
  LocalTimeFile local_time(zone);
  if (!local_time.error().empty()) {
    GTEST_SKIP() << "no private mount namespace: " << local_time.error();
  }
  Program run(server, sandbox, {.args = {"/s"}, .env = {{"TZ", ""}}, .log_level = "debug"});
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", 2)) << run.log();
  // Just after a frame, the next one about a second away.
  const size_t before = frames_of(run.log()).size();
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", before + 1)) << run.log();
  write_zone(sandbox, zone, "America/New_York", 1'100'000'000);  // UTC-5 in December
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", before + 2)) << run.log();

  const std::vector<Frame> frames = frames_of(run.log());
  ASSERT_GE(frames.size(), before + 2);
  const std::string old_hour = frames.front().shown;
  // The fixed clock stands still: every frame before the change shows the same time, every one
  // after it that time 14 hours earlier.
  std::string expected;
  for (size_t i = 0; i < frames.size(); ++i) {
    expected += (i == 0 ? "" : " ") + (i <= before ? old_hour : hours_earlier(old_hour, 14));
  }
  EXPECT_EQ(shown_times(frames), expected) << run.log();
}

// The clock set to dates a count of nanoseconds since 1970 in 64 bits cannot hold (it ends at
// 2262-04-11 23:47:16 UTC and would wrap to 1677).
TEST(Time, DatesBeyond2262ShowTheirTime) {
  struct Case {
    const char* clock;
    const char* shown;
  };
  const Case cases[] = {
      {"9999-12-31 23:59:56", "23:59:56"},
      {"2262-04-12 12:34:56", "12:34:56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    XServer server(800, 600);
    Sandbox sandbox;
    Program run(server, sandbox,
                {.args = {"/s"}, .env = {{"FAKETIME", c.clock}}, .log_level = "debug"});
    ASSERT_TRUE(run.wait_for_log_count("] Time: ", 2)) << run.log();
    const std::vector<Frame> frames = frames_of(run.log());
    ASSERT_GE(frames.size(), 2u) << run.log();
    EXPECT_EQ(shown_times({frames.begin(), frames.begin() + 2}),
              fmt::format("{} {}", c.shown, c.shown))
        << run.log();
  }
}

// The state letter of a process in /proc ('T' when stopped).
char process_state(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

std::int64_t unix_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Stopped while it sleeps towards its next tick and continued after that tick: the clock wakes
// at once, since the tick is long past, instead of sleeping out what was left before the stop.
TEST(Time, AStoppedAndContinuedClockDrawsTheTimeAtOnce) {
  XServer server(800, 600);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}, .clock = ClockMode::Real, .log_level = "debug"});
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", 2)) << run.log();
  const size_t ticked = frames_of(run.log()).size();
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", ticked + 1)) << run.log();
  // Into the sleep that follows the frame, most of a second away from the next tick.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(run.pid(), SIGSTOP), 0);
  for (int i = 0; i < 500 && process_state(run.pid()) != 'T'; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(process_state(run.pid()), 'T');
  std::this_thread::sleep_for(2s);  // past the tick the clock was sleeping towards
  const size_t stopped = frames_of(run.log()).size();
  const std::int64_t continued = unix_ms_now();
  ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", stopped + 1)) << run.log();

  const Frame next = frames_of(run.log()).at(stopped);
  // Records carry whole milliseconds, cut: the frame's may read one before the test's reading.
  // A wait that went on after the stop would draw most of a second later (the tick it slept
  // towards was 900 ms away); a loaded machine may take a few scheduling slices to run it.
  EXPECT_GE(next.logged_ms, continued - 1) << run.log();
  EXPECT_LE(next.logged_ms, continued + 300) << run.log();
  // And it shows the time of that moment (the run's zone is UTC, as the records' times), give
  // or take the instant between reading the clock and writing the record.
  auto time_of = [](std::int64_t unix_ms) {
    const std::time_t second = static_cast<std::time_t>(unix_ms / 1000);
    std::tm utc = {};
    gmtime_r(&second, &utc);
    return fmt::format("{:02}:{:02}:{:02}", utc.tm_hour, utc.tm_min, utc.tm_sec);
  };
  EXPECT_TRUE(next.shown == time_of(next.logged_ms) || next.shown == time_of(next.logged_ms - 2))
      << next.shown << "\n"
      << run.log();
}

}  // namespace
}  // namespace pendravel::e2e
