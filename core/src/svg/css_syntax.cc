#include "svg/css_syntax.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/unicode.h"

namespace pendravel::svg {
namespace {

// A newline after the input preprocessing (§3.3), which turns CR, FF and CR LF into LF.
bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// §4.3.9 "non-printable code point", which ends an unquoted URL as a bad URL.
bool is_non_printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// §4.2 "name code point": letters, digits, '-', '_' and everything beyond ASCII.
bool is_name_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || u >= 0x80;
}

// A cursor over a value, with the tokenizer's steps that the readers here need.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < text_.size(); }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view rest() const { return text_.substr(pos_); }

  void skip_white_space() {
    while (!at_end() && is_css_white_space(peek())) advance();
  }

  // §4.3.8: a backslash not followed by a newline.
  bool starts_valid_escape() const { return peek() == '\\' && !(has(1) && is_newline(peek(1))); }

  // §4.3.7, after the backslash: up to six hexadecimal digits and one white space after them,
  // or the next character as it is. Zero, surrogates, code points beyond U+10FFFF and the end
  // of the text give U+FFFD.
  void consume_escape(std::string& out) {
    if (at_end()) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex_digit(peek())) {
      std::uint32_t value = 0;
      for (int digits = 0; digits < 6 && !at_end() && is_hex_digit(peek()); ++digits) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
        advance();
      }
      if (peek() == '\r' && peek(1) == '\n' && has(1)) {
        advance(2);
      } else if (!at_end() && is_css_white_space(peek())) {
        advance();
      }
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = 0xFFFD;
      append_utf8(out, value);
      return;
    }
    // The character itself, with the bytes of its UTF-8 sequence.
    out += peek();
    advance();
    while (!at_end() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80) {
      out += peek();
      advance();
    }
  }

  // §4.3.5, after the opening quote. Nothing for a bad string (a newline inside) or one the
  // text ends in.
  std::optional<std::string> consume_string(char quote) {
    std::string out;
    while (true) {
      if (at_end()) return std::nullopt;
      const char c = peek();
      if (c == quote) {
        advance();
        return out;
      }
      if (is_newline(c)) return std::nullopt;
      advance();
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) continue;  // a backslash at the end adds nothing
      if (is_newline(peek())) {
        // An escaped line break continues the string.
        if (peek() == '\r' && peek(1) == '\n' && has(1)) advance();
        advance();
        continue;
      }
      consume_escape(out);
    }
  }

  // §4.3.6, after "url(" and its white space, for an unquoted URL. Nothing for a bad URL or
  // one the text ends in.
  std::optional<std::string> consume_unquoted_url() {
    std::string out;
    while (true) {
      if (at_end()) return std::nullopt;
      const char c = peek();
      if (c == ')') {
        advance();
        return out;
      }
      if (is_css_white_space(c)) {
        skip_white_space();
        if (peek() == ')' && !at_end()) {
          advance();
          return out;
        }
        return std::nullopt;
      }
      if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) return std::nullopt;
      if (c == '\\') {
        if (!starts_valid_escape()) return std::nullopt;
        advance();
        consume_escape(out);
        continue;
      }
      out += c;
      advance();
    }
  }

  // One component value that can stand as a paint's fallback: a hash (#abc), a word (none,
  // red, currentColor) or a function other than url() with balanced parentheses
  // (rgb(1, 2, 3)). Whether the word or function is a colour is left to the rasteriser.
  bool skip_fallback() {
    if (peek() == '#' && !at_end()) {
      advance();
      return skip_name() > 0;
    }
    const std::size_t name_start = pos_;
    if (skip_name() == 0) return false;
    if (at_end() || peek() != '(') return true;
    // A second reference is no colour.
    if (equals_ignoring_ascii_case(text_.substr(name_start, pos_ - name_start), "url")) {
      return false;
    }
    int depth = 0;
    while (!at_end()) {
      const char c = peek();
      advance();
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
    }
    return false;  // unclosed
  }

 private:
  // Name code points and escapes; the number of characters taken.
  std::size_t skip_name() {
    std::size_t taken = 0;
    std::string ignored;
    while (!at_end()) {
      if (is_name_code_point(peek())) {
        advance();
      } else if (starts_valid_escape()) {
        advance();
        consume_escape(ignored);
      } else {
        break;
      }
      ++taken;
    }
    return taken;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string_view trim_css_white_space(std::string_view text) {
  while (!text.empty() && is_css_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_css_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<CssDeclaration> css_declarations(std::string_view style) {
  std::vector<CssDeclaration> out;
  while (true) {
    const std::size_t semicolon = style.find(';');
    const std::string_view piece = style.substr(0, semicolon);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      out.push_back({trim_css_white_space(piece.substr(0, colon)),
                     trim_css_white_space(piece.substr(colon + 1))});
    }
    if (semicolon == std::string_view::npos) return out;
    style.remove_prefix(semicolon + 1);
  }
}

std::string_view without_important(std::string_view value) {
  const std::string_view trimmed = trim_css_white_space(value);
  constexpr std::string_view kImportant = "important";
  if (trimmed.size() < kImportant.size() + 1) return value;
  if (!equals_ignoring_ascii_case(trimmed.substr(trimmed.size() - kImportant.size()), kImportant)) {
    return value;
  }
  const std::string_view before =
      trim_css_white_space(trimmed.substr(0, trimmed.size() - kImportant.size()));
  if (!before.ends_with('!')) return value;
  return trim_css_white_space(before.substr(0, before.size() - 1));
}

std::optional<CssUrl> read_css_url(std::string_view text) {
  if (!text.starts_with("url(")) return std::nullopt;
  Reader reader(text.substr(4));
  reader.skip_white_space();
  std::optional<std::string> url;
  if (!reader.at_end() && (reader.peek() == '"' || reader.peek() == '\'')) {
    // A function whose only argument is a string.
    const char quote = reader.peek();
    reader.advance();
    url = reader.consume_string(quote);
    if (!url) return std::nullopt;
    reader.skip_white_space();
    if (reader.at_end() || reader.peek() != ')') return std::nullopt;
    reader.advance();
  } else {
    url = reader.consume_unquoted_url();
    if (!url) return std::nullopt;
  }
  return CssUrl{std::move(*url), reader.rest()};
}

std::string css_string_token(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\{:x} ", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> local_url_reference(std::string_view value, UrlFollowedBy after) {
  std::optional<CssUrl> url = read_css_url(trim_css_white_space(value));
  if (!url || !url->url.starts_with('#')) return std::nullopt;
  Reader rest(url->rest);
  rest.skip_white_space();
  if (!rest.at_end()) {
    if (after != UrlFollowedBy::PaintFallback || !rest.skip_fallback()) return std::nullopt;
    rest.skip_white_space();
    if (!rest.at_end()) return std::nullopt;
  }
  return url->url.substr(1);
}

}  // namespace pendravel::svg
