#pragma once

// The harsh device's settings, read from the environment at each instance creation. Every
// variable left unset keeps the driver's own behaviour.

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pendravel::harsh {

enum class PresentOrder { Driver, Mesa, Nvidia };
enum class Memory { Driver, Discrete };

struct AcquireTimeouts {
  std::uint64_t first = 0;   // the first acquire that times out, counted from 1
  std::uint64_t count = 0;   // how many in a row
  std::uint64_t period = 0;  // repeated every `period` acquires; 0: once
  bool times_out(std::uint64_t acquire) const;
};

struct Settings {
  std::optional<std::uint32_t> api_version;  // VK_API_VERSION_1_1 or VK_API_VERSION_1_2
  PresentOrder present_order = PresentOrder::Driver;
  std::optional<std::uint32_t> max_samplers;
  std::optional<std::uint64_t> lose_device_after_submits;
  std::uint64_t lose_devices = 1;
  std::optional<AcquireTimeouts> acquire_timeouts;
  std::optional<std::uint64_t> lose_surface_after_acquires;
  Memory memory = Memory::Driver;
  std::uint64_t bar_heap_bytes = 256ull << 20;

  // Reads the PENDRAVEL_HARSH_* variables. A value that does not parse is reported as a
  // complaint and ignored.
  static Settings from_environment();
  // "api 1.2, present modes mesa, ..." or "no changes".
  std::string describe() const;
};

// Writes one line "harsh device: <text>" to the standard error stream.
void complain(const std::string& text);

}  // namespace pendravel::harsh
