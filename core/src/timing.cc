/*
 * Logs a PhaseTimer's laps and totals under the timing target. A step logs the time from the
 * previous lap, then moves the lap to that same clock reading, so consecutive steps cover the time
 * since the start without gaps or overlap.
 */
#include "timing.h"

#include "base/debug_text.h"
#include "base/log.h"

namespace pendravel {
namespace {

spdlog::logger& timing_logger() {
  // The target's logger is looked up once, on first use, and reused by every later line.
  static spdlog::logger& logger = log::target(kTimingLogTarget);
  return logger;
}

}  // namespace

PhaseTimer::PhaseTimer(std::string_view name, Now now)
    : name_(name), now_(now), start_(now_()), lap_(start_) {}

void PhaseTimer::step(std::string_view step_name) {
  const Clock::time_point now = now_();
  spdlog::logger& logger = timing_logger();
  if (logger.should_log(spdlog::level::info)) {
    logger.info("{}: {} took {}", name_, step_name, duration_debug(now - lap_));
  }
  lap_ = now;
}

void PhaseTimer::total() const {
  spdlog::logger& logger = timing_logger();
  if (logger.should_log(spdlog::level::info)) {
    logger.info("{}: total {}", name_, duration_debug(now_() - start_));
  }
}

}  // namespace pendravel
