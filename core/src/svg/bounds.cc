/*
 * Crops a drawing to one of its own rectangles by working on the XML text directly. check_bounds
 * parses the SVG, finds the first element with the given id, and checks that it is a <rect> with
 * no transform on it or any ancestor. It then reads x, y, width and height into a BoundsRect.
 * apply_bounds parses the text again and copies it byte for byte, except that the root start tag
 * loses any viewBox, width and height attributes and gets new ones built with bounds_number_text.
 * The two entry points share no state, and each one reparses the text it is given.
 */
#include "svg/bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/debug_text.h"
#include "base/float_parse.h"
#include "base/unicode.h"
#include "platform/xml/xml_document.h"

namespace pendravel::svg {
namespace {

using platform::xml::Attribute;
using platform::xml::Document;
using platform::xml::Element;
using platform::xml::ElementIndex;
using platform::xml::Span;

// Suffixes begin with a space or a colon, so they attach straight after the quoted id.
std::string bounds_error(std::string_view id, std::string_view what) {
  return fmt::format("bounds {}{}", quote_debug(id), what);
}

Result<Document> read_document(std::string_view svg_text) {
  auto document = Document::parse(svg_text);
  if (!document) return fail(fmt::format("Failed to parse SVG: {}", document.error()));
  return std::move(*document);
}

// Where the white space (Unicode White_Space) that ends right before `end` begins, scanning
// back no further than `floor`.
std::size_t white_space_start(std::string_view text, std::size_t floor, std::size_t end) {
  // Steps back one code point at a time: it skips continuation bytes (10xxxxxx) to reach a lead
  // byte, then decodes from there.
  while (end > floor) {
    std::size_t start = end - 1;
    while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    const char32_t code = decode_utf8(text, start, length);
    // If the decoded sequence does not end exactly at `end`, those bytes are not one well-formed
    // character, so the scan stops there.
    if (start + length != end || !is_white_space(code)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string bounds_number_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero keeps its sign and prints as "-0".
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0";
  // The shortest round-trip digits d1.d2d3...e±x, written out in plain decimal (1e20 is
  // "100000000000000000000", not the float's exact value).
  char buffer[64];
  // The magnitude is formatted so that the sign is written only once, from `sign` above.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", value);
  const std::string_view text(buffer, end - buffer);
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());
  std::string out = sign;
  // For 0.1, to_chars gives "1e-01": digits "1" and exponent -1, so the output is "0." plus no
  // padding zeros plus "1".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    // For 12.5, to_chars gives "1.25e+01": digits "125" and exponent 1, so the point goes after
    // two digits to give "12.5".
    out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  }
  return out;
}

Result<BoundsRect> check_bounds(std::string_view svg_text, std::string_view id) {
  const Document document = PENDRAVEL_TRY(read_document(svg_text));
  const std::vector<Element>& elements = document.elements();

  std::optional<ElementIndex> found;
  for (ElementIndex i = 0; i < elements.size() && !found; ++i) {
    if (Document::attribute_value(elements[i], "id") == id) found = i;
  }
  if (!found) return fail(bounds_error(id, ": there is no element with this id"));

  const Element& rect = elements[*found];
  if (rect.local_name != "rect") return fail(bounds_error(id, " must be a <rect>"));

  // Walks from the rect up through each parent to the root, so a transform anywhere on that chain
  // is refused.
  for (std::optional<ElementIndex> at = found; at; at = elements[*at].parent) {
    if (Document::attribute(elements[*at], "transform") != nullptr) {
      return fail(bounds_error(id, " must not be transformed"));
    }
  }

  struct Field {
    std::string_view name;
    bool optional;
    float* value;
  };
  BoundsRect out;
  // Each entry ties an attribute name to its output field; when an optional x or y is absent, the
  // field keeps its default of 0.
  const Field fields[] = {{"x", true, &out.x},
                          {"y", true, &out.y},
                          {"width", false, &out.width},
                          {"height", false, &out.height}};
  for (const Field& field : fields) {
    const std::optional<std::string_view> text = Document::attribute_value(rect, field.name);
    if (!text && field.optional) continue;
    std::optional<float> number;
    if (text) number = parse_f32(trim_white_space(*text));
    // An attribute that is present but does not parse fails, even when it is optional.
    if (!number) {
      return fail(bounds_error(id, fmt::format(" needs {} as a plain number", field.name)));
    }
    *field.value = *number;
  }

  // Comparisons with NaN are false, so a NaN size gets through this check.
  if (out.width <= 0 || out.height <= 0) {
    return fail(bounds_error(id, " must have a width and a height"));
  }
  return out;
}

Result<std::string> apply_bounds(std::string_view svg_text, BoundsRect rectangle) {
  const Document document = PENDRAVEL_TRY(read_document(svg_text));
  const Element& root = document.root();

  // Each removed attribute takes the white space before it along.
  std::vector<Span> removed;
  for (const Attribute& attribute : root.attributes) {
    if (!attribute.specified) continue;  // a DTD default has no bytes to remove
    if (attribute.local_name != "viewBox" && attribute.local_name != "width" &&
        attribute.local_name != "height") {
      continue;
    }
    // The backward scan stops at the tag's '<', so it never reaches bytes before the root tag.
    const std::size_t begin =
        white_space_start(svg_text, root.start_tag.begin, attribute.span.begin);
    removed.push_back(Span{begin, attribute.span.end});
  }
  // Spans sorted by start let the copy loop below move forward through the text in a single pass.
  std::sort(removed.begin(), removed.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });

  // The insertion point is the end of the root's qualified name.
  std::size_t insert = root.start_tag.begin + 1;
  while (insert < root.start_tag.end) {
    const char c = svg_text[insert];
    if (c == '/' || c == '>') break;
    std::size_t length = 1;
    const char32_t code = decode_utf8(svg_text, insert, length);
    if (is_white_space(code)) break;
    insert += length;
  }

  std::string out;
  out.reserve(svg_text.size() + 96);
  out.append(svg_text.substr(0, insert));
  const std::string width = bounds_number_text(rectangle.width);
  const std::string height = bounds_number_text(rectangle.height);
  // width and height repeat the viewBox size, so one user unit becomes one unit of the viewport.
  out += fmt::format(" viewBox=\"{} {} {} {}\" width=\"{}\" height=\"{}\"",
                     bounds_number_text(rectangle.x), bounds_number_text(rectangle.y), width,
                     height, width, height);
  std::size_t cursor = insert;
  for (const Span& span : removed) {
    // A span that starts before the cursor lies in bytes already written or skipped, so it is not
    // cut again.
    if (span.begin < cursor) continue;
    out.append(svg_text.substr(cursor, span.begin - cursor));
    cursor = span.end;
  }
  // Everything after the last removed span is copied as it is, including the rest of the document.
  out.append(svg_text.substr(cursor));
  return out;
}

}  // namespace pendravel::svg
