// The SVG clock renderer with the built-in face on the machine's driver (Mesa's CPU driver
// here), in real windows of a private X server (run it under tests/support/with_xvfb), each
// beside its floor measured in the same run:
// - create_renderer to the first clock frame presented (preview pictures), at 1920x1080 and
//   3840x2160, beside the set-up's GPU work alone (context and pipelines) and the same
//   rasterisations and uploads alone (the preview layer, the three bands at full size, the
//   badge);
// - one steady frame (no job, no restyle), process CPU time with the driver's threads, with the
//   pixels its clear and its scissor rects hold and its draws, beside a bare frame of the same
//   quads drawn straight through the GPU layer, presented and offscreen;
// - a restyle at 1920x1080 (recolour, cut, rasterise, prepare) beside its parts timed alone;
// - one frame of a cross-fade at 1920x1080, presented;
// - the event-loop thread's share of a loading-indicator frame (draw_loading_frame into an
//   offscreen target) and of the full-size background's swap (upload_layers of its pictures,
//   as a frame does when they arrive), at 1920x1080 and 3840x2160, with the built-in face and
//   with a face whose layer is opaque. The GPU's own work is waited for outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "builtin_face.h"
#include "metadata/parser.h"
#include "platform/shell/event_loop.h"
#include "renderer/assets/pictures.h"
#include "renderer/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/png.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/loading.h"
#include "renderer/svg/preparation.h"
#include "renderer/svg/restyle.h"
#include "renderer/svg/setup.h"
#include "svg/raster.h"
#include "svg/recolor.h"

namespace gpu = pendravel::platform::gpu;
namespace shell = pendravel::platform::shell;
namespace csvg = pendravel::renderer::svg;
namespace raster = pendravel::svg;
using pendravel::ClockTime;
using namespace std::chrono_literals;

namespace {

// The windows of the run, one per size, made when the event loop resumes.
std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<shell::Window>> g_windows;

std::shared_ptr<shell::Window> window_of(uint32_t width, uint32_t height) {
  return g_windows.at({width, height});
}

const ClockTime kTime{10, 8, 30, 0};

struct Phases {
  double setup_ms = 0, preparation_ms = 0;
};

std::unique_ptr<csvg::SvgClockRenderer> prepared_clock(
    std::shared_ptr<shell::Window> window, const pendravel::SettingsMap& settings,
    Phases* phases = nullptr, std::string_view svg = pendravel::windows::BUILTIN_FACE_SVG) {
  const auto start = std::chrono::steady_clock::now();
  auto state = csvg::create_renderer(pendravel::ViewSource::from_svg_bytes(std::string(svg)),
                                     std::move(window), settings);
  if (!state) {
    std::fprintf(stderr, "create_renderer: %s\n", state.error().c_str());
    std::exit(1);
  }
  const auto set_up = std::chrono::steady_clock::now();
  for (;;) {
    csvg::PreparationPoll poll = csvg::poll_preparation(*state);
    if (auto* ready = std::get_if<csvg::Ready>(&poll)) {
      if (phases) {
        const auto now = std::chrono::steady_clock::now();
        phases->setup_ms += std::chrono::duration<double, std::milli>(set_up - start).count();
        phases->preparation_ms += std::chrono::duration<double, std::milli>(now - set_up).count();
      }
      return std::move(ready->renderer);
    }
    if (auto* failed = std::get_if<csvg::PreparationFailed>(&poll)) {
      std::fprintf(stderr, "preparation: %s\n", failed->error.c_str());
      std::exit(1);
    }
    state->receiver->wait_until(std::chrono::steady_clock::now() + 1ms);
  }
}

void BM_FirstClockFrame(benchmark::State& state) {
  auto window = window_of(state.range(0), state.range(1));
  Phases phases;
  double frame_ms = 0;
  for (auto _ : state) {
    auto renderer = prepared_clock(window, {}, &phases);
    const auto frame_start = std::chrono::steady_clock::now();
    renderer->render(kTime);
    renderer->device()->wait_idle();
    frame_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start)
            .count();
    state.PauseTiming();
    renderer.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["setup_ms"] = phases.setup_ms / n;
  state.counters["preparation_ms"] = phases.preparation_ms / n;
  state.counters["frame_ms"] = frame_ms / n;
}
BENCHMARK(BM_FirstClockFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The set-up's GPU work alone: instance, adapter, device, surface, pipelines.
void BM_FloorGpuSetup(benchmark::State& state) {
  auto window = window_of(state.range(0), state.range(1));
  for (auto _ : state) {
    auto context = pendravel::renderer::create_gpu_context(window);
    if (!context) state.SkipWithError(context.error().c_str());
    auto pipelines =
        pendravel::renderer::create_pipelines(*context->device, context->surface_config.format)
            .value();
    benchmark::DoNotOptimize(pipelines);
  }
}
BENCHMARK(BM_FloorGpuSetup)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct OffscreenGpu {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
};
OffscreenGpu& offscreen_gpu() {
  static OffscreenGpu g = [] {
    auto instance = gpu::Instance::create();
    auto adapter = instance->request_adapter({});
    auto dq = (*adapter)->request_device({});
    return OffscreenGpu{dq->device, dq->queue};
  }();
  return g;
}

// The first frame's rasterisations and uploads alone: the preview layer, the three bands at
// full size and the badge, each uploaded.
void BM_FloorRasterAndUpload(benchmark::State& state) {
  OffscreenGpu& g = offscreen_gpu();
  const uint32_t width = state.range(0), height = state.range(1);
  auto face = *pendravel::metadata::parse_metadata(pendravel::windows::BUILTIN_FACE_SVG, {});
  csvg::StyleState style{std::string(pendravel::windows::BUILTIN_FACE_SVG), face, std::nullopt};
  auto first = std::get<csvg::NewStyle>(csvg::check_style(style, kTime));
  const csvg::PixelSize target = csvg::target_size(width, height, first.size_factor);
  const csvg::PixelSize preview = csvg::preview_size(target);
  for (auto _ : state) {
    auto layers = *csvg::rasterize_layers(first.layer_svgs, preview.width, preview.height, 8192);
    auto textures = csvg::upload_layers(*g.device, *g.queue, layers).value();
    auto tree = *raster::parse_svg(first.svg);
    for (const auto& element : first.elements) {
      auto picture = *raster::render_element(tree, element.id, target.width, target.height);
      benchmark::DoNotOptimize(
          pendravel::renderer::try_create_texture_bind_group(
              *g.device, *g.queue, picture, "Texture", pendravel::renderer::find_ink_box(picture))
              .value());
    }
    auto badge = *pendravel::renderer::decode_png(pendravel::renderer::assets::badge_png());
    const uint32_t g_height = std::max<uint32_t>(std::lround(std::min(width, height) * 0.019f), 1);
    const uint32_t g_width = std::lround(badge.width() * float(g_height) / badge.height());
    auto scaled = *raster::Pixmap::create(g_width, g_height);
    raster::draw_pixmap(scaled, badge, 0, 0, float(g_width) / badge.width(),
                        float(g_height) / badge.height());
    benchmark::DoNotOptimize(
        pendravel::renderer::try_create_texture_bind_group(
            *g.device, *g.queue, scaled, "Badge", pendravel::renderer::find_ink_box(scaled))
            .value());
    g.device->wait_idle();
  }
}
BENCHMARK(BM_FloorRasterAndUpload)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pixels of a frame's clear and of its draws' scissor rects (a layer's ink box, an
// element's cover).
double scissored_pixels(const csvg::SvgClockRenderer& renderer) {
  const auto area = renderer.draw_area();
  auto pixels = [](const pendravel::renderer::ScissorRect& r) {
    return double{r.width} * r.height;
  };
  double sum = double{area.target_width} * area.target_height;
  for (const auto& layer : renderer.layers()) {
    if (layer) {
      sum += pixels(pendravel::renderer::ink_scissor(layer->ink, area.layer_quad, area.target_width,
                                                     area.target_height));
    }
  }
  for (const auto& element : renderer.element_renderers()) {
    for (const auto& r : element->ink_cover(area)) sum += pixels(r);
  }
  return sum;
}

// The draws of a frame: one per layer, one per rect of each element's cover.
double scissored_draws(const csvg::SvgClockRenderer& renderer) {
  const auto area = renderer.draw_area();
  double draws = 0;
  for (const auto& layer : renderer.layers()) draws += layer ? 1 : 0;
  for (const auto& element : renderer.element_renderers()) {
    draws += static_cast<double>(element->ink_cover(area).size());
  }
  return draws;
}

// One steady frame: the jobs of the first frames are done and nothing changes.
void BM_SteadyFrame(benchmark::State& state) {
  auto renderer = prepared_clock(window_of(1920, 1080), {});
  renderer->render(kTime);
  renderer->wait_for_jobs(std::chrono::steady_clock::now() + 60s);
  renderer->render(kTime);
  renderer->device()->wait_idle();
  uint32_t millisecond = 0;
  for (auto _ : state) {
    renderer->render({10, 8, 30, millisecond++ % 1000});
    renderer->device()->wait_idle();
  }
  if (renderer->has_full_size_job() || renderer->has_restyle_job()) {
    state.SkipWithError("a job ran during the steady frames");
  }
  state.counters["fragments"] = scissored_pixels(*renderer);
  state.counters["draws"] = scissored_draws(*renderer);
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One frame of a cross-fade at 1920 x 1080, presented: the old style drawn into its texture and
// laid over the new one. The built-in face with its hour band tinted at each minute's start and
// a fade of a minute, so that the fade runs through the whole measurement.
void BM_CrossfadeFrame(benchmark::State& state) {
  std::string face(pendravel::windows::BUILTIN_FACE_SVG);
  const std::string tint = R"(<tint id="hour_ring" from="#c0a242" value="$hourcolor"/>)";
  const std::size_t at = face.find(tint);
  if (at == std::string::npos) {
    state.SkipWithError("the built-in face has no hour tint");
    return;
  }
  face.replace(at, tint.size(),
               R"(<tint id="hour_ring" from="#c0a242" )"
               R"(value='if($second == 0, "#c04242", "#c0a242")' fade="60000"/>)");
  auto renderer = prepared_clock(window_of(1920, 1080), {}, nullptr, face);
  const ClockTime before{10, 8, 59, 0};
  const ClockTime after{10, 9, 0, 0};
  renderer->render(before);
  renderer->wait_for_jobs(std::chrono::steady_clock::now() + 60s);
  renderer->render(before);
  renderer->render(after);  // the style changes: a restyle job
  renderer->wait_for_jobs(std::chrono::steady_clock::now() + 60s);
  renderer->render(after);  // swapped in: the fade starts
  renderer->device()->wait_idle();
  if (!renderer->crossfade()) {
    state.SkipWithError("no cross-fade");
    return;
  }
  uint32_t millisecond = 0;
  for (auto _ : state) {
    renderer->render({10, 9, 0, millisecond++ % 1000});
    renderer->device()->wait_idle();
  }
  if (!renderer->crossfade()) state.SkipWithError("the cross-fade ended during the frames");
}
BENCHMARK(BM_CrossfadeFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(3.0);

// The same quads straight through the GPU layer: a cleared pass, four blended 972 x 972 quads
// of a band's picture, into the window's frame (presented) or into an offscreen texture.
void BM_BareFrame(benchmark::State& state) {
  const bool present = state.range(0) == 1;
  auto window = window_of(1920, 1080);
  auto context = *pendravel::renderer::create_gpu_context(window);
  auto pipelines =
      pendravel::renderer::create_pipelines(*context.device, context.surface_config.format).value();
  csvg::write_layer_quad(*context.queue, *pipelines, {972, 972}, {1920, 1080});
  auto tree = *raster::parse_svg(pendravel::windows::BUILTIN_FACE_SVG);
  auto band = *raster::render_element(tree, "second_ring", 1728, 972);
  auto texture =
      pendravel::renderer::try_create_texture_bind_group(
          *context.device, *context.queue, band, "Layer", pendravel::renderer::find_ink_box(band))
          .value();
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {1920, 1080, 1};
  desc.format = context.surface_config.format;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto offscreen = *context.device->create_texture(desc);
  for (auto _ : state) {
    std::optional<gpu::SurfaceTexture> frame;
    std::shared_ptr<gpu::TextureView> view;
    if (present) {
      auto acquired = context.surface->get_current_texture();
      if (!acquired) {
        state.SkipWithError("no frame");
        break;
      }
      frame.emplace(std::move(*acquired));
      view = *frame->texture->create_view();
    } else {
      view = *offscreen->create_view();
    }
    auto encoder = *context.device->create_command_encoder({"Bare Encoder"});
    {
      auto pass =
          encoder->begin_render_pass({"Bare Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 1}}}});
      pass.set_vertex_buffer(0, pipelines->vertex_buffer);
      pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines->static_pipeline);
      pass.set_bind_group(0, texture.bind_group);
      for (int i = 0; i < 4; ++i) pass.draw_indexed(6);
    }
    if (!context.queue->submit(*encoder->finish())) state.SkipWithError("submit");
    if (frame) frame->present();
    context.device->wait_idle();
  }
}
BENCHMARK(BM_BareFrame)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A restyle of the built-in face at 1920 x 1080 with the hour band tinted red: the style check
// (recolour and cut) and the restyle thread's work (rasterise and prepare), on this thread.
struct RestyleFixture {
  pendravel::SettingsMap settings = {{"hourcolor", pendravel::SettingValue::color({255, 0, 0})}};
  pendravel::metadata::ClockMetadata face =
      *pendravel::metadata::parse_metadata(pendravel::windows::BUILTIN_FACE_SVG, settings);
  std::shared_ptr<pendravel::renderer::PipelineSet> pipelines =
      pendravel::renderer::create_pipelines(*offscreen_gpu().device, gpu::TextureFormat::Bgra8Unorm)
          .value();
};

void BM_Restyle1080(benchmark::State& state) {
  OffscreenGpu& g = offscreen_gpu();
  RestyleFixture f;
  for (auto _ : state) {
    csvg::StyleState style{std::string(pendravel::windows::BUILTIN_FACE_SVG), f.face, std::nullopt};
    auto changed = std::get<csvg::NewStyle>(csvg::check_style(style, kTime));
    auto [sender, receiver] = pendravel::make_channel<csvg::RestyleMessage>();
    csvg::prepare_new_style({std::move(sender),
                             {std::move(changed.layer_svgs),
                              std::move(changed.svg),
                              std::move(changed.elements),
                              g.device,
                              g.queue,
                              f.pipelines,
                              {1920, 1080},
                              changed.size_factor},
                             changed.fade});
    auto received = receiver.try_recv();
    if (!received.ready() || !*received.value) state.SkipWithError("restyle failed");
    g.device->wait_idle();
  }
}
BENCHMARK(BM_Restyle1080)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestylePart(benchmark::State& state) {
  OffscreenGpu& g = offscreen_gpu();
  RestyleFixture f;
  csvg::StyleState style{std::string(pendravel::windows::BUILTIN_FACE_SVG), f.face, std::nullopt};
  auto changed = std::get<csvg::NewStyle>(csvg::check_style(style, kTime));
  auto plan = pendravel::metadata::collect_recolors(f.face.directives, style.last->values);
  const csvg::PixelSize target = csvg::target_size(1920, 1080, changed.size_factor);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(
            raster::recolor(pendravel::windows::BUILTIN_FACE_SVG, plan.requests));
        break;
      case 1:
        benchmark::DoNotOptimize(csvg::split_layers(changed.svg, f.face.elements, plan.hidden_ids));
        break;
      case 2:
        benchmark::DoNotOptimize(
            csvg::rasterize_layers(changed.layer_svgs, target.width, target.height, 8192));
        break;
      case 3: {
        auto renderers = csvg::element::create_element_renderers(
            g.device, g.queue, f.pipelines, changed.svg, changed.elements, 1920, 1080, target.width,
            target.height, 972, 972);
        g.device->wait_idle();
        benchmark::DoNotOptimize(renderers);
        break;
      }
    }
  }
  static const char* names[] = {"recolor", "split_layers", "rasterize_layers",
                                "create_element_renderers"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_RestylePart)
    ->DenseRange(0, 3)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A square face whose background layer is opaque all over, under a turning hand.
constexpr std::string_view kOpaqueFace =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect width="100" height="100" fill="#ff0000"/>
  <g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ffffff"/></g>
  <metadata><pendravel><rotate id="hand" value="$second * 6"/></pendravel></metadata>
</svg>)svg";

void BM_EventLoopLoadingFrame(benchmark::State& state) {
  OffscreenGpu& g = offscreen_gpu();
  const uint32_t width = state.range(0), height = state.range(1);
  csvg::LoadingIndicator indicator;
  indicator.size = {width, height};
  indicator.device = g.device;
  indicator.queue = g.queue;
  indicator.pipelines =
      pendravel::renderer::create_pipelines(*g.device, gpu::TextureFormat::Bgra8Unorm).value();
  indicator.max_picture_side = pendravel::renderer::max_picture_side(*g.device);
  gpu::TextureDescriptor desc;
  desc.label = "Loading Target";
  desc.size = {width, height, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto target = *g.device->create_texture(desc);
  auto view = *target->create_view();
  std::int64_t frame = 0;
  for (auto _ : state) {
    const auto elapsed = std::chrono::milliseconds(300 + 16 * ++frame);
    if (auto drawn = csvg::draw_loading_frame(indicator, view, elapsed); !drawn) {
      state.SkipWithError(drawn.error().c_str());
      break;
    }
    state.PauseTiming();
    g.device->wait_idle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EventLoopLoadingFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_EventLoopFullSizeSwap(benchmark::State& state) {
  OffscreenGpu& g = offscreen_gpu();
  const uint32_t width = state.range(0), height = state.range(1);
  const std::string_view svg =
      state.range(2) == 0 ? std::string_view(pendravel::windows::BUILTIN_FACE_SVG) : kOpaqueFace;
  auto face = *pendravel::metadata::parse_metadata(svg, {});
  csvg::StyleState style{std::string(svg), face, std::nullopt};
  auto first = std::get<csvg::NewStyle>(csvg::check_style(style, kTime));
  const csvg::PixelSize target = csvg::target_size(width, height, first.size_factor);
  // Made on the full-size job's thread; only their upload is the event-loop thread's.
  const auto pictures =
      *csvg::rasterize_layers(first.layer_svgs, target.width, target.height, 8192);
  for (auto _ : state) {
    auto textures = csvg::upload_layers(*g.device, *g.queue, pictures);
    if (!textures) {
      state.SkipWithError(textures.error().c_str());
      break;
    }
    state.PauseTiming();
    g.device->wait_idle();
    textures->clear();
    state.ResumeTiming();
  }
  state.SetLabel(state.range(2) == 0 ? "built-in face" : "opaque layer");
}
BENCHMARK(BM_EventLoopFullSizeSwap)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

class BenchApp : public shell::ApplicationHandler {
 public:
  void resumed(shell::ActiveEventLoop& loop) override {
    for (auto [width, height] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
      shell::WindowAttributes attributes;
      attributes.title = "Pendravel";
      attributes.inner_size = shell::PhysicalSize{width, height};
      attributes.position = shell::PhysicalPosition{0, 0};
      auto window = loop.create_window(attributes);
      if (!window) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        std::exit(1);
      }
      g_windows[{width, height}] = *window;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_windows.clear();
    loop.exit();
  }
  void window_event(shell::ActiveEventLoop&, shell::WindowId, const shell::WindowEvent&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto loop = shell::EventLoop::create();
  if (!loop) {
    std::fprintf(stderr, "event loop: %s (run under tests/support/with_xvfb)\n",
                 loop.error().c_str());
    return 1;
  }
  BenchApp app;
  return (*loop)->run(app) ? 0 : 1;
}
