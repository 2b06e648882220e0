// How long reading a face's metadata block takes: the built-in face, as each run starts with it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "builtin_face.h"
#include "metadata/parser.h"

namespace {

void BM_ParseBuiltinFace(benchmark::State& state) {
  const pendravel::SettingsMap settings;
  for (auto _ : state) {
    auto metadata =
        pendravel::metadata::parse_metadata(pendravel::windows::BUILTIN_FACE_SVG, settings);
    if (!metadata) state.SkipWithError(metadata.error().c_str());
    benchmark::DoNotOptimize(metadata);
  }
}
BENCHMARK(BM_ParseBuiltinFace);

// A face whose glyph sprites all stand on markers: the render tree is built and measured.
void BM_ParseReadoutFace(benchmark::State& state) {
  std::ifstream file(std::string(PENDRAVEL_TEST_DATA_DIR) + "/metadata/readout.svg");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto metadata = pendravel::metadata::parse_metadata(text, {});
    if (!metadata) state.SkipWithError(metadata.error().c_str());
    benchmark::DoNotOptimize(metadata);
  }
}
BENCHMARK(BM_ParseReadoutFace);

// n glyph sprites on n distinct markers: how measuring markers grows with the face.
void BM_ParseManyMarkers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  for (int i = 0; i < n; ++i) {
    text += fmt::format("<rect id=\"m{}\" x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>", i);
  }
  text += "<g id=\"d_0\"/><metadata><pendravel>";
  for (int i = 0; i < n; ++i) {
    text += fmt::format("<sprite id=\"s{0}\" value=\"0\" glyphs=\"d\" at=\"m{0}\"/>", i);
  }
  text += "</pendravel></metadata></svg>";
  for (auto _ : state) {
    auto metadata = pendravel::metadata::parse_metadata(text, {});
    if (!metadata) state.SkipWithError(metadata.error().c_str());
    benchmark::DoNotOptimize(metadata);
  }
}
BENCHMARK(BM_ParseManyMarkers)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
