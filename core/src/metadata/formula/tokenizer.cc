#include "metadata/formula/tokenizer.h"

#include <fmt/format.h>

#include "metadata/formula/errors.h"
#include "metadata/formula/number_text.h"
#include "unicode.h"

namespace pendravel::formula {

namespace {

enum class ItemKind : std::uint8_t {
  Blank,
  Operator,
  LeftParen,
  RightParen,
  Comma,
  Semicolon,
  Word,
  Text,
};

// An item of the first pass: `chars` is the item as written (for messages and words), `text`
// the value of a text literal.
struct Item {
  ItemKind kind;
  std::string_view chars;
  std::string text;
};

bool is_operator_char(char c) {
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '^':
    case '=':
    case '!':
    case '<':
    case '>':
    case '&':
    case '|':
      return true;
    default:
      return false;
  }
}

Result<std::vector<Item>> split_items(std::string_view text) {
  std::vector<Item> items;
  items.reserve(text.size() / 2 + 1);
  const std::size_t n = text.size();
  std::size_t i = 0;
  // The end of the last word item, so that adjacent word characters join it.
  std::size_t word_end = std::string_view::npos;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      std::string value;
      std::size_t j = i + 1;
      while (true) {
        if (j >= n) return failure("Found an unmatched double quote '\"'");
        const char ch = text[j];
        if (ch == '"') break;
        if (ch == '\\') {
          if (j + 1 >= n) return failure("Illegal escape sequence: \\");
          const char next = text[j + 1];
          if (next != '"' && next != '\\') {
            std::size_t length = 1;
            decode_utf8(text, j + 1, length);
            return failure(
                fmt::format("Illegal escape sequence: \\{}", text.substr(j + 1, length)));
          }
          value += next;
          j += 2;
          continue;
        }
        value += ch;
        ++j;
      }
      items.push_back({ItemKind::Text, text.substr(i, j + 1 - i), std::move(value)});
      i = j + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return custom_failure("unmatched inline comment");
      // A comment separates what stands on either side of it, as a blank does.
      items.push_back({ItemKind::Blank, text.substr(i, close + 2 - i), {}});
      i = close + 2;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) end = n;
      items.push_back({ItemKind::Blank, text.substr(i, end - i), {}});
      i = end;
      continue;
    }
    ItemKind kind = ItemKind::Word;
    switch (c) {
      case '(':
        kind = ItemKind::LeftParen;
        break;
      case ')':
        kind = ItemKind::RightParen;
        break;
      case ',':
        kind = ItemKind::Comma;
        break;
      case ';':
        kind = ItemKind::Semicolon;
        break;
      default:
        if (is_operator_char(c)) kind = ItemKind::Operator;
    }
    if (kind != ItemKind::Word) {
      items.push_back({kind, text.substr(i, 1), {}});
      ++i;
      continue;
    }
    std::size_t length = 1;
    const char32_t code = decode_utf8(text, i, length);
    if (is_white_space(code)) {
      items.push_back({ItemKind::Blank, text.substr(i, length), {}});
    } else if (word_end == i && !items.empty() && items.back().kind == ItemKind::Word) {
      Item& word = items.back();
      word.chars = std::string_view(word.chars.data(), word.chars.size() + length);
      word_end = i + length;
    } else {
      items.push_back({ItemKind::Word, text.substr(i, length), {}});
      word_end = i + length;
    }
    i += length;
  }
  return items;
}

bool is_operator(const std::vector<Item>& items, std::size_t i, char c) {
  return i < items.size() && items[i].kind == ItemKind::Operator && items[i].chars[0] == c;
}

Token make(TokenKind kind) {
  Token token;
  token.kind = kind;
  return token;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text) {
  const std::vector<Item> items = PENDRAVEL_TRY(split_items(text));
  std::vector<Token> tokens;
  tokens.reserve(items.size());
  std::size_t i = 0;
  while (i < items.size()) {
    const Item& item = items[i];
    switch (item.kind) {
      case ItemKind::Blank:
        ++i;
        continue;
      case ItemKind::LeftParen:
        tokens.push_back(make(TokenKind::LeftParen));
        ++i;
        continue;
      case ItemKind::RightParen:
        tokens.push_back(make(TokenKind::RightParen));
        ++i;
        continue;
      case ItemKind::Comma:
        tokens.push_back(make(TokenKind::Comma));
        ++i;
        continue;
      case ItemKind::Semicolon:
        tokens.push_back(make(TokenKind::Semicolon));
        ++i;
        continue;
      case ItemKind::Text: {
        Token token = make(TokenKind::String);
        token.text = item.text;
        tokens.push_back(std::move(token));
        ++i;
        continue;
      }
      case ItemKind::Operator: {
        const char c = item.chars[0];
        const bool then_equals = is_operator(items, i + 1, '=');
        auto one_or_assign = [&](TokenKind single, TokenKind with_equals) {
          tokens.push_back(make(then_equals ? with_equals : single));
          i += then_equals ? 2 : 1;
        };
        switch (c) {
          case '+':
            one_or_assign(TokenKind::Plus, TokenKind::PlusAssign);
            break;
          case '-':
            one_or_assign(TokenKind::Minus, TokenKind::MinusAssign);
            break;
          case '*':
            one_or_assign(TokenKind::Star, TokenKind::StarAssign);
            break;
          case '/':
            one_or_assign(TokenKind::Slash, TokenKind::SlashAssign);
            break;
          case '%':
            one_or_assign(TokenKind::Percent, TokenKind::PercentAssign);
            break;
          case '^':
            one_or_assign(TokenKind::Hat, TokenKind::HatAssign);
            break;
          case '=':
            one_or_assign(TokenKind::Assign, TokenKind::Eq);
            break;
          case '!':
            one_or_assign(TokenKind::Not, TokenKind::Neq);
            break;
          case '<':
            one_or_assign(TokenKind::Lt, TokenKind::Leq);
            break;
          case '>':
            one_or_assign(TokenKind::Gt, TokenKind::Geq);
            break;
          default: {  // '&' or '|'
            if (is_operator(items, i + 1, c)) {
              const bool assign = is_operator(items, i + 2, '=');
              if (c == '&') {
                tokens.push_back(make(assign ? TokenKind::AndAssign : TokenKind::And));
              } else {
                tokens.push_back(make(assign ? TokenKind::OrAssign : TokenKind::Or));
              }
              i += assign ? 3 : 2;
            } else if (i + 1 < items.size()) {
              return failure(
                  fmt::format("Found a partial token '{}' that should not be followed by '{}'.",
                              item.chars, items[i + 1].chars));
            } else {
              return failure(fmt::format(
                  "Found a partial token '{}' that should be followed by another partial token.",
                  item.chars));
            }
          }
        }
        continue;
      }
      case ItemKind::Word:
        break;
    }

    const std::string_view word = item.chars;
    if (auto n = parse_int_literal(word)) {
      Token token = make(TokenKind::Int);
      token.int_value = *n;
      tokens.push_back(std::move(token));
      ++i;
    } else if (auto x = parse_float_text(word)) {
      Token token = make(TokenKind::Float);
      token.float_value = *x;
      tokens.push_back(std::move(token));
      ++i;
    } else if (word == "true" || word == "false") {
      Token token = make(TokenKind::Boolean);
      token.bool_value = word == "true";
      tokens.push_back(std::move(token));
      ++i;
    } else if ((is_operator(items, i + 1, '+') || is_operator(items, i + 1, '-')) &&
               i + 2 < items.size() && items[i + 2].kind == ItemKind::Word &&
               parse_float_text(std::string(word) + std::string(items[i + 1].chars) +
                                std::string(items[i + 2].chars))) {
      Token token = make(TokenKind::Float);
      token.float_value = *parse_float_text(std::string(word) + std::string(items[i + 1].chars) +
                                            std::string(items[i + 2].chars));
      tokens.push_back(std::move(token));
      i += 3;
    } else {
      Token token = make(TokenKind::Identifier);
      token.text = std::string(word);
      tokens.push_back(std::move(token));
      ++i;
    }
  }
  return tokens;
}

}  // namespace pendravel::formula
