#pragma once

// Collects the records that the loggers write while it lives, at every level, with their
// target names: `LogCapture capture; ...; EXPECT_THAT(capture.lines(), Contains(...))`.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace pendravel::testing {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // "LEVEL target: message" for each record, LEVEL being "warn", "info" and so on.
  std::vector<std::string> lines() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace pendravel::testing
