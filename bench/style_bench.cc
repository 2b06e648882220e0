// Speed of the text work of a style change: recolouring the drawing for three tints and cutting
// it into layers, on the built-in face and on a synthetic face of 10,000 groups.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "builtin_face.h"
#include "metadata/metadata.h"
#include "renderer/svg/layers.h"
#include "svg/recolor.h"

namespace {

using pendravel::Rgb;
using pendravel::metadata::ClockElement;
using pendravel::metadata::Transform;
using pendravel::svg::RecolorRequest;

constexpr Rgb kGold{0xc0, 0xa2, 0x42};
constexpr int kGroups = 10000;

ClockElement rotate(std::string id) {
  return {std::move(id), Transform{Transform::Rotate{{"0", nullptr}, std::nullopt, {}}}};
}

// Builds the synthetic face: a gradient of ten stops whose offsets run k/9 from 0 to 1 and whose
// first channel runs 0x80 + 8k (k = 9 gives offset 1 and #c8a242), then one translated group per
// index, each holding a path filled with kGold's value and stroked with the gradient.
std::string synthetic_face() {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000"><defs>)"
                    R"(<linearGradient id="gold">)";
  for (int k = 0; k < 10; ++k) {
    svg += fmt::format(R"(<stop offset="{}" stop-color="#{:02x}a242"/>)", k / 9.0, 0x80 + k * 8);
  }
  svg += "</linearGradient></defs>\n";
  for (int i = 0; i < kGroups; ++i) {
    // The groups form a 100-wide grid 10 units apart: g250 sits at translate(500 20).
    svg += fmt::format(
        R"~(<g id="g{}" transform="translate({} {})"><path d="M0 0h5v5z" fill="#c0a242" )~"
        R"~(stroke="url(#gold)" style="stroke-width:1;fill-opacity:0.5"/></g>)~"
        "\n",
        i, i % 100 * 10, i / 100 * 10);
  }
  return svg + "</svg>\n";
}

// Spreads the groups over three tints by taking every third id from offsets 0, 1 and 2, so no id
// is in two requests: 3334, 3333 and 3333 ids.
std::vector<RecolorRequest> synthetic_tints() {
  std::vector<RecolorRequest> requests;
  const Rgb colors[] = {{255, 0, 0}, {0, 128, 255}, {40, 200, 40}};
  for (int t = 0; t < 3; ++t) {
    std::vector<std::string> ids;
    for (int i = t; i < kGroups; i += 3) ids.push_back(fmt::format("g{}", i));
    requests.push_back(RecolorRequest::tint(std::move(ids), kGold, colors[t]));
  }
  return requests;
}

void BM_RecolorBuiltInFace(benchmark::State& state) {
  // The ids are the built-in face's three rings, each given a tint of its own.
  const std::vector<RecolorRequest> requests = {
      RecolorRequest::tint({"hour_ring"}, kGold, {255, 0, 0}),
      RecolorRequest::tint({"minute_ring"}, kGold, {0, 128, 255}),
      RecolorRequest::tint({"second_ring"}, kGold, {40, 200, 40}),
  };
  for (auto _ : state) {
    auto out = pendravel::svg::recolor(pendravel::windows::BUILTIN_FACE_SVG, requests);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RecolorBuiltInFace);

void BM_SplitLayersBuiltInFace(benchmark::State& state) {
  const std::vector<ClockElement> elements = {rotate("hour_ring"), rotate("minute_ring"),
                                              rotate("second_ring")};
  for (auto _ : state) {
    auto layers =
        pendravel::renderer::svg::split_layers(pendravel::windows::BUILTIN_FACE_SVG, elements, {});
    benchmark::DoNotOptimize(layers);
  }
}
BENCHMARK(BM_SplitLayersBuiltInFace);

void BM_RecolorSyntheticFace(benchmark::State& state) {
  // The text and the requests are built before the loop, so each iteration times only recolor.
  const std::string svg = synthetic_face();
  const std::vector<RecolorRequest> requests = synthetic_tints();
  for (auto _ : state) {
    auto out = pendravel::svg::recolor(svg, requests);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration, so the reported rate is of SVG text read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * svg.size()));
}
BENCHMARK(BM_RecolorSyntheticFace)->Unit(benchmark::kMillisecond);

void BM_SplitLayersSyntheticFace(benchmark::State& state) {
  const std::string svg = synthetic_face();
  // The three rotated ids fall at the grid's rows 25, 50 and 75, spread through the text rather
  // than at one end.
  const std::vector<ClockElement> elements = {rotate("g2500"), rotate("g5000"), rotate("g7500")};
  for (auto _ : state) {
    auto layers = pendravel::renderer::svg::split_layers(svg, elements, {});
    benchmark::DoNotOptimize(layers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * svg.size()));
}
BENCHMARK(BM_SplitLayersSyntheticFace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
