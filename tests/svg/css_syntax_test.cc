/*
 * Tests the CSS helpers the SVG code uses to read style text: white-space trimming, url() reading
 * and local references, splitting declarations and rule blocks, tokens with numbers and units,
 * name matching, !important removal and quoting strings. Most tests turn a helper's output into
 * one string, so a whole result is compared at once. The last test runs css_string_token's output
 * back through read_css_url.
 */
#include "svg/css_syntax.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendravel::svg {
namespace {

TEST(CssSyntax, WhiteSpaceIsCssWhiteSpaceOnly) {
  // CSS white space is space, tab, CR, LF and form feed. Only the ends are trimmed, so the blank
  // inside "a b" stays.
  EXPECT_EQ(trim_css_white_space(" \t\r\n\f a b \f\n"), "a b");
  // U+00A0 and U+2003 are Unicode white space but not CSS white space, nor is vertical tab.
  EXPECT_EQ(trim_css_white_space("\xc2\xa0x\xe2\x80\x83"), "\xc2\xa0x\xe2\x80\x83");
  EXPECT_EQ(trim_css_white_space("\vx"), "\vx");
  EXPECT_EQ(trim_css_white_space(" \t "), "");
}

// local_url_reference gives the fragment after '#' of a url() at the very start of the value, with
// quotes dropped and escapes decoded, or nullopt for anything else. url(#) gives an empty name,
// which is not the same as nullopt.
TEST(CssSyntax, LocalUrlReferences) {
  struct Case {
    std::string_view value;
    UrlFollowedBy after;
    std::optional<std::string> expected;
  };
  // Nothing allows only white space after ')'. PaintFallback also allows one identifier, #-colour
  // or function with balanced parentheses. A second value, a bare '#', another url() or !important
  // is refused.
  constexpr auto kNothing = UrlFollowedBy::Nothing;
  constexpr auto kPaint = UrlFollowedBy::PaintFallback;
  // In url(#\41 b), the escape is hexadecimal 41, which is 'A', and the one blank after it is
  // dropped, giving "Ab". \0 becomes U+FFFD, shown here as its UTF-8 bytes. An escaped line break
  // joins a quoted string but makes an unquoted url() bad.
  const std::vector<Case> cases = {
      {"url(#g)", kNothing, "g"},
      {"  url(#g)\t", kNothing, "g"},
      {"url( #g )", kNothing, "g"},
      {"url(\n#g\r\n)", kNothing, "g"},
      {"url('#g')", kNothing, "g"},
      {"url(\"#g\")", kNothing, "g"},
      {"url( \"#g\" )", kNothing, "g"},
      {"url('#a\"b')", kNothing, "a\"b"},
      {"url(#)", kNothing, ""},
      // Escapes: a character, hexadecimal digits with the one white space after them.
      {"url(#a\\)b)", kNothing, "a)b"},
      {"url(#\\41 b)", kNothing, "Ab"},
      {"url('#\\41 b')", kNothing, "Ab"},
      {"url(#\\0)", kNothing, "\xef\xbf\xbd"},
      {"url('#a\\\nb')", kNothing, "ab"},  // an escaped line break continues a string
      // Bad URLs and strings.
      {"url('#g\")", kNothing, std::nullopt},
      {"url(\"#g')", kNothing, std::nullopt},
      {"url(#g')", kNothing, std::nullopt},
      {"url(#a b)", kNothing, std::nullopt},
      {"url(#a(b)", kNothing, std::nullopt},
      {"url(#a\x01)", kNothing, std::nullopt},
      {"url(#a\\\n)", kNothing, std::nullopt},
      {"url('#a\nb')", kNothing, std::nullopt},
      {"url(\"#g\" x)", kNothing, std::nullopt},
      // No closing parenthesis.
      {"url(#g", kNothing, std::nullopt},
      {"url('#g'", kNothing, std::nullopt},
      {"url('#g", kNothing, std::nullopt},
      // Not a local reference, or not a url() at the start.
      {"url(g)", kNothing, std::nullopt},
      {"url(other.svg#g)", kNothing, std::nullopt},
      {"URL(#g)", kNothing, std::nullopt},
      {"url (#g)", kNothing, std::nullopt},
      {"x url(#g)", kNothing, std::nullopt},
      {"#g", kNothing, std::nullopt},
      {"", kNothing, std::nullopt},
      // What may follow.
      {"url(#g) none", kNothing, std::nullopt},
      {"url(#g)x", kNothing, std::nullopt},
      {"url(#g) none", kPaint, "g"},
      {"url(#g)red", kPaint, "g"},
      {"url(#g) #abc ", kPaint, "g"},
      {"url(#g) currentColor", kPaint, "g"},
      {"url(#g) rgb(1, 2, (3))", kPaint, "g"},
      {"url(#g) rgb(1, 2, 3", kPaint, std::nullopt},
      {"url(#g) red blue", kPaint, std::nullopt},
      {"url(#g) #", kPaint, std::nullopt},
      {"url(#g) url(#h)", kPaint, std::nullopt},
      {"url(#g) !important", kPaint, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(local_url_reference(c.value, c.after), c.expected);
  }
}

TEST(CssSyntax, UrlKeepsWhatFollows) {
  // read_css_url keeps any URL, not just a fragment, without its quotes and inner blanks. It
  // returns the text after ')' as rest, leading blank included.
  const std::optional<CssUrl> url = read_css_url("url( 'a b' ) red");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url, "a b");
  EXPECT_EQ(url->rest, " red");
}

// Style text is split at ';' outside strings, an unclosed string included, and outside comments.
// Each piece is divided at its first ':', so "a:b:c" has the value "b:c". A piece without ':' is
// dropped, but an empty value is kept. Comments and white space are trimmed from the ends of names
// and values, and an escaped ':' stays in the name with its backslash.
TEST(CssSyntax, Declarations) {
  struct Case {
    std::string_view style;
    std::string expected;  // name=value| ...
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"fill:red", "fill=red|"},
      {" fill : #123456 ; stroke:#abc", "fill=#123456|stroke=#abc|"},
      {"fill;stroke:blue;;", "stroke=blue|"},
      {"a:b:c", "a=b:c|"},
      {"fill:", "fill=|"},
      {"fill: url('a;b')", "fill=url('a;b')|"},    // not split inside a string
      {"fill: url(\"a;b", "fill=url(\"a;b|"},      // nor inside an unclosed one
      {"/*;fill:*/stroke: blue", "stroke=blue|"},  // nor inside a comment
      {"fill: red /* ; */ ; stroke /**/ : blue /* unclosed", "fill=red|stroke=blue|"},
      {"fill\\:x: red", "fill\\:x=red|"},  // an escaped ':' is part of the name
      {"\ffill\f:\fred\f", "fill=red|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    std::string got;
    for (const CssDeclaration& d : css_declarations(c.style)) {
      got += std::string(d.name) + "=" + std::string(d.value) + "|";
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Tokens as CSS Syntax §4 gives them, in the debug form kind:number:text.
TEST(CssSyntax, Tokens) {
  // White space and comments give no token, but a comment still keeps "12" and "px" apart.
  struct Case {
    std::string_view value;
    std::string expected;
  };
  // Units and identifiers come out lower-cased and unescaped: \70 is 'p'. An 'e' with no digits
  // after it is a unit, so "3e+" is the dimension 3e followed by a '+' delimiter. Exponents that
  // overflow give inf, and ones that underflow give 0. A function opening, "url(" included, is
  // Other, so url(x) continues as an identifier and a ')'.
  const Case cases[] = {
      {"+3e6", "number:3000000|"},
      {"3e6PX 31250IN 3E6Px", "dimension:3000000:px|dimension:31250:in|dimension:3000000:px|"},
      {"-.5e-1em 1e+2%", "dimension:-0.05:em|percentage:100|"},
      {"3em 3e 3e+ 3.px",
       "dimension:3:em|dimension:3:e|dimension:3:e|delim:+|number:3|delim:.|"
       "ident:px|"},
      {"30\\70 x 30\\50X", "dimension:30:px|dimension:30:px|"},
      {"/**/12/* a */px/* unclosed", "number:12|ident:px|"},
      {"bold +3e6px/1 serif", "ident:bold|dimension:3000000:px|delim:/|number:1|ident:serif|"},
      {"LARGE !IMPORTANT", "ident:large|delim:!|ident:important|"},
      {"-x --y -3 - 3", "ident:-x|ident:--y|number:-3|delim:-|number:3|"},
      {"1e999px 1e-999", "dimension:inf:px|number:0|"},
      {"'a b' \"c\" #abc url(x) calc(1px)",
       "other|other|other|other|ident:x|delim:)|other|dimension:1:px|delim:)|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string got;
    for (const CssToken& token : css_tokens(c.value)) {
      switch (token.kind) {
        case CssToken::Kind::Number:
          got += fmt::format("number:{}|", token.number);
          break;
        case CssToken::Kind::Percentage:
          got += fmt::format("percentage:{}|", token.number);
          break;
        case CssToken::Kind::Dimension:
          got += fmt::format("dimension:{}:{}|", token.number, token.text);
          break;
        case CssToken::Kind::Ident:
          got += fmt::format("ident:{}|", token.text);
          break;
        case CssToken::Kind::Delim:
          got += fmt::format("delim:{}|", token.text);
          break;
        case CssToken::Kind::Other:
          got += "other|";
          break;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
  // A name matches after unescaping, trimming comments and white space, and ignoring case; any
  // token after the name makes it differ.
  EXPECT_TRUE(css_name_is("font\\-size", "font-size"));
  EXPECT_TRUE(css_name_is(" /* x */ FONT-SIZE ", "font-size"));
  EXPECT_FALSE(css_name_is("font-size x", "font-size"));
}

// Only braces holding no further block count, so an @media wrapper gives just its inner rule and
// an empty block gives an empty text. Braces in comments, strings and escapes are skipped, and an
// unclosed block runs to the end.
TEST(CssSyntax, DeclarationBlocks) {
  struct Case {
    std::string_view sheet;
    std::string expected;  // block| ...
  };
  const Case cases[] = {
      {".a { fill: red } b{}", " fill: red ||"},
      {"@media screen { .a { x: 1 } }", " x: 1 |"},
      {"/* { */ .a { x: 1 } /* } */", " x: 1 |"},
      {".a[title=\"{\"] { x: '}' }", " x: '}' |"},
      {".a\\{ { x: 1 }", " x: 1 |"},
      {".a { x: 1", " x: 1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    std::string got;
    for (std::string_view block : css_declaration_blocks(c.sheet)) got += std::string(block) + "|";
    EXPECT_EQ(got, c.expected);
  }
}

// Values are trimmed views into the style, so the style must outlive them. "#abc" starts at offset
// 6, after "fill: ", and "x" starts at 19, after ";stroke:".
TEST(CssSyntax, DeclarationValuesPointIntoTheStyle) {
  const std::string_view style = "fill: #abc ;stroke:x";
  const std::vector<CssDeclaration> declarations = css_declarations(style);
  ASSERT_EQ(declarations.size(), 2u);
  EXPECT_EQ(declarations[0].value.data() - style.data(), 6);
  EXPECT_EQ(declarations[1].value.data() - style.data(), 19);
}

// A final "!important" is dropped, with blanks allowed around the '!' and the keyword in any case,
// and the rest is trimmed. The keyword without '!' stays.
TEST(CssSyntax, WithoutImportant) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"url(#f) !important", "url(#f)"},
      {"url(#f)!important", "url(#f)"},
      {"url(#f) ! IMPORTANT ", "url(#f)"},
      {"!important", ""},
      {"url(#f)", "url(#f)"},
      {"important", "important"},
      {"url(#f) important", "url(#f) important"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(without_important(c.value), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::svg

namespace pendravel::svg {
namespace {

// A string token written here reads back as the same text through the url() reader.
TEST(CssSyntax, StringTokensReadBack) {
  const std::string texts[] = {
      "",     "a",    "a\"b",     "a\\b",        "'",   std::string("\0x", 2),
      "\x1f", "\x7f", "\n\r\t\f", "caf\xc3\xa9", "1 2", "\\41"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<CssUrl> url = read_css_url("url(" + css_string_token(text) + ")");
    ASSERT_TRUE(url);
    // NUL is the one character CSS does not keep: it reads as U+FFFD.
    std::string expected = text;
    // Only the first NUL is replaced; no text here holds more than one.
    if (const auto nul = expected.find('\0'); nul != std::string::npos) {
      expected.replace(nul, 1, "\xef\xbf\xbd");
    }
    EXPECT_EQ(url->url, expected);
    EXPECT_EQ(url->rest, "");
  }
  // Double quotes enclose the text and '"' gets a backslash. A control character is written in
  // hexadecimal followed by one blank, so "\1 " stands for 0x01.
  EXPECT_EQ(css_string_token("a\"b\x01"), "\"a\\\"b\\1 \"");
}

}  // namespace
}  // namespace pendravel::svg
