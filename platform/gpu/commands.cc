// Command encoders, render passes and command buffers.

#include "platform/gpu/commands.h"

#include <fmt/format.h>

#include "platform/gpu/label.h"

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

// Compares two binding types by variant alternative first, so the std::get calls on b below always
// ask for the alternative b actually holds.
bool same_type(const BindingType& a, const BindingType& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<BufferBindingLayout>(&a)) {
    auto& y = std::get<BufferBindingLayout>(b);
    return x->type == y.type && x->has_dynamic_offset == y.has_dynamic_offset &&
           x->min_binding_size == y.min_binding_size;
  }
  if (auto* x = std::get_if<SamplerBindingLayout>(&a)) {
    return x->type == std::get<SamplerBindingLayout>(b).type;
  }
  // Neither a buffer nor a sampler layout was matched, so this treats both sides as texture
  // layouts.
  auto& x = std::get<TextureBindingLayout>(a);
  auto& y = std::get<TextureBindingLayout>(b);
  return x.sample_type == y.sample_type && x.view_dimension == y.view_dimension &&
         x.multisampled == y.multisampled;
}

// Vulkan accepts a descriptor set whose layout is defined identically to the pipeline's.
bool same_layout(const BindGroupLayout& a, const BindGroupLayout& b) {
  // Comparing a layout with itself skips the entry-by-entry walk.
  if (&a == &b) return true;
  return detail::same_entries(a.entries(), b.entries());
}

}  // namespace

// Entries are compared position by position, so two lists with the same bindings in a different
// order count as different: bindings [0, 1] against [1, 0] fail at i = 0.
bool detail::same_entries(const std::vector<BindGroupLayoutEntry>& x,
                          const std::vector<BindGroupLayoutEntry>& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].binding != y[i].binding || x[i].visibility != y[i].visibility ||
        !same_type(x[i].type, y[i].type)) {
      return false;
    }
  }
  return true;
}

// Only the first error is kept, prefixed with the encoder label; later messages are dropped, and
// finish reports this one.
void CommandEncoder::State::record_error(std::string message) {
  if (!error) error = fmt::format("Command encoder '{}': {}", label, message);
}

CommandBuffer::~CommandBuffer() = default;
// The pool is destroyed through defer_destroy rather than here, so it outlives any submitted or
// pending GPU work; destroying the pool also frees the buffer allocated from it. Device and pool
// are copied into the lambda because this State is gone by the time it runs.
CommandBuffer::State::~State() {
  if (pool == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkCommandPool p = pool;
  core->defer_destroy([device, p] { vkDestroyCommandPool(device, p, nullptr); });
}

CommandEncoder::~CommandEncoder() = default;
CommandEncoder::State::~State() {
  // A successful finish moves the pool out to the CommandBuffer, so a finished encoder returns
  // here and leaves the command buffer's lifetime to that object.
  if (pool == VK_NULL_HANDLE) return;
  // An unfinished buffer is still recording, possibly inside an open pass, so rendering and
  // recording are closed before the pool goes. A null buffer means allocation failed and there is
  // nothing to end.
  if (!finished && buffer != VK_NULL_HANDLE) {
    if (in_pass) core->cmd_end_rendering(buffer);
    vkEndCommandBuffer(buffer);
  }
  VkDevice device = core->device;
  VkCommandPool p = pool;
  core->defer_destroy([device, p] { vkDestroyCommandPool(device, p, nullptr); });
}
const std::string& CommandEncoder::label() const { return state_->label; }

// Each encoder gets its own transient pool holding one primary buffer, begun for one-time
// submission before returning, so pass and draw calls can record into it at once. On either
// failure the returned error drops the state, whose destructor then cleans up what was made.
Result<std::shared_ptr<CommandEncoder>> Device::create_command_encoder(
    const CommandEncoderDescriptor& desc) {
  const auto& core = state_->core;
  auto state = std::make_shared<CommandEncoder::State>();
  state->core = core;
  state->label = desc.label;
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = core->queue_family;
  VkResult r = vkCreateCommandPool(core->device, &pool_info, nullptr, &state->pool);
  if (r != VK_SUCCESS) {
    // Cleared so the State destructor does not hand an invalid pool to defer_destroy.
    state->pool = VK_NULL_HANDLE;
    return fail(fmt::format("Command encoder '{}': cannot create a command pool ({})", desc.label,
                            vk_result_text(r)));
  }
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = state->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  r = vkAllocateCommandBuffers(core->device, &alloc, &state->buffer);
  if (r != VK_SUCCESS) {
    // With the buffer null the destructor skips ending it but still destroys the pool created
    // above.
    state->buffer = VK_NULL_HANDLE;
    return fail(fmt::format("Command encoder '{}': cannot allocate a command buffer ({})",
                            desc.label, vk_result_text(r)));
  }
  detail::set_label(*core, state->buffer, desc.label);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(state->buffer, &begin);
  return Access::make<CommandEncoder>(state);
}

// Every misuse is recorded on the encoder and answered with a pass holding no encoder, whose
// methods then all return without recording; the error surfaces from finish.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  State& s = *state_;
  if (s.finished) {
    s.record_error("a render pass begun after finish");
    return Access::make_pass(nullptr);
  }
  if (s.in_pass) {
    s.record_error(
        fmt::format("render pass '{}' begun while '{}' is open", desc.label, s.pass_label));
    return Access::make_pass(nullptr);
  }
  if (desc.color_attachments.size() != 1 || !desc.color_attachments[0].view) {
    s.record_error(fmt::format("render pass '{}' has {} colour attachments; exactly 1 is supported",
                               desc.label, desc.color_attachments.size()));
    return Access::make_pass(nullptr);
  }
  const RenderPassColorAttachment& a = desc.color_attachments[0];
  const auto& texture = a.view->texture();
  auto target = Access::shared_state(*texture);
  if (!any(target->usage & TextureUsage::RenderAttachment)) {
    s.record_error(
        fmt::format("render pass '{}' draws into texture '{}' without the render "
                    "attachment usage",
                    desc.label, target->label));
    return Access::make_pass(nullptr);
  }
  VkCommandBuffer cb = s.buffer;
  // A clearing load discards old contents, so UNDEFINED is enough; a frame image starts from the
  // layout its last pass left in frame_layout; any other texture starts from its resting layout.
  VkImageLayout from = a.load_op == LoadOp::Clear ? VK_IMAGE_LAYOUT_UNDEFINED
                       : target->is_frame         ? target->frame_layout
                                                  : target->resting;
  // The layout change is recorded before rendering begins, since it cannot happen inside the
  // rendering instance.
  detail::transition(*s.core, cb, target->image, from, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // This debug label is closed by RenderPass::end.
  detail::begin_label(*s.core, cb, desc.label);
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = Access::state(*a.view).view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp =
      a.load_op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = a.store_op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                    : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The clear value is narrowed to float and only takes effect when the load op is CLEAR.
  attachment.clearValue.color.float32[0] = static_cast<float>(a.clear_value.r);
  attachment.clearValue.color.float32[1] = static_cast<float>(a.clear_value.g);
  attachment.clearValue.color.float32[2] = static_cast<float>(a.clear_value.b);
  attachment.clearValue.color.float32[3] = static_cast<float>(a.clear_value.a);
  // The render area covers the whole target, and viewport and scissor start out matching it, with
  // depth 0 to 1; set_scissor_rect can narrow the scissor later.
  VkRect2D area{{0, 0}, {target->size.width, target->size.height}};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = area;
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &attachment;
  s.core->cmd_begin_rendering(cb, &info);
  VkViewport viewport{
      0, 0, static_cast<float>(area.extent.width), static_cast<float>(area.extent.height), 0, 1};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  vkCmdSetScissor(cb, 0, 1, &area);

  // Holding the view keeps it alive until the command buffer is submitted.
  s.references.push_back(a.view);
  s.in_pass = true;
  s.pass_label = desc.label;
  s.target = target;
  s.target_format = a.view->texture()->format();
  // Per-pass binding state starts empty: bind group slots sized to max_bind_groups, vertex slots
  // to max_vertex_buffers, all unset, which prepare_draw checks against.
  s.pipeline.reset();
  s.groups.assign(s.core->limits.max_bind_groups, std::nullopt);
  s.vertex_bound.assign(s.core->limits.max_vertex_buffers, false);
  s.index_bound = false;
  // The pass keeps a raw pointer to this encoder, so the encoder must outlive it.
  return Access::make_pass(this);
}

Result<std::shared_ptr<CommandBuffer>> CommandEncoder::finish() {
  State& s = *state_;
  // Both misuse checks run before the error test; since only the first error is kept, an earlier
  // recording error still takes precedence.
  if (s.in_pass) s.record_error(fmt::format("render pass '{}' was not ended", s.pass_label));
  if (s.finished) s.record_error("finished twice");
  if (s.error) return fail(*s.error);
  // On the error path finished stays false, so the encoder's destructor still ends the recording
  // buffer. Past this point a failed end leaves the pool owned here, and the destructor destroys
  // it without ending again.
  s.finished = true;
  VkResult r = vkEndCommandBuffer(s.buffer);
  if (r != VK_SUCCESS) {
    return fail(
        fmt::format("Command encoder '{}': recording failed ({})", s.label, vk_result_text(r)));
  }
  auto out = std::make_shared<CommandBuffer::State>();
  out->core = s.core;
  out->label = s.label;
  // Exchanging the handles out leaves the encoder with a null pool, so its destructor does nothing
  // further and the CommandBuffer becomes the only owner.
  out->pool = std::exchange(s.pool, VK_NULL_HANDLE);
  out->buffer = std::exchange(s.buffer, VK_NULL_HANDLE);
  out->references = std::move(s.references);
  return Access::make<CommandBuffer>(out);
}

// ---- Render passes ----

RenderPass::RenderPass(RenderPass&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)) {}

// A pass not ended explicitly ends when it goes out of scope; a moved-from pass holds no encoder
// and does nothing.
RenderPass::~RenderPass() { end(); }

void RenderPass::end() {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  // The encoder pointer is cleared first, so a second end, or the destructor after an explicit
  // end, returns at once.
  encoder_ = nullptr;
  VkCommandBuffer cb = s.buffer;
  s.core->cmd_end_rendering(cb);
  detail::end_label(*s.core, cb, s.pass_label);
  // A frame image is left in colour-attachment layout, and that is recorded so the next pass on it
  // starts from the right layout. Every other texture goes back to its resting layout, so each
  // pass begins and ends there.
  if (s.target->is_frame) {
    s.target->frame_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  } else {
    detail::transition(*s.core, cb, s.target->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       s.target->resting);
  }
  s.in_pass = false;
  s.target.reset();
  s.pipeline.reset();
  // vertex_bound and index_bound are left as they are; the next begin_render_pass resets them.
  s.groups.clear();
}

void RenderPass::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  // record_error returns void, so returning its call both records the error and leaves the method.
  if (!pipeline) return s.record_error("set_pipeline without a pipeline");
  const auto& p = Access::state(*pipeline);
  if (p.target_format != s.target_format) {
    return s.record_error(fmt::format("pipeline '{}' draws {} into a {} target", p.label,
                                      format_name(p.target_format), format_name(s.target_format)));
  }
  vkCmdBindPipeline(s.buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
  s.pipeline = pipeline;
  s.references.push_back(pipeline);
  // The groups set so far are marked dirty so the next draw rebinds their descriptor sets after
  // the pipeline change.
  for (auto& g : s.groups) {
    if (g) g->dirty = true;
  }
}

void RenderPass::set_vertex_buffer(uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                   uint64_t offset, std::optional<uint64_t> size) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  if (!buffer) return s.record_error(fmt::format("vertex buffer slot {} set to no buffer", slot));
  if (slot >= s.vertex_bound.size()) {
    return s.record_error(
        fmt::format("vertex buffer slot {} is not below {}", slot, s.vertex_bound.size()));
  }
  const auto& b = Access::state(*buffer);
  if (!any(b.usage & BufferUsage::Vertex)) {
    return s.record_error(fmt::format("buffer '{}' lacks the vertex usage", b.label));
  }
  // Without an explicit size the range runs from offset to the end of the buffer. With a 256-byte
  // buffer, offset 64 gives 192 bytes; offset 300 gives 0, which the check below rejects.
  uint64_t length = size.value_or(offset <= b.size ? b.size - offset : 0);
  // The subtraction is only evaluated once offset <= b.size has held, so it cannot wrap; a zero
  // length, given or derived, is rejected.
  if (offset > b.size || length > b.size - offset || length == 0) {
    return s.record_error(fmt::format("vertex range {}+{} is outside buffer '{}' of {} bytes",
                                      offset, length, b.label, b.size));
  }
  VkDeviceSize vk_offset = offset;
  vkCmdBindVertexBuffers(s.buffer, slot, 1, &b.buffer, &vk_offset);
  s.vertex_bound[slot] = true;
  s.references.push_back(buffer);
}

// Validated like set_vertex_buffer; the format is stored alongside the flag that indexed draws
// check.
void RenderPass::set_index_buffer(const std::shared_ptr<Buffer>& buffer, IndexFormat format,
                                  uint64_t offset, std::optional<uint64_t> size) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  if (!buffer) return s.record_error("index buffer set to no buffer");
  const auto& b = Access::state(*buffer);
  if (!any(b.usage & BufferUsage::Index)) {
    return s.record_error(fmt::format("buffer '{}' lacks the index usage", b.label));
  }
  uint64_t length = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset > b.size || length > b.size - offset || length == 0) {
    return s.record_error(fmt::format("index range {}+{} is outside buffer '{}' of {} bytes",
                                      offset, length, b.label, b.size));
  }
  vkCmdBindIndexBuffer(s.buffer, b.buffer, offset,
                       format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  s.index_bound = true;
  s.index_format = format;
  s.references.push_back(buffer);
}

void RenderPass::set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& group,
                                std::span<const uint32_t> dynamic_offsets) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  if (!group) return s.record_error(fmt::format("bind group {} set to no group", index));
  if (index >= s.groups.size()) {
    return s.record_error(
        fmt::format("bind group index {} is not below {}", index, s.groups.size()));
  }
  const auto& g = Access::state(*group);
  const auto& layout = Access::state(*g.layout);
  if (dynamic_offsets.size() != layout.dynamic_count) {
    return s.record_error(fmt::format("bind group '{}' needs {} dynamic offsets, given {}", g.label,
                                      layout.dynamic_count, dynamic_offsets.size()));
  }
  // The alignment rule is applied to every dynamic offset given.
  for (uint32_t offset : dynamic_offsets) {
    if (offset % s.core->limits.min_uniform_buffer_offset_alignment != 0) {
      return s.record_error(
          fmt::format("dynamic offset {} of bind group '{}' is not a multiple "
                      "of {}",
                      offset, g.label, s.core->limits.min_uniform_buffer_offset_alignment));
    }
  }
  // Each dynamic binding must still fit its buffer with the offset added.
  size_t d = 0;
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    auto* bl = std::get_if<BufferBindingLayout>(&layout.entries[i].type);
    if (!bl || !bl->has_dynamic_offset) continue;
    uint32_t binding = layout.entries[i].binding;
    const auto& bound = g.buffer_ranges.at(binding);
    // The d-th offset is paired with the d-th dynamic buffer entry in layout order. A 1024-byte
    // buffer bound at 0 with size 256 takes offset 768 (total 1024) but not 1024 (total 1280).
    if (bound.offset + bound.size + dynamic_offsets[d] > bound.buffer_size) {
      return s.record_error(
          fmt::format("dynamic offset {} moves binding {} of bind group '{}' "
                      "beyond its buffer",
                      dynamic_offsets[d], binding, g.label));
    }
    ++d;
  }
  // Nothing is recorded yet: the new entry starts dirty, so prepare_draw binds it, with these
  // offsets, at the next draw.
  s.groups[index] =
      CommandEncoder::State::BoundGroup{group, {dynamic_offsets.begin(), dynamic_offsets.end()}};
  s.references.push_back(group);
}

void RenderPass::set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  // A live encoder pointer means a pass is open, so the target is set.
  const Extent3d size = s.target->size;
  // Widening to 64 bits keeps x + width from wrapping: x = 4294967295 with width 2 would wrap to 1
  // in 32-bit arithmetic and pass.
  if (uint64_t{x} + width > size.width || uint64_t{y} + height > size.height) {
    return s.record_error(
        fmt::format("scissor rect {}x{} at ({}, {}) reaches past the {}x{} target", width, height,
                    x, y, size.width, size.height));
  }
  // VUID-vkCmdSetScissor-x-00595: the offset fits a signed 32-bit integer, as it does here.
  VkRect2D rect{{static_cast<int32_t>(x), static_cast<int32_t>(y)}, {width, height}};
  vkCmdSetScissor(s.buffer, 0, 1, &rect);
}

namespace {

// Checks what a draw needs and binds the bind groups set since the last draw.
bool prepare_draw(CommandEncoder::State& s, bool indexed) {
  if (!s.pipeline) {
    s.record_error("draw without a pipeline");
    return false;
  }
  const auto& p = Access::state(*s.pipeline);
  // Every slot below the pipeline's vertex buffer count must have been set in this pass.
  for (size_t slot = 0; slot < p.vertex_buffer_count; ++slot) {
    if (!s.vertex_bound[slot]) {
      s.record_error(
          fmt::format("pipeline '{}' draws without a vertex buffer in slot {}", p.label, slot));
      return false;
    }
  }
  if (indexed && !s.index_bound) {
    s.record_error("indexed draw without an index buffer");
    return false;
  }
  const auto& layout = Access::state(*p.layout);
  // Each group the pipeline layout declares needs a bound group whose layout matches by entries.
  // Only dirty groups are bound, then marked clean, so back-to-back draws with unchanged state
  // bind nothing.
  for (size_t i = 0; i < layout.bind_group_layouts.size(); ++i) {
    auto& bound = s.groups[i];
    if (!bound) {
      s.record_error(fmt::format("pipeline '{}' draws without bind group {}", p.label, i));
      return false;
    }
    const auto& g = Access::state(*bound->group);
    if (!same_layout(*g.layout, *layout.bind_group_layouts[i])) {
      s.record_error(fmt::format("bind group '{}' does not fit group {} of pipeline '{}'", g.label,
                                 i, p.label));
      return false;
    }
    if (bound->dirty) {
      vkCmdBindDescriptorSets(s.buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.layout,
                              static_cast<uint32_t>(i), 1, &g.set,
                              static_cast<uint32_t>(bound->offsets.size()), bound->offsets.data());
      bound->dirty = false;
    }
  }
  return true;
}

}  // namespace

void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                      uint32_t first_instance) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  // After prepare_draw succeeds, the counts and first values pass to Vulkan unchecked.
  if (!prepare_draw(s, false)) return;
  vkCmdDraw(s.buffer, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                              int32_t base_vertex, uint32_t first_instance) {
  if (!encoder_) return;
  auto& s = *Access::shared_state(*encoder_);
  // The index buffer and its type were recorded into the buffer by set_index_buffer; this call
  // only checks that one is bound.
  if (!prepare_draw(s, true)) return;
  vkCmdDrawIndexed(s.buffer, index_count, instance_count, first_index, base_vertex, first_instance);
}

}  // namespace pendravel::platform::gpu
