/*
 * Tests parse_metadata, which reads the pendravel blocks of an SVG face into a ClockMetadata
 * record, along with its helpers read_option, parse_f32, the formula result readings and
 * compile_face_value. Most tests build a small drawing with face() and parse it with or without
 * user settings. They then compare either the error text, which always opens with one heading
 * line, or the whole record rendered by metadata_text. Other tests check warnings through
 * LogCapture, refusal of malformed or expanding XML, deep nesting, and that work stays linear in
 * options and formulas.
 */
#include "metadata/parser.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/debug_text.h"
#include "metadata/metadata_text.h"
#include "support/log_capture.h"

namespace pendravel::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::metadata_text;

// A small drawing with a few groups, a rectangle for bounds, and a metadata block holding
// entries; block_attributes go on the pendravel element.
std::string face(std::string_view entries, std::string_view block_attributes = "") {
  // The frame rect at 10, 20 with size 100 by 50 is the only valid bounds target, and hand and
  // other are empty groups that entries can name. block_attributes is spliced straight after the
  // pendravel tag name, so it must start with a space.
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">\n"
      "  <rect id=\"frame\" x=\"10\" y=\"20\" width=\"100\" height=\"50\"/>\n"
      "  <g id=\"hand\"/>\n"
      "  <g id=\"other\"/>\n"
      "  <metadata><pendravel{}>{}</pendravel></metadata>\n"
      "</svg>\n",
      block_attributes, entries);
}

// Prefixes a success with ok: so that a parse that wrongly succeeds can never equal an expected
// error string.
std::string error_of(const Result<ClockMetadata>& result) {
  return result ? "ok:\n" + metadata_text(*result) : result.error();
}

// The mirror of error_of: a failure gets an error: prefix so it cannot match a record text.
std::string text_of(const Result<ClockMetadata>& result) {
  return result ? metadata_text(*result) : "error: " + result.error();
}

constexpr std::string_view kHeading = "Errors in the clock metadata:\n";

TEST(ParseMetadata, EntryErrorsAreGatheredWithTheirTagAndId) {
  struct Case {
    std::string_view entries;
    std::string_view error;  // the line after the heading
  };
  // Each row yields exactly one error line: the tag with its id, a colon, then the message. A
  // blank id counts as missing. Ids split on any whitespace, including a character reference such
  // as &#x2003;, so such an id names several groups. Tags match by local name and case: a prefixed
  // rotate in another namespace is read and printed without its prefix, Rotate is unknown, and a
  // namespaced x:id is not the id. An option nested in a g is not reached; the g itself is
  // reported as the unknown tag.
  const Case cases[] = {
      {R"(<rotate id="hand"/>)", R"(<rotate id="hand">: it needs value)"},
      {R"(<rotate value="1"/>)", R"(<rotate>: it needs id)"},
      {R"(<rotate id="   " value="1"/>)", R"(<rotate id="   ">: it needs id)"},
      {R"(<rotate id="a b" value="1"/>)",
       R"(<rotate id="a b">: it moves one group, id names several)"},
      {R"(<sprite id="a&#x2003;b" value="1" glyphs="d"/>)",
       "<sprite id=\"a\u2003b\">: it moves one group, id names several"},
      {R"(<rotate id="h" value="1" fade="10"/>)", R"(<rotate id="h">: <rotate> has no fade)"},
      {R"(<rotate id="h" value="#ff0000"/>)",
       R"(<rotate id="h">: formula '#ff0000' gives a color, not a number)"},
      {R"(<sprite id="h" value="&quot;ten&quot;" glyphs="d"/>)",
       R"(<sprite id="h">: formula '"ten"' gives a text, not a number)"},
      {R"(<rotate id="h" value="1 / $hour"/>)",
       R"(<rotate id="h">: formula '1 / $hour' fails: Error dividing 1 / 0)"},
      {R"(<rotate id="h" value="(1"/>)",
       R"(<rotate id="h">: formula '(1' does not parse: Found an unmatched opening parenthesis '('.)"},
      {R"(<rotate id="h" value="1" center-x="left" center-y="3"/>)",
       R"(<rotate id="h">: center-x must be a number, got 'left')"},
      {R"(<rotate id="h" value="1" center-x="1" center-y=" 2px "/>)",
       R"(<rotate id="h">: center-y must be a number, got ' 2px ')"},
      {R"(<rotate id="h" value="1" center-x="3"/>)",
       R"(<rotate id="h">: center-x and center-y must be given together)"},
      {R"(<rotate id="h" value="1" center-y="3"/>)",
       R"(<rotate id="h">: center-x and center-y must be given together)"},
      {R"(<sprite id="s" value="0"/>)",
       R"(<sprite id="s">: glyphs, the prefix of the frames, is missing)"},
      {R"(<sprite id="s" value="0" glyphs="d" fade="200"/>)", R"(<sprite id="s">: fade needs at)"},
      {R"(<sprite id="s" value="0" glyphs="d" at="m" fade="-1"/>)",
       R"(<sprite id="s">: fade must be a whole number of milliseconds, got '-1')"},
      {R"(<sprite id="s" value="0" glyphs="d" at="m" fade="1.5"/>)",
       R"(<sprite id="s">: fade must be a whole number of milliseconds, got '1.5')"},
      {R"(<sprite id="s" value="0" glyphs="d" at="m" fade=""/>)",
       R"(<sprite id="s">: fade must be a whole number of milliseconds, got '')"},
      {R"(<sprite id="s" value="0" glyphs="d" at="m" fade="+"/>)",
       R"(<sprite id="s">: fade must be a whole number of milliseconds, got '+')"},
      {R"(<sprite id="s" value="0" glyphs="d" at="m" fade="18446744073709551616"/>)",
       R"(<sprite id="s">: fade must be a whole number of milliseconds, got '18446744073709551616')"},
      {R"(<show id="a" value="1"/>)",
       R"(<show id="a">: value must be true or false, it is a number)"},
      {R"(<show value="true"/>)", R"(<show>: it needs id)"},
      {R"(<show id="a"/>)", R"(<show id="a">: it needs value)"},
      {R"(<show id="a" value="true" fade="soon"/>)",
       R"(<show id="a">: fade must be a whole number of milliseconds, got 'soon')"},
      {R"(<tint id="a" value="#ff0000"/>)",
       R"(<tint id="a">: tint needs from, the color the parts are drawn in, as #rrggbb)"},
      {R"(<tint id="a" from="red" value="#ff0000"/>)",
       R"(<tint id="a">: tint needs from, the color the parts are drawn in, as #rrggbb)"},
      {R"(<tint from="#000000" value="#ff0000"/>)", R"(<tint>: it needs id)"},
      {R"(<tint id="a" from="#000000" value="true"/>)",
       R"(<tint id="a">: value must be a color, it is true or false)"},
      {R"(<fill id="a" value="&quot;x&quot;"/>)",
       R"(<fill id="a">: value must be a color, it is a text)"},
      {R"(<fill id="a" value="&quot;#12&quot;"/>)",
       R"(<fill id="a">: formula '"#12"' fails: gives the text "#12", not a color)"},
      {R"(<element id="e" action="rotate"/>)",
       R"(<element id="e">: the old format: the action is now the tag, such as <rotate id="..." value="..."/>, see clock/create-clock-svg.adoc in the plan repository)"},
      {R"(<text id="t"/>)",
       R"(<text id="t">: <text> is no longer supported: show a number with <sprite> and a set of frames, see clock/create-clock-svg.adoc in the plan repository)"},
      {R"(<desc/>)", R"(<desc>: unknown tag)"},
      {R"(<Rotate id="h" value="1"/>)", R"(<Rotate id="h">: unknown tag)"},
      {R"(<g><option name="x" value="Bad"/></g>)", R"(<g>: unknown tag)"},
      {R"(<x:rotate xmlns:x="urn:x" id="h"/>)", R"(<rotate id="h">: it needs value)"},
      {R"(<rotate xmlns:x="urn:x" x:id="h" value="1"/>)", R"(<rotate>: it needs id)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // The empty settings map means every formula sees only the options declared in the face.
    EXPECT_EQ(error_of(parse_metadata(face(c.entries), {})),
              std::string(kHeading) + std::string(c.error));
  }
}

TEST(ParseMetadata, SizeAndBoundsErrorsComeFirstThenEntriesInDocumentOrder) {
  struct Case {
    std::string_view block_attributes;
    std::string_view entries;
    std::string_view errors;
  };
  // bounds must be a formula that does not follow the time and that gives the text id of a rect,
  // so a group id such as hand is refused. size must give a number. In the last row bounds is
  // written before size, yet size is reported first, and the two entry errors follow in the order
  // the entries appear.
  const Case cases[] = {
      {R"( size="true")", "",
       "size: size 'true' must give a number of percent, it gives true or false"},
      {R"( size=" #ff0000 % ")", "",
       "size: size ' #ff0000 % ' must give a number of percent, it gives a color"},
      {R"( size="&quot;big&quot;")", "",
       R"(size: size '"big"' must give a number of percent, it gives a text)"},
      {R"( size="$nosuch")", "", "size: formula '$nosuch' fails: unknown variable $nosuch"},
      {R"( bounds="$hour > 3")", "", "bounds: '$hour > 3' must not follow the time"},
      {R"( bounds="3")", "", "bounds: '3' must give the id of a <rect>, it gives a number"},
      {R"( bounds="true")", "",
       "bounds: 'true' must give the id of a <rect>, it gives true or false"},
      {R"( bounds="&quot;nothing&quot;")", "",
       R"(bounds: bounds "nothing": there is no element with this id)"},
      {R"( bounds="&quot;hand&quot;")", "", R"(bounds: bounds "hand" must be a <rect>)"},
      {R"( bounds="(")", "",
       "bounds: formula '(' does not parse: Found an unmatched opening parenthesis '('."},
      {R"( bounds="3" size="true")", R"(<tint id="b"/><rotate id="a"/>)",
       "size: size 'true' must give a number of percent, it gives true or false\n"
       "bounds: '3' must give the id of a <rect>, it gives a number\n"
       "<tint id=\"b\">: tint needs from, the color the parts are drawn in, as #rrggbb\n"
       "<rotate id=\"a\">: it needs value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_attributes);
    EXPECT_EQ(error_of(parse_metadata(face(c.entries, c.block_attributes), {})),
              std::string(kHeading) + std::string(c.errors));
  }
}

TEST(ParseMetadata, OptionErrorsHideEveryOtherError) {
  // The rotate lacks a value and size is invalid, yet neither error shows up. Once any option is
  // wrong, only option errors are reported, and the valid option ok adds nothing.
  const std::string text =
      face(R"(<rotate id="h"/><option value="1"/><option name="a"/>)"
           R"(<option name="b" value="Tall"/><option name="c" value="#abc"/>)"
           R"(<option name="d" value="a&quot;b&#10;c"/><option name="ok" value="1"/>)",
           R"( size="true")");
  // Option errors use their own form, with no colon after the tag when a name or value is absent.
  // The value is quoted, with its quote and newline escaped.
  EXPECT_EQ(error_of(parse_metadata(text, {})),
            std::string(kHeading) +
                "<option> has no name\n"
                "<option name=\"a\"> has no value\n"
                "<option name=\"b\">: value \"Tall\" must be true, false, #rrggbb, a whole number "
                "or a word\n"
                "<option name=\"c\">: value \"#abc\" must be true, false, #rrggbb, a whole number "
                "or a word\n"
                "<option name=\"d\">: value \"a\\\"b\\nc\" must be true, false, #rrggbb, a whole "
                "number or a word");
}

TEST(ReadOption, TheFirstFormThatFitsDecidesTheKind) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  // Forms are tried in order: boolean, color, whole number in the int32 range, then word. Spaces
  // around the value are trimmed. The boolean words are lower case only and a color needs six hex
  // digits. 2147483648, one past the int32 maximum, falls through to a word, as does 1e5. A value
  // fitting no form, such as one with upper case, a space, a bare sign or nothing at all, is an
  // error.
  const Case cases[] = {
      {"true", "Boolean(true)"},
      {" true ", "Boolean(true)"},
      {"false", "Boolean(false)"},
      {"True", "error"},
      {"#c0a242", "Color((192, 162, 66))"},
      {"##C0A242", "Color((192, 162, 66))"},
      {"c0a242", "Choice(\"c0a242\")"},
      {"#abc", "error"},
      {"12", "Number(12)"},
      {"-7", "Number(-7)"},
      {"+7", "Number(7)"},
      {"-2147483648", "Number(-2147483648)"},
      {"2147483647", "Number(2147483647)"},
      {"2147483648", "Choice(\"2147483648\")"},
      {"1e5", "Choice(\"1e5\")"},
      {"tall_2", "Choice(\"tall_2\")"},
      {"Tall", "error"},
      {"-", "error"},
      {"", "error"},
      {"a b", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The option is the root element, in an arbitrary namespace, so read_option is given it
    // directly rather than finding it inside a face.
    const std::string text =
        fmt::format("<option xmlns=\"urn:x\" name=\"n\" value=\"{}\"/>", c.value);
    auto document = xml::Document::parse(text);
    ASSERT_TRUE(document) << document.error();
    auto option = read_option(document->root());
    EXPECT_EQ(option ? diagnostic_text(option->value) : "error", c.expected);
    if (option) EXPECT_EQ(option->name, "n");
  }
}

TEST(ParseMetadata, UserSettingsReplaceDefaultsOfTheSameKindAndWarnOtherwise) {
  pendravel::testing::LogCapture capture;
  SettingsMap settings;
  insert_setting(settings, "size", SettingValue::number(75));
  insert_setting(settings, "seconds", SettingValue::boolean(true));
  insert_setting(settings, "style", SettingValue::number(3));
  insert_setting(settings, "unused", SettingValue::number(3));
  // The face declares size 90 and seconds 1 as numbers, style as the word classic, and twice two
  // times.
  const std::string text =
      face(R"(<option name="size" value="90"/><option name="seconds" value="1"/>)"
           R"(<option name="style" value="classic"/><option name="twice" value="1"/>)"
           R"(<option name="twice" value="2"/>)"
           R"(<rotate id="hand" value="$size + $seconds * 1000 + $twice * 100000"/>)"
           R"(<show id="other" value="$style == &quot;classic&quot;"/>)");
  auto metadata = parse_metadata(text, settings);
  ASSERT_TRUE(metadata) << metadata.error();
  const auto& rotate = *metadata->elements.at(0).transform.as_rotate();
  // size takes the user's 75 because both values are numbers. seconds keeps the declared 1 because
  // the user gave a boolean. twice takes its later value 2. So the angle is 75 + 1 × 1000 + 2 ×
  // 100000 = 201075.
  EXPECT_EQ(formula::value_number(rotate.angle_expr, kMidnight), 75 + 1000 + 200000);
  auto shown = formula::value_at(metadata->directives.at(0).value, kMidnight);
  ASSERT_TRUE(shown);
  // style keeps the declared word, so the comparison with classic holds.
  EXPECT_EQ(as_bool(*shown), true);
  // Only the two kind clashes warn. The unused setting, which no option declares, is dropped
  // without a log line.
  EXPECT_THAT(capture.lines(),
              ElementsAre("warning pendravel_core::metadata::parser: Setting seconds = "
                          "Boolean(true) ignored: the clock declares it as Number(1)",
                          "warning pendravel_core::metadata::parser: Setting style = Number(3) "
                          "ignored: the clock declares it as Choice(\"classic\")"));
}

TEST(ParseMetadata, SizeOutsideTenToHundredWarnsAndKeepsTheFormula) {
  struct Case {
    std::string_view size;
    std::string_view warning;  // empty: none
  };
  // Size is evaluated once at midnight, and a warning is logged when the result is below 10, above
  // 100 or NaN; 10 and 100 themselves pass. The formula is kept either way. $hour gives 0 at
  // midnight, and -0.0 is below 10 and prints as -0. Text results are read as numbers after
  // trimming, so the text nan yields NaN.
  const Case cases[] = {
      {"75%", ""},
      {" 75 % ", ""},
      {"10", ""},
      {"100", ""},
      {"&quot; 50 &quot;", ""},
      {"150", "Size 150% at midnight is taken as the nearest of 10% and 100%"},
      {"$hour", "Size 0% at midnight is taken as the nearest of 10% and 100%"},
      {"9.5", "Size 9.5% at midnight is taken as the nearest of 10% and 100%"},
      {"0.0 / 0.0", "Size NaN% at midnight is taken as the nearest of 10% and 100%"},
      {"1.0 / 0.0", "Size inf% at midnight is taken as the nearest of 10% and 100%"},
      {"-1.0 / 0.0", "Size -inf% at midnight is taken as the nearest of 10% and 100%"},
      {"&quot;nan&quot;", "Size NaN% at midnight is taken as the nearest of 10% and 100%"},
      {"1e300 * 1e300", "Size inf% at midnight is taken as the nearest of 10% and 100%"},
      {"1e20", "Size 100000000000000000000% at midnight is taken as the nearest of 10% and 100%"},
      {"0.000001", "Size 0.000001% at midnight is taken as the nearest of 10% and 100%"},
      {"-0.0", "Size -0% at midnight is taken as the nearest of 10% and 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    pendravel::testing::LogCapture capture;
    auto metadata = parse_metadata(face("", fmt::format(" size=\"{}\"", c.size)), {});
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_TRUE(metadata->size);
    std::vector<std::string> expected;
    if (!c.warning.empty()) {
      // The logged line carries the level and the parser's log target before the message.
      expected.push_back("warning pendravel_core::metadata::parser: " + std::string(c.warning));
    }
    EXPECT_EQ(capture.lines(), expected);
  }
}

TEST(ParseMetadata, SizeDropsOneTrailingPercentAfterTrimming) {
  // Trimming comes first and then one % is cut. What is left is not trimmed again, so ' 75 % '
  // keeps the formula '75 ' with its trailing space.
  auto metadata = parse_metadata(face("", R"( size=" 75 % ")"), {});
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(formula::debug_text(*metadata->size), "ValueExpression(\"75 \")");
  // Only one % is cut, so 75%% leaves the formula 75%, which fails to evaluate.
  auto twice = parse_metadata(face("", R"( size="75%%")"), {});
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(),
              ::testing::StartsWith(std::string(kHeading) + "size: formula '75%' fails: "));
}

TEST(ParseMetadata, ReadsEveryEntryKindIntoTheRecord) {
  // The show ids hold extra spaces and are split into two ids, and its fade ' +250 ' is trimmed
  // and read with a plus sign. The tint's from is upper case and prints lower case. The sprite
  // names digits, which no group in the drawing has, and is still read. bounds names the frame
  // rect and takes its geometry.
  const std::string text =
      face(R"(<option name="backgroundcolor" value="#102030"/>)"
           R"(<show id=" hand  other " value="&quot;true&quot;" fade=" +250 "/>)"
           R"(<tint id="hand" from="#C0A242" value="&quot;#ff0000&quot;"/>)"
           R"(<fill id="other" value="#00ff00" fade="0"/>)"
           R"(<rotate id="hand" value="true"/>)"
           R"(<sprite id="digits" value="&quot;12&quot;" glyphs="d"/>)",
           R"( size="90" bounds="&quot;frame&quot;")");
  // Elements, here the rotate and the sprite, are listed apart from the directives, and each group
  // keeps entry order. A fade of 0 prints as 0ns and an absent fade as None.
  EXPECT_EQ(text_of(parse_metadata(text, {})),
            "element hand: Rotate { angle_expr: ValueExpression(\"true\"), center: None, pivot: "
            "None }\n"
            "element digits: Sprite { value_expr: ValueExpression(\"\\\"12\\\"\"), frames: \"d\", "
            "glyphs: None }\n"
            "directive Show [hand other] ValueExpression(\"\\\"true\\\"\") fade 250ms\n"
            "directive Tint from #c0a242 [hand] ValueExpression(\"\\\"#ff0000\\\"\") fade None\n"
            "directive Fill [other] ValueExpression(\"#00ff00\") fade 0ns\n"
            "size ValueExpression(\"90\")\n"
            "background #102030\n"
            "bounds (10, 20, 100, 50)");
}

TEST(ParseMetadata, BackgroundComesFromTheOptionThenTheUserSetting) {
  struct Case {
    std::string_view entries;
    bool user_setting;
    std::string_view expected;
  };
  // A user backgroundcolor setting wins over the option. Without it, the option is used only when
  // it reads as a color, so the number 5 leaves the background unset.
  const Case cases[] = {
      {"", false, "background None"},
      {"", true, "background #0000ff"},
      {R"(<option name="backgroundcolor" value="#102030"/>)", false, "background #102030"},
      {R"(<option name="backgroundcolor" value="#102030"/>)", true, "background #0000ff"},
      {R"(<option name="backgroundcolor" value="5"/>)", false, "background None"},
      {R"(<option name="backgroundcolor" value="5"/>)", true, "background #0000ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    SettingsMap settings;
    if (c.user_setting)
      insert_setting(settings, "backgroundcolor", SettingValue::color({0, 0, 255}));
    auto metadata = parse_metadata(face(c.entries), settings);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_THAT(metadata_text(*metadata), ::testing::HasSubstr(std::string(c.expected) + "\n"));
  }
}

TEST(ParseMetadata, AFaceWithoutMetadataIsAStillPicture) {
  SettingsMap settings;
  insert_setting(settings, "backgroundcolor", SettingValue::color({1, 2, 3}));
  // With no pendravel block the record is empty apart from the background, which still comes from
  // the user setting.
  EXPECT_EQ(text_of(parse_metadata(R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="a"/></svg>)",
                                   settings)),
            "size None\nbackground #010203\nbounds None");
}

TEST(ParseMetadata, SeveralBlocksGiveEntriesFromAllAndSizeFromTheFirst) {
  // The first block sits in another namespace directly under svg, outside any metadata element,
  // and still counts. The comment, text and processing instruction inside it are skipped. Option x
  // from the first block is visible to the second block's formula.
  const std::string text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:m=\"urn:m\">\n"
      "  <g id=\"a\"/><g id=\"b\"/>\n"
      "  <m:pendravel size=\"50\"><option name=\"x\" value=\"2\"/>\n"
      "    <!-- a comment --> text <?pi data?>\n"
      "    <rotate id=\"a\" value=\"$x\"/></m:pendravel>\n"
      "  <metadata><pendravel size=\"60\" bounds=\"3\"><rotate id=\"b\" value=\"$x * 2\"/>"
      "</pendravel></metadata>\n"
      "</svg>";
  // size comes from the first block only, and the second block's attributes are not read. Its
  // bounds of 3, which alone would be an error, therefore leaves bounds unset.
  EXPECT_EQ(text_of(parse_metadata(text, {})),
            "element a: Rotate { angle_expr: ValueExpression(\"$x\"), center: None, pivot: None }\n"
            "element b: Rotate { angle_expr: ValueExpression(\"$x * 2\"), center: None, pivot: "
            "None }\n"
            "size ValueExpression(\"50\")\n"
            "background None\n"
            "bounds None");
}

TEST(ParseMetadata, MalformedXmlIsRefusedAlone) {
  // Each input is broken XML: empty, unclosed, mismatched, not markup at all, a block never
  // closed, or a duplicated attribute. The error is the reader's own, without the metadata
  // heading.
  const std::string_view inputs[] = {
      "",
      "<svg",
      "<svg></g>",
      "not xml at all",
      "<svg><metadata><pendravel></svg>",
      "<svg a='1' a='2'/>",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    auto result = parse_metadata(input, {});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("Failed to parse SVG: "));
  }
}

TEST(ParseMetadata, AnEntityBombIsRefusedWithoutExpandingIt) {
  // a0 is three characters and each later entity repeats the one before it ten times, so a9 would
  // expand to 3 × 10^9 characters.
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    text += fmt::format(
        "<!ENTITY a{} \"{}\">\n", i,
        fmt::format("&a{0};&a{0};&a{0};&a{0};&a{0};&a{0};&a{0};&a{0};&a{0};&a{0};", i - 1));
  }
  text +=
      "]>\n<svg><metadata><pendravel><option name=\"x\" value=\"&a9;\"/></pendravel>"
      "</metadata></svg>";
  auto result = parse_metadata(text, {});
  ASSERT_FALSE(result);
  // Only the reader's prefix is checked, because the refusal comes from the XML reader, not from
  // the metadata entries.
  EXPECT_THAT(result.error(), ::testing::StartsWith("Failed to parse SVG: "));
}

TEST(ParseMetadata, EntitiesInAttributesAreResolvedAsTheReaderGivesThem) {
  // An internal DTD entity in an attribute value is replaced before the formula is read, so the
  // rotate sees $hour * 30.
  const std::string text =
      "<!DOCTYPE svg [<!ENTITY angle \"$hour * 30\">]>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"h\"/><metadata><pendravel>"
      "<rotate id=\"h\" value=\"&angle;\"/></pendravel></metadata></svg>";
  EXPECT_EQ(text_of(parse_metadata(text, {})),
            "element h: Rotate { angle_expr: ValueExpression(\"$hour * 30\"), center: None, pivot: "
            "None }\n"
            "size None\nbackground None\nbounds None");
}

TEST(ParseMetadata, HundredThousandNestedGroupsReadWithoutRecursion) {
  constexpr int kDepth = 100'000;
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  for (int i = 0; i < kDepth; ++i) text += "<g>";
  text += "<g id=\"deep\"/>";
  for (int i = 0; i < kDepth; ++i) text += "</g>";
  // The rotate target and the sprite's glyphs both name a group 100,000 levels deep. The sprite's
  // own id s needs no group, and the two elements keep entry order.
  text +=
      "<metadata><pendravel><rotate id=\"deep\" value=\"$second * 6\"/>"
      "<sprite id=\"s\" value=\"0\" glyphs=\"deep\"/></pendravel></metadata></svg>";
  auto metadata = parse_metadata(text, {});
  ASSERT_TRUE(metadata) << metadata.error();
  ASSERT_EQ(metadata->elements.size(), 2u);
  EXPECT_EQ(metadata->elements[0].id, "deep");
  EXPECT_EQ(metadata->elements[1].id, "s");
}

TEST(ParseF32, ReadsTheStandardTextForm) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // parse_f32 takes the whole text or nothing: no surrounding spaces, units, commas, hex, doubled
  // signs or NaN payloads. inf, Infinity, NaN and nan are accepted with an optional sign. Values
  // past the float range become ±inf, as 0.00001e50 = 1e45 does. Values too small become zero and
  // keep their sign, as -1e-50 gives -0.0.
  const Case cases[] = {
      {"12.5", "12.5"},   {"-3", "-3.0"},        {"+3", "3.0"},
      {"1.", "1.0"},      {".5", "0.5"},         {"2E-3", "0.002"},
      {"1e+2", "100.0"},  {"inf", "inf"},        {"-Infinity", "-inf"},
      {"NaN", "NaN"},     {"+nan", "NaN"},       {"1e50", "inf"},
      {"-1e50", "-inf"},  {"0.00001e50", "inf"}, {"123456789e-60", "0.0"},
      {"-1e-50", "-0.0"}, {"1e-50", "0.0"},      {"00.00e99999999999", "0.0"},
      {"", "none"},       {".", "none"},         {"e5", "none"},
      {"1e", "none"},     {" 1", "none"},        {"1 ", "none"},
      {"1px", "none"},    {"--1", "none"},       {"+-1", "none"},
      {"0x10", "none"},   {"nan(1)", "none"},    {"infinit", "none"},
      {"1,5", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_f32(c.text);
    EXPECT_EQ(value ? float_debug(*value) : "none", c.expected);
  }
}

TEST(FormulaResultReadings, FollowTheKindOfTheResult) {
  using formula::FormulaValue;
  struct Case {
    FormulaValue value;
    std::string_view expected;  // as_bool / as_color / as_number
  };
  // Numbers, booleans and colors read only as their own kind. A text is trimmed and then tried as
  // each kind: true reads as a boolean but False does not, a #rrggbb text reads as a color printed
  // lower case, and 12 or 1e3 read as numbers. An empty text reads as none.
  const Case cases[] = {
      {FormulaValue::number(2.5), "none / none / 2.5"},
      {FormulaValue::boolean(true), "true / none / none"},
      {FormulaValue::color({1, 2, 3}), "none / #010203 / none"},
      {FormulaValue::text(" true "), "true / none / none"},
      {FormulaValue::text("False"), "none / none / none"},
      {FormulaValue::text(" #C0A242 "), "none / #c0a242 / none"},
      {FormulaValue::text(" 12 "), "none / none / 12"},
      {FormulaValue::text("1e3"), "none / none / 1000"},
      {FormulaValue::text(""), "none / none / none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto b = as_bool(c.value);
    const auto color = as_color(c.value);
    const auto number = as_number(c.value);
    EXPECT_EQ(
        fmt::format("{} / {} / {}", b ? (*b ? "true" : "false") : "none",
                    color ? format_color(*color) : "none", number ? float_text(*number) : "none"),
        c.expected);
  }
}

TEST(CompileFaceValue, SeesEveryOptionTheFormulaCanName) {
  formula::OptionMap options;
  // Option names include a dotted one, an empty one, one with ::, a non-ASCII one and one starting
  // with two underscores, to check which names a formula can reach.
  options.emplace("a.b", SettingValue::number(1));
  options.emplace("__x", SettingValue::number(2));
  options.emplace("size", SettingValue::number(3));
  options.emplace("", SettingValue::number(4));
  options.emplace("unused", SettingValue::number(1000));
  options.emplace("ns::v", SettingValue::number(5));
  options.emplace("caf\u00e9", SettingValue::number(6));
  struct Case {
    std::string_view formula;
    std::string_view expected;
  };
  // With $a.b = 1, $$x reaching __x = 2 and __size reaching size = 3, the first row is 1 + 2 × 10
  // + 3 × 100 = 321. A lone $ reaches the empty name, so ($size)*$ is 3 × 4 = 12. $unused inside
  // comments or strings, or cancelling itself out, never changes the result, and $sizes does not
  // reach size.
  const Case cases[] = {
      {"$a.b + $$x * 10 + __size * 100", "Number(321.0)"},
      {"$size/* $unused */", "Number(3.0)"},
      {"($size)*$", "Number(12.0)"},
      {"str::from($size) + \"$unused\"", "Text(\"3$unused\")"},
      {"$ns::v * 10 + $caf\u00e9", "Number(56.0)"},
      {"\"a\\\"$unused\" + str::from($size)", "Text(\"a\\\"$unused3\")"},
      {"// $unused\n$size", "Number(3.0)"},
      {"$size+$unused-$unused", "Number(3.0)"},
      {"$nosuch", "formula '$nosuch' fails: unknown variable $nosuch"},
      {"$sizes", "formula '$sizes' fails: unknown variable $sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    auto narrowed = compile_face_value(c.formula, options);
    // whole compiles with every option, and narrowed with the options compile_face_value keeps for
    // this formula. The two must give the same value or the same error.
    auto whole = formula::compile_value(c.formula, options);
    auto text = [](const Result<formula::ValueExpression>& e) {
      if (!e) return e.error();
      auto v = formula::value_at(*e, kMidnight);
      return v ? formula::debug_text(*v) : v.error();
    };
    EXPECT_EQ(text(narrowed), c.expected);
    EXPECT_EQ(text(narrowed), text(whole));
  }
}

TEST(ParseMetadata, ManyOptionsAndManyFormulasStayLinear) {
  // Each formula holds only the options it names, so 3,000 options read by 3,000 formulas
  // make 3,000 option copies, not nine million.
  std::string entries;
  for (int i = 0; i < 3000; ++i)
    entries += fmt::format("<option name=\"o{}\" value=\"{}\"/>", i, i);
  for (int i = 0; i < 3000; ++i)
    entries += fmt::format("<rotate id=\"r{}\" value=\"$o{}\"/>", i, i);
  auto metadata = parse_metadata(face(entries), {});
  ASSERT_TRUE(metadata) << metadata.error();
  ASSERT_EQ(metadata->elements.size(), 3000u);
  // The last formula must still read its own option, o2999 with value 2999, after the other 5,999
  // entries.
  EXPECT_EQ(
      formula::value_number(metadata->elements[2999].transform.as_rotate()->angle_expr, kMidnight),
      2999);
}

}  // namespace
}  // namespace pendravel::metadata
