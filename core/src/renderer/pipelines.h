#pragma once

// The pipeline set of the SVG clock renderer: the Static, Dynamic and Fade pipelines with the
// shared quad buffers, and the upload of a picture into a texture with its bind group.
//
// Byte formats (little-endian 32-bit floats):
// - vertex, 20 bytes: position x, y, z (z = 0) at 0, tex_coords u, v at 12; (0, 0) is the
//   picture's top-left corner;
// - transform uniform (Dynamic), 80 bytes: a 4 x 4 column-major matrix of which only the upper
//   left 2 x 2 block is read, then pivot (x, y in texture coordinates, z = width / height, w = 0);
// - fade uniform (Fade), 48 bytes: from_rect and to_rect (x, y, width, height in window pixels,
//   y down), progress, 12 bytes of padding.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/gpu/gpu.h"
#include "base/result.h"
#include "renderer/ink_box.h"
#include "svg/pixmap.h"

namespace pendravel::renderer {

namespace gpu = platform::gpu;

inline constexpr uint64_t kVertexSize = 20;
inline constexpr uint64_t kQuadVertexBytes = 80;
inline constexpr uint64_t kQuadIndexBytes = 12;
inline constexpr uint64_t kTransformUniformSize = 80;
inline constexpr uint64_t kFadeUniformSize = 48;

struct FadePipeline {
  std::shared_ptr<gpu::RenderPipeline> pipeline;         // "Fade Pipeline"
  std::shared_ptr<gpu::BindGroupLayout> digits_layout;   // "Fade Digits Layout"
  std::shared_ptr<gpu::BindGroupLayout> uniform_layout;  // "Fade Uniform Layout"
  std::shared_ptr<gpu::Sampler> sampler;                 // "Fade Sampler"
};

struct PipelineSet {
  std::shared_ptr<gpu::RenderPipeline> static_pipeline;   // "Static Pipeline"
  std::shared_ptr<gpu::RenderPipeline> dynamic_pipeline;  // "Dynamic Pipeline"
  FadePipeline fade_pipeline;
  std::shared_ptr<gpu::Buffer> vertex_buffer;              // "Vertex Buffer", 80 bytes
  std::shared_ptr<gpu::Buffer> index_buffer;               // "Index Buffer", 12 bytes
  std::shared_ptr<gpu::BindGroupLayout> transform_layout;  // "transform_bind_group_layout"
};

// An uploaded picture: the bind group "texture_bind_group" (binding 0 the view, binding 1 a
// linear clamp-to-edge sampler) with the texture and view it shows, and where the picture
// has ink (found at upload).
struct TextureBinding {
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  InkBox ink;
};

// An RGBA picture with premultiplied alpha: 4 bytes per pixel, rows from the top.
struct PictureRef {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;  // width * height * 4 bytes
};

// Builds the set for the surface format. The shaders, layouts and states are fixed, so a
// failure is a broken invariant: it is logged and the process stops. Event-loop thread.
std::shared_ptr<PipelineSet> create_pipelines(gpu::Device& device, gpu::TextureFormat format);
// The Fade pipeline, its layouts and sampler; the last step of create_pipelines.
FadePipeline create_fade_pipeline(gpu::Device& device, gpu::TextureFormat format);

// Uploads a picture into an rgba8unorm texture labelled `label`, with its own bind group layout
// (structurally equal to the pipelines' texture layout). Any thread. A picture the device
// cannot hold (a side of 0 or above the device's 2D limit, too few pixel bytes) is a broken
// invariant: logged, and the process stops.
TextureBinding create_texture_bind_group(gpu::Device& device, gpu::Queue& queue,
                                         const PictureRef& picture, std::string_view label);
// The same for a rasterised picture.
TextureBinding create_texture_bind_group(gpu::Device& device, gpu::Queue& queue,
                                         const svg::Pixmap& picture, std::string_view label);

// As create_texture_bind_group, but a picture whose size the device refuses (a side of 0 or
// above its 2D texture limit, 8192 by default) is an error text naming the label and the side,
// e.g. "Glyph 0 Texture: width 9000 is not in 1..=8192", so that a caller with an error path
// (an element renderer's prepare) can report a face's oversized group instead of ending the
// process. Too few pixel bytes is still a broken invariant.
[[nodiscard]] Result<TextureBinding> try_create_texture_bind_group(gpu::Device& device,
                                                                   gpu::Queue& queue,
                                                                   const PictureRef& picture,
                                                                   std::string_view label);
[[nodiscard]] Result<TextureBinding> try_create_texture_bind_group(gpu::Device& device,
                                                                   gpu::Queue& queue,
                                                                   const svg::Pixmap& picture,
                                                                   std::string_view label);

}  // namespace pendravel::renderer
