#pragma once

// The screensaver's logging set-up: which records pass (the filter text of SPDLOG_LEVEL), how a
// record is written (one line with a UTC timestamp, the level and the target), and where it goes
// (the standard error stream, or the file that PENDRAVEL_LOG_FILE names).
//
//   [2026-12-16T05:06:32.123Z INFO  pendravel_core::app] Window closed
//
// set_up_logging runs once, first thing in main, on the main thread; the other functions are
// pure and serve it and its tests.

#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pendravel::windows {

// Which records pass: a level for every target, and levels for the targets that begin with a
// prefix. The longest matching prefix wins; targets that match none get default_level.
struct LevelFilter {
  struct Rule {
    std::string prefix;
    spdlog::level::level_enum level = spdlog::level::trace;
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  spdlog::level::level_enum default_level = spdlog::level::err;
  std::vector<Rule> rules;

  spdlog::level::level_enum level_for(std::string_view target) const;
  friend bool operator==(const LevelFilter&, const LevelFilter&) = default;
};

// Reads a filter text: directives separated by commas, each "level" (every target), "target=level"
// (targets beginning with target) or a bare "target" (all of its records). Level names are
// trace, debug, info, warn or warning, error or err, critical and off, in any case. Of two
// directives for the same target the later wins. A directive whose level is no level name, and
// an empty directive, are skipped. Without any level directive, targets that no rule names get
// only errors.
LevelFilter parse_level_filter(std::string_view text);

// The line of one record, line end included: "[" + RFC 3339 UTC time with milliseconds and "Z",
// a blank, the level name in capitals in five columns, a blank, the target, "] ", the message.
// Every further line of a message is indented by four blanks. `time` is a reading of the system
// clock (seconds and nanoseconds since the epoch, nanoseconds in 0..999999999), so that every
// date a time_t holds is written as itself.
std::string format_log_line(const std::timespec& time, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message);

// "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE" ("CRIT " for critical, "OFF  " for off).
std::string_view level_column(spdlog::level::level_enum level);

// Writes records in the form of format_log_line and marks the level name as the part to colour.
class LineFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

enum class Colors { Off, On };

// Colour only on a terminal, and never when NO_COLOR is set to a text that is not empty.
Colors colors_for(bool is_terminal, const char* no_color);

// Opens the log file for writing: a regular file, created when missing and emptied, or a
// character device (a terminal, /dev/null). It never waits on the file: a FIFO (with or without
// a reader), a socket or a folder is refused without being opened (GuardedFile). Errors: the
// system's text ("No such file or directory"), or "'{path}' is neither a regular file nor a
// character device".
Result<std::FILE*> open_log_file(const char* path);

// Sets up the process's logging from the environment: SPDLOG_LEVEL selects the records (only
// errors without it), NO_COLOR and the terminal decide about colour, and PENDRAVEL_LOG_FILE, when
// set, names a file that is created or emptied and then receives every record. When that file
// cannot be opened, "Cannot open log file {}: {}" goes to the standard error stream, and so do
// the records.
void set_up_logging();

}  // namespace pendravel::windows
