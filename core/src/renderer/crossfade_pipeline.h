#pragma once

// The pipeline that lays the old style's frame over the new one during a cross-fade: one
// full-window triangle that loads the old frame texel by texel (no sampler: the old frame has
// the window's size) and multiplies it by the opacity uniform (16 bytes: the opacity four times).

#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/gpu/gpu.h"

namespace pendravel::renderer {

struct CrossfadePipeline {
  std::shared_ptr<platform::gpu::RenderPipeline> pipeline;  // "Crossfade Pipeline"
  std::shared_ptr<platform::gpu::BindGroupLayout> layout;   // "Crossfade Layout"
};

// Built for the surface format. Its shader and states are fixed; a failure is the GPU layer's
// error text (the device refused an object).
[[nodiscard]] Result<CrossfadePipeline> create_crossfade_pipeline(
    platform::gpu::Device& device, platform::gpu::TextureFormat format);

}  // namespace pendravel::renderer
