/*
 * Forwards debug names and labelled command-buffer regions to the instance's debug-utils function
 * pointers. Any call is skipped when the label is empty or that pointer is absent.
 */
#include "platform/gpu/label.h"

#include <string>

#include "platform/gpu/core.h"

namespace pendravel::platform::gpu::detail {

void set_object_label(const DeviceCore& core, VkObjectType type, uint64_t handle,
                      std::string_view label) {
  if (label.empty() || !core.instance->set_object_name) return;
  std::string name(label);  // the extension wants it terminated
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  core.instance->set_object_name(core.device, &info);
}

void begin_label(const DeviceCore& core, VkCommandBuffer buffer, std::string_view label) {
  if (label.empty() || !core.instance->cmd_begin_label) return;
  std::string name(label);
  VkDebugUtilsLabelEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
  info.pLabelName = name.c_str();
  core.instance->cmd_begin_label(buffer, &info);
}

void end_label(const DeviceCore& core, VkCommandBuffer buffer, std::string_view label) {
  // Checks the label the same way begin_label does, so a region that begin skipped for an empty
  // label is not closed here either.
  if (label.empty() || !core.instance->cmd_end_label) return;
  core.instance->cmd_end_label(buffer);
}

}  // namespace pendravel::platform::gpu::detail
