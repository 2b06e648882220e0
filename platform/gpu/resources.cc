// Textures, views, samplers, buffers and the queue's writes, submissions and read-back.

#include <fmt/format.h>

#include <cstring>

#include "platform/gpu/commands.h"
#include "platform/gpu/core.h"
#include "platform/gpu/label.h"
#include "platform/gpu/validate.h"

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

// Translates each WebGPU usage bit to its Vulkan image usage; an empty usage gives 0.
VkImageUsageFlags to_vk(TextureUsage usage) {
  VkImageUsageFlags out = 0;
  if (any(usage & TextureUsage::CopySrc)) out |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (any(usage & TextureUsage::CopyDst)) out |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (any(usage & TextureUsage::TextureBinding)) out |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (any(usage & TextureUsage::RenderAttachment)) out |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return out;
}

// Where a texture rests between uses: sampled textures wait ready for sampling, so a bind
// group's descriptors always name the layout the image is in.
VkImageLayout resting_layout(TextureUsage usage) {
  // Checked in priority order. A texture that is both sampled and rendered to rests in
  // SHADER_READ_ONLY_OPTIMAL, and one with only CopyDst, or no usage at all, rests in
  // TRANSFER_DST_OPTIMAL.
  if (any(usage & TextureUsage::TextureBinding)) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (any(usage & TextureUsage::RenderAttachment)) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if (any(usage & TextureUsage::CopySrc)) return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
}

VkSamplerAddressMode to_vk(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter to_vk(FilterMode mode) {
  return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

// Builds the subject of an error message. An empty label gives the kind alone: ("", "Texture")
// gives Texture, while ("sky", "Texture") gives Texture 'sky'.
std::string label_or(const std::string& label, std::string_view kind) {
  return label.empty() ? std::string(kind) : fmt::format("{} '{}'", kind, label);
}

}  // namespace

// ---- Device ----

Device::~Device() = default;
// A null core means there is nothing to wait for. Otherwise the destructor blocks under the device
// mutex until the GPU is idle, so no submitted work outlives the device state.
Device::State::~State() {
  if (!core) return;
  std::lock_guard lock(core->mutex);
  core->wait_idle_locked();
}
const Limits& Device::limits() const { return state_->core->limits; }
const AdapterInfo& Device::adapter_info() const { return state_->core->adapter_info; }

void Device::wait_idle() {
  std::lock_guard lock(state_->core->mutex);
  state_->core->wait_idle_locked();
}

// ---- Textures ----

Texture::~Texture() = default;
Texture::State::~State() {
  if (memory == VK_NULL_HANDLE) return;  // swapchain images belong to their swapchain
  VkDevice device = core->device;
  VkImage i = image;
  VkDeviceMemory m = memory;
  // Image and memory are captured by value, since this State is gone by the time defer_destroy
  // runs the callback.
  core->defer_destroy([device, i, m] {
    vkDestroyImage(device, i, nullptr);
    vkFreeMemory(device, m, nullptr);
  });
}
const std::string& Texture::label() const { return state_->label; }
Extent3d Texture::size() const { return state_->size; }
TextureFormat Texture::format() const { return state_->format; }
TextureUsage Texture::usage() const { return state_->usage; }

// Creates a single-sample, single-mip 2D image and backs it with its own allocation. It then
// records the image's move from UNDEFINED to its resting layout into the pending command buffer
// before handing the texture out.
Result<std::shared_ptr<Texture>> Device::create_texture(const TextureDescriptor& desc) {
  const auto& core = state_->core;
  PENDRAVEL_TRY_VOID(detail::validate(desc, core->limits));
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = detail::to_vk(desc.format);
  info.extent = {desc.size.width, desc.size.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = to_vk(desc.usage);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  auto state = std::make_shared<Texture::State>();
  state->core = core;
  state->label = desc.label;
  state->size = desc.size;
  state->format = desc.format;
  state->usage = desc.usage;
  // Later copies transition out of this layout and back into it, so it must stay fixed for the
  // texture's life.
  state->resting = resting_layout(desc.usage);
  VkImage image = VK_NULL_HANDLE;
  VkResult r = vkCreateImage(core->device, &info, nullptr, &image);
  // state still has null memory here, so dropping it defers no destruction.
  if (r != VK_SUCCESS) {
    return fail(fmt::format("{}: cannot create a {}x{} image ({})", label_or(desc.label, "Texture"),
                            desc.size.width, desc.size.height, vk_result_text(r)));
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core->device, image, &req);
  // Video memory where there is room, host memory the device can read otherwise.
  auto memory =
      core->allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, label_or(desc.label, "Texture"));
  if (!memory) {
    // Destroyed directly, because state does not own the image until the assignments below.
    vkDestroyImage(core->device, image, nullptr);
    return fail(memory.error());
  }
  vkBindImageMemory(core->device, image, *memory, 0);
  state->image = image;
  state->memory = *memory;
  detail::set_label(*core, image, desc.label);
  {
    // The image reaches its resting layout before any later work can use it.
    std::lock_guard lock(core->mutex);
    auto cb = core->pending_locked();
    // By now state owns the image and memory, so on this failure dropping it hands both to
    // defer_destroy.
    if (!cb) return fail(cb.error());
    detail::transition(*core, *cb, image, VK_IMAGE_LAYOUT_UNDEFINED, state->resting);
  }
  auto texture = Access::make<Texture>(state);
  // A weak self-reference, set once the shared object exists, lets create_view give each view a
  // strong reference to its texture.
  state->self = texture;
  return texture;
}

TextureView::~TextureView() = default;
TextureView::State::~State() {
  if (view == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkImageView v = view;
  core->defer_destroy([device, v] { vkDestroyImageView(device, v, nullptr); });
}
const std::string& TextureView::label() const { return state_->label; }
const std::shared_ptr<Texture>& TextureView::texture() const { return state_->texture; }

// A view must keep the texture's format. An empty desc.format means the texture's own, and any
// other format fails before anything is created.
Result<std::shared_ptr<TextureView>> Texture::create_view(const TextureViewDescriptor& desc) {
  const auto& core = state_->core;
  TextureFormat format = desc.format.value_or(state_->format);
  if (format != state_->format) {
    return fail(fmt::format("{}: a view of format {} of a texture of format {}",
                            label_or(desc.label, "Texture view"), format_name(format),
                            format_name(state_->format)));
  }
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = state_->image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = detail::to_vk(format);
  // Colour aspect, mip level 0 and array layer 0 only, matching the single mip and single layer
  // that create_texture makes.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  auto view_state = std::make_shared<TextureView::State>();
  view_state->core = core;
  // The view holds its texture alive, so the image outlives the view that reads it.
  view_state->texture = state_->self.lock();
  view_state->label = desc.label;
  VkResult r = vkCreateImageView(core->device, &info, nullptr, &view_state->view);
  if (r != VK_SUCCESS) {
    view_state->view = VK_NULL_HANDLE;
    return fail(fmt::format("{}: cannot create a view ({})", label_or(state_->label, "Texture"),
                            vk_result_text(r)));
  }
  detail::set_label(*core, view_state->view, desc.label);
  return Access::make<TextureView>(view_state);
}

// ---- Samplers ----

Sampler::~Sampler() = default;
// The live count drops only inside the deferred callback, when the Vulkan sampler is actually
// destroyed. Samplers still waiting for destruction therefore count against the limit.
Sampler::State::~State() {
  if (sampler == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkSampler s = sampler;
  detail::DeviceCore* owner = core.get();  // outlives its deferred destructions
  core->defer_destroy([device, s, owner] {
    vkDestroySampler(device, s, nullptr);
    owner->live_samplers.fetch_sub(1, std::memory_order_relaxed);
  });
}
const std::string& Sampler::label() const { return state_->label; }

namespace {

// Compares field by field, including the label, so two descriptors that differ only in label get
// separate samplers.
bool same_sampler(const SamplerDescriptor& a, const SamplerDescriptor& b) {
  return a.label == b.label && a.address_mode_u == b.address_mode_u &&
         a.address_mode_v == b.address_mode_v && a.address_mode_w == b.address_mode_w &&
         a.mag_filter == b.mag_filter && a.min_filter == b.min_filter &&
         a.mipmap_filter == b.mipmap_filter && a.lod_min_clamp == b.lod_min_clamp &&
         a.lod_max_clamp == b.lod_max_clamp && a.anisotropy_clamp == b.anisotropy_clamp;
}

}  // namespace

// Returns a live sampler already made from an equal descriptor when there is one. Otherwise it
// checks the live-sampler count against the device's allocation limit, creates a new sampler and
// records it in the cache.
Result<std::shared_ptr<Sampler>> Device::create_sampler(const SamplerDescriptor& desc) {
  const auto& core = state_->core;
  PENDRAVEL_TRY_VOID(detail::validate(desc));
  // Held across both the search and the creation, so two threads asking for the same descriptor
  // cannot both create a sampler.
  std::lock_guard cache_lock(core->cache_mutex);
  // Drops the entries whose sampler has no owners left, keeping the linear search short.
  std::erase_if(core->samplers, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [known, weak] : core->samplers) {
    if (!same_sampler(known, desc)) continue;
    // A sampler can still lose its last owner after the prune; lock then fails and the search goes
    // on.
    if (auto shared = weak.lock()) return shared;
  }
  PENDRAVEL_TRY_VOID(detail::validate_sampler_count(
      desc, core->live_samplers.load(std::memory_order_relaxed), core->max_sampler_allocations));
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = to_vk(desc.mag_filter);
  info.minFilter = to_vk(desc.min_filter);
  info.mipmapMode = desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                             : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = to_vk(desc.address_mode_u);
  info.addressModeV = to_vk(desc.address_mode_v);
  info.addressModeW = to_vk(desc.address_mode_w);
  info.minLod = desc.lod_min_clamp;
  info.maxLod = desc.lod_max_clamp;
  info.maxAnisotropy = 1.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  auto state = std::make_shared<Sampler::State>();
  state->core = core;
  state->label = desc.label;
  VkResult r = vkCreateSampler(core->device, &info, nullptr, &state->sampler);
  if (r != VK_SUCCESS) {
    state->sampler = VK_NULL_HANDLE;
    return fail(fmt::format("{}: cannot be created ({})", label_or(desc.label, "Sampler"),
                            vk_result_text(r)));
  }
  // Counted only after creation succeeds, matching the decrement in the State destructor, which
  // skips a null sampler.
  core->live_samplers.fetch_add(1, std::memory_order_relaxed);
  detail::set_label(*core, state->sampler, desc.label);
  auto sampler = Access::make<Sampler>(state);
  // The cache keeps only a weak reference, so it never keeps a sampler alive by itself.
  core->samplers.emplace_back(desc, sampler);
  return sampler;
}

// ---- Buffers ----

Buffer::~Buffer() = default;
// Buffer and memory are freed together through defer_destroy; a State whose buffer was never
// stored frees nothing.
Buffer::State::~State() {
  if (buffer == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkBuffer b = buffer;
  VkDeviceMemory m = memory;
  core->defer_destroy([device, b, m] {
    vkDestroyBuffer(device, b, nullptr);
    vkFreeMemory(device, m, nullptr);
  });
}
const std::string& Buffer::label() const { return state_->label; }
uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }

namespace {

// The placement make_buffer turns into the wanted and preferred memory masks it passes to
// allocate.
enum class BufferMemory { DeviceLocal, PreferMappable, Mappable };

// Creates the buffer. `mapped`, when given, receives a host pointer if its memory is
// host-visible (PreferMappable, Mappable), or null.
Result<std::shared_ptr<Buffer::State>> make_buffer(const std::shared_ptr<detail::DeviceCore>& core,
                                                   const BufferDescriptor& desc,
                                                   BufferMemory placement, void** mapped) {
  // Validates the descriptor, creates the buffer with the usages it asks for, allocates and binds
  // memory according to placement, names it, and maps it when asked. The returned State owns both
  // buffer and memory.
  PENDRAVEL_TRY_VOID(detail::validate(desc, core->limits));
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = desc.size;
  // Always a copy destination: creation with contents may go through a staging copy.
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (any(desc.usage & BufferUsage::CopySrc)) info.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (any(desc.usage & BufferUsage::Index)) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (any(desc.usage & BufferUsage::Vertex)) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (any(desc.usage & BufferUsage::Uniform)) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  auto state = std::make_shared<Buffer::State>();
  state->core = core;
  state->label = desc.label;
  state->size = desc.size;
  state->usage = desc.usage;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkResult r = vkCreateBuffer(core->device, &info, nullptr, &buffer);
  if (r != VK_SUCCESS) {
    return fail(fmt::format("{}: cannot create {} bytes ({})", label_or(desc.label, "Buffer"),
                            desc.size, vk_result_text(r)));
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(core->device, buffer, &req);
  VkMemoryPropertyFlags host =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // The masks per placement: DeviceLocal passes wanted 0 and preferred DEVICE_LOCAL.
  // PreferMappable adds HOST_VISIBLE and HOST_COHERENT to the preferred mask. Mappable passes
  // those two as wanted, with HOST_CACHED as the only preferred bit.
  VkMemoryPropertyFlags wanted = placement == BufferMemory::Mappable ? host : 0;
  VkMemoryPropertyFlags preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  if (placement == BufferMemory::PreferMappable) preferred |= host;
  if (placement == BufferMemory::Mappable) preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  VkMemoryPropertyFlags flags = 0;
  // flags receives the property flags of the memory actually chosen, which decides below whether
  // the buffer can be mapped.
  auto memory = core->allocate(req, wanted, preferred, label_or(desc.label, "Buffer"), &flags);
  if (!memory) {
    // state does not own the buffer yet, so it is destroyed here; its destructor would skip the
    // null handle.
    vkDestroyBuffer(core->device, buffer, nullptr);
    return fail(memory.error());
  }
  vkBindBufferMemory(core->device, buffer, *memory, 0);
  state->buffer = buffer;
  state->memory = *memory;
  detail::set_label(*core, buffer, desc.label);
  // Mapped only when the chosen memory has both host bits. Otherwise, or if mapping fails, the
  // caller sees null: create_buffer_init then stages the contents, and read_texture fails.
  if (mapped) {
    *mapped = nullptr;
    if ((flags & host) == host &&
        vkMapMemory(core->device, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
      *mapped = nullptr;
    }
  }
  return state;
}

}  // namespace

Result<std::shared_ptr<Buffer>> Device::create_buffer(const BufferDescriptor& desc) {
  auto state = PENDRAVEL_TRY(make_buffer(state_->core, desc, BufferMemory::DeviceLocal, nullptr));
  return Access::make<Buffer>(state);
}

// Sizes the buffer from its contents and prefers mappable memory. When mapped, the bytes are
// copied directly; otherwise they are staged and copied through the pending command buffer.
Result<std::shared_ptr<Buffer>> Device::create_buffer_init(const BufferInitDescriptor& desc) {
  const auto& core = state_->core;
  BufferDescriptor plain{desc.label, desc.contents.size(), desc.usage};
  void* mapped = nullptr;
  auto state = PENDRAVEL_TRY(make_buffer(core, plain, BufferMemory::PreferMappable, &mapped));
  // Host-visible memory is written directly: the new buffer is not in use yet.
  if (mapped) {
    std::memcpy(mapped, desc.contents.data(), desc.contents.size());
    // A mapping is only returned for host-coherent memory, so unmapping needs no flush first.
    vkUnmapMemory(core->device, state->memory);
  } else {
    std::lock_guard lock(core->mutex);
    auto cb = PENDRAVEL_TRY(core->pending_locked());
    // Staged at a 4-byte-aligned offset and copied to the start of the new buffer.
    auto [staging, offset] = PENDRAVEL_TRY(core->stage_locked(desc.contents, 4));
    VkBufferCopy copy{offset, 0, desc.contents.size()};
    vkCmdCopyBuffer(cb, staging, state->buffer, 1, &copy);
  }
  return Access::make<Buffer>(state);
}

// ---- Queue ----

Queue::~Queue() = default;

// Validates the range, stages the bytes and records a copy into the pending command buffer; the
// data reaches the buffer only when that command buffer runs.
Result<void> Queue::write_buffer(const Buffer& buffer, uint64_t offset,
                                 std::span<const std::byte> data) {
  PENDRAVEL_TRY_VOID(detail::validate_write_buffer(buffer, offset, data.size()));
  // An empty write changes nothing, so it returns before taking the lock or recording a barrier.
  if (data.empty()) return {};
  const auto& core = state_->core;
  std::lock_guard lock(core->mutex);
  auto cb = PENDRAVEL_TRY(core->pending_locked());
  auto [staging, staging_offset] = PENDRAVEL_TRY(core->stage_locked(data, 4));
  // Writes land in the order they were made, as on any queue: an earlier copy into the same
  // bytes in this batch finishes before this one starts (without it the two are a
  // write-after-write hazard, their order undefined).
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  core->cmd_pipeline_barrier2(cb, &dep);
  VkBufferCopy copy{staging_offset, offset, data.size()};
  vkCmdCopyBuffer(cb, staging, Access::state(buffer).buffer, 1, &copy);
  return {};
}

// Stages only the bytes the copy reads. It then records a transition from the resting layout to
// TRANSFER_DST, the copy, and a transition back, so the texture is in its resting layout again for
// later work.
Result<void> Queue::write_texture(const ImageCopyTexture& dst, std::span<const std::byte> data,
                                  const ImageDataLayout& layout, Extent3d size) {
  PENDRAVEL_TRY_VOID(detail::validate_write_texture(dst, data.size(), layout, size));
  // A zero width or height copies nothing, so the call returns before staging or any transition.
  if (size.width == 0 || size.height == 0) return {};
  const Texture::State& texture = Access::state(*dst.texture);
  uint32_t texel = detail::texel_size(texture.format);
  uint64_t row = uint64_t{size.width} * texel;
  uint64_t bytes_per_row = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
  // The last row needs only its texels, not the row padding. Width 3, texel size 4 and
  // bytes_per_row 256 over 2 rows give row 12 and needed 256 + 12 = 268.
  uint64_t needed = bytes_per_row * (size.height - 1) + row;
  const auto& core = state_->core;
  std::lock_guard lock(core->mutex);
  auto cb = PENDRAVEL_TRY(core->pending_locked());
  auto [staging, staging_offset] =
      PENDRAVEL_TRY(core->stage_locked(data.subspan(layout.offset, needed), 16));
  detail::transition(*core, cb, texture.image, texture.resting,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.bufferOffset = staging_offset;
  // Vulkan takes the row pitch in texels: 256 bytes per row at texel size 4 is 64.
  copy.bufferRowLength = static_cast<uint32_t>(bytes_per_row / texel);
  // Zero means the rows of imageExtent's height follow one another with no extra image padding.
  copy.bufferImageHeight = 0;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {static_cast<int32_t>(dst.origin.x), static_cast<int32_t>(dst.origin.y), 0};
  copy.imageExtent = {size.width, size.height, 1};
  vkCmdCopyBufferToImage(cb, staging, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &copy);
  detail::transition(*core, cb, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     texture.resting);
  return {};
}

// Checks every command buffer before submitting any and submits them together under the device
// mutex. Only after success does it mark them submitted and drop the resources they kept alive.
Result<void> Queue::submit(std::span<const std::shared_ptr<CommandBuffer>> buffers) {
  const auto& core = state_->core;
  std::vector<VkCommandBuffer> raw;
  for (const auto& b : buffers) {
    // A null entry or an already-submitted buffer fails the whole call with nothing submitted.
    if (!b) return fail("Queue submission of a missing command buffer");
    auto& s = Access::state(*b);
    if (s.submitted) {
      return fail(fmt::format("Command buffer '{}' was submitted already", s.label));
    }
    raw.push_back(s.buffer);
  }
  {
    std::lock_guard lock(core->mutex);
    // On failure the buffers stay unmarked and keep their references.
    PENDRAVEL_TRY_VOID(core->submit_locked(raw));
  }
  // Outside the lock: dropping the references may destroy resources, which takes the lock.
  for (const auto& b : buffers) {
    auto& s = Access::state(*b);
    s.submitted = true;
    s.references.clear();
  }
  return {};
}

// Copies the whole texture into a mappable buffer, waits for the GPU and returns the tightly
// packed rows. The texture needs CopySrc usage and ends back in its resting layout.
Result<std::vector<std::byte>> Queue::read_texture(const Texture& texture) {
  const Texture::State& t = Access::state(texture);
  if (!any(t.usage & TextureUsage::CopySrc)) {
    return fail(
        fmt::format("{}: read back without the copy source usage", label_or(t.label, "Texture")));
  }
  const auto& core = state_->core;
  // Rows are packed with no padding: a 4x2 texture at texel size 4 gives 32 bytes.
  uint64_t size = uint64_t{t.size.width} * t.size.height * detail::texel_size(t.format);
  BufferDescriptor desc{"Read-back", size, BufferUsage::CopySrc};
  void* mapped = nullptr;
  auto buffer = PENDRAVEL_TRY(make_buffer(core, desc, BufferMemory::Mappable, &mapped));
  // Mappable placement can still yield memory without both host bits, and then there is no mapping
  // to read from.
  if (!mapped) return fail("Read-back: no host-visible memory");
  {
    std::lock_guard lock(core->mutex);
    auto cb = PENDRAVEL_TRY(core->pending_locked());
    detail::transition(*core, cb, t.image, t.resting, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copy{};
    // bufferRowLength and bufferImageHeight stay 0, so the rows land tightly packed, matching
    // size.
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {t.size.width, t.size.height, 1};
    vkCmdCopyImageToBuffer(cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->buffer, 1,
                           &copy);
    // The copy's writes made visible to the host's reads after the wait below: a fence wait
    // without a dependency on the host stage does not promise that.
    VkBufferMemoryBarrier2 to_host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    to_host.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    to_host.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    to_host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    to_host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_host.buffer = buffer->buffer;
    to_host.offset = 0;
    to_host.size = VK_WHOLE_SIZE;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.bufferMemoryBarrierCount = 1;
    dep.pBufferMemoryBarriers = &to_host;
    core->cmd_pipeline_barrier2(cb, &dep);
    detail::transition(*core, cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.resting);
    // Blocks until the device is idle; the memcpy below relies on the recorded copy having run by
    // then.
    core->wait_idle_locked();
    // After a device loss the copy cannot be relied on, so the call fails instead of returning its
    // bytes.
    if (core->lost) {
      return fail(fmt::format("{}: the GPU device is lost (VK_ERROR_DEVICE_LOST)",
                              label_or(t.label, "Texture")));
    }
  }
  std::vector<std::byte> out(size);
  std::memcpy(out.data(), mapped, size);
  // Unmapped before returning; the read-back buffer's State then goes out of scope and hands
  // buffer and memory to defer_destroy.
  vkUnmapMemory(core->device, buffer->memory);
  return out;
}

}  // namespace pendravel::platform::gpu
