#pragma once

// The harsh device's shared state: one record per instance and per device, found by the
// dispatch pointer that the loader keeps in the first word of every dispatchable handle (a
// physical device by its handle, a queue by its device's dispatch pointer), and the
// process-wide counters the settings refer to ("the first device", "the Nth acquire").
// Every record and counter is guarded by `state_mutex()`; calls down the chain are made
// without it, so a blocking call of one thread never stalls another.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "settings.h"

namespace pendravel::harsh {

// The instance functions the layer calls down to, by their names without "vk".
#define HARSH_INSTANCE_FUNCTIONS(X)           \
  X(DestroyInstance)                          \
  X(EnumeratePhysicalDevices)                 \
  X(EnumeratePhysicalDeviceGroups)            \
  X(GetPhysicalDeviceProperties)              \
  X(GetPhysicalDeviceProperties2)             \
  X(GetPhysicalDeviceFeatures2)               \
  X(GetPhysicalDeviceMemoryProperties)        \
  X(GetPhysicalDeviceMemoryProperties2)       \
  X(GetPhysicalDeviceSurfaceSupportKHR)       \
  X(GetPhysicalDeviceSurfaceCapabilitiesKHR)  \
  X(GetPhysicalDeviceSurfaceCapabilities2KHR) \
  X(GetPhysicalDeviceSurfaceFormatsKHR)       \
  X(GetPhysicalDeviceSurfaceFormats2KHR)      \
  X(GetPhysicalDeviceSurfacePresentModesKHR)  \
  X(CreateXlibSurfaceKHR)                     \
  X(CreateXcbSurfaceKHR)                      \
  X(CreateHeadlessSurfaceEXT)                 \
  X(DestroySurfaceKHR)

// The device functions the layer calls down to.
#define HARSH_DEVICE_FUNCTIONS(X)      \
  X(DestroyDevice)                     \
  X(QueueSubmit)                       \
  X(QueueSubmit2)                      \
  X(QueueWaitIdle)                     \
  X(DeviceWaitIdle)                    \
  X(WaitForFences)                     \
  X(GetFenceStatus)                    \
  X(WaitSemaphores)                    \
  X(GetSemaphoreCounterValue)          \
  X(AllocateMemory)                    \
  X(FreeMemory)                        \
  X(MapMemory)                         \
  X(GetBufferMemoryRequirements)       \
  X(GetImageMemoryRequirements)        \
  X(GetBufferMemoryRequirements2)      \
  X(GetImageMemoryRequirements2)       \
  X(GetDeviceBufferMemoryRequirements) \
  X(GetDeviceImageMemoryRequirements)  \
  X(CreateSampler)                     \
  X(DestroySampler)                    \
  X(CreateBuffer)                      \
  X(CreateImage)                       \
  X(CreateImageView)                   \
  X(CreateShaderModule)                \
  X(CreatePipelineLayout)              \
  X(CreateDescriptorSetLayout)         \
  X(CreateDescriptorPool)              \
  X(AllocateDescriptorSets)            \
  X(CreateGraphicsPipelines)           \
  X(CreateComputePipelines)            \
  X(CreateCommandPool)                 \
  X(AllocateCommandBuffers)            \
  X(CreateFence)                       \
  X(CreateSemaphore)                   \
  X(CreateSwapchainKHR)                \
  X(DestroySwapchainKHR)               \
  X(AcquireNextImageKHR)               \
  X(AcquireNextImage2KHR)              \
  X(QueuePresentKHR)

struct InstanceRecord {
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr next_gipa = nullptr;
#define HARSH_MEMBER(name) PFN_vk##name name = nullptr;
  HARSH_INSTANCE_FUNCTIONS(HARSH_MEMBER)
#undef HARSH_MEMBER
};

// The memory layout of a discrete GPU without resizable BAR, over the driver's real types.
inline constexpr std::uint32_t kDiscreteTypes = 4;
inline constexpr std::uint32_t kBarHeap = 2;
inline constexpr std::uint32_t kBarType = 3;
inline constexpr std::uint32_t kDeviceOnlyType = 0;

struct DeviceRecord {
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  InstanceRecord* instance = nullptr;
  PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
  Settings settings;  // as they were when the device was made
#define HARSH_MEMBER(name) PFN_vk##name name = nullptr;
  HARSH_DEVICE_FUNCTIONS(HARSH_MEMBER)
#undef HARSH_MEMBER

  // Losing the device.
  bool can_be_lost = false;
  bool lost = false;
  std::uint64_t submits = 0;

  std::unordered_set<VkSampler> samplers;

  // Discrete memory: the real type behind each emulated one, and what lives in the BAR heap.
  struct Allocation {
    std::uint32_t type = 0;  // the emulated type
    VkDeviceSize size = 0;
  };
  std::array<std::uint32_t, kDiscreteTypes> real_type{};
  std::unordered_map<VkDeviceMemory, Allocation> allocations;
  VkDeviceSize bar_live = 0;
};

struct SurfaceState {
  VkSurfaceKHR first = VK_NULL_HANDLE;  // the first surface of the process while it lives
  bool first_made = false;
  std::uint64_t first_acquires = 0;
  bool first_lost = false;
  std::unordered_map<VkSwapchainKHR, VkSurfaceKHR> swapchains;
};

struct State {
  Settings settings;
  std::unordered_map<void*, std::unique_ptr<InstanceRecord>> instances;
  std::unordered_map<VkPhysicalDevice, InstanceRecord*> physical_devices;
  std::unordered_map<void*, std::unique_ptr<DeviceRecord>> devices;
  std::uint64_t devices_made = 0;
  std::uint64_t acquires = 0;
  SurfaceState surfaces;
};

std::mutex& state_mutex();
State& state();  // only with state_mutex() held

inline void* dispatch_key(const void* handle) { return *static_cast<void* const*>(handle); }

// With state_mutex() held; null for a handle the layer has not seen.
InstanceRecord* instance_of(VkInstance instance);
InstanceRecord* instance_of(VkPhysicalDevice physical_device);
DeviceRecord* device_of(const void* dispatchable);  // a VkDevice, VkQueue or VkCommandBuffer

// Whether `surface` is the lost one; with state_mutex() held.
bool surface_lost(VkSurfaceKHR surface);

// The emulated memory properties over the driver's real ones.
VkPhysicalDeviceMemoryProperties discrete_memory(const VkPhysicalDeviceMemoryProperties& real,
                                                 VkDeviceSize bar_heap_bytes);
// For each emulated type, the real type that serves it.
std::array<std::uint32_t, kDiscreteTypes> real_types(const VkPhysicalDeviceMemoryProperties& real);

// With state_mutex() not held: the record of a handle (null if unknown), and for a device
// whether it is lost; the settings of the last instance made.
InstanceRecord* locked_instance(VkInstance instance);
InstanceRecord* locked_instance(VkPhysicalDevice physical_device);
std::pair<DeviceRecord*, bool> look_up(const void* dispatchable);
Settings current_settings();

// A command the layer has its own version of.
struct Intercept {
  const char* name;
  PFN_vkVoidFunction function;
};
template <typename F>
PFN_vkVoidFunction fn(F* f) {
  return reinterpret_cast<PFN_vkVoidFunction>(f);
}
inline PFN_vkVoidFunction find_intercept(std::span<const Intercept> table, const char* name) {
  for (const auto& entry : table) {
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  }
  return nullptr;
}
std::span<const Intercept> memory_instance_intercepts();
std::span<const Intercept> memory_device_intercepts();
std::span<const Intercept> surface_instance_intercepts();
std::span<const Intercept> surface_device_intercepts();

// The layer's own version of a command, or null: the instance and device parts.
PFN_vkVoidFunction instance_intercept(const char* name);
PFN_vkVoidFunction device_intercept(const char* name);
// Whether a core device command is newer than the emulated API version.
bool newer_than_emulated(const char* name, std::uint32_t api_version);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance,
                                                                const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name);
VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical_device,
                                             const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* allocator,
                                             VkDevice* device);

// Removes the structures of the given types from a chain of output structures for one call
// down, and puts them back afterwards.
class ChainCut {
 public:
  ChainCut(void* head, bool (*remove)(VkStructureType, std::uint32_t), std::uint32_t api_version);
  ~ChainCut();
  ChainCut(const ChainCut&) = delete;
  ChainCut& operator=(const ChainCut&) = delete;

 private:
  struct Link {
    VkBaseOutStructure* before;
    VkBaseOutStructure* removed;
  };
  std::array<Link, 8> links_{};
  size_t count_ = 0;
};

// Whether a features or properties structure belongs to a core version newer than api_version.
bool newer_core_structure(VkStructureType type, std::uint32_t api_version);

}  // namespace pendravel::harsh
