#pragma once

// The colour functions of the clock faces: mix, darken and lighten. Colours travel through
// formulas as String values in the text form "#rrggbb".

#include <optional>
#include <string_view>

#include "metadata/formula/value.h"
#include "base/result.h"
#include "settings.h"

namespace pendravel::formula {

enum class ColorFunction { Mix, Darken, Lighten };

// mix, darken or lighten by exact name; none for every other name.
std::optional<ColorFunction> find_color_function(std::string_view name);

// The arithmetic of the colour functions: each channel moves from `color` towards the target
// (the channel of `other` for Mix, 0 for Darken, 255 for Lighten) by `share`, which is first
// limited to 0 to 1; halves round away from zero. `other` is only read for Mix. A NaN share
// gives black.
Rgb mix_colors(ColorFunction which, Rgb color, Rgb other, double share);

// Calls the function with its argument, a Tuple of the colours (colour texts) and the share
// (a Float or an Int). Any other argument fails with "Error: write mix(color, color, share)"
// (or the usage text of darken and lighten). The result is the new colour's text.
Result<Value> call_color_function(ColorFunction which, const Value& argument);

// The evaluator's question: the call's result or failure, or none when no colour function
// has that name.
std::optional<Result<Value>> formula_color_function(std::string_view name, const Value& argument);

}  // namespace pendravel::formula
