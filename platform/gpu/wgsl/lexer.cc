/*
 * Turns WGSL source into a vector of tokens in one forward pass. run() repeatedly skips white
 * space and comments, then classifies the next byte as the start of a word, a number or a symbol,
 * and appends a token with its copied text and its start and end positions. Every cursor move goes
 * through advance(), so the byte offset and the 1-based line and byte column never drift apart.
 * Number scanning, suffixes and range checks live in number(). The keyword and reserved-word sets
 * are only exposed as lookups: run() itself emits every word as an Identifier.
 */
#include "platform/gpu/wgsl/lexer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace pendravel::platform::gpu::wgsl {

std::string error_at(SourcePos pos, std::string_view message) {
  return fmt::format("{}:{}: {}", pos.line, pos.column, message);
}

namespace {

// WGSL § Keyword summary.
const std::set<std::string, std::less<>> kKeywords = {
    "alias",   "break",      "case",    "const", "const_assert", "continue", "continuing",
    "default", "diagnostic", "discard", "else",  "enable",       "false",    "fn",
    "for",     "if",         "let",     "loop",  "override",     "requires", "return",
    "struct",  "switch",     "true",    "var",   "while"};

// WGSL § Reserved words: names kept for the language's future use. Its recent editions differ
// by a few words (binding_array in one, non_coherent and noncoherent in another); all of them are
// refused here, so that a shader this front end accepts is valid under either.
// clang-format off
const std::set<std::string, std::less<>> kReservedWords = {
    "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment",
    "async", "attribute", "auto", "await", "become", "binding_array", "cast", "catch", "class",
    "co_await", "co_return", "co_yield", "coherent", "column_major", "common", "compile",
    "compile_fragment", "concept", "const_cast", "consteval", "constexpr", "constinit", "crate",
    "debugger", "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast",
    "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter",
    "final", "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp",
    "impl", "implements", "import", "inline", "instanceof", "interface", "layout", "lowp",
    "macro", "macro_rules", "match", "mediump", "meta", "mod", "module", "move", "mut",
    "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation",
    "non_coherent", "noncoherent", "noperspective", "null", "nullptr", "of", "operator",
    "package", "packoffset", "partition", "pass", "patch", "pixelfragment", "precise",
    "precision", "premerge", "priv", "protected", "pub", "public", "readonly", "ref",
    "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self",
    "set", "shared", "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast",
    "std", "subroutine", "super", "target", "template", "this", "thread_local", "throw",
    "trait", "try", "type", "typedef", "typeid", "typename", "typeof", "union", "unless",
    "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual", "volatile", "wgsl",
    "where", "with", "writeonly", "yield"};
// clang-format on

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Longest first, so that a prefix never wins over the operator it starts.
constexpr std::string_view kSymbols[] = {
    ">>=", "<<=", "->", "&&", "||", "==", "!=", ">=", "<=", "<<", ">>", "++", "--", "+=", "-=",
    "*=",  "/=",  "%=", "&=", "|=", "^=", "&",  "|",  "^",  "~",  "!",  "=",  "<",  ">",  "+",
    "-",   "*",   "/",  "%",  "(",  ")",  "[",  "]",  "{",  "}",  ",",  ";",  ":",  ".",  "@"};

// One instance tokenizes its source once; run() starts from the current cursor and never resets
// it.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  // Blanks are skipped before the position is taken, so pos is the token's first byte. At the end
  // of input, a single End token whose end equals its pos is appended and the vector is returned.
  Result<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      PENDRAVEL_TRY_VOID(skip_blank());
      Token token;
      token.pos = here();
      if (at_ >= src_.size()) {
        token.kind = TokenKind::End;
        token.end = token.pos;
        tokens.push_back(std::move(token));
        return tokens;
      }
      char c = src_[at_];
      std::size_t start = at_;
      if (is_ident_start(c)) {
        while (at_ < src_.size() && is_ident_char(src_[at_])) advance();
        token.kind = TokenKind::Identifier;
      } else if (is_digit(c) || (c == '.' && at_ + 1 < src_.size() && is_digit(src_[at_ + 1]))) {
        PENDRAVEL_TRY_VOID(number(token));
      } else {
        bool found = false;
        for (std::string_view symbol : kSymbols) {
          // substr near the end of input returns a shorter view, so the comparison just fails. For
          // ">>x", ">>=" fails and ">>" matches before ">" is tried.
          if (symbol[0] == c && src_.substr(at_, symbol.size()) == symbol) {
            for (std::size_t i = 0; i < symbol.size(); ++i) advance();
            found = true;
            break;
          }
        }
        if (!found) {
          // Printable ASCII other than space is quoted as a character; control bytes and bytes of
          // 0x80 and above are shown in hex, e.g. 0x80.
          unsigned byte = static_cast<unsigned char>(c);
          if (byte >= 0x21 && byte < 0x7f) {
            return fail(error_at(token.pos, fmt::format("unexpected character '{}'", c)));
          }
          return fail(error_at(token.pos, fmt::format("unexpected byte 0x{:02x}", byte)));
        }
        token.kind = TokenKind::Symbol;
      }
      // Taken after scanning, so a number's text includes its suffix, e.g. "7u".
      token.text = std::string(src_.substr(start, at_ - start));
      token.end = here();
      tokens.push_back(std::move(token));
    }
  }

 private:
  SourcePos here() const { return {line_, column_}; }

  // Callers must ensure at_ is inside the source. A '\n' starts a new line at column 1; '\r' and
  // each byte of a multibyte character count as one column.
  void advance() {
    if (src_[at_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++at_;
  }

  // Loops because white space and comments may alternate. A line comment stops before its '\n',
  // which the next pass consumes as white space.
  Result<void> skip_blank() {
    while (at_ < src_.size()) {
      char c = src_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        advance();
      } else if (src_.substr(at_, 2) == "//") {
        while (at_ < src_.size() && src_[at_] != '\n') advance();
      } else if (src_.substr(at_, 2) == "/*") {
        SourcePos start = here();
        int depth = 0;
        do {
          // Reported at the comment's opening position, not at the end of input.
          if (at_ >= src_.size()) return fail(error_at(start, "unterminated block comment"));
          if (src_.substr(at_, 2) == "/*") {
            ++depth;
            advance();
            advance();
          } else if (src_.substr(at_, 2) == "*/") {
            --depth;
            advance();
            advance();
          } else {
            advance();
          }
        } while (depth > 0);
      } else {
        break;
      }
    }
    return {};
  }

  // WGSL numbers: decimal and hexadecimal integers with an optional i/u suffix, decimal
  // floats with an optional f suffix. Hexadecimal floats and f16 (h) are not part of the subset.
  Result<void> number(Token& token) {
    SourcePos pos = here();
    std::size_t start = at_;
    bool is_float = false;
    bool hex = false;
    // After the prefix at least one hex digit is required, so a bare "0x" fails.
    if (src_.substr(at_, 2) == "0x" || src_.substr(at_, 2) == "0X") {
      hex = true;
      advance();
      advance();
      if (at_ >= src_.size() || !is_hex_digit(src_[at_])) {
        return fail(error_at(pos, "hexadecimal literal without digits"));
      }
      while (at_ < src_.size() && is_hex_digit(src_[at_])) advance();
      // Rejects forms such as 0x1.8 or 0x1p4 instead of lexing them as several tokens.
      if (at_ < src_.size() && (src_[at_] == '.' || src_[at_] == 'p' || src_[at_] == 'P')) {
        return fail(error_at(pos, "hexadecimal floating-point literals are not supported"));
      }
    } else {
      while (at_ < src_.size() && is_digit(src_[at_])) advance();
      // "1." is a float with no fraction digits.
      if (at_ < src_.size() && src_[at_] == '.') {
        is_float = true;
        advance();
        while (at_ < src_.size() && is_digit(src_[at_])) advance();
      }
      // The exponent joins the number only when digits follow, optionally signed. Otherwise the
      // cursor stays on the 'e', and the check below rejects "1e" as malformed.
      if (at_ < src_.size() && (src_[at_] == 'e' || src_[at_] == 'E')) {
        std::size_t look = at_ + 1;
        if (look < src_.size() && (src_[look] == '+' || src_[look] == '-')) ++look;
        if (look < src_.size() && is_digit(src_[look])) {
          is_float = true;
          while (at_ < look) advance();
          while (at_ < src_.size() && is_digit(src_[at_])) advance();
        }
      }
    }
    // The suffix is excluded, so strtod and strtoll below see only digits, the dot, the exponent
    // and the hex prefix.
    std::string digits(src_.substr(start, at_ - start));
    char suffix = 0;
    // 'h' is consumed only so that it can get its own error below.
    if (at_ < src_.size() &&
        (src_[at_] == 'i' || src_[at_] == 'u' || src_[at_] == 'f' || src_[at_] == 'h')) {
      suffix = src_[at_];
      advance();
    }
    // A letter or digit directly after the number, as in "12abc" or "1uu", is an error rather than
    // the start of a second token.
    if (at_ < src_.size() && is_ident_char(src_[at_])) {
      return fail(error_at(pos, fmt::format("malformed number '{}'", digits + src_[at_])));
    }
    if (suffix == 'h') return fail(error_at(pos, "f16 literals are not supported"));
    if (hex && suffix == 'f') suffix = 0;  // not reachable: 'f' is a hex digit
    // e.g. "1.5u" or "1e3i".
    if (is_float && (suffix == 'i' || suffix == 'u')) {
      return fail(error_at(pos, fmt::format("malformed number '{}{}'", digits, suffix)));
    }
    // "007" is rejected, while "0" alone passes. With an 'f' suffix the digits are read as a
    // decimal float, so "012f" becomes 12.0.
    if (!hex && !is_float && digits.size() > 1 && digits[0] == '0') {
      if (suffix != 'f') {
        return fail(error_at(pos, fmt::format("integer literal '{}' has a leading zero", digits)));
      }
    }
    token.suffix = suffix;
    // "3f" has no dot, but its suffix makes it a float literal.
    if (is_float || suffix == 'f') {
      token.kind = TokenKind::FloatLiteral;
      token.float_value = std::strtod(digits.c_str(), nullptr);
      // An overflowing literal such as 1e400 yields infinity and is refused. One that underflows,
      // such as 1e-400, stays finite and is accepted.
      if (!std::isfinite(token.float_value)) {
        return fail(error_at(pos, fmt::format("floating-point literal '{}' is too large", digits)));
      }
      return {};
    }
    token.kind = TokenKind::IntLiteral;
    // Cleared first, because strtoll sets errno only on failure.
    errno = 0;
    long long value =
        std::strtoll(hex ? digits.c_str() + 2 : digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE) {
      return fail(error_at(pos, fmt::format("integer literal '{}' is too large", digits)));
    }
    token.int_value = value;
    return {};
  }

  // Must outlive the Lexer; tokens copy their text, so they do not refer to it.
  std::string_view src_;
  std::size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

// The transparent comparator std::less<> lets a string_view be looked up without building a
// std::string.
bool is_keyword(std::string_view word) { return kKeywords.count(word) > 0; }
bool is_reserved_word(std::string_view word) { return kReservedWords.count(word) > 0; }

Result<std::vector<Token>> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace pendravel::platform::gpu::wgsl
