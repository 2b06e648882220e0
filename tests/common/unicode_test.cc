/*
 * Checks is_valid_utf8 and valid_utf8 against a table of texts, each with whether it is valid
 * UTF-8 and what it becomes once mended. Each case is traced by name, and the mended text must
 * itself pass the check.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pendravel {
namespace {

// Each text with whether it is valid UTF-8 and its text with the bad bytes replaced.
TEST(Utf8, ChecksAndMendsEachByteThatStartsNoSequence) {
  // One row of the table; name only labels failures through SCOPED_TRACE.
  struct Case {
    std::string_view name;
    std::string_view text;
    bool valid;
    std::string_view mended;
  };
  // In the invalid rows every byte of a bad sequence becomes its own U+FFFD: the overlong C0 AF
  // gives two and the cut E2 82 gives two. Valid text after a bad byte is kept. The NUL row is
  // built with an explicit length of 3, because a literal alone would end at the NUL.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII", "face.svg", true, "face.svg"},
      {"two, three and four bytes", "\u00e9\u20ac\U0001F550", true, "\u00e9\u20ac\U0001F550"},
      {"a real U+FFFD", "a\uFFFDb", true, "a\uFFFDb"},
      {"the last code point", "\U0010FFFF", true, "\U0010FFFF"},
      {"a byte of 0xFF", "a\xff-", false, "a\uFFFD-"},
      {"a lone continuation byte", "\x80", false, "\uFFFD"},
      {"an overlong slash", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"an overlong three-byte form", "\xE0\x80\xAF", false, "\uFFFD\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a sequence cut at the end", "x\xE2\x82", false, "x\uFFFD\uFFFD"},
      {"a lead byte before ASCII", "\xE2z", false, "\uFFFDz"},
      {"valid text after a bad byte", "\xff\u00e9", false, "\uFFFD\u00e9"},
      {"a NUL byte", std::string_view("a\0b", 3), true, std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(valid_utf8(c.text), c.mended);
    // Whatever the input, the mended text must count as valid.
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.text)));
  }
}

}  // namespace
}  // namespace pendravel
