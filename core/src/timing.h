#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pendravel {

// The local time of one frame, as the formulas see it.
struct ClockTime {
  std::uint32_t hour = 0;         // 0 to 23
  std::uint32_t minute = 0;       // 0 to 59
  std::uint32_t second = 0;       // 0 to 59
  std::uint32_t millisecond = 0;  // 0 to 999

  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// 00:00:00.000, the time of every trial evaluation while a face is read.
inline constexpr ClockTime kMidnight{};

// A named stopwatch of start-up and resize phases. Each step logs at info level, under the
// target pendravel_core::timing, "{name}: {step} took {:?}" with the time since the previous
// step (or the start), and total() logs "{name}: total {:?}" with the time since the start.
// When info records of that target are filtered out, a step reads the clock once and formats
// nothing. A plain value: one thread at a time, handed on by copy or move.
//
//   PhaseTimer timer("Resume");
//   ... timer.step("window creation");
//   ... timer.step("renderer setup");
//   timer.total();
class PhaseTimer {
 public:
  using Clock = std::chrono::steady_clock;
  // The monotonic clock the timer reads; tests give one of their own.
  using Now = Clock::time_point (*)();

  // start and lap are now; nothing is logged. name is the first word of each line.
  explicit PhaseTimer(std::string_view name, Now now = &Clock::now);

  void step(std::string_view step_name);
  void total() const;

  const std::string& name() const { return name_; }
  Clock::time_point start() const { return start_; }
  Clock::time_point lap() const { return lap_; }

 private:
  std::string name_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point lap_;
};

inline constexpr std::string_view kTimingLogTarget = "pendravel_core::timing";

}  // namespace pendravel
