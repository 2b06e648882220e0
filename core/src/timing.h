#pragma once

#include <cstdint>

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

}  // namespace pendravel
