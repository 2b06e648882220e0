// The GPU layer on devices the test layer "harsh device" makes of the CPU driver: older Vulkan
// versions, a sampler limit that is enforced, a discrete GPU's memory types. Each test runs in a
// process of its own (as ctest runs them), so the layer's settings are set before the instance.

#include "support/harsh_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/gpu/core.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_fixture.h"

namespace pendravel::testing {
namespace {

class GpuOnHarshDevice : public GpuTest {
 protected:
  void enable(const std::map<std::string, std::string>& settings) {
    set_harsh_device_env(settings);
    ::testing::internal::CaptureStderr();
    GpuTest::SetUp();
  }
  void SetUp() override {}
  void TearDown() override {
    GpuTest::TearDown();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(stderr_text, ::testing::HasSubstr("harsh device: active"));
    EXPECT_THAT(harsh_device_complaints(stderr_text), ::testing::IsEmpty());
  }

  // A 3 x 2 target cleared to (255, 128, 0, 255), read back: dynamic rendering, barriers and
  // submissions all go through the device's entry points.
  void expect_clear() {
    auto texture = target(3, 2);
    ASSERT_NE(texture, nullptr);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Clear Encoder"});
    {
      auto pass = encoder->begin_render_pass(
          {"Clear Pass", {{view, gpu::LoadOp::Clear, {1.0, 128.0 / 255, 0.0, 1.0}}}});
    }
    auto commands = encoder->finish();
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_->submit(*commands));
    auto pixels = read(*texture);
    EXPECT_EQ(texel(pixels, 3, 0, 0), "255,128,0,255");
    EXPECT_EQ(texel(pixels, 3, 2, 1), "255,128,0,255");
  }
};

class GpuOnOlderDevice : public GpuOnHarshDevice,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(GpuOnOlderDevice, TheDeviceIsMadeWithItsExtensionsAndDrawsThroughThem) {
  enable({{"PENDRAVEL_HARSH_API_VERSION", GetParam()}});
  ASSERT_NE(device_, nullptr);
  const auto& core = *gpu::detail::Access::state(*device_).core;
  const std::string version = GetParam();
  EXPECT_EQ(VK_API_VERSION_MINOR(core.api_version), version == "1.1" ? 1u : 2u);
  EXPECT_EQ(core.spirv_target, version == "1.1" ? gpu::wgsl::SpirvTarget::Vulkan1_1
                                                : gpu::wgsl::SpirvTarget::Vulkan1_2);
  expect_clear();
}

INSTANTIATE_TEST_SUITE_P(Versions, GpuOnOlderDevice, ::testing::Values("1.1", "1.2"));

// Samplers (and bind group layouts) equal to a live one are that one; distinct ones count
// against maxSamplerAllocationCount, checked before the driver sees the request.
TEST_F(GpuOnHarshDevice, SamplersAreSharedAndCountedAgainstTheDeviceLimit) {
  enable({{"PENDRAVEL_HARSH_MAX_SAMPLERS", "3"}});
  ASSERT_NE(device_, nullptr);
  auto sampler = [&](const char* label, float lod_max) {
    gpu::SamplerDescriptor desc;
    desc.label = label;
    desc.mag_filter = gpu::FilterMode::Linear;
    desc.lod_max_clamp = lod_max;
    return device_->create_sampler(desc);
  };
  auto first = sampler("linear", 32);
  ASSERT_TRUE(first) << first.error();
  auto again = sampler("linear", 32);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*first, *again);

  gpu::BindGroupLayoutDescriptor layout{
      "texture_bind_group_layout",
      {{0, gpu::ShaderStages::Fragment, gpu::TextureBindingLayout{}},
       {1, gpu::ShaderStages::Fragment, gpu::SamplerBindingLayout{}}}};
  auto layout_a = *device_->create_bind_group_layout(layout);
  auto layout_b = *device_->create_bind_group_layout(layout);
  EXPECT_EQ(layout_a, layout_b);
  layout.label = "another";
  EXPECT_NE(*device_->create_bind_group_layout(layout), layout_a);

  // Up to the limit exactly, then one more is refused with the count and the limit.
  auto second = sampler("second", 16);
  ASSERT_TRUE(second) << second.error();
  auto third = sampler("third", 8);
  ASSERT_TRUE(third) << third.error();
  auto fourth = sampler("fourth", 4);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(),
            "Sampler 'fourth': 3 samplers exist already, as many as the device allows at once "
            "(maxSamplerAllocationCount 3)");
  // One dropped makes room again once the driver has destroyed it.
  second->reset();
  device_->wait_idle();
  auto fourth_again = sampler("fourth", 4);
  EXPECT_TRUE(fourth_again) << fourth_again.error();
}

// Buffers prefer the small host-visible video heap; when it is full they take the next
// acceptable type (video memory, written through staging) and keep their contents.
TEST_F(GpuOnHarshDevice, BuffersThatFindTheHostVisibleVideoHeapFullTakeTheNextType) {
  enable({{"PENDRAVEL_HARSH_MEMORY", "discrete"}, {"PENDRAVEL_HARSH_BAR_HEAP_MIB", "1"}});
  ASSERT_NE(device_, nullptr);
  // Three buffers of 512 KiB: the first fits the 1 MiB heap, the next ones do not.
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  std::vector<uint32_t> words(128 * 1024, 7);
  for (int i = 0; i < 3; ++i) {
    auto buffer = device_->create_buffer_init(
        {"Big", std::as_bytes(std::span(words)), gpu::BufferUsage::Vertex});
    ASSERT_TRUE(buffer) << i << ": " << buffer.error();
    buffers.push_back(*buffer);
  }
  // Textures and staging memory live beside them, and the device draws.
  gpu::TextureDescriptor desc;
  desc.label = "Upload";
  desc.size = {64, 64, 1};
  desc.usage =
      gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc | gpu::TextureUsage::TextureBinding;
  auto texture = device_->create_texture(desc);
  ASSERT_TRUE(texture) << texture.error();
  std::vector<std::byte> data(64 * 64 * 4, std::byte{9});
  ASSERT_TRUE(queue_->write_texture({*texture}, data, {0, 64 * 4, 64}, desc.size));
  auto pixels = read(**texture);
  EXPECT_EQ(texel(pixels, 64, 63, 63), "9,9,9,9");
  expect_clear();
}

}  // namespace
}  // namespace pendravel::testing
