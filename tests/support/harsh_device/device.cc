// The device half of the layer: device creation along the chain the loader passes in
// VkLayerDeviceCreateInfo, the commands a device of the emulated API version does not have, and
// the device calls of lost devices and samplers.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "layer.h"

namespace pendravel::harsh {

// Finds the record create_device stored for the device behind a device or queue handle, or null;
// every caller here holds state_mutex, which guards the device map.
DeviceRecord* device_of(const void* dispatchable) {
  auto& devices = state().devices;
  auto it = devices.find(dispatch_key(dispatchable));
  return it == devices.end() ? nullptr : it->second.get();
}

// Whether a command name belongs only to a core version above the emulated one, so
// get_device_proc_addr can hide it. Matching is by exact core name; KHR aliases are not listed.
// Example: with api_version 1.2, "vkCmdBeginRendering" is hidden while "vkCmdDrawIndirectCount" is
// not; below 1.2 both are.
bool newer_than_emulated(const char* name, std::uint32_t api_version) {
  static constexpr const char* kVulkan13[] = {"vkCmdBeginRendering",
                                              "vkCmdEndRendering",
                                              "vkCmdPipelineBarrier2",
                                              "vkCmdWriteTimestamp2",
                                              "vkQueueSubmit2",
                                              "vkCmdSetEvent2",
                                              "vkCmdResetEvent2",
                                              "vkCmdWaitEvents2",
                                              "vkCmdCopyBuffer2",
                                              "vkCmdCopyImage2",
                                              "vkCmdCopyBufferToImage2",
                                              "vkCmdCopyImageToBuffer2",
                                              "vkCmdBlitImage2",
                                              "vkCmdResolveImage2",
                                              "vkCmdSetCullMode",
                                              "vkCmdSetFrontFace",
                                              "vkCmdSetPrimitiveTopology",
                                              "vkCmdSetViewportWithCount",
                                              "vkCmdSetScissorWithCount",
                                              "vkCmdBindVertexBuffers2",
                                              "vkCmdSetDepthTestEnable",
                                              "vkCmdSetDepthWriteEnable",
                                              "vkCmdSetDepthCompareOp",
                                              "vkCmdSetDepthBoundsTestEnable",
                                              "vkCmdSetStencilTestEnable",
                                              "vkCmdSetStencilOp",
                                              "vkCmdSetRasterizerDiscardEnable",
                                              "vkCmdSetDepthBiasEnable",
                                              "vkCmdSetPrimitiveRestartEnable",
                                              "vkCreatePrivateDataSlot",
                                              "vkDestroyPrivateDataSlot",
                                              "vkSetPrivateData",
                                              "vkGetPrivateData",
                                              "vkGetDeviceBufferMemoryRequirements",
                                              "vkGetDeviceImageMemoryRequirements",
                                              "vkGetDeviceImageSparseMemoryRequirements"};
  static constexpr const char* kVulkan12[] = {"vkCmdDrawIndirectCount",
                                              "vkCmdDrawIndexedIndirectCount",
                                              "vkCreateRenderPass2",
                                              "vkCmdBeginRenderPass2",
                                              "vkCmdNextSubpass2",
                                              "vkCmdEndRenderPass2",
                                              "vkResetQueryPool",
                                              "vkGetSemaphoreCounterValue",
                                              "vkWaitSemaphores",
                                              "vkSignalSemaphore",
                                              "vkGetBufferDeviceAddress",
                                              "vkGetBufferOpaqueCaptureAddress",
                                              "vkGetDeviceMemoryOpaqueCaptureAddress"};
  // A linear strcmp search over a list of a few dozen names.
  auto listed = [name](const auto& names) {
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char* n) { return std::strcmp(n, name) == 0; });
  };
  // The checks are independent: a name in kVulkan12 falls through this line and is hidden only
  // when the version is below 1.2.
  if (api_version < VK_API_VERSION_1_3 && listed(kVulkan13)) return true;
  return api_version < VK_API_VERSION_1_2 && listed(kVulkan12);
}

// The device record of a dispatchable handle and whether that device is lost.
std::pair<DeviceRecord*, bool> look_up(const void* dispatchable) {
  // The lost flag is read under the lock but returned as a copy, so it can go stale once the lock
  // drops; the wait calls below look again after the driver returns.
  std::lock_guard lock(state_mutex());
  DeviceRecord* d = device_of(dispatchable);
  return {d, d->lost};
}

namespace {

// Names the feature structures create_device refuses, for its complaint text.
const char* structure_name(VkStructureType type) {
  switch (type) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES:
      return "VkPhysicalDeviceVulkan11Features";
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
      return "VkPhysicalDeviceVulkan12Features";
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
      return "VkPhysicalDeviceVulkan13Features";
    default:
      return "VkPhysicalDeviceVulkan13Features";
  }
}

// Walks the pNext chain for the loader's link entry, the one carrying the next layer's
// proc-address functions; the const is cast away because create_device advances that entry in
// place.
VkLayerDeviceCreateInfo* find_link(const VkDeviceCreateInfo* info) {
  for (auto* at = static_cast<const VkBaseInStructure*>(info->pNext); at; at = at->pNext) {
    if (at->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO) {
      auto* layer = reinterpret_cast<VkLayerDeviceCreateInfo*>(const_cast<VkBaseInStructure*>(at));
      if (layer->function == VK_LAYER_LINK_INFO) return layer;
    }
  }
  return nullptr;
}

// Counts one submission; the one past the limit loses the device. Returns whether the
// submission may go to the driver.
bool count_submit(DeviceRecord* d) {
  {
    std::lock_guard lock(state_mutex());
    if (d->lost) return false;
    // Devices not chosen to be lost pass every time. For one that can be, with a limit of 3,
    // submissions 1 to 3 pass and the 4th marks it lost; can_be_lost is set only when
    // lose_device_after_submits has a value, so the dereference has one.
    if (!d->can_be_lost || ++d->submits <= *d->settings.lose_device_after_submits) return true;
    d->lost = true;
  }
  // What was submitted before still runs on the driver: let it end, so that the objects the
  // application destroys after seeing the loss are no longer in use.
  d->DeviceWaitIdle(d->device);
  // The losing submission itself never reaches the driver.
  return false;
}

VKAPI_ATTR void VKAPI_CALL destroy_device(VkDevice device, const VkAllocationCallbacks* allocator) {
  if (!device) return;
  // The record is taken out of the map under the lock and the driver's destroy runs after the lock
  // drops, so other threads are not held by the driver call; the record, with its function
  // pointers, is freed when this returns.
  std::unique_ptr<DeviceRecord> record;
  {
    std::lock_guard lock(state_mutex());
    auto& devices = state().devices;
    auto it = devices.find(dispatch_key(device));
    // A device this layer never recorded is not passed on.
    if (it == devices.end()) return;
    record = std::move(it->second);
    devices.erase(it);
  }
  record->DestroyDevice(device, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL queue_submit(VkQueue queue, uint32_t count,
                                            const VkSubmitInfo* submits, VkFence fence) {
  // The lost flag from look_up is not used here: count_submit rechecks it under the lock together
  // with the count, so the check and the increment cannot be split by another submit.
  auto [d, lost] = look_up(queue);
  if (!count_submit(d)) return VK_ERROR_DEVICE_LOST;
  return d->QueueSubmit(queue, count, submits, fence);
}

// Also serves vkQueueSubmit2KHR; record->QueueSubmit2 may itself come from that alias (see
// load_alias).
VKAPI_ATTR VkResult VKAPI_CALL queue_submit2(VkQueue queue, uint32_t count,
                                             const VkSubmitInfo2* submits, VkFence fence) {
  auto [d, lost] = look_up(queue);
  if (!count_submit(d)) return VK_ERROR_DEVICE_LOST;
  return d->QueueSubmit2(queue, count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL queue_wait_idle(VkQueue queue) {
  auto [d, lost] = look_up(queue);
  // The driver wait runs even on a lost device, letting work submitted before the loss finish; the
  // second look_up reports a loss that a submit on another thread caused during the wait.
  VkResult result = d->QueueWaitIdle(queue);
  return look_up(queue).second ? VK_ERROR_DEVICE_LOST : result;
}

VKAPI_ATTR VkResult VKAPI_CALL device_wait_idle(VkDevice device) {
  auto [d, lost] = look_up(device);
  // Same pattern as queue_wait_idle, over the whole device.
  VkResult result = d->DeviceWaitIdle(device);
  return look_up(device).second ? VK_ERROR_DEVICE_LOST : result;
}

VKAPI_ATTR VkResult VKAPI_CALL wait_for_fences(VkDevice device, uint32_t count,
                                               const VkFence* fences, VkBool32 all,
                                               uint64_t timeout) {
  auto [d, lost] = look_up(device);
  // Once lost, the driver is not asked: even fences signalled before the loss report
  // VK_ERROR_DEVICE_LOST.
  if (lost) return VK_ERROR_DEVICE_LOST;
  return d->WaitForFences(device, count, fences, all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL get_fence_status(VkDevice device, VkFence fence) {
  auto [d, lost] = look_up(device);
  if (lost) return VK_ERROR_DEVICE_LOST;
  return d->GetFenceStatus(device, fence);
}

// Reached under both the core and the KHR name.
VKAPI_ATTR VkResult VKAPI_CALL wait_semaphores(VkDevice device, const VkSemaphoreWaitInfo* info,
                                               uint64_t timeout) {
  auto [d, lost] = look_up(device);
  if (lost) return VK_ERROR_DEVICE_LOST;
  return d->WaitSemaphores(device, info, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL get_semaphore_counter_value(VkDevice device, VkSemaphore semaphore,
                                                           uint64_t* value) {
  auto [d, lost] = look_up(device);
  if (lost) return VK_ERROR_DEVICE_LOST;
  return d->GetSemaphoreCounterValue(device, semaphore, value);
}

// Samplers.

VKAPI_ATTR VkResult VKAPI_CALL create_sampler(VkDevice device, const VkSamplerCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkSampler* sampler) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    if (d->lost) return VK_ERROR_DEVICE_LOST;
    const auto& limit = d->settings.max_samplers;
    // The count is the samplers this layer saw created and not yet destroyed. Example: with
    // max_samplers 4000 and 4000 live, the next call complains "sampler 4001 while
    // maxSamplerAllocationCount is 4000" and fails with out-of-device-memory without reaching the
    // driver; an unset limit never refuses.
    if (limit && d->samplers.size() >= *limit) {
      complain("vkCreateSampler: sampler " + std::to_string(d->samplers.size() + 1) +
               " while maxSamplerAllocationCount is " + std::to_string(*limit));
      *sampler = VK_NULL_HANDLE;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
  }
  VkResult result = d->CreateSampler(device, info, allocator, sampler);
  // Only a sampler the driver actually made is counted, so failed creations do not use up the
  // limit.
  if (result == VK_SUCCESS) {
    std::lock_guard lock(state_mutex());
    d->samplers.insert(*sampler);
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL destroy_sampler(VkDevice device, VkSampler sampler,
                                           const VkAllocationCallbacks* allocator) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    // Dropping it from the set frees a slot under the limit for the next create_sampler.
    d->samplers.erase(sampler);
  }
  d->DestroySampler(device, sampler, allocator);
}

// Creation calls of a lost device fail.

#define HARSH_CREATE(function, member, Info, Handle)                                             \
  VKAPI_ATTR VkResult VKAPI_CALL function(VkDevice device, const Info* info,                     \
                                          const VkAllocationCallbacks* allocator, Handle* out) { \
    auto [d, lost] = look_up(device);                                                            \
    if (lost) {                                                                                  \
      *out = VK_NULL_HANDLE;                                                                     \
      return VK_ERROR_DEVICE_LOST;                                                               \
    }                                                                                            \
    return d->member(device, info, allocator, out);                                              \
  }
// Each expansion defines a create call that hands back a null handle and VK_ERROR_DEVICE_LOST once
// the device is lost, and otherwise forwards to the driver's function named by member.
HARSH_CREATE(create_buffer, CreateBuffer, VkBufferCreateInfo, VkBuffer)
HARSH_CREATE(create_image, CreateImage, VkImageCreateInfo, VkImage)
HARSH_CREATE(create_image_view, CreateImageView, VkImageViewCreateInfo, VkImageView)
HARSH_CREATE(create_shader_module, CreateShaderModule, VkShaderModuleCreateInfo, VkShaderModule)
HARSH_CREATE(create_pipeline_layout, CreatePipelineLayout, VkPipelineLayoutCreateInfo,
             VkPipelineLayout)
HARSH_CREATE(create_descriptor_set_layout, CreateDescriptorSetLayout,
             VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout)
HARSH_CREATE(create_descriptor_pool, CreateDescriptorPool, VkDescriptorPoolCreateInfo,
             VkDescriptorPool)
HARSH_CREATE(create_command_pool, CreateCommandPool, VkCommandPoolCreateInfo, VkCommandPool)
HARSH_CREATE(create_fence, CreateFence, VkFenceCreateInfo, VkFence)
HARSH_CREATE(create_semaphore, CreateSemaphore, VkSemaphoreCreateInfo, VkSemaphore)
#undef HARSH_CREATE

VKAPI_ATTR VkResult VKAPI_CALL allocate_descriptor_sets(VkDevice device,
                                                        const VkDescriptorSetAllocateInfo* info,
                                                        VkDescriptorSet* sets) {
  auto [d, lost] = look_up(device);
  if (lost) {
    // Every output slot the caller asked for is nulled, so none holds an uninitialised handle
    // after the failure.
    std::fill_n(sets, info->descriptorSetCount, VK_NULL_HANDLE);
    return VK_ERROR_DEVICE_LOST;
  }
  return d->AllocateDescriptorSets(device, info, sets);
}

VKAPI_ATTR VkResult VKAPI_CALL allocate_command_buffers(VkDevice device,
                                                        const VkCommandBufferAllocateInfo* info,
                                                        VkCommandBuffer* buffers) {
  auto [d, lost] = look_up(device);
  if (lost) {
    // Command buffers are dispatchable pointers, hence nullptr rather than VK_NULL_HANDLE.
    std::fill_n(buffers, info->commandBufferCount, nullptr);
    return VK_ERROR_DEVICE_LOST;
  }
  return d->AllocateCommandBuffers(device, info, buffers);
}

VKAPI_ATTR VkResult VKAPI_CALL create_graphics_pipelines(VkDevice device, VkPipelineCache cache,
                                                         uint32_t count,
                                                         const VkGraphicsPipelineCreateInfo* infos,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkPipeline* pipelines) {
  auto [d, lost] = look_up(device);
  if (lost) {
    // All count pipeline slots are nulled and the driver is skipped.
    std::fill_n(pipelines, count, VK_NULL_HANDLE);
    return VK_ERROR_DEVICE_LOST;
  }
  return d->CreateGraphicsPipelines(device, cache, count, infos, allocator, pipelines);
}

VKAPI_ATTR VkResult VKAPI_CALL create_compute_pipelines(VkDevice device, VkPipelineCache cache,
                                                        uint32_t count,
                                                        const VkComputePipelineCreateInfo* infos,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkPipeline* pipelines) {
  auto [d, lost] = look_up(device);
  if (lost) {
    std::fill_n(pipelines, count, VK_NULL_HANDLE);
    return VK_ERROR_DEVICE_LOST;
  }
  return d->CreateComputePipelines(device, cache, count, infos, allocator, pipelines);
}

// Names the application may look up and the layer's function answering each; KHR names map to the
// same function as their core ones, and vkGetDeviceProcAddr is listed so later lookups keep coming
// through the layer.
const std::vector<Intercept>& device_intercepts() {
  static const std::vector<Intercept> table = {
      {"vkGetDeviceProcAddr", fn(get_device_proc_addr)},
      {"vkDestroyDevice", fn(destroy_device)},
      {"vkQueueSubmit", fn(queue_submit)},
      {"vkQueueSubmit2", fn(queue_submit2)},
      {"vkQueueSubmit2KHR", fn(queue_submit2)},
      {"vkQueueWaitIdle", fn(queue_wait_idle)},
      {"vkDeviceWaitIdle", fn(device_wait_idle)},
      {"vkWaitForFences", fn(wait_for_fences)},
      {"vkGetFenceStatus", fn(get_fence_status)},
      {"vkWaitSemaphores", fn(wait_semaphores)},
      {"vkWaitSemaphoresKHR", fn(wait_semaphores)},
      {"vkGetSemaphoreCounterValue", fn(get_semaphore_counter_value)},
      {"vkGetSemaphoreCounterValueKHR", fn(get_semaphore_counter_value)},
      {"vkCreateSampler", fn(create_sampler)},
      {"vkDestroySampler", fn(destroy_sampler)},
      {"vkCreateBuffer", fn(create_buffer)},
      {"vkCreateImage", fn(create_image)},
      {"vkCreateImageView", fn(create_image_view)},
      {"vkCreateShaderModule", fn(create_shader_module)},
      {"vkCreatePipelineLayout", fn(create_pipeline_layout)},
      {"vkCreateDescriptorSetLayout", fn(create_descriptor_set_layout)},
      {"vkCreateDescriptorPool", fn(create_descriptor_pool)},
      {"vkAllocateDescriptorSets", fn(allocate_descriptor_sets)},
      {"vkCreateGraphicsPipelines", fn(create_graphics_pipelines)},
      {"vkCreateComputePipelines", fn(create_compute_pipelines)},
      {"vkCreateCommandPool", fn(create_command_pool)},
      {"vkAllocateCommandBuffers", fn(allocate_command_buffers)},
      {"vkCreateFence", fn(create_fence)},
      {"vkCreateSemaphore", fn(create_semaphore)},
  };
  return table;
}

// The driver's function by its core name, else by its extension's.
template <typename Pfn>
void load_alias(PFN_vkGetDeviceProcAddr gdpa, VkDevice device, Pfn& function, const char* alias) {
  // Only fills a pointer the core name left null, e.g. a driver that exposes vkQueueSubmit2 only
  // as vkQueueSubmit2KHR.
  if (!function) function = reinterpret_cast<Pfn>(gdpa(device, alias));
}

}  // namespace

PFN_vkVoidFunction device_intercept(const char* name) {
  // This table is searched before the memory and surface tables, and the first one naming the
  // command wins.
  for (auto table : {std::span<const Intercept>(device_intercepts()), memory_device_intercepts(),
                     surface_device_intercepts()}) {
    if (PFN_vkVoidFunction own = find_intercept(table, name)) return own;
  }
  return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical_device,
                                             const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* allocator,
                                             VkDevice* device) {
  // Without the loader's link entry there is no next layer or driver to call.
  VkLayerDeviceCreateInfo* link = find_link(info);
  if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  InstanceRecord* instance;
  Settings settings;
  {
    // The instance record and a copy of the settings are read under the lock; the copy is what
    // this device keeps, so it works with the settings in force at its creation.
    std::lock_guard lock(state_mutex());
    instance = instance_of(physical_device);
    settings = state().settings;
  }
  if (!instance) return VK_ERROR_INITIALIZATION_FAILED;
  // With an emulated version set, a feature structure of a newer core version is refused before
  // the driver sees it. Example: emulating 1.2, a VkPhysicalDeviceVulkan13Features entry that
  // newer_core_structure counts as newer yields the complaint "vkCreateDevice:
  // VkPhysicalDeviceVulkan13Features in the pNext chain of a Vulkan 1.2 device" and
  // VK_ERROR_FEATURE_NOT_PRESENT.
  if (settings.api_version) {
    for (auto* at = static_cast<const VkBaseInStructure*>(info->pNext); at; at = at->pNext) {
      bool features = at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES ||
                      at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES ||
                      at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
      if (features && newer_core_structure(at->sType, *settings.api_version)) {
        complain(std::string("vkCreateDevice: ") + structure_name(at->sType) +
                 " in the pNext chain of a Vulkan 1." +
                 std::to_string(VK_API_VERSION_MINOR(*settings.api_version)) + " device");
        return VK_ERROR_FEATURE_NOT_PRESENT;
      }
    }
  }
  PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  // vkCreateDevice is fetched through the next layer's instance function, using the instance
  // handle this layer recorded.
  auto next_create =
      reinterpret_cast<PFN_vkCreateDevice>(next_gipa(instance->instance, "vkCreateDevice"));
  if (!next_create) return VK_ERROR_INITIALIZATION_FAILED;
  // Advancing the link before calling down lets the next layer find its own entry in the same
  // chain; it must happen before next_create.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  VkResult result = next_create(physical_device, info, allocator, device);
  if (result != VK_SUCCESS) return result;

  // The record is filled completely before it is published in the map below, so no other thread
  // can see a half-loaded record.
  auto record = std::make_unique<DeviceRecord>();
  record->device = *device;
  record->physical_device = physical_device;
  record->instance = instance;
  record->next_gdpa = next_gdpa;
  record->settings = settings;
#define HARSH_LOAD(name) \
  record->name = reinterpret_cast<PFN_vk##name>(next_gdpa(*device, "vk" #name));
  // The functions HARSH_DEVICE_FUNCTIONS lists are loaded by their core names; the load_alias
  // calls then retry some that came back null under their extension names.
  HARSH_DEVICE_FUNCTIONS(HARSH_LOAD)
#undef HARSH_LOAD
  load_alias(next_gdpa, *device, record->QueueSubmit2, "vkQueueSubmit2KHR");
  load_alias(next_gdpa, *device, record->WaitSemaphores, "vkWaitSemaphoresKHR");
  load_alias(next_gdpa, *device, record->GetSemaphoreCounterValue, "vkGetSemaphoreCounterValueKHR");
  load_alias(next_gdpa, *device, record->GetBufferMemoryRequirements2,
             "vkGetBufferMemoryRequirements2KHR");
  load_alias(next_gdpa, *device, record->GetImageMemoryRequirements2,
             "vkGetImageMemoryRequirements2KHR");
  load_alias(next_gdpa, *device, record->GetDeviceBufferMemoryRequirements,
             "vkGetDeviceBufferMemoryRequirementsKHR");
  load_alias(next_gdpa, *device, record->GetDeviceImageMemoryRequirements,
             "vkGetDeviceImageMemoryRequirementsKHR");
  // Only the Discrete memory setting needs the driver's real memory types, kept in real_type.
  if (settings.memory == Memory::Discrete) {
    VkPhysicalDeviceMemoryProperties real;
    instance->GetPhysicalDeviceMemoryProperties(physical_device, &real);
    record->real_type = real_types(real);
  }
  std::lock_guard lock(state_mutex());
  auto& s = state();
  // Only the first lose_devices devices created under this state can be lost, and only when a
  // submit limit is set. Example: with lose_devices 1, the first device may be lost and every
  // later one never is, since devices_made counts every device made here.
  record->can_be_lost =
      settings.lose_device_after_submits.has_value() && s.devices_made < settings.lose_devices;
  ++s.devices_made;
  // The record is keyed by the device's dispatch key, so lookups from its queues, as queue_submit
  // does, find it too.
  s.devices[dispatch_key(*device)] = std::move(record);
  return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    // A null device or one this layer did not create gets null.
    d = device ? device_of(device) : nullptr;
    if (!d) return nullptr;
    // A command only newer core versions have is hidden even when the driver has it. Example:
    // emulating 1.2, vkCmdBeginRendering yields null.
    if (d->settings.api_version && newer_than_emulated(name, *d->settings.api_version)) {
      return nullptr;
    }
  }
  // The driver is asked first, so the layer never offers a command the driver lacks, even one it
  // intercepts; when the driver has it, the layer's own function is handed back in its place.
  PFN_vkVoidFunction next = d->next_gdpa(device, name);
  if (!next) return nullptr;
  if (PFN_vkVoidFunction own = device_intercept(name)) return own;
  return next;
}

}  // namespace pendravel::harsh
