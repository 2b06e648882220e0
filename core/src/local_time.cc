#include "local_time.h"

#include <time.h>

#include <algorithm>

namespace pendravel {

SystemTime SystemTime::now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

SystemTime SystemTime::since_epoch(std::chrono::nanoseconds duration) {
  // Rounded down: a time before the epoch belongs to the second that holds it.
  auto whole = std::chrono::floor<std::chrono::seconds>(duration);
  return {static_cast<std::time_t>(whole.count()),
          static_cast<std::uint32_t>((duration - whole).count())};
}

SystemTime& SystemTime::operator+=(std::chrono::nanoseconds duration) {
  const SystemTime added = since_epoch(duration);
  seconds += added.seconds;
  nanoseconds += added.nanoseconds;
  if (nanoseconds >= 1'000'000'000) {
    nanoseconds -= 1'000'000'000;
    seconds += 1;
  }
  return *this;
}

ClockTime clock_time_from(std::uint64_t seconds_since_midnight, std::uint64_t nanoseconds) {
  ClockTime time;
  time.hour = static_cast<std::uint32_t>(seconds_since_midnight / 3600);
  time.minute = static_cast<std::uint32_t>((seconds_since_midnight / 60) % 60);
  time.second = static_cast<std::uint32_t>(seconds_since_midnight % 60);
  time.millisecond =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(nanoseconds / 1'000'000, 999));
  return time;
}

ClockTime local_clock_time(SystemTime time) {
  // localtime_r reads the zone once in the process's life; tzset reads it again when TZ or the
  // file it names (/etc/localtime without TZ) has changed, which costs a stat.
  tzset();
  std::tm local = {};
  if (localtime_r(&time.seconds, &local) == nullptr) {
    // A year beyond an int. The Gregorian calendar repeats every 400 years (146,097 days, a whole
    // number of weeks), and so do a zone's yearly rules: the same time of day lies whole cycles
    // nearer, past the zone's last listed change (or, before the epoch, before its first).
    constexpr std::time_t kCycle = std::time_t{146'097} * 86'400;
    const std::time_t nearer = time.seconds % kCycle + (time.seconds >= 0 ? kCycle : -kCycle);
    local = {};
    localtime_r(&nearer, &local);
  }
  // A leap second (tm_sec 60) shows as the last second of its minute.
  const std::uint64_t since_midnight = static_cast<std::uint64_t>(local.tm_hour) * 3600 +
                                       static_cast<std::uint64_t>(local.tm_min) * 60 +
                                       static_cast<std::uint64_t>(std::min(local.tm_sec, 59));
  return clock_time_from(since_midnight, time.nanoseconds);
}

}  // namespace pendravel
