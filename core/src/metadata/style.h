#pragma once

// The style of a face at a moment: the value of each show, tint and fill directive and the
// size factor. The renderer's style check works out the style with these functions each
// frame, decides whether it changed and how long the change fades, and turns it into the groups
// to hide and the recolour requests. All are pure (evaluating a formula changes nothing),
// report nothing and may run on any thread; an evaluation error only makes a value absent.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "metadata/formula/formula.h"
#include "metadata/metadata.h"
#include "svg/recolor.h"
#include "timing.h"

namespace pendravel::metadata {

using formula::FormulaValue;

// One optional value per directive of a face, in the directives' order: a show's is a
// boolean, a tint's or fill's a colour.
using DirectiveValues = std::vector<std::optional<FormulaValue>>;

struct RecolorPlan {
  std::vector<std::string> hidden_ids;        // in directive order, repeats kept
  std::vector<svg::RecolorRequest> requests;  // in directive order
};

// True when some directive formula, or else the size formula, fails to evaluate without a
// time, that is when the time can change the style. A value of the wrong kind is no failure.
bool style_follows_time(const ClockMetadata& metadata);

// The directive's value at the time: a show gives a boolean (also from the text "true" or
// "false", trimmed), a tint or fill a colour (also from a colour text). Absent on an
// evaluation error or a value of another kind.
std::optional<FormulaValue> directive_value(const Directive& directive,
                                            std::optional<ClockTime> time);

// The size formula's percent, held to 10..100 and divided by 100 in 32-bit floats, so 0.1 to
// 1.0. Absent without a size formula, on an evaluation error, for a boolean or colour, a text
// that does not read as a number, and for a value that is not a number (which would never equal
// the previous factor and restyle every frame). The caller takes 0.9 when it is absent.
std::optional<float> size_scale(const ClockMetadata& metadata, std::optional<ClockTime> time);

// Equality of two directive values: two absent values are equal, kinds must match, numbers
// compare as 64-bit floats (NaN equals nothing, 0 equals -0), colours by all three bytes,
// texts by their bytes.
bool directive_values_equal(const std::optional<FormulaValue>& a,
                            const std::optional<FormulaValue>& b);

// True when the values at every position are equal. The caller compares the lengths first;
// only the positions both lists have are looked at.
bool values_equal(std::span<const std::optional<FormulaValue>> a,
                  std::span<const std::optional<FormulaValue>> b);

// The longest fade of the directives whose value changed, over the positions all three lists
// have; absent when no changed directive has a fade.
std::optional<FadeDuration> style_fade(std::span<const Directive> directives,
                                       std::span<const std::optional<FormulaValue>> old_values,
                                       std::span<const std::optional<FormulaValue>> new_values);

// The ids that show directives with the value false hide, and a Tint or Fill request for each
// tint or fill directive with a colour, over the positions both lists have.
RecolorPlan collect_recolors(std::span<const Directive> directives,
                             std::span<const std::optional<FormulaValue>> values);

// The clock elements whose id is none of hidden_ids, in their order.
std::vector<ClockElement> without_hidden_elements(std::vector<ClockElement> elements,
                                                  std::span<const std::string> hidden_ids);

}  // namespace pendravel::metadata
