#pragma once

// Internal to the GPU layer: debug labels (VK_EXT_debug_utils). Every Vulkan object the layer
// names after its descriptor's label, and every labelled region of a command buffer, goes
// through these helpers; they do nothing for an empty label or an instance without debug
// utilities (a release build's default flags).

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string_view>

namespace pendravel::platform::gpu::detail {

struct DeviceCore;

// The VkObjectType of each Vulkan handle type the layer labels.
template <class Handle>
struct ObjectTypeOf;
#define PENDRAVEL_GPU_OBJECT_TYPE(Handle, type) \
  template <>                                   \
  struct ObjectTypeOf<Handle> {                 \
    static constexpr VkObjectType value = type; \
  };
PENDRAVEL_GPU_OBJECT_TYPE(VkDevice, VK_OBJECT_TYPE_DEVICE)
PENDRAVEL_GPU_OBJECT_TYPE(VkImage, VK_OBJECT_TYPE_IMAGE)
PENDRAVEL_GPU_OBJECT_TYPE(VkImageView, VK_OBJECT_TYPE_IMAGE_VIEW)
PENDRAVEL_GPU_OBJECT_TYPE(VkSampler, VK_OBJECT_TYPE_SAMPLER)
PENDRAVEL_GPU_OBJECT_TYPE(VkBuffer, VK_OBJECT_TYPE_BUFFER)
PENDRAVEL_GPU_OBJECT_TYPE(VkDescriptorSetLayout, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT)
PENDRAVEL_GPU_OBJECT_TYPE(VkDescriptorSet, VK_OBJECT_TYPE_DESCRIPTOR_SET)
PENDRAVEL_GPU_OBJECT_TYPE(VkPipelineLayout, VK_OBJECT_TYPE_PIPELINE_LAYOUT)
PENDRAVEL_GPU_OBJECT_TYPE(VkPipeline, VK_OBJECT_TYPE_PIPELINE)
PENDRAVEL_GPU_OBJECT_TYPE(VkCommandBuffer, VK_OBJECT_TYPE_COMMAND_BUFFER)
#undef PENDRAVEL_GPU_OBJECT_TYPE

void set_object_label(const DeviceCore& core, VkObjectType type, uint64_t handle,
                      std::string_view label);

// Names `handle` `label` in validation messages and GPU debuggers.
template <class Handle>
void set_label(const DeviceCore& core, Handle handle, std::string_view label) {
  set_object_label(core, ObjectTypeOf<Handle>::value, reinterpret_cast<uint64_t>(handle), label);
}

// Opens and closes a labelled region of a command buffer (a render pass); pass the same label
// to both.
void begin_label(const DeviceCore& core, VkCommandBuffer buffer, std::string_view label);
void end_label(const DeviceCore& core, VkCommandBuffer buffer, std::string_view label);

}  // namespace pendravel::platform::gpu::detail
