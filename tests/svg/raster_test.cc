/*
 * Exercises the SVG rasteriser. render_svg fits a drawing into a target size and returns
 * premultiplied RGBA pixmaps; parse_svg builds a tree that render_element, render_element_cropped
 * and node() query by id; Pixmap, draw_pixmap and draw_tree compose pictures. Most tests build
 * small SVG texts with svg() and compare pixels, boxes or transforms as formatted strings, so a
 * failure prints the whole expectation. Element renders must match the whole drawing pixel for
 * pixel while dropping ancestor opacity, clips and filters. Parser, size-limit and lookup errors
 * are compared as exact messages, alongside hostile fixture files, font loading, <switch> language
 * choice and rendering from several threads.
 */
#include "svg/raster.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtin_face.h"
#include "support/log_capture.h"

namespace pendravel::svg {
namespace {

// Reads a file under the test data directory whole; a missing file gives an empty string, which
// HostileFixtures asserts against.
std::string fixture(std::string_view name) {
  std::ifstream in(fmt::format("{}/svg/{}", PENDRAVEL_TEST_DATA_DIR, name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Attributes go inside the root's opening tag, after the SVG namespace; the body goes between the
// tags.
std::string svg(std::string_view attributes, std::string_view body) {
  return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" {}>{}</svg>", attributes, body);
}

// Copies every byte of the pixmap so two renders can be compared whole.
std::vector<std::uint8_t> bytes(const Pixmap& pixmap) {
  return {pixmap.data().begin(), pixmap.data().end()};
}

// The four channels in memory order, joined by commas; with premultiplied data a half-transparent
// red reads 128,0,0,128.
std::string rgba(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = pixmap.pixel(x, y);
  return fmt::format("{},{},{},{}", p[0], p[1], p[2], p[3]);
}

// nullopt prints as none, so an absent box can be part of an expected string.
std::string box_text(const std::optional<Box>& box) {
  if (!box) return "none";
  return fmt::format("{} {} {} {}", box->left, box->top, box->right, box->bottom);
}

std::string transform_text(const Transform& t) {
  // The six matrix entries in the order a b c d e f; a translation by (10, 20) prints as 1 0 0 1
  // 10 20.
  return fmt::format("{} {} {} {} {} {}", t.a, t.b, t.c, t.d, t.e, t.f);
}

TEST(Raster, PictureSizeIsTheFittedDrawing) {
  struct Case {
    std::string_view name;
    std::string text;
    std::uint32_t width, height;
    std::string_view expected;  // "WxH" or the error
  };
  // A 200 × 100 drawing in 400 × 400 keeps its shape: 400 × 200. A viewBox alone gives its 50 × 25
  // proportion. 1in is 96 pixels, so 1in × 0.5in fits 96 × 48. 50% and 100% of a 100 × 40 viewBox
  // give 50 × 40, which fills 100 × 80.
  const Case cases[] = {
      {"wide drawing at the top", svg("width=\"200\" height=\"100\"", ""), 400, 400, "400x200"},
      {"tall drawing at the left", svg("width=\"100\" height=\"200\"", ""), 400, 400, "200x400"},
      {"viewBox only", svg("viewBox=\"0 0 50 25\"", ""), 100, 100, "100x50"},
      {"no size at all is 100 x 100", svg("", ""), 30, 60, "30x30"},
      {"absolute units", svg("width=\"1in\" height=\"0.5in\"", ""), 96, 96, "96x48"},
      {"percentage of the viewBox", svg("width=\"50%\" height=\"100%\" viewBox=\"0 0 100 40\"", ""),
       100, 100, "100x80"},
      // 100 × (53 / 100) is 52.999996 in 32-bit floats.
      {"truncated toward zero", svg("width=\"100\" height=\"100\"", ""), 53, 100, "52x52"},
      {"100,000 units wide", svg("width=\"100000\" height=\"10\"", ""), 648, 648, "648x0"},
      {"zero target", svg("width=\"10\" height=\"10\"", ""), 0, 0, "0x0"},
      {"zero height drawing", svg("width=\"10\" height=\"0\"", ""), 100, 100, "100x0"},
      {"beyond the limits", svg("width=\"10\" height=\"10\"", ""), 4000000000u, 4000000000u,
       "4000000000x4000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = render_svg(c.text, c.width, c.height);
    std::string got =
        picture ? fmt::format("{}x{}", picture->width(), picture->height()) : picture.error();
    // A refused case's expected field holds the size that was refused: 648 × 10 / 100000 rounds
    // down to a height of 0, and four billion per side is beyond the limits.
    if (!picture) {
      EXPECT_EQ(got, fmt::format("Picture size {} cannot be made", c.expected));
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(Raster, PixelsAreRgbaPremultipliedFromTheTop) {
  // Blue on the top half, half-transparent red at the bottom left, nothing at the bottom right.
  const std::string text =
      svg("width=\"20\" height=\"20\"",
          "<rect width=\"20\" height=\"10\" fill=\"#0000ff\"/>"
          "<rect y=\"10\" width=\"10\" height=\"10\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>");
  // A 20-unit drawing in a 40-pixel target has two pixels per unit: pixel (5, 30) lies at (2.5,
  // 15), in the half-transparent red rect, and (30, 30) at (15, 15) is in neither rect.
  auto picture = render_svg(text, 40, 40);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  ASSERT_EQ(picture->width(), 40u);
  EXPECT_EQ(rgba(*picture, 5, 5), "0,0,255,255");
  // Premultiplied: red and alpha are both 128 at 50% opacity.
  EXPECT_EQ(rgba(*picture, 5, 30), "128,0,0,128");
  EXPECT_EQ(rgba(*picture, 30, 30), "0,0,0,0");
}

TEST(Raster, ParseErrorsAndBadInput) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view expected;
  };
  // Nine entities: 'a' holds 32 characters and each longer name holds 16 references to the name
  // one character shorter, so &aaaaaaaaa; would expand to 32 × 16⁸ = 137,438,953,472 characters.
  std::string bomb = "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  for (int i = 1; i <= 8; ++i) {
    bomb += fmt::format("<!ENTITY {} \"", std::string(i + 1, 'a'));
    for (int k = 0; k < 16; ++k) bomb += fmt::format("&{};", std::string(i, 'a'));
    bomb += "\">";
  }
  bomb += "]><svg xmlns=\"http://www.w3.org/2000/svg\"><text>&aaaaaaaaa;</text></svg>";
  // levels nested <g> elements inside the root make levels + 1 elements, so 100,000 gives the
  // 100001 of the expected message.
  auto nested = [](int levels) {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    for (int i = 0; i < levels; ++i) text += "<g>";
    for (int i = 0; i < levels; ++i) text += "</g>";
    return text + "</svg>";
  };
  const std::string deep = nested(100000);
  const Case cases[] = {
      {"malformed", "<svg>\n<g></svg>", "mismatched tag at line 2, column 6"},
      {"empty", "", "no element found at line 1, column 1"},
      {"entity bomb", bomb,
       "limit on input amplification factor (from DTD and entities) breached at line 1, column "
       "1090"},
      // Past librsvg's own depth limit; so many elements are refused before it reads them.
      {"300 nested groups", nested(300),
       "XML parse error: Error domain 1 code 1 on line 1 column 809 of data: Excessive depth in "
       "document: 256 use XML_PARSE_HUGE option"},
      {"100,000 nested groups", deep, "The drawing has 100001 elements, above the limit of 50000"},
  };
  // Each bad text must fail with the same message from parse_svg and from render_svg.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_svg(c.text);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error(), c.expected);
    auto picture = render_svg(c.text, 10, 10);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error(), c.expected);
  }
}

// Two bands inside an enclosing transform, opacity and clip; a path; defs; empty groups.
constexpr std::string_view kDefs =
    "<defs><g id=\"in_defs\"><rect width=\"10\" height=\"10\"/></g>"
    "<clipPath id=\"clip\"><rect width=\"150\" height=\"200\"/></clipPath></defs>";
// %s marks where outer() inserts extra attributes into the outer group's opening tag; it is
// replaced as text, not used as a format.
constexpr std::string_view kOuter =
    "<g id=\"outer\" transform=\"translate(20 10) rotate(10)\"%s>"
    "  <g id=\"left\" transform=\"translate(40 20)\">"
    "    <rect width=\"100\" height=\"120\" fill=\"#c0a242\"/></g>"
    "  <g id=\"right\"><circle cx=\"260\" cy=\"90\" r=\"50\" fill=\"#3050f0\"/></g>"
    "</g>";
// The viewBox is twice the declared size, so each viewBox unit is half a unit of the drawing.
constexpr std::string_view kBandsSize = "width=\"200\" height=\"100\" viewBox=\"0 0 400 200\"";

// Replaces the first %s only; kOuter holds exactly one.
std::string outer(std::string_view attributes) {
  std::string text(kOuter);
  text.replace(text.find("%s"), 2, attributes);
  return text;
}

// The drawing shared by the element tests: 'outer' carries opacity 0.5 and a clip to a 150 × 200
// rect, both of which element renders must drop.
const std::string kBands = svg(
    kBandsSize, std::string(kDefs) + outer(" opacity=\"0.5\" clip-path=\"url(#clip)\"") +
                    "<path id=\"a_path\" d=\"M0 0 L10 10\" stroke=\"black\"/>"
                    "<g id=\"empty\"/>"
                    "<g id=\"hidden\" style=\"display:none\"><rect width=\"10\" height=\"10\"/></g>"
                    "<g id=\"faint\"><rect width=\"40\" height=\"40\" fill=\"#000\" "
                    "fill-opacity=\"0.05\"/></g>");

TEST(Raster, ElementErrors) {
  auto tree = parse_svg(kBands);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  struct Case {
    std::string_view id;
    std::string_view expected;
  };
  // Elements inside <defs> or <clipPath> are reported as not found, like an id that does not
  // exist; a path is refused for not being a group.
  const Case cases[] = {
      {"nope", "Element 'nope' not found in SVG"},
      {"in_defs", "Element 'in_defs' not found in SVG"},
      {"clip", "Element 'clip' not found in SVG"},
      {"a_path", "Element 'a_path' must be a group <g>"},
      {"empty", "Element 'empty' has no visible area"},
      {"hidden", "Element 'hidden' has no visible area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto whole = render_element(*tree, c.id, 200, 100);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error(), c.expected);
    // render_element_cropped takes a scale, not a target size, and must give the same messages.
    auto cropped = render_element_cropped(*tree, c.id, 1.0f);
    ASSERT_FALSE(cropped.has_value());
    EXPECT_EQ(cropped.error(), c.expected);
  }
  // Every pixel of this group has an alpha below 16.
  auto faint = render_element_cropped(*tree, "faint", 1.0f);
  ASSERT_FALSE(faint.has_value());
  EXPECT_EQ(faint.error(), "Element 'faint' has no visible area");
  // render_element still succeeds for the faint group; the alpha threshold only applies to the
  // cropped render.
  EXPECT_TRUE(render_element(*tree, "faint", 200, 100).has_value());
  // A fitted size of zero pixels.
  auto flat = render_element(*tree, "left", 200, 0);
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(flat.error(), "Picture size 0x0 cannot be made");
  // A NaN or enormous scale is reported as no visible area rather than as a picture size.
  auto nan_scale = render_element_cropped(*tree, "left", NAN);
  ASSERT_FALSE(nan_scale.has_value());
  EXPECT_EQ(nan_scale.error(), "Element 'left' has no visible area");
  auto huge_scale = render_element_cropped(*tree, "left", 1e9f);
  ASSERT_FALSE(huge_scale.has_value());
  EXPECT_EQ(huge_scale.error(), "Element 'left' has no visible area");
}

TEST(Raster, ElementLandsOnTheSamePixelsWithoutItsAncestorsOpacity) {
  // The bands without the enclosing opacity and clip are what the groups must match.
  const std::string plain = svg(kBandsSize, std::string(kDefs) + outer(""));
  // Each render is fitted into 400 × 400, so the 200 × 100 drawing becomes 400 × 200 and all three
  // pixmaps have the same size.
  auto whole = render_svg(plain, 400, 400);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  auto tree = parse_svg(kBands);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  auto left = render_element(*tree, "left", 400, 400);
  auto right = render_element(*tree, "right", 400, 400);
  ASSERT_TRUE(left.has_value()) << left.error();
  ASSERT_TRUE(right.has_value()) << right.error();
  ASSERT_EQ(left->width(), whole->width());
  ASSERT_EQ(left->height(), whole->height());
  // Each band alone, where it lies; where neither lies, nothing.
  std::size_t mismatches = 0, left_pixels = 0, right_pixels = 0;
  for (std::uint32_t y = 0; y < whole->height(); ++y) {
    for (std::uint32_t x = 0; x < whole->width(); ++x) {
      const bool in_left = left->pixel(x, y)[3] != 0;
      const bool in_right = right->pixel(x, y)[3] != 0;
      left_pixels += in_left;
      right_pixels += in_right;
      // Where neither band draws, the right render's transparent pixel is the expectation.
      const std::string expected = in_left ? rgba(*left, x, y) : rgba(*right, x, y);
      if (in_left && in_right) continue;  // no overlap in this drawing; none expected
      if (rgba(*whole, x, y) != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Lower bounds on covered pixels keep the comparison from passing on two empty renders.
  EXPECT_GT(left_pixels, 8000u);
  EXPECT_GT(right_pixels, 5000u);
  // Fully opaque inside, though the ancestor has opacity 0.5, and not clipped at x = 150
  // (the picture has 2 pixels per drawing unit, so the box's centre is at its sums).
  const RenderNode node = tree->node("right").value();
  const Box box = node.layer_bounding_box.value();
  EXPECT_EQ(rgba(*right, static_cast<std::uint32_t>(box.left + box.right),
                 static_cast<std::uint32_t>(box.top + box.bottom)),
            "48,80,240,255");
}

// The ancestors give up their opacity, clipping, masks and filters even where the face
// declares them !important; the group's own stay.
TEST(Raster, AncestorsKeepOnlyTheirTransformsAgainstImportantRules) {
  // A 1 × 1 clip and a filter that floods blue: either one, if kept on the ancestor, would change
  // the group's red pixel.
  constexpr std::string_view kDefinitions =
      "<clipPath id=\"c\"><rect width=\"1\" height=\"1\"/></clipPath>"
      "<filter id=\"f\"><feFlood flood-color=\"#0000ff\"/></filter>";
  struct Case {
    std::string_view name;
    std::string_view sheet;     // the face's <style>
    std::string_view outer;     // the ancestor's attributes
    std::string_view own;       // the group's attributes
    std::string_view expected;  // the group's pixel in render_element
  };
  const Case cases[] = {
      {"opacity in a style sheet", "#outer { opacity: 0.5 !important }", "", "", "255,0,0,255"},
      {"opacity in the style attribute", "", "style=\"opacity: 0.5 !important\"", "",
       "255,0,0,255"},
      {"clip and filter, single quotes, a trailing semicolon", "",
       "style='fill:#00f; clip-path: url(#c) !important; filter: url(#f) !important;'", "",
       "255,0,0,255"},
      {"a class rule on every group", "g.dim { opacity: 0.25 !important }", "class=\"dim\"", "",
       "255,0,0,255"},
      {"the group's own opacity stays", "#outer { opacity: 0.5 !important }", "",
       "style=\"opacity: 0.5 !important\"", "128,0,0,128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The group 'in' sits in 'outer' inside translate(2 0), so its 4 × 4 rect covers x 2 to 6:
    // pixel (4, 2) must show it and pixel (1, 2) stay empty, which holds only if the ancestors'
    // transform is kept.
    const std::string text =
        svg("width=\"10\" height=\"10\"",
            fmt::format("<style>{}</style><defs>{}</defs><g transform=\"translate(2 0)\">"
                        "<g id=\"outer\" {}><g id=\"in\" {}><rect width=\"4\" height=\"4\" "
                        "fill=\"#ff0000\"/></g></g></g>",
                        c.sheet, kDefinitions, c.outer, c.own));
    auto tree = parse_svg(text);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    auto picture = render_element(*tree, "in", 10, 10);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(rgba(*picture, 4, 2) + " " + rgba(*picture, 1, 2),
              std::string(c.expected) + " 0,0,0,0");
  }
}

TEST(Raster, NodesAndTransforms) {
  const std::string text =
      svg("width=\"200\" height=\"100\" viewBox=\"0 0 400 200\"",
          "<g id=\"a\" transform=\"translate(10 20)\"><g id=\"b\" transform=\"scale(2)\">"
          "<g id=\"c\"><rect width=\"5\" height=\"5\"/></g></g></g>"
          "<g id=\"styled\" style=\"transform: translate(5px, 6px) rotate(90deg)\">"
          "<rect width=\"1\" height=\"1\"/></g>"
          "<use id=\"u\" href=\"#c\" x=\"7\" y=\"8\" transform=\"translate(1 1)\"/>"
          "<svg x=\"100\" y=\"50\" width=\"40\" height=\"20\" viewBox=\"0 0 4 2\">"
          "<g id=\"nested\"><rect width=\"1\" height=\"1\"/></g></svg>"
          "<use id=\"pu\" href=\"#c\" x=\"50%\" y=\"10%\"/>"
          "<svg x=\"25%\" width=\"50%\" height=\"50%\" viewBox=\"0 0 4 2\">"
          "<g id=\"pnested\"><rect width=\"1\" height=\"1\"/>"
          "<use id=\"pinner\" href=\"#c\" x=\"50%\"/></g></svg>"
          "<g id=\"bad\" transform=\"translate(10) oops\"><rect width=\"1\" height=\"1\"/></g>"
          "<text id=\"t\" x=\"1\" y=\"2\">Hi</text>"
          "<image id=\"i\" width=\"1\" height=\"1\"/>"
          "<circle id=\"p\" r=\"3\"/>");
  auto tree = parse_svg(text);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  // width and height report the drawing's size, 200 × 100, not its 400 × 200 viewBox.
  EXPECT_EQ(tree->width(), 200);
  EXPECT_EQ(tree->height(), 100);
  struct Case {
    std::string_view id;
    std::string_view expected;  // kind; own; abs
  };
  // The root maps the viewBox at 0.5, so 'a' at translate(10 20) lands at 5, 10, and 'b' with
  // scale(2) is back to 1. A <use> adds its x and y to its own transform: 7 + 1, 8 + 1. The nested
  // <svg> maps 4 × 2 onto 40 × 20, a scale of 10, halved to 5, at 100 × 0.5 and 50 × 0.5.
  const Case cases[] = {
      {"a", "group; 1 0 0 1 10 20; 0.5 0 0 0.5 5 10"},
      {"b", "group; 2 0 0 2 0 0; 1 0 0 1 5 10"},
      {"c", "group; 1 0 0 1 0 0; 1 0 0 1 5 10"},
      {"styled", "group; 0 1 -1 0 5 6; 0 0.5 -0.5 0 2.5 3"},
      {"u", "group; 1 0 0 1 8 9; 0.5 0 0 0.5 4 4.5"},
      {"nested", "group; 1 0 0 1 0 0; 5 0 0 5 50 25"},
      // Percentages are of the viewBox of the nearest <svg>: 400 × 200, then 4 × 2.
      {"pu", "group; 1 0 0 1 200 20; 0.5 0 0 0.5 100 10"},
      {"pnested", "group; 1 0 0 1 0 0; 25 0 0 25 50 0"},
      {"pinner", "group; 1 0 0 1 2 0; 25 0 0 25 100 0"},
      {"bad", "group; 1 0 0 1 0 0; 0.5 0 0 0.5 0 0"},
      {"t", "text; 1 0 0 1 0 0; 0.5 0 0 0.5 0 0"},
      {"i", "image; 1 0 0 1 0 0; 0.5 0 0 0.5 0 0"},
      {"p", "path; 1 0 0 1 0 0; 0.5 0 0 0.5 0 0"},
  };
  // For 'pnested', x 25% of 400 is 100 and width 50% is 200, so its 4 units span 200, a scale of
  // 50, halved to 25 at x 50; 'pinner's 50% of the inner viewBox's 4 is 2, at 50 + 25 × 2 = 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<RenderNode> node = tree->node(c.id);
    ASSERT_TRUE(node.has_value());
    // Indexed by static_cast<int>(node->kind), so these names must stay in the order of that
    // enumeration's values.
    const char* kinds[] = {"group", "path", "image", "text"};
    // Round away float noise of the rotation.
    Transform own = node->transform, abs = node->abs_transform;
    for (float* v : {&own.a, &own.b, &own.c, &own.d, &abs.a, &abs.b, &abs.c, &abs.d}) {
      *v = std::round(*v * 1000) / 1000 + 0.0f;
    }
    EXPECT_EQ(fmt::format("{}; {}; {}", kinds[static_cast<int>(node->kind)], transform_text(own),
                          transform_text(abs)),
              c.expected);
  }
  EXPECT_FALSE(tree->node("nope").has_value());

  // librsvg's own boxes agree with the transforms worked out from the text.
  struct Content {
    std::string_view id;
    Box box;  // the node's content in its own coordinates
  };
  const Content contents[] = {
      {"c", {0, 0, 5, 5}},      {"styled", {0, 0, 1, 1}}, {"u", {0, 0, 5, 5}},
      {"nested", {0, 0, 1, 1}}, {"pu", {0, 0, 5, 5}},     {"pnested", {0, 0, 7, 5}},
      {"pinner", {0, 0, 5, 5}}, {"bad", {0, 0, 1, 1}},    {"p", {-3, -3, 3, 3}}};
  for (const Content& c : contents) {
    SCOPED_TRACE(c.id);
    const RenderNode node = tree->node(c.id).value();
    // The expected box is the content box carried through the node's absolute transform; librsvg's
    // box must match it to within 0.001.
    const Box expected = map_box(node.abs_transform, c.box);
    ASSERT_TRUE(node.bounding_box.has_value());
    EXPECT_NEAR(node.bounding_box->left, expected.left, 1e-3);
    EXPECT_NEAR(node.bounding_box->top, expected.top, 1e-3);
    EXPECT_NEAR(node.bounding_box->right, expected.right, 1e-3);
    EXPECT_NEAR(node.bounding_box->bottom, expected.bottom, 1e-3);
  }
}

TEST(Raster, UnusualIdsAreFound) {
  const std::string text =
      svg("width=\"10\" height=\"10\"",
          "<linearGradient id=\"dup\"/><g id=\"dup\"><rect width=\"5\" height=\"5\"/></g>"
          "<g id=\"dup\"><rect x=\"5\" width=\"5\" height=\"5\"/></g>"
          "<g id=\"a#b\"><rect width=\"5\" height=\"5\"/></g>"
          "<g id=\"a b\"><rect width=\"5\" height=\"5\"/></g>"
          "<g id=\"7\"><rect width=\"5\" height=\"5\"/></g>"
          "<g id=\"pendravel-node-3\"><rect y=\"5\" width=\"5\" height=\"5\"/></g>");
  auto tree = parse_svg(text);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  for (std::string_view id : {"dup", "a#b", "a b", "7", "pendravel-node-3"}) {
    SCOPED_TRACE(id);
    auto picture = render_element(*tree, id, 10, 10);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    // The first group with the id is the one drawn.
    const bool lower = id == "pendravel-node-3";
    EXPECT_EQ(rgba(*picture, 2, lower ? 7 : 2), "0,0,0,255");
    // Pixel (7, 2) is where the second 'dup' group would draw; it must stay empty.
    EXPECT_EQ(rgba(*picture, 7, 2), "0,0,0,0");
  }
}

// Groups written inside an entity's replacement text are found by their own ids, and an
// enclosing group of the entity with an id gives up its opacity like any other ancestor.
TEST(Raster, GroupsFromAnEntity) {
  // The entity expands to an outer group with opacity 0.5 around 'hand', then a 'first' group at x
  // 40; the body adds a second 'first' at y 60.
  const std::string text =
      "<!DOCTYPE svg [<!ENTITY hands \"<g id='outer' opacity='0.5'><g id='hand'>"
      "<rect x='10' y='10' width='20' height='20' fill='#ff0000'/></g></g>"
      "<g id='first'><rect x='40' width='10' height='10'/></g>\">]>" +
      svg("width=\"100\" height=\"100\"",
          "&hands;<g id=\"first\"><rect y=\"60\" width=\"10\" height=\"10\"/></g>");
  auto tree = parse_svg(text);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  struct Case {
    std::string_view id;
    std::uint32_t x, y;
    std::string_view expected;  // pixel of render_element; box of render_element_cropped
  };
  const Case cases[] = {
      {"hand", 15, 15, "255,0,0,255; 10 10 30 30"},
      {"outer", 15, 15, "128,0,0,128; 10 10 30 30"},
      // The entity's group comes first in the document; the later one is another node.
      {"first", 45, 5, "0,0,0,255; 40 0 50 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto whole = render_element(*tree, c.id, 100, 100);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    auto cropped = render_element_cropped(*tree, c.id, 1.0f);
    ASSERT_TRUE(cropped.has_value()) << cropped.error();
    // One string per case: the render_element pixel, then the cropped render's visible box.
    // 'outer' keeps its own opacity, giving 128,0,0,128, while 'hand' loses its ancestor's.
    EXPECT_EQ(rgba(*whole, c.x, c.y) + "; " + box_text(cropped->visible), c.expected);
  }
}

// Face files come from anyone: each of these gives a picture or a clear error.
TEST(Raster, HostileFixtures) {
  struct Case {
    std::string_view file;
    std::string_view id;
    std::string_view expected;  // render_svg at 648²; render_element; cropped at scale 1
  };
  const Case cases[] = {
      {"billion_laughs.svg", "x",
       "limit on input amplification factor (from DTD and entities) breached at line 14, column "
       "72"},
      {"malformed.svg", "a", "mismatched tag at line 4, column 5"},
      {"wide_drawing.svg", "bar",
       "Picture size 648x0 cannot be made; Picture size 648x0 cannot be made; Element 'bar' has "
       "no visible area"},
      // librsvg reads the NaN in the viewBox and then draws and measures nothing.
      {"nan_size.svg", "dot",
       "648x648; Element 'dot' has no visible area; Element 'dot' has no visible area"},
      {"clock_hand.svg", "hand", "648x648; 648x648; 20x110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    ASSERT_FALSE(text.empty());
    auto tree = parse_svg(text);
    // A text the parser refuses must be refused with the same message by render_svg; the element
    // renders are skipped then.
    if (!tree) {
      EXPECT_EQ(tree.error(), c.expected);
      EXPECT_EQ(render_svg(text, 648, 648).error(), c.expected);
      continue;
    }
    // Turns a result into its pixmap's WxH or its error; pixmap picks the Pixmap out of the value,
    // since render_element_cropped returns a CroppedElement.
    auto size = [](const auto& result, auto pixmap) -> std::string {
      if (!result) return result.error();
      return fmt::format("{}x{}", pixmap(*result).width(), pixmap(*result).height());
    };
    auto same = [](const Pixmap& p) -> const Pixmap& { return p; };
    auto of_cropped = [](const CroppedElement& e) -> const Pixmap& { return e.pixmap; };
    EXPECT_EQ(size(render_svg(text, 648, 648), same) + "; " +
                  size(render_element(*tree, c.id, 648, 648), same) + "; " +
                  size(render_element_cropped(*tree, c.id, 1.0f), of_cropped),
              c.expected);
  }
}

// A straight line as a clock hand, blurred within a filter region in user space, and a
// horizontal pin: librsvg's own ink box of such lines is wrong, and leaves the region out.
TEST(Raster, ClockHandBoxes) {
  auto tree = parse_svg(fixture("clock_hand.svg"));
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(box_text(tree->node("hand")->layer_bounding_box), "90 10 110 120");
  EXPECT_EQ(box_text(tree->node("pin")->layer_bounding_box), "80 148 120 152");
  // The origin is given in drawing units: the region's corner (90, 10), whatever the scale.
  auto hand = render_element_cropped(*tree, "hand", 2.0f);
  ASSERT_TRUE(hand.has_value()) << hand.error();
  EXPECT_EQ(hand->origin, (Point{90, 10}));
  // The blur spreads beyond the stroke (x 97 to 103, y 20 to 110) but not beyond the region.
  EXPECT_LT(hand->visible.left, 97);
  EXPECT_GE(hand->visible.left, 90);
  EXPECT_GT(hand->visible.right, 103);
  EXPECT_LE(hand->visible.right, 110);
  EXPECT_LT(hand->visible.top, 20);
  EXPECT_GT(hand->visible.bottom, 110);
  EXPECT_LE(hand->visible.bottom, 120);
  auto pin = render_element_cropped(*tree, "pin", 1.0f);
  ASSERT_TRUE(pin.has_value()) << pin.error();
  EXPECT_EQ(box_text(pin->visible), "80 148 120 152");
  // Pixel (20, 2) at scale 1 lies at drawing point (100, 150), the pin's middle, drawn opaque
  // white.
  EXPECT_EQ(rgba(pin->pixmap, 20, 2), "255,255,255,255");
}

TEST(Raster, RootViewBoxMapping) {
  struct Case {
    std::string_view root;
    std::string_view expected;  // the child group's abs transform
  };
  // The default alignment centres a square viewBox in 200 × 100: scale 1, moved 50 right. xMinYMax
  // slice scales by 2 to fill the width and moves up by 200 − 100. none scales x by 2 and y by 1
  // and moves by −10 × 2 and −10 × 1. An unknown value acts as the default.
  const Case cases[] = {
      {"width=\"200\" height=\"100\" viewBox=\"0 0 100 100\"", "1 0 0 1 50 0"},
      {"width=\"200\" height=\"100\" viewBox=\"0 0 100 100\" preserveAspectRatio=\"xMinYMin\"",
       "1 0 0 1 0 0"},
      {"width=\"200\" height=\"100\" viewBox=\"0 0 100 100\" "
       "preserveAspectRatio=\"xMinYMax slice\"",
       "2 0 0 2 0 -100"},
      {"width=\"200\" height=\"100\" viewBox=\"10 10 100 100\" preserveAspectRatio=\"none\"",
       "2 0 0 1 -20 -10"},
      {"width=\"200\" height=\"100\" viewBox=\"0 0 100 100\" preserveAspectRatio=\"bogus\"",
       "1 0 0 1 50 0"},
      {"width=\"200\" height=\"100\" viewBox=\"0 0 0 100\"", "1 0 0 1 0 0"},
      {"viewBox=\"-50 -50 100 100\"", "1 0 0 1 50 50"},
      {"width=\"100\" height=\"100\" transform=\"translate(3 4)\" viewBox=\"0 0 50 50\"",
       "2 0 0 2 3 4"},
  };
  // A viewBox of width 0 leaves the identity. Without width and height the drawing is 100 × 100,
  // so a viewBox at -50 moves by 50. A root transform applies after the viewBox scale of 2, so its
  // translation stays 3 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    auto tree = parse_svg(svg(c.root, "<g id=\"x\"><rect width=\"1\" height=\"1\"/></g>"));
    ASSERT_TRUE(tree.has_value()) << tree.error();
    const RenderNode node = tree->node("x").value();
    EXPECT_EQ(transform_text(node.abs_transform), c.expected);
    // librsvg's own box of the unit square agrees with the transform.
    if (node.bounding_box) {
      EXPECT_EQ(box_text(node.bounding_box),
                box_text(map_box(node.abs_transform, Box{0, 0, 1, 1})));
    }
  }
}

TEST(Raster, LayerBoundingBoxes) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string_view expected;  // layer box; unstroked box
  };
  // A stroke of width 4 reaches 2 beyond each edge; square caps add half the width, 1, past each
  // end: 80 − 1 and 180 + 1. The default filter region adds 10% of the 100 × 50 box on every side:
  // 90 to 210, 95 to 155.
  const Case cases[] = {
      {"filled rect", "<g id=\"x\"><rect x=\"10\" y=\"20\" width=\"30\" height=\"40\"/></g>",
       "10 20 40 60; 10 20 40 60"},
      {"stroke included",
       "<g id=\"x\"><rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" stroke=\"red\" "
       "stroke-width=\"4\"/></g>",
       "8 18 42 62; 10 20 40 60"},
      {"vertical line, as a clock hand",
       "<g id=\"x\"><line x1=\"100\" y1=\"50\" x2=\"100\" y2=\"150\" stroke=\"red\" "
       "stroke-width=\"4\"/></g>",
       "98 50 102 150; 100 50 100 150"},
      {"horizontal line with square caps, translated",
       "<g id=\"x\" transform=\"translate(30 40)\"><line x1=\"50\" y1=\"10\" x2=\"150\" "
       "y2=\"10\" stroke=\"red\" stroke-width=\"2\" stroke-linecap=\"square\"/></g>",
       "79 49 181 51; 80 50 180 50"},
      // The stroke reaches 2 × 100 / 101.98 across x and 2 × 20 / 101.98 across y (in cairo's
      // steps of 1/256), wherever the line's own origin lies.
      {"diagonal line",
       "<g id=\"x\"><line x1=\"100\" y1=\"150\" x2=\"120\" y2=\"50\" stroke=\"red\" "
       "stroke-width=\"4\"/></g>",
       "98.03906 49.609375 121.96094 150.39062; 100 50 120 150"},
      {"diagonal line, its own origin moved",
       "<g id=\"x\"><line x1=\"70\" y1=\"110\" x2=\"90\" y2=\"10\" transform=\"translate(30 40)\" "
       "stroke=\"red\" stroke-width=\"4\"/></g>",
       "98.03906 49.609375 121.96094 150.39062; 100 50 120 150"},
      // A closed shape whose stroke happens to reach its own origin keeps librsvg's box, even
      // where the stroke reaches further on the other side (a miter at the tip).
      {"stroke up to the origin",
       "<g id=\"x\"><path d=\"M2 0 L30 10 L2 20 Z\" stroke=\"red\" stroke-width=\"4\"/></g>",
       "0 -2.8359375 35.945312 22.835938; 2 0 30 20"},
      {"diagonal line around its origin",
       "<g id=\"x\" transform=\"translate(110 100)\"><line x1=\"-10\" y1=\"50\" x2=\"10\" "
       "y2=\"-50\" stroke=\"red\" stroke-width=\"4\"/></g>",
       "98.03906 49.609375 121.96094 150.39062; 100 50 120 150"},
      {"vertical line turned a quarter",
       "<g id=\"x\"><line x1=\"100\" y1=\"150\" x2=\"100\" y2=\"50\" stroke=\"red\" "
       "stroke-width=\"4\" transform=\"rotate(90 100 100)\"/></g>",
       "50 98 150 102; 50 100 150 100"},
      {"line beside a rect",
       "<g id=\"x\"><rect x=\"120\" y=\"120\" width=\"10\" height=\"10\"/>"
       "<line x1=\"100\" y1=\"50\" x2=\"100\" y2=\"150\" stroke=\"red\" stroke-width=\"4\"/></g>",
       "98 50 130 150; 100 50 130 150"},
      {"blur: the default filter region",
       "<filter id=\"f\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
       "<g id=\"x\" filter=\"url(#f)\"><rect x=\"100\" y=\"100\" width=\"100\" "
       "height=\"50\"/></g>",
       "90 95 210 155; 100 100 200 150"},
      {"region in user space, in percentages of the viewBox",
       "<svg viewBox=\"0 0 800 800\"><filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"10%\" "
       "y=\"0\" width=\"50%\" height=\"100%\"><feFlood flood-color=\"red\"/></filter>"
       "<g id=\"x\"><rect filter=\"url(#f)\" x=\"100\" y=\"50\" width=\"10\" "
       "height=\"10\"/></g></svg>",
       "40 0 240 400; 50 25 55 30"},
      {"filter on a child, region in user space",
       "<filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"5\" width=\"300\" "
       "height=\"10\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
       "<g id=\"x\"><rect x=\"100\" y=\"100\" width=\"100\" height=\"50\"/>"
       "<rect style=\"filter: url(#f)\" x=\"10\" y=\"10\" width=\"1\" height=\"1\"/></g>",
       "0 5 300 150; 10 10 200 150"},
      // The reference is read as CSS reads it, as librsvg does: quoted, spaced and escaped
      // forms name the filter; a value with more after the url() is no filter at all.
      {"a quoted and spaced reference",
       "<filter id=\"f\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
       "<g id=\"x\" style=\"filter: url( '#f' )\"><rect x=\"100\" y=\"100\" "
       "width=\"100\" height=\"50\"/></g>",
       "90 95 210 155; 100 100 200 150"},
      {"an escaped reference",
       "<filter id=\"f\"><feGaussianBlur stdDeviation=\"5\"/></filter>"
       "<g id=\"x\" filter=\"url(#\\66)\"><rect x=\"100\" y=\"100\" width=\"100\" "
       "height=\"50\"/></g>",
       "90 95 210 155; 100 100 200 150"},
      {"text after the reference: no filter",
       "<filter id=\"f\"><feFlood flood-color=\"red\"/></filter>"
       "<g id=\"x\" filter=\"url(#f) x\"><rect x=\"100\" y=\"100\" width=\"100\" "
       "height=\"50\"/></g>",
       "100 100 200 150; 100 100 200 150"},
      {"mismatched quotes: no filter",
       "<filter id=\"f\"><feFlood flood-color=\"red\"/></filter>"
       "<g id=\"x\" filter=\"url('#f)\"><rect x=\"100\" y=\"100\" width=\"100\" "
       "height=\"50\"/></g>",
       "100 100 200 150; 100 100 200 150"},
      {"scaled by the viewBox mapping",
       "<g id=\"x\"><rect width=\"400\" height=\"400\" "
       "transform=\"scale(0.5)\"/></g>",
       "0 0 200 200; 0 0 200 200"},
      {"a marker path", "<circle id=\"x\" cx=\"50\" cy=\"60\" r=\"5\" fill=\"none\"/>",
       "45 55 55 65; 45 55 55 65"},
      {"nothing drawn", "<g id=\"x\"><g/></g>", "none; none"},
  };
  // In the percentage case the inner <svg> has no size and fills 400 × 400 with an 800-unit
  // viewBox, a scale of 0.5: 10% of 800 is 80, drawn at 40, a width of 400 is drawn as 200, and
  // the rect at 100, 50 lands at 50, 25. A filter on a child joins its 0..300 × 5..15 region to
  // the rect's box.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_svg(svg("width=\"400\" height=\"400\"", c.body));
    ASSERT_TRUE(tree.has_value()) << tree.error();
    std::optional<RenderNode> node = tree->node("x");
    ASSERT_TRUE(node.has_value());
    // The layer box, which takes in strokes and filter regions, comes before the plain bounding
    // box.
    EXPECT_EQ(box_text(node->layer_bounding_box) + "; " + box_text(node->bounding_box), c.expected);
  }
}

TEST(Raster, CroppedElementOriginAndVisibleBox) {
  // An opaque 30 × 40 rect at (10, 20) inside a faint frame (alpha 13) from (4, 6), all in a
  // group moved by (100, 50).
  const std::string text =
      svg("width=\"300\" height=\"200\"",
          "<g transform=\"translate(100 50)\"><g id=\"glyph\">"
          "<rect x=\"4\" y=\"6\" width=\"50\" height=\"60\" fill=\"#000\" fill-opacity=\"0.05\"/>"
          "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" fill=\"#fff\"/></g></g>");
  auto tree = parse_svg(text);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  struct Case {
    float scale;
    std::string_view expected;  // pixmap size; origin; visible
  };
  // The pixmap is the frame's 50 × 60 at the scale, while origin and visible stay in drawing units
  // at every scale. The frame's alpha of 13 falls below the visibility threshold, so visible is
  // the opaque rect alone.
  const Case cases[] = {
      {1.0f, "50x60; 104 56; 110 70 140 110"},
      {2.0f, "100x120; 104 56; 110 70 140 110"},
      {0.5f, "25x30; 104 56; 110 70 140 110"},
      // 50 × 0.3 is 15.000001 in 32-bit floats: 16 columns; the opaque rect's first column is
      // 1.8 pixels in, so column 1 is already visible.
      {0.3f, "16x18; 104 56; 107.333336 69.333336 140.66666 112.666664"},
  };
  // At 0.3, 60 × 0.3 gives 18 rows; the opaque top at 70 is 14 units, 4.2 pixels, down, so row 4,
  // at 56 + 4 / 0.3 = 69.33, is its first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    auto cropped = render_element_cropped(*tree, "glyph", c.scale);
    ASSERT_TRUE(cropped.has_value()) << cropped.error();
    EXPECT_EQ(fmt::format("{}x{}; {} {}; {}", cropped->pixmap.width(), cropped->pixmap.height(),
                          cropped->origin.x, cropped->origin.y, box_text(cropped->visible)),
              c.expected);
  }
  auto at_two = render_element_cropped(*tree, "glyph", 2.0f);
  ASSERT_TRUE(at_two.has_value());
  // 0.05 × 255 is 12.75, stored as 13.
  EXPECT_EQ(rgba(at_two->pixmap, 0, 0), "0,0,0,13");
  // Pixel (12, 28) at scale 2 is drawing point (110, 70), the opaque rect's top-left corner.
  EXPECT_EQ(rgba(at_two->pixmap, 12, 28), "255,255,255,255");
}

TEST(Raster, SystemFontsOnlyForTextAndOnce) {
  // Collects log lines while it lives; the font-loading message is counted from them at the end.
  testing::LogCapture capture;
  const std::string prefixed =
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"40\">"
      "<svg:text x=\"5\" y=\"30\" font-size=\"30\">Hi</svg:text></svg:svg>";
  // A text element under the svg: prefix leaves the tree without system fonts and logs nothing, as
  // the next two checks require.
  auto without = parse_svg(prefixed);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_FALSE(without->has_system_fonts());
  EXPECT_TRUE(capture.lines().empty());
  // A parse that must not use the fonts, though its text needs them: the text has no box.
  const std::string plain_text = svg("width=\"100\" height=\"40\"",
                                     "<text id=\"t\" x=\"5\" y=\"30\" font-size=\"30\" "
                                     "font-family=\"sans-serif\">Hi</text>");
  // SystemFonts::Never keeps fonts unloaded even for sans-serif text, so neither the text node nor
  // the whole drawing gets a bounding box.
  auto measured = parse_svg(plain_text, SystemFonts::Never);
  ASSERT_TRUE(measured.has_value()) << measured.error();
  EXPECT_FALSE(measured->has_system_fonts());
  EXPECT_FALSE(measured->node("t").value().bounding_box.has_value());
  EXPECT_FALSE(measured->bounding_box().has_value());
  EXPECT_TRUE(capture.lines().empty());
  // Without fonts the text draws nothing.
  EXPECT_EQ(render_element(*without, "nope", 1, 1).error(), "Element 'nope' not found in SVG");
  auto blank = render_svg(prefixed, 100, 40);
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(without->bounding_box().has_value());

  const std::string text = svg("width=\"100\" height=\"40\"",
                               "<text x=\"5\" y=\"30\" font-size=\"30\" "
                               "font-family=\"sans-serif\">Hi</text>");
  // Three parses that need fonts: each must report them and measure the text wider than 20 units.
  for (int i = 0; i < 3; ++i) {
    auto with = parse_svg(text);
    ASSERT_TRUE(with.has_value()) << with.error();
    EXPECT_TRUE(with->has_system_fonts());
    ASSERT_TRUE(with->bounding_box().has_value());
    EXPECT_GT(with->bounding_box()->width(), 20);
  }
  // Once per process: in this process it may have happened before this test.
  const std::vector<std::string> lines = capture.lines();
  ASSERT_LE(lines.size(), 1u);
  if (!lines.empty()) {
    // The line has the logger's prefix, then a count ending in " faces".
    EXPECT_TRUE(lines[0].starts_with("debug pendravel_core::svg::raster: Loaded system fonts: "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" faces"));
  }
}

// The font database's generic families name their fonts first, before anything the
// system's own configuration prefers for them (on this machine DejaVu, for all of them).
TEST(Raster, GenericFamiliesOfTheSystemFonts) {
  // Parsing a drawing with text loads the system fonts, which has_system_fonts confirms before
  // fontconfig is queried.
  auto tree = parse_svg(svg("width=\"10\" height=\"10\"", "<text>a</text>"));
  ASSERT_TRUE(tree.has_value()) << tree.error();
  ASSERT_TRUE(tree->has_system_fonts());
  struct Case {
    const char* generic;
    std::string_view expected;
  };
  const Case cases[] = {{"serif", "Times New Roman"},
                        {"sans-serif", "Arial"},
                        {"cursive", "Comic Sans MS"},
                        {"fantasy", "Impact"},
                        {"monospace", "Courier New"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generic);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(c.generic));
    // With a null config, FcConfigSubstitute uses the current configuration and expands the
    // generic name into a family list; index 0 is its first entry.
    ASSERT_TRUE(FcConfigSubstitute(nullptr, pattern, FcMatchPattern));
    FcChar8* first = nullptr;
    ASSERT_EQ(FcPatternGetString(pattern, FC_FAMILY, 0, &first), FcResultMatch);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(first)), c.expected);
    // first points into the pattern's own storage, so it is compared before the pattern is
    // destroyed.
    FcPatternDestroy(pattern);
  }
}

// The drawing is read with the language "en", whatever the environment's locale says.
TEST(Raster, SwitchChoosesByTheLanguageEn) {
  struct Case {
    std::string_view children;
    std::string_view expected;  // the colour drawn
  };
  const Case cases[] = {
      {"<rect systemLanguage=\"en\" fill=\"#ff0000\"/><rect fill=\"#0000ff\"/>", "255,0,0,255"},
      {"<rect systemLanguage=\"de\" fill=\"#ff0000\"/><rect fill=\"#0000ff\"/>", "0,0,255,255"},
      {"<rect systemLanguage=\"fr, EN-gb\" fill=\"#ff0000\"/><rect fill=\"#0000ff\"/>",
       "255,0,0,255"},
      {"<rect systemLanguage=\"eng\" fill=\"#ff0000\"/><rect fill=\"#0000ff\"/>", "0,0,255,255"},
      {"<rect systemLanguage=\"\" fill=\"#ff0000\"/><rect fill=\"#0000ff\"/>", "0,0,255,255"},
      {"<g systemLanguage='de'><rect fill=\"#ff0000\"/></g>"
       "<g systemLanguage='en-US'><rect fill=\"#00ff00\"/></g>",
       "0,255,0,255"},
  };
  // LANGUAGE is saved here and restored after the loop, because setenv changes the environment for
  // the whole process and every later test.
  const char* saved = std::getenv("LANGUAGE");
  const std::string saved_value = saved ? saved : "";
  // Each case must draw the same colour whichever of the three values LANGUAGE holds.
  for (const char* language : {"de", "en", "C"}) {
    setenv("LANGUAGE", language, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("LANGUAGE={} {}", language, c.children));
      std::string children(c.children);
      // Inserts a size right after each "<rect" (5 characters); ++at moves the search past the
      // match just handled.
      for (std::size_t at = 0; (at = children.find("<rect", at)) != std::string::npos; ++at) {
        children.insert(at + 5, " width=\"4\" height=\"4\"");
      }
      auto picture =
          render_svg(svg("width=\"4\" height=\"4\"", "<switch>" + children + "</switch>"), 4, 4);
      ASSERT_TRUE(picture.has_value()) << picture.error();
      EXPECT_EQ(rgba(*picture, 2, 2), c.expected);
    }
  }
  if (saved) {
    setenv("LANGUAGE", saved_value.c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
}

TEST(Raster, ThreadsRenderAlike) {
  auto tree = parse_svg(kBands);
  ASSERT_TRUE(tree.has_value());
  // The reference bytes come from a single thread before any worker starts.
  const std::vector<std::uint8_t> expected_whole = bytes(render_svg(kBands, 300, 300).value());
  const std::vector<std::uint8_t> expected_left =
      bytes(render_element(*tree, "left", 300, 300).value());
  std::vector<std::thread> threads;
  // int rather than bool: std::vector<bool> packs flags into shared bits, and threads writing
  // neighbouring flags would race; with int each thread writes only its own element.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      bool same = true;
      for (int i = 0; i < 10; ++i) {
        // One shared tree and texts of their own, at once.
        auto left = render_element(*tree, "left", 300, 300);
        auto whole = render_svg(kBands, 300, 300);
        same = same && left && whole && bytes(*left) == expected_left &&
               bytes(*whole) == expected_whole;
      }
      // A thread that failed any of its ten rounds writes 0.
      ok[t] = same;
    });
  }
  // Joining every thread before ok is read makes all their writes visible here.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(Raster, ATreeRendersAsItsText) {
  auto tree = parse_svg(kBands);
  ASSERT_TRUE(tree.has_value());
  // Sizes 3, 77 and 300, a tiny target among them; each tree render runs twice, so a change one
  // render left in the tree would show in the next.
  for (const std::uint32_t size : {3u, 77u, 300u}) {
    SCOPED_TRACE(size);
    const auto from_text = render_svg(kBands, size, size);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    for (int again = 0; again < 2; ++again) {
      const auto from_tree = render_svg(*tree, size, size);
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error();
      EXPECT_EQ(from_tree->width(), from_text->width());
      EXPECT_EQ(from_tree->height(), from_text->height());
      EXPECT_EQ(bytes(*from_tree), bytes(*from_text));
    }
  }
}

TEST(Pixmap, CopiesHoldPixelsOfTheirOwn) {
  std::optional<Pixmap> first = Pixmap::create(3, 2);
  ASSERT_TRUE(first.has_value());
  first->fill(1, 2, 3, 4);
  // Copy construction: filling the copy must leave the first pixmap's pixels as they were.
  Pixmap second = *first;
  second.fill(9, 9, 9, 9);
  EXPECT_EQ(rgba(*first, 2, 1), "1,2,3,4");
  EXPECT_EQ(rgba(second, 2, 1), "9,9,9,9");
  // A move keeps the pixels and the size.
  Pixmap third = std::move(second);
  EXPECT_EQ(third.width(), 3u);
  EXPECT_EQ(rgba(third, 0, 0), "9,9,9,9");
  // Copy assignment over a moved-into pixmap replaces its pixels with the first's.
  third = *first;
  EXPECT_EQ(rgba(third, 0, 0), "1,2,3,4");
}

TEST(Pixmap, CreateAndDraw) {
  EXPECT_FALSE(Pixmap::create(0, 5).has_value());
  EXPECT_FALSE(Pixmap::create(kMaxPixmapSide + 1, 1).has_value());
  EXPECT_FALSE(Pixmap::create(20000, 20000).has_value());
  std::optional<Pixmap> target = Pixmap::create(8, 4);
  ASSERT_TRUE(target.has_value());
  // A new pixmap is all zero, transparent black: 8 × 4 pixels of 4 bytes.
  EXPECT_EQ(bytes(*target), std::vector<std::uint8_t>(8 * 4 * 4, 0));
  target->fill(0, 0, 0, 255);
  std::optional<Pixmap> source = Pixmap::create(2, 2);
  source->fill(128, 0, 0, 128);
  // At (2, 1), unscaled: half-transparent red over black.
  draw_pixmap(*target, *source, 2, 1, 1, 1);
  EXPECT_EQ(rgba(*target, 2, 1), "128,0,0,255");
  EXPECT_EQ(rgba(*target, 3, 2), "128,0,0,255");
  EXPECT_EQ(rgba(*target, 1, 1), "0,0,0,255");
  EXPECT_EQ(rgba(*target, 4, 1), "0,0,0,255");
  EXPECT_EQ(rgba(*target, 2, 3), "0,0,0,255");

  // Scaled: a plain area stays plain inside, and lands where the scale puts it.
  std::optional<Pixmap> big = Pixmap::create(64, 64);
  std::optional<Pixmap> tile = Pixmap::create(8, 8);
  tile->fill(0, 0, 255, 255);
  draw_pixmap(*big, *tile, 16, 8, 4, 2);  // covers x 16..48, y 8..24
  EXPECT_EQ(rgba(*big, 32, 16), "0,0,255,255");
  EXPECT_EQ(rgba(*big, 10, 16), "0,0,0,0");
  EXPECT_EQ(rgba(*big, 32, 30), "0,0,0,0");
  // A NaN position draws nothing and leaves the target as it was.
  draw_pixmap(*target, *source, NAN, 0, 1, 1);  // nothing happens
  EXPECT_EQ(rgba(*target, 0, 0), "0,0,0,255");
}

// An opaque picture scaled up or down covers exactly its rectangle, fully opaque up to its
// edges (as the badge, 804 × 112 drawn into 79 × 11), and nothing beside it.
TEST(Pixmap, ScaledPictureCoversItsRectangleToTheEdges) {
  struct Case {
    std::string_view name;
    std::uint32_t source_width, source_height, target_width, target_height;
    float x, y, scale_x, scale_y;
  };
  const Case cases[] = {
      {"enlarged, placed inside", 8, 8, 64, 64, 16, 8, 4, 2},
      {"reduced to fill the target", 804, 112, 79, 11, 0, 0, 79.0f / 804, 11.0f / 112},
      {"unscaled", 5, 3, 9, 9, 2, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Pixmap> source = Pixmap::create(c.source_width, c.source_height);
    std::optional<Pixmap> target = Pixmap::create(c.target_width, c.target_height);
    source->fill(0, 0, 255, 255);
    draw_pixmap(*target, *source, c.x, c.y, c.scale_x, c.scale_y);
    // The rectangle the source must cover: for the badge, 804 × 79/804 by 112 × 11/112, the whole
    // 79 × 11 target.
    const float right = c.x + c.source_width * c.scale_x;
    const float bottom = c.y + c.source_height * c.scale_y;
    std::string wrong;
    for (std::uint32_t y = 0; y < c.target_height; ++y) {
      for (std::uint32_t x = 0; x < c.target_width; ++x) {
        // A pixel counts as inside only when all of it lies in the rectangle; every other pixel
        // must stay transparent.
        const bool inside = x >= c.x && x + 1 <= right && y >= c.y && y + 1 <= bottom;
        const std::string expected = inside ? "0,0,255,255" : "0,0,0,0";
        // The report stops growing past 200 characters, so a bad draw does not flood the output.
        if (rgba(*target, x, y) != expected && wrong.size() < 200) {
          wrong += fmt::format("({}, {}) {}; ", x, y, rgba(*target, x, y));
        }
      }
    }
    EXPECT_EQ(wrong, "");
  }
}

TEST(Raster, DrawTreeUnderATransform) {
  auto tree = parse_svg(
      svg("width=\"10\" height=\"10\"", "<rect width=\"10\" height=\"10\" fill=\"#00ff00\"/>"));
  ASSERT_TRUE(tree.has_value());
  std::optional<Pixmap> target = Pixmap::create(40, 40);
  target->fill(0, 0, 0, 255);
  // Scale 2 and 20 to the right: the 10 × 10 green square lands at x 20 to 40, y 0 to 20, so
  // pixels just left of x 20 and just below y 20 stay black.
  draw_tree(*target, *tree, Transform{2, 0, 0, 2, 20, 0});
  EXPECT_EQ(rgba(*target, 19, 5), "0,0,0,255");
  EXPECT_EQ(rgba(*target, 21, 5), "0,255,0,255");
  EXPECT_EQ(rgba(*target, 39, 19), "0,255,0,255");
  EXPECT_EQ(rgba(*target, 39, 21), "0,0,0,255");
}

// The built-in face fills the 515-unit view box at 515 pixels: one pixel per unit, the bands'
// centre (400, 300) at pixel (257.5, 257.5), radii 104.5-139.5, 163.5-198.5 and 222.5-257.5.
TEST(Raster, BuiltinFaceShowsGoldBandsWithTheirGapsAtTwelve) {
  const std::string text(windows::BUILTIN_FACE_SVG);
  auto whole = render_svg(text, 515, 515);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_EQ(whole->width(), 515u);
  ASSERT_EQ(whole->height(), 515u);
  auto gold = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = whole->pixel(x, y);
    // Gold means opaque, with red more than 60 and green more than 20 above blue; any other pixel
    // prints its channels, so a failure shows what was there.
    return p[3] == 255 && p[0] > p[2] + 60 && p[1] > p[2] + 20 ? "gold" : rgba(*whole, x, y);
  };
  struct Case {
    std::string_view where;
    std::uint32_t x, y;
    std::string_view expected;
  };
  // With the centre at 257.5: 379 is 121.5 out, inside the hour band's 104.5 to 139.5; 407 is
  // 149.5 out, between hour and minute bands; 438 is 180.5 out, in the minute band; 17 is 240.5
  // out, in the second band.
  const Case cases[] = {
      {"centre", 257, 257, "0,0,0,0"},
      {"hour band at 6", 257, 379, "gold"},
      {"hour band at 3", 379, 257, "gold"},
      {"hour gap at 12", 257, 135, "0,0,0,0"},
      {"hour band beside its gap", 287, 139, "gold"},
      {"between hour and minute bands", 407, 257, "0,0,0,0"},
      {"minute band at 3", 438, 257, "gold"},
      {"minute gap at 12", 257, 76, "0,0,0,0"},
      {"second band at 9", 17, 257, "gold"},
      {"second band at 6", 257, 497, "gold"},
      {"second gap at 12", 257, 17, "0,0,0,0"},
      {"corner", 3, 3, "0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(gold(c.x, c.y), c.expected);
  }

  auto tree = parse_svg(text);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  // The built-in face has no text, so its parse loads no system fonts.
  EXPECT_FALSE(tree->has_system_fonts());
  // Rendered alone, the hour ring must match the whole face wherever it draws, and must draw
  // nothing of the minute band.
  auto hour = render_element(*tree, "hour_ring", 515, 515);
  ASSERT_TRUE(hour.has_value()) << hour.error();
  std::size_t drawn = 0, mismatches = 0;
  for (std::uint32_t y = 0; y < 515; ++y) {
    for (std::uint32_t x = 0; x < 515; ++x) {
      if (hour->pixel(x, y)[3] == 0) continue;
      ++drawn;
      if (rgba(*hour, x, y) != rgba(*whole, x, y)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(drawn, 20000u);
  EXPECT_EQ(rgba(*hour, 257, 379), rgba(*whole, 257, 379));
  EXPECT_EQ(rgba(*hour, 438, 257), "0,0,0,0");  // the minute band is not drawn
  // The ring's outer circle, its top cut by the gap at y = 257.5 - 138.398.
  const Box box = tree->node("hour_ring")->layer_bounding_box.value();
  // Left, right and bottom are 257.5 ∓ 139.5: 118 and 397.
  EXPECT_NEAR(box.left, 118, 0.5);
  EXPECT_NEAR(box.top, 119.1, 0.5);
  EXPECT_NEAR(box.right, 397, 0.5);
  EXPECT_NEAR(box.bottom, 397, 0.5);
}

}  // namespace
}  // namespace pendravel::svg
