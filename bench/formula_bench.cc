// Compile and evaluation times of the formulas a clock face evaluates every frame.

#include <benchmark/benchmark.h>

#include <string>

#include "metadata/formula/formula.h"

namespace {

using pendravel::formula::OptionMap;

// Each formula is registered twice, for compile and for evaluate, and its text becomes part of the
// benchmark's name.
const char* const kFormulas[] = {
    "$hour * 30 + $minute * 0.5",
    "$minute * 6 + $second * 0.1",
    "$second * 6",
    "if((24) == 12, $hour12, $hour) / 10",
    "darken($hourcolor, 0.3)",
    "mix(#ff0000, #0000ff, $second / 59.0)",
};

// The formulas read these options. darken's $hourcolor is the colour option here, and both
// benchmarks compile with this same map.
OptionMap bench_options() {
  OptionMap options;
  options.emplace("hourcolor", pendravel::SettingValue::color({0xC0, 0xA2, 0x42}));
  options.emplace("seconds", pendravel::SettingValue::boolean(true));
  options.emplace("size", pendravel::SettingValue::number(100));
  return options;
}

void compile(benchmark::State& state, const char* text) {
  const OptionMap options = bench_options();
  for (auto _ : state) {
    auto formula = pendravel::formula::compile_formula(text, options);
    benchmark::DoNotOptimize(formula);
  }
}

void evaluate(benchmark::State& state, const char* text) {
  const OptionMap options = bench_options();
  auto formula = pendravel::formula::compile_formula(text, options);
  // A formula that fails to compile skips the benchmark with the compiler's message.
  if (!formula) {
    state.SkipWithError(formula.error().c_str());
    return;
  }
  // One second per iteration, so the time varies. For example, tick 3725 gives 1:02:05 with
  // millisecond 3725*7%1000 = 75.
  std::uint32_t tick = 0;
  for (auto _ : state) {
    const pendravel::ClockTime time{(tick / 3600) % 24, (tick / 60) % 60, tick % 60,
                                    (tick * 7) % 1000};
    ++tick;
    auto value = (*formula)->evaluate(time);
    benchmark::DoNotOptimize(value);
  }
}

// This runs during static initialisation, so every benchmark is registered before BENCHMARK_MAIN's
// main runs.
const bool kRegistered = [] {
  for (const char* text : kFormulas) {
    benchmark::RegisterBenchmark((std::string("compile/") + text).c_str(), compile, text);
    benchmark::RegisterBenchmark((std::string("evaluate/") + text).c_str(), evaluate, text);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
