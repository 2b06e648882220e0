/*
 * Sets up spdlog for the process. A filter text becomes a LevelFilter, which is kept in a
 * process-wide object and read through a plain function that is handed to log::set_level_rule.
 * LineFormatter writes every record as one line and marks the level name as the part to colour.
 * set_up_logging replaces the filter before it installs the rule. It then installs one sink: a
 * file sink that flushes every record when PENDRAVEL_LOG_FILE opens, otherwise a stderr sink with
 * or without colour.
 */
#include "logging.h"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/guarded_file.h"
#include "base/log.h"
#include "base/result.h"
#include "base/unicode.h"

namespace pendravel::windows {
namespace {

using spdlog::level::level_enum;

std::optional<level_enum> level_named(std::string_view name) {
  std::string lower(name);
  // Only ASCII letters are lowered: "WARN" becomes "warn", and other bytes stay as they are. An
  // unknown name gives nullopt, so the caller can treat a bare word as a target.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error" || lower == "err") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// Only blanks and tabs are trimmed.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void add_rule(LevelFilter& filter, std::string_view prefix, level_enum level) {
  auto same = [&](const LevelFilter::Rule& r) { return r.prefix == prefix; };
  // An earlier rule with the same prefix is dropped, so the later directive wins and no two rules
  // share a prefix.
  std::erase_if(filter.rules, same);
  filter.rules.push_back({std::string(prefix), level});
}

// Appends the message, indenting each of its further lines by four blanks.
void append_message(std::string& out, std::string_view message) {
  // For "a\nb" the result is "a\n    b". A trailing line feed leaves four trailing blanks, because
  // the empty last piece is still appended.
  size_t start = 0;
  while (true) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) {
      out.append(message.substr(start));
      return;
    }
    out.append(message.substr(start, end + 1 - start));
    out.append("    ");
    start = end + 1;
  }
}

// The part of a line before the level name, its timestamp: "[2026-12-16T05:06:32.123Z ".
void append_time(std::string& out, const std::timespec& time) {
  const std::time_t t = time.tv_sec;
  std::tm utc = {};
  gmtime_r(&t, &utc);
  // The year is widened before 1900 is added, so the sum cannot overflow int. Milliseconds are
  // truncated: 123999999 ns is written as 123.
  fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z ",
                 static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec, time.tv_nsec / 1000000);
}

// A sink that writes each record to a file the set-up opened, and flushes it at once: a reader
// of the log sees every line as soon as it is written, also after a crash.
class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The sink owns the FILE and closes it when it is destroyed.
  explicit LogFileSink(std::FILE* file) : file_(file) {}
  ~LogFileSink() override { std::fclose(file_); }

 protected:
  // base_sink holds its mutex while this runs, so lines from different threads are not
  // interleaved.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

// The filter of the process, read by the level rule (a plain function, so it lives here).
LevelFilter& process_filter() {
  // The filter is never deleted, so it stays valid for records logged while static objects are
  // destroyed.
  static LevelFilter* filter = new LevelFilter;
  return *filter;
}

level_enum process_level_rule(std::string_view target) {
  return process_filter().level_for(target);
}

}  // namespace

Result<std::FILE*> open_log_file(const char* path) {
  auto opened = GuardedFile::open_for_writing(path);
  if (!opened) return fail(std::move(opened).error().message);
  // release takes the descriptor out of the GuardedFile's hands; from here on, this code must
  // close it on failure.
  const int fd = opened->release();
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    // errno is saved before close, which may change it.
    int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  return file;
}

// Given rules "pendravel"=info and "pendravel_core"=debug, "pendravel_core::app" gets debug,
// "pendravel_windows" gets info, and "other" gets default_level. Ties cannot occur, because
// add_rule keeps each prefix at most once.
level_enum LevelFilter::level_for(std::string_view target) const {
  const Rule* best = nullptr;
  for (const Rule& rule : rules) {
    if (target.starts_with(rule.prefix) &&
        (best == nullptr || rule.prefix.size() > best->prefix.size())) {
      best = &rule;
    }
  }
  return best != nullptr ? best->level : default_level;
}

LevelFilter parse_level_filter(std::string_view text) {
  LevelFilter filter;
  size_t start = 0;
  // Using <= makes the loop look at the piece after a trailing comma and at an empty text. It ends
  // when start reaches size + 1. Example: "warn,pendravel_core=debug, x" gives default warn,
  // pendravel_core=debug and x=trace.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view directive = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = level_named(directive)) {
        filter.default_level = *level;
      } else {
        add_rule(filter, directive, spdlog::level::trace);
      }
      continue;
    }
    std::string_view prefix = trim_ascii(directive.substr(0, equals));
    auto level = level_named(trim_ascii(directive.substr(equals + 1)));
    if (!level) continue;
    // "=debug" and "*=debug" both set the level for every target.
    if (prefix.empty() || prefix == "*") {
      filter.default_level = *level;
    } else {
      add_rule(filter, prefix, *level);
    }
  }
  return filter;
}

std::string_view level_column(level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO ";
    case spdlog::level::warn:
      return "WARN ";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRIT ";
    default:
      return "OFF  ";
  }
}

std::string format_log_line(const std::timespec& time, level_enum level, std::string_view target,
                            std::string_view message) {
  std::string line;
  // The fixed parts take 35 characters: a 26-character timestamp, 5 for the level, a blank, "] "
  // and the line feed.
  line.reserve(40 + target.size() + message.size());
  append_time(line, time);
  line.append(level_column(level));
  line.push_back(' ');
  line.append(target);
  line.append("] ");
  append_message(line, message);
  line.push_back('\n');
  return line;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // The record's own time is a count of nanoseconds, which ends in 2262; the clock read here,
  // microseconds later on the thread that logs, holds every date a time_t holds.
  std::timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string line = format_log_line(
      now, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
      std::string_view(msg.payload.data(), msg.payload.size()));
  // The level name, without its padding, is what a terminal shows in colour. The timestamp part
  // is "[YYYY-MM-DDTHH:MM:SS.mmmZ " for every year from 1000 to 9999.
  size_t level_start = line.find(' ') + 1;
  std::string_view column = level_column(msg.level);
  size_t name_length = column.find_last_not_of(' ') + 1;
  msg.color_range_start = dest.size() + level_start;
  msg.color_range_end = dest.size() + level_start + name_length;
  dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  // The formatter holds no state, so a fresh one serves as a copy.
  return std::make_unique<LineFormatter>();
}

Colors colors_for(bool is_terminal, const char* no_color) {
  // NO_COLOR set to an empty text does not turn colour off.
  if (no_color != nullptr && no_color[0] != '\0') return Colors::Off;
  return is_terminal ? Colors::On : Colors::Off;
}

void set_up_logging() {
  // Without SPDLOG_LEVEL, the default-constructed filter stays, and it passes only errors.
  if (const char* filter_text = std::getenv("SPDLOG_LEVEL")) {
    process_filter() = parse_level_filter(filter_text);
  }
  log::set_level_rule(process_level_rule);

  const char* path = std::getenv("PENDRAVEL_LOG_FILE");
  // A path that is not valid UTF-8 is passed over without a message, and the records go to stderr.
  if (path != nullptr && is_valid_utf8(path)) {
    auto file = open_log_file(path);
    if (file) {
      auto sink = std::make_shared<LogFileSink>(*file);
      sink->set_formatter(std::make_unique<LineFormatter>());
      // The file sink replaces the stderr sink, so records go only to the file.
      log::set_sinks({sink});
      return;
    }
    std::string line = fmt::format("Cannot open log file {}: {}\n", path, file.error());
    // No sink is installed yet, so this message is written straight to stderr.
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  Colors colors = colors_for(::isatty(STDERR_FILENO) != 0, std::getenv("NO_COLOR"));
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
      colors == Colors::On ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(std::make_unique<LineFormatter>());
  sink->set_color(spdlog::level::trace, "\033[36m");       // cyan
  sink->set_color(spdlog::level::debug, "\033[34m");       // blue
  sink->set_color(spdlog::level::info, "\033[32m");        // green
  sink->set_color(spdlog::level::warn, "\033[33m");        // yellow
  sink->set_color(spdlog::level::err, "\033[31m");         // red
  sink->set_color(spdlog::level::critical, "\033[1;31m");  // bold red
  log::set_sinks({sink});
}

}  // namespace pendravel::windows
