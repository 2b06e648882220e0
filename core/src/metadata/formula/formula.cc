/*
 * Turns formula text into a compiled, shareable Formula and reads its results. compile_formula
 * makes the text valid UTF-8, rewrites it, tokenizes it and builds a tree. CompiledFormula then
 * keeps the tree's Program together with the option values, stored as variables. Each evaluate
 * call runs that program in a fresh context and maps the resulting Value onto the four
 * FormulaValue kinds. The ValueExpression helpers wrap this with the source text: compile_value
 * compiles and tries the formula once, value_at adds the source to errors, and value_number
 * squeezes any result into a float.
 */
#include "metadata/formula/formula.h"

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/unicode.h"
#include "metadata/formula/evaluator.h"
#include "metadata/formula/number_text.h"
#include "metadata/formula/rewrite.h"
#include "metadata/formula/tokenizer.h"
#include "metadata/formula/tree.h"

namespace pendravel::formula {

// std::get_if gives a pointer into the variant itself, so the result is valid only while this
// FormulaValue lives and keeps the same alternative.
const double* FormulaValue::as_number() const {
  const auto* v = std::get_if<Number>(&value);
  return v ? &v->value : nullptr;
}

const bool* FormulaValue::as_bool() const {
  const auto* v = std::get_if<Bool>(&value);
  return v ? &v->value : nullptr;
}

const Rgb* FormulaValue::as_color() const {
  const auto* v = std::get_if<Color>(&value);
  return v ? &v->value : nullptr;
}

const std::string* FormulaValue::as_text() const {
  const auto* v = std::get_if<Text>(&value);
  return v ? &v->value : nullptr;
}

// The index follows the order of alternatives in the variant (Number, Bool, Color, Text), so
// reordering that variant changes which word each kind gets.
std::string_view kind_word(const FormulaValue& value) {
  switch (value.value.index()) {
    case 0:
      return "a number";
    case 1:
      return "true or false";
    case 2:
      return "a color";
    default:
      return "a text";
  }
}

std::string debug_text(const FormulaValue& value) {
  if (const double* x = value.as_number()) return "Number(" + float_debug(*x) + ")";
  if (const bool* b = value.as_bool()) return *b ? "Bool(true)" : "Bool(false)";
  if (const Rgb* c = value.as_color()) {
    return fmt::format("Color(Rgb {{ r: {}, g: {}, b: {} }})", c->r, c->g, c->b);
  }
  // The three other kinds have returned above, so the value here is a Text and as_text is not
  // null.
  return "Text(" + quote_debug(*value.as_text()) + ")";
}

namespace {

// A colour option reaches the formula as its formatted text, which evaluate turns back into a
// Color when a result starts with '#'. A number becomes an Int, and anything else is read as a
// choice text.
Value option_value(const SettingValue& setting) {
  if (const bool* b = setting.as_bool()) return Value::boolean(*b);
  if (const Rgb* c = setting.as_color()) return Value::string(format_color(*c));
  if (const std::int32_t* n = setting.as_number()) return Value::int_value(*n);
  return Value::string(*setting.as_choice());
}

class CompiledFormula final : public Formula {
 public:
  CompiledFormula(const Tree& tree, std::vector<OptionVariable> variables)
      : variables_(std::move(variables)), program_(Program::make(tree, variables_)) {}

  // Each call builds its own context from the stored variables, so no state carries over between
  // calls and the method stays const.
  Result<FormulaValue> evaluate(std::optional<ClockTime> time) const override {
    FormulaContext context;
    if (time) context.time = time_values(*time);
    context.variables = variables_;
    Value value = PENDRAVEL_TRY(program_.run(context));
    switch (value.kind()) {
      case ValueKind::Float:
        return FormulaValue::number(value.as_float());
      case ValueKind::Int:
        // Ints widen to double, so values above 2^53 round: 2^53 + 1 comes out as 2^53.
        return FormulaValue::number(static_cast<double>(value.as_int()));
      case ValueKind::Boolean:
        return FormulaValue::boolean(value.as_boolean());
      case ValueKind::String: {
        std::string& text = value.as_string();
        // A text starting with '#' must be a colour. "#c0a242" becomes a Color, while "#abc" is an
        // error rather than a Text; the empty text stays a Text.
        if (!text.empty() && text[0] == '#') {
          if (auto color = parse_color(text)) return FormulaValue::color(*color);
          return fail(fmt::format("gives the text {}, not a color", quote_debug(text)));
        }
        return FormulaValue::text(std::move(text));
      }
      // Empty and Tuple results end here.
      default:
        return fail("gives no value");
    }
  }

  bool uses_variable(std::string_view name) const override { return program_.uses_variable(name); }

 private:
  // Declared before program_, which resolves its variables against this list.
  std::vector<OptionVariable> variables_;
  Program program_;
};

}  // namespace

Result<std::shared_ptr<const Formula>> compile_formula(std::string_view text,
                                                       const OptionMap& options) {
  // A formula is read as Unicode characters, so its literal texts are valid UTF-8: a byte that
  // starts no valid sequence becomes U+FFFD.
  const std::string rewritten = rewrite_formula(valid_utf8(text));
  // The tokenizer reads the rewritten text, so `$name`, word operators and colour literals must
  // already be in their rewritten forms.
  TokenList tokens = PENDRAVEL_TRY(tokenize(rewritten));
  const Tree tree = PENDRAVEL_TRY(build_tree(std::move(tokens)));
  std::vector<OptionVariable> variables;
  variables.reserve(options.size());
  // OptionMap is ordered by name, so the variables follow name order.
  for (const auto& [name, setting] : options) variables.push_back({name, option_value(setting)});
  return std::make_shared<const CompiledFormula>(tree, std::move(variables));
}

std::string debug_text(const ValueExpression& expression) {
  return "ValueExpression(" + quote_debug(expression.source) + ")";
}

Result<ValueExpression> compile_value(std::string_view text, const OptionMap& options) {
  auto formula = compile_formula(text, options);
  if (!formula) return fail(fmt::format("formula '{}' does not parse: {}", text, formula.error()));
  ValueExpression expression{std::string(text), std::move(*formula)};
  // The trial run at midnight turns failures such as a wrong argument kind into compile errors;
  // its value is thrown away, and a formula that fails only at other times still compiles.
  auto trial = expression.formula->evaluate(kMidnight);
  if (!trial) return fail(fmt::format("formula '{}' fails: {}", text, trial.error()));
  return expression;
}

Result<FormulaValue> value_at(const ValueExpression& expression, std::optional<ClockTime> time) {
  auto value = expression.formula->evaluate(time);
  if (!value) {
    return fail(fmt::format("formula '{}' fails: {}", expression.source, value.error()));
  }
  return value;
}

float value_number(const ValueExpression& expression, std::optional<ClockTime> time) {
  const auto value = expression.formula->evaluate(time);
  // A failed evaluation gives 0, just as a Color does further down.
  if (!value) return 0;
  if (const double* x = value->as_number()) return static_cast<float>(*x);
  if (const bool* b = value->as_bool()) return *b ? 1.0f : 0.0f;
  if (const std::string* t = value->as_text()) {
    // The text is trimmed before reading, so " 2.5 " gives 2.5 and "abc" gives 0.
    const auto x = parse_f64(trim_white_space(*t));
    return x ? static_cast<float>(*x) : 0.0f;
  }
  return 0;
}

std::optional<SettingValue> lookup_option(const OptionMap& options, std::string_view name) {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  // Gives a copy of the stored setting, not a reference into the map.
  return it->second;
}

}  // namespace pendravel::formula
