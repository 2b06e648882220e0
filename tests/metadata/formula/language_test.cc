// The formula language end to end: operators, precedence, literals, variables and every
// failure message of reading and evaluating.

#include <gtest/gtest.h>

#include <string>

#include "formula_test_support.h"

namespace pendravel::formula::testing {
namespace {

struct Case {
  std::string_view formula;
  std::string_view expected;
};

// Runs each case with the same clock time and options and compares the whole output text. The
// default time is kMidnight, so the cases that pass none see `$hour le 0` as true. SCOPED_TRACE
// adds the formula to any failure, so a failing case can be found in a long table.
void expect_results(std::span<const Case> cases, std::optional<ClockTime> time = kMidnight,
                    const OptionMap& options = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(run_formula(c.formula, time, options), c.expected);
  }
}

// Int division truncates toward zero (-7 / 2 = -3), and % takes the sign of the left side (-7 % 3
// = -1, 7 % -3 = 1). ^ always yields a Float and binds tighter than unary minus (-2 ^ 2 = -4.0).
// It groups from the left: 2 ^ 3 ^ 2 = 8 ^ 2 = 64.0. * and % share one level, so 10 - 2 * 3 % 4 is
// 10 - (6 % 4) = 8. A Float divided by zero gives inf or NaN, while the Int case is an error.
TEST(Language, Arithmetic) {
  const Case cases[] = {
      {"1 + 2", "Int(3)"},
      {"1 + 2.5", "Float(3.5)"},
      {"\"a\" + \"b\"", "String(\"ab\")"},
      {"8 - 3 - 2", "Int(3)"},
      {"2.5 - 1", "Float(1.5)"},
      {"6 * 7", "Int(42)"},
      {"7 / 2", "Int(3)"},
      {"-7 / 2", "Int(-3)"},
      {"1 / 2.0", "Float(0.5)"},
      {"7.0 / 0", "Float(inf)"},
      {"0.0 / 0", "Float(NaN)"},
      {"-7 % 3", "Int(-1)"},
      {"7 % -3", "Int(1)"},
      {"-7.5 % 2", "Float(-1.5)"},
      {"2 ^ 3", "Float(8.0)"},
      {"2 ^ -1", "Float(0.5)"},
      {"-2 ^ 2", "Float(-4.0)"},
      {"2 ^ 3 ^ 2", "Float(64.0)"},
      {"-(3)", "Int(-3)"},
      {"--3", "Int(3)"},
      {"-2.5", "Float(-2.5)"},
      {"1 + 2 * 3", "Int(7)"},
      {"(1 + 2) * 3", "Int(9)"},
      {"2 * -3", "Int(-6)"},
      {"-2 * 3", "Int(-6)"},
      {"2 * 3 ^ 2", "Float(18.0)"},
      {"10 - 2 * 3 % 4", "Int(8)"},
  };
  // Uses the default time and no options; none of these cases reads a variable.
  expect_results(cases);
}

// Equality never converts between types, so 12 == 12.0 and true == 1 are false. 0.5 == 1 / 2 is
// false because 1 / 2 is Int 0. Tuples are equal only with the same length and equal items. NaN is
// unequal to everything, itself included, and every ordering with it is false. Strings order by
// bytes: the first byte of é is 0xC3, which sorts above z. && binds tighter than ||, and ! binds
// tighter than ==. In 1 < 2 < 3, the first comparison yields a Boolean, and comparing that with 3
// fails.
TEST(Language, ComparisonsAndLogic) {
  const Case cases[] = {
      {"12 == 12.0", "Boolean(false)"},
      {"0.5 == 1 / 2", "Boolean(false)"},
      {"1 + 1 == 2", "Boolean(true)"},
      {"\"a\" != \"a\"", "Boolean(false)"},
      {"(1, \"a\") == (1, \"a\")", "Boolean(true)"},
      {"(1, 2) == (1, 2, 3)", "Boolean(false)"},
      {"() == ()", "Boolean(true)"},
      {"true == 1", "Boolean(false)"},
      {"nan == nan", "Boolean(false)"},
      {"nan != nan", "Boolean(true)"},
      {"nan < 1", "Boolean(false)"},
      {"nan >= nan", "Boolean(false)"},
      {"1 < 2.5", "Boolean(true)"},
      {"3 >= 3", "Boolean(true)"},
      {"2.0 <= 1", "Boolean(false)"},
      {"\"ab\" < \"abc\"", "Boolean(true)"},
      {"\"b\" > \"abc\"", "Boolean(true)"},
      {"\"\xC3\xA9\" > \"z\"", "Boolean(true)"},  // bytes, not characters
      {"true || false && false", "Boolean(true)"},
      {"!true == false", "Boolean(true)"},
      {"!false && true", "Boolean(true)"},
      {"1 < 2 && 2 < 3", "Boolean(true)"},
      {"1 < 2 < 3", "error: Expected a Value::Number or a Value::String, but got Boolean(true)."},
  };
  expect_results(cases);
}

// The words and, or, not, lt, le, gt and ge are operators only in lower case, so AND is read as a
// function name. In 2and the word still splits off, and && then refuses Int 2. A # followed by six
// hex digits becomes a lower-case String. Three digits, or a non-hex character, leave an unknown
// name. Nothing inside double quotes is changed, and a bare word without $ is an unknown name.
TEST(Language, WordOperatorsColoursAndTexts) {
  const Case cases[] = {
      {"$hour >= 6 and $hour lt 18", "Boolean(false)"},
      {"not ($hour ge 6) or $hour gt 20", "Boolean(true)"},
      {"$hour le 0", "Boolean(true)"},
      {"2and true", "error: Expected a Value::Boolean, but got Int(2)."},
      {"#C0A242", "String(\"#c0a242\")"},
      {"#fff", "error: unknown name #fff: variables are written with $, such as $hour"},
      {"#12345g", "error: unknown name #12345g: variables are written with $, such as $hour"},
      {"\"at $hour and #C0A242\"", "String(\"at $hour and #C0A242\")"},
      {"\"say \\\"hi\\\" \\\\o/\"", "String(\"say \\\"hi\\\" \\\\o/\")"},
      {"$hour AND 1", "error: Function identifier is not bound to anything by context: \"AND\"."},
      {"hour + 1", "error: unknown name hour: variables are written with $, such as $hour"},
  };
  expect_results(cases);
}

TEST(Language, Literals) {
  const Case cases[] = {
      {"1e-3", "Float(0.001)"},
      {"2.5E+4", "Float(25000.0)"},
      {"1e3", "Float(1000.0)"},
      {"1e - 3", "error: unknown name 1e: variables are written with $, such as $hour"},
      {"1e-x", "error: unknown name 1e: variables are written with $, such as $hour"},
      {"inf", "Float(inf)"},
      {"-Infinity", "Float(-inf)"},
      {"NaN", "Float(NaN)"},
      {"0x1F", "Int(31)"},
      {"0b101", "Int(5)"},
      {"0o17", "Int(15)"},
      {"0x", "error: unknown name 0x: variables are written with $, such as $hour"},
      {"007", "Int(7)"},
      {".5", "Float(0.5)"},
      {"5.", "Float(5.0)"},
      {"9223372036854775807", "Int(9223372036854775807)"},
      {"9223372036854775808", "Float(9223372036854776000.0)"},
      // Whole Floats keep their ".0" however large; fractions far from 1 take an exponent.
      {"1e16", "Float(10000000000000000.0)"},
      {"-1.5e16", "Float(-15000000000000000.0)"},
      {"1e15 + 0.5", "Float(1000000000000000.5)"},
      {"1.5e-7", "Float(1.5e-7)"},
      {"1e400", "Float(inf)"},
      {"1e-400", "Float(0.0)"},
      {"true", "Boolean(true)"},
      {"True", "error: unknown name True: variables are written with $, such as $hour"},
      {"\"\"", "String(\"\")"},
      {"", "Empty"},
      {"()", "Empty"},
      {"  \t\u3000 ", "Empty"},
      {"1 /* and */ + 2", "Int(3)"},
      {"1 // the rest\n + 2", "Int(3)"},
      {"1 // to the end", "Int(1)"},
      // A comment ends a word but leaves nothing between the items around it.
      {"1/**/2", "error: Tried to append a node to a leaf node."},
      {"1e/**/-3", "Float(0.001)"},
      {"true &/* and */& false", "Boolean(false)"},
      {"2 */**/= 3", "error: Cannot manipulate context"},
  };
  // Runs with the default time and no options.
  expect_results(cases);
}

// A comma builds a Tuple, and an empty place between commas or at the end becomes Empty. ;
// evaluates both sides and keeps the right one. It binds looser than the comma, so 1; 2, 3 yields
// the tuple (2, 3). A name followed by a value without parentheses calls the function on the next
// item only: typeof 1, 2 calls typeof on 1 alone. In len typeof 1.5, typeof gives a five-character
// name. len((1, 2), 3) counts the two top-level items.
TEST(Language, SequencesAndCalls) {
  const Case cases[] = {
      {"1, 2", "Tuple([Int(1), Int(2)])"},
      {"(1, 2), 3", "Tuple([Tuple([Int(1), Int(2)]), Int(3)])"},
      {"1, (2, (3, 4))", "Tuple([Int(1), Tuple([Int(2), Tuple([Int(3), Int(4)])])])"},
      {"1,,2", "Tuple([Int(1), Empty, Int(2)])"},
      {"1,", "Tuple([Int(1), Empty])"},
      {"1; 2", "Int(2)"},
      {"1; 2, 3", "Tuple([Int(2), Int(3)])"},
      {"1, 2; 3", "Int(3)"},
      {"(1; 2) * 3", "Int(6)"},
      {"typeof()", "String(\"empty\")"},
      {"typeof 1", "String(\"int\")"},
      {"typeof 1, 2", "Tuple([String(\"int\"), Int(2)])"},
      {"len((1, 2), 3)", "Int(2)"},
      {"len typeof 1.5", "Int(5)"},
      {"min(3, 2) + max(1, 4)", "Int(6)"},
      {"if(true, 1, 2) * 10", "Int(10)"},
  };
  expect_results(cases);
}

// tree_of shows the parsed tree rather than its value, so these shapes do not depend on the names
// being bound. $a becomes __a, the same rewrite that FormulaContext lookups use. Assignments and
// side-by-side calls nest to the right. An operator that is missing an operand keeps a node with
// fewer children, and only evaluation later rejects it.
TEST(Language, TreeShapes) {
  const Case cases[] = {
      {"1 + 2 * 3", "Root(Add(Int(1), Mul(Int(2), Int(3))))"},
      {"-2 ^ 2", "Root(Neg(Exp(Int(2), Int(2))))"},
      {"a = b = 1", "Root(Assign(Write(a), Assign(Write(b), Int(1))))"},
      {"f g 1", "Root(Call(f, Call(g, Int(1))))"},
      {"$a $b", "Root(Call(__a, __b))"},
      {"a; b, c", "Root(Chain(Root(a), Tuple(Root(b), Root(c))))"},
      {"!$a == $b", "Root(Eq(Not(__a), __b))"},
      {"1 +", "Root(Add(Int(1)))"},
      {"-", "Root(Neg())"},
  };
  // Each case parses only; nothing here is evaluated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(tree_of(c.formula), c.expected);
  }
}

// Maps each operator spelling to its node name. The last cases show that two-character operators
// form only from adjacent characters. For example, a===b is read as == followed by =, giving
// Assign(Eq(a), b).
TEST(Language, EveryOperatorToken) {
  const Case cases[] = {
      {"a+b", "Root(Add(a, b))"},
      {"a-b", "Root(Sub(a, b))"},
      {"a*b", "Root(Mul(a, b))"},
      {"a/b", "Root(Div(a, b))"},
      {"a%b", "Root(Mod(a, b))"},
      {"a^b", "Root(Exp(a, b))"},
      {"a==b", "Root(Eq(a, b))"},
      {"a!=b", "Root(Neq(a, b))"},
      {"a>b", "Root(Gt(a, b))"},
      {"a<b", "Root(Lt(a, b))"},
      {"a>=b", "Root(Geq(a, b))"},
      {"a<=b", "Root(Leq(a, b))"},
      {"a&&b", "Root(And(a, b))"},
      {"a||b", "Root(Or(a, b))"},
      {"!a", "Root(Not(a))"},
      {"-a", "Root(Neg(a))"},
      {"a=b", "Root(Assign(Write(a), b))"},
      {"a+=b", "Root(AddAssign(Write(a), b))"},
      {"a-=b", "Root(SubAssign(Write(a), b))"},
      {"a*=b", "Root(MulAssign(Write(a), b))"},
      {"a/=b", "Root(DivAssign(Write(a), b))"},
      {"a%=b", "Root(ModAssign(Write(a), b))"},
      {"a^=b", "Root(ExpAssign(Write(a), b))"},
      {"a&&=b", "Root(AndAssign(Write(a), b))"},
      {"a||=b", "Root(OrAssign(Write(a), b))"},
      // No blank may stand inside a two-character operator.
      {"a = = b", "Root(Assign(Write(a), Assign(b)))"},
      {"a ! = b", "error: Tried to append a node to a leaf node."},
      {"a===b", "Root(Assign(Eq(a), b))"},
      {"a &&& b", "error: Found a partial token '&' that should not be followed by ' '."},
  };
  // Compares parse trees only; no case is evaluated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(tree_of(c.formula), c.expected);
  }
}

// Options are looked up by exact name: a colour reads as a lower-case # String, and a choice reads
// as its text. With a clock time, the time variables come from the clock, so $hour is 13 even
// though the option sets hour to 7. $hour12 maps 13 to 1. Int division of $millisecond by 1000
// truncates to 0. The unknown $nothing fails even in the branch that is not taken, because if
// computes every argument.
TEST(Language, Variables) {
  OptionMap options;
  options.emplace("hour", SettingValue::number(7));
  options.emplace("b", SettingValue::boolean(true));
  options.emplace("tint", SettingValue::color({0xC0, 0xA2, 0x42}));
  options.emplace("style", SettingValue::choice("classic"));
  const Case with_time[] = {
      {"$hour", "Int(13)"},
      {"$hour12", "Int(1)"},
      {"$minute", "Int(37)"},
      {"$second", "Int(5)"},
      {"$millisecond", "Int(250)"},
      {"$minute / 10", "Int(3)"},
      {"$millisecond / 1000", "Int(0)"},
      {"$millisecond / 1000.0", "Float(0.25)"},
      {"$b", "Boolean(true)"},
      {"$tint", "String(\"#c0a242\")"},
      {"$style", "String(\"classic\")"},
      {"$Style", "error: unknown variable $Style"},
      {"$colour", "error: unknown variable $colour"},
      {"$", "error: unknown variable $"},
      {"if($hour < 12, 1, $nothing)", "error: unknown variable $nothing"},
      {"$a $b", "error: Function identifier is not bound to anything by context: \"$a\"."},
  };
  // Passes the clock time 13:37:05.250 together with the options.
  expect_results(with_time, ClockTime{13, 37, 5, 250}, options);
  // Without a clock time, $hour falls back to the option value 7, and the other time variables
  // become unknown.
  const Case without_time[] = {
      {"$hour", "Int(7)"},
      {"$minute", "error: unknown variable $minute"},
      {"$hour12", "error: unknown variable $hour12"},
  };
  expect_results(without_time, std::nullopt, options);
}

// FormulaContext takes the names in their rewritten form, where $ has become __. The bare name
// tint and the wrongly cased __Tint find nothing. With a time of 23:04:05.006, __hour12 maps 23 to
// 11. Without a time, only the options answer, so __minute is absent.
TEST(FormulaContext, TimeVariablesWinOverOptionsOnlyWithATime) {
  const std::vector<OptionVariable> options = {{"hour", Value::int_value(7)},
                                               {"tint", Value::string("#c0a242")}};
  // Prints an absent lookup as "none" so that found and missing values compare as text.
  auto shown = [](const std::optional<Value>& v) { return v ? debug_form(*v) : "none"; };
  FormulaContext with_time{time_values(ClockTime{23, 4, 5, 6}), options};
  EXPECT_EQ(shown(with_time.formula_variable("__hour")), "Int(23)");
  EXPECT_EQ(shown(with_time.formula_variable("__hour12")), "Int(11)");
  EXPECT_EQ(shown(with_time.formula_variable("__millisecond")), "Int(6)");
  EXPECT_EQ(shown(with_time.formula_variable("__tint")), "String(\"#c0a242\")");
  EXPECT_EQ(shown(with_time.formula_variable("tint")), "none");
  EXPECT_EQ(shown(with_time.formula_variable("__Tint")), "none");
  FormulaContext without_time{std::nullopt, options};
  EXPECT_EQ(shown(without_time.formula_variable("__hour")), "Int(7)");
  EXPECT_EQ(shown(without_time.formula_variable("__minute")), "none");
}

// Int arithmetic reports overflow as an error instead of wrapping. Examples are Int64 max + 1,
// 2^62 * 2, and Int64 min divided by or taken modulo -1. Negating Int64 min shows a doubled minus
// in its message. Every assignment form fails with the same message. In a printed String, __ shows
// as $ again ("a__b" prints as "a$b"). && does not short-circuit either, so the division in "false
// && 1 / 0 == 1" still runs.
TEST(Language, EvaluationFailures) {
  const Case cases[] = {
      {"1 +", "error: An operator expected 2 arguments, but got 1."},
      {"-", "error: An operator expected 1 arguments, but got 0."},
      {"* 2", "error: An operator expected 2 arguments, but got 1."},
      {"!", "error: An operator expected 1 arguments, but got 0."},
      {"\"a\" + 1",
       "error: The operator Add was called with a wrong combination of types: [String, Int]"},
      {"1.5 + \"a\"",
       "error: The operator Add was called with a wrong combination of types: [Float, String]"},
      {"true + 1", "error: Expected a Value::Number or a Value::String, but got Boolean(true)."},
      {"1 + (1, 2)",
       "error: Expected a Value::Number or a Value::String, but got Tuple([Int(1), Int(2)])."},
      {"\"a\" < 1", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
      {"1 >= \"a\"", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
      {"() > 1", "error: Expected a Value::Number or a Value::String, but got Empty."},
      {"\"a\" - 1", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
      {"2 * true", "error: Expected a Value::Float or Value::Int, but got Boolean(true)."},
      {"2 ^ \"x\"", "error: Expected a Value::Float or Value::Int, but got String(\"x\")."},
      {"-\"x\"", "error: Expected a Value::Float or Value::Int, but got String(\"x\")."},
      {"true && 1", "error: Expected a Value::Boolean, but got Int(1)."},
      {"1 || true", "error: Expected a Value::Boolean, but got Int(1)."},
      {"!1.5", "error: Expected a Value::Boolean, but got Float(1.5)."},
      {"!-1e16", "error: Expected a Value::Boolean, but got Float(-10000000000000000.0)."},
      {"!\"a__b\"", "error: Expected a Value::Boolean, but got String(\"a$b\")."},
      {"7 / 0", "error: Error dividing 7 / 0"},
      {"5 % 0", "error: Error modulating 5 % 0"},
      {"9223372036854775807 + 1", "error: Error adding 9223372036854775807 + 1"},
      {"-9223372036854775807 - 2", "error: Error subtracting -9223372036854775807 - 2"},
      {"4611686018427387904 * 2", "error: Error multiplying 4611686018427387904 * 2"},
      {"-(-9223372036854775807 - 1)", "error: Error negating --9223372036854775808"},
      {"(-9223372036854775807 - 1) / -1", "error: Error dividing -9223372036854775808 / -1"},
      {"(-9223372036854775807 - 1) % -1", "error: Error modulating -9223372036854775808 % -1"},
      {"x = 1", "error: Cannot manipulate context"},
      {"$x += 1", "error: Cannot manipulate context"},
      {"a &&= true", "error: Cannot manipulate context"},
      {"a ||= 1; 2", "error: Cannot manipulate context"},
      {"a ^= 1", "error: Cannot manipulate context"},
      {"foo(1)", "error: Function identifier is not bound to anything by context: \"foo\"."},
      {"$foo(1)", "error: Function identifier is not bound to anything by context: \"$foo\"."},
      {"Mix(#000000, #ffffff, 1)",
       "error: Function identifier is not bound to anything by context: \"Mix\"."},
      // Both branches are computed before the call.
      {"if(true, 1, 1 / 0)", "error: Error dividing 1 / 0"},
      {"false && 1 / 0 == 1", "error: Error dividing 1 / 0"},
  };
  expect_results(cases);
}

// Errors from reading come before any tree error. An unmatched quote or comment anywhere wins over
// an earlier bad &, because those checks cover the whole text first. A lone & or | must be
// followed directly by its twin. Two values side by side fail only when the tree is built. A
// number directly before ( is refused, because a number takes no argument on its right.
TEST(Language, ReadingFailures) {
  const Case cases[] = {
      {"\"abc", "error: Found an unmatched double quote '\"'"},
      {"\"a\\qb\"", "error: Illegal escape sequence: \\q"},
      {"\"a\\\xC3\xA9\"", "error: Illegal escape sequence: \\\xC3\xA9"},
      {"\"a\\", "error: Illegal escape sequence: \\"},
      {"1 /* and", "error: Error: unmatched inline comment"},
      {"1 & 2", "error: Found a partial token '&' that should not be followed by ' '."},
      {"1 |2", "error: Found a partial token '|' that should not be followed by '2'."},
      {"1 &$a", "error: Found a partial token '&' that should not be followed by '$a'."},
      {"1 &", "error: Found a partial token '&' that should be followed by another partial token."},
      {"(1", "error: Found an unmatched opening parenthesis '('."},
      {"1)", "error: Found an unmatched closing parenthesis ')'."},
      {"4(5)",
       "error: Found an opening parenthesis that is preceded by something that does not take any "
       "arguments on the right, or found a closing parenthesis that is succeeded by something "
       "that does not take any arguments on the left."},
      // The tokenizer's first pass reads the whole text before the second, and the tokenizer
      // runs before the tree is built.
      {"1 & 2 \"abc", "error: Found an unmatched double quote '\"'"},
      {"1 & 2 /* x", "error: Error: unmatched inline comment"},
      {") \"abc", "error: Found an unmatched double quote '\"'"},
      {"1 2 & 3", "error: Found a partial token '&' that should not be followed by ' '."},
      {"1 2", "error: Tried to append a node to a leaf node."},
      {"1 $a", "error: Tried to append a node to a leaf node."},
      {"\"a\" \"b\"", "error: Tried to append a node to a leaf node."},
  };
  expect_results(cases);
}

// No-break space, line separator and ideographic space separate items, as ASCII blanks do. Other
// bytes above ASCII, and the single quote, become part of a name.
TEST(Language, CharacterSetsOfTheTwoPasses) {
  const Case cases[] = {
      // Non-ASCII blanks separate; other non-ASCII characters belong to words.
      {"1\u00A0+\u20282", "Int(3)"},
      {"caf\xC3\xA9",
       "error: unknown name caf\xC3\xA9: variables are written with $, such as $hour"},
      {"$h\xC3\xA9", "error: unknown variable $h\xC3\xA9"},
      {"'x'", "error: unknown name 'x': variables are written with $, such as $hour"},
  };
  expect_results(cases);
}

// Deep or long formulas never recurse without bound: a nesting past the limit is refused with
// one message, and a long flat formula works.
TEST(Language, NestingIsBounded) {
  // kMaxNesting - 1 parentheses around one value is the deepest nesting that is still accepted.
  const std::string ok =
      std::string(kMaxNesting - 1, '(') + "1" + std::string(kMaxNesting - 1, ')');
  EXPECT_EQ(run_formula(ok), "Int(1)");
  const std::string message = "error: Found a formula nested more than 256 levels deep.";
  // The unclosed parentheses are never reported, because the nesting limit is hit first. Runs of -
  // or ! count one level each.
  EXPECT_EQ(run_formula(std::string(100000, '(') + "1"), message);
  EXPECT_EQ(run_formula(std::string(100000, '-') + "1"), message);
  EXPECT_EQ(run_formula(std::string(100000, '!') + "true"), message);
  std::string power = "2";
  // Each "^(2" opens one more parenthesis and never closes it, so the depth grows by one per pass.
  for (int i = 0; i < 1000; ++i) power += "^(2";
  EXPECT_EQ(run_formula(power), message);
  std::string calls;
  std::string assignments;
  // Each "f " and each "a = " adds one level, because calls and assignments nest to the right.
  for (int i = 0; i < 100000; ++i) calls += "f ", assignments += "a = ";
  EXPECT_EQ(run_formula(calls + "1"), message);
  EXPECT_EQ(run_formula(assignments + "1"), message);
  // Just inside the limit, chains of unary operators and calls still evaluate.
  EXPECT_EQ(run_formula(std::string(kMaxNesting - 1, '-') + "1"), "Int(-1)");
  // The first 2 * (kMaxNesting - 2) characters hold kMaxNesting - 2 calls of "f ". That parses, so
  // the failure comes from the unbound f rather than from the limit.
  EXPECT_EQ(run_formula(calls.substr(0, 2 * (kMaxNesting - 2)) + "1"),
            "error: Function identifier is not bound to anything by context: \"f\".");

  // Tuples nested as deep as parentheses allow are compared, printed and released without
  // trouble.
  // The calls below add two levels of their own.
  const std::size_t levels = kMaxNesting - 3;
  std::string deep = "1";
  // Each pass wraps the text as "(" + deep + ", 2)", adding one tuple level and five characters.
  for (std::size_t i = 0; i < levels; ++i) deep = "(" + deep + ", 2)";
  EXPECT_EQ(run_formula(deep + " == " + deep), "Boolean(true)");
  // str::from prints the tuple back as the formula text, so its length is 1 + 5 × levels. One
  // level, "(1, 2)", is 6 characters.
  EXPECT_EQ(run_formula("len(str::from(" + deep + "))"),
            "Int(" + std::to_string(1 + levels * 5) + ")");
  // Negating a tuple fails, and the message prints the whole nested tuple. Only its two ends are
  // checked.
  const std::string negated = run_formula("-" + deep);
  EXPECT_TRUE(
      negated.starts_with("error: Expected a Value::Float or Value::Int, but got "
                          "Tuple([Tuple([Tuple(["))
      << negated.substr(0, 200);
  EXPECT_TRUE(negated.ends_with("Int(2)]), Int(2)])."));

  // A flat run of 200,000 additions must evaluate without hitting the nesting limit.
  std::string sum = "1";
  for (int i = 1; i < 200000; ++i) sum += "+1";
  EXPECT_EQ(run_formula(sum), "Int(200000)");
  // A 100,000-item tuple built with commas must not count as deep nesting either.
  std::string tuple = "0";
  for (int i = 1; i < 100000; ++i) tuple += ",1";
  EXPECT_EQ(run_formula("len(" + tuple + ")"), "Int(100000)");
  std::string comments;
  // Each pass adds one block comment and one line comment ending in a newline.
  for (int i = 0; i < 100000; ++i) comments += "/**/ // x\n";
  EXPECT_EQ(run_formula(comments + "1"), "Int(1)");
  std::string chain;
  // Each of the 50,000 statements yields -1 * -1 = 1 and is thrown away by ;, so only the final 7
  // is kept.
  for (int i = 0; i < 50000; ++i) chain += "-1*-1;";
  EXPECT_EQ(run_formula(chain + "7"), "Int(7)");
}

}  // namespace
}  // namespace pendravel::formula::testing
