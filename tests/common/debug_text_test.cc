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

TEST(FloatText, ShortestWithoutExponent) {
  struct Case {
    double input;
    std::string_view expected;
  };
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
  EXPECT_EQ(float_debug(1e16f), "10000000000000000.0");
  EXPECT_EQ(float_debug(1.5e16), "15000000000000000.0");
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
