/*
 * Builds the cross-fade pipeline and its bind group layout for the surface format, from the
 * compiled WGSL text. The layout is returned alongside the pipeline so bind groups can be made
 * with the old frame texture at binding 0 and the opacity uniform at binding 1. Each device call
 * can fail, and PENDRAVEL_TRY returns that error at once.
 */
#include "renderer/crossfade_pipeline.h"

#include "crossfade_wgsl.h"

namespace pendravel::renderer {

namespace gpu = platform::gpu;

Result<CrossfadePipeline> create_crossfade_pipeline(gpu::Device &device,
                                                    gpu::TextureFormat format) {
  auto shader = PENDRAVEL_TRY(
      device.create_shader_module({"Crossfade Shader", std::string(shaders::kCrossfadeWgsl)}));
  CrossfadePipeline out;
  out.layout = PENDRAVEL_TRY(device.create_bind_group_layout(
      {"Crossfade Layout",
       {{0, gpu::ShaderStages::Fragment,
         gpu::TextureBindingLayout{gpu::TextureSampleType::UnfilterableFloat,
                                   gpu::TextureViewDimension::D2, false}},
        {1, gpu::ShaderStages::Fragment,
         gpu::BufferBindingLayout{gpu::BufferBindingType::Uniform, false, std::nullopt}}}}));
  auto layout =
      PENDRAVEL_TRY(device.create_pipeline_layout({"Crossfade Pipeline Layout", {out.layout}}));
  gpu::RenderPipelineDescriptor desc;
  desc.label = "Crossfade Pipeline";
  desc.layout = layout;
  desc.vertex.module = shader;
  desc.vertex.entry_point = "vs_main";
  // Culling is off, so the full-window triangle is drawn whatever its winding.
  desc.primitive.topology = gpu::PrimitiveTopology::TriangleList;
  desc.primitive.front_face = gpu::FrontFace::Ccw;
  desc.primitive.cull_mode = std::nullopt;
  desc.fragment = gpu::FragmentState{
      shader,
      "fs_main",
      {gpu::ColorTargetState{format, gpu::BlendState::premultiplied_alpha_blending(),
                             gpu::ColorWrites::All}}};
  out.pipeline = PENDRAVEL_TRY(device.create_render_pipeline(desc));
  return out;
}

}  // namespace pendravel::renderer
