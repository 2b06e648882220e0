/*
 * Converts between UTF-16 code units, UTF-8 text and little-endian UTF-16 bytes. Both text
 * directions copy the leading run of ASCII unchanged and then decode the rest one code point at a
 * time. Malformed UTF-8 gives no result; an unpaired surrogate gives no result from utf16_to_utf8
 * and U+FFFD from utf16_to_utf8_lossy, both built on decode. The byte functions only pack and
 * unpack units without checking them.
 */
#include "platform/registry/utf16.h"

namespace pendravel::registry {
namespace {

// Four branches cover code points up to U+10FFFF: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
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

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes units into UTF-8; an unpaired surrogate gives U+FFFD when lossy, or stops with false.
bool decode(std::u16string_view units, std::string& out, bool lossy) {
  std::size_t ascii = 0;
  while (ascii < units.size() && units[ascii] < 0x80) ++ascii;
  // Each unit below 0x80 is already a one-byte UTF-8 character.
  out.append(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(ascii));
  for (std::size_t i = ascii; i < units.size(); ++i) {
    char16_t u = units[i];
    // A high surrogate pairs only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600.
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!lossy) return false;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  std::u16string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
  std::size_t i = ascii;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t n;
    if (b0 < 0x80) {
      c = b0;
      n = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      c = b0 & 0x1F;
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      c = b0 & 0x0F;
      n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      c = b0 & 0x07;
      n = 4;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text gives no result.
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    // Code points above the BMP split into two units: U+1F600 less 0x10000 is 0xF600, giving D83D
    // and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  if (!decode(units, out, false)) return std::nullopt;
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  decode(units, out, true);
  return out;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, as little-endian order needs.
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

std::u16string utf16le_units(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd last byte is dropped: three bytes give one unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return units;
}

}  // namespace pendravel::registry
