/*
 * Turns formula text into a TokenList in two passes. ItemReader cuts the text into items (blank
 * runs, one-character operators and punctuation, words, text literals) and drops comments.
 * tokenize pulls those items through a four-slot ring, joins an operator with a following '=' or a
 * doubled '&' or '|', and sorts each word into an int, float, boolean, signed-exponent float or
 * identifier. Names and literal texts go into TokenList::texts, and each token keeps the index of
 * its text.
 */
#include "metadata/formula/tokenizer.h"

#include <fmt/format.h>

#include <array>

#include "metadata/formula/errors.h"
#include "metadata/formula/number_text.h"
#include "base/unicode.h"

namespace pendravel::formula {

namespace {

// Blank stands for a whole run of white space, and Word for a run of characters that are neither
// blank nor one of the single-character items.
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

// An item of the first pass: `chars` is the item as written (for words and messages; the
// first character of a run of blanks), `text` the value of a text literal.
struct Item {
  ItemKind kind = ItemKind::Blank;
  std::string_view chars;
  std::string text;
};

// These are the twelve characters that begin an operator. Each one becomes its own one-character
// item, and pairs such as "<=" or "&&" are joined only in the second pass.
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

// Characters that always form an item on their own (a '"' opens a text literal), so they end any
// word or blank run before them.
bool is_single_item(char c) {
  return c == '(' || c == ')' || c == ',' || c == ';' || c == '"' || is_operator_char(c);
}

// The first pass, read lazily: the second pass looks at most three items ahead, so only those
// are ever held, however long the text.
class ItemReader {
 public:
  // The reader holds a view: the text must outlive it, and every Item's chars points into that
  // text.
  explicit ItemReader(std::string_view text) : text_(text) {}

  // The item `ahead` places after the current one, or nullptr past the end.
  Result<const Item*> peek(std::size_t ahead) {
    // The ring is filled up to slot `ahead`. Callers never ask for more than two ahead, so at most
    // three of the four slots are live, and a pointer from an earlier peek stays valid until
    // advance.
    while (count_ <= ahead) {
      // read_item writes straight into the next free slot, and any failure of the first pass
      // leaves through peek.
      const bool more = PENDRAVEL_TRY(read_item(buffer_[(first_ + count_) % kSize]));
      // count_ is left as it is at the end of the text, so a later peek reads again and gets false
      // again.
      if (!more) return nullptr;
      ++count_;
    }
    return &buffer_[(first_ + ahead) % kSize];
  }

  // Only items already peeked may be consumed: tokenize advances by 2 or 3 only after peek(1) or
  // peek(2) returned a non-null item.
  void advance(std::size_t items) {
    first_ = (first_ + items) % kSize;
    count_ -= items;
  }

  // Reads to the end; the first failure of the first pass, if any.
  Result<void> drain() {
    while (true) {
      Item scratch;
      // Reading resumes at pos_, past the buffered items, which were all read without failure.
      // Each further item lands in scratch and is discarded.
      if (!PENDRAVEL_TRY(read_item(scratch))) return {};
    }
  }

 private:
  // One slot more than the three items the second pass can look at.
  static constexpr std::size_t kSize = 4;

  // Returns false at the end of the text and true after filling `item`. It fails on an unclosed
  // block comment, an unclosed text literal or an escape other than \" or \\.
  Result<bool> read_item(Item& item) {
    const std::size_t n = text_.size();
    // Comments are dropped: they end a word, but leave no item behind.
    while (pos_ + 1 < n && text_[pos_] == '/' &&
           (text_[pos_ + 1] == '*' || text_[pos_ + 1] == '/')) {
      // A block comment must be closed. A line comment stops before the line feed, which is then
      // read as a blank. The loop also drops comments that follow each other directly.
      if (text_[pos_ + 1] == '*') {
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return custom_failure("unmatched inline comment");
        pos_ = close + 2;
      } else {
        const std::size_t end = text_.find('\n', pos_ + 2);
        pos_ = end == std::string_view::npos ? n : end;
      }
    }
    if (pos_ >= n) return false;
    // The slot is reused from the ring and only text literals set `text`, so the previous
    // literal's text must be cleared here.
    item.text.clear();
    const std::size_t start = pos_;
    const char c = text_[pos_];
    // The literal ends at the first quote not escaped. Example: the six bytes "a\"b" give text
    // a"b, and chars keeps both quotes.
    if (c == '"') {
      std::size_t j = pos_ + 1;
      while (true) {
        if (j >= n) return failure("Found an unmatched double quote '\"'");
        const char ch = text_[j];
        if (ch == '"') break;
        if (ch == '\\') {
          if (j + 1 >= n) return failure("Illegal escape sequence: \\");
          const char next = text_[j + 1];
          if (next != '"' && next != '\\') {
            std::size_t length = 1;
            // The whole UTF-8 character after the backslash is decoded, so the message shows a
            // multi-byte character complete rather than cut.
            decode_utf8(text_, j + 1, length);
            return failure(
                fmt::format("Illegal escape sequence: \\{}", text_.substr(j + 1, length)));
          }
          item.text += next;
          j += 2;
          continue;
        }
        item.text += ch;
        ++j;
      }
      item.kind = ItemKind::Text;
      pos_ = j + 1;
      item.chars = text_.substr(start, pos_ - start);
      return true;
    }
    if (is_single_item(c)) {
      switch (c) {
        case '(':
          item.kind = ItemKind::LeftParen;
          break;
        case ')':
          item.kind = ItemKind::RightParen;
          break;
        case ',':
          item.kind = ItemKind::Comma;
          break;
        case ';':
          item.kind = ItemKind::Semicolon;
          break;
        default:
          item.kind = ItemKind::Operator;
      }
      ++pos_;
      item.chars = text_.substr(start, 1);
      return true;
    }
    // A run of blanks, or a word: consecutive characters that are none of the above.
    std::size_t length = 1;
    // The first character decides whether this is a blank run or a word. The loop extends it over
    // characters of the same kind and stops at any single-item character. Example: "ab c+" gives
    // Word "ab", Blank, Word "c", and then '+' comes on the next call.
    const bool blank = is_white_space(decode_utf8(text_, pos_, length));
    item.kind = blank ? ItemKind::Blank : ItemKind::Word;
    item.chars = text_.substr(start, length);
    pos_ += length;
    while (pos_ < n && !is_single_item(text_[pos_])) {
      std::size_t next_length = 1;
      if (is_white_space(decode_utf8(text_, pos_, next_length)) != blank) break;
      pos_ += next_length;
    }
    // A blank run keeps only its first character in chars, and that is what a partial-token
    // message shows for a following blank.
    if (!blank) item.chars = text_.substr(start, pos_ - start);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<Item, kSize> buffer_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// Null-safe, so a peek past the end simply fails to match.
bool is_operator(const Item* item, char c) {
  return item && item->kind == ItemKind::Operator && item->chars[0] == c;
}

Token make(TokenKind kind) {
  Token token;
  token.kind = kind;
  return token;
}

// '=' followed by '=' is the comparison Eq and "!=" is Neq, while a lone '=' is Assign. '&' and
// '|' never get here, so the default case is only ever '>'.
TokenKind single_or_assign(char c, bool with_equals) {
  switch (c) {
    case '+':
      return with_equals ? TokenKind::PlusAssign : TokenKind::Plus;
    case '-':
      return with_equals ? TokenKind::MinusAssign : TokenKind::Minus;
    case '*':
      return with_equals ? TokenKind::StarAssign : TokenKind::Star;
    case '/':
      return with_equals ? TokenKind::SlashAssign : TokenKind::Slash;
    case '%':
      return with_equals ? TokenKind::PercentAssign : TokenKind::Percent;
    case '^':
      return with_equals ? TokenKind::HatAssign : TokenKind::Hat;
    case '=':
      return with_equals ? TokenKind::Eq : TokenKind::Assign;
    case '!':
      return with_equals ? TokenKind::Neq : TokenKind::Not;
    case '<':
      return with_equals ? TokenKind::Leq : TokenKind::Lt;
    default:
      return with_equals ? TokenKind::Geq : TokenKind::Gt;
  }
}

// A word directly followed by '+' or '-' and a further word may be one float with a signed
// exponent: "1e" "-" "3".
std::optional<double> signed_exponent_float(const Item& word, const Item* sign, const Item* rest) {
  // Only an item directly after the word counts. In "1e - 3" the next item is a Blank, so this
  // returns nullopt and "1e" becomes an identifier.
  if (!(is_operator(sign, '+') || is_operator(sign, '-'))) return std::nullopt;
  if (!rest || rest->kind != ItemKind::Word) return std::nullopt;
  std::string joined(word.chars);
  joined += sign->chars;
  joined += rest->chars;
  // If parse_f64 rejects the joined text, the word becomes an identifier and the sign is read as
  // an operator on a later turn.
  return parse_f64(joined);
}

}  // namespace

Result<TokenList> tokenize(std::string_view text) {
  ItemReader reader(text);
  TokenList list;
  while (true) {
    // A nullptr here means the whole text was read without a first-pass failure.
    const Item* item = PENDRAVEL_TRY(reader.peek(0));
    if (!item) break;
    switch (item->kind) {
      case ItemKind::Blank:
        reader.advance(1);
        continue;
      case ItemKind::LeftParen:
        list.tokens.push_back(make(TokenKind::LeftParen));
        reader.advance(1);
        continue;
      case ItemKind::RightParen:
        list.tokens.push_back(make(TokenKind::RightParen));
        reader.advance(1);
        continue;
      case ItemKind::Comma:
        list.tokens.push_back(make(TokenKind::Comma));
        reader.advance(1);
        continue;
      case ItemKind::Semicolon:
        list.tokens.push_back(make(TokenKind::Semicolon));
        reader.advance(1);
        continue;
      case ItemKind::Text: {
        Token token = make(TokenKind::String);
        // The token keeps only the index. The unquoted, unescaped text is stored in list.texts.
        token.text = static_cast<std::uint32_t>(list.texts.size());
        list.texts.push_back(item->text);
        list.tokens.push_back(token);
        reader.advance(1);
        continue;
      }
      case ItemKind::Operator: {
        const char c = item->chars[0];
        // Any of these operators can take a directly following '=': "<=" gives Leq and "+=" gives
        // PlusAssign. In "= =" a blank separates the two, so they stay Assign and Assign.
        const Item* next = PENDRAVEL_TRY(reader.peek(1));
        if (c != '&' && c != '|') {
          const bool with_equals = is_operator(next, '=');
          list.tokens.push_back(make(single_or_assign(c, with_equals)));
          reader.advance(with_equals ? 2 : 1);
          continue;
        }
        // Example: "&&" gives And and "&&=" gives AndAssign, so up to three items are consumed.
        if (is_operator(next, c)) {
          const bool assign = is_operator(PENDRAVEL_TRY(reader.peek(2)), '=');
          const TokenKind kind = c == '&' ? (assign ? TokenKind::AndAssign : TokenKind::And)
                                          : (assign ? TokenKind::OrAssign : TokenKind::Or);
          list.tokens.push_back(make(kind));
          reader.advance(assign ? 3 : 2);
          continue;
        }
        // The first pass runs over the whole text before the second: a failure of the first
        // pass further on is the one to report.
        const std::string message =
            next ? fmt::format("Found a partial token '{}' that should not be followed by '{}'.",
                               item->chars, next->chars)
                 : fmt::format(
                       "Found a partial token '{}' that should be followed by another partial "
                       "token.",
                       item->chars);
        PENDRAVEL_TRY_VOID(reader.drain());
        return failure(message);
      }
      case ItemKind::Word:
        break;
    }

    // Int is tried before float, so "12" becomes an Int token. The signed-exponent join is tried
    // last, so it applies only to words that are no literal by themselves.
    const std::string_view word = item->chars;
    if (auto n = parse_int_literal(word)) {
      Token token = make(TokenKind::Int);
      token.int_value = *n;
      list.tokens.push_back(token);
      reader.advance(1);
    } else if (auto x = parse_f64(word)) {
      Token token = make(TokenKind::Float);
      token.float_value = *x;
      list.tokens.push_back(token);
      reader.advance(1);
    } else if (word == "true" || word == "false") {
      Token token = make(TokenKind::Boolean);
      token.bool_value = word == "true";
      list.tokens.push_back(token);
      reader.advance(1);
    } else if (auto y = signed_exponent_float(*item, PENDRAVEL_TRY(reader.peek(1)),
                                              PENDRAVEL_TRY(reader.peek(2)))) {
      Token token = make(TokenKind::Float);
      token.float_value = *y;
      list.tokens.push_back(token);
      // The word, the sign and the exponent word.
      reader.advance(3);
    } else {
      Token token = make(TokenKind::Identifier);
      token.text = static_cast<std::uint32_t>(list.texts.size());
      list.texts.emplace_back(word);
      list.tokens.push_back(token);
      reader.advance(1);
    }
  }
  return list;
}

}  // namespace pendravel::formula
