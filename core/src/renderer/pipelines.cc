/*
 * Builds the GPU objects for drawing pictures over quads and converts quads between clip space and
 * window pixels. create_pipelines makes the shader modules, bind group layouts and pipeline
 * layouts, then the Static and Dynamic pipelines through quad_pipeline, the full-window vertex and
 * index buffers and the Fade pipeline from create_fade_pipeline; the first GPU-layer error ends
 * the set-up and is returned. try_create_texture_bind_group uploads an RGBA picture as a texture
 * and binds it with the shared texture layout and a linear sampler, carrying its InkBox along. A
 * pixel buffer too short for its picture is the only case that aborts.
 */
#include "renderer/pipelines.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "dynamic_wgsl.h"
#include "fade_wgsl.h"
#include "static_wgsl.h"

namespace pendravel::renderer {

namespace {

constexpr std::string_view kTarget = "pendravel_core::renderer::svg::renderer";

// A broken invariant of a caller: logged, and the process stops.
void expect(Result<void> result) {
  if (!result) {
    // Logged under the SVG renderer's target before std::abort, so the reason is written before
    // the process ends.
    log::target(kTarget).error("{}", result.error());
    std::abort();
  }
}

Result<std::shared_ptr<gpu::ShaderModule>> shader(gpu::Device &device, std::string label,
                                                  std::string_view wgsl) {
  return device.create_shader_module({std::move(label), std::string(wgsl)});
}

gpu::BindGroupLayoutEntry texture_entry(uint32_t binding) {
  // Used for binding 0 of the texture layout and both textures of the fade digits layout: a 2D
  // float texture read in the fragment stage only.
  return {binding, gpu::ShaderStages::Fragment,
          gpu::TextureBindingLayout{gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2,
                                    false}};
}

gpu::BindGroupLayoutEntry sampler_entry(uint32_t binding) {
  return {binding, gpu::ShaderStages::Fragment,
          gpu::SamplerBindingLayout{gpu::SamplerBindingType::Filtering}};
}

gpu::BindGroupLayoutEntry dynamic_uniform_entry(gpu::ShaderStages stage) {
  // Always binding 0, in the one stage given: the vertex stage for the Dynamic transform, the
  // fragment stage for the Fade uniforms.
  return {0, stage, gpu::BufferBindingLayout{gpu::BufferBindingType::Uniform, true, std::nullopt}};
}

// One per device while any holds it: the GPU layer gives the live one for an equal descriptor.
Result<std::shared_ptr<gpu::BindGroupLayout>> texture_layout(gpu::Device &device) {
  // The label is part of the descriptor, so both callers here pass the same one and get one shared
  // layout.
  return device.create_bind_group_layout(
      {"texture_bind_group_layout", {texture_entry(0), sampler_entry(1)}});
}

// The state the Static, Dynamic and Fade pipelines share.
Result<std::shared_ptr<gpu::RenderPipeline>> quad_pipeline(
    gpu::Device &device, std::string label, std::shared_ptr<gpu::PipelineLayout> layout,
    std::shared_ptr<gpu::ShaderModule> module, gpu::TextureFormat format) {
  gpu::RenderPipelineDescriptor desc;
  desc.label = std::move(label);
  desc.layout = std::move(layout);
  desc.vertex.module = module;
  desc.vertex.entry_point = "vs_main";
  // Each vertex is kVertexSize bytes: a 3-float position at location 0 and a 2-float (u, v) at
  // location 1, 12 bytes in; the vertex arrays below follow this layout.
  desc.vertex.buffers = {gpu::VertexBufferLayout{
      kVertexSize,
      gpu::VertexStepMode::Vertex,
      {{gpu::VertexFormat::Float32x3, 0, 0}, {gpu::VertexFormat::Float32x2, 12, 1}}}};
  desc.primitive.topology = gpu::PrimitiveTopology::TriangleList;
  desc.primitive.front_face = gpu::FrontFace::Ccw;
  // With counter-clockwise front faces and back faces culled, a quad whose corners ran clockwise
  // in clip space would draw nothing; the vertex order and indices below keep them
  // counter-clockwise.
  desc.primitive.cull_mode = gpu::Face::Back;
  // Premultiplied alpha blending leaves the target unchanged under a transparent black fragment,
  // which the ink scissors rely on.
  desc.fragment = gpu::FragmentState{
      module,
      "fs_main",
      {gpu::ColorTargetState{format, gpu::BlendState::premultiplied_alpha_blending(),
                             gpu::ColorWrites::All}}};
  return device.create_render_pipeline(desc);
}

template <size_t N>
std::span<const std::byte> bytes_of(const std::array<float, N> &values) {
  return std::as_bytes(std::span(values));
}

}  // namespace

Result<std::shared_ptr<PipelineSet>> create_pipelines(gpu::Device &device,
                                                      gpu::TextureFormat format) {
  auto static_shader = PENDRAVEL_TRY(shader(device, "Static Shader", shaders::kStaticWgsl));
  auto dynamic_shader = PENDRAVEL_TRY(shader(device, "Dynamic Shader", shaders::kDynamicWgsl));

  auto textures = PENDRAVEL_TRY(texture_layout(device));
  auto transform = PENDRAVEL_TRY(device.create_bind_group_layout(
      {"transform_bind_group_layout", {dynamic_uniform_entry(gpu::ShaderStages::Vertex)}}));

  // The Static pipeline binds only the picture at group 0; the Dynamic one adds the transform at
  // group 1.
  auto static_layout =
      PENDRAVEL_TRY(device.create_pipeline_layout({"Static Pipeline Layout", {textures}}));
  auto dynamic_layout = PENDRAVEL_TRY(
      device.create_pipeline_layout({"Dynamic Pipeline Layout", {textures, transform}}));

  auto set = std::make_shared<PipelineSet>();
  set->static_pipeline =
      PENDRAVEL_TRY(quad_pipeline(device, "Static Pipeline", static_layout, static_shader, format));
  set->dynamic_pipeline = PENDRAVEL_TRY(
      quad_pipeline(device, "Dynamic Pipeline", dynamic_layout, dynamic_shader, format));

  // The quad over the whole window; (u, v) = (0, 0) is the picture's top-left
  // corner.
  const std::array<float, 20> vertices = {
      -1, -1, 0, 0, 1,  //
      1,  -1, 0, 1, 1,  //
      1,  1,  0, 1, 0,  //
      -1, 1,  0, 0, 0,  //
  };
  set->vertex_buffer = PENDRAVEL_TRY(device.create_buffer_init(
      {"Vertex Buffer", bytes_of(vertices), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
  // Two triangles, 0-1-2 and 0-2-3, over bottom-left, bottom-right, top-right and top-left, both
  // counter-clockwise in clip space.
  const std::array<uint16_t, 6> indices = {0, 1, 2, 0, 2, 3};
  set->index_buffer = PENDRAVEL_TRY(device.create_buffer_init(
      {"Index Buffer", std::as_bytes(std::span(indices)), gpu::BufferUsage::Index}));
  set->transform_layout = transform;
  set->fade_pipeline = PENDRAVEL_TRY(create_fade_pipeline(device, format));
  return set;
}

Result<FadePipeline> create_fade_pipeline(gpu::Device &device, gpu::TextureFormat format) {
  auto fade_shader = PENDRAVEL_TRY(shader(device, "Fade Shader", shaders::kFadeWgsl));
  FadePipeline fade;
  // Group 0 of the Fade pipeline: two textures at bindings 0 and 1 and the sampler at 2; group 1
  // holds the fragment-stage uniform.
  fade.digits_layout = PENDRAVEL_TRY(device.create_bind_group_layout(
      {"Fade Digits Layout", {texture_entry(0), texture_entry(1), sampler_entry(2)}}));
  fade.uniform_layout = PENDRAVEL_TRY(device.create_bind_group_layout(
      {"Fade Uniform Layout", {dynamic_uniform_entry(gpu::ShaderStages::Fragment)}}));
  auto layout = PENDRAVEL_TRY(device.create_pipeline_layout(
      {"Fade Pipeline Layout", {fade.digits_layout, fade.uniform_layout}}));
  fade.pipeline =
      PENDRAVEL_TRY(quad_pipeline(device, "Fade Pipeline", layout, fade_shader, format));
  gpu::SamplerDescriptor sampler;
  sampler.label = "Fade Sampler";
  // Nearest filtering in every direction, unlike the linear sampler of picture textures, so the
  // fade reads texels without blending neighbours.
  sampler.mag_filter = gpu::FilterMode::Nearest;
  sampler.min_filter = gpu::FilterMode::Nearest;
  sampler.mipmap_filter = gpu::FilterMode::Nearest;
  fade.sampler = PENDRAVEL_TRY(device.create_sampler(sampler));
  return fade;
}

std::array<std::byte, kQuadVertexBytes> quad_vertices(const ClipQuad &quad) {
  // The same rows as the full-window quad, x, y, z, u, v, with the quad's clip-space edges in
  // place of -1 and 1.
  const std::array<float, kQuadVertexBytes / 4> values = {
      quad.left,  quad.bottom, 0, 0, 1,  //
      quad.right, quad.bottom, 0, 1, 1,  //
      quad.right, quad.top,    0, 1, 0,  //
      quad.left,  quad.top,    0, 0, 0,  //
  };
  // The memcpy copies the floats' native bytes, which match the GPU's little-endian layout only on
  // a little-endian host.
  static_assert(std::endian::native == std::endian::little, "GPU formats are little-endian");
  std::array<std::byte, kQuadVertexBytes> bytes;
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

QuadRect quad_in_target(const ClipQuad &quad, std::uint32_t width, std::uint32_t height) {
  const double w = width;
  const double h = height;
  // Clip x from -1 to 1 maps to 0 to width, and clip y runs up while pixels run down; with 800 x
  // 600 a quad from -0.5 to 0.5 on both axes lands at x 200, y 150, 400 x 300.
  return QuadRect{static_cast<float>((double{quad.left} + 1) / 2 * w),
                  static_cast<float>((1 - double{quad.top}) / 2 * h),
                  static_cast<float>((double{quad.right} - quad.left) / 2 * w),
                  static_cast<float>((double{quad.top} - quad.bottom) / 2 * h)};
}

std::uint32_t max_picture_side(const gpu::Device &device) {
  return device.limits().max_texture_dimension_2d;
}

Result<TextureBinding> try_create_texture_bind_group(gpu::Device &device, gpu::Queue &queue,
                                                     const PictureRef &picture,
                                                     std::string_view label, InkBox ink) {
  // The product is taken in 64 bits so that width * height * 4 cannot wrap in 32 bits; a short
  // buffer is a caller's broken invariant and ends the process through expect.
  if (picture.pixels.size() < uint64_t{picture.width} * picture.height * 4) {
    expect(Result<void>(fail(fmt::format("Picture '{}' of {}x{} holds only {} bytes", label,
                                         picture.width, picture.height, picture.pixels.size()))));
  }
  gpu::TextureDescriptor desc;
  desc.label = std::string(label);
  desc.size = {picture.width, picture.height, 1};
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  desc.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding;
  TextureBinding binding;
  // A valid picture can meet a size the device does not allow, or no memory for it.
  binding.texture = PENDRAVEL_TRY(device.create_texture(desc));
  gpu::ImageCopyTexture destination;
  destination.texture = binding.texture;
  gpu::ImageDataLayout layout;
  // Rows are tightly packed, four bytes a texel with no padding, so picture.pixels is passed as it
  // is.
  layout.bytes_per_row = 4 * picture.width;
  layout.rows_per_image = picture.height;
  PENDRAVEL_TRY_VOID(queue.write_texture(destination, std::as_bytes(picture.pixels), layout,
                                         {picture.width, picture.height, 1}));
  binding.view = PENDRAVEL_TRY(binding.texture->create_view());
  binding.ink = std::move(ink);

  gpu::SamplerDescriptor sampler_desc;
  sampler_desc.mag_filter = gpu::FilterMode::Linear;
  sampler_desc.min_filter = gpu::FilterMode::Linear;
  sampler_desc.mipmap_filter = gpu::FilterMode::Nearest;
  // One sampler and one layout for every picture of the device (the GPU layer shares equal
  // ones): a device may allow as few as 4000 samplers, fewer than a glyph set's frames.
  auto sampler = PENDRAVEL_TRY(device.create_sampler(sampler_desc));
  // The layout from texture_layout, the same as group 0 of the Static and Dynamic pipelines, so
  // the bind group fits both.
  auto layout_of_group = PENDRAVEL_TRY(texture_layout(device));
  binding.bind_group = PENDRAVEL_TRY(device.create_bind_group(
      {"texture_bind_group", layout_of_group, {{0, binding.view}, {1, sampler}}}));
  return binding;
}

InkBox find_ink_box(const svg::Pixmap &picture) {
  return find_ink_box(picture.width(), picture.height(), picture.data());
}

Result<TextureBinding> try_create_texture_bind_group(gpu::Device &device, gpu::Queue &queue,
                                                     const svg::Pixmap &picture,
                                                     std::string_view label, InkBox ink) {
  return try_create_texture_bind_group(
      device, queue, PictureRef{picture.width(), picture.height(), picture.data()}, label,
      std::move(ink));
}

}  // namespace pendravel::renderer
