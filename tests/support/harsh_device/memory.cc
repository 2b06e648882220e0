// Discrete memory: a discrete GPU's heaps and types over the driver's, the BAR heap's budget
// enforced, device-only memory refused to the host.

#include <algorithm>
#include <string>
#include <vector>

#include "layer.h"

namespace pendravel::harsh {

// Emulates a discrete GPU's memory over the driver's. The physical-device queries replace the real
// heaps and types with three heaps and four types. Each device record's real_type array maps every
// emulated type to a real one; allocate_memory uses it to translate the index, and
// emulated_type_bits uses it to translate requirement masks back. BAR allocations are counted
// against the configured heap size under state_mutex(), and the allocations map lets free_memory
// return that budget and map_memory refuse device-only memory. Nothing changes unless the settings
// select Memory::Discrete.
VkPhysicalDeviceMemoryProperties discrete_memory(const VkPhysicalDeviceMemoryProperties& real,
                                                 VkDeviceSize bar_heap_bytes) {
  // Both the device-local heap and the host heap get the size of the driver's first heap, or zero
  // when the driver reports no heaps.
  VkDeviceSize size = real.memoryHeapCount > 0 ? real.memoryHeaps[0].size : 0;
  VkPhysicalDeviceMemoryProperties m{};
  m.memoryHeapCount = 3;
  m.memoryHeaps[0] = {size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  m.memoryHeaps[1] = {size, 0};
  m.memoryHeaps[kBarHeap] = {bar_heap_bytes, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  m.memoryTypeCount = kDiscreteTypes;
  constexpr VkMemoryPropertyFlags host =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Types 1 and 2 live in host heap 1. Type 3, in the BAR heap, is the only one that is both
  // device-local and host-visible, and type 0 cannot be mapped.
  m.memoryTypes[kDeviceOnlyType] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  m.memoryTypes[1] = {host, 1};
  m.memoryTypes[2] = {host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1};
  m.memoryTypes[kBarType] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | host, kBarHeap};
  return m;
}

// Only the flags of the emulated types are used, so the BAR size passed in does not matter.
// Example: suppose real type 0 is device-local and real type 1 is device-local, host-visible and
// coherent. The first pass maps emulated 0 to 0 and emulated 1 and 3 to 1. Emulated 2 wants
// HOST_CACHED, so the host-visible fallback maps it to 1.
std::array<std::uint32_t, kDiscreteTypes> real_types(const VkPhysicalDeviceMemoryProperties& real) {
  VkPhysicalDeviceMemoryProperties emulated = discrete_memory(real, 0);
  std::array<std::uint32_t, kDiscreteTypes> map{};
  for (std::uint32_t t = 0; t < kDiscreteTypes; ++t) {
    VkMemoryPropertyFlags wanted = emulated.memoryTypes[t].propertyFlags;
    // The first real type with every property; else one that the host can at least map.
    std::uint32_t best = 0;
    bool found = false;
    for (std::uint32_t r = 0; r < real.memoryTypeCount && !found; ++r) {
      if ((real.memoryTypes[r].propertyFlags & wanted) == wanted) best = r, found = true;
    }
    // For type 0 the wanted host bit is zero, so any real type qualifies and the first is taken.
    // With no real types at all, every entry stays 0.
    for (std::uint32_t r = 0; r < real.memoryTypeCount && !found; ++r) {
      VkMemoryPropertyFlags host = wanted & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      if ((real.memoryTypes[r].propertyFlags & host) == host) best = r, found = true;
    }
    map[t] = best;
  }
  return map;
}

namespace {

// An emulated type is allowed exactly when the real type behind it is. With the map above, real
// bits 0b10 give 0b1110 and real bits 0b01 give 0b0001.
std::uint32_t emulated_type_bits(const DeviceRecord* d, std::uint32_t real_bits) {
  std::uint32_t bits = 0;
  for (std::uint32_t t = 0; t < kDiscreteTypes; ++t) {
    if (real_bits & (1u << d->real_type[t])) bits |= 1u << t;
  }
  return bits;
}

VKAPI_ATTR void VKAPI_CALL get_memory_properties(VkPhysicalDevice physical_device,
                                                 VkPhysicalDeviceMemoryProperties* memory) {
  locked_instance(physical_device)->GetPhysicalDeviceMemoryProperties(physical_device, memory);
  Settings settings = current_settings();
  // The whole structure is replaced, so the caller never sees the driver's own heaps and types.
  if (settings.memory == Memory::Discrete)
    *memory = discrete_memory(*memory, settings.bar_heap_bytes);
}

VKAPI_ATTR void VKAPI_CALL get_memory_properties2(VkPhysicalDevice physical_device,
                                                  VkPhysicalDeviceMemoryProperties2* memory) {
  locked_instance(physical_device)->GetPhysicalDeviceMemoryProperties2(physical_device, memory);
  Settings settings = current_settings();
  if (settings.memory != Memory::Discrete) return;
  VkPhysicalDeviceMemoryProperties real = memory->memoryProperties;
  memory->memoryProperties = discrete_memory(real, settings.bar_heap_bytes);
  for (auto* at = static_cast<VkBaseOutStructure*>(memory->pNext); at; at = at->pNext) {
    if (at->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) continue;
    // Budgets of the emulated heaps: the host heaps keep the driver's figures, the BAR heap
    // has its whole size (its use is not tracked per physical device).
    auto* budget = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(at);
    // The driver's heap 0 figures are saved before both arrays are zeroed; the BAR heap's usage
    // stays 0.
    VkDeviceSize heap_budget = budget->heapBudget[0];
    VkDeviceSize heap_usage = budget->heapUsage[0];
    std::fill(std::begin(budget->heapBudget), std::end(budget->heapBudget), 0);
    std::fill(std::begin(budget->heapUsage), std::end(budget->heapUsage), 0);
    budget->heapBudget[0] = budget->heapBudget[1] = heap_budget;
    budget->heapUsage[0] = budget->heapUsage[1] = heap_usage;
    budget->heapBudget[kBarHeap] = settings.bar_heap_bytes;
  }
}

// Memory.

VKAPI_ATTR VkResult VKAPI_CALL allocate_memory(VkDevice device, const VkMemoryAllocateInfo* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkDeviceMemory* memory) {
  auto [d, lost] = look_up(device);
  if (lost) return VK_ERROR_DEVICE_LOST;
  // Outside discrete mode the request goes down unchanged and is not recorded.
  if (d->settings.memory != Memory::Discrete)
    return d->AllocateMemory(device, info, allocator, memory);
  std::uint32_t type = info->memoryTypeIndex;
  // Only the four emulated indices are valid. A larger one is reported and fails as out of memory
  // without a call down.
  if (type >= kDiscreteTypes) {
    complain("vkAllocateMemory: memoryTypeIndex " + std::to_string(type) + " of " +
             std::to_string(kDiscreteTypes) + " memory types");
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  if (type == kBarType) {
    std::lock_guard lock(state_mutex());
    // Written as a subtraction so the test cannot overflow; bar_live never exceeds bar_heap_bytes,
    // so the difference stays non-negative. With a 256 MiB heap and 200 MiB live, a 64 MiB request
    // fails because 56 MiB remain.
    if (info->allocationSize > d->settings.bar_heap_bytes - d->bar_live) {
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    d->bar_live += info->allocationSize;  // reserved before the call, so threads cannot overrun
  }
  // The lock is released before the call down, and the driver receives the real type index behind
  // the emulated one.
  VkMemoryAllocateInfo real = *info;
  real.memoryTypeIndex = d->real_type[type];
  VkResult result = d->AllocateMemory(device, &real, allocator, memory);
  std::lock_guard lock(state_mutex());
  if (result != VK_SUCCESS) {
    // A failed call gives back the reservation made above.
    if (type == kBarType) d->bar_live -= info->allocationSize;
    return result;
  }
  // Each successful allocation is recorded with its emulated type, so free and map can tell BAR
  // and device-only memory apart.
  d->allocations[*memory] = {type, info->allocationSize};
  return result;
}

VKAPI_ATTR void VKAPI_CALL free_memory(VkDevice device, VkDeviceMemory memory,
                                       const VkAllocationCallbacks* allocator) {
  // There is no lost check here, so memory can still be freed on a lost device. Memory without an
  // entry, such as any on a device outside discrete mode, is simply passed down.
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    auto it = d->allocations.find(memory);
    if (it != d->allocations.end()) {
      if (it->second.type == kBarType) d->bar_live -= it->second.size;
      d->allocations.erase(it);
    }
  }
  d->FreeMemory(device, memory, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL map_memory(VkDevice device, VkDeviceMemory memory,
                                          VkDeviceSize offset, VkDeviceSize size,
                                          VkMemoryMapFlags flags, void** data) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    if (d->lost) return VK_ERROR_DEVICE_LOST;
    auto it = d->allocations.find(memory);
    // Only device-only memory is refused; memory without an entry and the host-visible types map
    // as the driver allows.
    if (it != d->allocations.end() && it->second.type == kDeviceOnlyType) {
      complain("vkMapMemory: memory of type 0, which is not HOST_VISIBLE");
      return VK_ERROR_MEMORY_MAP_FAILED;
    }
  }
  return d->MapMemory(device, memory, offset, size, flags, data);
}

void emulate_bits(DeviceRecord* d, VkMemoryRequirements& requirements) {
  if (d->settings.memory == Memory::Discrete) {
    requirements.memoryTypeBits = emulated_type_bits(d, requirements.memoryTypeBits);
  }
}

// The lost flag is ignored for requirement queries; the driver's answer is only translated into
// emulated type bits.
VKAPI_ATTR void VKAPI_CALL get_buffer_memory_requirements(VkDevice device, VkBuffer buffer,
                                                          VkMemoryRequirements* requirements) {
  auto [d, lost] = look_up(device);
  d->GetBufferMemoryRequirements(device, buffer, requirements);
  emulate_bits(d, *requirements);
}

VKAPI_ATTR void VKAPI_CALL get_image_memory_requirements(VkDevice device, VkImage image,
                                                         VkMemoryRequirements* requirements) {
  auto [d, lost] = look_up(device);
  d->GetImageMemoryRequirements(device, image, requirements);
  emulate_bits(d, *requirements);
}

VKAPI_ATTR void VKAPI_CALL
get_buffer_memory_requirements2(VkDevice device, const VkBufferMemoryRequirementsInfo2* info,
                                VkMemoryRequirements2* requirements) {
  auto [d, lost] = look_up(device);
  d->GetBufferMemoryRequirements2(device, info, requirements);
  emulate_bits(d, requirements->memoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL
get_image_memory_requirements2(VkDevice device, const VkImageMemoryRequirementsInfo2* info,
                               VkMemoryRequirements2* requirements) {
  auto [d, lost] = look_up(device);
  d->GetImageMemoryRequirements2(device, info, requirements);
  emulate_bits(d, requirements->memoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL
get_device_buffer_memory_requirements(VkDevice device, const VkDeviceBufferMemoryRequirements* info,
                                      VkMemoryRequirements2* requirements) {
  auto [d, lost] = look_up(device);
  d->GetDeviceBufferMemoryRequirements(device, info, requirements);
  emulate_bits(d, requirements->memoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL
get_device_image_memory_requirements(VkDevice device, const VkDeviceImageMemoryRequirements* info,
                                     VkMemoryRequirements2* requirements) {
  auto [d, lost] = look_up(device);
  d->GetDeviceImageMemoryRequirements(device, info, requirements);
  emulate_bits(d, requirements->memoryRequirements);
}

const std::vector<Intercept>& instance_table() {
  static const std::vector<Intercept> table = {
      {"vkGetPhysicalDeviceMemoryProperties", fn(get_memory_properties)},
      {"vkGetPhysicalDeviceMemoryProperties2", fn(get_memory_properties2)},
      {"vkGetPhysicalDeviceMemoryProperties2KHR", fn(get_memory_properties2)},
  };
  return table;
}

const std::vector<Intercept>& device_table() {
  // Names are compared exactly, so each KHR spelling needs its own entry pointing at the core
  // function.
  static const std::vector<Intercept> table = {
      {"vkAllocateMemory", fn(allocate_memory)},
      {"vkFreeMemory", fn(free_memory)},
      {"vkMapMemory", fn(map_memory)},
      {"vkGetBufferMemoryRequirements", fn(get_buffer_memory_requirements)},
      {"vkGetImageMemoryRequirements", fn(get_image_memory_requirements)},
      {"vkGetBufferMemoryRequirements2", fn(get_buffer_memory_requirements2)},
      {"vkGetBufferMemoryRequirements2KHR", fn(get_buffer_memory_requirements2)},
      {"vkGetImageMemoryRequirements2", fn(get_image_memory_requirements2)},
      {"vkGetImageMemoryRequirements2KHR", fn(get_image_memory_requirements2)},
      {"vkGetDeviceBufferMemoryRequirements", fn(get_device_buffer_memory_requirements)},
      {"vkGetDeviceBufferMemoryRequirementsKHR", fn(get_device_buffer_memory_requirements)},
      {"vkGetDeviceImageMemoryRequirements", fn(get_device_image_memory_requirements)},
      {"vkGetDeviceImageMemoryRequirementsKHR", fn(get_device_image_memory_requirements)},
  };
  return table;
}

}  // namespace

// The spans view function-local static vectors, so they stay valid for the rest of the process.
std::span<const Intercept> memory_instance_intercepts() { return instance_table(); }
std::span<const Intercept> memory_device_intercepts() { return device_table(); }

}  // namespace pendravel::harsh
