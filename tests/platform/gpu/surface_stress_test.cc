// A window's swapchain recreated again and again while other threads upload pictures and draw:
// the teardown of swapchains, their present semaphores and old swapchains must wait for the
// presentation engine (validation on: any message fails). Worth running with every core busy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/surface_fixture.h"

namespace pendravel::testing {
namespace {

// One window-covering triangle showing a picture.
constexpr std::string_view kPictureWgsl = R"(
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> VertexOutput {
    var out: VertexOutput;
    let x = f32((i << 1u) & 2u);
    let y = f32(i & 2u);
    out.position = vec4<f32>(x * 2.0 - 1.0, y * 2.0 - 1.0, 0.0, 1.0);
    out.uv = vec2<f32>(x, y);
    return out;
}

@group(0) @binding(0)
var t_picture: texture_2d<f32>;
@group(0) @binding(1)
var t_sampler: sampler;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(t_picture, t_sampler, in.uv);
}
)";

constexpr int kPresents = 300;
constexpr int kWorkers = 3;

struct Size {
  uint32_t width;
  uint32_t height;
};
constexpr std::array<Size, 4> kSizes = {Size{320, 240}, Size{400, 300}, Size{256, 192},
                                        Size{480, 360}};
constexpr std::array<gpu::PresentMode, 3> kModes = {
    gpu::PresentMode::Immediate, gpu::PresentMode::Fifo, gpu::PresentMode::Mailbox};

class SurfaceStressTest : public SurfaceTest {
 protected:
  void SetUp() override {
    SurfaceTest::SetUp();
    if (HasFatalFailure()) return;
    auto module = device_->create_shader_module({"Picture Shader", std::string(kPictureWgsl)});
    ASSERT_TRUE(module) << module.error();
    auto layout = device_->create_bind_group_layout(
        {"Picture Layout",
         {{0, gpu::ShaderStages::Fragment, gpu::TextureBindingLayout{}},
          {1, gpu::ShaderStages::Fragment, gpu::SamplerBindingLayout{}}}});
    ASSERT_TRUE(layout) << layout.error();
    layout_ = *layout;
    auto sampler = device_->create_sampler({});
    ASSERT_TRUE(sampler) << sampler.error();
    sampler_ = *sampler;
    auto pipeline_layout = device_->create_pipeline_layout({"Picture Pipeline Layout", {layout_}});
    ASSERT_TRUE(pipeline_layout) << pipeline_layout.error();
    for (gpu::TextureFormat format :
         {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Bgra8Unorm}) {
      gpu::RenderPipelineDescriptor desc;
      desc.label = "Picture Pipeline";
      desc.layout = *pipeline_layout;
      desc.vertex.module = *module;
      desc.fragment = gpu::FragmentState{*module, "fs_main", {{format}}};
      auto pipeline = device_->create_render_pipeline(desc);
      ASSERT_TRUE(pipeline) << pipeline.error();
      (format == gpu::TextureFormat::Rgba8Unorm ? offscreen_pipeline_ : frame_pipeline_) =
          *pipeline;
    }
  }

  // A new picture of one colour, uploaded through the queue, and its bind group.
  Result<std::shared_ptr<gpu::BindGroup>> picture(std::array<uint8_t, 4> rgba) {
    gpu::TextureDescriptor desc;
    desc.label = "Stress Picture";
    desc.size = {16, 16, 1};
    desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
    auto texture = PENDRAVEL_TRY(device_->create_texture(desc));
    std::vector<std::byte> texels(16 * 16 * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::byte>(rgba[i % 4]);
    PENDRAVEL_TRY_VOID(queue_->write_texture({texture}, texels, {0, 16 * 4, 16}, desc.size));
    auto view = PENDRAVEL_TRY(texture->create_view());
    return device_->create_bind_group(
        {"Stress Picture Group", layout_, {{0, view}, {1, sampler_}}});
  }

  // Draws `group` over the whole of `view` and submits it.
  Result<void> draw(const std::shared_ptr<gpu::TextureView>& view,
                    const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                    const std::shared_ptr<gpu::BindGroup>& group) {
    auto encoder = PENDRAVEL_TRY(device_->create_command_encoder({"Stress Encoder"}));
    {
      auto pass =
          encoder->begin_render_pass({"Stress Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 1}}}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.draw(3);
    }
    auto commands = PENDRAVEL_TRY(encoder->finish());
    return queue_->submit(commands);
  }

  // A worker's round: a new picture drawn into a new offscreen target, now and then read back
  // and checked. Returns what went wrong, or nothing.
  std::string worker_round(int worker, int round) {
    std::array<uint8_t, 4> color = {static_cast<uint8_t>(40 * worker + 10),
                                    static_cast<uint8_t>(round % 256), 200, 255};
    auto group = picture(color);
    if (!group) return group.error();
    gpu::TextureDescriptor desc;
    desc.label = "Stress Target";
    desc.size = {32, 32, 1};
    desc.usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc;
    auto target = device_->create_texture(desc);
    if (!target) return target.error();
    auto view = (*target)->create_view();
    if (!view) return view.error();
    if (auto drawn = draw(*view, offscreen_pipeline_, *group); !drawn) return drawn.error();
    if (round % 4 != 0) return {};
    auto bytes = queue_->read_texture(**target);
    if (!bytes) return bytes.error();
    std::vector<uint8_t> pixels(bytes->size());
    std::memcpy(pixels.data(), bytes->data(), pixels.size());
    std::string expected = std::to_string(color[0]) + "," + std::to_string(color[1]) + "," +
                           std::to_string(color[2]) + "," + std::to_string(color[3]);
    std::string got = texel(pixels, 32, 16, 16);
    if (got != expected) return "read back " + got + ", drew " + expected;
    return {};
  }

  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::Sampler> sampler_;
  std::shared_ptr<gpu::RenderPipeline> offscreen_pipeline_;
  std::shared_ptr<gpu::RenderPipeline> frame_pipeline_;
};

TEST_F(SurfaceStressTest, SwapchainsRecreatedWhileWorkersUploadAndDraw) {
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));

  std::atomic<bool> stop{false};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::atomic<int> worker_rounds{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; !stop; ++round) {
        std::string failure = worker_round(w, round);
        ++worker_rounds;
        if (!failure.empty()) {
          std::lock_guard lock(failures_mutex);
          failures.push_back("worker " + std::to_string(w) + ": " + failure);
          return;
        }
      }
    });
  }

  // The main thread draws and presents; every so often the window changes size (the layer
  // recreates the swapchain by itself), is configured again with another present mode, holds
  // a frame across a resize or drops one unpresented.
  size_t size_index = 0;
  int presented = 0, refused = 0;
  std::string main_failure;
  for (int frame_number = 0; presented < kPresents && main_failure.empty(); ++frame_number) {
    if (frame_number % 20 == 19) {
      size_index = (size_index + 1) % kSizes.size();
      resize_window(kSizes[size_index].width, kSizes[size_index].height);
    }
    if (frame_number % 5 == 4) {
      // Right after a present: the old swapchain goes while the present may still wait.
      auto c = config(kSizes[size_index].width, kSizes[size_index].height);
      c.present_mode = kModes[(frame_number / 5) % kModes.size()];
      if (auto configured = surface_->configure(*device_, c); !configured) {
        main_failure = "configure: " + configured.error();
        break;
      }
    }
    auto frame = surface_->get_current_texture();
    if (!frame) {
      // Outdated or timed out: configure again and skip the frame, as the renderer does.
      if (frame.error() == gpu::SurfaceError::Lost || ++refused > kPresents) {
        main_failure = std::string(gpu::describe(frame.error()));
        break;
      }
      (void)surface_->configure(*device_,
                                config(kSizes[size_index].width, kSizes[size_index].height));
      continue;
    }
    if (frame_number % 15 == 7) continue;  // dropped: handed out again next time
    if (frame_number % 30 == 13) {
      size_index = (size_index + 1) % kSizes.size();
      resize_window(kSizes[size_index].width, kSizes[size_index].height);
    }
    auto group = picture({static_cast<uint8_t>(frame_number % 256), 128, 64, 255});
    if (!group) {
      main_failure = group.error();
      break;
    }
    auto view = frame->texture->create_view();
    if (!view) {
      main_failure = view.error();
      break;
    }
    if (auto drawn = draw(*view, frame_pipeline_, *group); !drawn) {
      main_failure = drawn.error();
      break;
    }
    frame->present();
    ++presented;
  }
  stop = true;
  for (auto& t : workers) t.join();

  EXPECT_EQ(main_failure, "");
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(presented, kPresents);
  EXPECT_GT(worker_rounds.load(), 0);

  // With the queue otherwise quiet, nothing submitted after a present covers its wait: each
  // swapchain goes right after its last present.
  for (int i = 0; i < 40; ++i) {
    auto frame = surface_->get_current_texture();
    ASSERT_TRUE(frame) << i << ": " << gpu::describe(frame.error());
    clear(*frame, {0, 0, 1, 1});
    frame->present();
    auto c = config(kSizes[size_index].width, kSizes[size_index].height);
    c.present_mode = kModes[i % kModes.size()];
    ASSERT_TRUE(surface_->configure(*device_, c));
  }
  // The swapchain follows the window to its last size.
  std::optional<gpu::Extent3d> last;
  for (int i = 0; i < 3; ++i) {
    auto frame = surface_->get_current_texture();
    ASSERT_TRUE(frame) << gpu::describe(frame.error());
    last = frame->texture->size();
    clear(*frame, {0, 1, 0, 1});
    frame->present();
  }
  EXPECT_EQ(last, (gpu::Extent3d{kSizes[size_index].width, kSizes[size_index].height, 1}));
}

}  // namespace
}  // namespace pendravel::testing
