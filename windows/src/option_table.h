#pragma once

// The program's one option table: the six options of the built-in face that the user can set.
// Its ids are the names of the built-in face's <option> elements and its defaults their values,
// so the face's formulas see the user's settings under the same names. Every reader of options
// (registry store, command line, defaults, settings dialog) takes its rows first to last.

#include <array>
#include <span>

#include "settings.h"

namespace pendravel::windows {

// seconds, hourcolor, minutecolor, secondcolor, backgroundcolor, size; in this order.
extern const std::array<OptionSpec, 6> kOptionTable;

inline std::span<const OptionSpec> option_table() { return kOptionTable; }

}  // namespace pendravel::windows
