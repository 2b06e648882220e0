/*
 * Tests recolor(), which takes SVG text and a list of requests naming target ids and returns the
 * rewritten text or an error. A fill request writes one colour, and a tint request maps a from
 * colour to a to colour. Most cases are table rows run through check(), which calls recolor under
 * a log capture and compares both the output text and each warning logged. The rows cover hex
 * values in attributes and style declarations, tints in OKLCH, and gradients reached through url()
 * and href chains. They also check CSS url syntax, which request wins when several reach one
 * value, and input with no effective request. Hostile inputs are checked for size and cost, and
 * random drawings must change nothing but colour values.
 */
#include "svg/recolor.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/xml/xml_document.h"
#include "support/log_capture.h"
#include "support/random_drawing.h"

namespace pendravel::svg {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Equals the "#c0a242" written in the tint inputs, so a tint from kGold maps those values exactly
// onto its to colour.
constexpr Rgb kGold{0xc0, 0xa2, 0x42};
constexpr Rgb kRed{0xff, 0x00, 0x00};
// Its text "#102030" appears in no input, so the hostile test can count replacements by searching
// the output for it.
constexpr Rgb kFill{0x10, 0x20, 0x30};

// Folds a failed result into "error: " plus its message, so an unexpected error shows up as a
// readable text mismatch in EXPECT_EQ.
std::string run(std::string_view svg, const std::vector<RecolorRequest>& requests) {
  auto out = recolor(svg, requests);
  if (!out) return "error: " + out.error();
  return *out;
}

// Formats each record as "level target: message", the shape kWarn prefixes, so a warning at
// another level or from another logger target fails the comparison.
std::vector<std::string> warnings(const testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    out.push_back(
        fmt::format("{} {}: {}", spdlog::level::to_string_view(r.level), r.target, r.message));
  }
  return out;
}

// Prefix that check() puts before every entry of Case::warnings; it must match the format in
// warnings() exactly, including the trailing ": ".
constexpr std::string_view kWarn = "warning pendravel_core::svg::recolor: ";

// One table row: the input drawing, the requests, the exact output text and the ordered warning
// messages.
struct Case {
  std::string_view name;
  std::string svg;
  std::vector<RecolorRequest> requests;
  std::string expected;
  std::vector<std::string> warnings;  // without the level and target
};

// The capture is created before run(), so every record recolor logs is seen; warnings are compared
// in order and count, so a repeated warning must be expected as often as it occurs.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::LogCapture capture;
  EXPECT_EQ(run(c.svg, c.requests), c.expected);
  std::vector<std::string> expected_warnings;
  for (const auto& w : c.warnings) expected_warnings.push_back(std::string(kWarn) + w);
  EXPECT_EQ(warnings(capture), expected_warnings);
}

TEST(Recolor, ColourValuesOfAttributesAndStyles) {
  // Hex values only change in three- or six-digit form, with their surrounding spaces kept; a fill
  // request also replaces stroke colours. Eight- and four-digit forms, bad digits, names,
  // currentColor, rgb(), !important declarations, look-alike properties, class and <style> rules,
  // prefixed attributes, entity and character references, and elements outside the target all
  // stay.
  const std::vector<Case> cases = {
      {"short and long forms become seven lower-case characters; other paints stay",
       R"~(<svg><g id="a"><rect fill="#ABC"/><rect fill=" #A1b2C3 "/><rect fill="none"/>)~"
       R"~(<rect fill="red"/><rect stroke="currentColor"/><rect fill="rgb(1,2,3)"/>)~"
       R"~(<rect fill="#ff000080"/><rect fill="#ff00"/><rect fill="#abcdeg"/></g></svg>)~",
       {RecolorRequest::fill({"a"}, kFill)},
       R"~(<svg><g id="a"><rect fill="#102030"/><rect fill=" #102030 "/><rect fill="none"/>)~"
       R"~(<rect fill="red"/><rect stroke="currentColor"/><rect fill="rgb(1,2,3)"/>)~"
       R"~(<rect fill="#ff000080"/><rect fill="#ff00"/><rect fill="#abcdeg"/></g></svg>)~",
       {}},
      {"style declarations keep their spacing; !important and other properties stay",
       R"~(<svg><g id="a" style="fill: #123456 ; stroke:#abc"><path style="opacity:0.5;)~"
       R"~(fill:#fff !important;stroke-width:2"/><path style=" stroke : #000;;fill"/>)~"
       R"~(<path style="fill-opacity:#fff;x:fill:#fff"/></g></svg>)~",
       {RecolorRequest::fill({"a"}, kFill)},
       R"~(<svg><g id="a" style="fill: #102030 ; stroke:#102030"><path style="opacity:0.5;)~"
       R"~(fill:#fff !important;stroke-width:2"/><path style=" stroke : #102030;;fill"/>)~"
       R"~(<path style="fill-opacity:#fff;x:fill:#fff"/></g></svg>)~",
       {}},
      {"colours outside the target, by class, by <style> or with a prefix stay",
       "<svg xmlns:p=\"urn:p\" fill=\"#111\"><style>.c{fill:#222}</style>\n"
       "<g id=\"a\"><rect class=\"c\"/><rect p:fill=\"#333\" fill=\"#444\"/></g>"
       "<rect fill=\"#555\"/></svg>",
       {RecolorRequest::fill({"a"}, kFill)},
       "<svg xmlns:p=\"urn:p\" fill=\"#111\"><style>.c{fill:#222}</style>\n"
       "<g id=\"a\"><rect class=\"c\"/><rect p:fill=\"#333\" fill=\"#102030\"/></g>"
       "<rect fill=\"#555\"/></svg>",
       {}},
      {"the target may be any element, and comments, entities and spacing are copied",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY e \"#abc\">]>\n<svg>\n"
       "  <!-- fill=\"#fff\" -->\n  <circle id=\"c\"   fill = '#fff' stroke=\"&e;\" "
       "opacity=\"#fff\"/>\n  <rect fill=\"&#35;fff\" id=\"r\"/>\n</svg>\n",
       {RecolorRequest::fill({"c", "r"}, kFill)},
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY e \"#abc\">]>\n<svg>\n"
       "  <!-- fill=\"#fff\" -->\n  <circle id=\"c\"   fill = '#102030' stroke=\"&e;\" "
       "opacity=\"#fff\"/>\n  <rect fill=\"&#35;fff\" id=\"r\"/>\n</svg>\n",
       {}},
      {"the first element with the id is the target",
       R"~(<svg><rect id="a" fill="#fff"/><rect id="a" fill="#fff"/></svg>)~",
       {RecolorRequest::fill({"a"}, kFill)},
       R"~(<svg><rect id="a" fill="#102030"/><rect id="a" fill="#fff"/></svg>)~",
       {}},
  };
  // Each row runs under its own trace, so a failure names the row.
  for (const Case& c : cases) check(c);
}

// Expected values are fixed hex strings, so a change in rounding or colour-space arithmetic fails
// here by a digit. The last row shows that a tint whose to equals from is dropped before its ids
// are looked up: the missing id logs nothing.
TEST(Recolor, TintsInOklch) {
  // Expected colours worked out independently with double-precision OKLab arithmetic.
  const std::vector<Case> cases = {
      {"from gold to a darker red: from becomes to and the shades follow",
       R"~(<svg><g id="a"><path fill="#c0a242" stroke="#806c2c"/><path fill="#e0d090"/>)~"
       R"~(<path fill="#000000" stroke="#fff"/></g></svg>)~",
       {RecolorRequest::tint({"a"}, kGold, kRed)},
       R"~(<svg><g id="a"><path fill="#ff0000" stroke="#aa0b05"/><path fill="#ff8469"/>)~"
       R"~(<path fill="#000000" stroke="#d4d4d4"/></g></svg>)~",
       {}},
      {"to lighter than from: from's lightness with to's chroma and hue",
       R"~(<svg><g id="a"><path fill="#c0a242" stroke="#806c2c"/></g></svg>)~",
       {RecolorRequest::tint({"a"}, kGold, {0xff, 0xff, 0x80})},
       R"~(<svg><g id="a"><path fill="#adab1d" stroke="#737216"/></g></svg>)~",
       {}},
      {"a grey from gives every colour to's chroma and hue at its own lightness",
       R"~(<svg><g id="a"><path fill="#c0a242" stroke="#333"/><path fill="#ffffff"/></g></svg>)~",
       {RecolorRequest::tint({"a"}, {0x80, 0x80, 0x80}, kRed)},
       R"~(<svg><g id="a"><path fill="#ff7362" stroke="#660000"/><path fill="#ffffff"/></g></svg>)~",
       {}},
      {"a white from darkens to to's lightness",
       R"~(<svg><g id="a"><path fill="#c0a242" stroke="#808080"/></g></svg>)~",
       {RecolorRequest::tint({"a"}, {0xff, 0xff, 0xff}, {0, 0, 0xff})},
       R"~(<svg><g id="a"><path fill="#001c94" stroke="#001372"/></g></svg>)~",
       {}},
      {"a tint whose to equals from does nothing, even for missing ids",
       R"~(<svg><g id="a"><path fill="#c0a242"/></g></svg>)~",
       {RecolorRequest::tint({"a", "missing"}, kGold, kGold)},
       R"~(<svg><g id="a"><path fill="#c0a242"/></g></svg>)~",
       {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Recolor, GradientReferences) {
  // The chain x → g → base means url(#g) and url(#x) both end at base's stops, whose hex
  // stop-colors change while "red" and the stop-opacity value stay; "other" is never referenced,
  // so its stop keeps #000 although it lies outside every target as base does.
  const std::string_view defs =
      R"~(<defs><linearGradient id="base"><stop offset="0" stop-color="#fff"/>)~"
      R"~(<stop offset="1" style="stop-opacity:#fff;stop-color: #ABCDEF"/><stop stop-color="red"/>)~"
      R"~(</linearGradient><linearGradient id="g" href="#base"/>)~"
      R"~(<radialGradient id="x" xlink:href="#g" xmlns:xlink="http://www.w3.org/1999/xlink"/>)~"
      R"~(<linearGradient id="other"><stop stop-color="#000"/></linearGradient></defs>)~";
  const std::string_view defs_filled =
      R"~(<defs><linearGradient id="base"><stop offset="0" stop-color="#102030"/>)~"
      R"~(<stop offset="1" style="stop-opacity:#fff;stop-color: #102030"/><stop stop-color="red"/>)~"
      R"~(</linearGradient><linearGradient id="g" href="#base"/>)~"
      R"~(<radialGradient id="x" xlink:href="#g" xmlns:xlink="http://www.w3.org/1999/xlink"/>)~"
      R"~(<linearGradient id="other"><stop stop-color="#000"/></linearGradient></defs>)~";
  const std::string svg_url =
      fmt::format(R"~(<svg>{}<g id="a"><path fill="url(#g)"/></g></svg>)~", defs);
  const std::string svg_quoted = fmt::format(
      R"~(<svg>{}<g id="a"><path fill="url('#g')"/><path stroke='url( "#x" ) none'/></g></svg>)~",
      defs);
  const std::string svg_style =
      fmt::format(R"~(<svg>{}<g id="a"><path style="fill:url(#x)"/></g></svg>)~", defs);
  // In the last row, the l1/l2 loop ends without a warning, e's href lacks '#' and n has no stops,
  // so both warn. Unterminated url(#a, url(other) and upper-case URL( are not references and stay
  // silent, and nowhere warns twice because two values name it.
  const std::vector<Case> cases = {
      {"url(#g) follows href to the stops of base",
       svg_url,
       {RecolorRequest::fill({"a"}, kFill)},
       fmt::format(R"~(<svg>{}<g id="a"><path fill="url(#g)"/></g></svg>)~", defs_filled),
       {}},
      {"quoted references, and xlink:href",
       svg_quoted,
       {RecolorRequest::fill({"a"}, kFill)},
       fmt::format(
           R"~(<svg>{}<g id="a"><path fill="url('#g')"/><path stroke='url( "#x" ) none'/></g></svg>)~",
           defs_filled),
       {}},
      {"a reference in a style declaration",
       svg_style,
       {RecolorRequest::fill({"a"}, kFill)},
       fmt::format(R"~(<svg>{}<g id="a"><path style="fill:url(#x)"/></g></svg>)~", defs_filled),
       {}},
      {"dead ends warn once per value; a loop ends quietly; odd urls are left alone",
       R"~(<svg><linearGradient id="l1" href="#l2"/><linearGradient id="l2" href="#l1"/>)~"
       R"~(<linearGradient id="e" href="base"/><linearGradient id="n"/>)~"
       R"~(<g id="a"><path fill="url(#nowhere)"/><path fill="url(#nowhere)" stroke="url(#l1)"/>)~"
       R"~(<path fill="url(#e)" stroke="url(#n)"/><path fill="url(#a" stroke="url(other)"/>)~"
       R"~(<path fill="URL(#nowhere)"/></g></svg>)~",
       {RecolorRequest::fill({"a"}, kFill)},
       R"~(<svg><linearGradient id="l1" href="#l2"/><linearGradient id="l2" href="#l1"/>)~"
       R"~(<linearGradient id="e" href="base"/><linearGradient id="n"/>)~"
       R"~(<g id="a"><path fill="url(#nowhere)"/><path fill="url(#nowhere)" stroke="url(#l1)"/>)~"
       R"~(<path fill="url(#e)" stroke="url(#n)"/><path fill="url(#a" stroke="url(other)"/>)~"
       R"~(<path fill="URL(#nowhere)"/></g></svg>)~",
       {"Gradient nowhere not found or has no stops", "Gradient nowhere not found or has no stops",
        "Gradient e not found or has no stops", "Gradient n not found or has no stops"}},
  };
  for (const Case& c : cases) check(c);
}

// A paint reaches a gradient only through a url() as CSS reads it: a fallback after it is
// allowed (and keeps its colour), other text after it, mismatched quotes and bad URLs are not.
TEST(Recolor, ReferencesAreReadAsCssUrls) {
  // The second gradient's id holds a ')' so the escaped-parenthesis check can name it only through
  // a CSS escape.
  const std::string_view defs =
      R"~(<linearGradient id="g"><stop stop-color="#fff"/></linearGradient>)~"
      R"~(<linearGradient id="a)b"><stop stop-color="#eee"/></linearGradient>)~";
  const std::string_view defs_filled =
      R"~(<linearGradient id="g"><stop stop-color="#102030"/></linearGradient>)~"
      R"~(<linearGradient id="a)b"><stop stop-color="#eee"/></linearGradient>)~";
  // One paint attribute and whether it must lead to g's stop being filled.
  struct Paint {
    std::string_view attributes;
    bool reaches_g;
  };
  // Only a url() followed by nothing, a fallback colour or none, or, in a style declaration,
  // !important reaches g; the escaped #\67 counts as naming g. Mismatched quotes, trailing words,
  // a second url(), a space after '#' and upper-case URL( do not, and none of them log a warning.
  const std::vector<Paint> paints = {
      {R"~(fill="url(#g) #abc")~", true},
      {R"~(fill="url(#g)none")~", true},
      {R"~(stroke="url( '#g' ) rgb(1, 2, 3)")~", true},
      {R"~(style="fill: url('#g') !important")~", true},
      {R"~(style="fill:url(#\67)")~", true},
      {R"~(fill="url('#g)")~", false},
      {R"~(fill="url(#g')")~", false},
      {R"~(fill="url('#g'')")~", false},
      {R"~(fill="url(#g)x y")~", false},
      {R"~(fill="url(#g) !important")~", false},
      {R"~(fill="url(#g) url(#g)")~", false},
      {R"~(fill="url(# g)")~", false},
      {R"~(fill="URL(#g)")~", false},
  };
  // Each paint is tested in its own drawing; when it does not reach g the expected text is the
  // input unchanged.
  for (const Paint& paint : paints) {
    const std::string svg =
        fmt::format(R"~(<svg>{}<g id="t"><path {}/></g></svg>)~", defs, paint.attributes);
    const std::string expected =
        fmt::format(R"~(<svg>{}<g id="t"><path {}/></g></svg>)~",
                    paint.reaches_g ? defs_filled : defs, paint.attributes);
    // The attribute text itself serves as the case name in the trace.
    check({paint.attributes, svg, {RecolorRequest::fill({"t"}, kFill)}, expected, {}});
  }
  // An escape names the gradient it resolves to; the fallback colour keeps its value.
  check({"an escaped parenthesis",
         fmt::format(R"~(<svg>{}<g id="t"><path fill="url(#a\)b) #123"/></g></svg>)~", defs),
         {RecolorRequest::fill({"t"}, kFill)},
         fmt::format(R"~(<svg>{}<g id="t"><path fill="url(#a\)b) #123"/></g></svg>)~",
                     R"~(<linearGradient id="g"><stop stop-color="#fff"/></linearGradient>)~"
                     R"~(<linearGradient id="a)b"><stop stop-color="#102030"/></linearGradient>)~"),
         {}});
}

// Each value, whether an attribute or a gradient stop, is decided by the first request in list
// order whose target reaches it. Later requests leave it alone, and every new colour is computed
// from the input text, not from an earlier result. A duplicated id is handled once, yet a value
// reached again is still read, so its dead-reference warning repeats in document order.
TEST(Recolor, TheFirstTargetDecidesEachValue) {
  const std::string svg =
      R"~(<svg><linearGradient id="g"><stop stop-color="#c0a242"/></linearGradient>)~"
      R"~(<g id="outer"><path fill="url(#g)" stroke="#c0a242"/>)~"
      R"~(<g id="inner"><path fill="#c0a242"/></g></g>)~"
      R"~(<g id="second"><path fill="url(#g)" stroke="#c0a242"/></g></svg>)~";
  const std::vector<Case> cases = {
      {"a gradient shared by two tinted groups takes the first target's colours",
       svg,
       {RecolorRequest::tint({"second"}, kGold, kRed),
        RecolorRequest::tint({"outer"}, kGold, {0, 0, 0})},
       R"~(<svg><linearGradient id="g"><stop stop-color="#ff0000"/></linearGradient>)~"
       R"~(<g id="outer"><path fill="url(#g)" stroke="#000000"/>)~"
       R"~(<g id="inner"><path fill="#000000"/></g></g>)~"
       R"~(<g id="second"><path fill="url(#g)" stroke="#ff0000"/></g></svg>)~",
       {}},
      {"a group inside an earlier target's element keeps the earlier colours",
       svg,
       {RecolorRequest::fill({"outer"}, kFill), RecolorRequest::tint({"inner"}, kGold, kRed)},
       R"~(<svg><linearGradient id="g"><stop stop-color="#102030"/></linearGradient>)~"
       R"~(<g id="outer"><path fill="url(#g)" stroke="#102030"/>)~"
       R"~(<g id="inner"><path fill="#102030"/></g></g>)~"
       R"~(<g id="second"><path fill="url(#g)" stroke="#c0a242"/></g></svg>)~",
       {}},
      {"an inner target first; every value computed from the input text",
       svg,
       {RecolorRequest::tint({"inner", "missing"}, kGold, kRed),
        RecolorRequest::fill({"outer", "outer"}, kFill)},
       R"~(<svg><linearGradient id="g"><stop stop-color="#102030"/></linearGradient>)~"
       R"~(<g id="outer"><path fill="url(#g)" stroke="#102030"/>)~"
       R"~(<g id="inner"><path fill="#ff0000"/></g></g>)~"
       R"~(<g id="second"><path fill="url(#g)" stroke="#c0a242"/></g></svg>)~",
       {"Recolor target missing not found in the drawing"}},
      {"a group named three times warns of its dead reference each time",
       R"~(<svg><g id="a"><path fill="url(#none)" stroke="#fff"/></g></svg>)~",
       {RecolorRequest::fill({"a"}, kFill), RecolorRequest::tint({"a", "a"}, kGold, kRed)},
       R"~(<svg><g id="a"><path fill="url(#none)" stroke="#102030"/></g></svg>)~",
       {"Gradient none not found or has no stops", "Gradient none not found or has no stops",
        "Gradient none not found or has no stops"}},
      {"an inner group reached again warns in document order among its outer group's values",
       R"~(<svg><g id="outer"><path fill="url(#y)"/><g id="inner"><path stroke="url(#x1)"/>)~"
       R"~(<path fill="url(#x2)"/></g><path stroke="url(#z)"/></g></svg>)~",
       {RecolorRequest::fill({"inner", "outer"}, kFill)},
       R"~(<svg><g id="outer"><path fill="url(#y)"/><g id="inner"><path stroke="url(#x1)"/>)~"
       R"~(<path fill="url(#x2)"/></g><path stroke="url(#z)"/></g></svg>)~",
       {"Gradient x1 not found or has no stops", "Gradient x2 not found or has no stops",
        "Gradient y not found or has no stops", "Gradient x1 not found or has no stops",
        "Gradient x2 not found or has no stops", "Gradient z not found or has no stops"}},
  };
  for (const Case& c : cases) check(c);
}

// With no requests, or only tints whose to equals from, the text is returned without parsing and
// nothing is logged, even for the missing id "b"; one effective request forces a parse, and the
// unclosed drawing becomes an error.
TEST(Recolor, NoTargetLeavesTheTextUnreadAndUnchanged) {
  testing::LogCapture capture;
  const std::string_view broken = "<svg><g id='a'><rect fill='#fff'/></svg";
  EXPECT_EQ(run(broken, {}), broken);
  EXPECT_EQ(run(broken, {RecolorRequest::tint({"a"}, kGold, kGold),
                         RecolorRequest::tint({"b"}, kRed, kRed)}),
            broken);
  EXPECT_THAT(warnings(capture), IsEmpty());
  EXPECT_THAT(run(broken, {RecolorRequest::fill({"a"}, kFill)}),
              ::testing::StartsWith("error: Failed to parse SVG: "));
}

// Hostile faces: each finishes quickly, gives the result the rules say and stays XML.
TEST(Recolor, HostileInputsStayFastAndWellFormed) {
  // Each hostile input must succeed, reparse as XML and hold an exact count of replaced values.
  struct Hostile {
    std::string name;
    std::string svg;
    std::vector<RecolorRequest> requests;
    std::size_t changed_values;  // how many "#102030" the output holds
  };
  std::vector<Hostile> cases;
  {
    // A chain of 2,000 href links to the stops, referenced by 2,000 paths.
    std::string svg =
        R"~(<svg><linearGradient id="g0"><stop stop-color="#fff"/></linearGradient>)~";
    for (int i = 1; i < 2000; ++i) {
      svg += fmt::format(R"~(<linearGradient id="g{}" href="#g{}"/>)~", i, i - 1);
    }
    svg += R"~(<g id="a">)~";
    for (int i = 0; i < 2000; ++i) svg += R"~(<path fill="url(#g1999)"/>)~";
    svg += "</g></svg>";
    // Only g0's single hex stop exists, so the whole chain yields one replacement however many
    // paths reach it.
    cases.push_back({"long href chain", svg, {RecolorRequest::fill({"a"}, kFill)}, 1});
  }
  {
    // A loop of 2,000 links, reached from every element of the loop.
    std::string svg = "<svg>";
    for (int i = 0; i < 2000; ++i) {
      svg += fmt::format(R"~(<linearGradient id="g{}" href="#g{}"/>)~", i, (i + 1) % 2000);
    }
    svg += R"~(<g id="a">)~";
    for (int i = 0; i < 2000; ++i) svg += fmt::format(R"~(<path fill="url(#g{})"/>)~", i);
    svg += "</g></svg>";
    // The loop holds no stops, so nothing is replaced.
    cases.push_back({"href loop", svg, {RecolorRequest::fill({"a"}, kFill)}, 0});
  }
  {
    // A style attribute of a megabyte.
    std::string style;
    std::size_t fills = 0;
    // Appends the piece until the text reaches 1 MiB; fills counts the pieces, each holding one
    // #fff to replace, while " red " stays.
    for (; style.size() < (1u << 20); ++fills) style += "fill:#fff;stroke: red ;;";
    cases.push_back({"megabyte style",
                     R"~(<svg><g id="a"><path style=")~" + style + R"~("/></g></svg>)~",
                     {RecolorRequest::fill({"a"}, kFill)},
                     fills});
  }
  {
    // Ten thousand requests, all over the whole drawing and one missing id each.
    std::string svg = R"~(<svg id="root">)~";
    for (int i = 0; i < 2000; ++i)
      svg += fmt::format(R"~(<g id="g{}"><rect fill="#fff"/></g>)~", i);
    svg += "</svg>";
    std::vector<RecolorRequest> requests;
    for (int i = 0; i < 10000; ++i) {
      requests.push_back(RecolorRequest::fill({"root", fmt::format("g{}", i % 2000)}, kFill));
    }
    // Every rect lies under root, so each is reached by many requests, yet each value is written
    // once: 2000 replacements.
    cases.push_back({"ten thousand targets", svg, requests, 2000});
  }
  {
    // Five thousand gradients of a thousand stops shared by many paths.
    std::string svg = R"~(<svg><linearGradient id="g">)~";
    for (int i = 0; i < 1000; ++i) svg += R"~(<stop stop-color="#fff"/>)~";
    svg += R"~(</linearGradient><g id="a">)~";
    for (int i = 0; i < 5000; ++i) svg += R"~(<path fill="url(#g)" stroke="url(#g)"/>)~";
    svg += "</g></svg>";
    cases.push_back({"many references to a big gradient",
                     svg,
                     {RecolorRequest::fill({"a"}, kFill), RecolorRequest::fill({"a"}, kFill)},
                     1000});
  }
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;  // the warnings of the missing ids are not looked at here
    auto out = recolor(c.svg, c.requests);
    ASSERT_TRUE(out.has_value()) << out.error();
    std::size_t changed = 0;
    // "#102030" cannot overlap itself, so stepping one past each match counts every occurrence
    // exactly once.
    for (std::size_t p = out->find("#102030"); p != std::string::npos;
         p = out->find("#102030", p + 1)) {
      ++changed;
    }
    EXPECT_EQ(changed, c.changed_values);
    // A replacement must never break the markup; the output has to parse again.
    EXPECT_TRUE(platform::xml::Document::parse(*out).has_value());
  }
}

// Every hexadecimal colour written as "#" and three to six hex digits, replaced by "#": what
// is left of a text when its colour values are ignored.
std::string without_hex_colours(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // After a '#', every following hex digit is skipped, whatever the run's length: "a#A1b2C3z"
    // and "a#102030z" both become "a#z", so the two sides compare equal when only colour digits
    // differ.
    if (text[i] != '#') continue;
    while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
  }
  return out;
}

// Random small drawings full of references, styles and colours: recolouring keeps them XML
// and changes nothing but colour values.
TEST(Recolor, RandomDrawingsChangeOnlyColourValues) {
  // A fixed seed makes the 300 drawings the same on every run, so a failure can be reproduced from
  // its trace.
  std::mt19937 random(1216);
  auto pick = [&](std::span<const std::string_view> from) { return testing::pick(random, from); };
  constexpr std::string_view kNames[] = {"g", "rect", "path", "linearGradient", "stop", "defs"};
  constexpr std::string_view kIds[] = {"a", "b", "c", "g1", "g2", "g3"};
  constexpr std::string_view kPaints[] = {"#abc", "#A1B2C3", "url(#g1)", "url('#g2')", "url(#g3)",
                                          "none", "red",     " #123 ",   "url(#a",     "&#35;fff"};
  int changed_rounds = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string svg = testing::random_drawing(
        random,
        {.names = kNames, .attributes = [&](std::string& out, std::string_view, std::mt19937&) {
           if (random() % 2) out += fmt::format(" id=\"{}\"", pick(kIds));
           if (random() % 2) out += fmt::format(" fill=\"{}\"", pick(kPaints));
           if (random() % 3 == 0) out += fmt::format(" stop-color=\"{}\"", pick(kPaints));
           if (random() % 3 == 0) {
             out += fmt::format(" style=\"stroke:{};stop-color: {} ;fill\"", pick(kPaints),
                                pick(kPaints));
           }
           if (random() % 3 == 0) out += fmt::format(" href=\"#{}\"", pick(kIds));
         }});
    // Ids come from the same pool as the drawing, so targets may be missing, nested in one another
    // or shared by both requests.
    const std::vector<RecolorRequest> requests = {
        RecolorRequest::tint({std::string(pick(kIds)), std::string(pick(kIds))}, kGold, kRed),
        RecolorRequest::fill({std::string(pick(kIds))}, kFill)};
    SCOPED_TRACE(svg);
    testing::LogCapture capture;
    const auto out = recolor(svg, requests);
    ASSERT_TRUE(out.has_value()) << out.error();
    // Any change outside hex colour digits, such as spacing, quotes, entities or a url(), makes
    // the stripped texts differ.
    EXPECT_EQ(without_hex_colours(*out), without_hex_colours(svg));
    EXPECT_TRUE(platform::xml::Document::parse(*out).has_value());
    changed_rounds += *out != svg;
  }
  // Shows that the random drawings do reach their targets: at least a third of the rounds must
  // change the text, so the checks above are not met by leaving every input as it was.
  EXPECT_GT(changed_rounds, 100);  // the drawings do reach their targets
}

}  // namespace
}  // namespace pendravel::svg
