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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/gpu/gpu.h"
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

// A quad as the pipelines draw it: its corners in clip space (x right and y up, -1 to 1 across
// the target), the picture's top-left corner at (left, top). The one description of a quad from
// which both its vertices and the pixels it covers follow, so that the two cannot disagree.
struct ClipQuad {
  float left = -1;
  float bottom = -1;
  float right = 1;
  float top = 1;
  friend bool operator==(const ClipQuad&, const ClipQuad&) = default;
};

// The 80 vertex bytes of the quad: (left, bottom, 0, 0, 1), (right, bottom, 0, 1, 1), (right,
// top, 0, 1, 0), (left, top, 0, 0, 0).
std::array<std::byte, kQuadVertexBytes> quad_vertices(const ClipQuad& quad);

// Where the quad lands in a target of width x height pixels (x right, y down from the top-left
// corner): the viewport transform of the draw, in doubles.
QuadRect quad_in_target(const ClipQuad& quad, std::uint32_t width, std::uint32_t height);

// An uploaded picture: the bind group "texture_bind_group" (binding 0 the view, binding 1 the
// device's one linear clamp-to-edge sampler) with the texture and view it shows, and where the
// picture has ink (found where the picture was made).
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

// Builds the set for the surface format. The shaders, layouts and states are fixed, but the
// device may find no memory for the quad buffers or refuse an object: the GPU layer's error
// text (e.g. "Buffer 'Vertex Buffer': cannot allocate 256 bytes of GPU memory
// (VK_ERROR_OUT_OF_DEVICE_MEMORY)"). Event-loop thread.
[[nodiscard]] Result<std::shared_ptr<PipelineSet>> create_pipelines(gpu::Device& device,
                                                                    gpu::TextureFormat format);
// The Fade pipeline, its layouts and sampler; the last step of create_pipelines.
[[nodiscard]] Result<FadePipeline> create_fade_pipeline(gpu::Device& device,
                                                        gpu::TextureFormat format);

// The largest side of a picture the device takes as a texture: its 2D texture limit (8192 on a
// device made with the default limits). Pictures are made at most this large each way.
std::uint32_t max_picture_side(const gpu::Device& device);

// Where a rasterised picture has ink (find_ink_box over its pixels). A scan of every texel: it
// belongs where the picture is made, on the thread that made it, so that the box travels with
// the picture and nothing is scanned between two frames on the event-loop thread.
InkBox find_ink_box(const ::pendravel::svg::Pixmap& picture);

// Uploads a picture into an rgba8unorm texture labelled `label`, with the device's one texture
// bind group layout and sampler (those of the pipelines while they live), and keeps `ink` with it:
// the box found where the picture was made, or InkBox{} (the whole picture) for a picture that is
// drawn without a scissor. The upload reads no pixel but to copy it. Any thread. Every road from a
// picture to the GPU goes through here, so nothing a face or a window size leads to stops the
// process: a picture whose size the device refuses (a side of 0 or above its 2D texture limit)
// or that finds no memory is an error text naming the label and the value, e.g. "Texture
// 'Glyph 0 Texture': width 9000 is not in 1..=8192". Too few pixel bytes for the size is a
// broken invariant (no caller can make such a picture): logged, and the process stops.
[[nodiscard]] Result<TextureBinding> try_create_texture_bind_group(gpu::Device& device,
                                                                   gpu::Queue& queue,
                                                                   const PictureRef& picture,
                                                                   std::string_view label,
                                                                   InkBox ink);
// The same for a rasterised picture: the one place where a Pixmap becomes a TextureBinding.
[[nodiscard]] Result<TextureBinding> try_create_texture_bind_group(
    gpu::Device& device, gpu::Queue& queue, const ::pendravel::svg::Pixmap& picture,
    std::string_view label, InkBox ink);

}  // namespace pendravel::renderer
