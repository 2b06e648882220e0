// Window surfaces and their swapchains (VK_KHR_xlib_surface, VK_KHR_swapchain).

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "platform/gpu/core.h"
#include "platform/gpu/validate.h"

// clang-format off
// After vulkan.h (core.h); Xlib's None, Always and Success macros collide with the layer's names.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#undef None
#undef Always
#undef Success
// clang-format on

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

// How long an acquire may wait for a free image before the frame counts as timed out: long
// enough for a FIFO swapchain to free an image at any refresh rate, short enough that input
// waits no longer than this behind a window system that holds presents back.
constexpr uint64_t kAcquireTimeoutNs = 100'000'000;

// Our order of preference among the present modes a surface supports: FIFO is the one every
// driver must have and never tears; drivers list theirs in orders of their own (Mesa's X11 code
// IMMEDIATE first, NVIDIA's FIFO first).
constexpr PresentMode kPresentModePreference[] = {PresentMode::Fifo, PresentMode::FifoRelaxed,
                                                  PresentMode::Mailbox, PresentMode::Immediate};

constexpr std::string_view kNoPresent =
    "the X server has no Present extension, which the Vulkan driver needs to show frames";

bool is_cpu_device(VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(physical, &properties);
  return properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// What a surface whose frames are copied into the window offers: the 8-bit format whose texels
// are the window's 0x00RRGGBB pixels on a little-endian machine, and the window keeps no alpha.
SurfaceCapabilities copy_capabilities() {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Bgra8Unorm};
  caps.present_modes = {PresentMode::Fifo};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  return caps;
}

std::string_view present_mode_name(PresentMode mode) {
  switch (mode) {
    case PresentMode::Immediate:
      return "Immediate";
    case PresentMode::Mailbox:
      return "Mailbox";
    case PresentMode::Fifo:
      return "Fifo";
    case PresentMode::FifoRelaxed:
      return "FifoRelaxed";
  }
  return "unknown";
}

// The VkSurfaceKHR and the window behind it; destroyed after every swapchain made for it, and
// the window (through keep_alive) after the surface.
struct SurfaceHandle {
  ~SurfaceHandle() {
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
  }
  std::shared_ptr<detail::InstanceCore> instance;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::shared_ptr<const void> keep_alive;
  int window_depth = 24;
};

// Why frames drawn on `physical` cannot be presented by the driver and are copied into the
// window through the target's copy_frame; empty when the driver presents them (or there is no
// copy_frame to fall back on).
std::string copy_road_reason(const SurfaceTarget& target, const SurfaceHandle& handle,
                             VkPhysicalDevice physical) {
  if (!target.copy_frame) return {};
  if (handle.surface == VK_NULL_HANDLE) return std::string(kNoPresent);
  if (handle.window_depth != 24 && is_cpu_device(physical)) {
    return fmt::format("the CPU Vulkan driver cannot draw into a window of depth {}",
                       handle.window_depth);
  }
  return {};
}

// One swapchain with its per-image semaphores. Held by the surface and by each of its frame
// textures, so a swapchain replaced by a resize lives on while a frame of it is still around.
struct Swapchain {
  ~Swapchain() {
    if (swapchain == VK_NULL_HANDLE) return;
    std::lock_guard lock(core->mutex);
    // vkQueuePresentKHR waits on a `ready` semaphore and reads the image with no fence to say
    // when it is done, so the deferred destruction of submitted work does not cover it
    // (VUID-vkDestroySemaphore-semaphore-01137, VUID-vkDestroySwapchainKHR-swapchain-01282).
    // Swapchains go rarely (a resize, a lost surface, the end of a window): wait for the idle
    // queue.
    core->wait_idle_locked();
    for (VkSemaphore sem : ready) vkDestroySemaphore(core->device, sem, nullptr);
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(core->device, pool, nullptr);
    vkDestroySwapchainKHR(core->device, swapchain, nullptr);
  }
  std::shared_ptr<detail::DeviceCore> core;
  std::shared_ptr<SurfaceHandle> surface;  // outlives the swapchain
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  std::vector<VkSemaphore> ready;       // per image: rendering done, the present may start
  VkCommandPool pool = VK_NULL_HANDLE;  // guarded by the core's mutex
  VkExtent2D extent{};
};

PresentMode present_mode_from_vk(VkPresentModeKHR mode, bool* known) {
  *known = true;
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return PresentMode::Mailbox;
    case VK_PRESENT_MODE_FIFO_KHR:
      return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return PresentMode::FifoRelaxed;
    default:
      *known = false;
      return PresentMode::Fifo;
  }
}

VkPresentModeKHR present_mode_to_vk(PresentMode mode) {
  switch (mode) {
    case PresentMode::Immediate:
      return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox:
      return VK_PRESENT_MODE_MAILBOX_KHR;
    case PresentMode::Fifo:
      return VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::FifoRelaxed:
      return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR alpha_to_vk(CompositeAlphaMode mode) {
  switch (mode) {
    case CompositeAlphaMode::Opaque:
      return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied:
      return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied:
      return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit:
      return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Whether frames of this format can be drawn with blending and copied into textures that are
// sampled (a cross-fade's old frame). The 8-bit formats must have all of it; the 10-bit one
// need not (Vulkan's required format support), and is what 30-bit screens offer alone.
bool renders_to(VkPhysicalDevice physical, VkFormat format) {
  constexpr VkFormatFeatureFlags kNeeded = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                           VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT |
                                           VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  VkFormatProperties properties{};
  vkGetPhysicalDeviceFormatProperties(physical, format, &properties);
  return (properties.optimalTilingFeatures & kNeeded) == kNeeded;
}

}  // namespace

struct Surface::State {
  ~State();
  std::weak_ptr<Surface> self;
  SurfaceTarget target;  // the window, for a new surface when this one is lost
  std::shared_ptr<SurfaceHandle> handle;
  std::shared_ptr<detail::DeviceCore> core;  // of the configuring device
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<Swapchain> swapchain;
  bool needs_recreate = false;
  bool lost = false;
  std::optional<uint32_t> held_image;  // acquired, handed out, dropped without a present
  VkFence acquire_fence = VK_NULL_HANDLE;
  // Frames copied into the window (SurfaceTarget::copy_frame): why, the configuring device that
  // makes the offscreen frame texture, and that texture (made anew when the size changes).
  std::string copy_reason;
  std::shared_ptr<Device::State> device;
  std::shared_ptr<Texture> copy_texture;

  Result<void> recreate();
  std::expected<SurfaceTexture, SurfaceError> copy_frame_texture();
  void copy_present(const Texture& frame);
  // Replaces a lost VkSurfaceKHR by a new one for the same window, which the device must be
  // able to present to.
  Result<void> renew_surface(const detail::DeviceCore& device);
};

Surface::State::~State() {
  // The swapchain waits for the queue before it goes (or lives on in a frame texture still
  // held). The acquire fence is waited for after every acquire that signals it, so nothing
  // pending uses it.
  swapchain.reset();
  if (acquire_fence != VK_NULL_HANDLE) vkDestroyFence(core->device, acquire_fence, nullptr);
}

namespace detail {

VkSurfaceKHR surface_handle(const Surface& surface) {
  return Access::state(surface).handle->surface;
}

SurfaceCapabilities surface_capabilities(VkPhysicalDevice physical, VkSurfaceKHR surface,
                                         int window_depth, VkResult* failure) {
  SurfaceCapabilities out;
  if (window_depth != 24) {
    // Mesa 22's CPU driver copies each frame into the window with a PutImage of depth 24,
    // whatever the window's depth: X refuses it, and the window would stay black.
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) return out;
  }
  // A query that fails (a lost surface) answers nothing: its lists would be undefined.
  auto failed = [&](VkResult r) {
    if (r == VK_SUCCESS || r == VK_INCOMPLETE) return false;
    if (failure) *failure = r;
    out = {};
    return true;
  };
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
  bool supported = false;
  for (uint32_t i = 0; i < families && !supported; ++i) {
    VkBool32 s = VK_FALSE;
    if (failed(vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &s))) return out;
    supported = s == VK_TRUE;
  }
  if (!supported) return out;
  VkSurfaceCapabilitiesKHR caps;
  if (failed(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps))) return out;
  uint32_t count = 0;
  if (failed(vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr))) return out;
  std::vector<VkSurfaceFormatKHR> formats(count);
  if (failed(vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data()))) {
    return out;
  }
  formats.resize(count);
  for (const auto& f : formats) {
    if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    if (!renders_to(physical, f.format)) continue;
    if (auto format = from_vk(f.format)) {
      if (std::find(out.formats.begin(), out.formats.end(), *format) == out.formats.end()) {
        out.formats.push_back(*format);
      }
    }
  }
  if (failed(vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr))) {
    return out;
  }
  std::vector<VkPresentModeKHR> modes(count);
  if (failed(vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data()))) {
    return out;
  }
  modes.resize(count);
  std::vector<PresentMode> offered;
  for (VkPresentModeKHR m : modes) {
    bool known = false;
    PresentMode mode = present_mode_from_vk(m, &known);
    if (known) offered.push_back(mode);
  }
  for (PresentMode mode : kPresentModePreference) {
    if (std::find(offered.begin(), offered.end(), mode) != offered.end()) {
      out.present_modes.push_back(mode);
    }
  }
  for (CompositeAlphaMode mode :
       {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied,
        CompositeAlphaMode::PostMultiplied, CompositeAlphaMode::Inherit}) {
    if (caps.supportedCompositeAlpha & alpha_to_vk(mode)) out.alpha_modes.push_back(mode);
  }
  return out;
}

}  // namespace detail

namespace {

Result<std::shared_ptr<SurfaceHandle>> make_surface_handle(
    const std::shared_ptr<detail::InstanceCore>& core, const SurfaceTarget& target) {
  VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  info.dpy = static_cast<Display*>(target.xlib_display);
  info.window = target.xlib_window;
  auto handle = std::make_shared<SurfaceHandle>();
  handle->instance = core;
  handle->keep_alive = target.keep_alive;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(info.dpy, info.window, &attributes) != 0) {
    handle->window_depth = attributes.depth;
  }
  VkResult r = vkCreateXlibSurfaceKHR(core->instance, &info, nullptr, &handle->surface);
  if (r != VK_SUCCESS) {
    handle->surface = VK_NULL_HANDLE;
    return fail(
        fmt::format("the driver refuses X window {} ({})", target.xlib_window, vk_result_text(r)));
  }
  return handle;
}

}  // namespace

Result<std::shared_ptr<Surface>> Instance::create_surface(const SurfaceTarget& target) {
  const auto& core = state_->core;
  if (core->instance == VK_NULL_HANDLE) return fail(core->failure);
  if (!core->xlib_surface) return fail("the Vulkan driver cannot present to X11 windows");
  if (!target.xlib_display || target.xlib_window == 0) {
    return fail("no X display or window to present to");
  }
  // Mesa's X11 swapchains select Present events whether or not the server has the extension,
  // and a request of a missing extension makes XCB close the connection, which is the shell's
  // too. X servers that join screens with Xinerama turn Present off.
  int opcode = 0, first_event = 0, first_error = 0;
  const bool has_present = XQueryExtension(static_cast<Display*>(target.xlib_display), "Present",
                                           &opcode, &first_event, &first_error);
  if (!has_present && !target.copy_frame) return fail(std::string(kNoPresent));
  auto state = std::make_shared<Surface::State>();
  state->target = target;
  if (has_present) {
    state->handle = PENDRAVEL_TRY(make_surface_handle(core, target));
  } else {
    // No Vulkan surface at all: the frames are copied into the window.
    state->handle = std::make_shared<SurfaceHandle>();
    state->handle->instance = core;
    state->handle->keep_alive = target.keep_alive;
  }
  auto surface = Access::make<Surface>(state);
  state->self = surface;
  return surface;
}

Surface::~Surface() = default;

SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const {
  VkPhysicalDevice physical = Access::state(adapter).physical;
  if (!copy_road_reason(state_->target, *state_->handle, physical).empty()) {
    return copy_capabilities();
  }
  return detail::surface_capabilities(physical, state_->handle->surface,
                                      state_->handle->window_depth);
}

std::string Surface::copy_reason() const { return state_->copy_reason; }

Result<void> Surface::configure(const Device& device, const SurfaceConfiguration& config) {
  const auto& core = Access::state(device).core;
  if (std::string reason = copy_road_reason(state_->target, *state_->handle, core->physical);
      !reason.empty()) {
    if (state_->core && state_->core != core) {
      return fail("the surface is configured with another device already");
    }
    PENDRAVEL_TRY_VOID(detail::validate(config, copy_capabilities()));
    state_->core = core;
    state_->device = Access::shared_state(device);
    state_->config = config;
    state_->copy_reason = std::move(reason);
    return {};
  }
  if (!core->has_swapchain) return fail("the device cannot present (no VK_KHR_swapchain)");
  if (state_->core && state_->core != core) {
    return fail("the surface is configured with another device already");
  }
  if (state_->lost) PENDRAVEL_TRY_VOID(state_->renew_surface(*core));
  VkResult failure = VK_SUCCESS;
  SurfaceCapabilities caps = detail::surface_capabilities(core->physical, state_->handle->surface,
                                                          state_->handle->window_depth, &failure);
  if (failure == VK_ERROR_SURFACE_LOST_KHR) {
    // Lost since the last frame: a new surface answers for the window.
    state_->lost = true;
    PENDRAVEL_TRY_VOID(state_->renew_surface(*core));
    caps = detail::surface_capabilities(core->physical, state_->handle->surface,
                                        state_->handle->window_depth, &failure);
  }
  if (failure == VK_SUCCESS && caps.formats.empty()) {
    // The device cannot present to the surface any more (its window is gone): as lost.
    state_->lost = true;
    return fail("the surface can no longer be presented to");
  }
  if (failure != VK_SUCCESS) {
    if (failure == VK_ERROR_SURFACE_LOST_KHR) state_->lost = true;
    return fail(
        fmt::format("the surface's capabilities are unknown ({})", vk_result_text(failure)));
  }
  PENDRAVEL_TRY_VOID(detail::validate(config, caps));
  state_->core = core;
  state_->config = config;
  return state_->recreate();
}

Result<void> Surface::State::renew_surface(const detail::DeviceCore& device) {
  std::shared_ptr<SurfaceHandle> renewed =
      PENDRAVEL_TRY(make_surface_handle(handle->instance, target));
  VkBool32 supported = VK_FALSE;
  VkResult r = vkGetPhysicalDeviceSurfaceSupportKHR(device.physical, device.queue_family,
                                                    renewed->surface, &supported);
  if (r != VK_SUCCESS || supported != VK_TRUE) {
    // The window itself is gone (or the device cannot present to it): nothing to draw into.
    return fail(fmt::format("the surface of X window {} is lost and cannot be made anew ({})",
                            target.xlib_window,
                            r != VK_SUCCESS ? vk_result_text(r) : "the device cannot present"));
  }
  // The swapchains of the lost surface go first (a window presents through one swapchain at a
  // time, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR); a frame texture still held keeps its own.
  swapchain.reset();
  held_image.reset();
  handle = std::move(renewed);
  lost = false;
  needs_recreate = true;
  log::target("pendravel_platform::gpu")
      .debug("The lost surface of X window {} is made anew", target.xlib_window);
  return {};
}

Result<void> Surface::State::recreate() {
  const SurfaceConfiguration& c = *config;
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core->physical, handle->surface, &caps);
  if (r == VK_ERROR_SURFACE_LOST_KHR) lost = true;
  if (r != VK_SUCCESS) {
    return fail(fmt::format("the surface's capabilities are unknown ({})", vk_result_text(r)));
  }
  // The window system decides the size (X11: exactly the window's); take the configured size
  // where it is free to, clamp it where it is not.
  VkExtent2D extent{c.width, c.height};
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (extent.width == 0 || extent.height == 0) {
    needs_recreate = true;
    return fail("the window has no area to present to");
  }
  uint32_t images = std::max(caps.minImageCount, c.desired_maximum_frame_latency + 1);
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

  auto next = std::make_shared<Swapchain>();
  next->core = core;
  next->surface = handle;
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = handle->surface;
  info.minImageCount = images;
  info.imageFormat = detail::to_vk(c.format);
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha_to_vk(c.alpha_mode);
  info.presentMode = present_mode_to_vk(c.present_mode);
  info.clipped = VK_TRUE;
  {
    // The old swapchain's images may still be in use by submitted work: it is retired here and
    // destroyed below, when the queue is idle.
    std::lock_guard lock(core->mutex);
    info.oldSwapchain = swapchain ? swapchain->swapchain : VK_NULL_HANDLE;
    r = core->note(vkCreateSwapchainKHR(core->device, &info, nullptr, &next->swapchain));
  }
  if (r != VK_SUCCESS) {
    next->swapchain = VK_NULL_HANDLE;
    if (r == VK_ERROR_SURFACE_LOST_KHR) lost = true;
    needs_recreate = true;
    return fail(fmt::format("the swapchain could not be created ({})", vk_result_text(r)));
  }
  uint32_t count = 0;
  vkGetSwapchainImagesKHR(core->device, next->swapchain, &count, nullptr);
  next->images.resize(count);
  vkGetSwapchainImagesKHR(core->device, next->swapchain, &count, next->images.data());
  next->extent = extent;
  for (uint32_t i = 0; i < count; ++i) {
    VkSemaphoreCreateInfo sem_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore sem = VK_NULL_HANDLE;
    vkCreateSemaphore(core->device, &sem_info, nullptr, &sem);
    next->ready.push_back(sem);
  }
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = core->queue_family;
  vkCreateCommandPool(core->device, &pool_info, nullptr, &next->pool);
  if (acquire_fence == VK_NULL_HANDLE) {
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(core->device, &fence_info, nullptr, &acquire_fence);
  }
  log::target("pendravel_platform::gpu")
      .debug("Swapchain {}x{}, {} images, present mode {}", extent.width, extent.height, count,
             present_mode_name(c.present_mode));
  // The retired swapchain is destroyed here (after the queue is idle, see ~Swapchain), unless a
  // frame texture of it is still held: the window system's resources for it (X11: a GC and the
  // presentation's event context) go with it.
  swapchain = std::move(next);
  held_image.reset();
  needs_recreate = false;
  return {};
}

std::expected<SurfaceTexture, SurfaceError> Surface::get_current_texture() {
  State& s = *state_;
  if (!s.config || !s.core) return std::unexpected(SurfaceError::Outdated);
  if (s.core->lost) return std::unexpected(SurfaceError::DeviceLost);
  if (s.lost) return std::unexpected(SurfaceError::Lost);
  // Why the swapchain could not be made anew.
  auto not_recreated = [&s] {
    if (s.core->lost) return std::unexpected(SurfaceError::DeviceLost);
    return std::unexpected(s.lost ? SurfaceError::Lost : SurfaceError::Outdated);
  };
  if (!s.copy_reason.empty()) return s.copy_frame_texture();
  if (s.needs_recreate || !s.swapchain) {
    if (!s.recreate()) return not_recreated();
  }
  bool suboptimal = false;
  uint32_t index = 0;
  if (s.held_image) {
    index = *s.held_image;
    s.held_image.reset();
  } else {
    for (int attempt = 0;; ++attempt) {
      VkResult r = s.core->note(vkAcquireNextImageKHR(s.core->device, s.swapchain->swapchain,
                                                      kAcquireTimeoutNs, VK_NULL_HANDLE,
                                                      s.acquire_fence, &index));
      if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        VkResult waited =
            s.core->note(vkWaitForFences(s.core->device, 1, &s.acquire_fence, VK_TRUE, UINT64_MAX));
        vkResetFences(s.core->device, 1, &s.acquire_fence);
        if (waited == VK_ERROR_DEVICE_LOST) return std::unexpected(SurfaceError::DeviceLost);
        suboptimal = r == VK_SUBOPTIMAL_KHR;
        break;
      }
      // Nothing was acquired and nothing changed: the next frame simply tries again.
      if (r == VK_TIMEOUT || r == VK_NOT_READY) return std::unexpected(SurfaceError::Timeout);
      if (r == VK_ERROR_DEVICE_LOST) return std::unexpected(SurfaceError::DeviceLost);
      if (r == VK_ERROR_SURFACE_LOST_KHR) {
        s.lost = true;
        return std::unexpected(SurfaceError::Lost);
      }
      if (r == VK_ERROR_OUT_OF_DATE_KHR && attempt == 0) {
        if (!s.recreate()) return not_recreated();
        continue;
      }
      if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        s.needs_recreate = true;
        return std::unexpected(SurfaceError::Outdated);
      }
      return std::unexpected(SurfaceError::OutOfMemory);
    }
  }
  if (suboptimal) s.needs_recreate = true;

  auto texture_state = std::make_shared<Texture::State>();
  texture_state->core = s.core;
  texture_state->label = "Surface Texture";
  texture_state->size = {s.swapchain->extent.width, s.swapchain->extent.height, 1};
  texture_state->format = s.config->format;
  texture_state->usage = TextureUsage::RenderAttachment;
  texture_state->image = s.swapchain->images[index];
  texture_state->resting = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  texture_state->is_frame = true;
  texture_state->swapchain = s.swapchain;
  auto texture = Access::make<Texture>(texture_state);
  texture_state->self = texture;

  SurfaceTexture frame = Access::make_frame();
  frame.texture = std::move(texture);
  frame.suboptimal = suboptimal;
  Access::surface(frame) = s.self.lock();
  Access::image_index(frame) = index;
  return frame;
}

std::expected<SurfaceTexture, SurfaceError> Surface::State::copy_frame_texture() {
  const SurfaceConfiguration& c = *config;
  if (!copy_texture || copy_texture->width() != c.width || copy_texture->height() != c.height) {
    // The previous texture goes once the GPU is done with it.
    copy_texture.reset();
    TextureDescriptor desc;
    desc.label = "Surface Texture (copied)";
    desc.size = {c.width, c.height, 1};
    desc.format = c.format;
    desc.usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc;
    auto made = Access::make<Device>(device)->create_texture(desc);
    if (!made) {
      if (core->lost) return std::unexpected(SurfaceError::DeviceLost);
      log::target("pendravel_platform::gpu").warn("No frame to draw into: {}", made.error());
      return std::unexpected(SurfaceError::OutOfMemory);
    }
    copy_texture = *made;
  }
  SurfaceTexture frame = Access::make_frame();
  frame.texture = copy_texture;
  Access::surface(frame) = self.lock();
  return frame;
}

void Surface::State::copy_present(const Texture& frame) {
  // Waits for the frame's work; the CPU driver has drawn it by then anyway.
  auto queue_state = std::make_shared<Queue::State>();
  queue_state->core = core;
  auto texels = Access::make<Queue>(queue_state)->read_texture(frame);
  if (!texels) {
    if (!core->lost) {
      log::target("pendravel_platform::gpu").warn("The frame was not copied: {}", texels.error());
    }
    return;
  }
  target.copy_frame(*texels, frame.width(), frame.height(), frame.format());
}

SurfaceTexture::SurfaceTexture(SurfaceTexture&& other) noexcept
    : texture(std::move(other.texture)),
      suboptimal(other.suboptimal),
      surface_(std::move(other.surface_)),
      image_index_(other.image_index_),
      presented_(other.presented_) {
  other.presented_ = true;
}

SurfaceTexture& SurfaceTexture::operator=(SurfaceTexture&& other) noexcept {
  if (this != &other) {
    this->~SurfaceTexture();
    new (this) SurfaceTexture(std::move(other));
  }
  return *this;
}

SurfaceTexture::~SurfaceTexture() {
  if (presented_ || !surface_ || !texture) return;
  // Not presented: the image stays acquired and is handed out again.
  auto& s = Access::state(*surface_);
  if (!s.copy_reason.empty()) return;  // the copied frame's texture is simply drawn again
  if (Access::state(*texture).swapchain == s.swapchain) s.held_image = image_index_;
}

void SurfaceTexture::present() {
  if (presented_ || !surface_ || !texture) return;
  presented_ = true;
  auto& s = Access::state(*surface_);
  if (!s.copy_reason.empty()) {
    s.copy_present(*texture);
    return;
  }
  auto& t = Access::state(*texture);
  auto swapchain = std::static_pointer_cast<Swapchain>(t.swapchain);
  const auto& core = s.core;
  std::lock_guard lock(core->mutex);
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = swapchain->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(core->device, &alloc, &cb) != VK_SUCCESS) return;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  detail::transition(*core, cb, t.image, t.frame_layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  vkEndCommandBuffer(cb);
  VkSemaphore ready = swapchain->ready[image_index_];
  if (!core->submit_locked(std::span(&cb, 1), ready)) {
    vkFreeCommandBuffers(core->device, swapchain->pool, 1, &cb);
    return;
  }
  VkDevice device = core->device;
  VkCommandPool pool = swapchain->pool;
  core->deferred.push_back(
      {core->last_submitted, [device, pool, cb] { vkFreeCommandBuffers(device, pool, 1, &cb); }});
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &ready;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain->swapchain;
  info.pImageIndices = &image_index_;
  VkResult r = core->note(vkQueuePresentKHR(core->queue, &info));
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) s.needs_recreate = true;
  if (r == VK_ERROR_SURFACE_LOST_KHR) s.lost = true;
}

}  // namespace pendravel::platform::gpu
