#pragma once

// The failure messages of the formula language. Every builder here returns the finished text:
// names written `$name` in the face are `__name` inside the language, and the messages turn
// each `__` back into `$`. Only the texts for undefined names keep the name exactly as built.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "metadata/formula/value.h"
#include "base/result.h"

namespace pendravel::formula {

// Replaces every "__" by "$".
std::string with_dollar_names(std::string text);

// A language failure: the message with `__` turned into `$`.
std::unexpected<std::string> failure(std::string message);

// "unknown variable ${}" for a name beginning with `__`, otherwise "unknown name {}: variables
// are written with $, such as $hour".
std::unexpected<std::string> unknown_name(std::string_view name);

std::unexpected<std::string> wrong_argument_count(std::size_t expected, std::size_t actual);
std::unexpected<std::string> expected_string(const Value& actual);
std::unexpected<std::string> expected_int(const Value& actual);
std::unexpected<std::string> expected_number(const Value& actual);
std::unexpected<std::string> expected_number_or_string(const Value& actual);
std::unexpected<std::string> expected_boolean(const Value& actual);
std::unexpected<std::string> expected_tuple(const Value& actual);
std::unexpected<std::string> expected_tuple_length(std::size_t length, const Value& actual);
std::unexpected<std::string> expected_tuple_length_range(std::size_t min, std::size_t max,
                                                         const Value& actual);
std::unexpected<std::string> expected_one_of(std::initializer_list<ValueKind> kinds,
                                             const Value& actual);
std::unexpected<std::string> function_not_found(std::string_view name);
std::unexpected<std::string> invalid_index();
// "Error: {}": a function's own message.
std::unexpected<std::string> custom_failure(std::string_view message);

}  // namespace pendravel::formula
