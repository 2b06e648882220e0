// Rasterising a whole drawing, and one group of it, at the preview and full-size
// resolutions: the built-in face when the screensaver's library is linked, else a drawing of
// the same kind (three gradient rings with gaps).

#include <benchmark/benchmark.h>

#include <string>

#include "svg/raster.h"

#include "builtin_face.h"

namespace {

std::string drawing() { return std::string(pendravel::windows::BUILTIN_FACE_SVG); }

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
  constexpr const char* kGroup = "hour_ring";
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
