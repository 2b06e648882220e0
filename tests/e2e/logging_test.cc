// The log: its line form, the file that PENDRAVEL_LOG_FILE names, and the filter SPDLOG_LEVEL.

#include <fmt/format.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each record's first line, at the fixed time; further lines of a record indented by four.
void expect_line_form(const std::string& log) {
  const std::regex record(
      R"(\[2026-12-16T10:20:30\.000Z (ERROR|WARN |INFO |DEBUG|TRACE) [a-z_]+(::[a-z_]+)*\] .*)");
  for (const std::string& line : lines_of(log)) {
    EXPECT_TRUE(std::regex_match(line, record) || line.starts_with("    ")) << line;
  }
}

TEST(Logging, TheLogFileHoldsOnlyThisRunsLines) {
  XServer server(800, 600);
  Sandbox sandbox;
  sandbox.write(sandbox.log_file(), "a line of an earlier run\n");
  Program run(server, sandbox, {.args = {"/s", "--size", "120"}});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  const std::string log = run.log();
  EXPECT_EQ(count_lines(log, "earlier run"), 0u);
  EXPECT_GT(lines_of(log).size(), 5u);
  expect_line_form(log);
  EXPECT_EQ(count_lines(log, "] Update interval: 1000 ms"), 1u) << log;
  EXPECT_EQ(count_lines(log,
                        "WARN  pendravel_core::settings] --size needs a whole number from "
                        "50 to 100"),
            1u)
      << log;
  EXPECT_EQ(run.stderr_text(), "");
}

TEST(Logging, WithoutAFilterOnlyErrorsAreWritten) {
  XServer server(800, 600);
  Sandbox sandbox;
  Program run(server, sandbox,
              {.args = {"/s", "--size", "120"},
               .env = {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}},
               .log_level = std::nullopt});
  ASSERT_NE(server.wait_for_window("Pendravel"), 0u) << run.log();
  ASSERT_TRUE(run.wait_for_log("No GPU, showing a message instead of the clock")) << run.log();
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  const std::string log = run.log();
  expect_line_form(log);
  for (const std::string& line : lines_of(log)) {
    if (!line.starts_with("    ")) EXPECT_EQ(line.substr(26, 5), "ERROR") << line;
  }
}

TEST(Logging, ALogFileThatCannotBeOpenedLeavesTheRecordsOnStandardError) {
  XServer server(800, 600);
  Sandbox sandbox;
  const std::string path = (sandbox.dir() / "no" / "such" / "folder.log").string();
  Program run(server, sandbox, {.args = {"/p"}, .env = {{"PENDRAVEL_LOG_FILE", path}}});
  EXPECT_EQ(run.wait_for_exit(), 1);
  const std::vector<std::string> lines = lines_of(run.stderr_text());
  ASSERT_EQ(lines.size(), 2u) << run.stderr_text();
  EXPECT_EQ(lines[0], fmt::format("Cannot open log file {}: No such file or directory", path));
  EXPECT_EQ(lines[1],
            "[2026-12-16T10:20:30.000Z ERROR pendravel_windows] Preview mode requires window "
            "handle");
}

// A FIFO without a reader as the log file: the open would wait for a reader before anything
// else ran; it is refused at once and the records go to the standard error stream.
TEST(Logging, AFifoAsTheLogFileLeavesTheRecordsOnStandardError) {
  XServer server(800, 600);
  Sandbox sandbox;
  const std::string path = (sandbox.dir() / "log.fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Program run(server, sandbox, {.args = {"/p"}, .env = {{"PENDRAVEL_LOG_FILE", path}}});
  EXPECT_EQ(run.wait_for_exit(), 1);
  const std::vector<std::string> lines = lines_of(run.stderr_text());
  ASSERT_EQ(lines.size(), 2u) << run.stderr_text();
  EXPECT_EQ(lines[0], fmt::format("Cannot open log file {0}: '{0}' is neither a regular file nor "
                                  "a character device",
                                  path));
  EXPECT_EQ(lines[1],
            "[2026-12-16T10:20:30.000Z ERROR pendravel_windows] Preview mode requires window "
            "handle");
}

// Without a fixed clock: a frame a second, each with the time of its second.
TEST(Logging, DebugRecordsShowTheTimeOfEachFrame) {
  XServer server(800, 600);
  Sandbox sandbox;
  Program run(server, sandbox, {.args = {"/s"}, .clock = ClockMode::Real, .log_level = "debug"});
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", 4)) << run.log();
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  const std::regex time_line(
      R"(\[\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d)\.\d{3}Z DEBUG pendravel_core::view\] Time: (\d\d):(\d\d):(\d\d))");
  std::vector<int> seconds;
  for (const std::string& line : lines_of(run.log())) {
    std::smatch m;
    if (!std::regex_match(line, m, time_line)) continue;
    // The run's time zone is UTC: the frame's time is the record's own second, give or take one
    // for a record written just after the second changed.
    auto at = [&](int i) {
      return std::stoi(m[i]) * 3600 + std::stoi(m[i + 1]) * 60 + std::stoi(m[i + 2]);
    };
    EXPECT_LE(std::abs(at(1) - at(4)), 1) << line;
    seconds.push_back(at(4));
  }
  ASSERT_GE(seconds.size(), 4u);
  // Once a second: the clock's first frame, then one frame per tick.
  for (size_t i = 1; i < seconds.size(); ++i) {
    EXPECT_GT(seconds[i], seconds[i - 1]) << run.log();
  }
}

}  // namespace
}  // namespace pendravel::e2e
