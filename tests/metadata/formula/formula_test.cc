/*
 * Tests the formula layer. compile_value parses a text and trial-runs it against an OptionMap,
 * reporting both kinds of failure with the source quoted. value_at evaluates at a ClockTime or
 * with no time, value_number reduces any result to a float, and uses_variable inspects the
 * compiled tree. Results are compared as debug_text strings, with "error: " and the message on
 * failure. The last tests check that copies of a ValueExpression share one compiled formula and
 * that this formula can be evaluated from several threads at once.
 */
#include "metadata/formula/formula.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pendravel::formula {
namespace {

// These overloads turn a success or a failure into one comparable string.
std::string shown(const Result<FormulaValue>& value) {
  return value ? debug_text(*value) : "error: " + value.error();
}

std::string shown(const Result<ValueExpression>& expression) {
  return expression ? debug_text(*expression) : "error: " + expression.error();
}

// The "hour" option lets ValueAt show that time variables shadow an option only when a time is
// given.
OptionMap face_options() {
  OptionMap options;
  options.emplace("hourcolor", SettingValue::color({192, 162, 66}));
  options.emplace("style", SettingValue::choice("classic"));
  options.emplace("size", SettingValue::number(90));
  options.emplace("seconds", SettingValue::boolean(true));
  options.emplace("hour", SettingValue::number(7));
  return options;
}

ClockTime at(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0, std::uint32_t ms = 0) {
  return ClockTime{h, m, s, ms};
}

// Parse errors read "does not parse" and errors from the trial run read "fails". A text that is
// not a color, a tuple, an empty formula and an assignment are all rejected at compile time.
TEST(CompileValue, ReportsParseAndTrialFailuresWithTheSource) {
  struct Case {
    std::string_view formula;
    std::string_view expected;
  };
  // "1 / $hour" compiles but fails the trial, because the trial's $hour is 0.
  const Case cases[] = {
      {"$minute * 30", "ValueExpression(\"$minute * 30\")"},
      {"1 / $hour", "error: formula '1 / $hour' fails: Error dividing 1 / 0"},
      {"$hour +", "error: formula '$hour +' fails: An operator expected 2 arguments, but got 1."},
      {"(1", "error: formula '(1' does not parse: Found an unmatched opening parenthesis '('."},
      {"\"#123\"", "error: formula '\"#123\"' fails: gives the text \"#123\", not a color"},
      {"1, 2", "error: formula '1, 2' fails: gives no value"},
      {"", "error: formula '' fails: gives no value"},
      {"$colour", "error: formula '$colour' fails: unknown variable $colour"},
      {"x = 1", "error: formula 'x = 1' fails: Cannot manipulate context"},
      // The trial runs at midnight, where $hour12 is 12.
      {"12 / ($hour12 - 12)", "error: formula '12 / ($hour12 - 12)' fails: Error dividing 12 / 0"},
  };
  const OptionMap options = face_options();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(shown(compile_value(c.formula, options)), c.expected);
  }
}

// Integer arithmetic stays integral before the result becomes a Number. $minute / 10 at 37 minutes
// gives 3.0, and $size / 100 with size 90 gives 0.0, while dividing by 100.0 gives 0.9. Color
// literals, quoted color text and color options all become Color, and a choice option compares as
// text.
TEST(ValueAt, GivesEachResultKind) {
  struct Case {
    std::string_view formula;
    std::optional<ClockTime> time;
    std::string_view expected;
  };
  const Case cases[] = {
      {"$hour * 30", kMidnight, "Number(0.0)"},
      {"$hour * 30 + $minute * 0.5", at(3, 30), "Number(105.0)"},
      {"$minute / 10", at(12, 37), "Number(3.0)"},
      {"$minute % 10", at(12, 37), "Number(7.0)"},
      {"$hour12", at(0, 15), "Number(12.0)"},
      {"$hour12", at(13, 0), "Number(1.0)"},
      {"$hour12", at(23, 0), "Number(11.0)"},
      {"$millisecond / 1000.0", at(0, 0, 0, 500), "Number(0.5)"},
      {"\"12.5\"", kMidnight, "Text(\"12.5\")"},
      {"\"\"", kMidnight, "Text(\"\")"},
      {"#c0a242", kMidnight, "Color(Rgb { r: 192, g: 162, b: 66 })"},
      {"\"##C0A242\"", kMidnight, "Color(Rgb { r: 192, g: 162, b: 66 })"},
      {"true", kMidnight, "Bool(true)"},
      {"$hourcolor", kMidnight, "Color(Rgb { r: 192, g: 162, b: 66 })"},
      {"$style == \"classic\"", kMidnight, "Bool(true)"},
      {"$size / 100", kMidnight, "Number(0.0)"},
      {"$size / 100.0", kMidnight, "Number(0.9)"},
      {"typeof($seconds)", kMidnight, "Text(\"boolean\")"},
      // The time variables shadow an option of the same name only when a time is given.
      {"$hour", at(9, 0), "Number(9.0)"},
      {"$hour", std::nullopt, "Number(7.0)"},
      {"$minute", std::nullopt, "error: formula '$minute' fails: unknown variable $minute"},
      {"darken($hourcolor, 0.25)", kMidnight, "Color(Rgb { r: 144, g: 122, b: 50 })"},
  };
  const OptionMap options = face_options();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto expression = compile_value(c.formula, options);
    ASSERT_TRUE(expression) << expression.error();
    EXPECT_EQ(shown(value_at(*expression, c.time)), c.expected);
  }
}

// Booleans read as 1 or 0. Text is read as a float after trimming Unicode whitespace, and accepts
// a sign, an exponent and "inf". Underscores, hex, words, colors and tuples give 0. A value too
// large for a float gives infinity.
TEST(ValueNumber, ReadsEachKindAsAFloat) {
  struct Case {
    std::string_view formula;
    float expected;
  };
  const Case cases[] = {
      {"$second * 6", 180.0f},
      {"0.1", 0.1f},
      {"true", 1.0f},
      {"false", 0.0f},
      {"\"12.5\"", 12.5f},
      {"\" 7 \"", 7.0f},
      {"\"\u30001e3\u2029\"", 1000.0f},
      {"\"seven\"", 0.0f},
      {"#c0a242", 0.0f},
      {"if($second > 0, (1, 2), 3)", 0.0f},
      {"\"-inf\"", -std::numeric_limits<float>::infinity()},
      {"\"+5\"", 5.0f},
      {"\"1_000\"", 0.0f},
      {"\"1e-3\"", 0.001f},
      {"\"0x10\"", 0.0f},
      {"1e300", std::numeric_limits<float>::infinity()},
      {"1 / ($second - 30)", 0.0f},  // fails at 30 seconds: 0, nothing logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto expression = compile_value(c.formula, {});
    ASSERT_TRUE(expression) << expression.error();
    // Every case runs at 10:00:30, so $second is 30: "$second * 6" gives 180 and the last case
    // divides by zero.
    EXPECT_EQ(value_number(*expression, at(10, 0, 30)), c.expected);
  }
}

// Variables are found anywhere in the tree, including a branch that never runs. Names match whole,
// so "milli" does not match. A bare assignment target is not a variable use, but a $-prefixed one
// is.
TEST(UsesVariable, LooksAtTheTreeOnly) {
  const auto formula = compile_formula("if(false, $millisecond, 0)", {});
  ASSERT_TRUE(formula);
  EXPECT_TRUE(uses_variable(**formula, "millisecond"));
  EXPECT_FALSE(uses_variable(**formula, "milli"));
  const auto seconds = compile_formula("$second * 6", {});
  ASSERT_TRUE(seconds);
  EXPECT_FALSE(uses_variable(**seconds, "millisecond"));
  EXPECT_TRUE(uses_variable(**seconds, "second"));
  const auto write = compile_formula("x = $y", {});
  ASSERT_TRUE(write);
  EXPECT_FALSE(uses_variable(**write, "x"));
  EXPECT_TRUE(uses_variable(**write, "y"));
  const auto dollar_write = compile_formula("$x = 1", {});
  ASSERT_TRUE(dollar_write);
  EXPECT_TRUE(uses_variable(**dollar_write, "x"));
}

// compile_formula and evaluate give the language's own messages, without the "formula '...'"
// wrapping. At 4:00, 1 / 4 is integer division and gives 0.
TEST(CompileFormula, GivesTheLanguageMessageWithoutWrapping) {
  EXPECT_EQ(compile_formula("(1", {}).error(), "Found an unmatched opening parenthesis '('.");
  const auto formula = compile_formula("1 / $hour", {});
  ASSERT_TRUE(formula);
  EXPECT_EQ(shown(evaluate(**formula, kMidnight)), "error: Error dividing 1 / 0");
  EXPECT_EQ(shown(evaluate(**formula, at(4, 0))), "Number(0.0)");
}

// Destroying the original leaves the copy working, since both hold the same formula pointer.
TEST(ValueExpression, CopiesShareTheFormulaAndOutliveTheOriginal) {
  auto original = std::make_unique<ValueExpression>(*compile_value("$second * 6", {}));
  const ValueExpression copy = *original;
  EXPECT_EQ(copy.formula.get(), original->formula.get());
  const auto before = value_at(*original, at(1, 2, 3));
  original.reset();
  EXPECT_EQ(shown(value_at(copy, at(1, 2, 3))), shown(before));
  EXPECT_EQ(shown(value_at(copy, at(1, 2, 3))), "Number(18.0)");
  EXPECT_EQ(debug_text(copy), "ValueExpression(\"$second * 6\")");
}

TEST(FormulaValue, KindWordsAndDebugTexts) {
  EXPECT_EQ(kind_word(FormulaValue::number(1)), "a number");
  EXPECT_EQ(kind_word(FormulaValue::boolean(true)), "true or false");
  EXPECT_EQ(kind_word(FormulaValue::color({1, 2, 3})), "a color");
  EXPECT_EQ(kind_word(FormulaValue::text("x")), "a text");
  EXPECT_EQ(debug_text(FormulaValue::text("a\"b")), "Text(\"a\\\"b\")");
  EXPECT_EQ(debug_text(FormulaValue::number(1.5)), "Number(1.5)");
}

TEST(LookupOption, CopiesTheStoredValue) {
  const OptionMap options = face_options();
  EXPECT_EQ(lookup_option(options, "size"), SettingValue::number(90));
  EXPECT_EQ(lookup_option(options, "hourcolor"), SettingValue::color({192, 162, 66}));
  // A name that is not in the map gives nullopt.
  EXPECT_EQ(lookup_option(options, "backgroundcolor"), std::nullopt);
}

// One compiled formula evaluated from several threads at once gives every thread the same
// results as a single thread.
TEST(Evaluate, IsSafeFromSeveralThreads) {
  // The formulas cover arithmetic, color mixing, text building and a branch over color functions.
  const char* formulas[] = {
      "$hour * 30 + $minute * 0.5",
      "mix(#ff0000, #0000ff, $second / 59.0)",
      "str::from($millisecond) + \"ms\"",
      "if($second % 2 == 0, darken($hourcolor, 0.3), lighten($hourcolor, 0.3))",
  };
  const OptionMap options = face_options();
  for (const char* text : formulas) {
    SCOPED_TRACE(text);
    const auto expression = compile_value(text, options);
    ASSERT_TRUE(expression) << expression.error();
    // The single-thread results, computed first, are the reference for every thread.
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < 200; ++i) {
      // The 200 times wrap hours at 24 and minutes and seconds at 60, with milliseconds from 0 to
      // 995.
      expected.push_back(shown(value_at(*expression, at(i % 24, i % 60, i % 60, i * 5))));
    }
    // Each of the eight threads writes only its own result vector, so the only shared state is the
    // compiled formula.
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&expression, &result] {
        // Each thread evaluates its own copy, and all these copies share the one compiled formula.
        const ValueExpression mine = *expression;
        // Each round clears and refills the vector, so only the last of the 20 rounds is compared.
        for (int round = 0; round < 20; ++round) {
          result.clear();
          for (std::uint32_t i = 0; i < 200; ++i) {
            result.push_back(shown(value_at(mine, at(i % 24, i % 60, i % 60, i * 5))));
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
  }
}

}  // namespace
}  // namespace pendravel::formula
