#pragma once

// The system clock and the local time of day it gives, read one way for every part of the
// program: the view's frames, the renderer's set-up and its clock. Any thread; the zone is read
// again on each call.

#include <chrono>
#include <cstdint>
#include <ctime>

#include "timing.h"

namespace pendravel {

// A reading of the system clock as clock_gettime(CLOCK_REALTIME) gives it: the whole seconds since
// the Unix epoch (rounded down, so negative before it) and the nanoseconds within that second.
// Unlike a count of nanoseconds in 64 bits, which ends in April 2262, it holds every date a
// time_t holds.
struct SystemTime {
  std::time_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  // The system clock now.
  static SystemTime now();
  // The time this far from the epoch (a negative duration lies before it).
  static SystemTime since_epoch(std::chrono::nanoseconds duration);

  SystemTime& operator+=(std::chrono::nanoseconds duration);
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// The clock time of s seconds since local midnight and n nanoseconds within the second; the
// millisecond is at most 999, also for n of a second or more.
ClockTime clock_time_from(std::uint64_t seconds_since_midnight, std::uint64_t nanoseconds);

// The local time of a system time in the system's time zone as it is now: the zone is read anew
// on each call (tzset), so a zone changed while the program runs (TZ unset and /etc/localtime
// replaced) shows at the next call. Beyond the years a struct tm holds, the same time of day
// whole 400-year cycles nearer.
ClockTime local_clock_time(SystemTime time);

}  // namespace pendravel
