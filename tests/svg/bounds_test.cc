/*
 * Tests the two bounds functions. check_bounds finds the element with an id in an SVG text and
 * reads it as an untransformed rectangle, or returns a message. apply_bounds rewrites the root tag
 * so the drawing shows only that rectangle. The tests run tables of cases under SCOPED_TRACE and
 * compare one string per case. The last test feeds check_bounds into apply_bounds and then applies
 * the result a second time.
 */
#include "svg/bounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pendravel::svg {
namespace {

// A success becomes its four numbers in the text form apply_bounds writes, and a failure becomes
// its message after "error: ". That way one expected string per case covers both outcomes.
std::string describe(const Result<BoundsRect>& result) {
  if (!result) return "error: " + result.error();
  return fmt::format("{} {} {} {}", bounds_number_text(result->x), bounds_number_text(result->y),
                     bounds_number_text(result->width), bounds_number_text(result->height));
}

// Cases only list the elements under a namespaced root of 800 by 600.
std::string wrap(std::string_view body) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\">{}</svg>", body);
}

TEST(CheckBounds, ReadsTheRectangleOrSaysWhatIsWrong) {
  struct Case {
    std::string_view body;
    std::string_view id;
    std::string_view expected;
  };
  // Missing x and y read as 0, while width and height must be present. Numbers may have Unicode
  // white space around them but no unit, percent sign, hexadecimal form or unfinished exponent.
  // The values are floats: a width of 1e39 becomes infinite, which passes as INF does, and a
  // height of 1e-50 becomes 0, which fails the size check. The id must match exactly, as an
  // unprefixed attribute. The element counts as a rect whatever its namespace prefix, and a
  // transform on any ancestor counts as much as one on the element itself.
  const Case cases[] = {
      {"<rect id=\"area\" x=\"10\" y=\"20.5\" width=\"300\" height=\"200\"/>", "area",
       "10 20.5 300 200"},
      {"<rect id=\"area\" width=\"300\" height=\"200\"/>", "area", "0 0 300 200"},
      {"<rect id=\"area\" x=\" \t-1e1\n\" y=\"+.5\" width=\" 10 \" height=\"1.E2\"/>", "area",
       "-10 0.5 10 100"},
      {"<rect id=\"area\" width=\"INF\" height=\"Infinity\"/>", "area", "0 0 inf inf"},
      // NaN is neither <= 0 nor > 0, so it passes the size check.
      {"<rect id=\"area\" width=\"nan\" height=\"1\"/>", "area", "0 0 NaN 1"},
      {"<rect id=\"area\" width=\"1e39\" height=\"1e-50\"/>", "area",
       "error: bounds \"area\" must have a width and a height"},
      // A non-breaking space is Unicode white space.
      {"<rect id=\"area\" width=\"\u00a012\u3000\" height=\"1\"/>", "area", "0 0 12 1"},
      {"<rect id=\"other\"/>", "area", "error: bounds \"area\": there is no element with this id"},
      {"<rect id=\"Area\" width=\"1\" height=\"1\"/>", "area",
       "error: bounds \"area\": there is no element with this id"},
      {"<rect p:id=\"area\" xmlns:p=\"urn:p\" width=\"1\" height=\"1\"/>", "area",
       "error: bounds \"area\": there is no element with this id"},
      {"<g id=\"area\"/>", "area", "error: bounds \"area\" must be a <rect>"},
      {"<circle id=\"area\" r=\"3\"/>", "area", "error: bounds \"area\" must be a <rect>"},
      // Only the first element with the id counts.
      {"<circle id=\"area\"/><rect id=\"area\" width=\"1\" height=\"1\"/>", "area",
       "error: bounds \"area\" must be a <rect>"},
      {"<q:rect xmlns:q=\"urn:q\" id=\"area\" width=\"4\" height=\"5\"/>", "area", "0 0 4 5"},
      {"<rect id=\"area\" transform=\"scale(2)\" width=\"1\" height=\"1\"/>", "area",
       "error: bounds \"area\" must not be transformed"},
      {"<g transform=\"translate(1)\"><g><rect id=\"area\" width=\"1\" height=\"1\"/></g></g>",
       "area", "error: bounds \"area\" must not be transformed"},
      {"<rect id=\"area\" width=\"10px\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs width as a plain number"},
      {"<rect id=\"area\" width=\"50%\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs width as a plain number"},
      {"<rect id=\"area\" width=\"\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs width as a plain number"},
      {"<rect id=\"area\" width=\"1\"/>", "area",
       "error: bounds \"area\" needs height as a plain number"},
      {"<rect id=\"area\" x=\"a\" width=\"x\"/>", "area",
       "error: bounds \"area\" needs x as a plain number"},
      {"<rect id=\"area\" y=\".\" width=\"1\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs y as a plain number"},
      {"<rect id=\"area\" width=\"1e\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs width as a plain number"},
      {"<rect id=\"area\" width=\"0x10\" height=\"1\"/>", "area",
       "error: bounds \"area\" needs width as a plain number"},
      {"<rect id=\"area\" width=\"0\" height=\"1\"/>", "area",
       "error: bounds \"area\" must have a width and a height"},
      {"<rect id=\"area\" width=\"1\" height=\"-2\"/>", "area",
       "error: bounds \"area\" must have a width and a height"},
      // The first failure in the order of the checks is the one reported.
      {"<g transform=\"scale(1)\"><rect id=\"area\" width=\"-1\"/></g>", "area",
       "error: bounds \"area\" must not be transformed"},
      // The id is quoted with escapes.
      {"<rect id=\"a&quot;b\\c&#9;\"/>", "a\"b\\c\t",
       "error: bounds \"a\\\"b\\\\c\\t\" needs width as a plain number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(describe(check_bounds(wrap(c.body), c.id)), c.expected);
  }
}

// Text the XML reader rejects fails both functions with the reader's message and its line and
// column, before any bounds rule is checked. An empty text has no element at all.
TEST(CheckBounds, UnreadableTextGivesTheReadersMessage) {
  EXPECT_EQ(describe(check_bounds("<svg><rect></svg>", "a")),
            "error: Failed to parse SVG: mismatched tag at line 1, column 14");
  auto cropped = apply_bounds("", BoundsRect{0, 0, 1, 1});
  ASSERT_FALSE(cropped.has_value());
  EXPECT_EQ(cropped.error(), "Failed to parse SVG: no element found at line 1, column 1");
}

// width, height and viewBox are removed from the root tag, and a prefixed svg:width is removed
// too. Fresh viewBox, width and height attributes go right after the element name. All other
// attributes keep their order and quotes, and the prolog, comments and everything after the root
// tag are copied unchanged.
TEST(ApplyBounds, RewritesOnlyTheRootTag) {
  struct Case {
    std::string_view name;
    std::string_view text;
    BoundsRect rect;
    std::string_view expected;
  };
  // Each removed attribute takes the white space before it, which is why the tab and the line
  // breaks before removed attributes disappear. A '>' inside a quoted value does not end the tag.
  // Numbers use the shortest digits that read back as the same float, with no exponent: 1e20f
  // prints in full, 1/3 prints as 0.33333334, 1e-45 keeps all its zeros and -0 keeps its sign.
  const Case cases[] = {
      {"the usual case",
       "<svg width=\"800\" height=\"600\" viewBox=\"0 0 800 600\"><g/></svg>",
       {100, 50, 600, 500},
       "<svg viewBox=\"100 50 600 500\" width=\"600\" height=\"500\"><g/></svg>"},
      {"nothing to remove, self-closing root",
       "<svg/>",
       {0, 0, 1, 1},
       "<svg viewBox=\"0 0 1 1\" width=\"1\" height=\"1\"/>"},
      {"other attributes and namespaces stay; viewbox is not viewBox",
       "<?xml version=\"1.0\"?>\n<!-- c -->\n<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" "
       "viewbox=\"1\" svg:width=\"3\" id='r'\theight='2'>x</svg:svg>\n",
       {1.5f, -0.0f, 0.1f, 12.5f},
       "<?xml version=\"1.0\"?>\n<!-- c -->\n<svg:svg viewBox=\"1.5 -0 0.1 12.5\" "
       "width=\"0.1\" height=\"12.5\" xmlns:svg=\"http://www.w3.org/2000/svg\" "
       "viewbox=\"1\" id='r'>x</svg:svg>\n"},
      {"a tag over several lines loses the breaks before removed attributes",
       "<svg\n    xmlns=\"http://www.w3.org/2000/svg\"\n    width=\"800\"\n    "
       "height=\"600\"\n    version=\"1.1\"\n    viewBox=\"0 0 8 6\"\n>\n<rect "
       "width=\"5\"/>\n</svg>",
       {0, 0, 8, 6},
       "<svg viewBox=\"0 0 8 6\" width=\"8\" height=\"6\"\n    "
       "xmlns=\"http://www.w3.org/2000/svg\"\n    version=\"1.1\"\n>\n<rect "
       "width=\"5\"/>\n</svg>"},
      {"values with '>' and quotes",
       "<svg a='x>\"' width='1>2'>\n</svg>",
       {0, 0, 2, 2},
       "<svg viewBox=\"0 0 2 2\" width=\"2\" height=\"2\" a='x>\"'>\n</svg>"},
      {"number forms",
       "<svg>\n</svg>",
       {1e20f, 16777216.0f, INFINITY, NAN},
       "<svg viewBox=\"100000000000000000000 16777216 inf NaN\" width=\"inf\" "
       "height=\"NaN\">\n</svg>"},
      {"negative infinity and a tiny value",
       "<svg/>",
       {-INFINITY, 1e-7f, 3, 4},
       "<svg viewBox=\"-inf 0.0000001 3 4\" width=\"3\" height=\"4\"/>"},
      {"float digits, not double digits",
       "<svg/>",
       {0.3f, 1.0f / 3.0f, 123456.7f, 1e-45f},
       "<svg viewBox=\"0.3 0.33333334 123456.7 0.000000000000000000000000000000000000000000001\" "
       "width=\"123456.7\" height=\"0.000000000000000000000000000000000000000000001\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Infinite and NaN sides are accepted here: apply_bounds does not apply check_bounds's size
    // rule.
    auto result = apply_bounds(c.text, c.rect);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

// Both functions agree on number text: 0.1 and 1e-3 are read as floats and written back as 0.1 and
// 0.001. The root's xmlns moves after the three new attributes.
TEST(ApplyBounds, TheCroppedTextReadsBack) {
  const std::string text =
      wrap("<rect id=\"area\" x=\"0.1\" y=\"1e-3\" width=\"33.3\" height=\"7\"/>");
  auto rect = check_bounds(text, "area");
  ASSERT_TRUE(rect.has_value()) << rect.error();
  auto cropped = apply_bounds(text, *rect);
  ASSERT_TRUE(cropped.has_value()) << cropped.error();
  // The first '>' ends the root tag here only because no value in it holds one.
  EXPECT_EQ(cropped->substr(0, cropped->find('>') + 1),
            "<svg viewBox=\"0.1 0.001 33.3 7\" width=\"33.3\" height=\"7\" "
            "xmlns=\"http://www.w3.org/2000/svg\">");
  // Cropping again with the same rectangle gives the same text.
  EXPECT_EQ(apply_bounds(*cropped, *rect), cropped);
}

}  // namespace
}  // namespace pendravel::svg
