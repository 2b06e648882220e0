#include "platform/gpu/core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace pendravel::platform::gpu::detail {

namespace {

// Small queue writes share staging chunks of this size; larger ones get a buffer of their own.
constexpr uint64_t kStagingChunk = 1 << 20;
// Pending writes above this many bytes are submitted before the next write rather than held for
// the next submission (many worker uploads between two frames).
constexpr uint64_t kPendingFlushBytes = 64ull << 20;

}  // namespace

std::string vk_result_text(VkResult result) {
  switch (result) {
#define CASE(name) \
  case name:       \
    return #name;
    CASE(VK_SUCCESS)
    CASE(VK_NOT_READY)
    CASE(VK_TIMEOUT)
    CASE(VK_INCOMPLETE)
    CASE(VK_SUBOPTIMAL_KHR)
    CASE(VK_ERROR_OUT_OF_HOST_MEMORY)
    CASE(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    CASE(VK_ERROR_INITIALIZATION_FAILED)
    CASE(VK_ERROR_DEVICE_LOST)
    CASE(VK_ERROR_MEMORY_MAP_FAILED)
    CASE(VK_ERROR_LAYER_NOT_PRESENT)
    CASE(VK_ERROR_EXTENSION_NOT_PRESENT)
    CASE(VK_ERROR_FEATURE_NOT_PRESENT)
    CASE(VK_ERROR_INCOMPATIBLE_DRIVER)
    CASE(VK_ERROR_TOO_MANY_OBJECTS)
    CASE(VK_ERROR_FORMAT_NOT_SUPPORTED)
    CASE(VK_ERROR_SURFACE_LOST_KHR)
    CASE(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    CASE(VK_ERROR_OUT_OF_DATE_KHR)
    CASE(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
    CASE(VK_ERROR_VALIDATION_FAILED_EXT)
#undef CASE
    default:
      return fmt::format("VkResult {}", static_cast<int>(result));
  }
}

InstanceCore::~InstanceCore() {
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

DeviceCore::~DeviceCore() {
  if (device == VK_NULL_HANDLE) return;
  {
    std::lock_guard lock(mutex);
    wait_idle_locked();
    if (pending != VK_NULL_HANDLE) {
      vkEndCommandBuffer(pending);
      pending = VK_NULL_HANDLE;
    }
    for (auto& s : pending_staging) {
      vkDestroyBuffer(device, s.buffer, nullptr);
      vkFreeMemory(device, s.memory, nullptr);
    }
    for (auto& s : free_staging) {
      vkDestroyBuffer(device, s.buffer, nullptr);
      vkFreeMemory(device, s.memory, nullptr);
    }
    for (VkFence f : free_fences) vkDestroyFence(device, f, nullptr);
    for (auto& [composition, pools] : descriptor_pools) {
      for (auto& p : pools) vkDestroyDescriptorPool(device, p.pool, nullptr);
    }
    if (pending_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pending_pool, nullptr);
  }
  vkDestroyDevice(device, nullptr);
}

Result<VkDeviceMemory> DeviceCore::allocate(const VkMemoryRequirements& req,
                                            VkMemoryPropertyFlags wanted,
                                            VkMemoryPropertyFlags preferred,
                                            const std::string& what, VkMemoryPropertyFlags* flags) {
  // Every type with the wanted properties is acceptable, tried in this order until one gives the
  // memory: those with every preferred property; then, when device-local memory is preferred,
  // the other device-local types (a buffer that finds the small host-visible device heap full
  // takes plain video memory and is written through staging); then the rest, in index order.
  auto rank = [&](uint32_t i) {
    VkMemoryPropertyFlags p = memory_properties.memoryTypes[i].propertyFlags;
    if ((p & preferred) == preferred) return 0;
    if ((preferred & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) &&
        (p & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
      return 1;
    }
    return 2;
  };
  std::vector<uint32_t> types;
  for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
    if ((req.memoryTypeBits & (1u << i)) &&
        (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
      types.push_back(i);
    }
  }
  if (types.empty()) return fail(fmt::format("{}: no suitable memory type", what));
  std::stable_sort(types.begin(), types.end(),
                   [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
  VkResult r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  for (uint32_t type : types) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    r = vkAllocateMemory(device, &info, nullptr, &memory);
    if (r == VK_SUCCESS) {
      if (flags) *flags = memory_properties.memoryTypes[type].propertyFlags;
      return memory;
    }
    // Only a full heap is worth another type; any other failure would meet every type alike.
    if (r != VK_ERROR_OUT_OF_DEVICE_MEMORY && r != VK_ERROR_OUT_OF_HOST_MEMORY) break;
  }
  return fail(fmt::format("{}: cannot allocate {} bytes of GPU memory ({})", what, req.size,
                          vk_result_text(r)));
}

void DeviceCore::defer_destroy(std::function<void()> destroy) {
  std::unique_lock lock(mutex);
  retire_locked(false);
  // Queue writes not yet submitted may use the object: they go out with the next submission.
  if (pending != VK_NULL_HANDLE) {
    deferred.push_back({last_submitted + 1, std::move(destroy)});
    return;
  }
  if (last_completed >= last_submitted) {
    // Under the lock, as the deferred destructions run: the validation layer and the driver
    // may still be tracking the object in calls other threads make under the same lock.
    destroy();
    return;
  }
  deferred.push_back({last_submitted, std::move(destroy)});
}

void DeviceCore::retire_locked(bool wait_all) {
  while (!in_flight.empty()) {
    InFlight& f = in_flight.front();
    VkResult r = note(wait_all ? vkWaitForFences(device, 1, &f.fence, VK_TRUE, UINT64_MAX)
                               : vkGetFenceStatus(device, f.fence));
    // A lost device runs nothing more: its submitted work counts as finished, so what it held
    // can be destroyed (destruction is the one thing a lost device still does).
    if (r != VK_SUCCESS && !lost) break;
    vkResetFences(device, 1, &f.fence);
    free_fences.push_back(f.fence);
    last_completed = f.serial;
    in_flight.pop_front();
  }
  if (in_flight.empty()) last_completed = last_submitted;
  // On a lost device nothing will run again, the writes that failed to go out included: what
  // waits for them is destroyed now.
  while (!deferred.empty() && (lost || deferred.front().serial <= last_completed)) {
    auto destroy = std::move(deferred.front().destroy);
    deferred.pop_front();
    destroy();
  }
}

void DeviceCore::wait_idle_locked() {
  // Pending writes are submitted too, so nothing recorded is lost or left half-begun.
  if (pending != VK_NULL_HANDLE) (void)submit_locked({});
  // The fences cover our submissions only. A present's wait on its semaphore is queue work that
  // no fence reports (without VK_EXT_swapchain_maintenance1); only an idle queue says it is over.
  // The caller holds the mutex, which vkQueueWaitIdle needs: the queue is externally synchronised.
  VkResult r = note(vkQueueWaitIdle(queue));
  // A lost device is reported by the calls that find it (submissions, acquires, presents);
  // every wait after that would only say it again.
  if (r != VK_SUCCESS && !lost) {
    log::target("pendravel_platform::gpu")
        .error("waiting for the queue failed ({})", vk_result_text(r));
  }
  retire_locked(true);
}

Result<VkCommandBuffer> DeviceCore::pending_locked() {
  if (pending != VK_NULL_HANDLE && pending_bytes >= kPendingFlushBytes) {
    PENDRAVEL_TRY_VOID(submit_locked({}));
  }
  if (pending != VK_NULL_HANDLE) return pending;
  if (pending_pool == VK_NULL_HANDLE) {
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = queue_family;
    VkResult r = vkCreateCommandPool(device, &pool_info, nullptr, &pending_pool);
    if (r != VK_SUCCESS) {
      return fail(fmt::format("cannot create a command pool ({})", vk_result_text(r)));
    }
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pending_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkResult r = vkAllocateCommandBuffers(device, &alloc, &cb);
  if (r != VK_SUCCESS) {
    return fail(fmt::format("cannot allocate a command buffer ({})", vk_result_text(r)));
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  // The writes must not overtake work submitted before them (a uniform still being read).
  full_barrier(*this, cb);
  pending = cb;
  return cb;
}

Result<std::pair<VkBuffer, uint64_t>> DeviceCore::stage_locked(std::span<const std::byte> data,
                                                               uint64_t alignment) {
  auto align_up = [](uint64_t v, uint64_t a) { return (v + a - 1) / a * a; };
  if (data.size() <= kStagingChunk) {
    if (!pending_staging.empty()) {
      StagingBuffer& last = pending_staging.back();
      uint64_t offset = align_up(last.used, alignment);
      if (last.size == kStagingChunk && offset + data.size() <= last.size) {
        std::memcpy(static_cast<std::byte*>(last.mapped) + offset, data.data(), data.size());
        last.used = offset + data.size();
        pending_bytes += data.size();
        return std::pair{last.buffer, offset};
      }
    }
    if (!free_staging.empty()) {
      StagingBuffer chunk = free_staging.back();
      free_staging.pop_back();
      chunk.used = data.size();
      std::memcpy(chunk.mapped, data.data(), data.size());
      pending_staging.push_back(chunk);
      pending_bytes += data.size();
      return std::pair{chunk.buffer, uint64_t{0}};
    }
  }
  StagingBuffer s;
  s.size = data.size() <= kStagingChunk ? kStagingChunk : data.size();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = s.size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(device, &info, nullptr, &s.buffer);
  if (r != VK_SUCCESS) {
    return fail(
        fmt::format("cannot create a staging buffer of {} bytes ({})", s.size, vk_result_text(r)));
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, s.buffer, &req);
  auto memory =
      allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
               "staging buffer");
  if (!memory) {
    vkDestroyBuffer(device, s.buffer, nullptr);
    return fail(memory.error());
  }
  s.memory = *memory;
  vkBindBufferMemory(device, s.buffer, s.memory, 0);
  r = vkMapMemory(device, s.memory, 0, VK_WHOLE_SIZE, 0, &s.mapped);
  if (r != VK_SUCCESS) {
    vkDestroyBuffer(device, s.buffer, nullptr);
    vkFreeMemory(device, s.memory, nullptr);
    return fail(fmt::format("cannot map a staging buffer ({})", vk_result_text(r)));
  }
  std::memcpy(s.mapped, data.data(), data.size());
  s.used = data.size();
  pending_staging.push_back(s);
  pending_bytes += data.size();
  return std::pair{s.buffer, uint64_t{0}};
}

Result<void> DeviceCore::submit_locked(std::span<const VkCommandBuffer> buffers,
                                       VkSemaphore signal) {
  retire_locked(false);
  std::vector<VkCommandBufferSubmitInfo> infos;
  VkCommandBuffer batch = pending;
  if (batch != VK_NULL_HANDLE) {
    full_barrier(*this, batch);
    vkEndCommandBuffer(batch);
    pending = VK_NULL_HANDLE;
    infos.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, batch, 0});
  }
  for (VkCommandBuffer cb : buffers) {
    infos.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cb, 0});
  }
  VkFence fence = VK_NULL_HANDLE;
  if (!free_fences.empty()) {
    fence = free_fences.back();
    free_fences.pop_back();
  } else {
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult r = vkCreateFence(device, &fence_info, nullptr, &fence);
    if (r != VK_SUCCESS) return fail(fmt::format("cannot create a fence ({})", vk_result_text(r)));
  }
  VkSemaphoreSubmitInfo signal_info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal_info.semaphore = signal;
  signal_info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.commandBufferInfoCount = static_cast<uint32_t>(infos.size());
  submit.pCommandBufferInfos = infos.data();
  if (signal != VK_NULL_HANDLE) {
    submit.signalSemaphoreInfoCount = 1;
    submit.pSignalSemaphoreInfos = &signal_info;
  }
  VkResult r = note(queue_submit2(queue, 1, &submit, fence));
  if (r != VK_SUCCESS) {
    free_fences.push_back(fence);
    return fail(fmt::format("queue submission failed ({})", vk_result_text(r)));
  }
  uint64_t serial = ++last_submitted;
  in_flight.push_back({serial, fence});
  // The pending batch's command buffer and staging memory are released once it has run.
  std::vector<StagingBuffer> staging = std::move(pending_staging);
  pending_staging.clear();
  pending_bytes = 0;
  if (batch != VK_NULL_HANDLE || !staging.empty()) {
    deferred.push_back({serial, [this, batch, staging = std::move(staging)] {
                          if (batch != VK_NULL_HANDLE) {
                            vkFreeCommandBuffers(device, pending_pool, 1, &batch);
                          }
                          for (const StagingBuffer& s : staging) {
                            if (s.size == kStagingChunk && free_staging.size() < 8) {
                              StagingBuffer reused = s;
                              reused.used = 0;
                              free_staging.push_back(reused);
                            } else {
                              vkDestroyBuffer(device, s.buffer, nullptr);
                              vkFreeMemory(device, s.memory, nullptr);
                            }
                          }
                        }});
  }
  return {};
}

void full_barrier(const DeviceCore& core, VkCommandBuffer cb) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  core.cmd_pipeline_barrier2(cb, &dep);
}

void transition(const DeviceCore& core, VkCommandBuffer cb, VkImage image, VkImageLayout from,
                VkImageLayout to) {
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &barrier;
  core.cmd_pipeline_barrier2(cb, &dep);
}

VkFormat to_vk(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Bgr10a2Unorm:
      return VK_FORMAT_A2R10G10B10_UNORM_PACK32;
  }
  return VK_FORMAT_UNDEFINED;
}

std::optional<TextureFormat> from_vk(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
      return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
      return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
      return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
      return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
      return TextureFormat::Bgr10a2Unorm;
    default:
      return std::nullopt;
  }
}

}  // namespace pendravel::platform::gpu::detail

namespace pendravel::platform::gpu {

bool Device::is_lost() const { return state_->core->lost; }

}  // namespace pendravel::platform::gpu
