/*
 * Tests read_digital_clock, which turns each part of a <digital-clock> read-out (hour1, hour2,
 * minute1, minute2, second1, second2, ampm) into a sprite element whose value formula yields one
 * digit, plus a Show directive for an ampm part. Most tests parse XML text, read its root into a
 * fresh ClockMetadata and compare metadata_text's rendering. Other tests evaluate the generated
 * formulas at given ClockTimes. The error table goes through parse_metadata inside an svg metadata
 * wrapper, where read-out errors are prefixed by the read-out's tag and part errors are joined
 * with ", ".
 */
#include "metadata/digital_clock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "metadata/metadata_text.h"
#include "metadata/parser.h"

namespace pendravel::metadata {
namespace {

using testing::metadata_text;

// Reads the <digital-clock> root of text into a fresh record.
std::string read_text(std::string_view text, const formula::OptionMap& options = {}) {
  // An XML failure is marked "xml: ", so a broken fixture is not mistaken for a reader error.
  auto document = platform::xml::Document::parse(text);
  if (!document) return "xml: " + document.error();
  ClockMetadata metadata;
  auto read = read_digital_clock(*document, 0, options, metadata);
  // On a reader error only the message comes back, not the partly filled record;
  // AFailedPartAddsNothingAndTheOthersStay inspects that record separately.
  if (!read) return "error: " + read.error();
  return metadata_text(metadata);
}

// The expected text shows these rules. With no format attribute the hour formulas test (24). A
// part with at but no fade inherits the read-out's 300ms, "0" gives 0ns and "+20" gives 20ms. A
// part without at has no glyph placement. An empty glyphs gives empty frames. The XML comment adds
// nothing. Only the ampm part gets a directive, which also carries the read-out's fade.
TEST(DigitalClock, ExpandsEachPartIntoASpriteWithItsFormula) {
  EXPECT_EQ(read_text(R"(<digital-clock fade="300">
      <hour1 id="h1" glyphs="d" at="m1"/> <!-- comment -->
      <hour2 id="h2" glyphs="d" at="m2" fade="0"/>
      <minute1 id="m1" glyphs="d"/>
      <minute2 id="m2" glyphs="d" at="m4" fade="+20"/>
      <second1 id="s1" glyphs=""/>
      <second2 id="s2" glyphs="d"/>
      <ampm id="ap" glyphs="ampm" at="m5"/>
    </digital-clock>)"),
            "element h1: Sprite { value_expr: ValueExpression(\"if((24) == 12, $hour12, $hour) / "
            "10\"), frames: \"d\", glyphs: Some(GlyphPlacement { prefix: \"d\", marker: \"m1\", "
            "position: None, fade: Some(300ms) }) }\n"
            "element h2: Sprite { value_expr: ValueExpression(\"if((24) == 12, $hour12, $hour) % "
            "10\"), frames: \"d\", glyphs: Some(GlyphPlacement { prefix: \"d\", marker: \"m2\", "
            "position: None, fade: Some(0ns) }) }\n"
            "element m1: Sprite { value_expr: ValueExpression(\"$minute / 10\"), frames: \"d\", "
            "glyphs: None }\n"
            "element m2: Sprite { value_expr: ValueExpression(\"$minute % 10\"), frames: \"d\", "
            "glyphs: Some(GlyphPlacement { prefix: \"d\", marker: \"m4\", position: None, fade: "
            "Some(20ms) }) }\n"
            "element s1: Sprite { value_expr: ValueExpression(\"$second / 10\"), frames: \"\", "
            "glyphs: None }\n"
            "element s2: Sprite { value_expr: ValueExpression(\"$second % 10\"), frames: \"d\", "
            "glyphs: None }\n"
            "element ap: Sprite { value_expr: ValueExpression(\"$hour / 12\"), frames: \"ampm\", "
            "glyphs: Some(GlyphPlacement { prefix: \"ampm\", marker: \"m5\", position: None, "
            "fade: Some(300ms) }) }\n"
            "directive Show [ap] ValueExpression(\"(24) == 12\") fade 300ms\n"
            "size None\nbackground None\nbounds None");
}

// Each case reads the same seven parts under one format and prints every sprite's number at the
// given time, then the ampm directive's verdict.
TEST(DigitalClock, ShowsTheTimeInTwelveAndTwentyFourHourMode) {
  struct Case {
    std::string_view format;
    ClockTime time;
    std::string_view expected;  // h1 h2 m1 m2 s1 s2 ampm, then whether ampm shows
  };
  // Worked case: format "12" at 13:05:42 uses $hour12 = 1, so h1 = 1 / 10 = 0, h2 = 1 % 10 = 1 and
  // ampm = 13 / 12 = 1. "12.0" and the quoted "12" pass the reader's 12-or-24 check, but (12.0) ==
  // 12 and ("12") == 12 are false, so they run as 24-hour with ampm hidden.
  const Case cases[] = {
      {"12", {13, 5, 42, 0}, "0 1 0 5 4 2 1 shown"},
      {"12", {0, 30, 0, 0}, "1 2 3 0 0 0 0 shown"},
      {"12", {12, 0, 0, 0}, "1 2 0 0 0 0 1 shown"},
      {"24", {13, 5, 42, 0}, "1 3 0 5 4 2 1 hidden"},
      {"24", {0, 30, 9, 0}, "0 0 3 0 0 9 0 hidden"},
      {"12.0", {13, 5, 0, 0}, "1 3 0 5 0 0 1 hidden"},
      {"&quot;12&quot;", {13, 5, 0, 0}, "1 3 0 5 0 0 1 hidden"},
      {"$hours", {23, 59, 59, 0}, "1 1 5 9 5 9 1 shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string text = fmt::format(
        "<digital-clock format=\"{}\"><hour1 id=\"a\" glyphs=\"d\"/><hour2 id=\"b\" glyphs=\"d\"/>"
        "<minute1 id=\"c\" glyphs=\"d\"/><minute2 id=\"d\" glyphs=\"d\"/>"
        "<second1 id=\"e\" glyphs=\"d\"/><second2 id=\"f\" glyphs=\"d\"/>"
        "<ampm id=\"g\" glyphs=\"d\"/></digital-clock>",
        c.format);
    auto document = platform::xml::Document::parse(text);
    ASSERT_TRUE(document);
    formula::OptionMap options;
    // Supplies the option behind the "$hours" case, which therefore behaves as 12-hour: 23:59
    // gives $hour12 = 11, shown as "1 1".
    options.emplace("hours", SettingValue::number(12));
    ClockMetadata metadata;
    ASSERT_TRUE(read_digital_clock(*document, 0, options, metadata));
    ASSERT_EQ(metadata.elements.size(), 7u);
    ASSERT_EQ(metadata.directives.size(), 1u);
    std::string shown;
    for (const ClockElement& element : metadata.elements) {
      // value_number reads each formula as a float; integer division and modulo in the formulas
      // keep each result a whole digit.
      shown += fmt::format(
          "{} ", formula::value_number(element.transform.as_sprite()->value_expr, c.time));
    }
    // The single directive is the ampm part's Show test, evaluated at the same time.
    auto show = formula::value_at(metadata.directives[0].value, c.time);
    ASSERT_TRUE(show);
    // A result that is not a boolean counts as hidden.
    shown += as_bool(*show).value_or(false) ? "shown" : "hidden";
    EXPECT_EQ(shown, c.expected);
  }
}

TEST(DigitalClock, ErrorsAreGatheredOnTheReadOutsLine) {
  struct Case {
    std::string_view clock;
    std::string_view error;
  };
  // The cases show the order of checks. The format is validated first, and a bad read-out fade
  // stops the read before its parts, so hour3 goes unreported there. Within a part, a missing id
  // or glyphs is reported before a fade problem, and fade without at is an error. Part tags are
  // case-sensitive, so HOUR1 is unknown. An id containing a space is rejected as naming several
  // groups. Errors from several parts are listed together.
  const Case cases[] = {
      {R"(<digital-clock format="25"/>)", "<digital-clock>: format '25' must give 12 or 24"},
      {R"(<digital-clock id="c" format="true"/>)",
       "<digital-clock id=\"c\">: format 'true' must give 12 or 24"},
      {R"(<digital-clock format="$missing"/>)",
       "<digital-clock>: formula '$missing' fails: unknown variable $missing"},
      {R"(<digital-clock format="(12"/>)",
       "<digital-clock>: formula '(12' does not parse: Found an unmatched opening parenthesis "
       "'('."},
      {R"(<digital-clock fade="soon"><hour3 id="x"/></digital-clock>)",
       "<digital-clock>: fade must be a whole number of milliseconds, got 'soon'"},
      {R"(<digital-clock id="clock"><hour1 id="h1"/><minute2 glyphs="d"/></digital-clock>)",
       "<digital-clock id=\"clock\">: <hour1 id=\"h1\">: glyphs, the prefix of the frames, is "
       "missing, <minute2>: it needs id"},
      {R"(<digital-clock><hour3 id="x"/><HOUR1 id="y" glyphs="d"/></digital-clock>)",
       "<digital-clock>: <hour3 id=\"x\">: unknown part, <HOUR1 id=\"y\">: unknown part"},
      {R"(<digital-clock><second1 id="a b" glyphs="d"/></digital-clock>)",
       "<digital-clock>: <second1 id=\"a b\">: it is one group, id names several"},
      {R"(<digital-clock><second1 id="a" glyphs="d" fade="5"/></digital-clock>)",
       "<digital-clock>: <second1 id=\"a\">: fade needs at"},
      {R"(<digital-clock><second1 id="a" at="m" fade="x"/></digital-clock>)",
       "<digital-clock>: <second1 id=\"a\">: glyphs, the prefix of the frames, is missing"},
      {R"(<digital-clock><second1 id="a" glyphs="d" at="m" fade="x"/></digital-clock>)",
       "<digital-clock>: <second1 id=\"a\">: fade must be a whole number of milliseconds, got "
       "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    const std::string text = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><pendravel>{}</pendravel>"
        "</metadata></svg>",
        c.clock);
    // The reader's errors arrive under the fixed heading checked below.
    auto result = parse_metadata(text, {});
    EXPECT_EQ(result ? "ok" : result.error(),
              "Errors in the clock metadata:\n" + std::string(c.error));
  }
}

TEST(DigitalClock, AFailedPartAddsNothingAndTheOthersStay) {
  // The ampm part has no id; its message carries only the part's tag, with no read-out prefix.
  EXPECT_EQ(read_text(R"(<digital-clock><hour1 id="a" glyphs="d"/><ampm glyphs="x"/>)"
                      R"(<second2 id="c" glyphs="d"/></digital-clock>)"),
            "error: <ampm>: it needs id");
  auto document = platform::xml::Document::parse(
      R"(<digital-clock><hour1 id="a" glyphs="d"/><ampm glyphs="x"/><second2 id="c" glyphs="d"/></digital-clock>)");
  ASSERT_TRUE(document);
  ClockMetadata metadata;
  // The read reports failure, yet the parts before and after the failed one stay in the record in
  // document order.
  EXPECT_FALSE(read_digital_clock(*document, 0, {}, metadata));
  ASSERT_EQ(metadata.elements.size(), 2u);
  EXPECT_EQ(metadata.elements[0].id, "a");
  EXPECT_EQ(metadata.elements[1].id, "c");
  // The failed ampm part also adds no directive.
  EXPECT_TRUE(metadata.directives.empty());
}

TEST(DigitalClock, AnAmpmPartWithoutAtKeepsTheInheritedFadeOnItsDirective) {
  // The sprite has no placement, so the fade has nowhere to go there; the part's fade (here the
  // read-out's) still belongs to the directive that shows or hides the part.
  EXPECT_EQ(read_text(R"(<digital-clock format="12" fade="300"><ampm id="ap" glyphs="d"/>)"
                      R"(</digital-clock>)"),
            "element ap: Sprite { value_expr: ValueExpression(\"$hour / 12\"), frames: \"d\", "
            "glyphs: None }\n"
            "directive Show [ap] ValueExpression(\"(12) == 12\") fade 300ms\n"
            "size None\nbackground None\nbounds None");
}

TEST(DigitalClock, AnAmpmPartWhoseTwelveHourTestDoesNotCompileAddsNothing) {
  // "12 // x" reads as 12, but inside "({}) == 12" its comment swallows the closing parenthesis.
  auto document = platform::xml::Document::parse(
      R"(<digital-clock format="12 // x"><minute1 id="m" glyphs="d"/><ampm id="a" glyphs="d"/>)"
      R"(</digital-clock>)");
  ASSERT_TRUE(document);
  ClockMetadata metadata;
  auto read = read_digital_clock(*document, 0, {}, metadata);
  // The format "12 // x" passes the 12-or-24 check, so the failure comes only when the ampm test
  // is compiled.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "<ampm id=\"a\">: formula '(12 // x) == 12' does not parse: Found an unmatched "
            "opening parenthesis '('.");
  // The minute part stays and the ampm part leaves neither a sprite nor a directive behind.
  EXPECT_EQ(metadata_text(metadata),
            "element m: Sprite { value_expr: ValueExpression(\"$minute / 10\"), frames: \"d\", "
            "glyphs: None }\n"
            "size None\nbackground None\nbounds None");
}

// Text content inside the read-out is ignored, and with no parts nothing is added.
TEST(DigitalClock, AnEmptyReadOutAddsNothing) {
  EXPECT_EQ(read_text("<digital-clock> text </digital-clock>"),
            "size None\nbackground None\nbounds None");
}

// The format text is wrapped in parentheses so that a format formula with its own operators is
// compared to 12 as a whole.
TEST(DigitalClock, TheGeneratedFormulaTexts) {
  EXPECT_EQ(twelve_hour_test("24"), "(24) == 12");
  EXPECT_EQ(hour_formula("$hours"), "if(($hours) == 12, $hour12, $hour)");
}

}  // namespace
}  // namespace pendravel::metadata
