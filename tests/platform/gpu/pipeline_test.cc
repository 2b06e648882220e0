// Shader modules, pipelines and render passes of the layer: a pipeline without vertex buffers
// fed by a plain uniform, write masks, and the errors a pass reports at finish.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_fixture.h"

namespace pendravel::testing {
namespace {

using ::testing::StartsWith;

// One window-covering triangle in the colour of a uniform.
constexpr std::string_view kFillWgsl = R"(
@group(0) @binding(0)
var<uniform> color: vec4<f32>;

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let x = f32((i << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(i & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

@fragment
fn fs_main() -> @location(0) vec4<f32> {
    return color;
}
)";

// SetUp compiles kFillWgsl. It creates a layout with one uniform buffer at binding 0 for the
// fragment stage, and a group binding a buffer that holds the fill colour.
class PipelineTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    module_ = *device_->create_shader_module({"Fill Shader", std::string(kFillWgsl)});
    layout_ = *device_->create_bind_group_layout(
        {"Fill Layout", {{0, gpu::ShaderStages::Fragment, gpu::BufferBindingLayout{}}}});
    // Scaled to bytes, 0.2, 0.4, 0.6 and 1.0 give 51, 102, 153 and 255: the "51,102,153,255" the
    // tests expect.
    std::array<float, 4> color = {0.2f, 0.4f, 0.6f, 1.0f};
    auto buffer = *device_->create_buffer_init(
        {"Fill Color", std::as_bytes(std::span(color)), gpu::BufferUsage::Uniform});
    group_ =
        *device_->create_bind_group({"Fill Group", layout_, {{0, gpu::BufferBinding{buffer}}}});
  }

  // Each call creates a new pipeline layout over layout_ and a pipeline with one colour target of
  // the given format and write mask. On failure it records a test failure and returns nullptr.
  std::shared_ptr<gpu::RenderPipeline> pipeline(gpu::TextureFormat format, gpu::ColorWrites mask) {
    gpu::RenderPipelineDescriptor desc;
    desc.label = "Fill Pipeline";
    desc.layout = *device_->create_pipeline_layout({"Fill Pipeline Layout", {layout_}});
    desc.vertex.module = module_;
    desc.fragment = gpu::FragmentState{module_, "fs_main", {{format, std::nullopt, mask}}};
    auto p = device_->create_render_pipeline(desc);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : nullptr;
  }

  std::shared_ptr<gpu::ShaderModule> module_;
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::BindGroup> group_;
};

// Channels the mask leaves out keep the target's starting value, which reads as 0 here. So
// Red|Alpha gives 51,0,0,255 and Green alone gives 0,102,0,0.
TEST_F(PipelineTest, DrawsWithoutVertexBuffersThroughItsWriteMask) {
  struct Case {
    gpu::ColorWrites mask;
    std::string expected;
  };
  for (const Case& c : {Case{gpu::ColorWrites::All, "51,102,153,255"},
                        Case{gpu::ColorWrites::Red | gpu::ColorWrites::Alpha, "51,0,0,255"},
                        Case{gpu::ColorWrites::Green, "0,102,0,0"}}) {
    SCOPED_TRACE(c.expected);
    auto texture = target(4, 4);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Fill Encoder"});
    {
      auto pass = encoder->begin_render_pass({"Fill Pass", {{view}}});
      pass.set_bind_group(0, group_);  // before the pipeline, as WebGPU allows
      pass.set_pipeline(pipeline(gpu::TextureFormat::Rgba8Unorm, c.mask));
      // With vertex_index 0, 1 and 2, vs_main places the corners at (-1,-1), (3,-1) and (-1,3), a
      // triangle that covers the whole clip square.
      pass.draw(3);
    }
    auto commands = encoder->finish();
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_->submit(*commands));
    auto pixels = read(*texture);
    // Opposite corners of the 4 x 4 target both carry the colour, which shows the triangle covered
    // everything.
    EXPECT_EQ(texel(pixels, 4, 0, 0), c.expected);
    EXPECT_EQ(texel(pixels, 4, 3, 3), c.expected);
  }
}

// A queue write lands after the work submitted before it and before the work submitted after.
TEST_F(PipelineTest, QueueWritesTakeEffectInQueueOrder) {
  std::array<float, 4> red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
  // The 16 bytes hold exactly one vec4<f32>. CopyDst lets the queue write into the buffer.
  auto buffer = *device_->create_buffer(
      {"Fill Color", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  auto group =
      *device_->create_bind_group({"Fill Group", layout_, {{0, gpu::BufferBinding{buffer}}}});
  auto fill = pipeline(gpu::TextureFormat::Rgba8Unorm, gpu::ColorWrites::All);
  // Each draw is its own submission, so every write_buffer falls between two submissions.
  auto draw = [&](const std::shared_ptr<gpu::Texture>& texture) {
    auto encoder = *device_->create_command_encoder({"Fill Encoder"});
    {
      auto pass = encoder->begin_render_pass({"Fill Pass", {{*texture->create_view()}}});
      pass.set_pipeline(fill);
      pass.set_bind_group(0, group);
      pass.draw(3);
    }
    ASSERT_TRUE(queue_->submit(*encoder->finish()));
  };
  // There is one target per draw, so each keeps the colour that was current at its own submission.
  auto first = target(2, 2), second = target(2, 2), third = target(2, 2);
  ASSERT_TRUE(queue_->write_buffer(*buffer, 0, std::as_bytes(std::span(red))));
  draw(first);
  ASSERT_TRUE(queue_->write_buffer(*buffer, 0, std::as_bytes(std::span(blue))));
  draw(second);
  ASSERT_TRUE(queue_->write_buffer(*buffer, 0, std::as_bytes(std::span(red))));
  draw(third);
  // All three are read only after every submission. Red, blue, red shows that each write landed
  // between the draws around it.
  EXPECT_EQ(texel(read(*first), 2, 1, 1) + " " + texel(read(*second), 2, 1, 1) + " " +
                texel(read(*third), 2, 1, 1),
            "255,0,0,255 0,0,255,255 255,0,0,255");
}

// The same fixture with the validation layer's synchronisation checks on, which see hazards that
// a driver running every command in order hides. The sanitizer build leaves them off: the
// layer's synchronisation state is not all freed with the instance.
class SynchronisedPipelineTest : public PipelineTest {
 protected:
  // Skipping here, before setenv, leaves the environment unchanged for the skipped case.
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the synchronisation checks leave the layer's own memory behind";
#endif
    // The setting must be in place when GpuTest::SetUp creates the instance. It is removed
    // afterwards so that later tests in the same process do not inherit it.
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    PipelineTest::SetUp();
    unsetenv("VK_LAYER_ENABLES");
  }
};

// Writes into the same bytes with no submission between them land in the order they were made,
// the last one drawn: the copies are ordered, not a write-after-write hazard.
TEST_F(SynchronisedPipelineTest, WritesIntoTheSameBytesLandInTheirOrder) {
  // Red and then blue fill all 16 bytes, then green's last two floats (0, 1) go into bytes 8..15.
  // In order, the buffer ends as blue's (0, 0) plus (0, 1), which reads back as 0,0,0,255.
  const std::array<float, 4> red = {1, 0, 0, 1}, blue = {0, 0, 1, 1}, green = {0, 1, 0, 1};
  auto buffer = *device_->create_buffer(
      {"Fill Color", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  auto group =
      *device_->create_bind_group({"Fill Group", layout_, {{0, gpu::BufferBinding{buffer}}}});
  ASSERT_TRUE(queue_->write_buffer(*buffer, 0, std::as_bytes(std::span(red))));
  ASSERT_TRUE(queue_->write_buffer(*buffer, 0, std::as_bytes(std::span(blue))));
  ASSERT_TRUE(queue_->write_buffer(*buffer, 8, std::as_bytes(std::span(green).subspan(2))));
  auto texture = target(2, 2);
  auto encoder = *device_->create_command_encoder({"Fill Encoder"});
  {
    auto pass = encoder->begin_render_pass({"Fill Pass", {{*texture->create_view()}}});
    pass.set_pipeline(pipeline(gpu::TextureFormat::Rgba8Unorm, gpu::ColorWrites::All));
    pass.set_bind_group(0, group);
    pass.draw(3);
  }
  ASSERT_TRUE(queue_->submit(*encoder->finish()));
  EXPECT_EQ(texel(read(*texture), 2, 1, 1), "0,0,0,255");
}

// A scissor rect holds later draws to its pixels; one of no area lets them touch none; a new
// pass starts with the whole target again.
TEST_F(PipelineTest, AScissorRectHoldsDrawsToItsPixels) {
  auto fill = pipeline(gpu::TextureFormat::Rgba8Unorm, gpu::ColorWrites::All);
  auto texture = target(4, 3);
  auto view = *texture->create_view();
  auto encoder = *device_->create_command_encoder({"Fill Encoder"});
  {
    auto pass = encoder->begin_render_pass({"Fill Pass", {{view}}});
    pass.set_pipeline(fill);
    pass.set_bind_group(0, group_);
    // A zero-area scissor lets the first draw touch no pixel at all.
    pass.set_scissor_rect(0, 0, 0, 0);
    pass.draw(3);
    // The rect at (1, 1), 3 wide and 1 high, covers texels 1..3 of row 1, which gives ".###" on
    // the middle line.
    pass.set_scissor_rect(1, 1, 3, 1);
    pass.draw(3);
  }
  ASSERT_TRUE(queue_->submit(*encoder->finish()));
  auto pixels = read(*texture);
  std::string filled;
  // Each texel is drawn as '#' if it holds the fill colour and as '.' otherwise, giving a text map
  // of the 4 x 3 target.
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 4; ++x)
      filled += texel(pixels, 4, x, y) == "51,102,153,255" ? '#' : '.';
    filled += '\n';
  }
  EXPECT_EQ(filled, "....\n.###\n....\n");

  // A new pass with no scissor set reaches (0, 0), which lay outside the earlier rect.
  auto whole = *device_->create_command_encoder({"Fill Encoder"});
  {
    auto pass = whole->begin_render_pass({"Fill Pass", {{view}}});
    pass.set_pipeline(fill);
    pass.set_bind_group(0, group_);
    pass.draw(3);
  }
  ASSERT_TRUE(queue_->submit(*whole->finish()));
  EXPECT_EQ(texel(read(*texture), 4, 0, 0), "51,102,153,255");
}

TEST_F(PipelineTest, BadWgslIsRefusedWithItsPosition) {
  // The text cannot be parsed. Only the label and the line number "1:" are compared, so the column
  // after it is not fixed by this test.
  auto module = device_->create_shader_module({"Bad Shader", "fn vs_main( {"});
  ASSERT_FALSE(module);
  EXPECT_THAT(module.error(), StartsWith("Shader module 'Bad Shader': 1:"));
}

// Each case records into a fresh pass on a fresh 4 x 4 target. The error comes from finish and
// names the encoder's label 'Broken', not the pass's.
TEST_F(PipelineTest, APassReportsItsFirstErrorAtFinish) {
  auto rgba = pipeline(gpu::TextureFormat::Rgba8Unorm, gpu::ColorWrites::All);
  struct Case {
    std::string name;
    std::function<void(gpu::RenderPass&)> record;
    std::string expected;
  };
  std::array<uint32_t, 1> one_offset = {0};
  // Some cases record no draw at all. Their error comes from set_bind_group, set_pipeline or
  // set_scissor_rect alone, and the first error recorded is the one finish returns.
  std::vector<Case> cases = {
      {"no pipeline", [&](gpu::RenderPass& p) { p.draw(3); },
       "Command encoder 'Broken': draw without a pipeline"},
      {"no bind group",
       [&](gpu::RenderPass& p) {
         p.set_pipeline(rgba);
         p.draw(3);
       },
       "Command encoder 'Broken': pipeline 'Fill Pipeline' draws without bind group 0"},
      {"offset for a static binding",
       [&](gpu::RenderPass& p) { p.set_bind_group(0, group_, one_offset); },
       "Command encoder 'Broken': bind group 'Fill Group' needs 0 dynamic offsets, given 1"},
      {"format",
       [&](gpu::RenderPass& p) {
         p.set_pipeline(pipeline(gpu::TextureFormat::Bgra8Unorm, gpu::ColorWrites::All));
       },
       "Command encoder 'Broken': pipeline 'Fill Pipeline' draws bgra8unorm into a rgba8unorm "
       "target"},
      {"scissor past the target", [&](gpu::RenderPass& p) { p.set_scissor_rect(1, 0, 4, 4); },
       "Command encoder 'Broken': scissor rect 4x4 at (1, 0) reaches past the 4x4 target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto texture = target(4, 4);
    auto encoder = *device_->create_command_encoder({"Broken"});
    {
      auto pass = encoder->begin_render_pass({"Broken Pass", {{*texture->create_view()}}});
      c.record(pass);
    }
    auto commands = encoder->finish();
    ASSERT_FALSE(commands);
    EXPECT_EQ(commands.error(), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::testing
