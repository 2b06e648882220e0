#pragma once

// Helpers for the formula tests: run a formula through the whole language and show the result
// as one string.

#include <optional>
#include <string>
#include <string_view>

#include "metadata/formula/evaluator.h"
#include "metadata/formula/formula.h"
#include "metadata/formula/rewrite.h"
#include "metadata/formula/tokenizer.h"
#include "metadata/formula/tree.h"

namespace pendravel::formula::testing {

// The language value of a formula as its debug form ("Int(3)"), or "error: " and the
// message: rewrite, tokenize, build, evaluate.
inline std::string run_formula(std::string_view text, std::optional<ClockTime> time = kMidnight,
                               const OptionMap& options = {}) {
  auto tokens = tokenize(rewrite_formula(text));
  if (!tokens) return "error: " + tokens.error();
  auto tree = build_tree(std::move(*tokens));
  if (!tree) return "error: " + tree.error();
  std::vector<OptionVariable> variables;
  for (const auto& [name, setting] : options) {
    Value value;
    if (const bool* b = setting.as_bool()) value = Value::boolean(*b);
    if (const Rgb* c = setting.as_color()) value = Value::string(format_color(*c));
    if (const std::int32_t* n = setting.as_number()) value = Value::int_value(*n);
    if (const std::string* w = setting.as_choice()) value = Value::string(*w);
    variables.push_back({name, value});
  }
  const Program program = Program::make(*tree, variables);
  FormulaContext context;
  if (time) context.time = time_values(*time);
  context.variables = variables;
  auto value = program.run(context);
  if (!value) return "error: " + value.error();
  return debug_form(*value);
}

// The tree of a formula in tree_debug's form, or "error: " and the message.
inline std::string tree_of(std::string_view text) {
  auto tokens = tokenize(rewrite_formula(text));
  if (!tokens) return "error: " + tokens.error();
  auto tree = build_tree(std::move(*tokens));
  if (!tree) return "error: " + tree.error();
  return tree_debug(*tree);
}

}  // namespace pendravel::formula::testing
