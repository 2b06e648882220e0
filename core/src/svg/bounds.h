#pragma once

// Cropping a drawing to a rectangle of its own: the face names a <rect> by id, and the root
// <svg> tag is rewritten so that its viewport is exactly that rectangle.

#include <string>
#include <string_view>

#include "base/result.h"

namespace pendravel::svg {

// The crop rectangle in the drawing's user units, as written on the <rect>.
struct BoundsRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const BoundsRect&, const BoundsRect&) = default;
};

// Finds the first element (document order) whose unprefixed `id` equals id, and checks that
// it is an untransformed <rect> with plain-number x, y, width and height (x and y default to 0)
// and a positive width and height. Errors quote the id, e.g. `bounds "area" must be a <rect>`;
// text that does not read as XML gives "Failed to parse SVG: {reader's message}". A width or
// height of NaN is not refused here. Pure; safe on any thread.
[[nodiscard]] Result<BoundsRect> check_bounds(std::string_view svg_text, std::string_view id);

// The text with the root tag's viewBox, width and height attributes (with the white space
// before each) replaced by ` viewBox="x y w h" width="w" height="h"` right after the root's
// name; every other byte is copied unchanged. Pure; safe on any thread.
[[nodiscard]] Result<std::string> apply_bounds(std::string_view svg_text, BoundsRect rectangle);

// The number form of the inserted attributes: the shortest decimal that reads back as the
// same 32-bit float, never with an exponent ("100", "12.5", "0.1", "-0", "inf", "NaN").
std::string bounds_number_text(float value);

}  // namespace pendravel::svg
