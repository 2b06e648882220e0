/*
 * Routes the project's loggers into an in-memory sink for as long as a LogCapture lives. The
 * constructor widens the level rule to trace for every target and replaces all sinks with this
 * one. The destructor removes the sink and sets an err-only rule, not whatever rule was in place
 * before. Reads return copies taken under the sink's mutex.
 */
#include "support/log_capture.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "base/log.h"

namespace pendravel::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // base_sink holds mutex_ while it calls sink_it_, so locking it here gives a snapshot that no
  // log call is halfway through.
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

namespace {
spdlog::level::level_enum capture_everything(std::string_view) { return spdlog::level::trace; }
spdlog::level::level_enum errors_only(std::string_view) { return spdlog::level::err; }
}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::set_level_rule(capture_everything);
  log::set_sinks({sink_});
}

LogCapture::~LogCapture() {
  log::set_sinks({});
  log::set_level_rule(errors_only);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& r : sink_->records()) {
    auto level = spdlog::level::to_string_view(r.level);
    out.push_back(std::string(level.data(), level.size()) + " " + r.target + ": " + r.message);
  }
  return out;
}

}  // namespace pendravel::testing
