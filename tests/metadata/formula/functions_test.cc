// The built-in functions and the colour functions, called through formulas.

#include <gtest/gtest.h>

#include "formula_test_support.h"
#include "metadata/formula/color.h"

namespace pendravel::formula::testing {
namespace {

struct Case {
  std::string_view formula;
  std::string_view expected;
};

// Every case runs at midnight with a boolean option "seconds" and a color option "hourcolor", and
// is compared with the language value's debug form.
void expect_results(std::span<const Case> cases) {
  OptionMap options;
  options.emplace("seconds", SettingValue::boolean(true));
  options.emplace("hourcolor", SettingValue::color({0xC0, 0xA2, 0x42}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(run_formula(c.formula, kMidnight, options), c.expected);
  }
}

// Color functions return lowercase "#rrggbb" text. They accept color literals, quoted text with or
// without "#", uppercase, and surrounding spaces. Example: mix(#ff0000, #0000ff, 0.25) gives red
// 255 * 0.75 = 191.25 → bf and blue 255 * 0.25 = 63.75 → 40. The share is clamped, so lighten by 2
// gives white and mix by -1 gives the first color. A nan share gives black. Any wrong count or
// kind of arguments gives the same usage message.
TEST(ColorFunctions, MixDarkenLighten) {
  const Case cases[] = {
      {"mix(\"#000000\", \"#ffffff\", 0.5)", "String(\"#808080\")"},
      {"mix(#ff0000, #0000ff, 0.25)", "String(\"#bf0040\")"},
      {"darken(#c0a242, 0.25)", "String(\"#907a32\")"},
      {"lighten(#c0a242, 0.5)", "String(\"#e0d1a1\")"},
      {"lighten(#123456, 2)", "String(\"#ffffff\")"},
      {"darken(#123456, 1)", "String(\"#000000\")"},
      {"mix(#ff0000, #0000ff, -1)", "String(\"#ff0000\")"},
      {"mix(#ff0000, #0000ff, 1)", "String(\"#0000ff\")"},
      {"mix(#ff8000, #0080ff, nan)", "String(\"#000000\")"},
      {"lighten(\"ff8000\", 0.5)", "String(\"#ffc080\")"},
      {"lighten(\" #FF8000 \", 0)", "String(\"#ff8000\")"},
      {"darken($hourcolor, 0)", "String(\"#c0a242\")"},
      {"darken(lighten(#000000, 1), 0.5)", "String(\"#808080\")"},
      {"darken(#ff0000)", "error: Error: write darken(color, share)"},
      {"darken(#ff0000, true)", "error: Error: write darken(color, share)"},
      {"darken(\"red\", 0.5)", "error: Error: write darken(color, share)"},
      {"darken(#ff0000, 0.5, 1)", "error: Error: write darken(color, share)"},
      {"lighten(1, 0.5)", "error: Error: write lighten(color, share)"},
      {"mix(#ff0000, 0.5)", "error: Error: write mix(color, color, share)"},
      {"mix(#ff0000, #00ff00, \"0.5\")", "error: Error: write mix(color, color, share)"},
  };
  expect_results(cases);
}

// Halves round away from zero: Darken {3, 5, 7} by 0.5 gives 1.5, 2.5, 3.5 → 2, 3, 4. Lighten
// ignores the second color, since {0, 1, 254} goes to 128, 128, 255 regardless of {9, 9, 9}. A
// huge share still ends at white.
TEST(ColorFunctions, MixColorsRoundsHalvesAwayFromZero) {
  EXPECT_EQ(mix_colors(ColorFunction::Mix, {0, 0, 0}, {255, 255, 1}, 0.5), (Rgb{128, 128, 1}));
  EXPECT_EQ(mix_colors(ColorFunction::Mix, {255, 255, 255}, {0, 0, 0}, 0.5), (Rgb{128, 128, 128}));
  EXPECT_EQ(mix_colors(ColorFunction::Darken, {3, 5, 7}, {}, 0.5), (Rgb{2, 3, 4}));
  EXPECT_EQ(mix_colors(ColorFunction::Lighten, {0, 1, 254}, {9, 9, 9}, 0.5), (Rgb{128, 128, 255}));
  EXPECT_EQ(mix_colors(ColorFunction::Lighten, {10, 20, 30}, {}, 1e300), (Rgb{255, 255, 255}));
}

// Names match exactly and case-sensitively. A name outside the three gives no result at all, while
// a known name with bad arguments gives a present result that holds the usage error.
TEST(ColorFunctions, NamesOutsideTheThreeAreNoColourFunctions) {
  EXPECT_FALSE(formula_color_function("Mix", Value::empty()).has_value());
  EXPECT_FALSE(formula_color_function("if", Value::empty()).has_value());
  const auto result = formula_color_function("darken", Value::empty());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), "Error: write darken(color, share)");
}

// if needs exactly three arguments with a boolean first. In min and max an equal Int and Float
// give the later argument, so min(2, 2.0) is Float(2.0). NaN is passed over, so min(nan, 4.0, 3)
// gives Int(3). A single argument is not a tuple and is rejected.
TEST(BuiltinFunctions, ChoiceMinimumAndMaximum) {
  const Case cases[] = {
      {"if(true, 1, \"b\")", "Int(1)"},
      {"if(false, 1, \"b\")", "String(\"b\")"},
      {"if(true, 1)",
       "error: Expected a Value::Tuple of length 3, but got Tuple([Boolean(true), Int(1)])."},
      {"if(1, 2, 3)", "error: Expected a Value::Boolean, but got Int(1)."},
      {"if(true)", "error: Expected a Value::Tuple, but got Boolean(true)."},
      {"min(3, 2.5)", "Float(2.5)"},
      {"min(2, 2.0)", "Float(2.0)"},
      {"min(1, 5)", "Int(1)"},
      {"min(1e20, 2e20)", "Float(100000000000000000000.0)"},
      {"min(nan, 4.0, 3)", "Int(3)"},
      {"min(nan, 1.5)", "Float(1.5)"},
      {"max(1, 2.5, 7)", "Int(7)"},
      {"max(7, 7.0)", "Float(7.0)"},
      {"max(-1e20, -3e20)", "Float(-100000000000000000000.0)"},
      {"min(3)", "error: Expected a Value::Tuple, but got Int(3)."},
      {"max(1, \"2\")", "error: Expected a Value::Float or Value::Int, but got String(\"2\")."},
  };
  expect_results(cases);
}

// len counts UTF-8 bytes, so "héllo" is 6, and () is Empty rather than a tuple. contains compares
// kind as well as value, so 1.0 is not found among (1, 2). Nested tuples and empty values are
// rejected as elements.
TEST(BuiltinFunctions, TuplesAndKinds) {
  const Case cases[] = {
      {"len(\"h\xC3\xA9llo\")", "Int(6)"},
      {"len(1, 2, 3)", "Int(3)"},
      {"len(())", "error: Expected one of [String, Tuple], but got Empty."},
      {"len(4)", "error: Expected one of [String, Tuple], but got Int(4)."},
      {"typeof($seconds)", "String(\"boolean\")"},
      {"typeof(\"\")", "String(\"string\")"},
      {"typeof(1.0)", "String(\"float\")"},
      {"typeof((1, 2))", "String(\"tuple\")"},
      {"contains((1, \"a\", 2.5), \"a\")", "Boolean(true)"},
      {"contains((1, 2), 1.0)", "Boolean(false)"},
      {"contains((1, 2), (1, 2))",
       "error: Expected one of [String, Int, Float, Boolean], but got Tuple([Int(1), Int(2)])."},
      {"contains(1, 1)", "error: Expected a Value::Tuple, but got Int(1)."},
      {"contains((1, 2, 3))",
       "error: Expected a Value::Tuple of length 2, but got Tuple([Int(1), "
       "Int(2), Int(3)])."},
      {"contains((1, 2))", "error: Expected a Value::Tuple, but got Int(1)."},
      {"contains_any((1, 2), (3, 2))", "Boolean(true)"},
      {"contains_any((1, 2), (3, 4))", "Boolean(false)"},
      {"contains_any((1, 2), (1, ()))",
       "error: Expected one of [String, Int, Float, Boolean], but got Empty."},
      {"contains_any((1, 2), 1)", "error: Expected a Value::Tuple, but got Int(1)."},
  };
  expect_results(cases);
}

// Case mapping is full Unicode: ß becomes SS, ligatures split, and capital sigma becomes final
// sigma by context. str::from writes floats in shortest round-trip form, drops ".0" from whole
// floats, and quotes texts inside tuples. substring takes byte offsets with an exclusive end.
// Offsets must lie on character boundaries within the length, and the start must not pass the end,
// but start 5 on "hello" gives "".
TEST(BuiltinFunctions, Texts) {
  const Case cases[] = {
      {"str::to_uppercase(\"stra\xC3\x9F"
       "e\")",
       "String(\"STRASSE\")"},
      {"str::to_lowercase(\"\xC3\x89T\xC3\x89\")", "String(\"\xC3\xA9t\xC3\xA9\")"},
      // Capital sigma is final after a cased letter when no cased letter follows, skipping
      // case-ignorable characters (here an apostrophe) on both sides.
      {"str::to_lowercase(\"\u038C\u03A3\u039F\u03A3 \u03A3\u0391 \u03A3. \u03A3 A\u03A3 "
       "A\u03A3'B A'\u03A3 A\u03A31\")",
       "String(\"\u03CC\u03C3\u03BF\u03C2 \u03C3\u03B1 \u03C3. \u03C3 a\u03C2 a\u03C3'b "
       "a'\u03C2 a\u03C21\")"},
      {"str::to_lowercase(\"\u0130 \u01C5 \u2167 \u24B6 \u1E9E\")",
       "String(\"i\u0307 \u01C6 \u2177 \u24D0 \u00DF\")"},
      {"str::to_uppercase(\"\u2177 \u24D0 \u01C6 \u0149 \uFB01 \u1FB3\")",
       "String(\"\u2167 \u24B6 \u01C4 \u02BCN FI \u0391\u0399\")"},
      // A combining ypogegrammeni becomes a capital iota where it stands.
      {"str::to_uppercase(\"\u03B1\u0345\u0301\")", "String(\"\u0391\u0399\u0301\")"},
      {"str::to_lowercase(1)", "error: Expected a Value::String, but got Int(1)."},
      {"str::trim(\"\u3000 a b \u2029\")", "String(\"a b\")"},
      {"str::trim(true)", "error: Expected a Value::String, but got Boolean(true)."},
      {"str::from(2.0)", "String(\"2\")"},
      {"str::from(0.1 + 0.2)", "String(\"0.30000000000000004\")"},
      {"str::from(1e21)", "String(\"1000000000000000000000\")"},
      {"str::from(\"x\")", "String(\"x\")"},
      {"str::from((1, \"a\", true, ()))", "String(\"(1, \\\"a\\\", true, ())\")"},
      {"str::from()", "String(\"()\")"},
      {"str::from(-1 / 0.0)", "String(\"-inf\")"},
      {"str::substring(\"hello\", 1, 3)", "String(\"el\")"},
      {"str::substring(\"hello\", 2)", "String(\"llo\")"},
      {"str::substring(\"hello\", 5)", "String(\"\")"},
      {"str::substring(\"h\xC3\xA9llo\", 0, 3)", "String(\"h\xC3\xA9\")"},
      {"str::substring(\"h\xC3\xA9llo\", 0, 2)",
       "error: Tried to access a tuple or string at an invalid index"},
      {"str::substring(\"hello\", 3, 2)",
       "error: Tried to access a tuple or string at an invalid index"},
      {"str::substring(\"hello\", -1)",
       "error: Tried to access a tuple or string at an invalid index"},
      {"str::substring(\"hello\", 0, 6)",
       "error: Tried to access a tuple or string at an invalid index"},
      {"str::substring(\"hello\", 1.0)", "error: Expected a Value::Int, but got Float(1.0)."},
      {"str::substring(1, 1)", "error: Expected a Value::String, but got Int(1)."},
      {"str::substring(\"hello\")", "error: Expected a Value::Tuple, but got String(\"hello\")."},
      {"str::substring(\"a\", 0, 1, 1)",
       "error: Expected a Value::Tuple of length 2 to 3, but got Tuple([String(\"a\"), Int(0), "
       "Int(1), Int(1)])."},
      {"str::frob(1)",
       "error: Function identifier is not bound to anything by context: "
       "\"str::frob\"."},
  };
  expect_results(cases);
}

// round takes halves away from zero, and floor and ceil return Float even for an Int. math::abs of
// the smallest Int returns it unchanged. Out-of-domain inputs give NaN or infinities rather than
// errors. math::log takes the base second and atan2 takes y first. hypot neither overflows nor
// underflows, and is_normal is false for zero and subnormals.
TEST(BuiltinFunctions, Numbers) {
  const Case cases[] = {
      {"round(2.5)", "Float(3.0)"},
      {"round(-2.5)", "Float(-3.0)"},
      {"floor(7)", "Float(7.0)"},
      {"floor(-0.5)", "Float(-1.0)"},
      {"ceil(0.2)", "Float(1.0)"},
      {"round(\"1\")", "error: Expected a Value::Float or Value::Int, but got String(\"1\")."},
      {"math::abs(-3)", "Int(3)"},
      {"math::abs(-2.5)", "Float(2.5)"},
      {"math::abs(-9223372036854775807 - 1)", "Int(-9223372036854775808)"},
      {"math::sqrt(16)", "Float(4.0)"},
      {"math::sqrt(-1)", "Float(NaN)"},
      {"math::ln(0)", "Float(-inf)"},
      {"math::log2(8)", "Float(3.0)"},
      {"math::log10(1000)", "Float(3.0)"},
      {"math::exp(0)", "Float(1.0)"},
      {"math::exp2(10)", "Float(1024.0)"},
      {"math::cbrt(-1)", "Float(-1.0)"},
      {"math::sin(0)", "Float(0.0)"},
      {"math::cos(0)", "Float(1.0)"},
      {"math::atan(1) * 4", "Float(3.141592653589793)"},
      {"math::acos(2)", "Float(NaN)"},
      {"math::tanh(0)", "Float(0.0)"},
      {"math::atanh(1)", "Float(inf)"},
      {"math::log(8, 2)", "Float(3.0)"},
      {"math::pow(2, 10)", "Float(1024.0)"},
      {"math::atan2(1, 0)", "Float(1.5707963267948966)"},
      {"math::atan2(0, -1)", "Float(3.141592653589793)"},
      {"math::hypot(3, 4)", "Float(5.0)"},
      {"math::hypot(1e300, 1e300) / 1e300", "Float(1.4142135623730951)"},
      {"math::hypot(3e-300, 4e-300)", "Float(5e-300)"},
      {"math::pow(2)", "error: Expected a Value::Tuple, but got Int(2)."},
      {"math::pow(2, 3, 4)",
       "error: Expected a Value::Tuple of length 2, but got Tuple([Int(2), Int(3), Int(4)])."},
      {"math::pow(2, true)",
       "error: Expected a Value::Float or Value::Int, but got Boolean(true)."},
      {"math::is_nan(0.0 / 0)", "Boolean(true)"},
      {"math::is_finite(1)", "Boolean(true)"},
      {"math::is_infinite(-inf)", "Boolean(true)"},
      {"math::is_normal(0)", "Boolean(false)"},
      {"math::is_normal(1e-310)", "Boolean(false)"},
      {"math::is_normal(2)", "Boolean(true)"},
      {"math::sin(\"x\")", "error: Expected a Value::Float or Value::Int, but got String(\"x\")."},
  };
  expect_results(cases);
}

// Shift counts are taken modulo 64: shl(1, 65) shifts by 1, shl(1, -1) shifts by 63, and shr(256,
// 68) shifts by 4 to give 16. shr keeps the sign, and every bit function accepts Int only.
TEST(BuiltinFunctions, Bits) {
  const Case cases[] = {
      {"bitand(12, 10)", "Int(8)"},
      {"bitor(12, 10)", "Int(14)"},
      {"bitxor(12, 10)", "Int(6)"},
      {"bitnot(0)", "Int(-1)"},
      {"shl(1, 65)", "Int(2)"},
      {"shl(1, 63)", "Int(-9223372036854775808)"},
      {"shl(1, -1)", "Int(-9223372036854775808)"},
      {"shr(-8, 1)", "Int(-4)"},
      {"shr(256, 68)", "Int(16)"},
      {"bitand(1.0, 1)", "error: Expected a Value::Int, but got Float(1.0)."},
      {"bitor(1, \"1\")", "error: Expected a Value::Int, but got String(\"1\")."},
      {"bitnot(true)", "error: Expected a Value::Int, but got Boolean(true)."},
      {"shl(1)", "error: Expected a Value::Tuple, but got Int(1)."},
  };
  expect_results(cases);
}

// Long tuples take another road through contains_any; it must judge equality the same way.
TEST(BuiltinFunctions, ContainsAnyOfLongTuples) {
  // Builds "(item, item, ..., last)" with count copies of item, so the tuples differ only in their
  // last element.
  auto tuple_of = [](std::string_view item, int count, std::string_view last) {
    std::string text = "(";
    for (int i = 0; i < count; ++i) text += std::string(item) + ", ";
    return text + std::string(last) + ")";
  };
  struct LongCase {
    std::string first;
    std::string second;
    std::string_view expected;
  };
  // The cases show how equality works here. Int 1 never equals Float 1.0, -0.0 equals 0.0, and nan
  // never equals nan. An empty value in the second tuple is still an error, while a nested tuple
  // in the first merely fails to match.
  const LongCase cases[] = {
      {tuple_of("1", 100, "\"x\""), tuple_of("2.5", 100, "\"x\""), "Boolean(true)"},
      {tuple_of("1", 100, "(1, 2)"), tuple_of("1.0", 100, "false"), "Boolean(false)"},
      {tuple_of("nan", 100, "-0.0"), tuple_of("nan", 100, "0.0"), "Boolean(true)"},
      {tuple_of("nan", 100, "true"), tuple_of("nan", 100, "0"), "Boolean(false)"},
      {tuple_of("7", 100, "true"), tuple_of("7", 100, "()"),
       "error: Expected one of [String, Int, Float, Boolean], but got Empty."},
  };
  for (const auto& c : cases) {
    const std::string formula = "contains_any(" + c.first + ", " + c.second + ")";
    // The trace is cut to 60 characters to keep failure messages readable.
    SCOPED_TRACE(formula.substr(0, 60));
    // run_formula's defaults are midnight with no options.
    EXPECT_EQ(run_formula(formula), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::formula::testing
