#pragma once

// A WebGPU-shaped GPU API over Vulkan 1.3 (dynamic rendering, synchronization2).
//
// Objects are shared handles (std::shared_ptr); an object keeps alive what it was made from (a
// view its texture, a bind group its layout and resources, a pipeline its layout), and the GPU's
// use of an object keeps its Vulkan handles alive until the work that uses it has finished, so
// any handle may be dropped at any time. Creation fails with a readable Result error that quotes
// the offending value; commands recorded into a render pass report their first error at
// CommandEncoder::finish.
//
// Threads: Instance, Adapter, Device, Queue and every resource may be used from any thread.
// Queue submissions, queue writes and presents are serialised inside the layer (one lock per
// device; software drivers have a single queue). A CommandEncoder and its RenderPass belong to
// one thread at a time; a Surface is used on one thread (the one that draws).
//
// Queue writes (write_buffer, write_texture) take effect in queue order: after every command
// buffer submitted before them and before every one submitted after them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/types.h"

namespace pendravel::platform::gpu {

namespace detail {
struct Access;
}  // namespace detail

class Adapter;
class BindGroup;
class CommandBuffer;
class CommandEncoder;
class Device;
class Queue;
class RenderPass;

// Validation and driver messages (VK_EXT_debug_utils). By default they are logged under the
// target "pendravel_platform::gpu" (errors as errors, warnings as warnings, the rest at debug).
enum class MessageSeverity { Verbose, Info, Warning, Error };
using MessageHandler = std::function<void(MessageSeverity, std::string_view message)>;
// Replaces the process-wide handler (an empty function restores the default). Called from
// whichever thread makes the Vulkan call that raised the message.
void set_message_handler(MessageHandler handler);

// Every handle keeps its Vulkan state in a State defined inside the layer (not for users).
#define PENDRAVEL_GPU_HANDLE(Type)       \
 public:                                 \
  ~Type();                               \
  Type(const Type&) = delete;            \
  Type& operator=(const Type&) = delete; \
  struct State;                          \
                                         \
 private:                                \
  friend struct detail::Access;          \
  Type() = default;                      \
  std::shared_ptr<State> state_;         \
                                         \
 public:

class Instance {
  PENDRAVEL_GPU_HANDLE(Instance)
  // Never fails: an instance without a usable Vulkan driver answers every adapter request with
  // the reason. The environment variable PENDRAVEL_GPU_VALIDATION=1 adds Validation to the
  // flags, =0 removes it.
  static std::shared_ptr<Instance> create(const InstanceDescriptor& descriptor = {});

  // The best adapter for the options, or why there is none ("no Vulkan driver could be loaded
  // (VK_ERROR_INCOMPATIBLE_DRIVER)", "the Vulkan driver offers no device", ...).
  [[nodiscard]] Result<std::shared_ptr<Adapter>> request_adapter(
      const RequestAdapterOptions& options = {});

  // A surface for an X window. Fails when the instance has no Vulkan or no Xlib surface support,
  // or the driver refuses the window, or the X server has no Present extension and the target
  // has no copy_frame (with one, frames are copied into the window: see SurfaceTarget).
  [[nodiscard]] Result<std::shared_ptr<Surface>> create_surface(const SurfaceTarget& target);
};

struct DeviceAndQueue {
  std::shared_ptr<Device> device;
  std::shared_ptr<Queue> queue;
};

class Adapter {
  PENDRAVEL_GPU_HANDLE(Adapter)
  const AdapterInfo& info() const;
  const Limits& limits() const;

  // Fails when the adapter cannot offer the required limits (naming the limit and both values)
  // or the driver refuses to create the device.
  [[nodiscard]] Result<DeviceAndQueue> request_device(const DeviceDescriptor& descriptor = {});
};

class Texture {
  PENDRAVEL_GPU_HANDLE(Texture)
  const std::string& label() const;
  Extent3d size() const;
  uint32_t width() const { return size().width; }
  uint32_t height() const { return size().height; }
  TextureFormat format() const;
  TextureUsage usage() const;

  [[nodiscard]] Result<std::shared_ptr<TextureView>> create_view(
      const TextureViewDescriptor& descriptor = {});
};

class TextureView {
  PENDRAVEL_GPU_HANDLE(TextureView)
  const std::string& label() const;
  const std::shared_ptr<Texture>& texture() const;
};

class Sampler {
  PENDRAVEL_GPU_HANDLE(Sampler)
  const std::string& label() const;
};

class Buffer {
  PENDRAVEL_GPU_HANDLE(Buffer)
  const std::string& label() const;
  uint64_t size() const;
  BufferUsage usage() const;
};

class BindGroupLayout {
  PENDRAVEL_GPU_HANDLE(BindGroupLayout)
  const std::string& label() const;
  // Sorted by binding.
  const std::vector<BindGroupLayoutEntry>& entries() const;
};

// Keeps its layout and resources alive.
class BindGroup {
  PENDRAVEL_GPU_HANDLE(BindGroup)
  const std::string& label() const;
  const std::shared_ptr<BindGroupLayout>& layout() const;
};

class PipelineLayout {
  PENDRAVEL_GPU_HANDLE(PipelineLayout)
  const std::string& label() const;
};

// WGSL source, checked at creation; each entry point is compiled to SPIR-V when a pipeline uses
// it (shaders precompiled at build time are looked up instead of compiled).
class ShaderModule {
  PENDRAVEL_GPU_HANDLE(ShaderModule)
  const std::string& label() const;
};

class RenderPipeline {
  PENDRAVEL_GPU_HANDLE(RenderPipeline)
  const std::string& label() const;
};

// A recorded, finished command buffer; submit it once.
class CommandBuffer {
  PENDRAVEL_GPU_HANDLE(CommandBuffer)
};

class CommandEncoder {
  PENDRAVEL_GPU_HANDLE(CommandEncoder)
  const std::string& label() const;

  // Only one pass is open at a time; the pass must end (RenderPass::end or its destruction)
  // before the next begins or the encoder finishes. The encoder must outlive the pass.
  RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);

  // The command buffer, or the first error recorded into the encoder or its passes.
  [[nodiscard]] Result<std::shared_ptr<CommandBuffer>> finish();
};

// A render pass being recorded. Errors (a bad slot, a missing pipeline, a buffer range out of
// bounds, a bind group that does not fit the pipeline) are kept by the encoder and reported by
// finish; the offending command is skipped.
class RenderPass {
 public:
  RenderPass(RenderPass&& other) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  ~RenderPass();

  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline);
  // size: none for the rest of the buffer from offset.
  void set_vertex_buffer(uint32_t slot, const std::shared_ptr<Buffer>& buffer, uint64_t offset = 0,
                         std::optional<uint64_t> size = std::nullopt);
  void set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format,
                        uint64_t offset = 0, std::optional<uint64_t> size = std::nullopt);
  void set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const uint32_t> dynamic_offsets = {});
  void set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::initializer_list<uint32_t> dynamic_offsets) {
    set_bind_group(index, group,
                   std::span<const uint32_t>(dynamic_offsets.begin(), dynamic_offsets.size()));
  }
  // Later draws touch only the pixels of [x, x + width) x [y, y + height) (x right, y down from
  // the target's top-left corner); a width or height of 0 lets them touch none. The pass
  // begins with the whole target. A rectangle reaching past the target is a recorded error.
  void set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
            uint32_t first_instance = 0);
  void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                    int32_t base_vertex = 0, uint32_t first_instance = 0);
  void end();

 private:
  friend struct detail::Access;
  explicit RenderPass(CommandEncoder* encoder) : encoder_(encoder) {}
  CommandEncoder* encoder_;  // null once ended
};

class Device {
  PENDRAVEL_GPU_HANDLE(Device)
  const Limits& limits() const;
  const AdapterInfo& adapter_info() const;

  [[nodiscard]] Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& desc);
  // A buffer holding `contents` from its creation on (its size is that of the contents).
  [[nodiscard]] Result<std::shared_ptr<Buffer>> create_buffer_init(
      const BufferInitDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<BindGroup>> create_bind_group(
      const BindGroupDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(
      const PipelineLayoutDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<ShaderModule>> create_shader_module(
      const ShaderModuleDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(
      const RenderPipelineDescriptor& desc);
  [[nodiscard]] Result<std::shared_ptr<CommandEncoder>> create_command_encoder(
      const CommandEncoderDescriptor& desc = {});

  // Waits until all submitted work has finished and releases what it held.
  void wait_idle();

  // Whether the device is lost (VK_ERROR_DEVICE_LOST: a GPU reset, video memory lost across a
  // suspend, a driver update). A lost device stays lost: submissions, presents and most
  // creations fail from then on (their error texts name VK_ERROR_DEVICE_LOST), work submitted
  // before counts as finished, and destroying objects still works. Drawing again takes a new
  // device from a new adapter request, with everything made anew on it (a new surface too).
  bool is_lost() const;
};

class Queue {
  PENDRAVEL_GPU_HANDLE(Queue)
  [[nodiscard]] Result<void> write_buffer(const Buffer& buffer, uint64_t offset,
                                          std::span<const std::byte> data);
  [[nodiscard]] Result<void> write_texture(const ImageCopyTexture& destination,
                                           std::span<const std::byte> data,
                                           const ImageDataLayout& layout, Extent3d size);
  // Submits in order; a command buffer can be submitted once.
  [[nodiscard]] Result<void> submit(std::span<const std::shared_ptr<CommandBuffer>> buffers);
  [[nodiscard]] Result<void> submit(const std::shared_ptr<CommandBuffer>& buffer) {
    return submit(std::span<const std::shared_ptr<CommandBuffer>>(&buffer, 1));
  }

  // Read-back for tests and screenshots: waits for all work submitted so far, then copies mip
  // level 0 of a texture made with TextureUsage::CopySrc and returns its texels, 4 bytes each
  // in the texture's own channel order, rows from the top without padding.
  [[nodiscard]] Result<std::vector<std::byte>> read_texture(const Texture& texture);
};

class SurfaceTexture;

class Surface {
  PENDRAVEL_GPU_HANDLE(Surface)
  // Formats and alpha modes for the adapter in the driver's order of preference; present modes
  // in the layer's: Fifo, FifoRelaxed, Mailbox, Immediate (those the surface supports), so the
  // first never tears and every driver has it. Empty lists when the adapter cannot present to
  // the surface or the driver cannot answer (a lost surface).
  // A surface whose frames are copied (SurfaceTarget::copy_frame) offers Bgra8Unorm, Fifo and
  // Opaque for every adapter.
  SurfaceCapabilities capabilities(const Adapter& adapter) const;

  // Why the frames are copied into the window (SurfaceTarget::copy_frame) rather than presented
  // by the driver, e.g. "the X server has no Present extension, which the Vulkan driver needs to
  // show frames"; empty when they are presented. Known once the surface is configured.
  std::string copy_reason() const;

  // (Re)creates the swapchain; the one it replaces is destroyed once the GPU is done with it.
  // A size the window does not have at this moment is clamped to the size the window system
  // allows; the frame textures have the clamped size. On a lost surface it first makes a new
  // surface for the same window (the Vulkan handle changes; this object stays).
  [[nodiscard]] Result<void> configure(const Device& device, const SurfaceConfiguration& config);

  // The next frame's texture, waiting at most 100 ms for a free image: briefly, so that a
  // present the window system holds back (FIFO while the monitors are off) cannot hold the
  // drawing thread and its input for long. After an out-of-date
  // present or acquire the swapchain is recreated with the last configuration (its size
  // clamped as in configure) before acquiring.
  // Timeout: skip the frame and try again later (nothing to configure). Outdated or Lost:
  // configure again and skip the frame. DeviceLost: the device is lost (Device::is_lost).
  [[nodiscard]] std::expected<SurfaceTexture, SurfaceError> get_current_texture();
};

// One acquired frame. Present it; a frame dropped unpresented is handed out again by the next
// get_current_texture (its contents undefined).
class SurfaceTexture {
 public:
  SurfaceTexture(SurfaceTexture&&) noexcept;
  SurfaceTexture& operator=(SurfaceTexture&&) noexcept;
  ~SurfaceTexture();

  std::shared_ptr<Texture> texture;
  // The swapchain no longer matches the window exactly; the frame can still be presented.
  bool suboptimal = false;

  // Presents the frame after all work submitted so far. A present that finds the swapchain out
  // of date marks it for recreation at the next get_current_texture, one that finds the surface
  // lost marks it for a new surface at the next configure; one that finds the device lost
  // marks the device (Device::is_lost).
  void present();

 private:
  friend struct detail::Access;
  SurfaceTexture() = default;
  std::shared_ptr<Surface> surface_;
  uint32_t image_index_ = 0;
  bool presented_ = false;
};

#undef PENDRAVEL_GPU_HANDLE

}  // namespace pendravel::platform::gpu
