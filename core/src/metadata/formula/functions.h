#pragma once

// The built-in functions of the formula language (conditional choice, minimum and maximum,
// rounding, mathematics, texts, tuples, bits). Each takes its one argument value (a Tuple
// when the call lists several) and gives one value or a failure; none has a side effect.

#include <string_view>

#include "metadata/formula/value.h"
#include "base/result.h"

namespace pendravel::formula {

// The function may move parts out of its argument.
using BuiltinFunction = Result<Value> (*)(Value& argument);

// The function of that exact (case-sensitive) name, or nullptr.
BuiltinFunction find_builtin(std::string_view name);

}  // namespace pendravel::formula
