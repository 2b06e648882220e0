/*
 * Tests the log code: how a log line is formed, how a level filter is read, when colours are used,
 * and how a log file is opened. The file-opening tests replace the C library's open with one that,
 * whenever the path equals `swapped_path`, renames a freshly written file over that path just
 * before forwarding the call. Every replaced file keeps a second ".keptN" name, so a test can
 * check afterwards that none was emptied. `swaps` must be reset before `swapped_path` is set, and
 * `swapped_path` cleared right after the call under test.
 */
#include "logging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace pendravel::windows {
namespace {

using namespace std::chrono;
using spdlog::level::level_enum;

// 2026-12-16T05:06:32.123Z
constexpr std::timespec kTime{1797397592, 123000000};

// The expected strings give the form: the time with milliseconds and a Z in brackets, the level
// padded to five columns, then the target, the message and a newline. An empty message still gets
// its space and newline, and each later line of a multi-line message is indented by four spaces.
TEST(LogLine, Form) {
  struct Case {
    level_enum level;
    std::string_view target;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {spdlog::level::info, "pendravel_core::app", "Window closed",
       "[2026-12-16T05:06:32.123Z INFO  pendravel_core::app] Window closed\n"},
      {spdlog::level::warn, "pendravel_core::settings", "--size needs a whole number",
       "[2026-12-16T05:06:32.123Z WARN  pendravel_core::settings] --size needs a whole number\n"},
      {spdlog::level::err, "pendravel_windows", "",
       "[2026-12-16T05:06:32.123Z ERROR pendravel_windows] \n"},
      {spdlog::level::debug, "a", "x", "[2026-12-16T05:06:32.123Z DEBUG a] x\n"},
      {spdlog::level::trace, "a", "x", "[2026-12-16T05:06:32.123Z TRACE a] x\n"},
      {spdlog::level::err, "pendravel_core::view", "Errors in the clock metadata:\n- one\n- two",
       "[2026-12-16T05:06:32.123Z ERROR pendravel_core::view] Errors in the clock metadata:\n"
       "    - one\n    - two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(format_log_line(kTime, c.level, c.target, c.message), c.expected);
  }
}

// 999999999 nanoseconds must still read .999 rather than carry into the next second, and a zero
// time must print every field as zeros.
TEST(LogLine, MillisecondsAreCutNotRounded) {
  EXPECT_EQ(format_log_line({1797397592, 999999999}, spdlog::level::info, "t", "m"),
            "[2026-12-16T05:06:32.999Z INFO  t] m\n");
  EXPECT_EQ(format_log_line({0, 0}, spdlog::level::info, "t", "m"),
            "[1970-01-01T00:00:00.000Z INFO  t] m\n");
}

// Dates a count of nanoseconds since 1970 cannot hold (it ends on 2262-04-11) and dates before
// 1970 are written as themselves.
TEST(LogLine, EveryDateATimeTHoldsIsItsOwn) {
  // The first case is the largest time whose total nanoseconds fit a signed 64-bit count and the
  // second is just past it. The last has seconds of -1 and positive nanoseconds, which count
  // forward from the second before 1970.
  const struct {
    std::timespec time;
    std::string_view expected;
  } cases[] = {
      {{9223372036, 854775807}, "[2262-04-11T23:47:16.854Z INFO  t] m\n"},
      {{9223372037, 0}, "[2262-04-11T23:47:17.000Z INFO  t] m\n"},
      {{253402300796, 500000000}, "[9999-12-31T23:59:56.500Z INFO  t] m\n"},
      {{-1, 999000000}, "[1969-12-31T23:59:59.999Z INFO  t] m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_log_line(c.time, spdlog::level::info, "t", "m"), c.expected);
  }
}

// Read case by case: an empty filter gives err, and level names ignore case, with "warning" taken
// as warn. A target=level entry covers that target and the targets under it by "::", and the
// longer target wins whatever the entry order. A bare target means trace, a later duplicate
// overrides an earlier one, an unknown level falls back to err, and blanks around parts are
// ignored.
TEST(LevelFilter, Rules) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    level_enum expected;
  };
  const Case cases[] = {
      {"", "pendravel_core::app", spdlog::level::err},
      {"debug", "pendravel_core::app", spdlog::level::debug},
      {"INFO", "pendravel_windows", spdlog::level::info},
      {"warning", "x", spdlog::level::warn},
      {"info,pendravel_core::view=debug", "pendravel_core::view", spdlog::level::debug},
      {"info,pendravel_core::view=debug", "pendravel_core::app", spdlog::level::info},
      {"pendravel_core=trace", "pendravel_core::renderer::svg::renderer", spdlog::level::trace},
      {"pendravel_core=trace", "pendravel_windows", spdlog::level::err},
      {"pendravel_core=warn,pendravel_core::timing=info", "pendravel_core::timing",
       spdlog::level::info},
      {"pendravel_core::timing=info,pendravel_core=warn", "pendravel_core::timing",
       spdlog::level::info},
      {"pendravel_core::app", "pendravel_core::app", spdlog::level::trace},
      {"a=debug,a=off", "a", spdlog::level::off},
      {"a=nonsense", "a", spdlog::level::err},
      {" info , a = debug ", "a", spdlog::level::debug},
      {"*=info", "b", spdlog::level::info},
      {",,", "b", spdlog::level::err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " for " + std::string(c.target));
    EXPECT_EQ(parse_level_filter(c.filter).level_for(c.target), c.expected);
  }
}

// The second argument turns colours off when it holds any text; null or empty text leaves them on,
// but only on a terminal.
TEST(Colors, OnlyOnATerminalAndNeverWithNoColor) {
  EXPECT_EQ(colors_for(true, nullptr), Colors::On);
  EXPECT_EQ(colors_for(true, ""), Colors::On);
  EXPECT_EQ(colors_for(true, "1"), Colors::Off);
  EXPECT_EQ(colors_for(false, nullptr), Colors::Off);
  EXPECT_EQ(colors_for(false, "1"), Colors::Off);
}

// Every level name pads to five characters, so targets line up whatever the level.
TEST(LevelColumn, FiveColumns) {
  for (auto level : {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                     spdlog::level::warn, spdlog::level::err}) {
    EXPECT_EQ(level_column(level).size(), 5u);
  }
}

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every open of this path by the code under test is preceded by a swap: a new file of its own
// line is renamed over the path, and a second name keeps each file that the path named. Null
// passes every open through.
std::atomic<const char*> swapped_path{nullptr};
// Counts the swaps made so far and numbers the swap and kept files.
int swaps = 0;

// For example, with `swaps` at 0, "file 1" is written to "run.log.swap0", linked as
// "run.log.kept1", and renamed over "run.log". The link keeps that file reachable after a later
// swap replaces it.
void swap_in_another_file(const char* path) {
  const std::string made = fmt::format("{}.swap{}", path, swaps);
  const std::string line = fmt::format("file {}\n", swaps + 1);
  // Goes straight to the kernel rather than through the open defined below.
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  ASSERT_EQ(::link(made.c_str(), fmt::format("{}.kept{}", path, swaps + 1).c_str()), 0);
  ASSERT_EQ(::rename(made.c_str(), path), 0);
  ++swaps;
}

}  // namespace
}  // namespace pendravel::windows

// Stands in for the C library's open in this test program, so that a test can change what a
// path names between the look at it and its open.
extern "C" int open(const char* path, int flags, ...) {
  // A mode argument is passed only with O_CREAT or O_TMPFILE. O_TMPFILE is compared as a whole
  // because its value includes the O_DIRECTORY bit, which a plain directory open also sets.
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  // The swap happens before the real open, so the caller opens a different file than the one it
  // may have just looked at.
  const char* swapped = pendravel::windows::swapped_path.load();
  if (swapped != nullptr && std::strcmp(path, swapped) == 0) {
    pendravel::windows::swap_in_another_file(path);
  }
  // AT_FDCWD makes openat resolve a relative path as open would.
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace pendravel::windows {
namespace {

// A log file that is replaced between the look at it and its open, at every try, is refused,
// and nothing is emptied: neither the file looked at nor those opened in its place.
TEST(LogFile, AFileReplacedWhileItIsOpenedIsRefusedAndNothingIsEmptied) {
  // mkdtemp replaces the X's in place, so `pattern` then holds the new folder's name.
  std::string pattern = (fs::temp_directory_path() / "pendravel-log-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "run.log").string();
  std::ofstream(path) << "file 0\n";
  // Gives the original file, holding "file 0", a second name, so its content can be checked after
  // the path is renamed over.
  ASSERT_EQ(::link(path.c_str(), (path + ".kept0").c_str()), 0);
  swaps = 0;
  // From here, each open of this exact path by the code under test swaps in a new file first.
  swapped_path = path.c_str();
  Result<std::FILE*> file = open_log_file(path.c_str());
  // Cleared at once so the reads below open files normally.
  swapped_path = nullptr;
  if (file) std::fclose(*file);
  EXPECT_EQ(file ? std::string("opened") : file.error(),
            fmt::format("'{}' changed while it was opened", path));
  // More than one swap shows that the open was tried again after the first change was seen.
  ASSERT_GT(swaps, 1);
  // Checks kept0 (the original) through kept`swaps` inclusive; each still holding its own line
  // shows that nothing was truncated.
  for (int i = 0; i <= swaps; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(contents(fmt::format("{}.kept{}", path, i)), fmt::format("file {}\n", i));
  }
  fs::remove_all(dir);
}

// The log file opens only as a regular file (created or emptied) or a character device; what
// could make the open wait or never be read is refused at once.
TEST(LogFile, OpensOnlyARegularFileOrACharacterDevice) {
  // An open that waits for a FIFO's reader would hang the test: the alarm ends it instead.
  ::alarm(60);
  std::string pattern = (fs::temp_directory_path() / "pendravel-log-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // Kept outside the cases so the FIFO reader and the bound socket stay open through the open
  // attempts; both are closed after the loop.
  int fifo_reader = -1;
  int socket_fd = -1;
  struct Case {
    std::string name;
    std::function<std::string()> make;  // gives the path
    std::string expected;               // "opened" or the error, "{}" standing for the path
  };
  const Case cases[] = {
      {"a file of an earlier run",
       [&] {
         std::ofstream(dir / "earlier.log") << "a line of an earlier run\n";
         return (dir / "earlier.log").string();
       },
       "opened"},
      {"a new file", [&] { return (dir / "new.log").string(); }, "opened"},
      {"/dev/null", [] { return std::string("/dev/null"); }, "opened"},
      {"a missing folder", [&] { return (dir / "no" / "such.log").string(); },
       "No such file or directory"},
      {"a folder",
       [&] {
         fs::create_directory(dir / "folder");
         return (dir / "folder").string();
       },
       "'{}' is neither a regular file nor a character device"},
      {"a FIFO without a reader",
       [&] {
         // Opening this FIFO for writing with no reader would block, which is why the refusal has
         // to come before any wait.
         EXPECT_EQ(::mkfifo((dir / "alone.fifo").c_str(), 0600), 0);
         return (dir / "alone.fifo").string();
       },
       "'{}' is neither a regular file nor a character device"},
      {"a FIFO with a reader",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "read.fifo").c_str(), 0600), 0);
         // O_NONBLOCK lets the reader open without waiting for a writer. With a reader present, a
         // write open could succeed, yet the FIFO must still be refused.
         fifo_reader = ::open((dir / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
         EXPECT_GE(fifo_reader, 0);
         return (dir / "read.fifo").string();
       },
       "'{}' is neither a regular file nor a character device"},
      {"a socket",
       [&] {
         const std::string path = (dir / "log.socket").string();
         socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         // Copying at most one byte less than `sun_path` leaves the zeroed last byte as the
         // terminator.
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         EXPECT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         return path;
       },
       "'{}' is neither a regular file nor a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    Result<std::FILE*> file = open_log_file(path.c_str());
    std::string expected = c.expected;
    // Only the first "{}" is replaced by the path.
    if (const std::size_t at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, path);
    }
    EXPECT_EQ(file ? std::string("opened") : file.error(), expected);
    // Only an opened file is written to and read back.
    if (!file) continue;
    std::fputs("this run\n", *file);
    std::fclose(*file);
    // Reading back only "this run" shows that an existing regular file is emptied on open;
    // /dev/null reads back nothing, so it is skipped.
    if (path != "/dev/null") EXPECT_EQ(contents(path), "this run\n");
  }
  if (fifo_reader >= 0) ::close(fifo_reader);
  if (socket_fd >= 0) ::close(socket_fd);
  ::alarm(0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pendravel::windows
