// Shader modules and render pipelines.

#include <fmt/format.h>

#include "platform/gpu/core.h"
#include "platform/gpu/label.h"
#include "platform/gpu/validate.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu {

using detail::Access;
using detail::vk_result_text;

namespace {

// Maps each vertex format to the Vulkan format with the same component count. A value outside the
// enumerators leaves the switch and yields VK_FORMAT_UNDEFINED.
VkFormat to_vk(VertexFormat format) {
  switch (format) {
    case VertexFormat::Float32:
      return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2:
      return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3:
      return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

// WebGPU's plain Src and Dst factors map to the colour factors SRC_COLOR and DST_COLOR, and the
// alpha variants map one to one. A value outside the enumerators falls back to ZERO.
VkBlendFactor to_vk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One:
      return VK_BLEND_FACTOR_ONE;
    case BlendFactor::Src:
      return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::OneMinusSrc:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst:
      return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::OneMinusDst:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha:
      return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  return VK_BLEND_FACTOR_ZERO;
}

VkBlendOp to_vk(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add:
      return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract:
      return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract:
      return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min:
      return VK_BLEND_OP_MIN;
    case BlendOperation::Max:
      return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

// A Vulkan shader module for one entry point, destroyed with this object.
struct StageModule {
  // Kept beside the module because vkDestroyShaderModule needs the device that made it;
  // compile_stage sets it before creating the module.
  VkDevice device = VK_NULL_HANDLE;
  VkShaderModule module = VK_NULL_HANDLE;
  // Runs on every return from create_render_pipeline, so the modules live only as long as pipeline
  // creation needs them.
  ~StageModule() {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
  }
};

// Compiles the WGSL source for one entry point to SPIR-V for the device's target, then wraps the
// words in a shader module stored in `out`. WGSL errors and driver refusals both come back as
// messages naming the module's label and the entry point.
Result<void> compile_stage(const detail::DeviceCore& core, const ShaderModule& shader,
                           const std::string& entry_point, StageModule& out) {
  VkDevice device = core.device;
  const auto& s = Access::state(shader);
  auto spirv = wgsl::compile_to_spirv(s.source, entry_point, core.spirv_target);
  if (!spirv) {
    return fail(fmt::format("Shader module '{}': entry point '{}': {}", s.label, entry_point,
                            spirv.error()));
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize is counted in bytes, while the compiler returns 32-bit words: 300 words give 1200
  // bytes.
  info.codeSize = spirv->size() * sizeof(uint32_t);
  info.pCode = spirv->data();
  out.device = device;
  VkResult r = vkCreateShaderModule(device, &info, nullptr, &out.module);
  if (r != VK_SUCCESS) {
    // Cleared so the StageModule destructor does not destroy a handle the driver never made.
    out.module = VK_NULL_HANDLE;
    return fail(fmt::format("Shader module '{}': the driver refuses entry point '{}' ({})", s.label,
                            entry_point, vk_result_text(r)));
  }
  return {};
}

}  // namespace

ShaderModule::~ShaderModule() = default;
const std::string& ShaderModule::label() const { return state_->label; }

// Parses the source only to reject it early when wgsl::entry_points fails on it. The list is
// dropped, and the source is kept as text to be compiled per entry point in
// create_render_pipeline.
Result<std::shared_ptr<ShaderModule>> Device::create_shader_module(
    const ShaderModuleDescriptor& desc) {
  auto entries = wgsl::entry_points(desc.wgsl);
  if (!entries) return fail(fmt::format("Shader module '{}': {}", desc.label, entries.error()));
  auto state = std::make_shared<ShaderModule::State>();
  state->label = desc.label;
  state->source = desc.wgsl;
  return Access::make<ShaderModule>(state);
}

RenderPipeline::~RenderPipeline() = default;
// Skips a pipeline that was never created, since the failure path of create_render_pipeline nulls
// it. Otherwise it hands destruction to defer_destroy, capturing device and handle by value
// because this State is gone when the callback runs.
RenderPipeline::State::~State() {
  if (pipeline == VK_NULL_HANDLE) return;
  VkDevice device = core->device;
  VkPipeline p = pipeline;
  core->defer_destroy([device, p] { vkDestroyPipeline(device, p, nullptr); });
}
const std::string& RenderPipeline::label() const { return state_->label; }

// Validates the descriptor against the device limits and compiles both stages. It then fills the
// fixed-function state for one colour target, with viewport and scissor set at draw time, and
// creates the pipeline for dynamic rendering with no render pass object.
Result<std::shared_ptr<RenderPipeline>> Device::create_render_pipeline(
    const RenderPipelineDescriptor& desc) {
  const auto& core = state_->core;
  PENDRAVEL_TRY_VOID(detail::validate(desc, core->limits));
  // Both are declared before either compile, so a fragment failure still destroys the vertex
  // module through its destructor.
  StageModule vertex_module, fragment_module;
  PENDRAVEL_TRY_VOID(
      compile_stage(*core, *desc.vertex.module, desc.vertex.entry_point, vertex_module));
  PENDRAVEL_TRY_VOID(
      compile_stage(*core, *desc.fragment->module, desc.fragment->entry_point, fragment_module));
  VkPipelineShaderStageCreateInfo stages[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
      {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex_module.module;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment_module.module;
  stages[1].pName = "main";

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // The binding number is the buffer's index in desc.vertex.buffers, and each attribute carries
  // that index. An attribute at shader location 2 in buffers[1] becomes {2, 1, format, offset}.
  for (uint32_t i = 0; i < desc.vertex.buffers.size(); ++i) {
    const VertexBufferLayout& b = desc.vertex.buffers[i];
    bindings.push_back({i, static_cast<uint32_t>(b.array_stride),
                        b.step_mode == VertexStepMode::Vertex ? VK_VERTEX_INPUT_RATE_VERTEX
                                                              : VK_VERTEX_INPUT_RATE_INSTANCE});
    for (const VertexAttribute& a : b.attributes) {
      attributes.push_back(
          {a.shader_location, i, to_vk(a.format), static_cast<uint32_t>(a.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Any topology other than TriangleList becomes a triangle strip.
  assembly.topology = desc.primitive.topology == PrimitiveTopology::TriangleList
                          ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                          : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // One viewport and one scissor are counted here but given no data, because both are dynamic
  // states set below.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // When no cull mode is given, nothing is culled.
  raster.cullMode = !desc.primitive.cull_mode                 ? VK_CULL_MODE_NONE
                    : *desc.primitive.cull_mode == Face::Back ? VK_CULL_MODE_BACK_BIT
                                                              : VK_CULL_MODE_FRONT_BIT;
  // The WGSL front end flips y at the end of every vertex shader, which keeps WebGPU's
  // counter-clockwise faces counter-clockwise in Vulkan's terms.
  raster.frontFace = desc.primitive.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                 : VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  // Narrowed to one 32-bit word; with a single sample, only bit 0 of it is read.
  VkSampleMask mask = static_cast<VkSampleMask>(desc.multisample.mask);
  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  multisample.pSampleMask = &mask;

  // Only the first colour target is used; the pipeline has exactly one colour attachment.
  const ColorTargetState& target = desc.fragment->targets[0];
  // Zero-initialised, so without a blend state blending is off and the fragment output is written
  // as it is.
  VkPipelineColorBlendAttachmentState blend{};
  if (target.blend) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = to_vk(target.blend->color.src_factor);
    blend.dstColorBlendFactor = to_vk(target.blend->color.dst_factor);
    blend.colorBlendOp = to_vk(target.blend->color.operation);
    blend.srcAlphaBlendFactor = to_vk(target.blend->alpha.src_factor);
    blend.dstAlphaBlendFactor = to_vk(target.blend->alpha.dst_factor);
    blend.alphaBlendOp = to_vk(target.blend->alpha.operation);
  }
  // WebGPU's and Vulkan's channel bits agree: red 1, green 2, blue 4, alpha 8.
  blend.colorWriteMask = static_cast<VkColorComponentFlags>(target.write_mask);
  VkPipelineColorBlendStateCreateInfo color{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  color.attachmentCount = 1;
  color.pAttachments = &blend;
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // The attachment format the pipeline is built for; it is also kept in the state as
  // target_format.
  VkFormat format = detail::to_vk(target.format);
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &color;
  info.pDynamicState = &dynamic;
  // The State below holds desc.layout, which keeps the layout object alive as long as the
  // pipeline.
  info.layout = Access::state(*desc.layout).layout;

  auto state = std::make_shared<RenderPipeline::State>();
  state->core = core;
  state->layout = desc.layout;
  state->label = desc.label;
  state->target_format = target.format;
  state->vertex_buffer_count = desc.vertex.buffers.size();
  // Created into the state filled above. On failure the handle is nulled so the State destructor
  // defers nothing.
  VkResult r =
      vkCreateGraphicsPipelines(core->device, VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline);
  if (r != VK_SUCCESS) {
    state->pipeline = VK_NULL_HANDLE;
    return fail(
        fmt::format("Render pipeline '{}': cannot be created ({})", desc.label, vk_result_text(r)));
  }
  // Named only after success; an empty label names nothing.
  detail::set_label(*core, state->pipeline, desc.label);
  return Access::make<RenderPipeline>(state);
}

}  // namespace pendravel::platform::gpu
