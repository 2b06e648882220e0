// The turning bands of the built-in face drawn over their ring covers, on the machine's driver
// (Mesa's CPU driver here), offscreen: one 1920x1080 frame (the clear, then each band's quad
// through the Dynamic pipeline, as the clock renderer draws it) with each band scissored to its
// one box (strips 1) or drawn once per rect of ring_cover(strips). The bands are those of the
// face prepared at 1920x1080 (972x972 pictures over the layer quad): the outer one alone
// (rings 1) or all three (rings 3). Strips 0 is the clear alone.
//
// Each frame is recorded, submitted and waited for. Real time is the frame from its first
// command to the finished GPU work: on a CPU driver, the GPU time. Process CPU time holds the
// driver's threads. Counters per frame: record_us (recording the pass, ring_cover included),
// gpu_ms (submit to idle), draws, and pixels (the scissored pixels of all draws).
// Also the cover's own cost, and find_ink_ring's for each band (at preparation).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_gpu.h"
#include "builtin_face.h"
#include "metadata/parser.h"
#include "renderer/ink_box.h"
#include "renderer/pipelines.h"
#include "renderer/ring_cover.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/layers.h"
#include "renderer/svg/renderer.h"
#include "renderer/svg/restyle.h"
#include "svg/raster.h"

namespace gpu = pendravel::platform::gpu;
namespace renderer = pendravel::renderer;
namespace csvg = pendravel::renderer::svg;
namespace raster = pendravel::svg;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kTargetWidth = 1728, kTargetHeight = 972;

csvg::PixelSize fitted_size() {
  const auto tree = raster::parse_svg(pendravel::windows::BUILTIN_FACE_SVG).value();
  return csvg::fit_size(tree.width(), tree.height(), kTargetWidth, kTargetHeight);
}

using Gpu = ::pendravel::bench::BenchGpu;
Gpu& shared_gpu() { return ::pendravel::bench::bench_gpu(); }

// One turning picture of the built-in face on the GPU, with what its draws need each frame.
struct Band {
  std::string id;
  renderer::TextureBinding texture;
  std::shared_ptr<gpu::BindGroup> transform;
  float pivot_u = 0.5f, pivot_v = 0.5f, aspect = 1;
  renderer::InkRing radii;
  std::vector<std::uint8_t> pixels;
};

// The built-in face as the clock renderer prepares it at 1920x1080: a target of 0.9 of the
// window, the drawing fitted into it (972x972), each turning element drawn at that size.
std::vector<Band>& bands() {
  static std::vector<Band> made = [] {
    Gpu& g = shared_gpu();
    auto face = pendravel::metadata::parse_metadata(pendravel::windows::BUILTIN_FACE_SVG, {});
    auto tree = raster::parse_svg(pendravel::windows::BUILTIN_FACE_SVG);
    if (!face || !tree) {
      std::fprintf(stderr, "the built-in face does not parse\n");
      std::exit(1);
    }
    std::vector<Band> out;
    float angle = 17;
    for (const auto& element : face->elements) {
      const auto* rotate = element.transform.as_rotate();
      if (!rotate) continue;
      auto picture = raster::render_element(*tree, element.id, kTargetWidth, kTargetHeight);
      if (!picture) {
        std::fprintf(stderr, "%s\n", picture.error().c_str());
        std::exit(1);
      }
      Band band;
      band.id = element.id;
      band.texture = renderer::try_create_texture_bind_group(*g.device, *g.queue, *picture, "Band",
                                                             renderer::find_ink_box(*picture))
                         .value();
      if (rotate->center) {
        band.pivot_u = rotate->center->x / tree->width();
        band.pivot_v = rotate->center->y / tree->height();
      }
      band.aspect = static_cast<float>(picture->width()) / static_cast<float>(picture->height());
      band.pixels.assign(picture->data().begin(), picture->data().end());
      band.radii =
          renderer::find_ink_ring(picture->width(), picture->height(), band.pixels,
                                  band.texture.ink, band.pivot_u, band.pivot_v, band.aspect);
      gpu::BufferDescriptor desc;
      desc.label = "Band Transform";
      desc.size = renderer::kTransformUniformSize;
      desc.usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst;
      auto buffer = g.device->create_buffer(desc).value();
      const auto bytes =
          csvg::element::rotate_transform_uniform(angle, {band.pivot_u, band.pivot_v}, band.aspect);
      (void)g.queue->write_buffer(*buffer, 0, bytes);
      angle += 101;
      band.transform = g.device
                           ->create_bind_group({"Band Transform Bind Group",
                                                g.pipelines->transform_layout,
                                                {{0, gpu::BufferBinding{buffer}}}})
                           .value();
      std::fprintf(stderr, "%s: %ux%u, ink from %.4f to %.4f of its height\n", band.id.c_str(),
                   picture->width(), picture->height(), band.radii.nearest, band.radii.farthest);
      out.push_back(std::move(band));
    }
    // Outer first.
    std::sort(out.begin(), out.end(),
              [](const Band& a, const Band& b) { return a.radii.farthest > b.radii.farthest; });
    const csvg::PixelSize fitted = fitted_size();
    csvg::write_layer_quad(*g.queue, *g.pipelines, fitted, {kWidth, kHeight});
    g.device->wait_idle();
    return out;
  }();
  return made;
}

void BM_RingFrame(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const auto strips = static_cast<std::uint32_t>(state.range(0));
  const auto ring_count = static_cast<std::size_t>(state.range(1));
  std::vector<Band>& all = bands();
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {kWidth, kHeight, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto frame = g.device->create_texture(desc).value();
  auto view = frame->create_view().value();
  const renderer::QuadRect quad = csvg::layer_quad_rect(fitted_size(), {kWidth, kHeight});

  double record_us = 0, gpu_ms = 0;
  std::uint64_t draws = 0, pixels = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto encoder = g.device->create_command_encoder({"SvgClock Render Encoder"}).value();
    {
      auto pass = encoder->begin_render_pass(
          {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, {0.008, 0.008, 0.01, 1}}}});
      pass.set_vertex_buffer(0, g.pipelines->vertex_buffer);
      pass.set_index_buffer(g.pipelines->index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(g.pipelines->dynamic_pipeline);
      for (std::size_t i = 0; strips > 0 && i < ring_count; ++i) {
        const Band& band = all[i];
        const renderer::ScissorRect box = renderer::ink_scissor(
            renderer::swept_ink_box(band.texture.ink, band.pivot_u, band.pivot_v, band.aspect),
            quad, kWidth, kHeight);
        const std::vector<renderer::ScissorRect> rects = renderer::ring_cover(
            renderer::ring_in_target(band.radii, band.pivot_u, band.pivot_v, band.aspect, quad),
            box, strips);
        pass.set_bind_group(0, band.texture.bind_group);
        pass.set_bind_group(1, band.transform, {0u});
        for (const renderer::ScissorRect& r : rects) {
          pass.set_scissor_rect(r.x, r.y, r.width, r.height);
          pass.draw_indexed(6, 1, 0, 0, 0);
          ++draws;
          pixels += std::uint64_t{r.width} * r.height;
        }
      }
    }
    auto commands = encoder->finish();
    const auto recorded = Clock::now();
    if (!commands || !g.queue->submit(*commands)) {
      state.SkipWithError("frame failed");
      break;
    }
    g.device->wait_idle();
    const auto done = Clock::now();
    record_us += std::chrono::duration<double, std::micro>(recorded - started).count();
    gpu_ms += std::chrono::duration<double, std::milli>(done - recorded).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["record_us"] = record_us / n;
  state.counters["gpu_ms"] = gpu_ms / n;
  state.counters["draws"] = static_cast<double>(draws) / n;
  state.counters["pixels"] = static_cast<double>(pixels) / n;
}
// Process CPU time: the driver's rendering threads included.
BENCHMARK(BM_RingFrame)
    ->ArgNames({"strips", "rings"})
    ->ArgsProduct({{0, 1, 2, 4, 8, 12, 16, 24, 32, 48, 64}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The cost of a draw apart from its pixels: the frame of the clear and `draws` draws of the
// outer band's quad, each scissored to a 4x4 rect of its ink (a rect of its own each, so that
// no pixel is drawn twice), against the clear alone (draws 0).
void BM_DrawCost(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const auto draw_count = static_cast<std::uint32_t>(state.range(0));
  const Band& band = bands()[0];
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {kWidth, kHeight, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto frame = g.device->create_texture(desc).value();
  auto view = frame->create_view().value();
  for (auto _ : state) {
    auto encoder = g.device->create_command_encoder({"SvgClock Render Encoder"}).value();
    {
      auto pass = encoder->begin_render_pass(
          {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, {0.008, 0.008, 0.01, 1}}}});
      pass.set_vertex_buffer(0, g.pipelines->vertex_buffer);
      pass.set_index_buffer(g.pipelines->index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(g.pipelines->dynamic_pipeline);
      pass.set_bind_group(0, band.texture.bind_group);
      pass.set_bind_group(1, band.transform, {0u});
      for (std::uint32_t i = 0; i < draw_count; ++i) {
        // Along the band's left side, 4 pixels apart.
        pass.set_scissor_rect(480 + (i % 8) * 4, 300 + (i / 8) * 4, 4, 4);
        pass.draw_indexed(6, 1, 0, 0, 0);
      }
    }
    auto commands = encoder->finish();
    if (!commands || !g.queue->submit(*commands)) {
      state.SkipWithError("frame failed");
      break;
    }
    g.device->wait_idle();
  }
}
BENCHMARK(BM_DrawCost)
    ->Arg(0)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The cover alone, as a frame computes it for each band.
void BM_RingCover(benchmark::State& state) {
  const auto strips = static_cast<std::uint32_t>(state.range(0));
  const renderer::QuadRect quad = csvg::layer_quad_rect(fitted_size(), {kWidth, kHeight});
  const Band& band = bands()[0];
  for (auto _ : state) {
    const renderer::ScissorRect box = renderer::ink_scissor(
        renderer::swept_ink_box(band.texture.ink, band.pivot_u, band.pivot_v, band.aspect), quad,
        kWidth, kHeight);
    auto rects = renderer::ring_cover(
        renderer::ring_in_target(band.radii, band.pivot_u, band.pivot_v, band.aspect, quad), box,
        strips);
    benchmark::DoNotOptimize(rects);
  }
}
BENCHMARK(BM_RingCover)->Arg(8)->Arg(32);

// The nearest ink of each band, found texel by texel at preparation.
void BM_FindInkRing(benchmark::State& state) {
  const Band& band = bands()[static_cast<std::size_t>(state.range(0))];
  const std::uint32_t width = band.texture.texture->width();
  const std::uint32_t height = band.texture.texture->height();
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer::find_ink_ring(width, height, band.pixels, band.texture.ink,
                                                     band.pivot_u, band.pivot_v, band.aspect));
  }
}
BENCHMARK(BM_FindInkRing)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
