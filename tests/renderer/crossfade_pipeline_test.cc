// The cross-fade pipeline laying an old frame over a new one, offscreen on the real driver.

#include "renderer/crossfade_pipeline.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/gpu/gpu_fixture.h"

namespace pendravel::renderer {
namespace {

namespace gpu = platform::gpu;
using testing::texel;

// The fixture provides device_, queue_, target() and read(), which the tests use to render
// offscreen and read the pixels back.
class CrossfadePipelineTest : public testing::GpuTest {};

TEST_F(CrossfadePipelineTest, BlendsTheOldFrameTexelByTexelByItsOpacity) {
  constexpr uint32_t kWidth = 32, kHeight = 32;
  auto crossfade = create_crossfade_pipeline(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  EXPECT_EQ(crossfade.pipeline->label(), "Crossfade Pipeline");
  EXPECT_EQ(crossfade.layout->label(), "Crossfade Layout");

  // The old frame: opaque, every texel different, (x * 8, y * 8, 128, 255).
  gpu::TextureDescriptor desc;
  desc.label = "Crossfade Old Frame";
  desc.size = {kWidth, kHeight, 1};
  // CopyDst lets write_texture fill the texture, and TextureBinding lets the pipeline sample it.
  desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment |
               gpu::TextureUsage::CopyDst;
  auto old_frame = *device_->create_texture(desc);
  std::vector<std::byte> texels;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int v : {int(x * 8), int(y * 8), 128, 255}) texels.push_back(std::byte(v));
    }
  }
  // Rows are packed tightly, so each row is kWidth * 4 = 128 bytes.
  ASSERT_TRUE(queue_->write_texture({old_frame}, texels, {0, kWidth * 4, kHeight}, desc.size));
  auto old_view = *old_frame->create_view();

  struct Case {
    float opacity;
    std::string at_10_20, at_31_0;
  };
  // Each expected texel is the old frame blended over blue by opacity. At 0.25, texel (10,20) is
  // (80,160,128,255) over (0,0,255,255), which gives 0.25*80=20, 0.25*160=40, and
  // 0.25*128+0.75*255=223.25, stored as 223; alpha stays 255. At (31,0), red is 0.25*248=62.
  // Opacity 1 shows the old frame unchanged, and opacity 0 leaves the blue.
  for (const Case& c :
       {Case{1.0f, "80,160,128,255", "248,0,128,255"}, Case{0.25f, "20,40,223,255", "62,0,223,255"},
        Case{0.0f, "0,0,255,255", "0,0,255,255"}}) {
    SCOPED_TRACE(c.opacity);
    // The opacity is repeated in all four floats, which fills the 16-byte uniform buffer the bind
    // group points at.
    std::array<float, 4> opacity = {c.opacity, c.opacity, c.opacity, c.opacity};
    auto buffer =
        *device_->create_buffer_init({"Crossfade Opacity", std::as_bytes(std::span(opacity)),
                                      gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    auto group = *device_->create_bind_group({"Crossfade Bind Group",
                                              crossfade.layout,
                                              {{0, old_view}, {1, gpu::BufferBinding{buffer}}}});
    // The new frame is opaque blue; the old one is laid over it without a clear.
    auto frame = target(kWidth, kHeight);
    auto view = *frame->create_view();
    auto encoder = *device_->create_command_encoder({"SvgClock Render Encoder"});
    // This first pass only clears to blue and ends at once. The crossfade pass then loads that
    // result, so the old frame is blended over the new one instead of over a cleared target.
    encoder->begin_render_pass({"New", {{view, gpu::LoadOp::Clear, {0, 0, 1, 1}}}}).end();
    {
      auto pass =
          encoder->begin_render_pass({"Crossfade Render Pass", {{view, gpu::LoadOp::Load}}});
      pass.set_pipeline(crossfade.pipeline);
      pass.set_bind_group(0, group);
      // Three vertices are drawn with no vertex buffer bound, and the test expects them to cover
      // every pixel of the target.
      pass.draw(3);
    }
    auto commands = encoder->finish();
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_->submit(*commands));
    auto pixels = read(*frame);
    // Window pixel (10.5, 20.5) takes the old frame's texel (10, 20).
    EXPECT_EQ(texel(pixels, kWidth, 10, 20), c.at_10_20);
    EXPECT_EQ(texel(pixels, kWidth, 31, 0), c.at_31_0);
  }
}

// A frame larger than the old one (a resize under way) reads no texel past the old frame's edge,
// on any device: beyond it the nearest edge texel shows, and within it every texel as before.
TEST_F(CrossfadePipelineTest, AFrameLargerThanTheOldOneReadsItsEdgeTexelsBeyondIt) {
  constexpr uint32_t kOld = 4, kFrame = 7;
  auto crossfade = create_crossfade_pipeline(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  gpu::TextureDescriptor desc;
  desc.label = "Crossfade Old Frame";
  desc.size = {kOld, kOld, 1};
  desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  auto old_frame = *device_->create_texture(desc);
  // (x * 40 + 10, y * 40 + 10, 0, 255).
  std::vector<std::byte> texels;
  for (uint32_t y = 0; y < kOld; ++y) {
    for (uint32_t x = 0; x < kOld; ++x) {
      for (int v : {int(x * 40 + 10), int(y * 40 + 10), 0, 255}) texels.push_back(std::byte(v));
    }
  }
  ASSERT_TRUE(queue_->write_texture({old_frame}, texels, {0, kOld * 4, kOld}, desc.size));
  std::array<float, 4> opacity = {1, 1, 1, 1};
  auto buffer = *device_->create_buffer_init(
      {"Crossfade Opacity", std::as_bytes(std::span(opacity)), gpu::BufferUsage::Uniform});
  auto group = *device_->create_bind_group(
      {"Crossfade Bind Group",
       crossfade.layout,
       {{0, *old_frame->create_view()}, {1, gpu::BufferBinding{buffer}}}});
  auto frame = target(kFrame, kFrame);
  auto view = *frame->create_view();
  auto encoder = *device_->create_command_encoder({"SvgClock Render Encoder"});
  {
    auto pass = encoder->begin_render_pass(
        {"Crossfade Render Pass", {{view, gpu::LoadOp::Clear, {0, 0, 1, 1}}}});
    pass.set_pipeline(crossfade.pipeline);
    pass.set_bind_group(0, group);
    pass.draw(3);
  }
  auto commands = encoder->finish();
  ASSERT_TRUE(commands) << commands.error();
  ASSERT_TRUE(queue_->submit(*commands));
  auto pixels = read(*frame);
  for (uint32_t y = 0; y < kFrame; ++y) {
    for (uint32_t x = 0; x < kFrame; ++x) {
      // For example, frame pixel (6,5) clamps to old texel (3,3), so the expected value is
      // 130,130,0,255.
      const uint32_t ox = std::min(x, kOld - 1), oy = std::min(y, kOld - 1);
      EXPECT_EQ(texel(pixels, kFrame, x, y), fmt::format("{},{},0,255", ox * 40 + 10, oy * 40 + 10))
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace pendravel::renderer
