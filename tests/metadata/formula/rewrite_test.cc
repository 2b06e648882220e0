/*
 * Checks rewrite_formula, a text-to-text pass that turns the word operators into symbols with
 * spaces around them, $ into __, and six-digit # colours into quoted lower-case Strings. Quoted
 * texts are copied unchanged, while comments are treated as plain text.
 */
#include "metadata/formula/rewrite.h"

#include <gtest/gtest.h>

namespace pendravel::formula {
namespace {

// Each case gives the exact output text, spaces included. Upper-case or joined words such as AND,
// andx and x_and stay as written. #c0a242x and #and1234 are not colours, while #abcdef_or splits
// into a colour and an operator. A backslash keeps an escaped quote inside the quoted text.
TEST(RewriteFormula, RewritesTheFaceLevelSurface) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"$hour >= 6 and $hour lt 18", "__hour >= 6  &&  __hour  <  18"},
      {"not $a or $b", " !  __a  ||  __b"},
      {"1 le 2 ge 3 gt 4", "1  <=  2  >=  3  >  4"},
      {"AND Or andx x_and and_x", "AND Or andx x_and and_x"},
      {"2and _or", "2 &&  _ || "},
      {":and", ": && "},
      {"\xC3\xA9or", "\xC3\xA9 || "},
      {"math::sqrt($a::b)", "math::sqrt(__a::b)"},
      {"$ + $$x", "__ + ____x"},
      {"$and", "__and"},
      {"#C0A242", "\"#c0a242\""},
      {"#c0a242x", "#c0a242x"},
      {"#fff #12345g #", "#fff #12345g #"},
      {"#and1234", "#and1234"},
      {"#abcdef_or", "\"#abcdef\"_ || "},
      {"\"at $hour and #C0A242\"", "\"at $hour and #C0A242\""},
      {"\"a\\\"$b\" $c", "\"a\\\"$b\" __c"},
      {"\"ends \\", "\"ends \\"},
      // The rewriting does not know comments: words inside are rewritten, and a quote starts
      // a quoted text.
      {"/* and */ 1", "/*  &&  */ 1"},
      {"/* \" */ $x", "/* \" */ $x"},
  };
  // SCOPED_TRACE puts the input into any failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rewrite_formula(c.input), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::formula
