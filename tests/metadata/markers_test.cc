/*
 * Tests reading of the viewBox, frame prefixes of sprite ids, finding an element's byte offset
 * outside metadata, and ordering clock elements by those offsets. It also tests parse_metadata
 * turning centres, pivots and glyph markers into coordinates of the drawing's width and height.
 * The helpers build ClockElements whose expressions are all "0". drawing() wraps a body and a
 * pendravel block inside metadata into one svg text. positions_of prints each element's transform,
 * or only the error.
 */
#include "metadata/markers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/debug_text.h"
#include "metadata/parser.h"

namespace pendravel::metadata {
namespace {

namespace xml = platform::xml;

// Holds just the source text; the second member stays at its default.
ValueExpression expression(std::string source) { return ValueExpression{std::move(source), {}}; }

// A rotation with neither a centre nor a pivot, so only its id decides its place.
ClockElement rotate(std::string id) {
  return {std::move(id), Transform{Transform::Rotate{expression("0"), std::nullopt, std::nullopt}}};
}

// A sprite without glyphs; frames is the id prefix of its frame elements.
ClockElement sprite(std::string id, std::string frames) {
  return {std::move(id), Transform{Transform::Sprite{expression("0"), std::move(frames), {}}}};
}

// A sprite whose frames are "d", with a glyph placement naming a marker. The ordering test shows
// that it is placed by that marker.
ClockElement glyph(std::string id, std::string marker) {
  GlyphPlacement placement{"d", std::move(marker), std::nullopt, std::nullopt};
  return {std::move(id), Transform{Transform::Sprite{expression("0"), "d", placement}}};
}

// Joins the ids with single spaces so that a whole order compares as one string.
std::string ids_of(const std::vector<ClockElement>& elements) {
  std::string out;
  for (const ClockElement& e : elements) out += (out.empty() ? "" : " ") + e.id;
  return out;
}

// Any run of blanks (non-ASCII ones included) and commas separates the numbers, and empty places
// such as ",," are skipped. Exactly four numbers are needed. A unit such as px is refused, while
// inf and nan are accepted.
TEST(ParseViewBox, SplitsAtWhiteSpaceAndCommas) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0 0 200 200", "0 0 200 200"},
      {"0,0,200,200", "0 0 200 200"},
      {" 0 0  200 200 ", "0 0 200 200"},
      {"-1.5,\t2e1\n,3 ,, 4", "-1.5 20 3 4"},
      {"0\u30000\u00a0200\u2028200", "0 0 200 200"},
      {"0 0 inf nan", "0 0 inf NaN"},
      {"0 0 200", "viewBox must be four numbers, got '0 0 200'"},
      {"0 0 200 200 1", "viewBox must be four numbers, got '0 0 200 200 1'"},
      {"0 0 a 200", "viewBox must be four numbers, got '0 0 a 200'"},
      {"0 0 200px 200", "viewBox must be four numbers, got '0 0 200px 200'"},
      {"", "viewBox must be four numbers, got ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto box = parse_view_box(c.text);
    // float_text prints whole values without a fraction, so 2e1 shows as 20.
    EXPECT_EQ(box ? fmt::format("{} {} {} {}", float_text((*box)[0]), float_text((*box)[1]),
                                float_text((*box)[2]), float_text((*box)[3]))
                  : box.error(),
              c.expected);
  }
}

// Only the start of the error message is checked, so the refusal is known to quote at least the
// first five numbers.
TEST(ParseViewBox, AMillionNumbersIsRefusedAtTheFifth) {
  std::string text;
  for (int i = 0; i < 1'000'000; ++i) text += "1 ";
  auto box = parse_view_box(text);
  ASSERT_FALSE(box);
  EXPECT_TRUE(box.error().starts_with("viewBox must be four numbers, got '1 1 1 1 1 "));
}

// Offsets count bytes from the start of the text. Ids inside metadata are ignored, even in a
// metadata element of another namespace: the "m" inside m:metadata is skipped in favour of the one
// at 203. An id attribute in another namespace (x:id) does not count.
constexpr std::string_view kDrawing =
    "<svg xmlns=\"http://www.w3.org/2000/svg\">"
    "<metadata><g id=\"hand\"/><g><g id=\"d_0\"/></g></metadata>"
    "<g id=\"d_x\"/>"    // at 95
    "<g id=\"d_01\"/>"   // at 108
    "<g id=\"hand\"/>"   // at 122
    "<g id=\"d_1_2\"/>"  // at 136
    "<m:metadata xmlns:m=\"urn:m\"><g id=\"m\"/></m:metadata>"
    "<g id=\"m\"/>"  // at 203
    "<g x:id=\"lone\" xmlns:x=\"urn:x\"/>"
    "</svg>";

// The prefix is everything before the last underscore, provided at least one ASCII digit follows
// it and nothing else does. So "a_1_2" gives "a_1", and an Arabic-Indic digit is refused.
TEST(FramePrefix, IsTheNameBeforeAnUnderscoreAndDigits) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"digit_7", "digit"},
      {"digit_07", "digit"},
      {"a_1_2", "a_1"},
      {"_3", ""},
      {"x__4", "x_"},
      {"digit_", std::nullopt},
      {"digit_7a", std::nullopt},
      {"digit", std::nullopt},
      {"digit_-1", std::nullopt},
      {"digit_\u0661", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(frame_prefix_of(c.id), c.expected);
  }
}

// Exact needs the whole id to match. Prefix needs the id's frame prefix to equal the name: "d"
// skips "d_x", which is not a frame, and finds "d_01" at 108. "d_1" finds "d_1_2". An empty name
// finds nothing.
TEST(ElementTextPosition, FindsTheFirstMatchOutsideMetadata) {
  auto document = xml::Document::parse(kDrawing);
  ASSERT_TRUE(document) << document.error();
  struct Case {
    std::string_view name;
    IdMatch match;
    std::optional<TextPosition> expected;
  };
  const Case cases[] = {
      {"hand", IdMatch::Exact, 122}, {"d", IdMatch::Prefix, 108},  {"d_1", IdMatch::Prefix, 136},
      {"d", IdMatch::Exact, {}},     {"d_x", IdMatch::Exact, 95},  {"d_x", IdMatch::Prefix, {}},
      {"m", IdMatch::Exact, 203},    {"lone", IdMatch::Exact, {}}, {"", IdMatch::Prefix, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(element_text_position(*document, c.name, c.match), c.expected);
  }
  // Confirms that an offset points at the "<" of the start tag.
  EXPECT_EQ(kDrawing.substr(122, 13), "<g id=\"hand\"/");
}

// A rotation is placed by its id, a plain sprite by its frames prefix, and a glyph sprite by its
// marker. In the first case s (d, 108) comes before hand (122), which comes before g (m, 203).
// Equal keys keep their order, and elements that are not found go last in their input order.
TEST(OrderElements, SortsStablyByTextPositionWithMissingOnesLast) {
  auto document = xml::Document::parse(kDrawing);
  ASSERT_TRUE(document) << document.error();
  struct Case {
    std::vector<ClockElement> elements;
    std::string_view expected;
  };
  std::vector<Case> cases;
  cases.push_back({{glyph("g", "m"), rotate("hand"), sprite("s", "d")}, "s hand g"});
  cases.push_back(
      {{sprite("none", "nothing"), rotate("hand"), rotate("hand2")}, "hand none hand2"});
  cases.push_back({{rotate("hand"), sprite("d_x", "d_1"), rotate("hand")}, "hand hand d_x"});
  cases.push_back({{rotate("z"), rotate("y"), rotate("x")}, "z y x"});
  cases.push_back({{rotate("hand")}, "hand"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.expected);
    order_elements(c.elements, *document);
    EXPECT_EQ(ids_of(c.elements), c.expected);
  }
}

// The pendravel block here lies outside metadata, so its own entries carry the ids b and a. Their
// offsets come before the g elements, which puts b before a.
TEST(OrderElements, ABlockOutsideMetadataIsKeyedByItsOwnEntries) {
  const std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><pendravel>"
      "<rotate id=\"b\" value=\"1\"/><rotate id=\"a\" value=\"2\"/></pendravel>"
      "<g id=\"a\"/><g id=\"b\"/></svg>";
  auto metadata = parse_metadata(text, {});
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(ids_of(metadata->elements), "b a");
}

TEST(OrderElements, ManyFrameIdsAndElementsAreScannedOnce) {
  // A sprite prefix that matches 200,000 frames, and as many elements as ids to look up:
  // the keys come from one pass, not one scan per element.
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  // Ids are written in descending order, so d_199999 comes first. The sprite's key must be the
  // earliest of all its frames.
  for (int i = 0; i < 200'000; ++i) text += fmt::format("<g id=\"d_{}\"/>", 199'999 - i);
  text += "<g id=\"hand\"/></svg>";
  auto document = xml::Document::parse(text);
  ASSERT_TRUE(document) << document.error();
  std::vector<ClockElement> elements;
  for (int i = 0; i < 10'000; ++i) elements.push_back(rotate(fmt::format("missing{}", i)));
  elements.push_back(rotate("hand"));
  elements.push_back(sprite("digits", "d"));
  order_elements(elements, *document);
  // The first frame lies before hand, and the missing elements keep their input order after both.
  EXPECT_EQ(elements[0].id, "digits");
  EXPECT_EQ(elements[1].id, "hand");
  EXPECT_EQ(elements[2].id, "missing0");
  EXPECT_EQ(elements.back().id, "missing9999");
}

// The positions parse_metadata gives the elements of a face, one line per element.
std::string positions_of(std::string_view text) {
  // The options argument is empty; on failure, only the error comes back, after "error: ".
  auto metadata = parse_metadata(text, {});
  if (!metadata) return "error: " + metadata.error();
  std::string out;
  for (const ClockElement& element : metadata->elements) {
    out += element.id + ": " + debug_text(element.transform) + "\n";
  }
  return out;
}

// block_attributes follow "pendravel" with no space in between, so the text must begin with one.
std::string drawing(std::string_view root_attributes, std::string_view body,
                    std::string_view entries, std::string_view block_attributes = "") {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" {}>{}<metadata><pendravel{}>{}</pendravel>"
      "</metadata></svg>",
      root_attributes, body, block_attributes, entries);
}

// A viewBox is fitted into the width and height with one scale and centred. For 0 0 200 200 in 400
// × 300, the scale is 1.5 and x shifts by 50, so (100, 100) becomes (200, 150). For 10,10,200,200
// in 300 × 400, y shifts by 50, so (10, 10) becomes (0, 50). A pivot uses the centre of its marker
// after the transforms. For example, rect (50, 100) translated by 10 gives (60, 100), then (140,
// 150). A fade is read in milliseconds, and bounds move the origin to the area's corner.
TEST(ResolvePositions, MapsCentresAndFindsMarkers) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {drawing(R"(width="400" height="300")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="120" center-y="80"/>)"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((120.0, 80.0)), pivot: "
       "None }\n"},
      {drawing(R"(width="400" height="300" viewBox="0 0 200 200")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="100" center-y="100"/>)"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((200.0, 150.0)), pivot: "
       "None }\n"},
      {drawing(R"(width="300" height="400" viewBox="10,10,200,200")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="10" center-y="10"/>)"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((0.0, 50.0)), pivot: "
       "None }\n"},
      {drawing(R"(width="400" height="300" viewBox="0 0 200 200")",
               R"x(<g id="h"/><g transform="translate(10 0)"><rect id="pin" x="40" y="80" )x"
               R"(width="20" height="40"/></g>)",
               R"(<rotate id="h" value="0" pivot="pin"/>)"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((140.0, 150.0)), pivot: "
       "Some(\"pin\") }\n"},
      {drawing(R"(width="200" height="200")",
               R"(<rect id="m" x="10" y="20" width="30" height="40"/><g id="d_0"/>)",
               R"(<sprite id="s" value="0" glyphs="d" at="m" fade="1500"/>)"),
       "s: Sprite { value_expr: ValueExpression(\"0\"), frames: \"d\", glyphs: "
       "Some(GlyphPlacement { prefix: \"d\", marker: \"m\", position: Some((25.0, 40.0)), fade: "
       "Some(1.5s) }) }\n"},
      {drawing(R"(width="800" height="600" viewBox="0 0 800 600")",
               R"(<rect id="area" x="100" y="50" width="600" height="500"/><g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="400" center-y="300"/>)",
               R"( bounds="&quot;area&quot;")"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((300.0, 250.0)), pivot: "
       "None }\n"},
      {drawing(R"(width="100000" height="1" viewBox="0 0 100000 1")",
               R"(<rect id="m" x="99990" y="0" width="10" height="1"/>)",
               R"(<sprite id="s" value="0" glyphs="d" at="m"/>)"),
       "s: Sprite { value_expr: ValueExpression(\"0\"), frames: \"d\", glyphs: "
       "Some(GlyphPlacement { prefix: \"d\", marker: \"m\", position: Some((99995.0, 0.5)), "
       "fade: None }) }\n"},
      {drawing(R"(width="400" height="300" viewBox="0 0 0 200")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="0" center-y="100"/>)"),
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((200.0, 150.0)), pivot: "
       "None }\n"},
  };
  // Each case's whole printed output must match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(positions_of(c.text), c.expected);
  }
}

// A marker inside defs does not count as found. Giving a pivot together with center-x/center-y is
// an error even when the pivot exists.
TEST(ResolvePositions, ErrorsComeAloneWithoutTheHeading) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {drawing(R"(width="10" height="10")", R"(<circle id="pin" r="2"/><g id="h"/>)",
               R"(<rotate id="h" value="0" pivot="pin" center-x="1" center-y="1"/>)"),
       "error: Element 'h' has both pivot and center-x/center-y, use one of them"},
      {drawing(R"(width="10" height="10")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" pivot="nope"/>)"),
       "error: Pivot marker 'nope' of element 'h' not found"},
      {drawing(R"(width="10" height="10")",
               R"(<defs><rect id="pin" width="2" height="2"/></defs><g id="h"/>)",
               R"(<rotate id="h" value="0" pivot="pin"/>)"),
       "error: Pivot marker 'pin' of element 'h' not found"},
      {drawing(R"(width="10" height="10")", R"(<g id="d_0"/>)",
               R"(<sprite id="s" value="0" glyphs="d" at="m"/>)"),
       "error: Marker 'm' of element 's' not found"},
      {drawing(R"(width="10" height="10" viewBox="0 0 a")", R"(<g id="h"/>)",
               R"(<rotate id="h" value="0" center-x="1" center-y="1"/>)"),
       "error: viewBox must be four numbers, got '0 0 a'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(positions_of(c.text), c.expected);
  }
}

TEST(ResolvePositions, AFixtureFaceGetsPositionsAndDrawingOrder) {
  // PENDRAVEL_TEST_DATA_DIR is expected as a compile definition that holds the test data folder.
  std::ifstream file(std::string(PENDRAVEL_TEST_DATA_DIR) + "/metadata/readout.svg");
  ASSERT_TRUE(file);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(positions_of(text),
            "dial: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((200.0, 150.0)), "
            "pivot: None }\n"
            "h2: Sprite { value_expr: ValueExpression(\"if((24) == 12, $hour12, $hour) % 10\"), "
            "frames: \"digit\", glyphs: Some(GlyphPlacement { prefix: \"digit\", marker: "
            "\"slot_h\", position: Some((125.0, 150.0)), fade: Some(0ns) }) }\n"
            "m2: Sprite { value_expr: ValueExpression(\"$minute % 10\"), frames: \"digit\", "
            "glyphs: Some(GlyphPlacement { prefix: \"digit\", marker: \"slot_m\", position: "
            "Some((170.0, 150.0)), fade: Some(250ms) }) }\n"
            "hand: Rotate { angle_expr: ValueExpression(\"$second * 6\"), center: Some((200.0, "
            "150.0)), pivot: Some(\"hub\") }\n");
}

// A hundred thousand nested groups around the pivot marker must end in the marker-parsing error.
TEST(ResolvePositions, DeeplyNestedMarkersGiveAnErrorNotACrash) {
  std::string body;
  for (int i = 0; i < 100'000; ++i) body += "<g>";
  body += "<rect id=\"pin\" width=\"2\" height=\"2\"/>";
  for (int i = 0; i < 100'000; ++i) body += "</g>";
  body += "<g id=\"h\"/>";
  const std::string result = positions_of(
      drawing(R"(width="10" height="10")", body, R"(<rotate id="h" value="0" pivot="pin"/>)"));
  EXPECT_TRUE(result.starts_with("error: Failed to parse SVG for markers: ")) << result;
}

// A NaN or infinite width or height still gives a scale of 1 from the 100-unit viewBox: the marker
// rect (1..3) centres at (2, 2). s comes before h because its marker m precedes g h in the text. A
// NaN or infinite viewBox size leaves the marker unfound.
TEST(ResolvePositions, NonFiniteAndNegativeSizesGiveARecordOrAnError) {
  struct Case {
    std::string_view root;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"(width="nan" height="inf" viewBox="0 0 100 100")",
       "s: Sprite { value_expr: ValueExpression(\"0\"), frames: \"d\", glyphs: "
       "Some(GlyphPlacement { prefix: \"d\", marker: \"m\", position: Some((2.0, 2.0)), fade: "
       "None }) }\n"
       "h: Rotate { angle_expr: ValueExpression(\"0\"), center: Some((50.0, 50.0)), pivot: None "
       "}\n"},
      {R"(width="100" height="100" viewBox="0 0 nan 100")",
       "error: Marker 'm' of element 's' not found"},
      {R"(width="100" height="100" viewBox="0 0 inf inf")",
       "error: Marker 'm' of element 's' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(positions_of(drawing(c.root,
                                   R"(<rect id="m" x="1" y="1" width="2" height="2"/><g id="h"/>)",
                                   R"(<rotate id="h" value="0" center-x="50" center-y="50"/>)"
                                   R"(<sprite id="s" value="0" glyphs="d" at="m"/>)")),
              c.expected);
  }
}

// Here a text element is not found as a marker.
TEST(ResolvePositions, TextIsNoMarkerWithoutTheSystemFonts) {
  EXPECT_EQ(positions_of(drawing(R"(width="100" height="100")",
                                 R"(<text id="m" x="10" y="10">12</text><g id="d_0"/>)",
                                 R"(<sprite id="s" value="0" glyphs="d" at="m"/>)")),
            "error: Marker 'm' of element 's' not found");
}

TEST(ResolvePositions, AFaceOfPlainSpritesAndRotationsDoesNotReadTheDrawingAgain) {
  // The broken viewBox would fail if the drawing were parsed for markers.
  const std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 a\"><g id=\"h\"/><g id=\"d_0\"/>"
      "<metadata><pendravel><rotate id=\"h\" value=\"1\"/>"
      "<sprite id=\"s\" value=\"0\" glyphs=\"d\"/></pendravel></metadata></svg>";
  // Success proves that the broken viewBox was never read for markers.
  auto metadata = parse_metadata(text, {});
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(ids_of(metadata->elements), "h s");
}

}  // namespace
}  // namespace pendravel::metadata
