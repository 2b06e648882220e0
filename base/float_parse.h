#pragma once

// The standard text form of a floating-point number, which formulas, coordinates, sizes and
// bounds are all read in: an optional sign, then digits with an optional '.' (".5" and "5."
// read) and an optional exponent (e or E, an optional sign, digits), or one of the words inf,
// infinity, nan in any case. No white space is allowed, and the process's locale plays no part.
// The result is the nearest value of the type: too large gives an infinity, too small zero.

#include <optional>
#include <string_view>

namespace pendravel {

std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

}  // namespace pendravel
