#pragma once

// Internal: every check of a descriptor or a queue write, in one place. Each error names the
// object by its label and quotes the offending value ("Texture 'Layer': width 0 is not in
// 1..=8192").

#include <cstdint>
#include <span>

#include "platform/gpu/gpu.h"

namespace pendravel::platform::gpu::detail {

Result<void> validate(const TextureDescriptor& desc, const Limits& limits);
Result<void> validate(const SamplerDescriptor& desc);
// One more sampler beside `live` ones stays within the device's maxSamplerAllocationCount.
Result<void> validate_sampler_count(const SamplerDescriptor& desc, uint32_t live, uint32_t max);
Result<void> validate(const BufferDescriptor& desc, const Limits& limits);
Result<void> validate(const BindGroupLayoutDescriptor& desc, const Limits& limits);
Result<void> validate(const BindGroupDescriptor& desc);
Result<void> validate(const PipelineLayoutDescriptor& desc, const Limits& limits);
Result<void> validate(const RenderPipelineDescriptor& desc, const Limits& limits);
Result<void> validate(const SurfaceConfiguration& config, const SurfaceCapabilities& caps);
Result<void> validate_write_buffer(const Buffer& buffer, uint64_t offset, uint64_t size);
Result<void> validate_write_texture(const ImageCopyTexture& destination, uint64_t data_size,
                                    const ImageDataLayout& layout, Extent3d size);
// Returns the number of bytes one texel of the format takes.
uint32_t texel_size(TextureFormat format);

}  // namespace pendravel::platform::gpu::detail
