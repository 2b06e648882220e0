#pragma once

// Internal: the state of command encoders and command buffers.

#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/core.h"

namespace pendravel::platform::gpu {

struct CommandBuffer::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::string label;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  // Everything the commands use, held until the buffer is submitted (the GPU's use afterwards is
  // covered by deferred destruction).
  std::vector<std::shared_ptr<const void>> references;
  bool submitted = false;
};

struct CommandEncoder::State {
  ~State();
  std::shared_ptr<detail::DeviceCore> core;
  std::string label;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> references;
  std::optional<std::string> error;  // the first one
  bool finished = false;

  // The open pass.
  bool in_pass = false;
  std::string pass_label;
  std::shared_ptr<Texture::State> target;
  TextureFormat target_format = TextureFormat::Rgba8Unorm;
  std::shared_ptr<RenderPipeline> pipeline;
  struct BoundGroup {
    std::shared_ptr<BindGroup> group;
    std::vector<uint32_t> offsets;
    bool dirty = true;
  };
  std::vector<std::optional<BoundGroup>> groups;
  std::vector<bool> vertex_bound;
  bool index_bound = false;
  IndexFormat index_format = IndexFormat::Uint16;

  void record_error(std::string message);
};

}  // namespace pendravel::platform::gpu
