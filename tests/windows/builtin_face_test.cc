/*
 * Tests pin the built-in SVG watch face text from two sides: through the metadata parser
 * (rotations, show and tint directives, size, background, options and settings reaching the
 * formulas) and through the XML document (indentation, root attributes, gradients, ring paths, the
 * metadata block). One test rebuilds the whole text from kBands and kStopColors, so the geometry
 * there must match the structural tests. Two further tests cut or alter the text and require the
 * parser to return either an error or a record rather than crash.
 */
#include "builtin_face.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "metadata/parser.h"
#include "option_table.h"
#include "platform/xml/xml_document.h"

namespace pendravel::windows {
namespace {

namespace xml = platform::xml;

// Ten stop colours, used in order as stops k = 0..9 of every band's gradient; both the gradient
// test and the byte-for-byte test index this by k, so it must keep exactly ten entries.
const std::vector<std::string> kStopColors = {"#181003", "#796125", "#bd9c3d", "#f4e5a4",
                                              "#ebcb74", "#c0a242", "#a27e30", "#c4a24b",
                                              "#97803c", "#271b0d"};

// One ring of the face: name prefixes the ids "<name>_ring" and "<name>_ring_gold", and outer is
// the ring's outer radius, which is also the gradient radius; every ring is 35 wide.
struct Band {
  std::string_view name;
  double outer;
};
// Order matches both the gradients inside defs and the groups after defs, which the tests reach as
// root child band + 1.
constexpr Band kBands[] = {{"hour", 139.5}, {"minute", 198.5}, {"second", 257.5}};

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only work in functions
// returning void; the parse error text is attached to the failure.
xml::Document parse_face() {
  auto document = xml::Document::parse(BUILTIN_FACE_SVG);
  EXPECT_TRUE(document) << document.error();
  return std::move(*document);
}

// Absent attributes read as "<missing>", so a failed comparison shows a recognisable value instead
// of an empty one.
std::string attribute(const xml::Element& element, std::string_view name) {
  return std::string(xml::Document::attribute_value(element, name).value_or("<missing>"));
}

// Parses with no settings and prints each element's transform, one per line; the elements come out
// in hour, minute, second order.
TEST(BuiltinFace, ReadsIntoThreeBandsFourDirectivesAndTheSize) {
  auto metadata = metadata::parse_metadata(BUILTIN_FACE_SVG, {});
  ASSERT_TRUE(metadata) << metadata.error();
  std::string text;
  for (const auto& element : metadata->elements) {
    text += element.id + ": " + metadata::debug_text(element.transform) + "\n";
  }
  EXPECT_EQ(text,
            "hour_ring: Rotate { angle_expr: ValueExpression(\"$hour * 30 + $minute * 0.5\"), "
            "center: None, pivot: None }\n"
            "minute_ring: Rotate { angle_expr: ValueExpression(\"$minute * 6 + $second * 0.1\"), "
            "center: None, pivot: None }\n"
            "second_ring: Rotate { angle_expr: ValueExpression(\"$second * 6\"), center: None, "
            "pivot: None }\n");
  // The first directive is the show for second_ring; the next three are tints, each from Rgb{192,
  // 162, 66}, which is #c0a242 in the metadata (0xc0 = 192, 0xa2 = 162, 0x42 = 66).
  ASSERT_EQ(metadata->directives.size(), 4u);
  EXPECT_TRUE(metadata->directives[0].kind.is_show());
  const std::string_view tinted[] = {"hour_ring", "minute_ring", "second_ring"};
  EXPECT_EQ(metadata->directives[0].ids, std::vector<std::string>{"second_ring"});
  // Offset by one to skip the show directive at index 0.
  for (int i = 0; i < 3; ++i) {
    const auto& directive = metadata->directives[i + 1];
    ASSERT_NE(directive.kind.tint_from(), nullptr);
    EXPECT_EQ(*directive.kind.tint_from(), (Rgb{192, 162, 66}));
    EXPECT_EQ(directive.ids, std::vector<std::string>{std::string(tinted[i])});
    EXPECT_FALSE(directive.fade);
  }
  // Size stays an unresolved expression "$size"; the background is black and no bounds are set
  // when the metadata gives none.
  ASSERT_TRUE(metadata->size);
  EXPECT_EQ(metadata->size->source, "$size");
  EXPECT_EQ(metadata->background, (Rgb{0, 0, 0}));
  EXPECT_FALSE(metadata->bounds);
}

// Evaluates each band's rotate expression at fixed times. For 15:30:00 the hour band gives 15 * 30
// + 30 * 0.5 = 465 and the minute band 30 * 6 = 180. Angles are not reduced modulo 360, and
// 23:59:59 with 999 in the fourth field still yields 354 for the second band, so that field does
// not enter these expressions.
TEST(BuiltinFace, BandsTurnWithTheTime) {
  auto metadata = metadata::parse_metadata(BUILTIN_FACE_SVG, {});
  ASSERT_TRUE(metadata) << metadata.error();
  struct Case {
    ClockTime time;
    std::string_view angles;  // hour, minute, second band
  };
  const Case cases[] = {
      {{3, 0, 0, 0}, "90 0 0"},
      {{15, 30, 0, 0}, "465 180 0"},
      {{10, 20, 30, 0}, "310 123 180"},
      {{23, 59, 59, 999}, "719.5 359.9 354"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angles);
    std::string angles;
    for (const auto& element : metadata->elements) {
      // as_rotate() is dereferenced because the first test shows every element carries a rotate
      // transform.
      const float angle = formula::value_number(element.transform.as_rotate()->angle_expr, c.time);
      // fmt's "{}" prints the shortest form that round-trips the float, so whole angles appear
      // without a decimal point and 359.9 as written.
      angles += (angles.empty() ? "" : " ") + fmt::format("{}", angle);
    }
    EXPECT_EQ(angles, c.angles);
  }
}

// Only some rows are overridden. minutecolor is left unset, so directive 2, the minute tint, keeps
// the default #c0a242 while the hour tint takes red.
TEST(BuiltinFace, SettingsOfTheTableReachTheFormulas) {
  SettingsMap settings;
  insert_setting(settings, "seconds", SettingValue::boolean(false));
  insert_setting(settings, "hourcolor", SettingValue::color({255, 0, 0}));
  insert_setting(settings, "size", SettingValue::number(60));
  insert_setting(settings, "backgroundcolor", SettingValue::color({1, 2, 3}));
  auto metadata = metadata::parse_metadata(BUILTIN_FACE_SVG, settings);
  ASSERT_TRUE(metadata) << metadata.error();
  // Evaluated at kMidnight, because none of these values depends on the time; a failed evaluation
  // yields its error text, which then shows in the mismatch.
  auto value = [](const formula::ValueExpression& e) {
    auto v = formula::value_at(e, kMidnight);
    return v ? formula::debug_text(*v) : v.error();
  };
  EXPECT_EQ(value(metadata->directives[0].value), "Bool(false)");
  EXPECT_EQ(value(metadata->directives[1].value),
            formula::debug_text(formula::FormulaValue::color({255, 0, 0})));
  EXPECT_EQ(value(metadata->directives[2].value),
            formula::debug_text(formula::FormulaValue::color({192, 162, 66})));
  EXPECT_EQ(value(*metadata->size), "Number(60.0)");
  EXPECT_EQ(metadata->background, (Rgb{1, 2, 3}));
}

// Options must follow kOptionTable row for row, each name being the row id and each value that row
// kind's default.
TEST(BuiltinFace, OptionsAreTheRowsOfTheOptionTable) {
  auto document = xml::Document::parse(BUILTIN_FACE_SVG);
  ASSERT_TRUE(document);
  auto options = metadata::collect_options(*document);
  ASSERT_TRUE(options) << options.error();
  ASSERT_EQ(options->size(), kOptionTable.size());
  for (std::size_t i = 0; i < kOptionTable.size(); ++i) {
    SCOPED_TRACE(kOptionTable[i].id);
    EXPECT_EQ((*options)[i].name, kOptionTable[i].id);
    EXPECT_EQ((*options)[i].value, kOptionTable[i].kind.default_value());
  }
}

// Checks line endings, tabs and indentation against each element's source range and nesting depth.
TEST(BuiltinFace, TheTextIsIndentedByTwoBlanksPerLevel) {
  const std::string_view text = BUILTIN_FACE_SVG;
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find('\t'), std::string_view::npos);
  const xml::Document document = parse_face();
  for (const xml::Element& element : document.elements()) {
    SCOPED_TRACE(element.local_name);
    // The newline before the start tag marks the line start, and everything between it and the tag
    // must be 2 * depth blanks.
    const std::size_t line_start = text.rfind('\n', element.range.begin) + 1;
    EXPECT_EQ(text.substr(line_start, element.range.begin - line_start),
              std::string(2 * element.depth, ' '));
    // Every end tag stands on a line of its own at the same indentation.
    const std::string_view whole =
        text.substr(element.range.begin, element.range.end - element.range.begin);
    // Only elements with children have a separate end tag; self-closed leaves are skipped.
    if (!element.children.empty()) {
      // Takes the text before the last "</" and, from its last newline, requires just "\n" plus
      // the element's indentation.
      const std::size_t end_tag = whole.rfind("</");
      EXPECT_EQ(whole.substr(0, end_tag).substr(whole.substr(0, end_tag).rfind('\n')),
                "\n" + std::string(2 * element.depth, ' '));
    }
  }
}

// The view box is 515 wide, with its centre at 142.5 + 257.5 = 400 and 42.5 + 257.5 = 300,
// matching each group's translate(400 300); 257.5 is the second band's outer radius.
TEST(BuiltinFace, RootHoldsTheViewBoxAroundTheBands) {
  const xml::Document document = parse_face();
  const xml::Element& root = document.root();
  EXPECT_EQ(root.local_name, "svg");
  EXPECT_EQ(root.namespace_uri, "http://www.w3.org/2000/svg");
  EXPECT_EQ(attribute(root, "viewBox"), "142.5 42.5 515 515");
  EXPECT_EQ(attribute(root, "width"), "515");
  EXPECT_EQ(attribute(root, "height"), "515");
  std::string children;
  for (auto child : root.children) {
    const auto& element = document.element(child);
    children += element.local_name;
    if (auto id = xml::Document::attribute_value(element, "id")) children += "#" + std::string(*id);
    children += " ";
  }
  EXPECT_EQ(children, "defs g#hour_ring g#minute_ring g#second_ring metadata ");
}

// Each gradient spans the full outer radius, but its stops run evenly from q, the inner radius as
// a fraction of the outer, up to 1 in nine steps. For the hour band q = 104.5 / 139.5, printed as
// 0.7491, and stop 9 is 1.0000.
TEST(BuiltinFace, GradientStopsSpreadEvenlyAcrossEachBand) {
  const xml::Document document = parse_face();
  // defs is the first child of the root.
  const xml::Element& defs = document.element(document.root().children.at(0));
  ASSERT_EQ(defs.children.size(), 3u);
  for (std::size_t band = 0; band < 3; ++band) {
    const xml::Element& gradient = document.element(defs.children[band]);
    const double outer = kBands[band].outer;
    SCOPED_TRACE(kBands[band].name);
    EXPECT_EQ(gradient.local_name, "radialGradient");
    EXPECT_EQ(attribute(gradient, "id"), fmt::format("{}_ring_gold", kBands[band].name));
    EXPECT_EQ(attribute(gradient, "gradientUnits"), "userSpaceOnUse");
    EXPECT_EQ(attribute(gradient, "cx"), "0");
    EXPECT_EQ(attribute(gradient, "cy"), "0");
    EXPECT_EQ(attribute(gradient, "r"), fmt::format("{}", outer));
    ASSERT_EQ(gradient.children.size(), 10u);
    const double q = (outer - 35) / outer;
    for (int k = 0; k < 10; ++k) {
      const xml::Element& stop = document.element(gradient.children[k]);
      EXPECT_EQ(stop.local_name, "stop");
      EXPECT_EQ(attribute(stop, "offset"), fmt::format("{:.4f}", q + k * (1 - q) / 9));
      EXPECT_EQ(attribute(stop, "stop-color"), kStopColors[k]);
    }
  }
}

// Each path is a ring with a 35-wide gap straddling the vertical line above the centre, where
// negative y is up. It starts at (17.5, -outer_y), takes the large outer arc to (-17.5, -outer_y),
// steps inward, returns along the inner arc with the opposite sweep and closes.
TEST(BuiltinFace, EachBandIsARingWithAGapAboveTheCentre) {
  const xml::Document document = parse_face();
  for (std::size_t band = 0; band < 3; ++band) {
    const xml::Element& group = document.element(document.root().children.at(band + 1));
    SCOPED_TRACE(kBands[band].name);
    EXPECT_EQ(attribute(group, "transform"), "translate(400 300)");
    ASSERT_EQ(group.children.size(), 1u);
    const xml::Element& path = document.element(group.children[0]);
    EXPECT_EQ(path.local_name, "path");
    const double R = kBands[band].outer;
    const double r = R - 35;
    // sqrt(R² - 17.5²) is where the line x = ±17.5 meets the circle; for the hour band
    // sqrt(19460.25 - 306.25) = sqrt(19154), about 138.398.
    const std::string outer_y = fmt::format("{:.3f}", std::sqrt(R * R - 17.5 * 17.5));
    const std::string inner_y = fmt::format("{:.3f}", std::sqrt(r * r - 17.5 * 17.5));
    EXPECT_EQ(attribute(path, "d"),
              fmt::format("M17.5 -{0}A{1} {1} 0 1 1 -17.5 -{0}L-17.5 -{2}A{3} {3} 0 1 0 17.5 -{2}Z",
                          outer_y, R, inner_y, r));
    EXPECT_EQ(attribute(path, "fill"), fmt::format("url(#{}_ring_gold)", kBands[band].name));
  }
}

// find_metadata_element yields the pendravel element, whose parent must be the metadata element;
// attributes are listed in document order, so their order is pinned too.
TEST(BuiltinFace, MetadataBlockHoldsItsThirteenEntries) {
  const xml::Document document = parse_face();
  const auto block = metadata::find_metadata_element(document);
  ASSERT_TRUE(block);
  const xml::Element& pendravel = document.element(*block);
  EXPECT_EQ(document.element(*pendravel.parent).local_name, "metadata");
  std::string entries = "size=" + attribute(pendravel, "size") + "\n";
  for (auto child : pendravel.children) {
    const xml::Element& entry = document.element(child);
    entries += entry.local_name;
    for (const auto& a : entry.attributes) entries += fmt::format(" {}={}", a.local_name, a.value);
    entries += "\n";
  }
  EXPECT_EQ(entries,
            "size=$size\n"
            "option name=seconds value=true\n"
            "option name=hourcolor value=#c0a242\n"
            "option name=minutecolor value=#c0a242\n"
            "option name=secondcolor value=#c0a242\n"
            "option name=backgroundcolor value=#000000\n"
            "option name=size value=90\n"
            "show id=second_ring value=$seconds\n"
            "tint id=hour_ring from=#c0a242 value=$hourcolor\n"
            "tint id=minute_ring from=#c0a242 value=$minutecolor\n"
            "tint id=second_ring from=#c0a242 value=$secondcolor\n"
            "rotate id=hour_ring value=$hour * 30 + $minute * 0.5\n"
            "rotate id=minute_ring value=$minute * 6 + $second * 0.1\n"
            "rotate id=second_ring value=$second * 6\n");
}

// The whole text, written again from the face's description: radii, colours, stop offsets,
// band paths and metadata entries. Pins every byte, attribute order and the final line feed
// included, which the structural tests above read past.
TEST(BuiltinFace, TheTextIsTheDescribedFaceByteForByte) {
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"142.5 42.5 515 515\" width=\"515\" "
      "height=\"515\">\n"
      "  <defs>\n";
  for (const Band& band : kBands) {
    expected += fmt::format(
        "    <radialGradient id=\"{}_ring_gold\" gradientUnits=\"userSpaceOnUse\" cx=\"0\" "
        "cy=\"0\" r=\"{}\">\n",
        band.name, band.outer);
    // Same stop-offset formula as the gradient test.
    const double q = (band.outer - 35) / band.outer;
    for (int k = 0; k < 10; ++k) {
      expected += fmt::format("      <stop offset=\"{:.4f}\" stop-color=\"{}\"/>\n",
                              q + k * (1 - q) / 9, kStopColors[k]);
    }
    expected += "    </radialGradient>\n";
  }
  expected += "  </defs>\n";
  for (const Band& band : kBands) {
    const double R = band.outer;
    // Same ring geometry as the path test.
    const double r = R - 35;
    const std::string outer_y = fmt::format("{:.3f}", std::sqrt(R * R - 17.5 * 17.5));
    const std::string inner_y = fmt::format("{:.3f}", std::sqrt(r * r - 17.5 * 17.5));
    expected += fmt::format(
        "  <g id=\"{0}_ring\" transform=\"translate(400 300)\">\n"
        "    <path d=\"M17.5 -{1}A{2} {2} 0 1 1 -17.5 -{1}L-17.5 -{3}A{4} {4} 0 1 0 17.5 -{3}Z\" "
        "fill=\"url(#{0}_ring_gold)\"/>\n"
        "  </g>\n",
        band.name, outer_y, R, inner_y, r);
  }
  expected +=
      "  <metadata>\n"
      "    <pendravel size=\"$size\">\n"
      "      <option name=\"seconds\" value=\"true\"/>\n"
      "      <option name=\"hourcolor\" value=\"#c0a242\"/>\n"
      "      <option name=\"minutecolor\" value=\"#c0a242\"/>\n"
      "      <option name=\"secondcolor\" value=\"#c0a242\"/>\n"
      "      <option name=\"backgroundcolor\" value=\"#000000\"/>\n"
      "      <option name=\"size\" value=\"90\"/>\n"
      "      <show id=\"second_ring\" value=\"$seconds\"/>\n"
      "      <tint id=\"hour_ring\" from=\"#c0a242\" value=\"$hourcolor\"/>\n"
      "      <tint id=\"minute_ring\" from=\"#c0a242\" value=\"$minutecolor\"/>\n"
      "      <tint id=\"second_ring\" from=\"#c0a242\" value=\"$secondcolor\"/>\n"
      "      <rotate id=\"hour_ring\" value=\"$hour * 30 + $minute * 0.5\"/>\n"
      "      <rotate id=\"minute_ring\" value=\"$minute * 6 + $second * 0.1\"/>\n"
      "      <rotate id=\"second_ring\" value=\"$second * 6\"/>\n"
      "    </pendravel>\n"
      "  </metadata>\n"
      "</svg>\n";
  EXPECT_EQ(BUILTIN_FACE_SVG, expected);
}

TEST(BuiltinFace, EveryCutOfTheTextGivesAnErrorOrARecord) {
  // Cuts through tags, attribute values and the metadata block: none may crash or hang, and a
  // cut that is no longer XML says so.
  const std::string_view text = BUILTIN_FACE_SVG;
  // complete is the index just past "</svg>". Every prefix shorter than that, from the empty one
  // upward in steps of three, lacks at least part of the root's end tag and must fail with the SVG
  // parse prefix.
  const std::size_t complete = text.rfind("</svg>") + 6;
  for (std::size_t length = 0; length < complete; length += 3) {
    SCOPED_TRACE(length);
    auto metadata = metadata::parse_metadata(text.substr(0, length), {});
    ASSERT_FALSE(metadata);
    EXPECT_TRUE(metadata.error().starts_with("Failed to parse SVG: ")) << metadata.error();
  }
}

// Replaces each byte from "<metadata>" up to, but not including, "</metadata>" with one of the
// characters below, chosen by position modulo their count.
TEST(BuiltinFace, EveryChangedByteOfTheBlockGivesAnErrorOrARecord) {
  const std::string_view text = BUILTIN_FACE_SVG;
  const std::size_t begin = text.find("<metadata>");
  const std::size_t end = text.find("</metadata>");
  constexpr std::string_view kReplacements = "\"<>&$()#%/ 9x_-.,";
  int records = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::string changed(text);
    changed[i] = kReplacements[i % kReplacements.size()];
    // The trace shows a 40-character window around the changed byte, clamped at the start of the
    // text.
    SCOPED_TRACE(changed.substr(i > 20 ? i - 20 : 0, 40));
    auto metadata = metadata::parse_metadata(changed, {});
    if (metadata) {
      ++records;
      // Whatever reads, reads whole: the three bands or fewer, never a half-made element.
      for (const auto& element : metadata->elements) EXPECT_TRUE(element.transform.as_rotate());
    } else {
      EXPECT_FALSE(metadata.error().empty());
    }
  }
  // At least one altered text must still parse, so the test cannot pass merely because the parser
  // rejects everything.
  EXPECT_GT(records, 0);
}

}  // namespace
}  // namespace pendravel::windows
