/*
 * Implements the clock faces' colour functions. A name is matched to a ColorFunction, and
 * call_color_function checks the argument Tuple and parses its colour texts with parse_color.
 * mix_colors then moves each channel towards its target, and color_text writes the result back as
 * a lowercase "#rrggbb" text. Every malformed argument, whatever is wrong with it, fails with the
 * same usage text for that function.
 */
#include "metadata/formula/color.h"

#include <algorithm>
#include <cmath>

#include "metadata/formula/errors.h"

namespace pendravel::formula {

namespace {

std::string_view usage_text(ColorFunction which) {
  switch (which) {
    case ColorFunction::Mix:
      return "write mix(color, color, share)";
    case ColorFunction::Darken:
      return "write darken(color, share)";
    case ColorFunction::Lighten:
      return "write lighten(color, share)";
  }
  return "";
}

// Linear step from `from` towards `to`: darkening 100 by 0.25 gives (0 - 100) * 0.25 + 100 = 75,
// and lightening 100 by 0.5 gives 177.5, rounded to 178.
std::uint8_t mix_channel(std::uint8_t from, double to, double share) {
  const double value = std::round((to - from) * share + from);
  // NaN only arises from a NaN share; it gives 0 like any channel that does not read.
  if (std::isnan(value)) return 0;
  // With the share limited to 0 to 1 the value already lies in 0 to 255; the clamp keeps the cast
  // to uint8_t within range.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// format_color's "#rrggbb" without the formatting machinery: this runs in every frame.
std::string color_text(Rgb color) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(7, '#');
  const std::uint8_t channels[3] = {color.r, color.g, color.b};
  for (int i = 0; i < 3; ++i) {
    // High nibble then low nibble: 171 (0xab) becomes "ab".
    text[1 + 2 * i] = kDigits[channels[i] >> 4];
    text[2 + 2 * i] = kDigits[channels[i] & 15];
  }
  return text;
}

}  // namespace

std::optional<ColorFunction> find_color_function(std::string_view name) {
  if (name == "mix") return ColorFunction::Mix;
  if (name == "darken") return ColorFunction::Darken;
  if (name == "lighten") return ColorFunction::Lighten;
  return std::nullopt;
}

Rgb mix_colors(ColorFunction which, Rgb color, Rgb other, double share) {
  // std::clamp would turn NaN into a bound depending on the comparison; keep it NaN.
  if (share < 0) share = 0;
  if (share > 1) share = 1;
  auto target = [&](std::uint8_t channel) -> double {
    switch (which) {
      case ColorFunction::Mix:
        return channel;
      case ColorFunction::Darken:
        return 0;
      case ColorFunction::Lighten:
        return 255;
    }
    return 0;
  };
  return Rgb{mix_channel(color.r, target(other.r), share),
             mix_channel(color.g, target(other.g), share),
             mix_channel(color.b, target(other.b), share)};
}

Result<Value> call_color_function(ColorFunction which, const Value& argument) {
  const std::size_t colours = which == ColorFunction::Mix ? 2 : 1;
  if (!argument.is_tuple() || argument.as_tuple().size() != colours + 1) {
    return custom_failure(usage_text(which));
  }
  const TupleItems& items = argument.as_tuple();
  // rgb[1] is only filled for Mix, the one function whose target reads `other`.
  Rgb rgb[2];
  for (std::size_t i = 0; i < colours; ++i) {
    if (!items[i].is_string()) return custom_failure(usage_text(which));
    const auto parsed = parse_color(items[i].as_string());
    if (!parsed) return custom_failure(usage_text(which));
    rgb[i] = *parsed;
  }
  // The share is the last item, after the one or two colours.
  const Value& share = items[colours];
  if (!share.is_number()) return custom_failure(usage_text(which));
  return Value::string(color_text(mix_colors(which, rgb[0], rgb[1], share.number())));
}

std::optional<Result<Value>> formula_color_function(std::string_view name, const Value& argument) {
  const auto which = find_color_function(name);
  // None tells the caller the name is not a colour function, unlike a failure, which means the
  // call itself was wrong.
  if (!which) return std::nullopt;
  return call_color_function(*which, argument);
}

}  // namespace pendravel::formula
