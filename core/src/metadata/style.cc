/*
 * Works out a face's style at a moment from its directive formulas and size formula. A shared
 * local evaluate turns an expression with no compiled formula into an error, so every caller
 * treats it like any failed evaluation. directive_value builds the per-directive value lists;
 * values_equal and style_fade compare an old list with a new one, and collect_recolors turns a
 * list into ids to hide and recolour requests that without_hidden_elements and the renderer apply.
 */
#include "metadata/style.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "metadata/parser.h"
#include "base/unicode.h"

namespace pendravel::metadata {
namespace {

Result<FormulaValue> evaluate(const ValueExpression& expression, std::optional<ClockTime> time) {
  // Without this check the dereference below would touch a null formula; the error makes the value
  // absent instead.
  if (!expression.formula) return fail("formula '" + expression.source + "' is not compiled");
  return formula::evaluate(*expression.formula, time);
}

}  // namespace

bool style_follows_time(const ClockMetadata& metadata) {
  for (const Directive& directive : metadata.directives) {
    // Any failure counts, including an uncompiled formula, so such a face is treated as following
    // the time.
    if (!evaluate(directive.value, std::nullopt)) return true;
  }
  // Reached only when every directive evaluated without a time; a face with no size formula gives
  // false here.
  return metadata.size && !evaluate(*metadata.size, std::nullopt);
}

std::optional<FormulaValue> directive_value(const Directive& directive,
                                            std::optional<ClockTime> time) {
  const Result<FormulaValue> value = evaluate(directive.value, time);
  if (!value) return std::nullopt;
  // The readings of the metadata reader, which accepted the trial value by the same rules.
  if (directive.kind.is_show()) {
    // A show value that is not a boolean becomes absent rather than false, so collect_recolors
    // neither hides nor keeps anything for it.
    if (const std::optional<bool> shown = as_bool(*value)) return FormulaValue::boolean(*shown);
    return std::nullopt;
  }
  // Tint and fill directives are read alike, as colours.
  if (const std::optional<Rgb> color = as_color(*value)) return FormulaValue::color(*color);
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
    // A text such as " 50 " is trimmed and reads as 50.0.
    percent = parse_f64(trim_white_space(*text));
  }
  // NaN has no nearest percent; taking it as no size keeps the factor comparable.
  if (!percent || std::isnan(*percent)) return std::nullopt;
  // For example 150 becomes 100 and gives 1.0, 5 becomes 10 and gives 0.1, and 50 gives 0.5.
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
  // The tail of the longer list is never looked at, so lists of different lengths can still
  // compare equal.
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
    // Directives without a fade, or whose value did not change, are skipped; changed ones with
    // fades of 200 and 500 give 500.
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
      // Only an explicit false hides; true or a non-boolean value leaves the ids shown.
      if (shown && !*shown) {
        plan.hidden_ids.insert(plan.hidden_ids.end(), directive.ids.begin(), directive.ids.end());
      }
      continue;
    }
    const Rgb* color = value.as_color();
    if (!color) continue;
    // A kind with a source colour becomes a tint; otherwise only a fill kind gives a request, and
    // any other kind gives nothing.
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
  // The set holds views into hidden_ids, which outlive it for the whole call.
  const std::unordered_set<std::string_view> hidden(hidden_ids.begin(), hidden_ids.end());
  // erase_if keeps the remaining elements in their order.
  std::erase_if(elements, [&](const ClockElement& element) { return hidden.contains(element.id); });
  return elements;
}

}  // namespace pendravel::metadata
