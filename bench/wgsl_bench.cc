// The WGSL front end: translation alone, a run-time compile (glslang after its start-up), and a
// precompiled lookup, for the renderer's Static shader.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/gpu/wgsl/precompiled.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace {

using namespace pendravel::platform::gpu::wgsl;

std::string static_shader() {
  std::ifstream in(std::string(PENDRAVEL_TEST_DATA_DIR) + "/wgsl/static.wgsl");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void BM_TranslateToGlsl(benchmark::State& state) {
  std::string source = static_shader();
  for (auto _ : state) {
    auto glsl = translate_to_glsl(source, "fs_main");
    benchmark::DoNotOptimize(glsl);
  }
}
BENCHMARK(BM_TranslateToGlsl);

void BM_CompileAtRunTime(benchmark::State& state) {
  std::string source = static_shader();
  (void)compile_at_run_time(source, "fs_main");  // glslang's one-time start-up
  for (auto _ : state) {
    auto words = compile_at_run_time(source, "fs_main");
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_CompileAtRunTime)->Unit(benchmark::kMillisecond);

void BM_PrecompiledLookup(benchmark::State& state) {
  std::string source = static_shader();
  static const std::uint32_t kWords[] = {0x07230203u, 0x00010600u, 0u, 1u, 0u};
  register_precompiled(source, "fs_main", kWords, std::size(kWords));
  for (auto _ : state) {
    auto words = compile_to_spirv(source, "fs_main");
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_PrecompiledLookup);

}  // namespace

BENCHMARK_MAIN();
