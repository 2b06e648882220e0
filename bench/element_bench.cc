// Element renderers and the loading indicator on the machine's driver (Mesa's CPU driver here):
// - create_element_renderers for the built-in face at 1920x1080 and 3840x2160 (size factor
//   0.9), beside the same render_element calls and uploads alone, so that the difference is
//   what the renderer layer adds (the badge, the buffers and bind groups, the logging);
// - the CPU time of one frame's update and draw recording for the built-in face's three rotate
//   elements and the badge (manual time: the GPU's work on the frame is not counted);
// - one loading-indicator frame at 1920x1080 offscreen (rasterising, upload, pass, until the
//   GPU has finished), beside render_svg of the same text at the same size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "builtin_face.h"
#include "metadata/parser.h"
#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/layers.h"
#include "renderer/svg/loading.h"
#include "svg/raster.h"

namespace gpu = pendravel::platform::gpu;
namespace renderer = pendravel::renderer;
namespace element = pendravel::renderer::svg::element;
namespace raster = pendravel::svg;

namespace {

using Clock = std::chrono::steady_clock;

struct Gpu {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<renderer::PipelineSet> pipelines;
};

Gpu& shared_gpu() {
  static Gpu g = [] {
    auto instance = gpu::Instance::create();
    auto adapter = instance->request_adapter({});
    if (!adapter) {
      std::fprintf(stderr, "no adapter: %s\n", adapter.error().c_str());
      std::exit(1);
    }
    auto dq = (*adapter)->request_device({});
    if (!dq) {
      std::fprintf(stderr, "no device: %s\n", dq.error().c_str());
      std::exit(1);
    }
    auto pipelines = renderer::create_pipelines(*dq->device, gpu::TextureFormat::Bgra8Unorm);
    return Gpu{dq->device, dq->queue, pipelines};
  }();
  return g;
}

const std::vector<pendravel::metadata::ClockElement>& builtin_elements() {
  static const auto elements = [] {
    auto face = pendravel::metadata::parse_metadata(pendravel::windows::BUILTIN_FACE_SVG, {});
    if (!face) {
      std::fprintf(stderr, "%s\n", face.error().c_str());
      std::exit(1);
    }
    return face->elements;
  }();
  return elements;
}

struct Sizes {
  uint32_t window_width, window_height, target_width, target_height, fitted_width, fitted_height;
};

// The window's size, the target at the size factor 0.9, the square face fitted into it.
Sizes sizes_for(uint32_t width, uint32_t height) {
  const uint32_t target_width = static_cast<uint32_t>(width * 0.9);
  const uint32_t target_height = static_cast<uint32_t>(height * 0.9);
  auto fitted = pendravel::renderer::svg::fit_size(515, 515, target_width, target_height);
  return {width, height, target_width, target_height, fitted.width, fitted.height};
}

void BM_CreateElementRenderers(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const Sizes s = sizes_for(state.range(0), state.range(1));
  for (auto _ : state) {
    auto renderers = element::create_element_renderers(
        g.device, g.queue, g.pipelines, pendravel::windows::BUILTIN_FACE_SVG, builtin_elements(),
        s.window_width, s.window_height, s.target_width, s.target_height, s.fitted_width,
        s.fitted_height);
    if (!renderers) state.SkipWithError(renderers.error().c_str());
    g.device->wait_idle();
    benchmark::DoNotOptimize(renderers);
  }
}
BENCHMARK(BM_CreateElementRenderers)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The same parse, render_element calls and uploads, without the renderers around them.
void BM_RasterAndUploadAlone(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const Sizes s = sizes_for(state.range(0), state.range(1));
  for (auto _ : state) {
    auto tree = raster::parse_svg(pendravel::windows::BUILTIN_FACE_SVG);
    std::vector<renderer::TextureBinding> textures;
    for (const auto& e : builtin_elements()) {
      auto picture = raster::render_element(*tree, e.id, s.target_width, s.target_height);
      textures.push_back(renderer::create_texture_bind_group(*g.device, *g.queue, *picture, "Up"));
    }
    g.device->wait_idle();
    benchmark::DoNotOptimize(textures);
  }
}
BENCHMARK(BM_RasterAndUploadAlone)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// One frame's update of every renderer and the recording of their draws into an open pass,
// timed by hand; the pass's creation, the submit and the GPU's work are left out.
void BM_FrameUpdateAndDraw(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const Sizes s = sizes_for(1920, 1080);
  auto renderers = element::create_element_renderers(
      g.device, g.queue, g.pipelines, pendravel::windows::BUILTIN_FACE_SVG, builtin_elements(),
      s.window_width, s.window_height, s.target_width, s.target_height, s.fitted_width,
      s.fitted_height);
  if (!renderers) {
    state.SkipWithError(renderers.error().c_str());
    return;
  }
  gpu::TextureDescriptor desc;
  desc.label = "Bench Target";
  desc.size = {1920, 1080, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto target = *g.device->create_texture(desc);
  auto view = *target->create_view();
  pendravel::ClockTime time{10, 8, 0, 0};
  for (auto _ : state) {
    time.second = (time.second + 1) % 60;
    auto encoder = *g.device->create_command_encoder({"Bench Encoder"});
    Clock::duration spent{};
    {
      auto pass = encoder->begin_render_pass({"SvgClock Render Pass", {{view}}});
      const auto started = Clock::now();
      for (auto& r : *renderers) r->update(*g.queue, time);
      for (auto& r : *renderers) {
        pass.set_vertex_buffer(0, g.pipelines->vertex_buffer);
        pass.set_pipeline(r->rotates() ? g.pipelines->dynamic_pipeline
                                       : g.pipelines->static_pipeline);
        r->draw(pass, time);
      }
      spent = Clock::now() - started;
    }
    auto commands = encoder->finish();
    if (!commands || !g.queue->submit(*commands)) state.SkipWithError("frame failed");
    g.device->wait_idle();
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
}
BENCHMARK(BM_FrameUpdateAndDraw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_LoadingFrame(benchmark::State& state) {
  Gpu& g = shared_gpu();
  gpu::TextureDescriptor desc;
  desc.label = "Bench Frame";
  desc.size = {1920, 1080, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto target = *g.device->create_texture(desc);
  auto view = *target->create_view();
  auto indicator = renderer::svg::LoadingIndicator::create(g.device, g.queue, nullptr, g.pipelines,
                                                           {1920, 1080});
  std::chrono::nanoseconds elapsed{std::chrono::milliseconds(700)};
  for (auto _ : state) {
    elapsed += std::chrono::milliseconds(16);
    if (!renderer::svg::draw_loading_frame(indicator, view, elapsed)) {
      state.SkipWithError("frame failed");
    }
    g.device->wait_idle();
  }
}
BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LoadingRenderSvgAlone(benchmark::State& state) {
  std::chrono::nanoseconds elapsed{std::chrono::milliseconds(700)};
  for (auto _ : state) {
    elapsed += std::chrono::milliseconds(16);
    auto picture = raster::render_svg(
        renderer::svg::loading_svg(renderer::svg::loading_angle(elapsed)), 1920, 1080);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_LoadingRenderSvgAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
