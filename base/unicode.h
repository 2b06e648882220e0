#pragma once

// The few Unicode facts the clock needs: White_Space, and reading and checking UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace pendravel {

// Unicode's White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// Decodes the UTF-8 character at text[pos] and stores its length in bytes in length. A byte
// that starts no valid sequence decodes as U+FFFD with length 1.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

// Whether text is valid UTF-8 throughout: every byte belongs to a sequence decode_utf8 accepts.
bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string valid_utf8(std::string_view text);

// Appends the UTF-8 form of the code point c (at most U+10FFFF) to out.
void append_utf8(std::string& out, char32_t c);

// The text without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace pendravel
