// Element renderers and the loading indicator on the machine's driver (Mesa's CPU driver here):
// - create_element_renderers for the built-in face at 1920x1080 and 3840x2160 (size factor
//   0.9), beside the same render_element calls and uploads alone in the same iteration (so that
//   both see the same load of a shared machine): the difference is what the renderer layer
//   adds (the badge, the buffers and bind groups, the logging); and the badge's prepare alone;
// - the CPU time of one frame's update and draw recording for the built-in face's three rotate
//   elements and the badge (manual time: the GPU's work on the frame is not counted), beside
//   the same formulas, writes and commands without the renderers, which run first in each frame
//   and so find the caches as the previous frame's GPU work left them;
// - one loading-indicator frame at 1920x1080 offscreen (rasterising, upload, pass, until the
//   GPU has finished), beside render_svg of the same text at the same size in the same
//   iteration.
// - create_element_renderers for glyph faces (wall time until the GPU has finished): a digital
//   read-out of six places of ten seven-segment digits, with one prefix shared by the six
//   places or one prefix each, and a single glyph place whose set has 100 to 5,000 frames side
//   by side in one group, with a fade.
// Counters ending in _cpu are the calling thread's CPU time; the CPU driver's own threads do
// the GPU's work, which only the wall times show.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "bench_gpu.h"
#include "builtin_face.h"
#include "metadata/parser.h"
#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"
#include "renderer/svg/element/badge.h"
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

using Gpu = ::pendravel::bench::BenchGpu;
Gpu& shared_gpu() { return ::pendravel::bench::bench_gpu(); }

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

// Wall and calling-thread CPU time of fn, until the GPU has finished what it queued.
struct Spent {
  double wall_ms = 0;
  double cpu_ms = 0;
};
template <class Fn>
Spent measure(Fn&& fn) {
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  const auto wall = Clock::now();
  const double cpu = cpu_now();
  fn();
  shared_gpu().device->wait_idle();
  return {std::chrono::duration<double, std::milli>(Clock::now() - wall).count(), cpu_now() - cpu};
}

// create_element_renderers and, in the same iteration, the same parse, render_element calls and
// uploads without the renderers around them: both see the same machine load. The iteration's
// own time is the sum; the counters give each side's mean and the overhead.
void BM_CreateElementRenderers(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const Sizes s = sizes_for(state.range(0), state.range(1));
  Spent renderers_total, alone_total;
  bool renderers_first = true;
  for (auto _ : state) {
    auto with_renderers = [&] {
      auto renderers = element::create_element_renderers(
          g.device, g.queue, g.pipelines, pendravel::windows::BUILTIN_FACE_SVG, builtin_elements(),
          s.window_width, s.window_height, s.target_width, s.target_height, s.fitted_width,
          s.fitted_height);
      if (!renderers) state.SkipWithError(renderers.error().c_str());
      benchmark::DoNotOptimize(renderers);
    };
    auto alone = [&] {
      auto tree = raster::parse_svg(pendravel::windows::BUILTIN_FACE_SVG);
      std::vector<renderer::TextureBinding> textures;
      for (const auto& e : builtin_elements()) {
        auto picture = raster::render_element(*tree, e.id, s.target_width, s.target_height);
        textures.push_back(renderer::try_create_texture_bind_group(*g.device, *g.queue, *picture,
                                                                   "Up",
                                                                   renderer::find_ink_box(*picture))
                               .value());
      }
      benchmark::DoNotOptimize(textures);
    };
    // Each goes first every other iteration: neither gains from what the other leaves behind.
    Spent a, b;
    if (renderers_first) {
      a = measure(with_renderers);
      b = measure(alone);
    } else {
      b = measure(alone);
      a = measure(with_renderers);
    }
    renderers_first = !renderers_first;
    renderers_total.wall_ms += a.wall_ms;
    renderers_total.cpu_ms += a.cpu_ms;
    alone_total.wall_ms += b.wall_ms;
    alone_total.cpu_ms += b.cpu_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["renderers_wall_ms"] = renderers_total.wall_ms / n;
  state.counters["alone_wall_ms"] = alone_total.wall_ms / n;
  state.counters["renderers_cpu_ms"] = renderers_total.cpu_ms / n;
  state.counters["alone_cpu_ms"] = alone_total.cpu_ms / n;
  state.counters["overhead_cpu_pct"] = 100.0 * (renderers_total.cpu_ms / alone_total.cpu_ms - 1);
  state.counters["overhead_wall_pct"] = 100.0 * (renderers_total.wall_ms / alone_total.wall_ms - 1);
}
BENCHMARK(BM_CreateElementRenderers)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The badge's prepare alone: decoding, bicubic scaling, upload, quad.
void BM_BadgePrepare(benchmark::State& state) {
  Gpu& g = shared_gpu();
  const Sizes s = sizes_for(state.range(0), state.range(1));
  auto context = element::PreparationContext::create(
      g.device, g.queue, g.pipelines, std::string(pendravel::windows::BUILTIN_FACE_SVG),
      s.window_width, s.window_height, s.target_width, s.target_height, s.fitted_width,
      s.fitted_height);
  element::BadgeRenderer badge;
  for (auto _ : state) {
    if (!badge.prepare(*context)) state.SkipWithError("badge failed");
    g.device->wait_idle();
  }
}
BENCHMARK(BM_BadgePrepare)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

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
  Clock::duration update_total{}, total{};
  std::vector<double> updates_us, draws_us, raw_updates_us, raw_draws_us;
  const std::vector<std::uint8_t> pixel(4, 255);
  auto raw_texture =
      renderer::try_create_texture_bind_group(*g.device, *g.queue, {1, 1, pixel}, "Raw", {})
          .value();
  gpu::BufferDescriptor raw_desc;
  raw_desc.label = "Raw Uniform";
  raw_desc.size = renderer::kTransformUniformSize;
  raw_desc.usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst;
  auto raw_buffer = *g.device->create_buffer(raw_desc);
  auto raw_group = *g.device->create_bind_group(
      {"Raw Group", g.pipelines->transform_layout, {{0, gpu::BufferBinding{raw_buffer}}}});
  for (auto _ : state) {
    time.second = (time.second + 1) % 60;
    auto encoder = *g.device->create_command_encoder({"Bench Encoder"});
    Clock::duration spent{};
    {
      auto pass = encoder->begin_render_pass({"SvgClock Render Pass", {{view}}});
      // First, the same work without the renderers: the three formulas, three 80-byte writes,
      // and the four draws' commands, for the share of the formula evaluator and the GPU
      // layer. It runs first so that the renderers find the caches as warm as it left them.
      const auto raw_started = Clock::now();
      for (const auto& e : builtin_elements()) {
        const float angle =
            pendravel::formula::value_number(e.transform.as_rotate()->angle_expr, time);
        std::array<float, 20> uniform{};
        uniform[0] = angle;
        (void)g.queue->write_buffer(*raw_buffer, 0, std::as_bytes(std::span(uniform)));
      }
      const auto raw_updated = Clock::now();
      for (int i = 0; i < 4; ++i) {
        pass.set_vertex_buffer(0, g.pipelines->vertex_buffer);
        pass.set_index_buffer(g.pipelines->index_buffer, gpu::IndexFormat::Uint16);
        pass.set_pipeline(i < 3 ? g.pipelines->dynamic_pipeline : g.pipelines->static_pipeline);
        pass.set_bind_group(0, raw_texture.bind_group);
        if (i < 3) pass.set_bind_group(1, raw_group, {0u});
        pass.draw_indexed(6, 1, 0, 0, 0);
      }
      raw_updates_us.push_back(
          std::chrono::duration<double, std::micro>(raw_updated - raw_started).count());
      raw_draws_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - raw_updated).count());

      const auto started = Clock::now();
      for (auto& r : *renderers) r->update(*g.queue, time);
      const auto updated = Clock::now();
      update_total += updated - started;
      updates_us.push_back(std::chrono::duration<double, std::micro>(updated - started).count());
      for (auto& r : *renderers) {
        pass.set_vertex_buffer(0, g.pipelines->vertex_buffer);
        pass.set_index_buffer(g.pipelines->index_buffer, gpu::IndexFormat::Uint16);
        pass.set_pipeline(r->rotates() ? g.pipelines->dynamic_pipeline
                                       : g.pipelines->static_pipeline);
        r->draw(pass, time);
      }
      spent = Clock::now() - started;
      total += spent;
      draws_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - updated).count());
    }
    auto commands = encoder->finish();
    if (!commands) {
      state.SkipWithError(commands.error().c_str());
      break;
    }
    if (!g.queue->submit(*commands)) state.SkipWithError("submit failed");
    g.device->wait_idle();
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["update_us"] = std::chrono::duration<double, std::micro>(update_total).count() / n;
  state.counters["draw_us"] =
      std::chrono::duration<double, std::micro>(total - update_total).count() / n;
  // Medians: on a shared machine a few frames are interrupted by other processes.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["update_median_us"] = median(updates_us);
  state.counters["draw_median_us"] = median(draws_us);
  state.counters["raw_update_median_us"] = median(raw_updates_us);
  state.counters["raw_draw_median_us"] = median(raw_draws_us);
}
BENCHMARK(BM_FrameUpdateAndDraw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// One indicator frame, and in the same iteration render_svg of the same text alone.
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
  Spent frame_total, render_total;
  for (auto _ : state) {
    elapsed += std::chrono::milliseconds(16);
    Spent a = measure([&] {
      if (!renderer::svg::draw_loading_frame(indicator, view, elapsed)) {
        state.SkipWithError("frame failed");
      }
    });
    Spent b = measure([&] {
      auto picture = raster::render_svg(
          renderer::svg::loading_svg(renderer::svg::loading_angle(elapsed)), 1920, 1080);
      benchmark::DoNotOptimize(picture);
    });
    frame_total.wall_ms += a.wall_ms;
    frame_total.cpu_ms += a.cpu_ms;
    render_total.wall_ms += b.wall_ms;
    render_total.cpu_ms += b.cpu_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_wall_ms"] = frame_total.wall_ms / n;
  state.counters["render_svg_wall_ms"] = render_total.wall_ms / n;
  state.counters["frame_cpu_ms"] = frame_total.cpu_ms / n;
  state.counters["render_svg_cpu_ms"] = render_total.cpu_ms / n;
  state.counters["ratio_cpu"] = frame_total.cpu_ms / render_total.cpu_ms;
  state.counters["ratio_wall"] = frame_total.wall_ms / render_total.wall_ms;
}
BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The lit segments of each digit, of a..g (top, upper right, lower right, bottom, lower left,
// upper left, middle).
constexpr std::array<std::string_view, 10> kSegments = {
    "abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};

// A seven-segment digit 20 wide and 40 high with its top-left corner at (x, y).
std::string seven_segment_digit(std::string_view id, int digit, int x, int y) {
  struct Bar {
    int x, y, w, h;
  };
  constexpr std::array<Bar, 7> bars = {Bar{2, 0, 16, 3},  Bar{17, 2, 3, 17}, Bar{17, 21, 3, 17},
                                       Bar{2, 37, 16, 3}, Bar{0, 21, 3, 17}, Bar{0, 2, 3, 17},
                                       Bar{2, 18, 16, 3}};
  std::string out = fmt::format(R"(<g id="{}">)", id);
  for (char segment : kSegments[digit]) {
    const Bar& bar = bars[segment - 'a'];
    out += fmt::format(R"(<path d="M{} {}h{}v{}h-{}z" fill="#3f3"/>)", x + bar.x, y + bar.y, bar.w,
                       bar.h, bar.w);
  }
  return out + "</g>";
}

constexpr std::array<std::string_view, 6> kPlaces = {"hour1",   "hour2",   "minute1",
                                                     "minute2", "second1", "second2"};

// A digital face of 400 x 200 units: a dial with 60 ticks, six slots and the digits of
// `prefixes` prefixes (1: "digit" for every place; 6: one prefix per place), the digits of
// each prefix side by side in a group of their own.
std::string digital_face(int prefixes) {
  std::string body = R"(<rect width="400" height="200" rx="20" fill="#111"/><g id="dial">)";
  for (int i = 0; i < 60; ++i) {
    body += fmt::format(R"(<path d="M{} 190v6" stroke="#888" stroke-width="1"/>)", 20 + i * 6);
  }
  body += "</g>";
  for (int p = 0; p < 6; ++p) {
    body += fmt::format(R"(<rect id="slot{}" x="{}" y="60" width="40" height="80" fill="none"/>)",
                        p, 20 + p * 60);
  }
  for (int p = 0; p < prefixes; ++p) {
    body += "<g>";
    for (int d = 0; d < 10; ++d) {
      body += seven_segment_digit(fmt::format("d{}_{}", p, d), d, d * 22, 5 + p * 45);
    }
    body += "</g>";
  }
  std::string parts;
  for (int p = 0; p < 6; ++p) {
    parts += fmt::format(R"(<{} id="p{}" glyphs="d{}" at="slot{}"/>)", kPlaces[p], p,
                         prefixes == 1 ? 0 : p, p);
  }
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200" viewBox="0 0 400 200">)"
      R"({}<metadata><pendravel><digital-clock id="clock" fade="250">{}</digital-clock>)"
      R"(</pendravel></metadata></svg>)",
      body, parts);
}

// One glyph place with a fade over a set of `frames` small frames side by side in one group,
// in a drawing of 1000 x 1000 units.
std::string glyph_set_face(int frames) {
  std::string body = R"(<rect id="slot" x="480" y="480" width="40" height="40" fill="none"/><g>)";
  for (int i = 0; i < frames; ++i) {
    body +=
        fmt::format(R"(<g id="g_{}"><rect x="{}" y="{}" width="6" height="{}" fill="#fff"/></g>)",
                    i, (i % 100) * 10, (i / 100) * 12 % 1000, 4 + i % 7);
  }
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" viewBox="0 0 1000 1000">)"
      R"({}</g><metadata><pendravel><sprite id="s" value="$second" glyphs="g" at="slot" fade="200"/>)"
      R"(</pendravel></metadata></svg>)",
      body);
}

// create_element_renderers of a face at 1920x1080 (size factor 0.9), until the GPU has
// finished; the metadata is read once, outside the time.
void prepare_face(benchmark::State& state, const std::string& svg, float width, float height) {
  Gpu& g = shared_gpu();
  auto face = pendravel::metadata::parse_metadata(svg, {});
  if (!face) {
    state.SkipWithError(face.error().c_str());
    return;
  }
  const uint32_t target_width = 1728, target_height = 972;
  const auto fitted =
      pendravel::renderer::svg::fit_size(width, height, target_width, target_height);
  for (auto _ : state) {
    auto renderers = element::create_element_renderers(g.device, g.queue, g.pipelines, svg,
                                                       face->elements, 1920, 1080, target_width,
                                                       target_height, fitted.width, fitted.height);
    if (!renderers) state.SkipWithError(renderers.error().c_str());
    g.device->wait_idle();
    benchmark::DoNotOptimize(renderers);
  }
  state.counters["svg_bytes"] = static_cast<double>(svg.size());
}

void BM_PrepareDigitalFace(benchmark::State& state) {
  prepare_face(state, digital_face(static_cast<int>(state.range(0))), 400, 200);
}
BENCHMARK(BM_PrepareDigitalFace)
    ->ArgName("prefixes")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_PrepareGlyphSet(benchmark::State& state) {
  prepare_face(state, glyph_set_face(static_cast<int>(state.range(0))), 1000, 1000);
}
BENCHMARK(BM_PrepareGlyphSet)
    ->ArgName("frames")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
