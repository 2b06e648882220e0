/*
 * Turns the PENDRAVEL_HARSH_* environment variables into a Settings value and turns that value
 * back into a short text summary. from_environment reads each variable through env and parses
 * numbers with parse_count. It hands any value it cannot use to complain and leaves that field at
 * its default. describe visits the fields in the same order and lists only those that were
 * changed, and times_out decides, for each acquire number, whether the timeout window covers it.
 */
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pendravel::harsh {
namespace {

// Accepts only plain decimal digits, with no sign, spaces or prefix. At most 18 digits keeps the
// value below 10^18, so value*10+digit never passes the uint64 limit. "0" parses as 0, while ""
// and "1e3" are rejected.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// An empty string counts as unset, so VAR= keeps the driver's behaviour and raises no complaint.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

void bad_value(const char* name, const char* value) {
  complain(std::string(name) + "=\"" + value + "\" is not understood; ignored");
}

std::optional<std::uint64_t> count_variable(const char* name) {
  const char* value = env(name);
  if (!value) return std::nullopt;
  auto count = parse_count(value);
  if (!count) bad_value(name, value);
  return count;
}

// Always yields at least one part and keeps empty parts. "5::2" gives "5", "", "2", and "" gives
// one empty part, so the count checks in from_environment reject malformed values.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// Example: first 3, count 2 and period 5 cover acquires 3, 4, 8, 9, 13, 14 and so on. With period
// 0 only 3 and 4 time out. Acquires before first, and any acquire when count is 0, never time out.
bool AcquireTimeouts::times_out(std::uint64_t acquire) const {
  if (acquire < first || count == 0) return false;
  std::uint64_t offset = acquire - first;
  if (period != 0) offset %= period;
  return offset < count;
}

Settings Settings::from_environment() {
  Settings s;
  if (const char* value = env("PENDRAVEL_HARSH_API_VERSION")) {
    std::string_view v = value;
    if (v == "1.1") {
      s.api_version = VK_API_VERSION_1_1;
    } else if (v == "1.2") {
      s.api_version = VK_API_VERSION_1_2;
    } else {
      bad_value("PENDRAVEL_HARSH_API_VERSION", value);
    }
  }
  if (const char* value = env("PENDRAVEL_HARSH_PRESENT_MODES")) {
    std::string_view v = value;
    if (v == "mesa") {
      s.present_order = PresentOrder::Mesa;
    } else if (v == "nvidia") {
      s.present_order = PresentOrder::Nvidia;
    } else {
      bad_value("PENDRAVEL_HARSH_PRESENT_MODES", value);
    }
  }
  if (auto n = count_variable("PENDRAVEL_HARSH_MAX_SAMPLERS")) {
    if (*n <= UINT32_MAX) s.max_samplers = static_cast<std::uint32_t>(*n);
  }
  s.lose_device_after_submits = count_variable("PENDRAVEL_HARSH_LOSE_DEVICE_AFTER_SUBMITS");
  if (auto k = count_variable("PENDRAVEL_HARSH_LOSE_DEVICES")) s.lose_devices = *k;
  if (const char* value = env("PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS")) {
    auto parts = split(value, ':');
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
      if (auto n = parse_count(part)) numbers.push_back(*n);
    }
    // Every part must parse and there must be two or three of them. first must be at least 1
    // because acquires are counted from 1.
    if ((parts.size() == 2 || parts.size() == 3) && numbers.size() == parts.size() &&
        numbers[0] >= 1) {
      s.acquire_timeouts =
          AcquireTimeouts{numbers[0], numbers[1], parts.size() == 3 ? numbers[2] : 0};
    } else {
      bad_value("PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS", value);
    }
  }
  s.lose_surface_after_acquires = count_variable("PENDRAVEL_HARSH_LOSE_SURFACE_AFTER_ACQUIRES");
  if (const char* value = env("PENDRAVEL_HARSH_MEMORY")) {
    if (std::string_view(value) == "discrete") {
      s.memory = Memory::Discrete;
    } else {
      bad_value("PENDRAVEL_HARSH_MEMORY", value);
    }
  }
  // The count is stored in bytes: 64 gives 64 << 20 = 67108864. It is read whether or not discrete
  // memory is chosen.
  if (auto mib = count_variable("PENDRAVEL_HARSH_BAR_HEAP_MIB")) s.bar_heap_bytes = *mib << 20;
  return s;
}

std::string Settings::describe() const {
  std::vector<std::string> parts;
  if (api_version) {
    // VK_API_VERSION_MINOR takes the minor part back out, so VK_API_VERSION_1_2 prints as "api
    // 1.2".
    parts.push_back("api 1." + std::to_string(VK_API_VERSION_MINOR(*api_version)));
  }
  if (present_order != PresentOrder::Driver) {
    parts.push_back(std::string("present modes ") +
                    (present_order == PresentOrder::Mesa ? "mesa" : "nvidia"));
  }
  if (max_samplers) parts.push_back("max samplers " + std::to_string(*max_samplers));
  if (lose_device_after_submits) {
    parts.push_back("lose " + std::to_string(lose_devices) + " device(s) after " +
                    std::to_string(*lose_device_after_submits) + " submits");
  }
  if (acquire_timeouts) {
    std::string text = "acquire timeouts " + std::to_string(acquire_timeouts->first) + ":" +
                       std::to_string(acquire_timeouts->count);
    if (acquire_timeouts->period) text += ":" + std::to_string(acquire_timeouts->period);
    parts.push_back(text);
  }
  if (lose_surface_after_acquires) {
    parts.push_back("lose surface after " + std::to_string(*lose_surface_after_acquires) +
                    " acquires");
  }
  if (memory == Memory::Discrete) {
    parts.push_back("discrete memory, " + std::to_string(bar_heap_bytes >> 20) + " MiB BAR heap");
  }
  if (parts.empty()) return "no changes";
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

void complain(const std::string& text) {
  std::string line = "harsh device: " + text + "\n";
  // The whole line goes out in one fwrite and is flushed at once, so it reaches stderr before
  // whatever the caller does next.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pendravel::harsh
