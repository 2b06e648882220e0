#pragma once

// The harsh device's settings, read from the environment at each instance creation. Every
// variable left unset keeps the driver's own behaviour.
//
//   PENDRAVEL_HARSH_API_VERSION=1.1|1.2   physical devices report that version (the patch kept);
//       vkGetDeviceProcAddr answers null for the core commands of newer versions (their
//       extensions' names stay); vkCreateDevice refuses VkPhysicalDeviceVulkan1xFeatures of a
//       newer version with VK_ERROR_FEATURE_NOT_PRESENT; the features and properties queries
//       leave such structures untouched.
//   PENDRAVEL_HARSH_PRESENT_MODES=mesa|nvidia   the driver's present modes in Mesa's order
//       (IMMEDIATE, MAILBOX, FIFO, FIFO_RELAXED) or NVIDIA's (FIFO, FIFO_RELAXED, IMMEDIATE,
//       MAILBOX).
//   PENDRAVEL_HARSH_MAX_SAMPLERS=N   maxSamplerAllocationCount is N, and a device's (N+1)th live
//       sampler fails with VK_ERROR_OUT_OF_DEVICE_MEMORY.
//   PENDRAVEL_HARSH_LOSE_DEVICE_AFTER_SUBMITS=N [PENDRAVEL_HARSH_LOSE_DEVICES=K, default 1]
//       the first K devices of the process are lost at their (N+1)th submission.
//   PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS=F:C[:P]   acquires F to F+C-1 of the process (counted from
//       1, repeated every P) time out after min(timeout, 1 s).
//   PENDRAVEL_HARSH_LOSE_SURFACE_AFTER_ACQUIRES=N   the first surface of the process is lost
//       after the Nth acquire from its swapchains.
//   PENDRAVEL_HARSH_MEMORY=discrete [PENDRAVEL_HARSH_BAR_HEAP_MIB=M, default 256]   the memory of
//       a discrete GPU without resizable BAR: a device-local heap, a host heap and a device-local,
//       host-visible heap of M MiB that allocations cannot overrun; device-only memory cannot be
//       mapped.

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
