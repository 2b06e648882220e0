#pragma once

// Element renderers on the real driver (validation on, any message fails the test): a pipeline
// set for an rgba8unorm target, preparation contexts, and a frame drawn offscreen the way the
// clock draws its elements, read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/parser.h"
#include "platform/gpu/gpu_fixture.h"
#include "renderer/pipelines.h"
#include "renderer/svg/element/element_renderer.h"

namespace pendravel::renderer::svg::element {

class ElementTest : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    pipelines_ = create_pipelines(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  }
  void TearDown() override {
    pipelines_.reset();
    GpuTest::TearDown();
  }

  // A context for a window of width x height in which the drawing fills the window (target and
  // fitted sizes are the window's unless given).
  PreparationContext context(std::string_view svg, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fitted_width = 0, std::uint32_t fitted_height = 0,
                             std::uint32_t target_width = 0, std::uint32_t target_height = 0) {
    auto made = PreparationContext::create(
        device_, queue_, pipelines_, std::string(svg), width, height,
        target_width ? target_width : width, target_height ? target_height : height,
        fitted_width ? fitted_width : width, fitted_height ? fitted_height : height);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  // Draws the renderers as the clock does, over the shared quad (the whole window), into a
  // transparent width x height target, and reads it back (RGBA bytes).
  std::vector<std::uint8_t> render(const std::vector<const ElementRenderer*>& renderers,
                                   std::uint32_t width, std::uint32_t height,
                                   const ClockTime& time = {}) {
    auto texture = target(width, height);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Test Encoder"});
    {
      auto pass =
          encoder->begin_render_pass({"Test Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 0}}}});
      for (const ElementRenderer* renderer : renderers) {
        pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
        pass.set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
        pass.set_pipeline(renderer->rotates() ? pipelines_->dynamic_pipeline
                                              : pipelines_->static_pipeline);
        renderer->draw(pass, time);
      }
    }
    auto commands = encoder->finish();
    EXPECT_TRUE(commands) << commands.error();
    if (!commands) return {};
    EXPECT_TRUE(queue_->submit(*commands));
    return read(*texture);
  }

  // A formula of no options, compiled as a face's value.
  static metadata::ValueExpression formula(std::string_view text) {
    auto compiled = metadata::compile_face_value(text, {});
    EXPECT_TRUE(compiled) << compiled.error();
    return *compiled;
  }

  static std::uint8_t alpha(std::span<const std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t x, std::uint32_t y) {
    return pixels[(std::size_t{y} * width + x) * 4 + 3];
  }

  std::shared_ptr<PipelineSet> pipelines_;
};

}  // namespace pendravel::renderer::svg::element
