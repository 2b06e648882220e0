// Rasterising the built-in face, whole and one group of it, at the preview and full-size
// resolutions, each case beside plain librsvg and cairo doing the same work on the same text:
// every iteration runs the two in turn, so both see the same machine and the same state of
// the allocator. The counters give the plain run's time ("librsvg_ms"), the ratio of the two
// in wall time ("ratio") and in the thread's CPU time ("cpu_ratio", the steadier one on a busy
// machine), and the page faults of each per iteration ("faults", "librsvg_faults"): a fresh
// picture buffer that the allocator had handed back to the kernel shows there.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "builtin_face.h"
#include "svg/face_check.h"
#include "svg/raster.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string drawing() { return std::string(pendravel::windows::BUILTIN_FACE_SVG); }

// The calling thread's CPU time: under load, wall time mostly measures waiting for a core.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Times ours and plain, alternating, one of each per iteration; the benchmark's own time is
// ours. Either returns false to stop with an error.
template <class Ours, class Plain>
void beside(benchmark::State& state, Ours&& ours, Plain&& plain) {
  double ours_seconds = 0, plain_seconds = 0;
  double ours_cpu = 0, plain_cpu = 0;
  long ours_faults = 0, plain_faults = 0;
  for (auto _ : state) {
    const long f0 = minor_faults();
    const double c0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    const bool ours_ok = ours();
    const auto t1 = Clock::now();
    const double c1 = thread_cpu_seconds();
    const long f1 = minor_faults();
    const bool plain_ok = plain();
    const auto t2 = Clock::now();
    const double c2 = thread_cpu_seconds();
    const long f2 = minor_faults();
    if (!ours_ok || !plain_ok) {
      state.SkipWithError(ours_ok ? "plain librsvg failed" : "the rasteriser failed");
      return;
    }
    const double ours_time = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(ours_time);
    ours_seconds += ours_time;
    plain_seconds += std::chrono::duration<double>(t2 - t1).count();
    ours_cpu += c1 - c0;
    plain_cpu += c2 - c1;
    ours_faults += f1 - f0;
    plain_faults += f2 - f1;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["librsvg_ms"] = plain_seconds / n * 1e3;
  state.counters["ratio"] = plain_seconds > 0 ? ours_seconds / plain_seconds : 0;
  state.counters["cpu_ratio"] = plain_cpu > 0 ? ours_cpu / plain_cpu : 0;
  state.counters["faults"] = static_cast<double>(ours_faults) / n;
  state.counters["librsvg_faults"] = static_cast<double>(plain_faults) / n;
}

// Plain librsvg and cairo: a handle of the text, drawn into a new ARGB32 surface of the size
// the rasteriser fits the drawing into, with the same scale. id empty: the whole drawing.
bool plain_render(const std::string& text, std::uint32_t size, const char* id) {
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  if (handle == nullptr) return false;
  rsvg_handle_set_dpi(handle, 96.0);
  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    g_object_unref(handle);
    return false;
  }
  const float scale = std::min(static_cast<float>(size) / static_cast<float>(width),
                               static_cast<float>(size) / static_cast<float>(height));
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(static_cast<float>(width) * scale),
      static_cast<int>(static_cast<float>(height) * scale));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  const RsvgRectangle viewport{0, 0, width, height};
  const bool drawn = id == nullptr ? rsvg_handle_render_document(handle, cr, &viewport, nullptr)
                                   : rsvg_handle_render_layer(handle, cr, id, &viewport, nullptr);
  cairo_surface_flush(surface);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return drawn;
}

void BM_RenderSvg(benchmark::State& state) {
  const std::string text = drawing();
  const auto size = static_cast<std::uint32_t>(state.range(0));
  beside(
      state,
      [&] {
        auto picture = pendravel::svg::render_svg(text, size, size);
        if (!picture) return false;
        benchmark::DoNotOptimize(picture->data().data());
        return true;
      },
      [&] { return plain_render(text, size, nullptr); });
}
BENCHMARK(BM_RenderSvg)->Arg(648)->Arg(1944)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole drawing from a tree parsed once, as the loading indicator draws its frames.
void BM_RenderSvgFromTree(benchmark::State& state) {
  const std::string text = drawing();
  auto tree = pendravel::svg::parse_svg(text);
  if (!tree) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  const auto size = static_cast<std::uint32_t>(state.range(0));
  beside(
      state,
      [&] {
        auto picture = pendravel::svg::render_svg(*tree, size, size);
        if (!picture) return false;
        benchmark::DoNotOptimize(picture->data().data());
        return true;
      },
      [&] { return plain_render(text, size, nullptr); });
}
BENCHMARK(BM_RenderSvgFromTree)
    ->Arg(648)
    ->Arg(1944)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One rotating group drawn alone in its place, as the rotate element's texture is made; plain
// librsvg draws the same group with its ancestors' effects (it has no way to leave them out).
void BM_RenderElement(benchmark::State& state) {
  constexpr const char* kGroup = "hour_ring";
  const std::string text = drawing();
  auto tree = pendravel::svg::parse_svg(text);
  if (!tree) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  const auto size = static_cast<std::uint32_t>(state.range(0));
  beside(
      state,
      [&] {
        auto picture = pendravel::svg::render_element(*tree, kGroup, size, size);
        if (!picture) return false;
        benchmark::DoNotOptimize(picture->data().data());
        return true;
      },
      [&] { return plain_render(text, size, "#hour_ring"); });
}
BENCHMARK(BM_RenderElement)->Arg(648)->Arg(1944)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParseSvg(benchmark::State& state) {
  const std::string text = drawing();
  beside(
      state,
      [&] {
        auto tree = pendravel::svg::parse_svg(text);
        benchmark::DoNotOptimize(tree);
        return tree.has_value();
      },
      [&] {
        RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()),
                                                       text.size(), nullptr);
        if (handle == nullptr) return false;
        g_object_unref(handle);
        return true;
      });
}
BENCHMARK(BM_ParseSvg)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Drawings at the face limits (svg/face_check.h), for what they cost before the first frame:
// the check alone on the face's text, and the parse that follows it.
std::string at_limit(int which) {
  auto repeat = [](std::size_t count, const std::string& piece) {
    std::string out;
    out.reserve(count * piece.size());
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  std::string head, body;
  switch (which) {
    case 0:  // elements
      body = repeat(49990, "<rect width=\"1\" height=\"1\"/>");
      break;
    case 1:  // selectors x elements
      for (int i = 0; i < 200; ++i) head += ".c" + std::to_string(i) + " { fill: red }\n";
      head = "<style>" + head + "</style>";
      body = repeat(49900, "<rect class=\"c1\" width=\"1\" height=\"1\"/>");
      break;
    case 2:  // text
      body = repeat(10, "<text y=\"50\" font-size=\"1\">" + std::string(1990, 'W') + "</text>");
      break;
    default:  // gradient stops
      body = "<linearGradient id=\"g\">" + repeat(19990, "<stop offset=\"0.5\"/>") +
             "</linearGradient><rect width=\"100\" height=\"100\" fill=\"url(#g)\"/>";
      break;
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + head + body +
         "</svg>";
}

void BM_CheckFaceAtTheLimits(benchmark::State& state) {
  const std::string text = at_limit(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pendravel::svg::check_face(text));
  }
}
BENCHMARK(BM_CheckFaceAtTheLimits)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ParseSvgAtTheLimits(benchmark::State& state) {
  const std::string text = at_limit(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tree = pendravel::svg::parse_svg(text);
    benchmark::DoNotOptimize(tree);
    if (!tree) state.SkipWithError(tree.error().c_str());
  }
}
BENCHMARK(BM_ParseSvgAtTheLimits)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
