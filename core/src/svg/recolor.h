#pragma once

// Recolouring of a face's drawing for its tint and fill directives, by rewriting the SVG text:
// inside each target element the colour values of `fill` and `stroke` (attributes and `style`
// declarations), and the `stop-color` values of the gradients those values reach through
// url(#id) and href references, are replaced. Only the bytes of the replaced colour values
// change; every other byte of the text is copied as it is.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/rgb.h"

namespace pendravel::svg {

struct RecolorRequest {
  // Moves every colour of the groups in OKLCh so that `from` turns into `to` (never lighter
  // than `from`) and the other shades follow.
  struct Tint {
    std::vector<std::string> ids;
    Rgb from;
    Rgb to;
    friend bool operator==(const Tint&, const Tint&) = default;
  };
  // Sets every colour of the groups to `color`.
  struct Fill {
    std::vector<std::string> ids;
    Rgb color;
    friend bool operator==(const Fill&, const Fill&) = default;
  };

  std::variant<Tint, Fill> value;

  static RecolorRequest tint(std::vector<std::string> ids, Rgb from, Rgb to) {
    return {Tint{std::move(ids), from, to}};
  }
  static RecolorRequest fill(std::vector<std::string> ids, Rgb color) {
    return {Fill{std::move(ids), color}};
  }

  friend bool operator==(const RecolorRequest&, const RecolorRequest&) = default;
};

// The text with the requests applied, in order; where several requests reach one colour value
// the first decides it, and every new colour is computed from the colour in svg_text. Tints
// whose `from` equals `to` are left out, and when no request is left svg_text is returned
// unchanged without being read. Ids and gradients that cannot be found are logged as warnings
// (target pendravel_core::svg::recolor) and skipped: a missing id once for each time a request
// names it, a dead gradient reference once for each value that leads to it each time its
// element is reached. An element that an earlier target (or an earlier id) already went through
// is not gone through again, so the work stays linear however many requests name it. Error:
// "Failed to parse SVG: {}" when the text is not XML. Pure apart from its warnings; any thread.
//
// Values are read as CSS values (css_syntax.h): trimmed of CSS white space, a paint reaches a
// gradient only as url(#id) (quoted or not, escapes resolved), optionally followed by a
// fallback colour, which keeps its value, and in a style declaration by !important; a colour
// is recoloured only when it is "#" with exactly three or six hexadecimal digits.
Result<std::string> recolor(std::string_view svg_text, std::span<const RecolorRequest> requests);

}  // namespace pendravel::svg
