/*
 * Rewrites the face-level formula surface, byte by byte, into the text the tokenizer reads. One
 * flag tracks whether the scan is inside a quoted text; outside quotes, `$` names, letter words
 * and `#` runs are each consumed whole, and every other byte is copied.
 */
#include "metadata/formula/rewrite.h"

#include <array>

namespace pendravel::formula {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == ':'; }
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct WordOperator {
  std::string_view word;
  std::string_view written;
};

constexpr std::array<WordOperator, 7> kWordOperators{{
    {"and", " && "},
    {"or", " || "},
    {"not", " ! "},
    {"lt", " < "},
    {"le", " <= "},
    {"gt", " > "},
    {"ge", " >= "},
}};

}  // namespace

// Works on bytes: every character the rules look at is ASCII, and the bytes of a multi-byte
// UTF-8 character are all >= 0x80, so copying them one at a time copies the character.
std::string rewrite_formula(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool quoted = false;
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      // The closing quote ends quoted mode and is still copied by the lines below.
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < n) {
        out += c;
        out += text[i + 1];
        i += 2;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      out += c;
      quoted = true;
      ++i;
    } else if (c == '$') {
      // Name characters include ':' and '_'; a bare `$` becomes "__".
      std::size_t end = i + 1;
      while (end < n && is_name_char(text[end])) ++end;
      out += "__";
      out.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (is_ascii_letter(c)) {
      std::size_t end = i + 1;
      while (end < n && is_name_char(text[end])) ++end;
      // Only a whole word matches an operator: "order" and "band" are copied as they are, while
      // "and" alone becomes " && ".
      const std::string_view word = text.substr(i, end - i);
      std::string_view written = word;
      for (const auto& op : kWordOperators) {
        if (word == op.word) written = op.written;
      }
      out.append(written);
      i = end;
    } else if (c == '#') {
      std::size_t end = i + 1;
      while (end < n && is_ascii_alnum(text[end])) ++end;
      const std::string_view digits = text.substr(i + 1, end - i - 1);
      // Exactly six hexadecimal digits, with no further letters or digits, make a colour:
      // "#C0A242" becomes "\"#c0a242\"", while "#abc" and "#c0a2420" are copied unchanged.
      bool colour = digits.size() == 6;
      for (char d : digits) colour = colour && is_hex_digit(d);
      if (colour) {
        out += "\"#";
        for (char d : digits) out += (d >= 'A' && d <= 'F') ? static_cast<char>(d - 'A' + 'a') : d;
        out += '"';
      } else {
        out.append(text.substr(i, end - i));
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace pendravel::formula
