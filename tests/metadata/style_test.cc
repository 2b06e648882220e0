/*
 * Checks the style rules of clock faces. It covers how a directive's value is read according to
 * its kind, how the size formula becomes a scale factor, and how two lists of directive values
 * compare. It also covers which fade a change calls for, how values become hidden ids and recolour
 * requests, and when a face's style depends on the time. The first group drives these functions
 * with scripted formulas that return fixed values, fail, or read the minute. Later groups parse a
 * fixture face and the built-in face with the real reader and compare the recoloured SVG with the
 * source text edited by hand. Values are gathered by evaluating each directive in order, so entry
 * i of a DirectiveValues list belongs to directive i.
 */
#include "metadata/style.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/debug_text.h"

namespace pendravel::metadata {
namespace {

using std::chrono::milliseconds;

// A formula that answers what the test says: the style functions only evaluate formulas, so a
// stand-in keeps these tests about the style rules alone.
class ScriptedFormula : public formula::Formula {
 public:
  using Script = std::function<Result<FormulaValue>(std::optional<ClockTime>)>;
  explicit ScriptedFormula(Script script) : script_(std::move(script)) {}
  // Hands the optional time straight to the script, so a script can tell an evaluation at a time
  // from one without any.
  Result<FormulaValue> evaluate(std::optional<ClockTime> time) const override {
    return script_(time);
  }
  // Answers false for every name. In the StyleFollowsTime cases, evaluation alone therefore
  // settles the outcome: a formula that fails when evaluated without a time, as minute_value and
  // failing() do, is expected to count as following the time.
  bool uses_variable(std::string_view) const override { return false; }

 private:
  Script script_;
};

// The formula is held through a shared pointer, so copies of the ValueExpression, as made when the
// Case arrays are built, run the same script.
ValueExpression scripted(std::string source, ScriptedFormula::Script script) {
  return {std::move(source), std::make_shared<ScriptedFormula>(std::move(script))};
}
ValueExpression constant(FormulaValue value) {
  // Captures the value by copy and ignores the time, so it gives the same result at any time or
  // with none.
  return scripted("constant", [value](auto) -> Result<FormulaValue> { return value; });
}
ValueExpression failing() {
  // Fails at every time and also without one, which is how the tests reach the failure branches.
  return scripted("failing", [](auto) -> Result<FormulaValue> { return fail("broken"); });
}
// Reads $minute: fails without a time like a formula whose time variables are undefined.
ValueExpression minute_value(std::function<FormulaValue(std::uint32_t)> of_minute) {
  return scripted("$minute", [of_minute](std::optional<ClockTime> time) -> Result<FormulaValue> {
    if (!time) return fail("undefined variable minute");
    return of_minute(time->minute);
  });
}

// Leaving fade out builds a directive with no fade, which StyleFade treats as contributing
// nothing.
Directive directive(DirectiveKind kind, std::vector<std::string> ids, ValueExpression value,
                    std::optional<FadeDuration> fade = std::nullopt) {
  return Directive{kind, std::move(ids), std::move(value), fade};
}

// Absence prints as "None", the same text the expected strings use for no value.
std::string value_text(const std::optional<FormulaValue>& value) {
  return value ? formula::debug_text(*value) : "None";
}

constexpr ClockTime kTime{10, 20, 30, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGold{0xc0, 0xa2, 0x42};

// Expected rules: show takes booleans, or the exact lower-case texts true/false once spaces and
// tabs are trimmed. Tint takes a colour, or a hex colour text once trimmed, but not a colour name.
// Wrong kinds and failing formulas give no value rather than an error.
TEST(Style, DirectiveValueByKind) {
  using V = FormulaValue;
  struct Case {
    std::string name;
    DirectiveKind kind;
    ValueExpression value;
    std::string expected;
  };
  const Case cases[] = {
      {"show of a boolean", DirectiveKind::show(), constant(V::boolean(false)), "Bool(false)"},
      {"show of a number", DirectiveKind::show(), constant(V::number(1)), "None"},
      {"show of a colour", DirectiveKind::show(), constant(V::color(kRed)), "None"},
      {"show of 'true '", DirectiveKind::show(), constant(V::text("true ")), "Bool(true)"},
      {"show of ' false'", DirectiveKind::show(), constant(V::text("\t false")), "Bool(false)"},
      {"show of 'True'", DirectiveKind::show(), constant(V::text("True")), "None"},
      {"show that fails", DirectiveKind::show(), failing(), "None"},
      {"tint of a colour", DirectiveKind::tint(kGold), constant(V::color(kRed)),
       formula::debug_text(V::color(kRed))},
      {"tint of a colour text", DirectiveKind::tint(kGold), constant(V::text(" #FF0000 ")),
       formula::debug_text(V::color(kRed))},
      {"tint of 'red'", DirectiveKind::tint(kGold), constant(V::text("red")), "None"},
      {"tint of a boolean", DirectiveKind::tint(kGold), constant(V::boolean(true)), "None"},
      {"fill of a number", DirectiveKind::fill(), constant(V::number(0xff0000)), "None"},
      {"fill that fails", DirectiveKind::fill(), failing(), "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses the single id "a"; ids play no part in the value.
    EXPECT_EQ(value_text(directive_value(directive(c.kind, {"a"}, c.value), kTime)), c.expected);
  }
}

TEST(Style, DirectiveValueEvaluatesAtTheGivenTime) {
  const Directive show =
      directive(DirectiveKind::show(), {"a"},
                minute_value([](std::uint32_t m) { return FormulaValue::boolean(m >= 30); }));
  // The second ClockTime field is the minute that minute_value reads: minute 29 fails the >= 30
  // test and 30 passes it. Without a time the script fails, so no value results.
  EXPECT_EQ(value_text(directive_value(show, ClockTime{0, 29, 0, 0})), "Bool(false)");
  EXPECT_EQ(value_text(directive_value(show, ClockTime{0, 30, 0, 0})), "Bool(true)");
  EXPECT_EQ(value_text(directive_value(show, std::nullopt)), "None");
}

// The number is read as a percent, held to 10..100 and divided by 100, e.g. 55 gives 0.55 and 5
// gives 0.1. Texts are parsed with surrounding whitespace, exponents and infinities allowed. 1e999
// becomes infinity, so 1.0, and 1e-999 becomes 0, so 0.1.
TEST(Style, SizeScale) {
  using V = FormulaValue;
  struct Case {
    std::string name;
    std::optional<ValueExpression> size;
    std::optional<float> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"no size formula", std::nullopt, std::nullopt},
      {"5 is held to 10", constant(V::number(5)), 0.1f},
      {"150 is held to 100", constant(V::number(150)), 1.0f},
      {"55", constant(V::number(55)), 0.55f},
      {"the text 95", constant(V::text("95")), 0.95f},
      {"a text with spaces and an exponent", constant(V::text(" 7.5e1\n")), 0.75f},
      {"a text with a plus sign", constant(V::text("+60")), 0.6f},
      {"a text of Infinity", constant(V::text("Infinity")), 1.0f},
      {"a text of -inf", constant(V::text("-inf")), 0.1f},
      {"a text too large for a double", constant(V::text("1e999")), 1.0f},
      {"a text too small for a double", constant(V::text("1e-999")), 0.1f},
      {"a text that is no number", constant(V::text("95%")), std::nullopt},
      {"a text with two signs", constant(V::text("+-95")), std::nullopt},
      {"a text nan(1)", constant(V::text("nan(1)")), std::nullopt},
      {"true", constant(V::boolean(true)), std::nullopt},
      {"a colour", constant(V::color(kRed)), std::nullopt},
      {"a failure", failing(), std::nullopt},
      {"an infinite number", constant(V::number(inf)), 1.0f},
      // Not a number has no nearest percent: no factor, so the caller's 0.9 stays comparable.
      {"a number that is not a number", constant(V::number(nan)), std::nullopt},
      {"the text NaN", constant(V::text("NaN")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh metadata with no directives per case, so only the size formula differs between
    // cases.
    ClockMetadata metadata;
    metadata.size = c.size;
    const std::optional<float> scale = size_scale(metadata, kTime);
    // Both sides print through float_debug, with absence as "None", so a missing scale never
    // matches a present one.
    EXPECT_EQ(scale ? float_debug(*scale) : "None", c.expected ? float_debug(*c.expected) : "None");
  }
}

// Values compare position by position. Numbers compare as doubles, so 0 equals -0 and NaN equals
// nothing. Absent equals only absent, kinds must match, and colours and texts compare exactly.
TEST(Style, ValuesEqual) {
  using V = FormulaValue;
  using Values = DirectiveValues;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Values a;
    Values b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"two empty lists", {}, {}, true},
      {"1.0 at the same place",
       {V::number(1.0), V::boolean(true)},
       {V::number(1.0), V::boolean(true)},
       true},
      {"0 and -0", {V::number(0.0)}, {V::number(-0.0)}, true},
      {"nan against itself", {V::number(nan)}, {V::number(nan)}, false},
      {"two absent values", {std::nullopt}, {std::nullopt}, true},
      {"absent against present", {std::nullopt}, {V::boolean(false)}, false},
      {"kinds differ", {V::number(1)}, {V::text("1")}, false},
      {"a colour byte differs", {V::color(kRed)}, {V::color(Rgb{255, 0, 1})}, false},
      {"same colour", {V::color(kRed)}, {V::color(kRed)}, true},
      {"texts by bytes", {V::text("a")}, {V::text("a ")}, false},
      {"booleans differ", {V::boolean(true)}, {V::boolean(false)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(values_equal(c.a, c.b), c.expected);
    // Running each case both ways checks that the comparison is symmetric.
    EXPECT_EQ(values_equal(c.b, c.a), c.expected);
  }
}

// Directive i pairs with old and new value i. The show directive has no fade, so its change alone
// yields no fade. When several faded values change, the largest fade is returned.
TEST(Style, StyleFade) {
  using V = FormulaValue;
  const std::vector<Directive> directives = {
      directive(DirectiveKind::show(), {"a"}, failing()),
      directive(DirectiveKind::fill(), {"b"}, failing(), milliseconds(300)),
      directive(DirectiveKind::tint(kGold), {"c"}, failing(), milliseconds(2000)),
  };
  // Formulas all fail here, since style_fade only compares the given values and never evaluates.
  const DirectiveValues old_values = {V::boolean(true), V::color(kRed), V::color(kGold)};
  struct Case {
    std::string name;
    DirectiveValues new_values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", old_values, "None"},
      {"only the one without a fade changed",
       {V::boolean(false), V::color(kRed), V::color(kGold)},
       "None"},
      {"one without and one with a fade changed",
       {V::boolean(false), V::color(kGold), V::color(kGold)},
       "300ms"},
      {"the longest fade wins", {V::boolean(true), V::color(kGold), V::color(kRed)}, "2s"},
      {"a value turned absent", {V::boolean(true), std::nullopt, V::color(kGold)}, "300ms"},
      {"a shorter list is walked to its end", {V::boolean(true), V::color(kGold)}, "300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "a shorter list" leaves directive c without a new value. The expected 300ms comes from b
    // alone, so a missing entry is not treated as a change.
    const auto fade = style_fade(directives, old_values, c.new_values);
    EXPECT_EQ(fade ? debug_text(*fade) : "None", c.expected);
  }
}

// Prints hidden ids, then each request in order as Tint ids from -> to or Fill ids colour; any
// other request kind adds nothing.
std::string plan_text(const RecolorPlan& plan) {
  std::string out = fmt::format("hidden [{}]", fmt::join(plan.hidden_ids, ", "));
  for (const auto& request : plan.requests) {
    if (const auto* tint = std::get_if<svg::RecolorRequest::Tint>(&request.value)) {
      out += fmt::format("; Tint [{}] {} -> {}", fmt::join(tint->ids, ", "),
                         format_color(tint->from), format_color(tint->to));
    } else if (const auto* fill = std::get_if<svg::RecolorRequest::Fill>(&request.value)) {
      out += fmt::format("; Fill [{}] {}", fmt::join(fill->ids, ", "), format_color(fill->color));
    }
  }
  return out;
}

// Expected: a false show hides its ids and a true one hides nothing. Tint and fill with a colour
// value make requests, a tint's from being its kind's colour. An absent value and a directive past
// the end of the values are skipped. Hidden ids keep order and duplicates, e.g. a, b, a.
TEST(Style, CollectRecolors) {
  using V = FormulaValue;
  const std::vector<Directive> directives = {
      directive(DirectiveKind::show(), {"a", "b"}, failing()),
      directive(DirectiveKind::tint(kGold), {"t1", "t2"}, failing()),
      directive(DirectiveKind::show(), {"c"}, failing()),
      directive(DirectiveKind::fill(), {"f"}, failing()),
      directive(DirectiveKind::tint(kGold), {"absent"}, failing()),
      directive(DirectiveKind::show(), {"a"}, failing()),
      directive(DirectiveKind::fill(), {"beyond the values"}, failing()),
  };
  const DirectiveValues values = {V::boolean(false), V::color(kRed), V::boolean(true),
                                  V::color(kGold),   std::nullopt,   V::boolean(false)};
  EXPECT_EQ(plan_text(collect_recolors(directives, values)),
            "hidden [a, b, a]; Tint [t1, t2] #c0a242 -> #ff0000; Fill [f] #c0a242");
  // With no values, no directive has a value, so the plan is empty.
  EXPECT_EQ(plan_text(collect_recolors(directives, {})), "hidden []");
}

// Expected: every element whose id exactly matches a hidden id is dropped, duplicates included,
// and order is kept. Unknown ids, a different case such as "Second", or the sprite's "d" argument
// match nothing.
TEST(Style, WithoutHiddenElements) {
  auto rotate = [](std::string id) {
    return ClockElement{std::move(id), Transform{Transform::Rotate{failing(), {}, {}}}};
  };
  auto sprite = [](std::string id) {
    return ClockElement{std::move(id), Transform{Transform::Sprite{failing(), "d", {}}}};
  };
  const std::vector<ClockElement> elements = {rotate("hour"), sprite("digits"), rotate("second"),
                                              rotate("hour")};
  struct Case {
    std::vector<std::string> hidden;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "hour digits second hour"},
      {{"second"}, "hour digits hour"},
      {{"hour", "nothing"}, "digits second"},
      {{"nothing", "Second", "d"}, "hour digits second hour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.hidden, " ")));
    std::vector<std::string> ids;
    for (const ClockElement& e : without_hidden_elements(elements, c.hidden)) ids.push_back(e.id);
    EXPECT_EQ(fmt::format("{}", fmt::join(ids, " ")), c.expected);
  }
}

// Every directive here is a show on "a", so only the value formulas and the size formula vary.
TEST(Style, StyleFollowsTime) {
  using V = FormulaValue;
  auto face = [](std::vector<ValueExpression> directive_values,
                 std::optional<ValueExpression> size) {
    ClockMetadata metadata;
    for (auto& value : directive_values) {
      metadata.directives.push_back(directive(DirectiveKind::show(), {"a"}, std::move(value)));
    }
    metadata.size = std::move(size);
    return metadata;
  };
  // The result does not depend on the minute, but the formula fails without a time, which is what
  // marks it as following the time.
  auto by_minute = [] { return minute_value([](std::uint32_t) { return V::boolean(true); }); };
  struct Case {
    std::string name;
    ClockMetadata metadata;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no directives and no size", face({}, std::nullopt), false},
      {"only constant values", face({constant(V::boolean(true))}, constant(V::number(90))), false},
      {"a value of the wrong kind is no failure", face({constant(V::number(3))}, std::nullopt),
       false},
      {"a directive reads the time", face({constant(V::boolean(true)), by_minute()}, std::nullopt),
       true},
      {"the size reads the time", face({constant(V::boolean(true))}, by_minute()), true},
      {"a directive that always fails", face({failing()}, std::nullopt), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(style_follows_time(c.metadata), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::metadata

#include <fstream>
#include <sstream>

#include "metadata/parser.h"

namespace pendravel::metadata {
namespace {

// Reads a file from the style fixtures directory. An empty result, as from a file that could not
// be read, fails the EXPECT with the file name.
std::string read_fixture(std::string_view name) {
  std::ifstream file(std::string(PENDRAVEL_TEST_DATA_DIR) + "/style/" + std::string(name));
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// The style functions over faces read by the real reader, with compiled formulas.
TEST(StyleOfAFace, OptionsOnlyFaceKeepsItsStyle) {
  const std::string svg = read_fixture("options_only.svg");
  SettingsMap settings;
  // Turning seconds off is what produces the hidden dot in the plan below.
  insert_setting(settings, "seconds", SettingValue::boolean(false));
  auto metadata = parse_metadata(svg, settings);
  ASSERT_TRUE(metadata.has_value()) << metadata.error();
  EXPECT_FALSE(style_follows_time(*metadata));  // the rotate element reads $second, no matter

  DirectiveValues values;
  // One value per directive, in order, at kTime, as collect_recolors expects.
  for (const Directive& d : metadata->directives) values.push_back(directive_value(d, kTime));
  const RecolorPlan plan = collect_recolors(metadata->directives, values);
  EXPECT_EQ(plan_text(plan), "hidden [dot]; Tint [band] #c0a242 -> #336699; Fill [dot] #336699");
  const std::optional<float> scale = size_scale(*metadata, kTime);
  EXPECT_EQ(scale ? float_debug(*scale) : "None", "0.8");

  // The expected SVG is the source with exactly two edits: the tinted band's fill and stroke, and
  // the filled dot's style rule; all else must stay byte for byte.
  const auto recoloured = svg::recolor(svg, plan.requests);
  ASSERT_TRUE(recoloured.has_value()) << recoloured.error();
  std::string expected = svg;
  auto replace = [&](std::string_view from, std::string_view to) {
    // find takes the first occurrence, so each replacement string must first appear at the
    // intended place in the fixture.
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace(R"(fill="#c0a242" stroke="#806c2c")", R"(fill="#336699" stroke="#204265")");
  replace("fill: #ffffff", "fill: #336699");
  EXPECT_EQ(*recoloured, expected);
}

TEST(StyleOfAFace, TimeFollowingFaceChangesWithTheTime) {
  auto metadata = parse_metadata(read_fixture("follows_time.svg"), {});
  ASSERT_TRUE(metadata.has_value()) << metadata.error();
  EXPECT_TRUE(style_follows_time(*metadata));

  auto values_at = [&](ClockTime time) {
    DirectiveValues values;
    for (const Directive& d : metadata->directives) values.push_back(directive_value(d, time));
    return values;
  };
  auto scale_at = [&](ClockTime time) {
    const std::optional<float> scale = size_scale(*metadata, time);
    return scale ? float_debug(*scale) : "None";
  };
  // The times differ only in the second field, 15 against 45, and the first directive flips from
  // true to false between them.
  const DirectiveValues early = values_at({10, 20, 15, 0});
  const DirectiveValues late = values_at({10, 20, 45, 0});
  EXPECT_EQ(value_text(early[0]) + " " + value_text(late[0]), "Bool(true) Bool(false)");
  // Another hour and minute with second 29 gives the same values as second 15, so no change would
  // be seen between them.
  EXPECT_TRUE(values_equal(early, values_at({11, 0, 29, 999})));
  EXPECT_FALSE(values_equal(early, late));
  // The early-to-late change is expected to call for a 300ms fade.
  const auto fade = style_fade(metadata->directives, early, late);
  EXPECT_EQ(fade ? debug_text(*fade) : "None", "300ms");
  // Minute 0 gives 0.7 and minute 55 gives 1.0, so the size formula reads the minute.
  EXPECT_EQ(scale_at({10, 20, 0, 0}), "0.7");
  EXPECT_EQ(scale_at({10, 55, 0, 0}), "1.0");
}

}  // namespace
}  // namespace pendravel::metadata

#include "builtin_face.h"

namespace pendravel::metadata {
namespace {

// The built-in face's text with the stop colours of one gradient replaced, in order.
std::string with_stops(std::string text, std::string_view gradient_id,
                       const std::vector<std::string>& colors) {
  // The search starts at the gradient's id, and each stop-color attribute after it is rewritten in
  // turn. 12 is the length of the text stop-color=" and 7 that of a #rrggbb colour. The EXPECT
  // checks that each stop still lies before the gradient's closing tag.
  std::size_t at = text.find(fmt::format("id=\"{}\"", gradient_id));
  const std::size_t end = text.find("</radialGradient>", at);
  for (const std::string& color : colors) {
    at = text.find("stop-color=\"", at) + 12;
    EXPECT_LT(at, end);
    text.replace(at, 7, color);
  }
  return text;
}

// Holds the parsed built-in face, its directive values at kTime and the recolour plan built from
// them.
struct BuiltInStyle {
  ClockMetadata metadata;
  DirectiveValues values;
  RecolorPlan plan;
};

BuiltInStyle builtin_style(const SettingsMap& settings) {
  BuiltInStyle style;
  auto metadata = parse_metadata(windows::BUILTIN_FACE_SVG, settings);
  EXPECT_TRUE(metadata.has_value()) << metadata.error();
  // On a parse failure the EXPECT has already recorded it, and an empty style is returned so
  // callers fail on their own checks rather than crash.
  if (!metadata) return style;
  style.metadata = *std::move(metadata);
  for (const Directive& d : style.metadata.directives) {
    style.values.push_back(directive_value(d, kTime));
  }
  style.plan = collect_recolors(style.metadata.directives, style.values);
  return style;
}

TEST(StyleOfTheBuiltInFace, ReadsOnlyOptions) {
  SettingsMap settings;
  // A size of 75 is expected to come back as the scale 0.75.
  insert_setting(settings, "size", SettingValue::number(75));
  const BuiltInStyle style = builtin_style(settings);
  EXPECT_FALSE(style_follows_time(style.metadata));
  const std::optional<float> scale = size_scale(style.metadata, kTime);
  EXPECT_EQ(scale ? float_debug(*scale) : "None", "0.75");
  // Every tint has its own from as value, which recolouring passes over.
  EXPECT_EQ(plan_text(style.plan),
            "hidden []; Tint [hour_ring] #c0a242 -> #c0a242; "
            "Tint [minute_ring] #c0a242 -> #c0a242; Tint [second_ring] #c0a242 -> #c0a242");
}

TEST(StyleOfTheBuiltInFace, HourColourTintsOnlyTheHourGradient) {
  SettingsMap settings;
  insert_setting(settings, "hourcolor", SettingValue::color(kRed));
  // Seconds off hides second_ring. The red hour colour changes only the hour tint; the other tints
  // keep their from colour as value.
  insert_setting(settings, "seconds", SettingValue::boolean(false));
  const BuiltInStyle style = builtin_style(settings);
  EXPECT_EQ(plan_text(style.plan),
            "hidden [second_ring]; Tint [hour_ring] #c0a242 -> #ff0000; "
            "Tint [minute_ring] #c0a242 -> #c0a242; Tint [second_ring] #c0a242 -> #c0a242");

  // Only the ten stops of hour_ring_gold are expected to change, each to the listed colour, in
  // document order.
  const auto recoloured = svg::recolor(windows::BUILTIN_FACE_SVG, style.plan.requests);
  ASSERT_TRUE(recoloured.has_value()) << recoloured.error();
  // The ten gold stops moved to red in OKLCh, worked out independently.
  EXPECT_EQ(*recoloured, with_stops(std::string(windows::BUILTIN_FACE_SVG), "hour_ring_gold",
                                    {"#210003", "#9d0018", "#f7001b", "#ffa28c", "#ff8073",
                                     "#ff0000", "#cc0030", "#fc2030", "#c4201b", "#2e0611"}));
}

// The fill request is built directly, without metadata. Filling sets every one of the ten stops of
// minute_ring_gold to the same colour.
TEST(StyleOfTheBuiltInFace, FillOfTheMinuteBandFillsOnlyItsGradient) {
  const std::vector<svg::RecolorRequest> requests = {
      svg::RecolorRequest::fill({"minute_ring"}, Rgb{0x10, 0x20, 0x30})};
  const auto recoloured = svg::recolor(windows::BUILTIN_FACE_SVG, requests);
  ASSERT_TRUE(recoloured.has_value()) << recoloured.error();
  EXPECT_EQ(*recoloured, with_stops(std::string(windows::BUILTIN_FACE_SVG), "minute_ring_gold",
                                    std::vector<std::string>(10, "#102030")));
}

}  // namespace
}  // namespace pendravel::metadata
