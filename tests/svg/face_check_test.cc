#include "svg/face_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "svg/raster.h"
#include "svg/raster_thread.h"

namespace pendravel::svg {
namespace {

std::string drawing(std::string_view body, std::string_view head = "") {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"100\" height=\"100\">{}{}</svg>",
      head, body);
}

std::string repeat(std::size_t count, const std::function<std::string(std::size_t)>& make) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += make(i);
  return out;
}

// A chain of <use> elements, each of the one before: links + 3 levels with the root, the
// <use> that draws it and the <rect> at its end.
std::string use_chain(std::size_t links) {
  return drawing(
      fmt::format("<defs><rect id=\"u0\" width=\"10\" height=\"10\"/>{}</defs>"
                  "<use href=\"#u{}\"/>",
                  repeat(links,
                         [](std::size_t i) {
                           return fmt::format("<use id=\"u{}\" xlink:href=\"#u{}\"/>", i + 1, i);
                         }),
                  links));
}

// Markers, each drawing a path whose marker is the one before: librsvg's deepest recursion a
// level, two levels a link.
std::string marker_chain(std::size_t links) {
  return drawing(fmt::format(
      "<defs><marker id=\"m0\"/>{}</defs>"
      "<path d=\"M0 0L50 50\" stroke=\"black\" marker-start=\"url(#m{})\"/>",
      repeat(links,
             [](std::size_t i) {
               return fmt::format(
                   "<marker id=\"m{}\" markerWidth=\"10\" markerHeight=\"10\"><path d=\"M0 0L5 "
                   "5\" stroke=\"black\" style=\"marker-start: url('#m{}')\"/></marker>",
                   i + 1, i);
             }),
      links));
}

std::string depth_error(std::size_t depth) {
  return fmt::format(
      "The drawing nests {} levels deep through its elements and references, above the limit of "
      "512",
      depth);
}

TEST(FaceCheck, DrawingsBeyondALimitAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"a use chain of 5000", use_chain(5000), depth_error(5003)},
      {"a use chain at the limit", use_chain(509), ""},
      {"a use chain past it", use_chain(510), depth_error(513)},
      {"a marker chain past it", marker_chain(300), depth_error(603)},
      {"references that go round",
       drawing("<use id=\"a\" href=\"#b\"/><use id=\"b\" href=\"#a\"/>"), ""},
      // Each pattern a style sheet names may be reached from any element.
      {"patterns named by a style sheet",
       drawing(repeat(300, [](std::size_t) { return std::string("<g>"); }) +
                   repeat(300, [](std::size_t) { return std::string("</g>"); }) +
                   "<pattern id=\"p\"/><linearGradient id=\"g\"/>",
               "<style>rect { fill: url(#p) } circle { fill: url(#g) }</style>"),
       depth_error(602)},
      {"a font size of 3e6",
       drawing("<g transform=\"rotate(30)\"><text font-size=\"3e6\">W</text></g>"),
       "The font size 3000000 at line 1 is above the limit of 100000"},
      {"a font size at the limit", drawing("<text font-size=\"1e5\">W</text>"), ""},
      {"a font size in a style attribute",
       drawing("<text style=\"font-size: 2e5pt !important\">W</text>"),
       "The font size 266666.667 at line 1 is above the limit of 100000"},
      {"a font shorthand", drawing("<text style=\"font: bold 150000px/2 serif\">W</text>"),
       "The font size 150000 at line 1 is above the limit of 100000"},
      {"sizes relative to the parent's",
       drawing("<g font-size=\"100em\"><g font-size=\"1000%\"><text>W</text></g></g>"), ""},
      {"sizes relative to the parent's, compounded",
       drawing("<g font-size=\"100em\"><g font-size=\"1000%\"><text font-size=\"10em\">"
               "<tspan>W</tspan></text></g></g>"),
       "The font size 120000 at line 1 is above the limit of 100000"},
      {"a style sheet's size",
       drawing("<text>W</text>", "<style>.big{font-size:3000000px}</style>"),
       "The font size 3000000 at line 1 is above the limit of 100000"},
      {"50000 elements", drawing(repeat(49999, [](std::size_t) { return std::string("<g/>"); })),
       ""},
      {"50001 elements", drawing(repeat(50000, [](std::size_t) { return std::string("<g/>"); })),
       "The drawing has 50001 elements, above the limit of 50000"},
      {"selectors times elements",
       drawing(repeat(1000, [](std::size_t) { return std::string("<g/>"); }),
               "<style>/* a, b { } */ a, b { fill: red } @media screen { c { } } d{}" +
                   repeat(9998, [](std::size_t i) { return fmt::format(".c{}{{}}", i); }) +
                   "</style>"),
       "The drawing's style sheets have 10002 selectors for 1002 elements, 10022004 matches "
       "above the limit of 10000000"},
      {"selectors times elements at the limit",
       drawing(repeat(998, [](std::size_t) { return std::string("<g/>"); }),
               "<style>" + repeat(10000, [](std::size_t i) { return fmt::format(".c{}{{}}", i); }) +
                   "</style>"),
       ""},
      {"a long text",
       drawing("<text>" + std::string(1000, 'W') + "<tspan>" + std::string(1001, 'W') +
               "</tspan></text>"),
       "The text at line 1 has 2001 characters, above the limit of 2000 for one text"},
      {"a text at the limit", drawing("<text>" + std::string(1999, 'W') + "é</text>"), ""},
      {"many texts",
       drawing(
           repeat(11, [](std::size_t) { return "<text>" + std::string(2000, 'W') + "</text>"; })),
       "The drawing's texts have 22000 characters, above the limit of 20000"},
      {"texts at the limit",
       drawing(
           repeat(10, [](std::size_t) { return "<text>" + std::string(2000, 'W') + "</text>"; })),
       ""},
      {"gradient stops",
       drawing("<linearGradient>" +
               repeat(20001, [](std::size_t) { return std::string("<stop/>"); }) +
               "</linearGradient>"),
       "The drawing has 20001 gradient stops, above the limit of 20000"},
      {"gradient stops at the limit",
       drawing("<linearGradient>" +
               repeat(20000, [](std::size_t) { return std::string("<stop/>"); }) +
               "</linearGradient>"),
       ""},
      {"an image that cannot be sized", drawing("<image href=\"data:image/png;base64,AAAA\"/>"),
       "The image at line 1 cannot be sized: it is not a PNG, JPEG, GIF, WebP or BMP picture "
       "with a whole header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = platform::xml::Document::parse(c.text);
    ASSERT_TRUE(document.has_value()) << document.error();
    const Result<void> checked = check_face(*document, c.text);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

// std::string of n attributes " a0="0" a1="0" ...".
std::string attributes(std::size_t n) {
  return repeat(n, [](std::size_t i) { return fmt::format(" a{}=\"0\"", i); });
}

// The attribute limits, exactly at them and one past, on the tree and on the text before it is
// read (the root has four attributes: xmlns, xmlns:xlink, width and height).
TEST(FaceCheck, AttributesAreLimitedPerElementAndInAll) {
  const std::size_t per_element = kMaxElementAttributes;
  // Enough elements at the per-element limit to reach the limit in all.
  const std::size_t full = (kMaxAttributes - 4) / per_element;
  const std::size_t rest = kMaxAttributes - 4 - full * per_element;
  // n attributes, one of them with the characters that end a tag and an attribute's name in
  // its value.
  const auto crowded = [](std::size_t n) {
    return "<g title='a=\"b\"/>c'" + attributes(n - 1) + "/>";
  };
  const auto filled = [&](std::size_t extra) {
    return drawing(repeat(full, [&](std::size_t) { return crowded(per_element); }) + "<g" +
                   attributes(rest + extra) + "/>");
  };
  // Two defaults for each <g>; an attribute without one adds nothing.
  const std::string kDefaults =
      "<!DOCTYPE svg [<!ATTLIST g d1 CDATA \"1\" d2 CDATA '>' d3 CDATA #IMPLIED>]>";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"an element at the limit", drawing(crowded(per_element)), ""},
      {"an element past it", drawing(fmt::format("\n{}", crowded(per_element + 1))),
       fmt::format("The element at line 2 has {} attributes, above the limit of {} for one "
                   "element",
                   per_element + 1, per_element)},
      {"an element at the limit with the document type's defaults",
       kDefaults + drawing(crowded(per_element - 2)), ""},
      {"an element past it with the document type's defaults",
       kDefaults + drawing(crowded(per_element - 1)),
       fmt::format("The element at line 1 has {} attributes, above the limit of {} for one "
                   "element",
                   per_element + 1, per_element)},
      {"the drawing at the limit", filled(0), ""},
      {"the drawing past it", filled(1),
       fmt::format("The drawing has {} attributes, above the limit of {}", kMaxAttributes + 1,
                   kMaxAttributes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = platform::xml::Document::parse(c.text);
    ASSERT_TRUE(document.has_value()) << document.error();
    const Result<void> on_tree = check_face(*document, c.text);
    EXPECT_EQ(on_tree ? std::string() : on_tree.error(), c.error);
    const Result<void> on_text = check_face(c.text);
    EXPECT_EQ(on_text ? std::string() : on_text.error(), c.error);
  }
}

// The header of a PNG of these sides, base64, and nothing of its pixels.
std::string png_header_base64(std::uint32_t side) {
  unsigned char bytes[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<unsigned char>(side >> (24 - 8 * i));
    bytes[20 + i] = static_cast<unsigned char>(side >> (24 - 8 * i));
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int i = 0; i < 24; i += 3) {
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[group >> shift & 63];
  }
  return out;
}

TEST(FaceCheck, ImagesAreCountedDecoded) {
  struct Case {
    std::uint32_t side;
    std::size_t count;
    std::string error;
  };
  const Case cases[] = {
      {60000, 1, "The drawing's images take 13733 MB decoded, above the limit of 1024 MB"},
      {16384, 1, ""},  // exactly 1024 MB
      {16384, 2, "The drawing's images take 2048 MB decoded, above the limit of 1024 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    const std::string image =
        fmt::format("<image href=\"data:image/png;base64,{}\"/>", png_header_base64(c.side));
    std::string body;
    for (std::size_t i = 0; i < c.count; ++i) body += image;
    const std::string text = drawing(body);
    auto document = platform::xml::Document::parse(text);
    ASSERT_TRUE(document.has_value());
    const Result<void> checked = check_face(*document, text);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

// A drawing of one text, "H", with id "t", the attributes given and a style sheet.
std::string one_text(std::string_view attributes, std::string_view sheet) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">"
      "<style>{}</style><text id=\"t\" x=\"10\" y=\"500\" {}>H</text></svg>",
      sheet, attributes);
}

// The ink box librsvg gives the text of one_text, at the resolution the rasteriser sets.
RsvgRectangle librsvg_text_box(const std::string& svg) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, void (*)(gpointer)> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error),
      g_object_unref);
  RsvgRectangle ink{}, logical{};
  if (!handle) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return ink;
  }
  rsvg_handle_set_dpi(handle.get(), 96.0);
  if (!rsvg_handle_get_geometry_for_element(handle.get(), "#t", &ink, &logical, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return ink;
}

// Every spelling of a size that librsvg reads, checked against librsvg itself: drawn at 30
// user units, the size the check computes is 30 and librsvg lays the text out as it does a
// plain "30px" (and not at its default size, which it uses for a value it does not read);
// written at 3,000,000, the face is refused, so librsvg never lays it out (it aborts there).
TEST(FaceCheck, FontSizesAreReadAsLibrsvgReadsThem) {
  struct Case {
    const char* name;
    const char* attributes;  // "{}" stands for the number
    const char* sheet;       // also
    const char* drawn;       // the number for 30 user units
    const char* refused;     // the number for 3,000,000
    // The same text at a plain size, "{}" for the size in user units: a shorthand changes
    // the family and weight too.
    const char* plain = "font-size=\"{}px\"";
  };
  const Case cases[] = {
      {"a plus sign", "font-size=\"+{}\"", "", "30", "3e6"},
      {"an upper-case unit", "font-size=\"{}PX\"", "", "30", "3e6"},
      {"a mixed-case unit", "font-size=\"{}Px\"", "", "30", "3e6"},
      {"inches in upper case", "font-size=\"{}IN\"", "", "0.3125", "31250"},
      {"an upper-case exponent", "font-size=\"{}mm\"", "", "7.9375E0", "7.9375E5"},
      {"a signed exponent", "font-size=\"{}pt\"", "", "225e-1", "225e+4"},
      {"a fraction without an integer", "font-size=\"{}\"", "", ".3e2", ".3e7"},
      {"em of the root's 12", "font-size=\"{}EM\"", "", "2.5", "250000"},
      {"a percentage of the root's 12", "font-size=\"{}%\"", "", "250", "25000000"},
      {"an escaped unit", "font-size=\"{}\\70 x\"", "", "30", "3e6"},
      {"comments around it", "font-size=\"/**/{}/* x */\"", "", "30", "3e6"},
      {"a style with a plus sign", "style=\"font-size: +{}px\"", "", "30", "3e6"},
      {"a style marked important", "style=\"font-size: {}PX !IMPORTANT\"", "", "30", "3e6"},
      {"a style behind a comment with a ';'", "style=\"/*;font-size:*/font-size: {}px\"", "", "30",
       "3e6"},
      {"an escaped property name", "style=\"font\\-size: {}px\"", "", "30", "3e6"},
      {"a shorthand with a plus sign", "style=\"font: bold +{}px serif\"", "", "30", "3e6",
       "style=\"font: bold {}px serif\""},
      {"a shorthand in capitals with a line height", "style=\"font: italic {}PX/1 serif\"", "",
       "3E1", "3E6", "style=\"font: italic {}px/1 serif\""},
      {"a sheet's rule by class", "class=\"c\"", ".c {{ font-size: {}PX }}", "30", "3e6"},
      {"a sheet's rule by id", "", "#t {{ font-size: {}Pt }}", "22.5", "2.25e6"},
      {"a sheet's rule by element", "", "text {{ font: {}IN serif }}", "0.3125", "31250",
       "style=\"font: {}px serif\""},
      {"a sheet's rule after a comment with a brace", "class=\"c\"",
       "/* {{ */ .c {{ font-size: {}pX }}", "30", "3e6"},
  };
  const std::string plain_default = one_text("", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto face = [&](const char* number) {
      return one_text(fmt::format(fmt::runtime(c.attributes), number),
                      fmt::format(fmt::runtime(c.sheet), number));
    };
    {
      const std::string drawn = face(c.drawn);
      SCOPED_TRACE(drawn);
      auto document = platform::xml::Document::parse(drawn);
      ASSERT_TRUE(document.has_value()) << document.error();
      ASSERT_TRUE(check_face(*document, drawn).has_value());
      const std::vector<double> sizes = computed_font_sizes(*document, drawn);
      const double size = sizes.back();  // the text's
      EXPECT_NEAR(size, 30, 1e-9);
      const RsvgRectangle box = librsvg_text_box(drawn);
      const RsvgRectangle plain = librsvg_text_box(
          one_text(fmt::format(fmt::runtime(c.plain), fmt::format("{}", size)), ""));
      const RsvgRectangle fallback = librsvg_text_box(plain_default);
      EXPECT_NEAR(box.height, plain.height, 1e-3);
      EXPECT_NEAR(box.width, plain.width, 1e-3);
      EXPECT_GT(box.height, fallback.height * 2);
      EXPECT_TRUE(parse_svg(drawn).has_value());
    }
    {
      const std::string refused = face(c.refused);
      SCOPED_TRACE(refused);
      auto document = platform::xml::Document::parse(refused);
      ASSERT_TRUE(document.has_value()) << document.error();
      const Result<void> checked = check_face(*document, refused);
      EXPECT_EQ(checked ? std::string() : checked.error(),
                "The font size 3000000 at line 1 is above the limit of 100000");
      EXPECT_FALSE(parse_svg(refused).has_value());
    }
  }
}

// The refusals come before librsvg reads the text: the parse ends with the message instead of
// a stack overflow or an abort, on a rasteriser thread and on this one.
TEST(FaceCheck, TheRasteriserRefusesBeforeItReads) {
  const std::string faces[] = {
      use_chain(5000),
      drawing("<g transform=\"rotate(30)\"><text font-size=\"3e6\">W</text></g>"),
  };
  for (const std::string& face : faces) {
    const Result<RenderTree> here = parse_svg(face);
    ASSERT_FALSE(here.has_value());
    std::promise<std::string> done;
    start_raster_thread([&] {
      const Result<Pixmap> picture = render_svg(face, 100, 100);
      done.set_value(picture ? "drawn" : picture.error());
    });
    EXPECT_EQ(done.get_future().get(), here.error());
  }
}

// The deepest recursion allowed, in librsvg's costliest kind of link, fits this thread's stack
// (the process's rlimit, as the event-loop thread has) and a rasteriser thread's.
TEST(FaceCheck, TheDeepestAllowedDrawingFitsTheStacks) {
  const std::string face = marker_chain(254);  // 511 levels
  {
    auto document = platform::xml::Document::parse(face);
    ASSERT_TRUE(document.has_value());
    ASSERT_TRUE(check_face(*document, face).has_value());
  }
  Result<Pixmap> here = render_svg(face, 100, 100);
  ASSERT_TRUE(here.has_value()) << here.error();
  std::promise<bool> done;
  start_raster_thread([&] { done.set_value(render_svg(face, 100, 100).has_value()); });
  EXPECT_TRUE(done.get_future().get());
}

}  // namespace
}  // namespace pendravel::svg
