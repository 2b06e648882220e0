#pragma once

// Reading numbers from text: the whole-number and float literals of the formula language, and
// the standard text form of a 64-bit float that texts are read in.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pendravel::formula {

// Decimal digits, or (in a word longer than one character) digits after a prefix 0x, 0b or
// 0o; none when the word is anything else or the number does not fit a signed 64-bit Int.
std::optional<std::int64_t> parse_int_literal(std::string_view word);

// The standard text form of a 64-bit float: an optional sign, then digits with an optional
// '.' (".5" and "5." read) and an optional exponent (e or E, an optional sign, digits), or
// one of the words inf, infinity, nan in any case. No white space is allowed. The result is
// the nearest double: too large gives an infinity, too small zero.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace pendravel::formula
