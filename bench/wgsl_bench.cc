// The WGSL front end on the renderer's own shaders (core/src/renderer/shaders): parsing and
// checking, translation of each entry point to GLSL, a run-time compile (glslang after its
// start-up), and the lookup of a precompiled binary. A shader file that is missing, empty or
// refused ends the program with a message and a non-zero status before anything is timed.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gpu/wgsl/precompiled.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace {

using namespace pendravel::platform::gpu::wgsl;

constexpr const char* kShaderFiles[] = {"static.wgsl", "dynamic.wgsl", "fade.wgsl",
                                        "crossfade.wgsl"};

struct Shader {
  std::string file;
  std::string text;
  std::vector<EntryPoint> entries;
};

// The file's text; fails when it cannot be opened or read, or is empty.
pendravel::Result<std::string> read_shader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pendravel::fail(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return pendravel::fail(fmt::format("cannot read {}", path));
  if (buffer.str().empty()) return pendravel::fail(fmt::format("{} is empty", path));
  return buffer.str();
}

// Reads every shader and checks that each of its entry points translates and compiles, so that
// no benchmark times a failure.
pendravel::Result<std::deque<Shader>> load_shaders() {
  std::deque<Shader> shaders;
  for (const char* file : kShaderFiles) {
    std::string path = std::string(PENDRAVEL_RENDERER_SHADER_DIR) + "/" + file;
    Shader shader{file, PENDRAVEL_TRY(read_shader(path)), {}};
    auto entries = entry_points(shader.text);
    if (!entries) return pendravel::fail(fmt::format("{}:{}", path, entries.error()));
    if (entries->empty()) return pendravel::fail(fmt::format("{} has no entry point", path));
    shader.entries = std::move(*entries);
    for (const EntryPoint& entry : shader.entries) {
      auto words = compile_at_run_time(shader.text, entry.name);
      if (!words)
        return pendravel::fail(fmt::format("{} ({}): {}", path, entry.name, words.error()));
    }
    shaders.push_back(std::move(shader));
  }
  return shaders;
}

void register_benchmarks(const std::deque<Shader>& shaders) {
  // The binaries the lookup benchmark finds; they must outlive the registry's references.
  static std::deque<std::vector<std::uint32_t>> binaries;
  for (const Shader& shader : shaders) {
    const std::string& text = shader.text;
    benchmark::RegisterBenchmark(fmt::format("BM_ParseAndCheck/{}", shader.file).c_str(),
                                 [&text](benchmark::State& state) {
                                   for (auto _ : state) {
                                     auto entries = entry_points(text);
                                     benchmark::DoNotOptimize(entries);
                                   }
                                 });
    for (const EntryPoint& entry : shader.entries) {
      std::string name = fmt::format("{}/{}", shader.file, entry.name);
      const std::string& entry_name = entry.name;
      benchmark::RegisterBenchmark(("BM_TranslateToGlsl/" + name).c_str(),
                                   [&text, &entry_name](benchmark::State& state) {
                                     for (auto _ : state) {
                                       auto glsl = translate_to_glsl(text, entry_name);
                                       benchmark::DoNotOptimize(glsl);
                                     }
                                   });
      benchmark::RegisterBenchmark(("BM_CompileAtRunTime/" + name).c_str(),
                                   [&text, &entry_name](benchmark::State& state) {
                                     for (auto _ : state) {
                                       auto words = compile_at_run_time(text, entry_name);
                                       benchmark::DoNotOptimize(words);
                                     }
                                   })
          ->Unit(benchmark::kMillisecond);
      binaries.push_back(*compile_at_run_time(text, entry_name));
      register_precompiled(text, entry_name, binaries.back().data(), binaries.back().size());
      benchmark::RegisterBenchmark(("BM_PrecompiledLookup/" + name).c_str(),
                                   [&text, &entry_name](benchmark::State& state) {
                                     for (auto _ : state) {
                                       auto words = compile_to_spirv(text, entry_name);
                                       benchmark::DoNotOptimize(words);
                                     }
                                   });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Loading compiles every entry point once, which also pays glslang's start-up.
  auto shaders = load_shaders();
  if (!shaders) {
    std::fprintf(stderr, "wgsl_bench: %s\n", shaders.error().c_str());
    return 1;
  }
  register_benchmarks(*shaders);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
