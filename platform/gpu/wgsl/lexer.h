#pragma once

// Tokens of WGSL text, each with its 1-based line and byte column.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pendravel::platform::gpu::wgsl {

struct SourcePos {
  int line = 1;
  int column = 1;
};

// "line:column: message", the one form every error of this front end takes.
std::string error_at(SourcePos pos, std::string_view message);

enum class TokenKind {
  Identifier,
  IntLiteral,    // value in int_value; suffix in text's last character ('i', 'u') if any
  FloatLiteral,  // value in float_value; 'f' suffix if any
  Symbol,        // punctuation and operators, text holds it
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // the token's bytes as written
  SourcePos pos;
  SourcePos end;  // just past the token's last byte
  std::int64_t int_value = 0;
  double float_value = 0;
  char suffix = 0;  // 'i', 'u', 'f' or 0
};

// WGSL's keywords (`fn`, `let`, `struct`, ...) and its reserved words (`from`, `type`, `new`, ...):
// neither may be used as a name.
bool is_keyword(std::string_view word);
bool is_reserved_word(std::string_view word);

// Splits the text into tokens, dropping white space and comments (block comments nest, as in
// WGSL). The last token is End. Fails on a byte that starts no token, an unterminated block
// comment, or a malformed or out-of-range number.
Result<std::vector<Token>> tokenize(std::string_view source);

}  // namespace pendravel::platform::gpu::wgsl
