#include "metadata/formula/case_mapping.h"

#include <glib.h>

#include <vector>

#include "base/unicode.h"

namespace pendravel::formula {

namespace {

// GLib's tables map only letters (Lu, Ll, Lt), which leaves out the two ranges of other
// characters that have case partners: the Roman numerals (Nl) and the circled Latin letters
// (So). Zero when c is in neither.
char32_t numeral_or_circled_partner(char32_t c, bool upper) {
  if (upper) {
    if (c >= 0x2170 && c <= 0x217F) return c - 0x10;
    if (c >= 0x24D0 && c <= 0x24E9) return c - 26;
  } else {
    if (c >= 0x2160 && c <= 0x216F) return c + 0x10;
    if (c >= 0x24B6 && c <= 0x24CF) return c + 26;
  }
  return 0;
}

// Unicode's Case_Ignorable: the marks, format characters, modifier letters and symbols, and
// the Word_Break classes MidLetter, MidNumLet and Single_Quote.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Unicode's Cased: the upper-case, lower-case and title-case letters and the characters of
// Other_Lowercase and Other_Uppercase that are not case-ignorable (which the Final_Sigma test
// skips before it asks this).
bool is_cased(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
      return true;
    default:
      break;
  }
  return c == 0x00AA || c == 0x00BA || (c >= 0x2160 && c <= 0x217F) ||
         (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) ||
         (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189);
}

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    chars.push_back(decode_utf8(text, pos, length));
    pos += length;
  }
  return chars;
}

// Final_Sigma: a cased letter before the sigma and none after it, skipping case-ignorable
// characters on both sides.
bool is_final_sigma(const std::vector<char32_t>& chars, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_case_ignorable(chars[before - 1])) --before;
  if (before == 0 || !is_cased(chars[before - 1])) return false;
  std::size_t after = at + 1;
  while (after < chars.size() && is_case_ignorable(chars[after])) ++after;
  return after == chars.size() || !is_cased(chars[after]);
}

}  // namespace

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::vector<char32_t> chars = characters(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (c == 0x0130) {
      // The one lower-case mapping of more than one character: i and a combining dot above.
      out += "i\xCC\x87";
    } else if (c == 0x03A3) {
      append_utf8(out, is_final_sigma(chars, i) ? 0x03C2 : 0x03C3);
    } else if (const char32_t partner = numeral_or_circled_partner(c, false)) {
      append_utf8(out, partner);
    } else {
      // g_unichar_tolower, unlike g_utf8_strdown, follows no locale.
      append_utf8(out, g_unichar_tolower(static_cast<gunichar>(c)));
    }
  }
  return out;
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = decode_utf8(text, pos, length);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else if (const char32_t partner = numeral_or_circled_partner(c, true)) {
      append_utf8(out, partner);
    } else if (c == 0x0345) {
      // The combining ypogegrammeni becomes a capital iota where it stands (g_utf8_strup
      // would move it behind the marks after it, reading past the length it is given).
      append_utf8(out, 0x0399);
    } else {
      const GUnicodeType type = g_unichar_type(c);
      if (type == G_UNICODE_LOWERCASE_LETTER || type == G_UNICODE_TITLECASE_LETTER) {
        // One letter at a time: g_utf8_strup holds the full mappings ("ß" to "SS"); its
        // locale rules act only on ASCII and on combining marks, neither of which reaches it.
        gchar* changed = g_utf8_strup(text.data() + pos, static_cast<gssize>(length));
        out += changed;
        g_free(changed);
      } else {
        out.append(text.substr(pos, length));
      }
    }
    pos += length;
  }
  return out;
}

}  // namespace pendravel::formula
