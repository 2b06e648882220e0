// The instance half of the layer: the loader's entry points, instance creation along the chain
// the loader passes in VkLayerInstanceCreateInfo, and the physical-device queries of the API
// version and the limits.

#include <algorithm>
#include <cstring>
#include <vector>

#include "layer.h"

namespace pendravel::harsh {

// Holds the layer's process-wide state and serves the instance half of the chain. The loader
// negotiates through the exported entry points. create_instance then calls down the link it finds
// in the create info and stores the next layer's functions in a record keyed by the instance's
// dispatch pointer. Each later call finds that record under state_mutex() and calls down without
// the lock. Physical devices are tied to their instance as they are enumerated, and the property
// and feature queries hide newer core structures and report values capped by the settings.
std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

State& state() {
  static State s;
  return s;
}

// The key is the dispatch pointer in the handle's first word, so any handle with the same pointer
// finds the same record; an instance the layer never recorded gives null.
InstanceRecord* instance_of(VkInstance instance) {
  auto& instances = state().instances;
  auto it = instances.find(dispatch_key(instance));
  return it == instances.end() ? nullptr : it->second.get();
}

// Three lookups in order: the map filled by the enumerate calls, then the handle's dispatch
// pointer used as an instance key, then the only instance when exactly one exists. With two or
// more instances and no match, the result is null.
InstanceRecord* instance_of(VkPhysicalDevice physical_device) {
  auto& s = state();
  auto it = s.physical_devices.find(physical_device);
  if (it != s.physical_devices.end()) return it->second;
  auto by_key = s.instances.find(dispatch_key(physical_device));
  if (by_key != s.instances.end()) return by_key->second.get();
  return s.instances.size() == 1 ? s.instances.begin()->second.get() : nullptr;
}

// Only the Vulkan 1.1, 1.2 and 1.3 structures are ever removed. With api_version 1.2 the 1.3 pair
// goes and the others stay; with 1.1 all six go; with 1.3 none go.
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

// `at` stays on the last kept structure, so after an unlink the new successor is tested as well
// and a run of removable structures all goes. At most eight are removed; once the array is full,
// the rest of the chain is left as it is.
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

// For head→A→B→C with A and B removed, the links are (head, A) then (head, B). Undoing (head, B)
// gives head→B→C, and then (head, A) gives head→A→B→C again.
ChainCut::~ChainCut() {
  // In reverse: each removed structure still points at the one that followed it.
  while (count_ > 0) {
    --count_;
    links_[count_].before->pNext = links_[count_].removed;
  }
}

InstanceRecord* locked_instance(VkInstance instance) {
  std::lock_guard lock(state_mutex());
  return instance_of(instance);
}

InstanceRecord* locked_instance(VkPhysicalDevice physical_device) {
  std::lock_guard lock(state_mutex());
  return instance_of(physical_device);
}

// Returns a copy, so callers use the settings without holding the lock; create_instance replaces
// them for each new instance.
Settings current_settings() {
  std::lock_guard lock(state_mutex());
  return state().settings;
}

namespace {

// Takes the first loader structure whose function is VK_LAYER_LINK_INFO and skips other loader
// structures of that sType. The const is cast away because create_instance advances the link in
// place.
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
  // Read before the link is advanced, since afterwards pLayerInfo names the next layer's entry.
  PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  auto next_create =
      reinterpret_cast<PFN_vkCreateInstance>(next_gipa(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!next_create) return VK_ERROR_INITIALIZATION_FAILED;
  // The next layer finds its own link in the same structure.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult result = next_create(info, allocator, instance);
  // On failure no record is stored, so later calls with this handle find nothing.
  if (result != VK_SUCCESS) return result;

  auto record = std::make_unique<InstanceRecord>();
  record->instance = *instance;
  record->next_gipa = next_gipa;
// Each command in HARSH_INSTANCE_FUNCTIONS is resolved through the next layer for the new
// instance; a command the chain does not offer stays null.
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
  // A null instance and an instance with no record both return without calling down.
  if (!instance) return;
  std::unique_ptr<InstanceRecord> record;
  {
    std::lock_guard lock(state_mutex());
    auto& s = state();
    auto it = s.instances.find(dispatch_key(instance));
    if (it == s.instances.end()) return;
    // The record is moved out of the map so it outlives the erase and can still supply its
    // DestroyInstance pointer below. That call runs without the lock. Physical devices mapped to
    // this record are dropped with it.
    record = std::move(it->second);
    s.instances.erase(it);
    std::erase_if(s.physical_devices, [&](const auto& p) { return p.second == record.get(); });
  }
  record->DestroyInstance(instance, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_physical_devices(VkInstance instance, uint32_t* count,
                                                          VkPhysicalDevice* devices) {
  InstanceRecord* record = locked_instance(instance);
  VkResult result = record->EnumeratePhysicalDevices(instance, count, devices);
  // Handles are recorded only when the caller passed an array and the driver filled it. After the
  // call *count is the number written, including when the result is VK_INCOMPLETE.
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

// The version is only ever lowered. The major is fixed at 1, the minor comes from the settings and
// the patch from the driver, so a 1.3.250 driver with a 1.2 setting reports 1.2.250. A set
// max_samplers replaces the limit outright.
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
    // The cut ends with this scope, so the chain is whole again before adjust_properties runs.
    // With no version set, 1.3 removes nothing.
    ChainCut cut(properties, newer_core_structure,
                 settings.api_version.value_or(VK_API_VERSION_1_3));
    locked_instance(physical_device)->GetPhysicalDeviceProperties2(physical_device, properties);
  }
  adjust_properties(settings, properties->properties);
}

VKAPI_ATTR void VKAPI_CALL get_features2(VkPhysicalDevice physical_device,
                                         VkPhysicalDeviceFeatures2* features) {
  Settings settings = current_settings();
  // The cut lasts to the end of the function, after the call down has filled the kept structures.
  ChainCut cut(features, newer_core_structure, settings.api_version.value_or(VK_API_VERSION_1_3));
  locked_instance(physical_device)->GetPhysicalDeviceFeatures2(physical_device, features);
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
      {"vkCreateDevice", fn(create_device)},
  };
  return table;
}

}  // namespace

// Searches this file's table, then the memory and surface tables. The first match wins, so a name
// in several tables gets this file's version.
PFN_vkVoidFunction instance_intercept(const char* name) {
  for (auto table : {std::span<const Intercept>(instance_intercepts()),
                     memory_instance_intercepts(), surface_instance_intercepts()}) {
    if (PFN_vkVoidFunction own = find_intercept(table, name)) return own;
  }
  return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance,
                                                                const char* name) {
  if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(get_device_proc_addr);
  }
  // Without an instance, only the two commands the loader needs before an instance exists are
  // offered.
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
  // Device commands are answered here too, again only when the next layer knows the name.
  if (PFN_vkVoidFunction own = device_intercept(name)) return own;
  return next;
}

}  // namespace pendravel::harsh

// The loader's entry points (the loader–layer interface, version 2). The layer's functions are
// returned by address, never by these exported names, which the loader's own exports of the
// same names would shadow.
extern "C" {

// Only interface version 2 is used: a loader offering less is refused, and one offering more is
// told 2. No physical-device proc address is given.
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
