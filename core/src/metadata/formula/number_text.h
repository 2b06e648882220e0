#pragma once

// Reading the whole-number literals of the formula language.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/float_parse.h"

namespace pendravel::formula {

// Decimal digits, or (in a word longer than one character) digits after a prefix 0x, 0b or
// 0o; none when the word is anything else or the number does not fit a signed 64-bit Int.
std::optional<std::int64_t> parse_int_literal(std::string_view word);

// Floats read in the standard text form: parse_f64 of float_parse.h.

}  // namespace pendravel::formula
