#pragma once

// Tokens of the formula language, read from the rewritten text (see rewrite.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pendravel::formula {

enum class TokenKind : std::uint8_t {
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Hat,
  Eq,
  Neq,
  Gt,
  Lt,
  Geq,
  Leq,
  And,
  Or,
  Not,
  LeftParen,
  RightParen,
  Assign,
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  PercentAssign,
  HatAssign,
  AndAssign,
  OrAssign,
  Comma,
  Semicolon,
  Identifier,
  Float,
  Int,
  Boolean,
  String,
};

struct Token {
  TokenKind kind = TokenKind::Plus;
  // Identifier and String: index into TokenList::texts of the name, or of the text without
  // its quotes and escapes.
  std::uint32_t text = 0;
  union {
    std::int64_t int_value = 0;
    double float_value;
    bool bool_value;
  };

  bool is_assignment() const { return kind >= TokenKind::Assign && kind <= TokenKind::OrAssign; }
  bool is_literal() const { return kind >= TokenKind::Float && kind <= TokenKind::String; }
  // A literal, a name or ')': what a '-' after it subtracts from.
  bool ends_value() const {
    return is_literal() || kind == TokenKind::Identifier || kind == TokenKind::RightParen;
  }
  // '(', a literal or a name: what makes a name before it a function.
  bool starts_value() const {
    return is_literal() || kind == TokenKind::Identifier || kind == TokenKind::LeftParen;
  }
};

struct TokenList {
  std::vector<Token> tokens;
  std::vector<std::string> texts;
};

// Splits the rewritten text into tokens: blanks (Unicode White_Space) separate, comments
// (/* */ and // to the line feed) are dropped. Errors are the language's tokenizer messages.
Result<TokenList> tokenize(std::string_view text);

}  // namespace pendravel::formula
