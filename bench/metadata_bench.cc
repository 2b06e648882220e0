// How long reading a face's metadata block takes: the built-in face, as each run starts with it.

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
