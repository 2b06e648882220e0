// The instance half of the layer: the loader's entry points, instance creation along the chain
// the loader passes in VkLayerInstanceCreateInfo, and the physical-device and surface queries
// the settings change.

#include <algorithm>
#include <cstring>
#include <vector>

#include "layer.h"

namespace pendravel::harsh {

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

State& state() {
  static State s;
  return s;
}

InstanceRecord* instance_of(VkInstance instance) {
  auto& instances = state().instances;
  auto it = instances.find(dispatch_key(instance));
  return it == instances.end() ? nullptr : it->second.get();
}

InstanceRecord* instance_of(VkPhysicalDevice physical_device) {
  auto& s = state();
  auto it = s.physical_devices.find(physical_device);
  if (it != s.physical_devices.end()) return it->second;
  auto by_key = s.instances.find(dispatch_key(physical_device));
  if (by_key != s.instances.end()) return by_key->second.get();
  return s.instances.size() == 1 ? s.instances.begin()->second.get() : nullptr;
}

bool surface_lost(VkSurfaceKHR surface) {
  const auto& surfaces = state().surfaces;
  return surface != VK_NULL_HANDLE && surface == surfaces.first && surfaces.first_lost;
}

bool newer_core_structure(VkStructureType type, std::uint32_t api_version) {
  switch (type) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES:
      return api_version < VK_API_VERSION_1_3;
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES:
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES:
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES:
      // VkPhysicalDeviceVulkan11Features came with Vulkan 1.2.
      return api_version < VK_API_VERSION_1_2;
    default:
      return false;
  }
}

ChainCut::ChainCut(void* head, bool (*remove)(VkStructureType, std::uint32_t),
                   std::uint32_t api_version) {
  auto* at = static_cast<VkBaseOutStructure*>(head);
  while (at->pNext && count_ < links_.size()) {
    if (remove(at->pNext->sType, api_version)) {
      links_[count_++] = {at, at->pNext};
      at->pNext = at->pNext->pNext;
    } else {
      at = at->pNext;
    }
  }
}

ChainCut::~ChainCut() {
  // In reverse: each removed structure still points at the one that followed it.
  while (count_ > 0) {
    --count_;
    links_[count_].before->pNext = links_[count_].removed;
  }
}

VkPhysicalDeviceMemoryProperties discrete_memory(const VkPhysicalDeviceMemoryProperties& real,
                                                 VkDeviceSize bar_heap_bytes) {
  VkDeviceSize size = real.memoryHeapCount > 0 ? real.memoryHeaps[0].size : 0;
  VkPhysicalDeviceMemoryProperties m{};
  m.memoryHeapCount = 3;
  m.memoryHeaps[0] = {size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  m.memoryHeaps[1] = {size, 0};
  m.memoryHeaps[kBarHeap] = {bar_heap_bytes, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  m.memoryTypeCount = kDiscreteTypes;
  constexpr VkMemoryPropertyFlags host =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  m.memoryTypes[kDeviceOnlyType] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  m.memoryTypes[1] = {host, 1};
  m.memoryTypes[2] = {host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1};
  m.memoryTypes[kBarType] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | host, kBarHeap};
  return m;
}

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
    for (std::uint32_t r = 0; r < real.memoryTypeCount && !found; ++r) {
      VkMemoryPropertyFlags host = wanted & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      if ((real.memoryTypes[r].propertyFlags & host) == host) best = r, found = true;
    }
    map[t] = best;
  }
  return map;
}

namespace {

VkLayerInstanceCreateInfo* find_link(const VkInstanceCreateInfo* info) {
  auto* at = static_cast<const VkBaseInStructure*>(info->pNext);
  for (; at; at = at->pNext) {
    if (at->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO) {
      auto* layer =
          reinterpret_cast<VkLayerInstanceCreateInfo*>(const_cast<VkBaseInStructure*>(at));
      if (layer->function == VK_LAYER_LINK_INFO) return layer;
    }
  }
  return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo* info,
                                               const VkAllocationCallbacks* allocator,
                                               VkInstance* instance) {
  VkLayerInstanceCreateInfo* link = find_link(info);
  if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  auto next_create =
      reinterpret_cast<PFN_vkCreateInstance>(next_gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!next_create) return VK_ERROR_INITIALIZATION_FAILED;
  // The next layer finds its own link in the same structure.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult result = next_create(info, allocator, instance);
  if (result != VK_SUCCESS) return result;

  auto record = std::make_unique<InstanceRecord>();
  record->instance = *instance;
  record->next_gipa = next_gipa;
#define HARSH_LOAD(name) \
  record->name = reinterpret_cast<PFN_vk##name>(next_gipa(*instance, "vk" #name));
  HARSH_INSTANCE_FUNCTIONS(HARSH_LOAD)
#undef HARSH_LOAD
  Settings settings = Settings::from_environment();
  complain("active (" + settings.describe() + ")");
  std::lock_guard lock(state_mutex());
  state().settings = settings;
  state().instances[dispatch_key(*instance)] = std::move(record);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance instance,
                                            const VkAllocationCallbacks* allocator) {
  if (!instance) return;
  std::unique_ptr<InstanceRecord> record;
  {
    std::lock_guard lock(state_mutex());
    auto& s = state();
    auto it = s.instances.find(dispatch_key(instance));
    if (it == s.instances.end()) return;
    record = std::move(it->second);
    s.instances.erase(it);
    std::erase_if(s.physical_devices, [&](const auto& p) { return p.second == record.get(); });
  }
  record->DestroyInstance(instance, allocator);
}

InstanceRecord* locked_instance(VkInstance instance) {
  std::lock_guard lock(state_mutex());
  return instance_of(instance);
}

InstanceRecord* locked_instance(VkPhysicalDevice physical_device) {
  std::lock_guard lock(state_mutex());
  return instance_of(physical_device);
}

Settings current_settings() {
  std::lock_guard lock(state_mutex());
  return state().settings;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_physical_devices(VkInstance instance, uint32_t* count,
                                                          VkPhysicalDevice* devices) {
  InstanceRecord* record = locked_instance(instance);
  VkResult result = record->EnumeratePhysicalDevices(instance, count, devices);
  if (devices && (result == VK_SUCCESS || result == VK_INCOMPLETE)) {
    std::lock_guard lock(state_mutex());
    for (uint32_t i = 0; i < *count; ++i) state().physical_devices[devices[i]] = record;
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_physical_device_groups(
    VkInstance instance, uint32_t* count, VkPhysicalDeviceGroupProperties* groups) {
  InstanceRecord* record = locked_instance(instance);
  VkResult result = record->EnumeratePhysicalDeviceGroups(instance, count, groups);
  if (groups && (result == VK_SUCCESS || result == VK_INCOMPLETE)) {
    std::lock_guard lock(state_mutex());
    for (uint32_t i = 0; i < *count; ++i) {
      for (uint32_t j = 0; j < groups[i].physicalDeviceCount; ++j) {
        state().physical_devices[groups[i].physicalDevices[j]] = record;
      }
    }
  }
  return result;
}

void adjust_properties(const Settings& settings, VkPhysicalDeviceProperties& properties) {
  if (settings.api_version && properties.apiVersion > *settings.api_version) {
    properties.apiVersion = VK_MAKE_API_VERSION(0, 1, VK_API_VERSION_MINOR(*settings.api_version),
                                                VK_API_VERSION_PATCH(properties.apiVersion));
  }
  if (settings.max_samplers) properties.limits.maxSamplerAllocationCount = *settings.max_samplers;
}

VKAPI_ATTR void VKAPI_CALL get_properties(VkPhysicalDevice physical_device,
                                          VkPhysicalDeviceProperties* properties) {
  locked_instance(physical_device)->GetPhysicalDeviceProperties(physical_device, properties);
  adjust_properties(current_settings(), *properties);
}

VKAPI_ATTR void VKAPI_CALL get_properties2(VkPhysicalDevice physical_device,
                                           VkPhysicalDeviceProperties2* properties) {
  Settings settings = current_settings();
  {
    ChainCut cut(properties, newer_core_structure,
                 settings.api_version.value_or(VK_API_VERSION_1_3));
    locked_instance(physical_device)->GetPhysicalDeviceProperties2(physical_device, properties);
  }
  adjust_properties(settings, properties->properties);
}

VKAPI_ATTR void VKAPI_CALL get_features2(VkPhysicalDevice physical_device,
                                         VkPhysicalDeviceFeatures2* features) {
  Settings settings = current_settings();
  ChainCut cut(features, newer_core_structure, settings.api_version.value_or(VK_API_VERSION_1_3));
  locked_instance(physical_device)->GetPhysicalDeviceFeatures2(physical_device, features);
}

VKAPI_ATTR void VKAPI_CALL get_memory_properties(VkPhysicalDevice physical_device,
                                                 VkPhysicalDeviceMemoryProperties* memory) {
  locked_instance(physical_device)->GetPhysicalDeviceMemoryProperties(physical_device, memory);
  Settings settings = current_settings();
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
    VkDeviceSize heap_budget = budget->heapBudget[0];
    VkDeviceSize heap_usage = budget->heapUsage[0];
    std::fill(std::begin(budget->heapBudget), std::end(budget->heapBudget), 0);
    std::fill(std::begin(budget->heapUsage), std::end(budget->heapUsage), 0);
    budget->heapBudget[0] = budget->heapBudget[1] = heap_budget;
    budget->heapUsage[0] = budget->heapUsage[1] = heap_usage;
    budget->heapBudget[kBarHeap] = settings.bar_heap_bytes;
  }
}

// Surfaces.

void surface_made(VkResult result, const VkSurfaceKHR* surface) {
  if (result != VK_SUCCESS) return;
  std::lock_guard lock(state_mutex());
  auto& surfaces = state().surfaces;
  if (surfaces.first_made) return;
  surfaces.first_made = true;
  surfaces.first = *surface;
  const auto& limit = state().settings.lose_surface_after_acquires;
  surfaces.first_lost = limit && *limit == 0;
}

#if defined(VK_USE_PLATFORM_XLIB_KHR)
VKAPI_ATTR VkResult VKAPI_CALL create_xlib_surface(VkInstance instance,
                                                   const VkXlibSurfaceCreateInfoKHR* info,
                                                   const VkAllocationCallbacks* allocator,
                                                   VkSurfaceKHR* surface) {
  VkResult result =
      locked_instance(instance)->CreateXlibSurfaceKHR(instance, info, allocator, surface);
  surface_made(result, surface);
  return result;
}
#endif

#if defined(VK_USE_PLATFORM_XCB_KHR)
VKAPI_ATTR VkResult VKAPI_CALL create_xcb_surface(VkInstance instance,
                                                  const VkXcbSurfaceCreateInfoKHR* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkSurfaceKHR* surface) {
  VkResult result =
      locked_instance(instance)->CreateXcbSurfaceKHR(instance, info, allocator, surface);
  surface_made(result, surface);
  return result;
}
#endif

VKAPI_ATTR VkResult VKAPI_CALL create_headless_surface(VkInstance instance,
                                                       const VkHeadlessSurfaceCreateInfoEXT* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkSurfaceKHR* surface) {
  VkResult result =
      locked_instance(instance)->CreateHeadlessSurfaceEXT(instance, info, allocator, surface);
  surface_made(result, surface);
  return result;
}

VKAPI_ATTR void VKAPI_CALL destroy_surface(VkInstance instance, VkSurfaceKHR surface,
                                           const VkAllocationCallbacks* allocator) {
  InstanceRecord* record;
  {
    std::lock_guard lock(state_mutex());
    record = instance_of(instance);
    // A later surface may get the same handle value: it is not the first one.
    auto& surfaces = state().surfaces;
    if (surface != VK_NULL_HANDLE && surface == surfaces.first) surfaces.first = VK_NULL_HANDLE;
  }
  record->DestroySurfaceKHR(instance, surface, allocator);
}

bool locked_surface_lost(VkSurfaceKHR surface) {
  std::lock_guard lock(state_mutex());
  return surface_lost(surface);
}

VKAPI_ATTR VkResult VKAPI_CALL get_surface_support(VkPhysicalDevice physical_device,
                                                   uint32_t family, VkSurfaceKHR surface,
                                                   VkBool32* supported) {
  if (locked_surface_lost(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return locked_instance(physical_device)
      ->GetPhysicalDeviceSurfaceSupportKHR(physical_device, family, surface, supported);
}

VKAPI_ATTR VkResult VKAPI_CALL get_surface_capabilities(VkPhysicalDevice physical_device,
                                                        VkSurfaceKHR surface,
                                                        VkSurfaceCapabilitiesKHR* capabilities) {
  if (locked_surface_lost(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return locked_instance(physical_device)
      ->GetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface, capabilities);
}

VKAPI_ATTR VkResult VKAPI_CALL get_surface_capabilities2(
    VkPhysicalDevice physical_device, const VkPhysicalDeviceSurfaceInfo2KHR* info,
    VkSurfaceCapabilities2KHR* capabilities) {
  if (locked_surface_lost(info->surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return locked_instance(physical_device)
      ->GetPhysicalDeviceSurfaceCapabilities2KHR(physical_device, info, capabilities);
}

VKAPI_ATTR VkResult VKAPI_CALL get_surface_formats(VkPhysicalDevice physical_device,
                                                   VkSurfaceKHR surface, uint32_t* count,
                                                   VkSurfaceFormatKHR* formats) {
  if (locked_surface_lost(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return locked_instance(physical_device)
      ->GetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL get_surface_formats2(VkPhysicalDevice physical_device,
                                                    const VkPhysicalDeviceSurfaceInfo2KHR* info,
                                                    uint32_t* count, VkSurfaceFormat2KHR* formats) {
  if (locked_surface_lost(info->surface)) return VK_ERROR_SURFACE_LOST_KHR;
  return locked_instance(physical_device)
      ->GetPhysicalDeviceSurfaceFormats2KHR(physical_device, info, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL get_present_modes(VkPhysicalDevice physical_device,
                                                 VkSurfaceKHR surface, uint32_t* count,
                                                 VkPresentModeKHR* modes) {
  if (locked_surface_lost(surface)) return VK_ERROR_SURFACE_LOST_KHR;
  InstanceRecord* record = locked_instance(physical_device);
  Settings settings = current_settings();
  if (settings.present_order == PresentOrder::Driver) {
    return record->GetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface, count, modes);
  }
  uint32_t real_count = 0;
  VkResult result = record->GetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface,
                                                                    &real_count, nullptr);
  if (result != VK_SUCCESS) return result;
  std::vector<VkPresentModeKHR> real(real_count);
  result = record->GetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface, &real_count,
                                                           real.data());
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) return result;
  real.resize(real_count);
  // The orders of Mesa's X11 and Wayland code and of NVIDIA's driver.
  static constexpr VkPresentModeKHR kMesa[] = {
      VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
      VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  static constexpr VkPresentModeKHR kNvidia[] = {
      VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
      VK_PRESENT_MODE_MAILBOX_KHR};
  std::vector<VkPresentModeKHR> listed;
  for (VkPresentModeKHR mode : settings.present_order == PresentOrder::Mesa ? kMesa : kNvidia) {
    if (std::find(real.begin(), real.end(), mode) != real.end()) listed.push_back(mode);
  }
  if (!modes) {
    *count = static_cast<uint32_t>(listed.size());
    return VK_SUCCESS;
  }
  uint32_t written = std::min<uint32_t>(*count, static_cast<uint32_t>(listed.size()));
  std::copy_n(listed.begin(), written, modes);
  *count = written;
  return written < listed.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

struct Intercept {
  const char* name;
  PFN_vkVoidFunction function;
};

template <typename F>
PFN_vkVoidFunction fn(F* f) {
  return reinterpret_cast<PFN_vkVoidFunction>(f);
}

const std::vector<Intercept>& instance_intercepts() {
  static const std::vector<Intercept> table = {
    {"vkGetInstanceProcAddr", fn(get_instance_proc_addr)},
    {"vkCreateInstance", fn(create_instance)},
    {"vkDestroyInstance", fn(destroy_instance)},
    {"vkEnumeratePhysicalDevices", fn(enumerate_physical_devices)},
    {"vkEnumeratePhysicalDeviceGroups", fn(enumerate_physical_device_groups)},
    {"vkEnumeratePhysicalDeviceGroupsKHR", fn(enumerate_physical_device_groups)},
    {"vkGetPhysicalDeviceProperties", fn(get_properties)},
    {"vkGetPhysicalDeviceProperties2", fn(get_properties2)},
    {"vkGetPhysicalDeviceProperties2KHR", fn(get_properties2)},
    {"vkGetPhysicalDeviceFeatures2", fn(get_features2)},
    {"vkGetPhysicalDeviceFeatures2KHR", fn(get_features2)},
    {"vkGetPhysicalDeviceMemoryProperties", fn(get_memory_properties)},
    {"vkGetPhysicalDeviceMemoryProperties2", fn(get_memory_properties2)},
    {"vkGetPhysicalDeviceMemoryProperties2KHR", fn(get_memory_properties2)},
#if defined(VK_USE_PLATFORM_XLIB_KHR)
    {"vkCreateXlibSurfaceKHR", fn(create_xlib_surface)},
#endif
#if defined(VK_USE_PLATFORM_XCB_KHR)
    {"vkCreateXcbSurfaceKHR", fn(create_xcb_surface)},
#endif
    {"vkCreateHeadlessSurfaceEXT", fn(create_headless_surface)},
    {"vkDestroySurfaceKHR", fn(destroy_surface)},
    {"vkGetPhysicalDeviceSurfaceSupportKHR", fn(get_surface_support)},
    {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", fn(get_surface_capabilities)},
    {"vkGetPhysicalDeviceSurfaceCapabilities2KHR", fn(get_surface_capabilities2)},
    {"vkGetPhysicalDeviceSurfaceFormatsKHR", fn(get_surface_formats)},
    {"vkGetPhysicalDeviceSurfaceFormats2KHR", fn(get_surface_formats2)},
    {"vkGetPhysicalDeviceSurfacePresentModesKHR", fn(get_present_modes)},
    {"vkCreateDevice", fn(create_device)},
  };
  return table;
}

}  // namespace

PFN_vkVoidFunction instance_intercept(const char* name) {
  for (const auto& entry : instance_intercepts()) {
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  }
  return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance,
                                                                const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(get_device_proc_addr);
  }
  if (!instance) {
    if (std::strcmp(name, "vkCreateInstance") == 0 ||
        std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
      return instance_intercept(name);
    }
    return nullptr;
  }
  InstanceRecord* record = locked_instance(instance);
  if (!record) return nullptr;
  PFN_vkVoidFunction next = record->next_gipa(instance, name);
  // Only what the driver below offers is offered, in the layer's version where it has one.
  if (!next) return nullptr;
  if (PFN_vkVoidFunction own = instance_intercept(name)) return own;
  if (PFN_vkVoidFunction own = device_intercept(name)) return own;
  return next;
}

}  // namespace pendravel::harsh

// The loader's entry points (the loader–layer interface, version 2). The layer's functions are
// returned by address, never by these exported names, which the loader's own exports of the
// same names would shadow.
extern "C" {

VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiate) {
  if (!negotiate || negotiate->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  if (negotiate->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
  negotiate->loaderLayerInterfaceVersion = 2;
  negotiate->pfnGetInstanceProcAddr = pendravel::harsh::get_instance_proc_addr;
  negotiate->pfnGetDeviceProcAddr = pendravel::harsh::get_device_proc_addr;
  negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}

VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                               const char* name) {
  return pendravel::harsh::get_instance_proc_addr(instance, name);
}

VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device,
                                                                             const char* name) {
  return pendravel::harsh::get_device_proc_addr(device, name);
}

}  // extern "C"
