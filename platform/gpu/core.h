#pragma once

// Internal to the GPU layer: the Vulkan state behind the public handles. Not for users.
//
// Lifetimes without reference cycles: resources hold the DeviceCore; the DeviceCore holds no
// resource, only raw Vulkan handles whose destruction is deferred until the GPU work submitted
// before the destruction was asked for has finished (serials of submissions).

#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu::detail {

std::string vk_result_text(VkResult result);  // "VK_ERROR_OUT_OF_DATE_KHR"

struct InstanceCore {
  ~InstanceCore();
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool debug_utils = false;
  bool xlib_surface = false;
  // Why there is no instance, when instance is null.
  std::string failure;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT cmd_begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT cmd_end_label = nullptr;
};

// Host-visible memory written by the CPU and read by copies in a pending batch.
struct StagingBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  uint64_t size = 0;
  uint64_t used = 0;
};

struct DeviceCore {
  ~DeviceCore();

  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  Limits limits;
  AdapterInfo adapter_info;
  bool has_swapchain = false;
  // Set by the first call that answers VK_ERROR_DEVICE_LOST; never cleared.
  std::atomic<bool> lost{false};
  // Notes a lost device; returns `result` unchanged.
  VkResult note(VkResult result) {
    if (result == VK_ERROR_DEVICE_LOST) lost = true;
    return result;
  }
  // The device's Vulkan version and what follows from it: the SPIR-V its shader modules are
  // made for, and whether the driver keeps image reads out of bounds harmless (robustImageAccess,
  // core in 1.3, VK_EXT_image_robustness before).
  uint32_t api_version = VK_API_VERSION_1_3;
  wgsl::SpirvTarget spirv_target = wgsl::SpirvTarget::Vulkan1_3;
  bool robust_image_access = false;
  // Entry points core in Vulkan 1.3 that older devices give as extensions (dynamic rendering,
  // synchronization2): the core ones on a 1.3 device, the KHR ones otherwise, where the core
  // names have no entry point. Every call goes through these.
  PFN_vkCmdBeginRendering cmd_begin_rendering = nullptr;
  PFN_vkCmdEndRendering cmd_end_rendering = nullptr;
  PFN_vkCmdPipelineBarrier2 cmd_pipeline_barrier2 = nullptr;
  PFN_vkQueueSubmit2 queue_submit2 = nullptr;
  // limits.maxSamplerAllocationCount: how many samplers may exist at once.
  uint32_t max_sampler_allocations = 4000;

  // Samplers and bind group layouts are shared: asking for one equal (label included) to one
  // still alive gives that one, as every picture asks for the same. Guarded by cache_mutex.
  std::mutex cache_mutex;
  std::vector<std::pair<SamplerDescriptor, std::weak_ptr<Sampler>>> samplers;
  std::vector<std::pair<BindGroupLayoutDescriptor, std::weak_ptr<BindGroupLayout>>> layouts;
  // Samplers alive in the driver (a dropped one counts until its deferred destruction ran).
  std::atomic<uint32_t> live_samplers{0};

  // Descriptor pools shared by the bind groups of one composition of descriptor types, each
  // with room for kSetsPerPool sets; a group's set goes back to its pool when the group goes.
  struct DescriptorPool {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    uint32_t used = 0;
  };
  std::mutex pool_mutex;  // taken alone or under `mutex` (by deferred frees), never around it
  std::map<std::vector<std::pair<VkDescriptorType, uint32_t>>, std::vector<DescriptorPool>>
      descriptor_pools;

  // ---- Everything below is guarded by mutex: the queue, the pending batch, deferred work.
  std::mutex mutex;
  uint64_t last_submitted = 0;  // serial of the latest vkQueueSubmit2
  uint64_t last_completed = 0;  // every serial up to this one has finished
  struct InFlight {
    uint64_t serial;
    VkFence fence;
  };
  std::deque<InFlight> in_flight;
  std::vector<VkFence> free_fences;
  struct Deferred {
    uint64_t serial;  // destroy once this serial has completed
    std::function<void()> destroy;
  };
  std::deque<Deferred> deferred;

  // Queue writes not yet submitted: one command buffer recorded ahead of the next submission.
  VkCommandPool pending_pool = VK_NULL_HANDLE;
  VkCommandBuffer pending = VK_NULL_HANDLE;
  std::vector<StagingBuffer> pending_staging;
  uint64_t pending_bytes = 0;
  std::vector<StagingBuffer> free_staging;  // standard-size chunks for reuse

  // ---- Helpers; "_locked" ones expect mutex to be held.
  // Memory with every `wanted` property, with the `preferred` ones too where a type has them and
  // its heap has room, on the next acceptable type otherwise; `flags`, when given, receives the
  // chosen type's properties. Failing on every type is an error text, never fatal.
  Result<VkDeviceMemory> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted,
                                  VkMemoryPropertyFlags preferred, const std::string& what,
                                  VkMemoryPropertyFlags* flags = nullptr);
  // Destroys after every serial submitted so far has completed (at once when idle).
  void defer_destroy(std::function<void()> destroy);
  void retire_locked(bool wait_all);
  // Begins the pending batch when needed. A batch whose staging memory has passed
  // kPendingFlushBytes is submitted first, so many writes between two submissions (worker
  // uploads) do not hold ever more staging memory.
  Result<VkCommandBuffer> pending_locked();
  // Copies `data` into staging memory for the pending batch; returns the buffer and offset.
  Result<std::pair<VkBuffer, uint64_t>> stage_locked(std::span<const std::byte> data,
                                                     uint64_t alignment);
  // Submits the pending batch (if any) followed by `buffers`, signalling `signal` if given.
  Result<void> submit_locked(std::span<const VkCommandBuffer> buffers,
                             VkSemaphore signal = VK_NULL_HANDLE);
  // Submits the pending batch and waits until the queue is idle, presents included, then
  // releases what the finished work held. Whatever a present or an acquire may still use (present
  // semaphores, swapchains, old swapchains, surfaces) is destroyed only after this. On a lost
  // device it returns at once and counts all submitted work as finished.
  void wait_idle_locked();
};

// Records a global barrier that orders everything before it against everything after it.
void full_barrier(const DeviceCore& core, VkCommandBuffer cb);
// Records a layout transition of a whole single-level colour image, ordered against all work.
void transition(const DeviceCore& core, VkCommandBuffer cb, VkImage image, VkImageLayout from,
                VkImageLayout to);

VkFormat to_vk(TextureFormat format);
// The surface's Vulkan handle (surface.cc).
VkSurfaceKHR surface_handle(const Surface& surface);
// Capabilities of a surface for a physical device (surface.cc); empty lists when a query
// fails, with its result in `failure` when given. `window_depth`: the depth of the window
// behind the surface.
SurfaceCapabilities surface_capabilities(VkPhysicalDevice physical, VkSurfaceKHR surface,
                                         int window_depth = 24, VkResult* failure = nullptr);
std::optional<TextureFormat> from_vk(VkFormat format);
// Whether two bind group layouts' entries, sorted by binding, are defined alike (commands.cc).
bool same_entries(const std::vector<BindGroupLayoutEntry>& a,
                  const std::vector<BindGroupLayoutEntry>& b);

}  // namespace pendravel::platform::gpu::detail

namespace pendravel::platform::gpu {

struct detail::Access {
  template <class T>
  using StateOf = typename T::State;
  template <class T>
  static typename T::State& state(const T& object) {
    return *object.state_;
  }
  template <class T>
  static const std::shared_ptr<typename T::State>& shared_state(const T& object) {
    return object.state_;
  }
  template <class T>
  static std::shared_ptr<T> make(std::shared_ptr<typename T::State> state) {
    std::shared_ptr<T> object(new T());
    object->state_ = std::move(state);
    return object;
  }
  static RenderPass make_pass(CommandEncoder* encoder) { return RenderPass(encoder); }
  static SurfaceTexture make_frame() { return SurfaceTexture(); }
  static std::shared_ptr<Surface>& surface(SurfaceTexture& f) { return f.surface_; }
  static uint32_t& image_index(SurfaceTexture& f) { return f.image_index_; }
};

namespace detail {
template <class T>
using State = Access::StateOf<T>;
}

struct Instance::State {
  std::shared_ptr<detail::InstanceCore> core;
};

struct Adapter::State {
  std::shared_ptr<detail::InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  AdapterInfo info;
  Limits limits;
  uint32_t api_version = VK_API_VERSION_1_3;
  std::vector<const char*> extensions;  // enabled with the device, besides the swapchain
  bool robust_image_access = false;
};

struct Device::State {
  std::shared_ptr<detail::DeviceCore> core;
  ~State();  // waits for the GPU before the handles go
};

struct Queue::State {
  std::shared_ptr<detail::DeviceCore> core;
};

struct Texture::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::weak_ptr<Texture> self;
  std::string label;
  Extent3d size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsage usage = TextureUsage::None;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // null for swapchain images
  // The layout the image rests in between passes and copies (guarded by the core's mutex for
  // copies; passes only use it).
  VkImageLayout resting = VK_IMAGE_LAYOUT_UNDEFINED;
  // Frame textures only: the layout recorded work leaves the image in (drawing thread only).
  bool is_frame = false;
  VkImageLayout frame_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  std::shared_ptr<void> swapchain;  // frame textures keep their swapchain
};

struct TextureView::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::shared_ptr<Texture> texture;
  VkImageView view = VK_NULL_HANDLE;
  std::string label;
};

struct Sampler::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  VkSampler sampler = VK_NULL_HANDLE;
  std::string label;
};

struct Buffer::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::string label;
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
};

struct BindGroupLayout::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
  uint32_t dynamic_count = 0;
};

struct BindGroup::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindingResource> resources;
  std::vector<std::pair<VkDescriptorType, uint32_t>> composition;  // key of its pool
  struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t buffer_size = 0;
  };
  std::map<uint32_t, Range> buffer_ranges;  // by binding
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::string label;
};

struct PipelineLayout::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::string label;
};

struct ShaderModule::State {
  std::string label;
  std::string source;
};

struct RenderPipeline::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::shared_ptr<PipelineLayout> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::string label;
  TextureFormat target_format = TextureFormat::Rgba8Unorm;
  size_t vertex_buffer_count = 0;
};

}  // namespace pendravel::platform::gpu
