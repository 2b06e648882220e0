#pragma once

// Compiled formulas: a face's formula compiled once against the face's option values and
// evaluated for a clock time (or for none) many times, from any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "settings.h"
#include "timing.h"

namespace pendravel::formula {

// The face's option values after the user's settings are merged in, ordered by name.
using OptionMap = std::map<std::string, SettingValue, std::less<>>;

// The result of a formula.
struct FormulaValue {
  struct Number {
    double value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Color {
    Rgb value;
    friend bool operator==(const Color&, const Color&) = default;
  };
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };

  std::variant<Number, Bool, Color, Text> value;

  static FormulaValue number(double x) { return {Number{x}}; }
  static FormulaValue boolean(bool b) { return {Bool{b}}; }
  static FormulaValue color(Rgb c) { return {Color{c}}; }
  static FormulaValue text(std::string t) { return {Text{std::move(t)}}; }

  const double* as_number() const;
  const bool* as_bool() const;
  const Rgb* as_color() const;
  const std::string* as_text() const;

  // Exact equality of kind and payload (so a NaN number equals nothing).
  friend bool operator==(const FormulaValue&, const FormulaValue&) = default;
};

// "a number", "true or false", "a color", "a text".
std::string_view kind_word(const FormulaValue& value);
// Number(1.5), Bool(true), Color(Rgb { r: 192, g: 162, b: 66 }), Text("x"): for tests and logs.
std::string debug_text(const FormulaValue& value);

// A compiled formula. Immutable once made; evaluate and uses_variable only read it, so one
// formula may be used from several threads at once without a lock.
class Formula {
 public:
  virtual ~Formula() = default;
  virtual Result<FormulaValue> evaluate(std::optional<ClockTime> time) const = 0;
  // True when the tree reads or writes the variable `$name` (name given without `$`).
  virtual bool uses_variable(std::string_view name) const = 0;
};

// Rewrites, tokenizes and builds the tree; the error is the language's own message. The
// options' values are copied into the formula as its variables. Any text is accepted as
// input: bytes that are no valid UTF-8 read as U+FFFD, and a formula nested more than 256
// levels deep (parentheses, or operators on the right of operators) is refused.
Result<std::shared_ptr<const Formula>> compile_formula(std::string_view text,
                                                       const OptionMap& options);

inline Result<FormulaValue> evaluate(const Formula& formula, std::optional<ClockTime> time) {
  return formula.evaluate(time);
}
inline bool uses_variable(const Formula& formula, std::string_view name) {
  return formula.uses_variable(name);
}

// A formula as the face record holds it: the source exactly as written, and the compiled
// formula, which copies share.
struct ValueExpression {
  std::string source;
  std::shared_ptr<const Formula> formula;
};

// ValueExpression("$hour * 30").
std::string debug_text(const ValueExpression& expression);

// compile_formula, then a trial evaluation at midnight. Errors: "formula '{}' does not parse:
// {}" and "formula '{}' fails: {}".
Result<ValueExpression> compile_value(std::string_view text, const OptionMap& options);

// evaluate; an error e becomes "formula '{}' fails: {}" with the source.
Result<FormulaValue> value_at(const ValueExpression& expression, std::optional<ClockTime> time);

// The result as a 32-bit float for the element renderers: a number rounded, a boolean 1 or 0,
// a text read as a number (0 when it does not read), a colour or a failure 0.
float value_number(const ValueExpression& expression, std::optional<ClockTime> time);

std::optional<SettingValue> lookup_option(const OptionMap& options, std::string_view name);

}  // namespace pendravel::formula
