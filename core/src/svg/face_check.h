#pragma once

// What a drawing may ask of the rasteriser, checked on the positioned XML reader's element tree
// before librsvg sees the text. Each limit stands far above what real faces use and below what
// librsvg cannot survive or takes too long for:
//
//  - Depth. librsvg draws an element, its children and what it references (a <use>'s element,
//    a pattern, mask, marker or filter image) by recursion on the calling thread's stack, about
//    5 to 7 kB a level (a <use> chain of 5,000 links needs 27 MB, a chain of markers 68 MB).
//    The depth counted is the longest path from the root through children and references
//    (href="#id", and url(#id) in any attribute or style); a reference back into the path is
//    not followed (librsvg refuses a circular reference itself). 512 levels take at most about
//    3.5 MB; every thread that calls librsvg has at least 8 MB (raster_thread.h).
//  - Font size. librsvg lays text out in the text's own user units, whatever the scale it is
//    drawn at, in Pango's 32-bit units: from about 1.8 million units (DejaVu Serif's line
//    height) the layout's height wraps negative and librsvg panics ("assertion failed: h >=
//    0.0"), which aborts the process. The computed size (attributes, style attributes and, as
//    if they applied to every element, the style sheets' sizes; em, ex and % of the parent's)
//    of every text element is held to 100,000, so fonts of up to 18 times their size in line
//    height still lay out. Sizes are read with the CSS tokenizer of css_syntax.h, as librsvg
//    reads them: a sign, an exponent, a unit or keyword in any case, escapes and comments; in
//    a `font` shorthand every length and size keyword but the line height counts.
//  - Work before the first frame. Parsing and styling grow with the elements and with the style
//    sheets' selectors times the elements (librsvg matches each against each), text layout with
//    the square of a text's length, gradients with the square of their stops; the limits keep
//    the slowest accepted drawing to about a second a parse.
//  - Attributes. librsvg reads the drawing with libxml2, which compares each attribute of an
//    element with every other one written before it: 200,000 on one element take half a
//    minute a parse. At 250 an element those comparisons add 3% to a parse (at 1,000, 30%).
//    In all, an attribute costs a parse about a tenth of what an element does (6,400
//    instructions against 57,000), so 200,000 of them cost under half of what the 50,000
//    elements of 4 attributes each that the element limit lets through do. Counted as written
//    (namespace declarations too, which the tree leaves out) and with the document type's
//    defaults.
//  - Images. The data: images decoded, 4 bytes a pixel (image_size.h).
//
//   check_face(document, text)  → {} or "The drawing has 2000000 elements, above the limit of
//                                   50000"
//
// Pure; safe on any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_count.h"
#include "base/result.h"
#include "platform/xml/xml_document.h"

namespace pendravel::svg {

inline constexpr std::size_t kMaxDrawingDepth = 512;
inline constexpr double kMaxFontSize = 100000;
inline constexpr std::size_t kMaxElements = 50000;
inline constexpr std::size_t kMaxElementAttributes = 250;
inline constexpr std::size_t kMaxAttributes = 200000;
inline constexpr std::uint64_t kMaxStyleMatches = 10000000;
inline constexpr std::size_t kMaxTextCharacters = 2000;
inline constexpr std::size_t kMaxDrawingTextCharacters = 20000;
inline constexpr std::size_t kMaxGradientStops = 20000;
// The images of one drawing decoded: the face's picture memory, which the renderer's picture
// budget counts them again in, together with its own pictures at the window's size.
inline constexpr std::uint64_t kMaxImageBytes = kFacePictureBytes;

// Fails at the first limit the drawing is beyond, with a message that quotes its figure and
// the limit:
//   "The drawing nests {d} levels deep through its elements and references, above the limit of
//    512"
//   "The font size {v} at line {n} is above the limit of 100000"
//   "The drawing has {n} elements, above the limit of 50000"
//   "The element at line {n} has {a} attributes, above the limit of 250 for one element"
//   "The drawing has {a} attributes, above the limit of 200000"
//   "The drawing's style sheets have {s} selectors for {e} elements, {s×e} matches above the
//    limit of 10000000"
//   "The text at line {n} has {c} characters, above the limit of 2000 for one text"
//   "The drawing's texts have {c} characters, above the limit of 20000"
//   "The drawing has {n} gradient stops, above the limit of 20000"
//   "The drawing's images take {n} MB decoded, above the limit of 1024 MB"
//   and embedded_images' error for an image that cannot be sized.
// text is the text the document was read from.
[[nodiscard]] Result<void> check_face(const platform::xml::Document& document,
                                      std::string_view text);

// The font size, in user units, that the check computes for each element (in document order):
// its font-size attribute and the font-size and font declarations of its style attribute, read
// as CSS reads them (css_tokens: signs, exponents, units in any case, escapes, comments), else
// its parent's size, and the style sheets' sizes as if each applied to it; the largest one.
std::vector<double> computed_font_sizes(const platform::xml::Document& document,
                                        std::string_view text);

// The same for a text; a text the XML reader refuses passes, for its reader to report. The
// start tags and their attributes are counted first, so that a text of millions of elements or
// attributes is refused without building its tree (which takes about 250 bytes an element and
// 170 an attribute).
[[nodiscard]] Result<void> check_face(std::string_view text);

}  // namespace pendravel::svg
