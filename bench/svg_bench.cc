// Rasterising a whole drawing, and one group of it, at the preview and full-size
// resolutions: the built-in face when the screensaver's library is linked, else a drawing of
// the same kind (three gradient rings with gaps).

#include <benchmark/benchmark.h>

#include <string>

#include "svg/raster.h"

#if __has_include("builtin_face.h")
#include "builtin_face.h"
#define PENDRAVEL_BENCH_FACE 1
#endif

namespace {

std::string drawing() {
#ifdef PENDRAVEL_BENCH_FACE
  return std::string(pendravel::windows::BUILTIN_FACE_SVG);
#else
  std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-260 -260 520 520\" width=\"520\" "
      "height=\"520\"><defs>";
  for (int i = 0; i < 3; ++i) {
    text += "<radialGradient id=\"gold" + std::to_string(i) +
            "\" gradientUnits=\"userSpaceOnUse\" r=\"" + std::to_string(140 + 60 * i) +
            "\"><stop offset=\"0.75\" stop-color=\"#181003\"/><stop offset=\"0.88\" "
            "stop-color=\"#f4e5a4\"/><stop offset=\"1\" stop-color=\"#271b0d\"/></radialGradient>";
  }
  text += "</defs>";
  for (int i = 0; i < 3; ++i) {
    const int r = 140 + 60 * i;
    text += "<g id=\"ring" + std::to_string(i) + "\"><circle r=\"" + std::to_string(r - 17) +
            "\" fill=\"none\" stroke-width=\"35\" stroke=\"url(#gold" + std::to_string(i) +
            ")\" stroke-dasharray=\"" + std::to_string(6.1 * r) + " 35\"/></g>";
  }
  return text + "</svg>";
#endif
}

void BM_RenderSvg(benchmark::State& state) {
  const std::string text = drawing();
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto picture = pendravel::svg::render_svg(text, size, size);
    if (!picture) {
      state.SkipWithError(picture.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(picture->data().data());
  }
}
BENCHMARK(BM_RenderSvg)->Arg(648)->Arg(1944)->Unit(benchmark::kMillisecond);

// One rotating group drawn alone in its place, as the rotate element's texture is made.
void BM_RenderElement(benchmark::State& state) {
#ifdef PENDRAVEL_BENCH_FACE
  constexpr const char* kGroup = "hour_ring";
#else
  constexpr const char* kGroup = "ring0";
#endif
  auto tree = pendravel::svg::parse_svg(drawing());
  if (!tree) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto picture = pendravel::svg::render_element(*tree, kGroup, size, size);
    if (!picture) {
      state.SkipWithError(picture.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(picture->data().data());
  }
}
BENCHMARK(BM_RenderElement)->Arg(648)->Arg(1944)->Unit(benchmark::kMillisecond);

void BM_ParseSvg(benchmark::State& state) {
  const std::string text = drawing();
  for (auto _ : state) {
    auto tree = pendravel::svg::parse_svg(text);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ParseSvg)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
