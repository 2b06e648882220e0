/*
 * Tests the debug text helpers: quote_debug's quoting and escaping, the number forms of float_text
 * and float_debug, the unit choice of duration_debug, and trim_white_space. Each case pairs an
 * input with its exact expected text.
 */
#include "base/debug_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/unicode.h"

namespace pendravel {
namespace {

using namespace std::chrono_literals;

TEST(QuoteDebug, EscapesLikeADebugString) {
  EXPECT_EQ(quote_debug("a"), "\"a\"");
  EXPECT_EQ(quote_debug("say \"hi\"\\\n\t\r"), "\"say \\\"hi\\\"\\\\\\n\\t\\r\"");
  EXPECT_EQ(quote_debug(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
  EXPECT_EQ(quote_debug("it's ß"), "\"it's ß\"");
}

// Every character that cannot be printed is written as its code, whatever its script.
TEST(QuoteDebug, CharactersThatCannotBePrintedAsTheirCodes) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;  // between the quotes
  };
  // Invalid UTF-8 is escaped one byte at a time as \xNN rather than as code points, and a
  // surrogate encoded in three bytes counts as invalid. Combining marks count as printable and
  // stay beside their letter.
  const Case cases[] = {
      {"blank and single quote stay", "a 'b'", "a 'b'"},
      {"vertical tab and form feed", "\v\f", "\\u{b}\\u{c}"},
      {"delete", "\x7f", "\\u{7f}"},
      {"next line U+0085", "a\u0085b", "a\\u{85}b"},
      {"other C1 controls", "\u0080\u009f", "\\u{80}\\u{9f}"},
      {"no-break space", "a\u00a0b", "a\\u{a0}b"},
      {"soft hyphen", "\u00ad", "\\u{ad}"},
      {"zero width space U+200B", "a\u200bb", "a\\u{200b}b"},
      {"zero width joiner", "\u200d", "\\u{200d}"},
      {"em space and ideographic space", "\u2003\u3000", "\\u{2003}\\u{3000}"},
      {"line and paragraph separators", "\u2028\u2029", "\\u{2028}\\u{2029}"},
      {"byte order mark", "\ufeff", "\\u{feff}"},
      {"private use", "\ue000\U000f0000", "\\u{e000}\\u{f0000}"},
      {"unassigned", "\u0378", "\\u{378}"},
      {"the last code point", "\U0010ffff", "\\u{10ffff}"},
      {"a tag character", "\U000e0041", "\\u{e0041}"},
      {"combining marks print with their letter", "e\u0301a\u20dda\u09be", "e\u0301a\u20dda\u09be"},
      {"printable letters, symbols and emoji", "\u00e9\u4e2d\u6587\u20ac\U0001f600\ufffd",
       "\u00e9\u4e2d\u6587\u20ac\U0001f600\ufffd"},
      {"bytes outside UTF-8",
       "a\xff\xe2\x82"
       "b",
       "a\\xff\\xe2\\x82b"},
      {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_debug(c.input), "\"" + std::string(c.expected) + "\"");
  }
}

TEST(FloatText, ShortestWithoutExponent) {
  struct Case {
    double input;
    std::string_view expected;
  };
  // The digits are the shortest that round-trip and are never written with an exponent, even for
  // 1e20 or 1e-7. That is why 0.1 + 0.2 shows all seventeen significant digits.
  const Case cases[] = {
      {3, "3"},
      {0.5, "0.5"},
      {-0.0, "-0"},
      {0, "0"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {123.25, "123.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(float_text(c.input), c.expected);
  }
}

TEST(FloatDebug, AlwaysShowsAFraction) {
  EXPECT_EQ(float_debug(200.0f), "200.0");
  EXPECT_EQ(float_debug(12.5f), "12.5");
  EXPECT_EQ(float_debug(0.1f), "0.1");
  EXPECT_EQ(float_debug(0.0), "0.0");
  EXPECT_EQ(float_debug(8.0), "8.0");
  EXPECT_EQ(float_debug(1e16), "10000000000000000.0");
  // The float overload prints the shortest digits for a float, so 1e16f, whose float value is not
  // exactly 10^16, still reads 10000000000000000.0.
  EXPECT_EQ(float_debug(1e16f), "10000000000000000.0");
  EXPECT_EQ(float_debug(1.5e16), "15000000000000000.0");
  // Small magnitudes switch to exponent form, but large ones never do, as −1e300 written out in
  // full shows.
  EXPECT_EQ(float_debug(1.5e-7), "1.5e-7");
  EXPECT_EQ(float_debug(-1e300), "-1" + std::string(300, '0') + ".0");
  EXPECT_EQ(float_debug(1.5e-300), "1.5e-300");
  EXPECT_EQ(float_debug(1e15), "1000000000000000.0");
  EXPECT_EQ(float_debug(std::nan("")), "NaN");
}

TEST(DurationDebug, LargestFittingUnit) {
  EXPECT_EQ(duration_debug(0ns), "0ns");
  EXPECT_EQ(duration_debug(300ms), "300ms");
  EXPECT_EQ(duration_debug(1500ms), "1.5s");
  EXPECT_EQ(duration_debug(2s), "2s");
  // The largest unit with a value of at least one is chosen, and trailing zeros in the fraction
  // are dropped. So 16 205 300 ns is 16.2053ms, and 999 ns stays in nanoseconds.
  EXPECT_EQ(duration_debug(16205300ns), "16.2053ms");
  EXPECT_EQ(duration_debug(1500ns), "1.5µs");
  EXPECT_EQ(duration_debug(999ns), "999ns");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("\u00a0\u2003 a b\u3000\n"), "a b");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // zero width space is no White_Space
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace pendravel
