// Instance, adapters and device creation.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/gpu/core.h"
#include "platform/gpu/label.h"

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Guards only the read and the replacement of the installed handler; on_message copies the handler
// under this lock and calls the copy after releasing it, so a handler may call set_message_handler
// without deadlocking.
std::mutex handler_mutex;
// A function-local static, so the handler exists on first use no matter which code reaches it
// first.
MessageHandler& handler() {
  static MessageHandler h;
  return h;
}

// Fallback used while no handler is installed: errors and warnings keep their level, and Info and
// Verbose both go out as debug.
void default_handler(MessageSeverity severity, std::string_view message) {
  auto& logger = log::target("pendravel_platform::gpu");
  switch (severity) {
    case MessageSeverity::Error:
      logger.error("{}", message);
      break;
    case MessageSeverity::Warning:
      logger.warn("{}", message);
      break;
    default:
      logger.debug("{}", message);
  }
}

// Vulkan debug callback: it maps the bit mask to the layer's severity, testing the highest bit
// first, so a mask with both the error and warning bits counts as Error.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT type,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  MessageSeverity s = MessageSeverity::Verbose;
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    s = MessageSeverity::Error;
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    s = MessageSeverity::Warning;
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) {
    s = MessageSeverity::Info;
  }
  // The loader's own chatter (a driver manifest it cannot open while another works, or no
  // driver at all, which the adapter request reports anyway) is not a validation finding.
  if (!(type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) &&
      s > MessageSeverity::Info) {
    s = MessageSeverity::Info;
  }
  // The handler is copied and called outside the lock, so a slow handler does not hold up
  // set_message_handler on other threads.
  MessageHandler h;
  {
    std::lock_guard lock(handler_mutex);
    h = handler();
  }
  // A missing callback data or message pointer becomes an empty string, so handlers never receive
  // null.
  std::string_view text = data && data->pMessage ? data->pMessage : "";
  if (h) {
    h(s, text);
  } else {
    default_handler(s, text);
  }
  // VK_FALSE tells Vulkan not to abort the call that raised the message.
  return VK_FALSE;
}

// Exact, case-sensitive name match against an enumeration result; an empty list gives false.
bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Two-call enumeration: first the count, then the data. The resize trims the list if the second
// call reports fewer entries than the first.
std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice physical) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> list(count);
  if (count > 0) vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, list.data());
  list.resize(count);
  return list;
}

// Only major and minor are shown, so a device at 1.2.198 prints as "1.2".
std::string version_text(uint32_t version) {
  return fmt::format("{}.{}", VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version));
}

// What a device gives of what the layer draws with: dynamic rendering and synchronization2,
// core in Vulkan 1.3 and extensions of 1.1 and 1.2 (dynamic rendering needs two more there under
// 1.1, core in 1.2); image robustness, where it has it.
struct DeviceSupport {
  std::vector<const char*> extensions;  // to enable besides the swapchain
  bool robust_image_access = false;
  bool driver_properties = false;   // VkPhysicalDeviceDriverProperties may be asked for
  std::optional<std::string> lack;  // why the device does not qualify
};

// Decides whether a device can host the layer, given the API version its properties report. Under
// 1.1 it is rejected at once. At 1.3 or later the core 1.3 feature structure is queried. Between
// them the KHR extensions must all be present and their feature bits set. Callers must check lack
// before using any other field.
DeviceSupport support_of(VkPhysicalDevice physical, uint32_t api_version) {
  DeviceSupport out;
  if (api_version < VK_API_VERSION_1_1) {
    out.lack = fmt::format("it offers Vulkan {}, not 1.1 or later", version_text(api_version));
    return out;
  }
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // At 1.3 nothing is added to extensions because both features are core; lack may still be set,
  // and the robustness value is filled in either way.
  if (api_version >= VK_API_VERSION_1_3) {
    out.driver_properties = true;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    features.pNext = &f13;
    vkGetPhysicalDeviceFeatures2(physical, &features);
    if (!f13.dynamicRendering || !f13.synchronization2) {
      out.lack = "it lacks dynamic rendering or synchronization2";
    }
    out.robust_image_access = f13.robustImageAccess;
    return out;
  }
  auto offered = device_extensions(physical);
  // Driver properties can be queried when they are core (1.2 and later) or when a 1.1 device
  // offers the extension.
  out.driver_properties =
      api_version >= VK_API_VERSION_1_2 || has_extension(offered, "VK_KHR_driver_properties");
  std::vector<const char*> needed = {"VK_KHR_dynamic_rendering", "VK_KHR_synchronization2"};
  if (api_version < VK_API_VERSION_1_2) {
    needed.push_back("VK_KHR_depth_stencil_resolve");
    needed.push_back("VK_KHR_create_renderpass2");
  }
  // Every missing name is collected, not only the first. Example: a 1.1 device offering only
  // dynamic rendering gives "without VK_KHR_synchronization2, VK_KHR_depth_stencil_resolve,
  // VK_KHR_create_renderpass2".
  std::string missing;
  for (const char* name : needed) {
    if (!has_extension(offered, name))
      missing += missing.empty() ? name : fmt::format(", {}", name);
  }
  if (!missing.empty()) {
    out.lack = fmt::format("it offers Vulkan {} without {}", version_text(api_version), missing);
    return out;
  }
  // Set only after every needed extension is confirmed, so a rejected device never hands out a
  // partial list.
  out.extensions = needed;
  VkPhysicalDeviceDynamicRenderingFeaturesKHR rendering{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR};
  VkPhysicalDeviceSynchronization2FeaturesKHR sync2{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR};
  VkPhysicalDeviceImageRobustnessFeaturesEXT robustness{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT};
  bool has_robustness = has_extension(offered, "VK_EXT_image_robustness");
  // The feature chain is features → rendering → sync2, with robustness linked only when its
  // extension is offered, so no structure for an absent extension is passed to the driver.
  features.pNext = &rendering;
  rendering.pNext = &sync2;
  if (has_robustness) sync2.pNext = &robustness;
  vkGetPhysicalDeviceFeatures2(physical, &features);
  if (!rendering.dynamicRendering || !sync2.synchronization2) {
    out.lack = "it lacks dynamic rendering or synchronization2";
    return out;
  }
  // Image robustness is enabled only if the extension exists and the device reports the feature;
  // then its name joins the extensions to enable.
  if (has_robustness && robustness.robustImageAccess) {
    out.robust_image_access = true;
    out.extensions.push_back("VK_EXT_image_robustness");
  }
  return out;
}

// A GPU passed over for the CPU device is worth a warning: it is why the clock may draw slowly.
// Once per device and reason in the process, as the set-up asks for adapters more than once.
void warn_passed_over(const std::string& gpu, const std::string& reason, const std::string& cpu) {
  // Shared by all calls in the process; the vector only grows, and the lookup is linear.
  static std::mutex mutex;
  static std::vector<std::string> warned;
  // The NUL between name and reason keeps pairs such as ("ab", "c") and ("a", "bc") from forming
  // the same key.
  std::string key = gpu + '\0' + reason;
  {
    std::lock_guard lock(mutex);
    // The membership check and the insert happen under one lock, so two threads cannot both warn
    // for the same pair.
    if (std::find(warned.begin(), warned.end(), key) != warned.end()) return;
    warned.push_back(key);
  }
  log::target("pendravel_platform::gpu")
      .warn("GPU '{}' passed over for the CPU device '{}': {}", gpu, cpu, reason);
}

// Any Vulkan type without a match, including future values, maps to Other.
DeviceType to_device_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

// Lower ranks first: the order in which adapters are preferred.
int rank(DeviceType type, PowerPreference preference) {
  switch (type) {
    case DeviceType::DiscreteGpu:
      return preference == PowerPreference::LowPower ? 1 : 0;
    case DeviceType::IntegratedGpu:
      return preference == PowerPreference::LowPower ? 0 : 1;
    case DeviceType::VirtualGpu:
      return 2;
    case DeviceType::Cpu:
      return 3;
    case DeviceType::Other:
      return 4;
  }
  return 5;
}

// Copies the device's reported limits into the layer's Limits, one field per limit, without
// adjusting any value.
Limits limits_of(VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties p;
  vkGetPhysicalDeviceProperties(physical, &p);
  const VkPhysicalDeviceLimits& l = p.limits;
  Limits out;
  out.max_texture_dimension_1d = l.maxImageDimension1D;
  out.max_texture_dimension_2d = l.maxImageDimension2D;
  out.max_texture_dimension_3d = l.maxImageDimension3D;
  out.max_texture_array_layers = l.maxImageArrayLayers;
  out.max_bind_groups = l.maxBoundDescriptorSets;
  out.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
  out.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
  out.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
  out.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
  out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
  out.max_storage_buffer_binding_size = l.maxStorageBufferRange;
  // The Vulkan field is 64-bit and is narrowed to 32 bits here.
  out.min_uniform_buffer_offset_alignment =
      static_cast<uint32_t>(l.minUniformBufferOffsetAlignment);
  out.max_vertex_buffers = l.maxVertexInputBindings;
  out.max_vertex_attributes = l.maxVertexInputAttributes;
  out.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
  out.max_color_attachments = l.maxColorAttachments;
  out.max_push_constant_size = l.maxPushConstantsSize;
  return out;
}

// The first limit of `required` that the adapter's `offered` does not meet, described.
std::optional<std::string> unmet_limit(const Limits& required, const Limits& offered) {
// Each line expands to a check that returns at the first required maximum above the offered one,
// so only the first violated limit, in the listed order, is reported.
#define MAX_LIMIT(field)                                                                   \
  if (required.field > offered.field) {                                                    \
    return fmt::format("the limit {} of {} is above what the adapter offers ({})", #field, \
                       required.field, offered.field);                                     \
  }
  MAX_LIMIT(max_texture_dimension_1d)
  MAX_LIMIT(max_texture_dimension_2d)
  MAX_LIMIT(max_texture_dimension_3d)
  MAX_LIMIT(max_texture_array_layers)
  MAX_LIMIT(max_bind_groups)
  MAX_LIMIT(max_dynamic_uniform_buffers_per_pipeline_layout)
  MAX_LIMIT(max_sampled_textures_per_shader_stage)
  MAX_LIMIT(max_samplers_per_shader_stage)
  MAX_LIMIT(max_uniform_buffers_per_shader_stage)
  MAX_LIMIT(max_uniform_buffer_binding_size)
  MAX_LIMIT(max_storage_buffer_binding_size)
  MAX_LIMIT(max_vertex_buffers)
  MAX_LIMIT(max_vertex_attributes)
  MAX_LIMIT(max_vertex_buffer_array_stride)
  MAX_LIMIT(max_color_attachments)
  MAX_LIMIT(max_push_constant_size)
#undef MAX_LIMIT
  if (required.min_uniform_buffer_offset_alignment < offered.min_uniform_buffer_offset_alignment) {
    return fmt::format("the uniform offset alignment {} is below what the adapter needs ({})",
                       required.min_uniform_buffer_offset_alignment,
                       offered.min_uniform_buffer_offset_alignment);
  }
  return std::nullopt;
}

}  // namespace

// Passing an empty handler returns messages to default_handler, because on_message tests the copy
// before calling it.
void set_message_handler(MessageHandler h) {
  std::lock_guard lock(handler_mutex);
  handler() = std::move(h);
}

// One backend only, so the argument is ignored.
std::string_view debug_text(Backend) { return "Vulkan"; }

std::string_view debug_text(DeviceType type) {
  switch (type) {
    case DeviceType::Other:
      return "Other";
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
  }
  // Reached only for a value outside the listed enumerators.
  return "Other";
}

std::string_view format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return "rgba8unorm";
    case TextureFormat::Rgba8UnormSrgb:
      return "rgba8unorm-srgb";
    case TextureFormat::Bgra8Unorm:
      return "bgra8unorm";
    case TextureFormat::Bgra8UnormSrgb:
      return "bgra8unorm-srgb";
    case TextureFormat::Bgr10a2Unorm:
      return "bgr10a2unorm";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

// Only the two listed 8-bit sRGB formats count; every other format gives false.
bool is_srgb(TextureFormat format) {
  return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

std::string_view describe(SurfaceError error) {
  switch (error) {
    case SurfaceError::Timeout:
      return "the surface gave no frame in time";
    case SurfaceError::Outdated:
      return "the surface is out of date and must be configured again";
    case SurfaceError::Lost:
      return "the surface is lost";
    case SurfaceError::OutOfMemory:
      return "out of memory for the surface's frames";
    case SurfaceError::DeviceLost:
      return "the GPU device is lost";
  }
  return "unknown surface error";
}

// ---- Instance ----

Instance::~Instance() = default;

// Always returns an Instance, even when Vulkan cannot start. On failure the handle stays null and
// the reason is stored in core->failure, which request_adapter later reports.
std::shared_ptr<Instance> Instance::create(const InstanceDescriptor& descriptor) {
  auto state = std::make_shared<State>();
  auto core = std::make_shared<detail::InstanceCore>();
  state->core = core;
  InstanceFlags flags = descriptor.flags;
  // The environment variable overrides the descriptor: exactly "1" forces validation on and
  // exactly "0" forces it off. Any other value, or an unset variable, leaves the descriptor's
  // flags as they are.
  if (const char* env = std::getenv("PENDRAVEL_GPU_VALIDATION")) {
    if (std::string_view(env) == "1") flags = flags | InstanceFlags::Validation;
    if (std::string_view(env) == "0") {
      flags = static_cast<InstanceFlags>(static_cast<uint32_t>(flags) &
                                         ~static_cast<uint32_t>(InstanceFlags::Validation));
    }
  }

  uint32_t count = 0;
  VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  if (r == VK_SUCCESS) vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
  std::vector<const char*> enabled;
  // Surface support is all or nothing: both extensions or neither. xlib_surface later decides
  // whether devices enable the swapchain.
  if (has_extension(extensions, VK_KHR_SURFACE_EXTENSION_NAME) &&
      has_extension(extensions, "VK_KHR_xlib_surface")) {
    enabled.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    enabled.push_back("VK_KHR_xlib_surface");
    core->xlib_surface = true;
  }
  // Either Debug or Validation asks for debug utils, but it is enabled only if the loader offers
  // it. Object names, labels and the messenger all depend on core->debug_utils.
  bool wants_debug = any(flags & (InstanceFlags::Debug | InstanceFlags::Validation));
  if (wants_debug && has_extension(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    core->debug_utils = true;
  }
  std::vector<const char*> layers;
  // The validation layer is added only when installed; a request for validation without the layer
  // still creates an instance, just without validation.
  if (any(flags & InstanceFlags::Validation)) {
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> available(count);
    vkEnumerateInstanceLayerProperties(&count, available.data());
    for (const auto& l : available) {
      if (std::strcmp(l.layerName, kValidationLayer) == 0) layers.push_back(kValidationLayer);
    }
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Pendravel";
  app.pEngineName = "pendravel-gpu";
  // 1.3 is the highest version the application uses. Devices reporting 1.1 or 1.2 are still
  // accepted by support_of, which works from each device's own apiVersion.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
  info.ppEnabledExtensionNames = enabled.data();
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  // Messages raised while the instance itself is created and destroyed go to the handler too.
  VkDebugUtilsMessengerCreateInfoEXT messenger{
      VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // Only warnings and errors reach on_message, so its Info and Verbose paths receive only general
  // messages it has lowered.
  messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = on_message;
  // Chained only when debug utils is enabled, since the structure belongs to that extension.
  if (core->debug_utils) info.pNext = &messenger;

  r = vkCreateInstance(&info, nullptr, &core->instance);
  if (r != VK_SUCCESS) {
    core->instance = VK_NULL_HANDLE;
    core->failure =
        r == VK_ERROR_INCOMPATIBLE_DRIVER
            ? fmt::format("no Vulkan 1.1 driver could be loaded ({})", vk_result_text(r))
            : fmt::format("the Vulkan instance could not be created ({})", vk_result_text(r));
    // The instance core is kept with the failure text rather than returning an error here.
    return Access::make<Instance>(state);
  }
  if (core->debug_utils) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    // The messenger is created only if its entry point resolves. The naming and label pointers are
    // stored as resolved and may be null.
    if (create) create(core->instance, &messenger, nullptr, &core->messenger);
    core->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(core->instance, "vkSetDebugUtilsObjectNameEXT"));
    core->cmd_begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCmdBeginDebugUtilsLabelEXT"));
    core->cmd_end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCmdEndDebugUtilsLabelEXT"));
  }
  return Access::make<Instance>(state);
}

// Walks every physical device and applies the filters in order: feature support, the fallback
// request, then a graphics queue family (able to present to the surface when one is given). Each
// rejection records a reason. Among the rest the lowest rank wins.
Result<std::shared_ptr<Adapter>> Instance::request_adapter(const RequestAdapterOptions& options) {
  const auto& core = state_->core;
  if (core->instance == VK_NULL_HANDLE) return fail(core->failure);
  uint32_t count = 0;
  VkResult r = vkEnumeratePhysicalDevices(core->instance, &count, nullptr);
  // VK_INCOMPLETE is accepted here because only the count is wanted at this step.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
    return fail(fmt::format("the Vulkan devices could not be listed ({})", vk_result_text(r)));
  }
  if (count == 0) return fail("the Vulkan driver offers no device");
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(core->instance, &count, devices.data());

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (options.compatible_surface) {
    surface = detail::surface_handle(*options.compatible_surface);
  }

  std::vector<std::string> rejected;
  struct PassedOver {
    std::string name;
    std::string reason;
  };
  std::vector<PassedOver> gpus_passed_over;
  std::shared_ptr<Adapter::State> best;
  // Starts above every rank that rank() returns, so the first qualifying device always becomes
  // best.
  int best_rank = 1 << 30;
  for (VkPhysicalDevice physical : devices) {
    VkPhysicalDeviceProperties basic;
    vkGetPhysicalDeviceProperties(physical, &basic);
    std::string name = basic.deviceName;
    DeviceType type = to_device_type(basic.deviceType);
    DeviceSupport support = support_of(physical, basic.apiVersion);
    if (support.lack) {
      rejected.push_back(fmt::format("'{}': {}", name, *support.lack));
      // CPU devices are never listed as passed over; the list exists to explain why a CPU device
      // was chosen instead of a GPU.
      if (type != DeviceType::Cpu) gpus_passed_over.push_back({name, *support.lack});
      continue;
    }
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    // Queried only when support_of allows it; otherwise the driver fields stay zeroed and the
    // driver text is built from empty strings.
    if (support.driver_properties) {
      VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
      props.pNext = &driver;
      vkGetPhysicalDeviceProperties2(physical, &props);
    }
    // A fallback request rejects every non-CPU device. These rejections are not counted as GPUs
    // passed over, so no warning follows for them.
    if (options.force_fallback_adapter && type != DeviceType::Cpu) {
      rejected.push_back(fmt::format("'{}' is not a software adapter", name));
      continue;
    }
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    std::optional<uint32_t> family;
    // Takes the lowest-numbered family that has graphics and, with a surface, can present to it.
    // One family must do both.
    for (uint32_t i = 0; i < family_count && !family; ++i) {
      if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (surface != VK_NULL_HANDLE) {
        VkBool32 supported = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &supported);
        if (!supported) continue;
      }
      family = i;
    }
    if (!family) {
      rejected.push_back(surface != VK_NULL_HANDLE
                             ? fmt::format("'{}' cannot present to the surface", name)
                             : fmt::format("'{}' has no graphics queue", name));
      if (type != DeviceType::Cpu) gpus_passed_over.push_back({name, rejected.back()});
      continue;
    }
    int r2 = rank(type, options.power_preference);
    // Strict less-than: between devices of equal rank, the first enumerated is kept. Example: two
    // discrete GPUs, both rank 0 → the first one listed wins.
    if (r2 < best_rank) {
      best_rank = r2;
      best = std::make_shared<Adapter::State>();
      // The adapter shares ownership of the instance core, so the VkInstance outlives the Instance
      // object while any adapter exists.
      best->instance = core;
      best->physical = physical;
      best->queue_family = *family;
      best->info.name = name;
      best->info.device_type = type;
      best->info.driver = fmt::format("{} ({})", driver.driverName, driver.driverInfo);
      best->limits = limits_of(physical);
      best->api_version = basic.apiVersion;
      best->extensions = support.extensions;
      best->robust_image_access = support.robust_image_access;
    }
  }
  // Warnings go out only when the winner is a CPU device, and warn_passed_over limits them to once
  // per GPU and reason.
  if (best && best->info.device_type == DeviceType::Cpu) {
    for (const auto& gpu : gpus_passed_over)
      warn_passed_over(gpu.name, gpu.reason, best->info.name);
  }
  if (!best) {
    std::string reasons;
    for (const auto& reason : rejected) {
      // All rejection reasons are joined with "; " so the error names every device and why it
      // failed.
      reasons += reasons.empty() ? reason : "; " + reason;
    }
    return fail(fmt::format("no Vulkan device qualifies: {}", reasons));
  }
  return Access::make<Adapter>(best);
}

// ---- Adapter ----

Adapter::~Adapter() = default;
// Both accessors return references into the adapter's shared state, valid while the adapter lives.
const AdapterInfo& Adapter::info() const { return state_->info; }
const Limits& Adapter::limits() const { return state_->limits; }

// Checks the requested limits first, then builds a device with one queue from the adapter's chosen
// family. It enables the swapchain when possible and the features support_of confirmed, resolves
// the dynamic rendering and synchronization2 entry points, and wraps one shared DeviceCore in a
// Device and a Queue.
Result<DeviceAndQueue> Adapter::request_device(const DeviceDescriptor& descriptor) {
  if (auto unmet = unmet_limit(descriptor.required_limits, state_->limits)) {
    return fail(*unmet);
  }
  VkPhysicalDevice physical = state_->physical;
  auto extensions = device_extensions(physical);
  std::vector<const char*> enabled;
  bool swapchain = has_extension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // The swapchain is enabled only when the device offers it and the instance enabled the surface
  // extensions; has_swapchain records the outcome for later use.
  bool has_swapchain = swapchain && state_->instance->xlib_surface;
  if (has_swapchain) enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  for (const char* name : state_->extensions) enabled.push_back(name);
  // Decides both which feature chain is passed and whether core or KHR entry-point names are
  // looked up.
  bool core13 = state_->api_version >= VK_API_VERSION_1_3;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = state_->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  // WebGPU promises that an access out of bounds (a texel load beyond a texture's edge, as a
  // frame larger than its configuration can cause) reads zero or an in-bounds value, never
  // undefined memory: robust access where the driver offers it. Without image robustness the
  // shaders keep their texel loads in bounds themselves.
  VkPhysicalDeviceFeatures2 offered{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // The offered features are read only to copy robustBufferAccess, so buffer robustness is
  // requested exactly when the device has it.
  vkGetPhysicalDeviceFeatures2(physical, &offered);
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f13.dynamicRendering = VK_TRUE;
  f13.synchronization2 = VK_TRUE;
  // Image robustness is asked for only if support_of confirmed it, because requesting an
  // unsupported feature fails device creation.
  f13.robustImageAccess = state_->robust_image_access;
  // Under 1.1 and 1.2, the same features from their extensions' structures.
  VkPhysicalDeviceDynamicRenderingFeaturesKHR rendering{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR};
  rendering.dynamicRendering = VK_TRUE;
  VkPhysicalDeviceSynchronization2FeaturesKHR sync2{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR};
  sync2.synchronization2 = VK_TRUE;
  VkPhysicalDeviceImageRobustnessFeaturesEXT robustness{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT};
  robustness.robustImageAccess = VK_TRUE;
  rendering.pNext = &sync2;
  // Same chain shape as in support_of: the robustness structure is linked only when its extension
  // is in the enabled list.
  if (state_->robust_image_access) sync2.pNext = &robustness;
  VkPhysicalDeviceFeatures features{};
  features.robustBufferAccess = offered.features.robustBufferAccess;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // Exactly one chain is passed: the 1.3 core structure, or the rendering → sync2 extension chain.
  // The other set of structures stays unlinked.
  info.pNext = core13 ? static_cast<void*>(&f13) : static_cast<void*>(&rendering);
  info.pEnabledFeatures = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
  info.ppEnabledExtensionNames = enabled.data();

  auto core = std::make_shared<detail::DeviceCore>();
  core->instance = state_->instance;
  core->physical = physical;
  core->queue_family = state_->queue_family;
  // The device records the requested limits, not the adapter's full limits, so later checks go by
  // what was asked for.
  core->limits = descriptor.required_limits;
  core->adapter_info = state_->info;
  core->has_swapchain = has_swapchain;
  core->api_version = state_->api_version;
  // The shader target follows the device's version. Example: a device reporting 1.2.x gets
  // Vulkan1_2, and anything at 1.1 gets Vulkan1_1.
  core->spirv_target = state_->api_version >= VK_API_VERSION_1_3   ? wgsl::SpirvTarget::Vulkan1_3
                       : state_->api_version >= VK_API_VERSION_1_2 ? wgsl::SpirvTarget::Vulkan1_2
                                                                   : wgsl::SpirvTarget::Vulkan1_1;
  core->robust_image_access = state_->robust_image_access;
  VkResult r = vkCreateDevice(physical, &info, nullptr, &core->device);
  if (r != VK_SUCCESS) {
    // Reset so the core holds no handle the failed call may have left behind.
    core->device = VK_NULL_HANDLE;
    return fail(fmt::format("the Vulkan device '{}' could not be created ({})", state_->info.name,
                            vk_result_text(r)));
  }
  // At 1.3 the core names are looked up, below it the KHR names; both resolve to the same
  // signatures, which allows the casts to the core pointer types.
  auto entry = [&](const char* core_name, const char* khr_name) {
    return vkGetDeviceProcAddr(core->device, core13 ? core_name : khr_name);
  };
  core->cmd_begin_rendering = reinterpret_cast<PFN_vkCmdBeginRendering>(
      entry("vkCmdBeginRendering", "vkCmdBeginRenderingKHR"));
  core->cmd_end_rendering =
      reinterpret_cast<PFN_vkCmdEndRendering>(entry("vkCmdEndRendering", "vkCmdEndRenderingKHR"));
  core->cmd_pipeline_barrier2 = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(
      entry("vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR"));
  core->queue_submit2 =
      reinterpret_cast<PFN_vkQueueSubmit2>(entry("vkQueueSubmit2", "vkQueueSubmit2KHR"));
  // All four entry points must resolve; any null one fails the request, because drawing and
  // submission go through them.
  if (!core->cmd_begin_rendering || !core->cmd_end_rendering || !core->cmd_pipeline_barrier2 ||
      !core->queue_submit2) {
    return fail(fmt::format(
        "the Vulkan device '{}' (Vulkan {}) gives no entry point for dynamic rendering or "
        "synchronization2",
        state_->info.name, version_text(state_->api_version)));
  }
  // Queue index 0, the single queue that queueCount 1 created.
  vkGetDeviceQueue(core->device, core->queue_family, 0, &core->queue);
  vkGetPhysicalDeviceMemoryProperties(physical, &core->memory_properties);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical, &properties);
  // Taken from the physical device's own properties, not from the requested limits.
  core->max_sampler_allocations = properties.limits.maxSamplerAllocationCount;
  detail::set_label(*core, core->device, descriptor.label);

  // Device and Queue share one DeviceCore, so the VkDevice lives until both handles are gone.
  auto device_state = std::make_shared<Device::State>();
  device_state->core = core;
  auto queue_state = std::make_shared<Queue::State>();
  queue_state->core = core;
  return DeviceAndQueue{Access::make<Device>(device_state), Access::make<Queue>(queue_state)};
}

}  // namespace pendravel::platform::gpu
