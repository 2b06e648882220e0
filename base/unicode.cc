/*
 * Code-point tools over UTF-8 held in std::string. decode_utf8 reads one sequence, and the
 * validity check, the repair and the white-space trim all step through text with it; append_utf8
 * writes one code point back. A byte that starts no valid sequence decodes as U+FFFD with length
 * 1, which callers tell apart from a real, three-byte U+FFFD.
 */
#include "base/unicode.h"

namespace pendravel {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// pos must be below text.size(), because the lead byte is read unchecked.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t count = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    count = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (pos + count > text.size()) return 0xFFFD;
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused: C0 AF decodes to 0x2F, which
  // is below the minimum of 0x80, so it gives U+FFFD with length 1.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = count;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    // U+FFFD of one byte is how the decoder reports a byte that starts no valid sequence; a
    // real U+FFFD takes three.
    if (decode_utf8(text, pos, length) == 0xFFFD && length == 1) return false;
    pos += length;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    // Each bad byte becomes its own U+FFFD and decoding resumes at the next byte, so a three-byte
    // sequence cut after two bytes yields two replacements.
    if (decode_utf8(text, pos, length) == 0xFFFD && length == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_utf8(text, begin, length))) break;
    begin += length;
  }
  // Scan forward once more to find where the trailing white space starts.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t length = 0;
    const bool blank = is_white_space(decode_utf8(text, pos, length));
    pos += length;
    // end moves past each non-blank character, so it stops after the last one; undecodable bytes
    // count as non-blank and stay.
    if (!blank) end = pos;
  }
  return text.substr(begin, end - begin);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 takes two bytes: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace pendravel
