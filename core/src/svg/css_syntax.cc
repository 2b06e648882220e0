#include "svg/css_syntax.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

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

// §4.2 "name-start code point".
bool is_name_start_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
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

  // §4.3.2: a comment from "/*" through "*/", or to the end when it is not closed.
  bool skip_comment() {
    if (!(peek() == '/' && peek(1) == '*' && has(1))) return false;
    const std::size_t end = text_.find("*/", pos_ + 2);
    pos_ = end == std::string_view::npos ? text_.size() : end + 2;
    return true;
  }

  void skip_white_space_and_comments() {
    while (!at_end()) {
      if (is_css_white_space(peek())) {
        advance();
      } else if (!skip_comment()) {
        return;
      }
    }
  }

  // §4.3.10, at the current position (ahead characters on).
  bool starts_identifier(std::size_t ahead = 0) const {
    const char c = peek(ahead);
    if (!has(ahead)) return false;
    if (c == '-') {
      const char next = peek(ahead + 1);
      return has(ahead + 1) && (is_name_start_code_point(next) || next == '-' ||
                                (next == '\\' && !(has(ahead + 2) && is_newline(peek(ahead + 2)))));
    }
    if (is_name_start_code_point(c)) return true;
    return c == '\\' && !(has(ahead + 1) && is_newline(peek(ahead + 1)));
  }

  // §4.3.10 "starts with a number".
  bool starts_number() const {
    if (at_end()) return false;
    std::size_t i = 0;
    if (peek() == '+' || peek() == '-') i = 1;
    if (has(i) && is_digit(peek(i))) return true;
    return has(i + 1) && peek(i) == '.' && is_digit(peek(i + 1));
  }

  // §4.3.12, where starts_number holds: the sign, digits, a fraction and an exponent. A value
  // beyond the range of a double is ±infinity (CSS clamps it, librsvg's single precision
  // overflows sooner).
  double consume_number() {
    const bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') advance();
    const std::size_t digits_begin = pos_;
    while (!at_end() && is_digit(peek())) advance();
    if (peek() == '.' && has(1) && is_digit(peek(1))) {
      advance();
      while (!at_end() && is_digit(peek())) advance();
    }
    if ((peek() == 'e' || peek() == 'E') && has(1)) {
      const std::size_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
      if (has(1 + sign) && is_digit(peek(1 + sign))) {
        advance(1 + sign);
        while (!at_end() && is_digit(peek())) advance();
      }
    }
    // from_chars takes no '+', and its own sign is left to the end.
    const char* first = text_.data() + digits_begin;
    const char* last = text_.data() + pos_;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
      // Too large or too small: which one, the exponent says.
      const std::string_view written(first, static_cast<std::size_t>(last - first));
      const std::size_t e = written.find_first_of("eE");
      const bool tiny =
          e != std::string_view::npos && written.size() > e + 1 && written[e + 1] == '-';
      value = tiny ? 0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != last) {
      value = 0;  // cannot happen for the text taken above
    }
    return negative ? -value : value;
  }

  // §4.3.11, where starts_identifier holds: name code points and escapes.
  std::string consume_name() {
    std::string out;
    while (!at_end()) {
      if (is_name_code_point(peek())) {
        out += peek();
        advance();
      } else if (starts_valid_escape()) {
        advance();
        consume_escape(out);
      } else {
        break;
      }
    }
    return out;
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

namespace {

// Steps through text outside its comments (§4.3.2; an unclosed one runs to the end) by units
// the splitting of declarations must not look into: a string from its quote to its closing
// quote (or the line break or end that makes it a bad string), an escape (a backslash and the
// character after it), or else one character. visit(begin, end) is called for each unit with
// its bytes [begin, end); it returns false to stop.
template <class Visit>
void for_each_unit(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    std::size_t end = i + 1;
    if (c == '"' || c == '\'') {
      while (end < text.size() && text[end] != c && !is_newline(text[end])) {
        end += text[end] == '\\' ? 2 : 1;
      }
      end = std::min(end < text.size() && text[end] == c ? end + 1 : end, text.size());
    } else if (c == '\\') {
      end = std::min(i + 2, text.size());
    }
    if (!visit(i, end)) return;
    i = end;
  }
}

}  // namespace

std::string_view trim_css_white_space_and_comments(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = text.size();
  for_each_unit(text, [&](std::size_t unit_begin, std::size_t unit_end) {
    if (unit_end == unit_begin + 1 && is_css_white_space(text[unit_begin])) return true;
    if (begin == text.size()) begin = unit_begin;
    end = unit_end;
    return true;
  });
  return text.substr(begin, end - begin);
}

std::vector<CssDeclaration> css_declarations(std::string_view style) {
  std::vector<CssDeclaration> out;
  std::size_t piece_begin = 0;
  std::size_t colon = std::string_view::npos;
  auto finish = [&](std::size_t piece_end) {
    if (colon != std::string_view::npos) {
      out.push_back(
          {trim_css_white_space_and_comments(style.substr(piece_begin, colon - piece_begin)),
           trim_css_white_space_and_comments(style.substr(colon + 1, piece_end - colon - 1))});
    }
    piece_begin = piece_end + 1;
    colon = std::string_view::npos;
  };
  for_each_unit(style, [&](std::size_t begin, std::size_t end) {
    if (end == begin + 1 && style[begin] == ';') finish(begin);
    if (end == begin + 1 && style[begin] == ':' && colon == std::string_view::npos) colon = begin;
    return true;
  });
  finish(style.size());
  return out;
}

std::vector<std::string_view> css_declaration_blocks(std::string_view sheet) {
  std::vector<std::string_view> blocks;
  std::size_t open = std::string_view::npos;
  for_each_unit(sheet, [&](std::size_t begin, std::size_t end) {
    if (end != begin + 1) return true;
    if (sheet[begin] == '{') open = end;
    if (sheet[begin] == '}' && open != std::string_view::npos) {
      blocks.push_back(sheet.substr(open, begin - open));
      open = std::string_view::npos;
    }
    return true;
  });
  if (open != std::string_view::npos) blocks.push_back(sheet.substr(open));
  return blocks;
}

bool css_name_is(std::string_view text, std::string_view lower_name) {
  const std::vector<CssToken> tokens = css_tokens(text);
  return tokens.size() == 1 && tokens[0].kind == CssToken::Kind::Ident &&
         tokens[0].text == lower_name;
}

std::vector<CssToken> css_tokens(std::string_view value) {
  std::vector<CssToken> out;
  Reader reader(value);
  while (true) {
    reader.skip_white_space_and_comments();
    if (reader.at_end()) return out;
    CssToken token;
    const char c = reader.peek();
    if (reader.starts_number()) {
      token.number = reader.consume_number();
      if (reader.starts_identifier()) {
        token.kind = CssToken::Kind::Dimension;
        token.text = reader.consume_name();
        lower_ascii(token.text);
      } else if (reader.peek() == '%' && !reader.at_end()) {
        reader.advance();
        token.kind = CssToken::Kind::Percentage;
      } else {
        token.kind = CssToken::Kind::Number;
      }
    } else if (reader.starts_identifier()) {
      token.text = reader.consume_name();
      lower_ascii(token.text);
      if (reader.peek() == '(' && !reader.at_end()) {
        // A function's name (url( included); its arguments follow as tokens of their own.
        reader.advance();
        token.kind = CssToken::Kind::Other;
      } else {
        token.kind = CssToken::Kind::Ident;
      }
    } else if (c == '"' || c == '\'') {
      reader.advance();
      (void)reader.consume_string(c);
      // A bad string ends at its line break, which the next round skips as white space.
      token.kind = CssToken::Kind::Other;
    } else if (c == '#' && reader.has(1) &&
               (is_name_code_point(reader.peek(1)) || reader.starts_identifier(1))) {
      reader.advance();
      (void)reader.consume_name();
      token.kind = CssToken::Kind::Other;
    } else {
      reader.advance();
      token.kind = CssToken::Kind::Delim;
      token.text = std::string(1, c);
    }
    out.push_back(std::move(token));
  }
}

std::vector<CssToken> without_important(std::vector<CssToken> tokens) {
  const std::size_t n = tokens.size();
  if (n >= 2 && tokens[n - 2].kind == CssToken::Kind::Delim && tokens[n - 2].text == "!" &&
      tokens[n - 1].kind == CssToken::Kind::Ident && tokens[n - 1].text == "important") {
    tokens.resize(n - 2);
  }
  return tokens;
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
