#pragma once

// Evaluation of a formula's tree. The tree is flattened once into a post-order program that
// runs on a value stack: children before their operator, left to right, stopping at the
// first failure, exactly as a recursive walk would, but without recursion. Names of
// variables and functions are resolved when the program is made, so an evaluation does no
// lookup by name.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/formula/color.h"
#include "metadata/formula/functions.h"
#include "metadata/formula/tree.h"
#include "metadata/formula/value.h"
#include "base/result.h"
#include "timing.h"

namespace pendravel::formula {

// An option as a formula sees it: the name without `$` and the value.
struct OptionVariable {
  std::string name;
  Value value;
};

// The time variables in slot order.
enum class TimeVariable : std::uint8_t { Hour, Hour12, Minute, Second, Millisecond };
using TimeValues = std::array<std::int64_t, 5>;

TimeValues time_values(const ClockTime& time);

// What one evaluation sees: the time variables when a time is given, and the compiled
// formula's option variables. Lives only during one evaluation.
struct FormulaContext {
  std::optional<TimeValues> time;
  std::span<const OptionVariable> variables;

  // A name as the tree holds it (`__hour`) to its value; none when it is not defined. The
  // time variables, when there is a time, win over options of the same name.
  std::optional<Value> formula_variable(std::string_view name) const;
};

class Program {
 public:
  // Flattens the tree; `options` is the list the program's variables are resolved against
  // (the same list must be given to every run).
  static Program make(const Tree& tree, std::span<const OptionVariable> options);

  // Only reads the program: safe from several threads at once.
  Result<Value> run(const FormulaContext& context) const;

  // True when a variable read or written in the tree is `__` followed by name.
  bool uses_variable(std::string_view name) const;

 private:
  enum class Code : std::uint8_t { Constant, Variable, Name, Empty, Apply, Call, Tuple, Chain };
  // 16 bytes; a number or boolean constant is held in place of the index.
  struct Instruction {
    Code code = Code::Empty;
    Operator op = Operator::RootNode;
    ValueKind kind = ValueKind::Empty;  // Constant: the kind of the value
    std::uint32_t argc = 0;
    union {
      std::uint64_t index = 0;
      std::int64_t int_value;
      double float_value;
      bool bool_value;
    };
  };
  struct VariableSlot {
    std::string name;
    int time = -1;    // a TimeVariable, or -1
    int option = -1;  // index into the options, or -1
  };
  struct FunctionSlot {
    std::string name;
    std::optional<ColorFunction> color;
    BuiltinFunction builtin = nullptr;
  };

  std::vector<Instruction> code_;
  std::vector<Value> strings_;  // the String constants and the names written
  std::vector<VariableSlot> variables_;
  std::vector<FunctionSlot> functions_;
  std::vector<std::string> names_;  // of every variable read or written
  std::size_t max_stack_ = 0;
};

}  // namespace pendravel::formula
