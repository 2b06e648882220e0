// The pipeline set drawn offscreen on the real driver, pixels read back.

#include "renderer/pipelines.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/gpu/gpu_fixture.h"

namespace pendravel::renderer {
namespace {

using testing::texel;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  PictureRef ref() const { return {width, height, pixels}; }
};

// A picture whose every texel differs: (x * 20, y * 40, 200, 255), opaque.
Picture gradient(uint32_t width, uint32_t height) {
  Picture p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      p.pixels.insert(p.pixels.end(),
                      {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 40), 200, 255});
    }
  }
  return p;
}

// Top half red, bottom half blue, opaque.
Picture halves(uint32_t width, uint32_t height) {
  Picture p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (y < height / 2) {
        p.pixels.insert(p.pixels.end(), {255, 0, 0, 255});
      } else {
        p.pixels.insert(p.pixels.end(), {0, 0, 255, 255});
      }
    }
  }
  return p;
}

Picture solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> color) {
  Picture p{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i)
    p.pixels.insert(p.pixels.end(), color.begin(), color.end());
  return p;
}

// One letter per pixel: R red, B blue, T transparent, ? anything else; rows split by '/'.
std::string classify(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  std::string out;
  for (uint32_t y = 0; y < height; ++y) {
    if (y) out += '/';
    for (uint32_t x = 0; x < width; ++x) {
      std::string t = texel(pixels, width, x, y);
      out += t == "255,0,0,255" ? 'R' : t == "0,0,255,255" ? 'B' : t == "0,0,0,0" ? 'T' : '?';
    }
  }
  return out;
}

// The upload of a picture the device takes; a refusal fails the test (value() throws).
template <class P>
TextureBinding upload(gpu::Device& device, gpu::Queue& queue, const P& picture,
                      std::string_view label) {
  return try_create_texture_bind_group(device, queue, picture, label, InkBox{}).value();
}

class PipelinesTest : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    pipelines_ = create_pipelines(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  }
  void TearDown() override {
    pipelines_.reset();
    GpuTest::TearDown();
  }

  // A uniform buffer with `bytes` and a bind group of `layout` over it.
  std::shared_ptr<gpu::BindGroup> uniform(const std::shared_ptr<gpu::BindGroupLayout>& layout,
                                          std::span<const float> values) {
    auto buffer = *device_->create_buffer_init(
        {"Uniform", std::as_bytes(values), gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    return *device_->create_bind_group(
        {"Uniform Group", layout, {{0, gpu::BufferBinding{buffer}}}});
  }

  struct Draw {
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::vector<std::pair<std::shared_ptr<gpu::BindGroup>, std::vector<uint32_t>>> groups;
  };

  // Clears a width x height target to transparent, runs the draws on the shared quad, reads back.
  std::vector<uint8_t> render(uint32_t width, uint32_t height, const std::vector<Draw>& draws) {
    auto texture = target(width, height);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Test Encoder"});
    {
      auto pass =
          encoder->begin_render_pass({"Test Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 0}}}});
      pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
      pass.set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
      for (const Draw& d : draws) {
        pass.set_pipeline(d.pipeline);
        for (size_t i = 0; i < d.groups.size(); ++i) {
          pass.set_bind_group(static_cast<uint32_t>(i), d.groups[i].first, d.groups[i].second);
        }
        pass.draw_indexed(6);
      }
    }
    auto commands = encoder->finish();
    EXPECT_TRUE(commands) << commands.error();
    if (!commands) return {};
    EXPECT_TRUE(queue_->submit(*commands));
    return read(*texture);
  }

  // The rotate renderer's transform uniform for an angle in degrees.
  std::array<float, 20> transform(float degrees, float pivot_x, float pivot_y, float aspect) {
    float a = degrees * -0.017453292f;
    float c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, pivot_x, pivot_y, aspect, 0};
  }

  std::shared_ptr<PipelineSet> pipelines_;
};

TEST_F(PipelinesTest, MakesTheSetWithItsLabels) {
  const PipelineSet& p = *pipelines_;
  EXPECT_EQ(p.static_pipeline->label() + "|" + p.dynamic_pipeline->label() + "|" +
                p.fade_pipeline.pipeline->label() + "|" + p.fade_pipeline.digits_layout->label() +
                "|" + p.fade_pipeline.uniform_layout->label() + "|" +
                p.fade_pipeline.sampler->label() + "|" + p.vertex_buffer->label() + "|" +
                p.index_buffer->label() + "|" + p.transform_layout->label(),
            "Static Pipeline|Dynamic Pipeline|Fade Pipeline|Fade Digits Layout|Fade Uniform "
            "Layout|Fade Sampler|Vertex Buffer|Index Buffer|transform_bind_group_layout");
  EXPECT_EQ(p.vertex_buffer->size(), 80u);
  EXPECT_EQ(p.index_buffer->size(), 12u);
}

TEST_F(PipelinesTest, StaticShowsThePictureUnchanged) {
  Picture picture = gradient(8, 4);
  auto binding = upload(*device_, *queue_, picture.ref(), "Layer");
  EXPECT_EQ(binding.texture->label(), "Layer");
  auto pixels = render(8, 4, {{pipelines_->static_pipeline, {{binding.bind_group, {}}}}});
  EXPECT_EQ(pixels, picture.pixels);
}

TEST_F(PipelinesTest, DynamicWithTheIdentityShowsWhatStaticShows) {
  Picture picture = gradient(8, 4);
  auto binding = upload(*device_, *queue_, picture.ref(), "Layer");
  auto still = render(8, 4, {{pipelines_->static_pipeline, {{binding.bind_group, {}}}}});
  struct Case {
    float degrees, pivot_x, pivot_y, aspect;
  };
  for (const Case& c : {Case{0, 0.5f, 0.5f, 2}, Case{0, 0.3f, 0.9f, 2}, Case{360, 0.5f, 0.5f, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " about " << c.pivot_x << "," << c.pivot_y);
    auto values = transform(c.degrees, c.pivot_x, c.pivot_y, c.aspect);
    auto group = uniform(pipelines_->transform_layout, values);
    auto turned =
        render(8, 4, {{pipelines_->dynamic_pipeline, {{binding.bind_group, {}}, {group, {0}}}}});
    EXPECT_EQ(turned, still);
  }
}

TEST_F(PipelinesTest, DynamicTurnsAWidePictureInSquareUnits) {
  // 16 x 8, red above blue, turned a quarter clockwise about its middle: red (what lay above)
  // lies to the right, the turned picture is 8 pixels wide, and what falls outside is clear.
  Picture picture = halves(16, 8);
  auto binding = upload(*device_, *queue_, picture.ref(), "Hand Texture");
  auto values = transform(90, 0.5f, 0.5f, 2.0f);
  auto group = uniform(pipelines_->transform_layout, values);
  auto pixels =
      render(16, 8, {{pipelines_->dynamic_pipeline, {{binding.bind_group, {}}, {group, {0}}}}});
  std::string row = "TTTTBBBBRRRRTTTT";
  EXPECT_EQ(classify(pixels, 16, 8), row + "/" + row + "/" + row + "/" + row + "/" + row + "/" +
                                         row + "/" + row + "/" + row);
}

TEST_F(PipelinesTest, FadeMixesTheTwoGlyphsByProgress) {
  // Old glyph red at (2, 2), new glyph blue at (8, 2), both 4 x 4, in a 16 x 8 window.
  const FadePipeline& fade = pipelines_->fade_pipeline;
  Picture red = solid(4, 4, {255, 0, 0, 255});
  Picture blue = solid(4, 4, {0, 0, 255, 255});
  auto from = upload(*device_, *queue_, red.ref(), "Glyph digit 0 Texture");
  auto to = upload(*device_, *queue_, blue.ref(), "Glyph digit 1 Texture");
  auto digits = *device_->create_bind_group(
      {"digit Fade 0 to 1", fade.digits_layout, {{0, from.view}, {1, to.view}, {2, fade.sampler}}});
  struct Case {
    float progress;
    std::string expected;
  };
  std::string empty = "TTTTTTTTTTTTTTTT";
  std::string old_only = "TTRRRRTTTTTTTTTT";
  std::string new_only = "TTTTTTTTBBBBTTTT";
  auto rows = [&](const std::string& middle) {
    return empty + "/" + empty + "/" + middle + "/" + middle + "/" + middle + "/" + middle + "/" +
           empty + "/" + empty;
  };
  for (const Case& c : {Case{0.0f, rows(old_only)}, Case{1.0f, rows(new_only)}}) {
    SCOPED_TRACE(c.progress);
    std::array<float, 12> values = {2, 2, 4, 4, 8, 2, 4, 4, c.progress, 0, 0, 0};
    auto group = uniform(fade.uniform_layout, values);
    auto pixels = render(16, 8, {{fade.pipeline, {{digits, {}}, {group, {0}}}}});
    EXPECT_EQ(classify(pixels, 16, 8), c.expected);
  }
}

TEST_F(PipelinesTest, TextureBindGroupsShareOneLayoutAndSamplerAndBothBindToStatic) {
  Picture red = solid(2, 2, {255, 0, 0, 255});
  // A rasterised picture of 1 x 1 pixel: 4 bytes per row.
  auto dot = svg::Pixmap::create(1, 1);
  ASSERT_TRUE(dot);
  dot->fill(0, 0, 255, 255);
  auto first = upload(*device_, *queue_, red.ref(), "Layer");
  auto second = upload(*device_, *queue_, *dot, "Badge Texture");
  // One layout for every picture of the device (a device may allow as few as 4000 samplers).
  EXPECT_EQ(first.bind_group->layout(), second.bind_group->layout());
  EXPECT_EQ(first.bind_group->label(), "texture_bind_group");
  EXPECT_EQ(classify(render(4, 2, {{pipelines_->static_pipeline, {{first.bind_group, {}}}}}), 4, 2),
            "RRRR/RRRR");
  // The 1 x 1 picture, drawn over the first, covers the whole window.
  EXPECT_EQ(classify(render(4, 2,
                            {{pipelines_->static_pipeline, {{first.bind_group, {}}}},
                             {pipelines_->static_pipeline, {{second.bind_group, {}}}}}),
                     4, 2),
            "BBBB/BBBB");
}

// The bind group's sampler filters linearly and clamps to the edge: a 2 x 1 picture stretched over
// 8 pixels is pure at both ends and mixed between.
TEST_F(PipelinesTest, TextureBindGroupsSampleLinearlyClampedToTheEdge) {
  Picture red_blue{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  auto binding = upload(*device_, *queue_, red_blue.ref(), "Layer");
  EXPECT_EQ(
      classify(render(8, 1, {{pipelines_->static_pipeline, {{binding.bind_group, {}}}}}), 8, 1),
      "RR????BB");
}

// A side the device refuses is an error for callers that can fall back; the limit itself uploads.
TEST_F(PipelinesTest, APictureOfASizeTheDeviceRefusesIsAnError) {
  struct Case {
    uint32_t width, height;
    std::string expected;
  };
  for (const Case& c : {
           Case{8193, 1, "Texture 'Glyph 0 Texture': width 8193 is not in 1..=8192"},
           Case{1, 9000, "Texture 'Glyph 0 Texture': height 9000 is not in 1..=8192"},
           Case{0, 4, "Texture 'Glyph 0 Texture': width 0 is not in 1..=8192"},
           Case{8192, 1, "ok 8192x1"},
       }) {
    SCOPED_TRACE(c.expected);
    Picture p = solid(c.width, c.height, {255, 0, 0, 255});
    auto binding =
        try_create_texture_bind_group(*device_, *queue_, p.ref(), "Glyph 0 Texture", InkBox{});
    EXPECT_EQ(binding ? fmt::format("ok {}x{}", binding->texture->size().width,
                                    binding->texture->size().height)
                      : binding.error(),
              c.expected);
  }
}

// Element renderers upload their pictures on worker threads while the event-loop thread draws.
TEST_F(PipelinesTest, TexturesMadeOnFourWorkersWhileTheMainThreadDraws) {
  std::mutex mutex;
  std::vector<std::pair<TextureBinding, std::string>> made;  // with its colour
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        uint8_t red = static_cast<uint8_t>(w * 60), green = static_cast<uint8_t>(i * 20);
        Picture p = solid(8, 8, {red, green, 0, 255});
        auto binding = upload(*device_, *queue_, p.ref(), "Sprite Texture");
        std::lock_guard lock(mutex);
        made.emplace_back(std::move(binding), fmt::format("{},{},0,255", red, green));
      }
    });
  }
  size_t drawn = 0;
  for (int frame = 0; drawn < 40; ++frame) {
    std::vector<std::pair<TextureBinding, std::string>> available;
    {
      std::lock_guard lock(mutex);
      available = made;
    }
    std::vector<Draw> draws;
    for (const auto& [b, color] : available) {
      draws.push_back({pipelines_->static_pipeline, {{b.bind_group, {}}}});
    }
    auto pixels = render(8, 8, draws);
    // The last picture drawn covers the target.
    if (!available.empty()) EXPECT_EQ(texel(pixels, 8, 3, 3), available.back().second);
    drawn = available.size();
  }
  for (auto& t : workers) t.join();
}

}  // namespace
}  // namespace pendravel::renderer
