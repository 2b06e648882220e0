// Bind group layouts, bind groups and pipeline layouts.

#include <fmt/format.h>

#include <algorithm>

#include "platform/gpu/core.h"
#include "platform/gpu/label.h"
#include "platform/gpu/validate.h"

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

// Sets per shared descriptor pool: few pools for thousands of pictures, little unused room.
constexpr uint32_t kSetsPerPool = 64;

// A buffer binding becomes a uniform buffer, dynamic when its offset is given at bind time; a
// sampler stays a sampler; every other binding type is written as a sampled image.
VkDescriptorType descriptor_type(const BindingType& type) {
  if (auto* b = std::get_if<BufferBindingLayout>(&type)) {
    return b->has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                 : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  }
  if (std::holds_alternative<SamplerBindingLayout>(type)) return VK_DESCRIPTOR_TYPE_SAMPLER;
  return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
}

// Translates each of the two stage flags to its Vulkan bit; no stages give 0.
VkShaderStageFlags to_vk(ShaderStages stages) {
  VkShaderStageFlags out = 0;
  if (any(stages & ShaderStages::Vertex)) out |= VK_SHADER_STAGE_VERTEX_BIT;
  if (any(stages & ShaderStages::Fragment)) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
  return out;
}

}  // namespace

BindGroupLayout::~BindGroupLayout() = default;
// Destruction waits for the device core's deferred queue; the lambda captures device and handle by
// value because this State is gone when it runs. A layout whose creation failed or was never
// attempted is null and skipped.
BindGroupLayout::State::~State() {
  if (layout == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkDescriptorSetLayout l = layout;
  core->defer_destroy([device, l] { vkDestroyDescriptorSetLayout(device, l, nullptr); });
}
const std::string& BindGroupLayout::label() const { return state_->label; }
const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const {
  return state_->entries;
}

Result<std::shared_ptr<BindGroupLayout>> Device::create_bind_group_layout(
    const BindGroupLayoutDescriptor& desc) {
  const auto& core = state_->core;
  // Entries are sorted by binding before the cache lookup, so descriptors listing the same
  // bindings in another order find the same layout: entries {1, 0} and {0, 1} with one label give
  // one object.
  PENDRAVEL_TRY_VOID(detail::validate(desc, core->limits));
  auto state = std::make_shared<BindGroupLayout::State>();
  state->core = core;
  state->label = desc.label;
  state->entries = desc.entries;
  std::sort(state->entries.begin(), state->entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  std::lock_guard cache_lock(core->cache_mutex);
  // Layouts whose last owner is gone leave the cache here, under the same lock as the lookup.
  std::erase_if(core->layouts, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [known, weak] : core->layouts) {
    if (known.label != desc.label || !detail::same_entries(known.entries, state->entries)) continue;
    // On a hit, the State made above is dropped with a null layout, so its destructor defers
    // nothing.
    if (auto shared = weak.lock()) return shared;
  }
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const BindGroupLayoutEntry& e : state->entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e.type);
    b.descriptorCount = 1;
    b.stageFlags = to_vk(e.visibility);
    bindings.push_back(b);
    // dynamic_count is the number of dynamic uniform buffers in the layout.
    if (b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) ++state->dynamic_count;
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkResult r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &state->layout);
  if (r != VK_SUCCESS) {
    // Reset to null so that the State's destructor does not queue the destruction of a handle that
    // was never made.
    state->layout = VK_NULL_HANDLE;
    return fail(fmt::format("Bind group layout '{}': cannot be created ({})", desc.label,
                            vk_result_text(r)));
  }
  detail::set_label(*core, state->layout, desc.label);
  auto layout = Access::make<BindGroupLayout>(state);
  // The cache holds only a weak pointer, keyed by label and the sorted entries, so it keeps no
  // layout alive.
  core->layouts.emplace_back(BindGroupLayoutDescriptor{desc.label, state->entries}, layout);
  return layout;
}

BindGroup::~BindGroup() = default;
// The deferred lambda frees the set and gives its slot back to the pool, both under pool_mutex, so
// create_bind_group's search sees the free room. The composition is copied so the lambda finds the
// pool list of the right key.
BindGroup::State::~State() {
  if (pool == VK_NULL_HANDLE) return;
  detail::DeviceCore* owner = core.get();  // outlives its deferred destructions
  VkDescriptorPool p = pool;
  VkDescriptorSet s = set;
  auto key = composition;
  core->defer_destroy([owner, p, s, key] {
    std::lock_guard lock(owner->pool_mutex);
    if (s != VK_NULL_HANDLE) vkFreeDescriptorSets(owner->device, p, 1, &s);
    for (auto& entry : owner->descriptor_pools[key]) {
      if (entry.pool == p) --entry.used;
    }
  });
}
const std::string& BindGroup::label() const { return state_->label; }
const std::shared_ptr<BindGroupLayout>& BindGroup::layout() const { return state_->layout; }

Result<std::shared_ptr<BindGroup>> Device::create_bind_group(const BindGroupDescriptor& desc) {
  const auto& core = state_->core;
  PENDRAVEL_TRY_VOID(detail::validate(desc));
  const auto& layout = Access::state(*desc.layout);
  auto state = std::make_shared<BindGroup::State>();
  state->core = core;
  state->layout = desc.layout;
  state->label = desc.label;

  // The set comes from a pool shared with the groups of the same descriptor types: made and
  // dropped on any thread under the pools' lock.
  std::map<VkDescriptorType, uint32_t> counts;
  for (const auto& e : layout.entries) ++counts[descriptor_type(e.type)];
  for (auto [type, count] : counts) state->composition.emplace_back(type, count);
  {
    std::lock_guard lock(core->pool_mutex);
    auto& pools = core->descriptor_pools[state->composition];
    // The first pool of this composition with a free slot; only when all of them hold 64 sets is a
    // new pool made.
    auto free = std::find_if(pools.begin(), pools.end(),
                             [](const auto& p) { return p.used < kSetsPerPool; });
    if (free == pools.end()) {
      std::vector<VkDescriptorPoolSize> sizes;
      // Each pool holds 64 sets of exactly this composition: two sampled images per set give 128
      // sampled-image descriptors.
      for (auto [type, count] : state->composition) sizes.push_back({type, count * kSetsPerPool});
      VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      // Needed so that the State's destructor can return single sets with vkFreeDescriptorSets.
      pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
      pool_info.maxSets = kSetsPerPool;
      pool_info.poolSizeCount = static_cast<uint32_t>(sizes.size());
      pool_info.pPoolSizes = sizes.data();
      detail::DeviceCore::DescriptorPool made;
      VkResult r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &made.pool);
      if (r != VK_SUCCESS) {
        return fail(fmt::format("Bind group '{}': cannot create a descriptor pool ({})", desc.label,
                                vk_result_text(r)));
      }
      pools.push_back(made);
      free = pools.end() - 1;
    }
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = free->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout.layout;
    VkResult r = vkAllocateDescriptorSets(core->device, &alloc, &state->set);
    // The set is cleared and state->pool is still null, so the State's destructor frees nothing
    // and no slot is counted.
    if (r != VK_SUCCESS) {
      state->set = VK_NULL_HANDLE;
      return fail(fmt::format("Bind group '{}': cannot allocate its descriptor set ({})",
                              desc.label, vk_result_text(r)));
    }
    ++free->used;
    state->pool = free->pool;
  }
  detail::set_label(*core, state->set, desc.label);

  // Sized up front: the writes point into these vectors, and a push_back could move their elements
  // before vkUpdateDescriptorSets reads them.
  std::vector<VkDescriptorBufferInfo> buffers(desc.entries.size());
  std::vector<VkDescriptorImageInfo> images(desc.entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (size_t i = 0; i < desc.entries.size(); ++i) {
    const BindGroupEntry& e = desc.entries[i];
    auto le = std::find_if(layout.entries.begin(), layout.entries.end(),
                           [&](const auto& l) { return l.binding == e.binding; });
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = state->set;
    w.dstBinding = e.binding;
    w.descriptorCount = 1;
    // The type comes from the layout's entry for the same binding, so a binding declared dynamic
    // is written as a dynamic buffer.
    w.descriptorType = descriptor_type(le->type);
    if (auto* b = std::get_if<BufferBinding>(&e.resource)) {
      const auto& buffer = Access::state(*b->buffer);
      // Without a size the binding runs to the buffer's end: a 256-byte buffer at offset 64 gives
      // 192.
      uint64_t size = b->size.value_or(buffer.size - b->offset);
      buffers[i] = {buffer.buffer, b->offset, size};
      w.pBufferInfo = &buffers[i];
      // Each binding's offset, size and the whole buffer's size are kept on the group.
      state->buffer_ranges[e.binding] = {b->offset, size, buffer.size};
    } else if (auto* s = std::get_if<std::shared_ptr<Sampler>>(&e.resource)) {
      images[i].sampler = Access::state(**s).sampler;
      w.pImageInfo = &images[i];
    } else {
      const auto& view = std::get<std::shared_ptr<TextureView>>(e.resource);
      images[i].imageView = Access::state(*view).view;
      images[i].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      w.pImageInfo = &images[i];
    }
    writes.push_back(w);
    // The group keeps a copy of each entry's resource, the shared pointers to samplers and views
    // among them.
    state->resources.push_back(e.resource);
  }
  vkUpdateDescriptorSets(core->device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);
  return Access::make<BindGroup>(state);
}

PipelineLayout::~PipelineLayout() = default;
// Deferred like the bind group layout's destruction, and skipped for a layout that was never made.
PipelineLayout::State::~State() {
  if (layout == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkPipelineLayout l = layout;
  core->defer_destroy([device, l] { vkDestroyPipelineLayout(device, l, nullptr); });
}
const std::string& PipelineLayout::label() const { return state_->label; }

Result<std::shared_ptr<PipelineLayout>> Device::create_pipeline_layout(
    const PipelineLayoutDescriptor& desc) {
  const auto& core = state_->core;
  PENDRAVEL_TRY_VOID(detail::validate(desc, core->limits));
  auto state = std::make_shared<PipelineLayout::State>();
  state->core = core;
  state->label = desc.label;
  // The bind group layouts are kept with the pipeline layout; set index i uses
  // bind_group_layouts[i]. Unlike bind group layouts, pipeline layouts are not cached.
  state->bind_group_layouts = desc.bind_group_layouts;
  std::vector<VkDescriptorSetLayout> layouts;
  for (const auto& l : desc.bind_group_layouts) layouts.push_back(Access::state(*l).layout);
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<uint32_t>(layouts.size());
  info.pSetLayouts = layouts.data();
  VkResult r = vkCreatePipelineLayout(core->device, &info, nullptr, &state->layout);
  if (r != VK_SUCCESS) {
    // Reset to null so that the State's destructor queues nothing.
    state->layout = VK_NULL_HANDLE;
    return fail(
        fmt::format("Pipeline layout '{}': cannot be created ({})", desc.label, vk_result_text(r)));
  }
  detail::set_label(*core, state->layout, desc.label);
  return Access::make<PipelineLayout>(state);
}

}  // namespace pendravel::platform::gpu
