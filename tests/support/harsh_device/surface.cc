// Surfaces and swapchains: the present modes in another driver's order, acquires that time out,
// and the first surface lost after a number of acquires.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "layer.h"

namespace pendravel::harsh {

// Callers must hold state_mutex. A null handle, and every surface except the first one the process
// made, is never lost. The first surface is lost once first_lost is set, either at creation with a
// limit of 0 or by acquire.
bool surface_lost(VkSurfaceKHR surface) {
  const auto& surfaces = state().surfaces;
  return surface != VK_NULL_HANDLE && surface == surfaces.first && surfaces.first_lost;
}

namespace {

// Surfaces.

void surface_made(VkResult result, const VkSurfaceKHR* surface) {
  // Only the first successful creation in the process is recorded. first_made stays set, so after
  // that surface is destroyed no later surface takes its place. A limit of 0 makes the surface
  // lost from the start, before any acquire.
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
  // The record is looked up and the first surface forgotten under the lock; the driver is called
  // only after the lock is released.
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

// Each query entry point below returns VK_ERROR_SURFACE_LOST_KHR for the lost surface before
// reaching the driver, and otherwise passes the call on unchanged.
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
  // With the driver's order the call goes straight through. Otherwise the layer makes its own
  // two-call query and answers the caller from a reordered list.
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
  // VK_INCOMPLETE comes back when the driver has more modes than the first call reported, and it
  // is accepted with the modes written so far. resize then trims real to the count the second call
  // actually wrote.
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
  // The fixed order decides the result, and only modes found in both lists survive. A driver
  // reporting FIFO and MAILBOX gives MAILBOX, FIFO in Mesa's order, and any mode outside the four
  // listed is left out.
  for (VkPresentModeKHR mode : settings.present_order == PresentOrder::Mesa ? kMesa : kNvidia) {
    if (std::find(real.begin(), real.end(), mode) != real.end()) listed.push_back(mode);
  }
  // A null array is a count query: *count receives the full reordered length, whatever it held
  // before.
  if (!modes) {
    *count = static_cast<uint32_t>(listed.size());
    return VK_SUCCESS;
  }
  // Follows the two-call contract: at most *count modes are copied, and VK_INCOMPLETE tells the
  // caller the list was cut short, for example when *count is 2 and 3 modes are listed.
  uint32_t written = std::min<uint32_t>(*count, static_cast<uint32_t>(listed.size()));
  std::copy_n(listed.begin(), written, modes);
  *count = written;
  return written < listed.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Swapchains.

VKAPI_ATTR VkResult VKAPI_CALL create_swapchain(VkDevice device,
                                                const VkSwapchainCreateInfoKHR* info,
                                                const VkAllocationCallbacks* allocator,
                                                VkSwapchainKHR* swapchain) {
  DeviceRecord* d;
  {
    // The checks run under the lock and the driver call runs outside it. A lost device or a lost
    // surface refuses the swapchain before the driver sees the request.
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    if (d->lost) return VK_ERROR_DEVICE_LOST;
    if (surface_lost(info->surface)) return VK_ERROR_SURFACE_LOST_KHR;
  }
  VkResult result = d->CreateSwapchainKHR(device, info, allocator, swapchain);
  if (result == VK_SUCCESS) {
    std::lock_guard lock(state_mutex());
    // The swapchain's surface is remembered only on success, so acquire and present can tell which
    // surface each swapchain belongs to.
    state().surfaces.swapchains[*swapchain] = info->surface;
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL destroy_swapchain(VkDevice device, VkSwapchainKHR swapchain,
                                             const VkAllocationCallbacks* allocator) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(device);
    // The mapping is erased before the driver frees the handle. Erasing it afterwards could remove
    // a mapping that a concurrent create_swapchain had just made for a reused handle value.
    state().surfaces.swapchains.erase(swapchain);
  }
  d->DestroySwapchainKHR(device, swapchain, allocator);
}

// Callers hold state_mutex. An unknown swapchain gives VK_NULL_HANDLE, which surface_lost treats
// as never lost.
VkSurfaceKHR surface_of(VkSwapchainKHR swapchain) {
  const auto& swapchains = state().surfaces.swapchains;
  auto it = swapchains.find(swapchain);
  return it == swapchains.end() ? VK_NULL_HANDLE : it->second;
}

// One acquire: counted, and refused, timed out or passed on as the settings say.
template <typename Call>
VkResult acquire(const void* dispatchable, VkSwapchainKHR swapchain, uint64_t timeout, Call call) {
  bool times_out = false;
  bool loses_surface = false;
  {
    std::lock_guard lock(state_mutex());
    auto& s = state();
    if (device_of(dispatchable)->lost) return VK_ERROR_DEVICE_LOST;
    VkSurfaceKHR surface = surface_of(swapchain);
    if (surface_lost(surface)) return VK_ERROR_SURFACE_LOST_KHR;
    // One counter serves the whole process across all devices and swapchains, numbered from 1.
    // Calls refused above are not counted, but timed-out ones are.
    std::uint64_t number = ++s.acquires;
    times_out = s.settings.acquire_timeouts && s.settings.acquire_timeouts->times_out(number);
    // Only acquires from the first surface's swapchains count toward its loss. With a limit of 3
    // the third acquire still runs, and the fourth returns VK_ERROR_SURFACE_LOST_KHR.
    if (surface != VK_NULL_HANDLE && surface == s.surfaces.first) {
      ++s.surfaces.first_acquires;
      const auto& limit = s.settings.lose_surface_after_acquires;
      loses_surface = limit && s.surfaces.first_acquires >= *limit;
    }
  }
  // The lock is released for the sleep and the driver call, so other threads are not held up in
  // the meantime.
  VkResult result;
  if (times_out) {
    // Waits min(timeout, 1 s) in nanoseconds. UINT64_MAX waits one second, while 0 does not wait
    // and returns VK_NOT_READY, as a zero-timeout acquire with no image ready does.
    std::this_thread::sleep_for(std::chrono::nanoseconds(
        std::min<uint64_t>(timeout, std::chrono::nanoseconds(std::chrono::seconds(1)).count())));
    result = timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
  } else {
    result = call();
  }
  // Marked only after this acquire's own result is known, so the acquire that reaches the limit is
  // not itself refused.
  if (loses_surface) {
    std::lock_guard lock(state_mutex());
    state().surfaces.first_lost = true;
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL acquire_next_image(VkDevice device, VkSwapchainKHR swapchain,
                                                  uint64_t timeout, VkSemaphore semaphore,
                                                  VkFence fence, uint32_t* index) {
  // The lambda captures the arguments by reference and runs only when acquire lets the call
  // through to the driver.
  auto [d, lost] = look_up(device);
  return acquire(device, swapchain, timeout, [&] {
    return d->AcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
  });
}

VKAPI_ATTR VkResult VKAPI_CALL acquire_next_image2(VkDevice device,
                                                   const VkAcquireNextImageInfoKHR* info,
                                                   uint32_t* index) {
  auto [d, lost] = look_up(device);
  return acquire(device, info->swapchain, info->timeout,
                 [&] { return d->AcquireNextImage2KHR(device, info, index); });
}

VKAPI_ATTR VkResult VKAPI_CALL queue_present(VkQueue queue, const VkPresentInfoKHR* info) {
  DeviceRecord* d;
  {
    std::lock_guard lock(state_mutex());
    d = device_of(queue);
    if (d->lost) return VK_ERROR_DEVICE_LOST;
    // pResults is filled for every swapchain before any decision. If any surface is lost nothing
    // is presented, not even to swapchains whose surfaces are still fine.
    bool any_lost = false;
    for (uint32_t i = 0; i < info->swapchainCount; ++i) {
      bool lost = surface_lost(surface_of(info->pSwapchains[i]));
      any_lost = any_lost || lost;
      if (info->pResults) info->pResults[i] = lost ? VK_ERROR_SURFACE_LOST_KHR : VK_SUCCESS;
    }
    if (any_lost) return VK_ERROR_SURFACE_LOST_KHR;
  }
  return d->QueuePresentKHR(queue, info);
}

const std::vector<Intercept>& instance_table() {
  // Built once, on the first call. The Xlib and XCB entries exist only in builds where those
  // platform macros are defined.
  static const std::vector<Intercept> table = {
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
  };
  return table;
}

const std::vector<Intercept>& device_table() {
  static const std::vector<Intercept> table = {
      {"vkCreateSwapchainKHR", fn(create_swapchain)},
      {"vkDestroySwapchainKHR", fn(destroy_swapchain)},
      {"vkAcquireNextImageKHR", fn(acquire_next_image)},
      {"vkAcquireNextImage2KHR", fn(acquire_next_image2)},
      {"vkQueuePresentKHR", fn(queue_present)},
  };
  return table;
}

}  // namespace

// The spans view the function-local static tables, which live until program exit, so the spans
// stay valid for any caller.
std::span<const Intercept> surface_instance_intercepts() { return instance_table(); }
std::span<const Intercept> surface_device_intercepts() { return device_table(); }

}  // namespace pendravel::harsh
