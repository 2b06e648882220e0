#include "renderer/svg/layers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xml/xml_document.h"
#include "support/log_capture.h"

namespace pendravel::renderer::svg {
namespace {

using metadata::ClockElement;
using metadata::GlyphPlacement;
using metadata::Transform;

ClockElement rotate(std::string id, std::optional<std::string> pivot = std::nullopt) {
  return {std::move(id), Transform{Transform::Rotate{{"0", nullptr}, std::nullopt, pivot}}};
}
ClockElement sprite(std::string id, std::string frames) {
  return {std::move(id), Transform{Transform::Sprite{{"0", nullptr}, std::move(frames), {}}}};
}
ClockElement glyphs(std::string id, std::string frames, std::string marker) {
  GlyphPlacement placement{frames, std::move(marker), std::nullopt, std::nullopt};
  return {std::move(id), Transform{Transform::Sprite{{"0", nullptr}, frames, placement}}};
}

// The layer list as one text: each entry on its own line, absent ones as "None".
std::string layers_text(const LayerList& layers) {
  std::string out;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    out += fmt::format("{}: {}\n", i, layers[i] ? *layers[i] : "None");
  }
  return out;
}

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
  std::vector<std::string> hidden;
  std::vector<std::string> expected;  // one text per entry, "None" when absent
  bool well_formed = true;            // false when the cut removes the root
};

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::LogCapture capture;
  const LayerList layers = split_layers(c.svg, c.elements, c.hidden);
  std::string expected;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    expected += fmt::format("{}: {}\n", i, c.expected[i]);
  }
  EXPECT_EQ(layers_text(layers), expected);
  EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
  if (c.well_formed) expect_well_formed(layers);
}

TEST(Layers, CutAroundClockElements) {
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

TEST(Layers, RemoveRangesSkipsNestedRanges) {
  const std::string text = "0123456789";
  struct Case {
    std::vector<ByteRange> ranges;
    std::string expected;
  };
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
  const PartitionedSpans parts = partition_spans(spans, {3, 9});
  EXPECT_EQ(parts.inside, (std::vector<ByteRange>{{5, 8}, {3, 5}, {4, 9}, {9, 9}}));
  EXPECT_EQ(parts.outside, (std::vector<ByteRange>{{0, 2}}));
}

TEST(Layers, FitSize) {
  struct Case {
    float w0, h0;
    std::uint32_t width, height;
    LayerSize expected;
  };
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
    const LayerSize size = fit_size(c.w0, c.h0, c.width, c.height);
    EXPECT_EQ(fmt::format("{} x {}", size.width, size.height),
              fmt::format("{} x {}", c.expected.width, c.expected.height));
  }
}

}  // namespace
}  // namespace pendravel::renderer::svg
