#pragma once

// The pieces of CSS syntax (CSS Syntax Module Level 3) that the drawing's attribute values and
// style declarations are read with, so that every reader of the drawing splits, trims and
// resolves them alike, and as librsvg does (its attribute and style values go through a CSS
// tokenizer too):
//
//   css_declarations("fill: url(#g) ; stroke:#abc")  → {"fill", "url(#g)"}, {"stroke", "#abc"}
//   local_url_reference("url( '#g' )", UrlFollowedBy::Nothing)  → "g"
//
// All functions are pure and work on any thread. Views they return point into their argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendravel::svg {

// CSS white space (§4.2 and the input preprocessing of §3.3): space, tab, line feed, carriage
// return and form feed. No other character is white space in a CSS value, not even U+00A0.
constexpr bool is_css_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text without CSS white space at both ends.
std::string_view trim_css_white_space(std::string_view text);

// The text without CSS white space and comments at both ends (an unclosed comment runs to the
// end of the text, §4.3.2).
std::string_view trim_css_white_space_and_comments(std::string_view text);

// One declaration of a style attribute: both parts trimmed of CSS white space and comments.
struct CssDeclaration {
  std::string_view name;
  std::string_view value;
};

// The declarations of a style attribute's value in order: the text split at every ';' outside
// strings and comments, each piece divided at its first ':' outside them, a piece without ':'
// skipped. Duplicates stay; the last one of a name is the one that counts. The name is as
// written: compare it with css_name_is, which reads it as CSS does.
std::vector<CssDeclaration> css_declarations(std::string_view style);

// The contents of a style sheet's declaration blocks in order: what stands between each '{'
// and its '}' (the innermost block where blocks nest, as in @media), braces inside strings and
// comments passed over; a block that the sheet ends in runs to its end.
std::vector<std::string_view> css_declaration_blocks(std::string_view sheet);

// True when text is one identifier (§4.3.11, escapes resolved, white space and comments around
// it allowed) equal to lower_name in ASCII case-insensitive comparison.
bool css_name_is(std::string_view text, std::string_view lower_name);

// One token of a value as the CSS tokenizer gives it (§4.3.1), reduced to what the readers of
// numbers and lengths need. White space and comments between tokens are dropped.
struct CssToken {
  enum class Kind {
    Number,      // 12, +3e6, -.5 (§4.3.12)
    Percentage,  // 50%
    Dimension,   // 3e6px, 31250IN, 30\70x: a number and a unit
    Ident,       // bold, LARGE
    Delim,       // '/', '!', ',' and every other single character
    Other,       // strings, hashes, url(), functions' names
  };
  Kind kind = Kind::Other;
  // Number, Percentage and Dimension: the number, ±infinity beyond the range of a double.
  double number = 0;
  // A Dimension's unit or an Ident's name, escapes resolved and in ASCII lower case (CSS
  // matches units and keywords without regard to case); a Delim's character.
  std::string text;
};

// The tokens of a value in order. The readers of sizes check a font size with these, so that
// every spelling CSS (and librsvg, which tokenizes attribute values as CSS too) takes is read:
//   css_tokens("bold +3e6PX/1 serif") → Ident "bold", Dimension 3e6 "px", Delim "/", Number 1,
//                                       Ident "serif"
std::vector<CssToken> css_tokens(std::string_view value);

// The tokens without a trailing "! important" (in any case), which a declaration may end with.
std::vector<CssToken> without_important(std::vector<CssToken> tokens);

// The value without a trailing "!important" ('!', white space, "important" in any case), and
// without the white space before it; the value itself when it has none.
std::string_view without_important(std::string_view value);

// A url() at the start of text (§4.3.6 and §4.3.4): "url(", white space, then either an
// unquoted URL or a quoted string, white space, and ")". Escapes are resolved (§4.3.7).
// Nothing when the text does not start so, when the URL is a bad URL (a quote, '(', white
// space inside or a control character in an unquoted URL; a line break in a string;
// mismatched quotes), or when the ")" is missing. The function name is taken in lower case
// only, the one spelling by which a face's references are recognised (CSS itself would also
// take "URL(").
struct CssUrl {
  std::string url;
  std::string_view rest;  // what follows the ")"
};
std::optional<CssUrl> read_css_url(std::string_view text);

// What a value may hold after its url().
enum class UrlFollowedBy {
  // Nothing but white space (a `filter`, a `clip-path`).
  Nothing,
  // Optionally one fallback: a word such as `none` or a colour name, a hash colour or a
  // function such as rgb(…) (a `fill` or `stroke` paint, SVG 2 §13.2).
  PaintFallback,
};

// The fragment of a local reference: the whole value (trimmed) is url(#fragment), followed
// only by what `after` allows. The fragment may be empty ("url(#)"). Nothing for anything
// else: no url(), a URL that does not start with '#', or other text after it.
std::optional<std::string> local_url_reference(std::string_view value, UrlFollowedBy after);

// The text as a CSS string token that reads back as the same text (§4.3.5, written as §4.3.7
// reads escapes): between double quotes, a double quote and a backslash escaped with a
// backslash, control characters as hexadecimal escapes followed by a blank.
std::string css_string_token(std::string_view text);

}  // namespace pendravel::svg
