/*
 * Builds the formula language's failure texts. The builders format a message, inserting debug_form
 * of the offending value or quote_debug of a name, and hand it to failure. failure runs
 * with_dollar_names over the whole text before wrapping it in std::unexpected. unknown_name
 * instead builds its text with `$` already in place.
 */
#include "metadata/formula/errors.h"

#include <fmt/format.h>

#include "base/debug_text.h"

namespace pendravel::formula {

// Replaces non-overlapping pairs from left to right: "__hour + __x" becomes "$hour + $x", and
// "___a" becomes "$_a".
std::string with_dollar_names(std::string text) {
  std::size_t pos = text.find("__");
  // With no pair at all, the text is returned as it is, without a second buffer.
  if (pos == std::string::npos) return text;
  std::string out;
  // Each pair shrinks to one character, so the result never outgrows the input.
  out.reserve(text.size());
  std::size_t start = 0;
  while (pos != std::string::npos) {
    out.append(text, start, pos - start);
    out += '$';
    start = pos + 2;
    pos = text.find("__", start);
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::unexpected<std::string> failure(std::string message) {
  return std::unexpected<std::string>(with_dollar_names(std::move(message)));
}

std::unexpected<std::string> unknown_name(std::string_view name) {
  // "__minutes" gives "unknown variable $minutes"; a name without the prefix gets the hint about
  // writing variables with $.
  if (name.size() >= 2 && name.starts_with("__")) {
    return fail(fmt::format("unknown variable ${}", name.substr(2)));
  }
  return fail(fmt::format("unknown name {}: variables are written with $, such as $hour", name));
}

std::unexpected<std::string> wrong_argument_count(std::size_t expected, std::size_t actual) {
  return failure(fmt::format("An operator expected {} arguments, but got {}.", expected, actual));
}

// Because the whole message passes through failure, any `__` that debug_form puts into the text is
// also printed as `$`.
std::unexpected<std::string> expected_string(const Value& actual) {
  return failure(fmt::format("Expected a Value::String, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_int(const Value& actual) {
  return failure(fmt::format("Expected a Value::Int, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_number(const Value& actual) {
  return failure(
      fmt::format("Expected a Value::Float or Value::Int, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_number_or_string(const Value& actual) {
  return failure(
      fmt::format("Expected a Value::Number or a Value::String, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_boolean(const Value& actual) {
  return failure(fmt::format("Expected a Value::Boolean, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_tuple(const Value& actual) {
  return failure(fmt::format("Expected a Value::Tuple, but got {}.", debug_form(actual)));
}

std::unexpected<std::string> expected_tuple_length(std::size_t length, const Value& actual) {
  return failure(
      fmt::format("Expected a Value::Tuple of length {}, but got {}.", length, debug_form(actual)));
}

std::unexpected<std::string> expected_tuple_length_range(std::size_t min, std::size_t max,
                                                         const Value& actual) {
  return failure(fmt::format("Expected a Value::Tuple of length {} to {}, but got {}.", min, max,
                             debug_form(actual)));
}

std::unexpected<std::string> expected_one_of(std::initializer_list<ValueKind> kinds,
                                             const Value& actual) {
  std::string list = "[";
  bool first = true;
  // Joins the kind names with ", " inside brackets, so two kinds give "[A, B]" and an empty list
  // gives "[]".
  for (ValueKind kind : kinds) {
    if (!first) list += ", ";
    first = false;
    list += kind_name(kind);
  }
  list += "]";
  return failure(fmt::format("Expected one of {}, but got {}.", list, debug_form(actual)));
}

std::unexpected<std::string> function_not_found(std::string_view name) {
  // The name goes through with_dollar_names as well, so a name containing `__` is reported with
  // `$`.
  return failure(fmt::format("Function identifier is not bound to anything by context: {}.",
                             quote_debug(name)));
}

std::unexpected<std::string> invalid_index() {
  return failure("Tried to access a tuple or string at an invalid index");
}

std::unexpected<std::string> custom_failure(std::string_view message) {
  return failure(fmt::format("Error: {}", message));
}

}  // namespace pendravel::formula
