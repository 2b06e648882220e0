/*
 * Tests the cut of a clock face's SVG text into layers around its clock elements, the byte-range
 * helpers the cut is built on, and the sizing of the first layer in a target. Each case builds
 * clock elements with the small builders below, runs split_layers on a text and prints the
 * resulting list with layers_text, so a whole list compares as one string. A LayerCapture of the
 * log is held around each cut, because the cut reports its own failures as warnings and then
 * leaves the text whole in the first entry. Every present layer is parsed again as XML. Fixed
 * tables, hostile and random drawings, and the built-in face all go through this same path.
 */
#include "renderer/svg/layers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/xml/xml_document.h"
#include "support/log_capture.h"
#include "support/random_drawing.h"

namespace pendravel::renderer::svg {
namespace {

using metadata::ClockElement;
using metadata::GlyphPlacement;
using metadata::Transform;

// A rotate element with the value text "0"; only its id and the optional pivot id matter to the
// cut, and the glyph case below shows that the pivot is removed from every layer like the element
// itself.
ClockElement rotate(std::string id, std::optional<std::string> pivot = std::nullopt) {
  return {std::move(id), Transform{Transform::Rotate{{"0", nullptr}, std::nullopt, pivot}}};
}
// A sprite whose frames are the groups named by the prefix, an underscore and digits: digit_3,
// digit_07 and digit_0 count as frames, while digit_ and digit_x do not, as the sprite case below
// shows.
ClockElement sprite(std::string id, std::string frames) {
  return {std::move(id), Transform{Transform::Sprite{{"0", nullptr}, std::move(frames), {}}}};
}
// frames is copied into the placement and not moved, because it is used again as the sprite's
// frame prefix; the layer boundary then falls at the marker instead of at the first frame.
ClockElement glyphs(std::string id, std::string frames, std::string marker) {
  GlyphPlacement placement{frames, std::move(marker), std::nullopt, std::nullopt};
  return {std::move(id), Transform{Transform::Sprite{{"0", nullptr}, frames, placement}}};
}

// The layer list as one text: each entry on its own line, absent ones as "None".
std::string layers_text(const LayerList& layers) {
  std::string out;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // Each line carries its index, so a missing, extra or shifted entry shows up in the diff of
    // the whole list.
    out += fmt::format("{}: {}\n", i, layers[i] ? *layers[i] : "None");
  }
  return out;
}

// Absent entries are skipped; for a present one, the parser's error text is printed under the
// layer when it fails.
void expect_well_formed(const LayerList& layers) {
  for (const auto& layer : layers) {
    if (!layer) continue;
    auto parsed = platform::xml::Document::parse(*layer);
    EXPECT_TRUE(parsed.has_value()) << *layer << "\n" << (parsed ? "" : parsed.error());
  }
}

struct Case {
  std::string name;
  std::string svg;
  std::vector<ClockElement> elements;
  // Ids that leave every layer; a hidden clock element also leaves the list, so the list gets one
  // entry fewer.
  std::vector<std::string> hidden;
  std::vector<std::string> expected;  // one text per entry, "None" when absent
  bool well_formed = true;            // false when the cut removes the root
};

// The expected list is formatted exactly as layers_text prints, so a mismatch shows both lists in
// full.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::LogCapture capture;
  const LayerList layers = split_layers(c.svg, c.elements, c.hidden);
  std::string expected;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    expected += fmt::format("{}: {}\n", i, c.expected[i]);
  }
  EXPECT_EQ(layers_text(layers), expected);
  // Any log line means the cut gave up and kept the text whole, so a case that matches only by
  // luck still fails here.
  EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
  if (c.well_formed) expect_well_formed(layers);
}

TEST(Layers, CutAroundClockElements) {
  // There is one entry for each shown clock element plus one more, and entry i holds the stretch
  // before anchor i. Groups, defs and the root stay in every entry as containers, and an entry is
  // None when its stretch holds only comments or empty groups.
  const std::vector<Case> cases = {
      {"no clock elements: one entry, less the hidden groups",
       R"(<svg><rect id="a"/><g id="h"><rect/></g><circle/></svg>)",
       {},
       {"h"},
       {R"(<svg><rect id="a"/><circle/></svg>)"}},
      {"a rotating group in the middle keeps root, defs and groups in both entries",
       "<svg>\n<defs><path id=\"p\"/></defs>\n<g transform=\"scale(2)\"><rect id=\"r1\"/>"
       "<g id=\"hand\"><path/></g><rect id=\"r2\"/></g>\n<g><circle/></g>\n</svg>",
       {rotate("hand")},
       {},
       {"<svg>\n<defs><path id=\"p\"/></defs>\n<g transform=\"scale(2)\"><rect id=\"r1\"/>"
        "</g>\n<g></g>\n</svg>",
        "<svg>\n<defs><path id=\"p\"/></defs>\n<g transform=\"scale(2)\">"
        "<rect id=\"r2\"/></g>\n<g><circle/></g>\n</svg>"}},
      {"a hidden clock element leaves every layer and the list",
       R"(<svg><rect id="r1"/><g id="a"><path/></g><rect id="r2"/><g id="b"><path/></g>)"
       R"(<rect id="r3"/></svg>)",
       {rotate("a"), rotate("b")},
       {"a"},
       {R"(<svg><rect id="r1"/><rect id="r2"/></svg>)", R"(<svg><rect id="r3"/></svg>)"}},
      {"two consecutive clock elements: the entry between them is absent",
       R"(<svg><rect id="r1"/><g id="a"/><!-- x --><g><g id="b"/></g><rect id="r2"/></svg>)",
       {rotate("a"), rotate("b")},
       {},
       {R"(<svg><rect id="r1"/><!-- x --><g></g></svg>)", "None",
        R"(<svg><!-- x --><g></g><rect id="r2"/></svg>)"}},
      {"a sprite's frames leave every layer; the boundary is its first frame",
       R"(<svg><g id="digits"/><rect id="r1"/><g id="digit_3"><path/></g>)"
       R"(<rect id="r2"/><g id="digit_07"/><g id="digit_"/><g id="digit_x"/>)"
       R"(<g id="digit_0"/></svg>)",
       {sprite("digits", "digit")},
       {},
       {R"(<svg><rect id="r1"/><g id="digit_"/><g id="digit_x"/></svg>)",
        R"(<svg><rect id="r2"/><g id="digit_"/><g id="digit_x"/></svg>)"}},
      {"a sprite's own group holding the frames digit_0 to digit_9 goes with them",
       R"(<svg><rect id="before"/><g id="seconds">)"
       R"(<rect id="inside"/>)"
       R"(<g id="digit_0"><path d="M0 0"/></g><g id="digit_1"><path d="M1 0"/></g><g id="digit_2"><path d="M2 0"/></g><g id="digit_3"><path d="M3 0"/></g><g id="digit_4"><path d="M4 0"/></g><g id="digit_5"><path d="M5 0"/></g><g id="digit_6"><path d="M6 0"/></g><g id="digit_7"><path d="M7 0"/></g><g id="digit_8"><path d="M8 0"/></g><g id="digit_9"><path d="M9 0"/></g>)"
       R"(</g><g id="digit_07"/><rect id="after"/><g><path id="digit_7"/></g></svg>)",
       {sprite("seconds", "digit")},
       {},
       {R"(<svg><rect id="before"/><g></g></svg>)", R"(<svg><rect id="after"/><g></g></svg>)"}},
      {"a glyph sprite anchors at its marker; pivots are clock parts too",
       R"(<svg><circle id="pin"/><rect id="r1"/><rect id="m"/><rect id="r2"/>)"
       R"(<g id="hand"/><g id="d_1"><path/></g><rect id="r3"/></svg>)",
       {glyphs("clock", "d", "m"), rotate("hand", "pin")},
       {},
       {R"(<svg><rect id="r1"/></svg>)", R"(<svg><rect id="r2"/></svg>)",
        R"(<svg><rect id="r3"/></svg>)"}},
      {"drawables inside definitions stay everywhere; a tspan goes with its text",
       R"(<svg><clipPath id="c"><rect/></clipPath><mask><circle/></mask><symbol><path/></symbol>)"
       R"(<pattern><line/></pattern><text>a<tspan>b</tspan></text><g id="hand"/>)"
       R"(<use href="#c"/><marker><path/></marker></svg>)",
       {rotate("hand")},
       {},
       {R"(<svg><clipPath id="c"><rect/></clipPath><mask><circle/></mask><symbol><path/></symbol>)"
        R"(<pattern><line/></pattern><text>a<tspan>b</tspan></text><marker><path/></marker></svg>)",
        R"(<svg><clipPath id="c"><rect/></clipPath><mask><circle/></mask><symbol><path/></symbol>)"
        R"(<pattern><line/></pattern><use href="#c"/><marker><path/></marker></svg>)"}},
      {"the metadata block's entries with a clock id go too; anchors pass over metadata",
       R"(<svg><metadata><p:pendravel xmlns:p="urn:p"><p:rotate id="hand"/></p:pendravel>)"
       R"(<g id="hand2"/></metadata><rect id="r1"/><g id="hand2"/><g id="hand"/><rect id="r2"/>)"
       R"(</svg>)",
       {rotate("hand")},
       {},
       {R"(<svg><metadata><p:pendravel xmlns:p="urn:p"></p:pendravel><g id="hand2"/></metadata>)"
        R"(<rect id="r1"/><g id="hand2"/></svg>)",
        R"(<svg><metadata><p:pendravel xmlns:p="urn:p"></p:pendravel><g id="hand2"/></metadata>)"
        R"(<g id="hand2"/><rect id="r2"/></svg>)"}},
      {"an anchor that is missing gives an empty stretch",
       R"(<svg><rect id="r1"/><g id="a"/><rect id="r2"/></svg>)",
       {rotate("a"), rotate("missing"), sprite("s", "nothing")},
       {},
       {R"(<svg><rect id="r1"/></svg>)", "None", "None", R"(<svg><rect id="r2"/></svg>)"}},
      {"hiding the root leaves no drawing",
       "<?xml version=\"1.0\"?>\n<svg id=\"root\"><rect/></svg>\n",
       {},
       {"root"},
       {"<?xml version=\"1.0\"?>\n\n"},
       false},
  };
  for (const Case& c : cases) check(c);
}

// The group a is never closed, so parsing fails. The text is kept unchanged as entry 0, yet the
// list still has one entry for each of the two elements plus one, and one warning says why.
TEST(Layers, TextThatIsNoXmlStaysInTheBackground) {
  testing::LogCapture capture;
  const std::string svg = "<svg><g id='a'></svg>";
  const LayerList layers = split_layers(svg, std::vector{rotate("a"), rotate("b")}, {});
  EXPECT_EQ(layers_text(layers), "0: <svg><g id='a'></svg>\n1: None\n2: None\n");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_THAT(capture.lines()[0],
              ::testing::StartsWith("warning pendravel_core::renderer::svg::layers: Clock "
                                    "elements stay in the background: Failed to parse SVG: "));
}

// Each of the 3,001 layers would copy roughly 100,000 bytes, about 300 million in all. That is
// more than the 268,435,456 bytes (256 MiB) allowed, so only the whole text is kept.
TEST(Layers, TooManyCopiesOfTheTextStayInTheBackground) {
  // 3,000 clock elements with a shape after each, in a text of 100 kB: 3,001 copies of it.
  std::string svg = "<svg><desc>" + std::string(100000, 'x') + "</desc>";
  std::vector<ClockElement> elements;
  for (int i = 0; i < 3000; ++i) {
    svg += fmt::format(R"(<g id="h{}"/><rect/>)", i);
    elements.push_back(rotate(fmt::format("h{}", i)));
  }
  svg += "</svg>";
  testing::LogCapture capture;
  const LayerList layers = split_layers(svg, elements, {});
  ASSERT_EQ(layers.size(), 3001u);
  EXPECT_EQ(layers[0], svg);
  EXPECT_EQ(std::count(layers.begin(), layers.end(), std::nullopt), 3000);
  EXPECT_THAT(capture.lines(),
              ::testing::ElementsAre(::testing::MatchesRegex(
                  "warning pendravel_core::renderer::svg::layers: Clock elements stay in the "
                  "background: 3001 layers of up to [0-9]+ bytes in all are more than the "
                  "268435456 bytes allowed")));
}

TEST(Layers, OneLayerOfAHugeTextIsStillCut) {
  // More than 256 MiB, but one layer: the cut costs no more than the fallback's copy and still
  // leaves the hidden group out.
  const std::string hidden = R"(<g id="h"><rect/></g>)";
  std::string svg = "<svg><desc>";
  // 257 << 20 is 257 MiB, just over the 256 MiB limit; with no clock elements there is only one
  // layer, so the limit does not apply.
  svg.append(std::size_t{257} << 20, 'x');
  svg += "</desc>" + hidden + "<rect/></svg>";
  testing::LogCapture capture;
  const LayerList layers = split_layers(svg, {}, std::vector<std::string>{"h"});
  EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
  ASSERT_EQ(layers.size(), 1u);
  ASSERT_TRUE(layers[0].has_value());
  // The size check proves that exactly the hidden group's bytes, and nothing else, were taken out.
  EXPECT_EQ(layers[0]->size(), svg.size() - hidden.size());
  EXPECT_EQ(layers[0]->find(R"(id="h")"), std::string::npos);
}

TEST(Layers, RemoveRangesSkipsNestedRanges) {
  const std::string text = "0123456789";
  struct Case {
    std::vector<ByteRange> ranges;
    std::string expected;
  };
  // Ranges are half-open. Removing {1, 3} and {5, 6} drops "12" and "5", leaving "0346789". {2, 4}
  // lies inside {1, 6} and is skipped, so "0" and "789" remain. {8, 20} is held to the text's end,
  // and the empty {3, 3} changes nothing.
  const std::vector<Case> cases = {
      {{}, "0123456789"}, {{{1, 3}, {5, 6}}, "0346789"}, {{{1, 6}, {2, 4}, {6, 7}}, "0789"},
      {{{0, 10}}, ""},    {{{8, 20}}, "01234567"},       {{{3, 3}}, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(remove_ranges(text, c.ranges), c.expected);
  }
}

TEST(Layers, PartitionSpansKeepsOrder) {
  const std::vector<ByteRange> spans = {{5, 8}, {0, 2}, {3, 5}, {4, 9}, {9, 9}};
  // Against {3, 9}, a span counts as inside when it begins at or after 3 and ends at or before 9.
  // So {4, 9}, which overlaps {3, 5}, and the empty {9, 9} at the edge are inside, and only {0, 2}
  // is outside. Both lists keep the input order.
  const PartitionedSpans parts = partition_spans(spans, {3, 9});
  EXPECT_EQ(parts.inside, (std::vector<ByteRange>{{5, 8}, {3, 5}, {4, 9}, {9, 9}}));
  EXPECT_EQ(parts.outside, (std::vector<ByteRange>{{0, 2}}));
}

TEST(Layers, FitSize) {
  struct Case {
    float w0, h0;
    std::uint32_t width, height;
    PixelSize expected;
  };
  // The drawing is scaled by the smaller ratio of target to drawing size. 100 x 100 in 720 x 540
  // scales by 5.4 to give 540 x 540, and 200 x 100 in 100 x 100 scales by 0.5 to give 100 x 50.
  // The last case shows a width held at the largest 32-bit value, with a height of about 4e-21
  // truncated to 0.
  const Case cases[] = {
      {100, 100, 720, 540, {540, 540}},
      // 100 * (53 / 100) is 52.999996 in 32-bit floats, and the product is truncated.
      {100, 100, 1000, 53, {52, 52}},
      {200, 100, 100, 100, {100, 50}},
      {100, 100, 0, 0, {0, 0}},
      {0, 100, 100, 100, {0, 100}},
      {0, 0, 100, 100, {0, 0}},
      {1e-30f, 1e-30f, 100, 100, {100, 100}},
      {1, 1e-30f, 4294967295u, 4294967295u, {4294967295u, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} x {} in {} x {}", c.w0, c.h0, c.width, c.height));
    const PixelSize size = fit_size(c.w0, c.h0, c.width, c.height);
    EXPECT_EQ(fmt::format("{} x {}", size.width, size.height),
              fmt::format("{} x {}", c.expected.width, c.expected.height));
  }
}

TEST(Layers, FitPixelSizeMeasuresTheFirstLayer) {
  struct Case {
    std::string name;
    LayerList layers;
    std::uint32_t width, height;
    std::string expected;
    std::string warning;  // the reason of "The drawing has no size ...", if one is given
  };
  const std::string square =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"/>)~";
  std::string deep = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)~";
  // 300 nested groups give the "nested too deep" case below, which falls back to the target size
  // without a size warning.
  for (int i = 0; i < 300; ++i) deep += "<g>";
  for (int i = 0; i < 300; ++i) deep += "</g>";
  deep += "</svg>";
  const std::vector<Case> cases = {
      {"a square in a wide target", {square, std::nullopt}, 720, 540, "540 x 540", ""},
      {"a 53-pixel target truncates 52.999996", {square}, 1000, 53, "52 x 52", ""},
      {"a view box alone gives the size",
       {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"/>)~"},
       100,
       100,
       "100 x 50",
       ""},
      // The rasteriser reports why these cannot be drawn; a size warning would come first.
      {"a first layer without a drawing takes the target size",
       {"<?xml version=\"1.0\"?>\n"},
       640,
       480,
       "640 x 480",
       ""},
      {"a first layer nested too deep takes the target size", {deep}, 640, 480, "640 x 480", ""},
      {"a drawing without width has no size",
       {R"~(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"/>)~"},
       640,
       480,
       "640 x 480",
       "it measures 0 x 10 user units"},
      {"an empty view box has no size",
       {R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 0"/>)~"},
       64,
       48,
       "64 x 48",
       "it measures 0 x 0 user units"},
      {"no first layer", {std::nullopt}, 64, 48, "64 x 48", "there is no layer under the elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    const PixelSize size = fit_layer_size(c.layers, c.width, c.height);
    EXPECT_EQ(fmt::format("{} x {}", size.width, size.height), c.expected);
    if (c.warning.empty()) {
      EXPECT_THAT(logs.lines(), ::testing::IsEmpty());
    } else {
      // A warning is one exact line that names the target size and the reason, with no space
      // around the x.
      EXPECT_THAT(logs.lines(),
                  ::testing::ElementsAre(fmt::format(
                      "warning pendravel_core::renderer::svg::layers: The drawing has no size and "
                      "takes the target size {}x{}: {}",
                      c.width, c.height, c.warning)));
    }
  }
}

// Hostile faces: deep nesting, many groups, clock parts inside clock parts, many anchors. Each
// cut finishes quickly and every layer is XML again.
TEST(Layers, HostileFacesStayWellFormed) {
  // present_layers counts entries that hold text, so each case pins down how many stretches the
  // cut found, not only that it finished.
  struct Hostile {
    std::string name;
    std::string svg;
    std::vector<ClockElement> elements;
    std::vector<std::string> hidden;
    std::size_t present_layers;
  };
  std::vector<Hostile> cases;
  {
    std::string svg = "<svg>";
    for (int i = 0; i < 10000; ++i) svg += fmt::format(R"(<g id="g{}"><rect/></g>)", i);
    svg += "</svg>";
    std::vector<ClockElement> elements;
    // Anchors g0, g500, up to g9500 make twenty anchors, which gives 21 entries, all holding
    // shapes.
    for (int i = 0; i < 10000; i += 500) elements.push_back(rotate(fmt::format("g{}", i)));
    cases.push_back({"twenty anchors among 10,000 groups", svg, elements, {}, 21});
  }
  {
    std::string svg = "<svg>";
    for (int i = 0; i < 5000; ++i) svg += fmt::format(R"(<g id="n{}"><circle/>)", i);
    for (int i = 0; i < 5000; ++i) svg += "</g>";
    svg += "</svg>";
    std::vector<ClockElement> elements;
    for (int i = 0; i < 5000; i += 50) elements.push_back(rotate(fmt::format("n{}", i)));
    // Every anchor lies inside the one before it: only layer 0 has room.
    cases.push_back({"nested clock parts 5,000 deep", svg, elements, {"n4999"}, 1});
  }
  {
    std::string svg = R"(<svg><g id="s">)";
    for (int i = 0; i < 20000; ++i) svg += fmt::format(R"(<g id="f_{}"><path/></g><rect/>)", i);
    svg += "</g><rect/></svg>";
    // The group s holds 20,000 frames with a rect after each; the test expects two present layers.
    cases.push_back({"a sprite of 20,000 frames", svg, {sprite("s", "f")}, {}, 2});
  }
  {
    // The entity expands to the group h twice; both copies are clock parts, and two present layers
    // are expected.
    std::string svg =
        "<!DOCTYPE svg [<!ENTITY hand '<g id=\"h\"><rect/></g>'>]><svg><rect/>&hand;"
        "<rect/>&hand;</svg>";
    cases.push_back({"clock parts from entity references", svg, {rotate("h")}, {}, 2});
  }
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    const LayerList layers = split_layers(c.svg, c.elements, c.hidden);
    EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
    std::size_t present = 0;
    for (const auto& layer : layers) present += layer.has_value();
    EXPECT_EQ(present, c.present_layers);
    expect_well_formed(layers);
  }
}

// True when layer is text with some bytes taken out.
bool is_subsequence(std::string_view layer, std::string_view text) {
  // Each character of layer is matched at the earliest place after the previous match. This greedy
  // search decides the question exactly, and an empty layer is always true.
  std::size_t at = 0;
  for (char c : layer) {
    at = text.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// Random drawings of groups, shapes and definitions with clock ids here and there: every layer
// is the text with elements taken out, is XML again and holds no clock part.
TEST(Layers, RandomDrawingsCutCleanly) {
  // A fixed seed makes the 300 drawings the same on every run, so a failure can be reproduced from
  // its traced text.
  std::mt19937 random(2140);
  auto pick = [&](std::span<const std::string_view> from) { return testing::pick(random, from); };
  constexpr std::string_view kNames[] = {"g",    "g",   "rect",     "path",  "defs",
                                         "text", "use", "clipPath", "circle"};
  // The ids mix clock parts (a, b, the marker m, the pivot pin, and the frames f_1 and f_02) with
  // names that are not parts: f_ has no digits after its underscore, and h and x belong to no
  // element.
  constexpr std::string_view kIds[] = {"a", "b", "m", "h", "f_1", "f_02", "f_", "x", "pin"};
  // The sprite and the glyph element share the frame prefix f, and a rotates about pin, so one id
  // can play several roles in one drawing.
  const std::vector<ClockElement> elements = {rotate("a", "pin"), sprite("s", "f"),
                                              glyphs("d", "f", "m"), rotate("b")};
  std::size_t layers_seen = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string svg = testing::random_drawing(
        random, {.names = kNames,
                 .attributes =
                     [&](std::string& out, std::string_view, std::mt19937&) {
                       if (random() % 2) out += fmt::format(" id=\"{}\"", pick(kIds));
                     },
                 .text = testing::DrawingRecipe::Text::Sometimes});
    SCOPED_TRACE(svg);
    std::vector<std::string> hidden;
    // Half of the rounds hide one id picked at random, which may itself be a clock part.
    if (random() % 2) hidden.push_back(std::string(pick(kIds)));
    testing::LogCapture capture;
    const LayerList layers = split_layers(svg, elements, hidden);
    EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
    ASSERT_FALSE(layers.empty());
    // Entry 0 must hold text even when an anchor comes first in the drawing, since the root and
    // groups stay in every layer.
    EXPECT_TRUE(layers[0].has_value());
    expect_well_formed(layers);
    for (const auto& layer : layers) {
      if (!layer) continue;
      ++layers_seen;
      EXPECT_TRUE(is_subsequence(*layer, svg)) << *layer;
      // Only the clock parts are checked; f_, h and x may stay unless they are hidden.
      for (std::string_view id : {"a", "b", "m", "pin", "f_1", "f_02"}) {
        EXPECT_EQ(layer->find(fmt::format("id=\"{}\"", id)), std::string::npos) << *layer;
      }
      for (const std::string& id : hidden) {
        EXPECT_EQ(layer->find(fmt::format("id=\"{}\"", id)), std::string::npos) << *layer;
      }
    }
  }
  EXPECT_GT(layers_seen, 400u);  // the drawings do have anchors with content between them
}

}  // namespace
}  // namespace pendravel::renderer::svg

#include "builtin_face.h"
#include "metadata/parser.h"

namespace pendravel::renderer::svg {
namespace {

// The built-in face's text without the given pieces, each found once after the previous one.
std::string builtin_without(const std::vector<std::pair<std::string, std::string>>& pieces) {
  std::string text(windows::BUILTIN_FACE_SVG);
  std::size_t at = 0;
  for (const auto& [begin, end] : pieces) {
    // The search resumes at the spot of the last erase, so the pieces must be listed in the order
    // they appear in the text; stop lies just past the first end text after begin.
    at = text.find(begin, at);
    const std::size_t stop = text.find(end, at) + end.size();
    EXPECT_NE(at, std::string::npos) << begin;
    text.erase(at, stop - at);
  }
  return text;
}

// The metadata parser supplies the face's own clock elements, so the test follows whatever bands
// the built-in face declares.
TEST(LayersOfTheBuiltInFace, ThreeConsecutiveBandsGiveOneLayer) {
  auto face = metadata::parse_metadata(windows::BUILTIN_FACE_SVG, {});
  ASSERT_TRUE(face.has_value()) << face.error();
  const std::vector<ClockElement>& bands = face->elements;
  // The bands' groups and the metadata entries that carry their ids leave the layer.
  const std::vector<std::pair<std::string, std::string>> removed = {
      {R"(<g id="hour_ring")", "</g>"},      {R"(<g id="minute_ring")", "</g>"},
      {R"(<g id="second_ring")", "</g>"},    {R"(<show id="second_ring")", "/>"},
      {R"(<tint id="hour_ring")", "/>"},     {R"(<tint id="minute_ring")", "/>"},
      {R"(<tint id="second_ring")", "/>"},   {R"(<rotate id="hour_ring")", "/>"},
      {R"(<rotate id="minute_ring")", "/>"}, {R"(<rotate id="second_ring")", "/>"},
  };
  struct Case {
    std::string name;
    std::vector<std::string> hidden;
    std::size_t entries;
  };
  // The three bands follow one another with nothing drawable between them. All shown, they give
  // four entries with only entry 0 present; with the seconds band hidden, there are three entries.
  // The same removed pieces apply in both cases, because a hidden band leaves the layer just as a
  // shown one does.
  const Case cases[] = {{"all bands shown", {}, 4},
                        {"the seconds band hidden", {"second_ring"}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LayerList layers = split_layers(windows::BUILTIN_FACE_SVG, bands, c.hidden);
    // Entry 0 is the face less the band groups and every metadata entry that carries a band id,
    // whatever its tag.
    std::string expected = fmt::format("0: {}\n", builtin_without(removed));
    for (std::size_t i = 1; i < c.entries; ++i) expected += fmt::format("{}: None\n", i);
    EXPECT_EQ(layers_text(layers), expected);
    expect_well_formed(layers);
  }
}

}  // namespace
}  // namespace pendravel::renderer::svg
