/*
 * Reads whole-number literals. A 0x, 0b or 0o prefix selects the base, otherwise the digits are
 * read as decimal. parse_unsigned builds the value digit by digit and refuses anything above the
 * largest Int.
 */
#include "metadata/formula/number_text.h"

#include <limits>

namespace pendravel::formula {

namespace {

// Letters of either case count 10 to 35, and any other character gives 99. Both lie at or above
// every base used, so they are rejected.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::optional<std::int64_t> parse_unsigned(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : digits) {
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    // This checks value × base + d ≤ limit before computing it, so 9223372036854775808 is refused
    // instead of wrapping.
    if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> parse_int_literal(std::string_view word) {
  // Prefix letters are lower-case only: "0X1F" is read as decimal and fails, and "0x" alone leaves
  // no digits and gives none.
  if (word.size() > 1 && word[0] == '0') {
    if (word[1] == 'x') return parse_unsigned(word.substr(2), 16);
    if (word[1] == 'b') return parse_unsigned(word.substr(2), 2);
    if (word[1] == 'o') return parse_unsigned(word.substr(2), 8);
  }
  return parse_unsigned(word, 10);
}

}  // namespace pendravel::formula
