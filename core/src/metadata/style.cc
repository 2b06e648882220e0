#include "metadata/style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "unicode.h"

namespace pendravel::metadata {
namespace {

Result<FormulaValue> evaluate(const ValueExpression& expression, std::optional<ClockTime> time) {
  if (!expression.formula) return fail("formula '" + expression.source + "' is not compiled");
  return formula::evaluate(*expression.formula, time);
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  return std::ranges::equal(text, lower_word, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The standard text form of a 64-bit float, the whole text: an optional sign, then digits
// with an optional point and fraction (at least one digit) and an optional exponent, or inf,
// infinity or nan in any case. A value beyond the range reads as an infinity, one too small
// as zero.
std::optional<double> read_f64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the grammar here: from_chars also takes forms such as "nan(1)" or a second sign.
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++integer_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  // The decimal magnitude of the first significant digit, for values out of range below.
  const std::string_view mantissa = text.substr(0, i);
  long long magnitude = 0;
  if (const std::size_t first = mantissa.find_first_of("123456789");
      first != std::string_view::npos) {
    magnitude = first < integer_digits ? static_cast<long long>(integer_digits - first)
                                       : -static_cast<long long>(first - integer_digits - 1);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    std::size_t exponent_digits = 0;
    long long exponent = 0;
    while (i < text.size() && is_digit(text[i])) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
      ++i, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    magnitude += exponent_negative ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace

bool style_follows_time(const ClockMetadata& metadata) {
  for (const Directive& directive : metadata.directives) {
    if (!evaluate(directive.value, std::nullopt)) return true;
  }
  return metadata.size && !evaluate(*metadata.size, std::nullopt);
}

std::optional<FormulaValue> directive_value(const Directive& directive,
                                            std::optional<ClockTime> time) {
  const Result<FormulaValue> value = evaluate(directive.value, time);
  if (!value) return std::nullopt;
  if (directive.kind.is_show()) {
    if (const bool* b = value->as_bool()) return FormulaValue::boolean(*b);
    if (const std::string* text = value->as_text()) {
      const std::string_view trimmed = trim_white_space(*text);
      if (trimmed == "true") return FormulaValue::boolean(true);
      if (trimmed == "false") return FormulaValue::boolean(false);
    }
    return std::nullopt;
  }
  if (const Rgb* color = value->as_color()) return FormulaValue::color(*color);
  if (const std::string* text = value->as_text()) {
    if (const std::optional<Rgb> color = parse_color(*text)) return FormulaValue::color(*color);
  }
  return std::nullopt;
}

std::optional<float> size_scale(const ClockMetadata& metadata, std::optional<ClockTime> time) {
  if (!metadata.size) return std::nullopt;
  const Result<FormulaValue> value = evaluate(*metadata.size, time);
  if (!value) return std::nullopt;
  std::optional<double> percent;
  if (const double* n = value->as_number()) {
    percent = *n;
  } else if (const std::string* text = value->as_text()) {
    percent = read_f64(trim_white_space(*text));
  }
  // NaN has no nearest percent; taking it as no size keeps the factor comparable.
  if (!percent || std::isnan(*percent)) return std::nullopt;
  const double limited = std::clamp(*percent, 10.0, 100.0);
  return static_cast<float>(limited) / 100.0f;
}

bool directive_values_equal(const std::optional<FormulaValue>& a,
                            const std::optional<FormulaValue>& b) {
  // FormulaValue's equality compares the kind first, then the payload with the payload's own
  // ==, which for doubles is the IEEE comparison.
  return a == b;
}

bool values_equal(std::span<const std::optional<FormulaValue>> a,
                  std::span<const std::optional<FormulaValue>> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!directive_values_equal(a[i], b[i])) return false;
  }
  return true;
}

std::optional<FadeDuration> style_fade(std::span<const Directive> directives,
                                       std::span<const std::optional<FormulaValue>> old_values,
                                       std::span<const std::optional<FormulaValue>> new_values) {
  const std::size_t n = std::min({directives.size(), old_values.size(), new_values.size()});
  std::optional<FadeDuration> longest;
  for (std::size_t i = 0; i < n; ++i) {
    if (!directives[i].fade || directive_values_equal(old_values[i], new_values[i])) continue;
    if (!longest || *directives[i].fade > *longest) longest = directives[i].fade;
  }
  return longest;
}

RecolorPlan collect_recolors(std::span<const Directive> directives,
                             std::span<const std::optional<FormulaValue>> values) {
  RecolorPlan plan;
  const std::size_t n = std::min(directives.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Directive& directive = directives[i];
    if (!values[i]) continue;
    const FormulaValue& value = *values[i];
    if (directive.kind.is_show()) {
      const bool* shown = value.as_bool();
      if (shown && !*shown) {
        plan.hidden_ids.insert(plan.hidden_ids.end(), directive.ids.begin(), directive.ids.end());
      }
      continue;
    }
    const Rgb* color = value.as_color();
    if (!color) continue;
    if (const Rgb* from = directive.kind.tint_from()) {
      plan.requests.push_back(svg::RecolorRequest::tint(directive.ids, *from, *color));
    } else if (directive.kind.is_fill()) {
      plan.requests.push_back(svg::RecolorRequest::fill(directive.ids, *color));
    }
  }
  return plan;
}

std::vector<ClockElement> without_hidden_elements(std::vector<ClockElement> elements,
                                                  std::span<const std::string> hidden_ids) {
  const std::unordered_set<std::string_view> hidden(hidden_ids.begin(), hidden_ids.end());
  std::erase_if(elements, [&](const ClockElement& element) { return hidden.contains(element.id); });
  return elements;
}

}  // namespace pendravel::metadata
