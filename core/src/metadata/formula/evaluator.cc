/*
 * Compiles a formula tree into a flat instruction list and runs it on a per-thread stack of
 * Values. Program::make walks the tree iteratively in post-order, emitting one Instruction per
 * node while tracking stack depth for max_stack_. It resolves each variable read to a time slot
 * and an option index, and each function name to a colour function or builtin, kept in side tables
 * that the instructions index. Program::run executes the instructions in order: leaves push a
 * value, operators and calls replace their operands with one result, and the first failure returns
 * at once. The option indices fixed by make hold only while every run's context carries the same
 * option list.
 */
#include "metadata/formula/evaluator.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "metadata/formula/errors.h"

namespace pendravel::formula {

namespace {

// Listed in TimeVariable order, which is also the order time_values fills its array, so one slot
// index serves both.
constexpr std::array<std::string_view, 5> kTimeNames = {"__hour", "__hour12", "__minute",
                                                        "__second", "__millisecond"};

int time_slot(std::string_view name) {
  for (std::size_t i = 0; i < kTimeNames.size(); ++i) {
    if (kTimeNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Option names are stored without `$`, so "__color" is matched against "color"; with duplicate
// option names the first one wins. Returns -1 for any name lacking the `__` prefix.
int option_slot(std::string_view name, std::span<const OptionVariable> options) {
  if (name.size() < 2 || !name.starts_with("__")) return -1;
  name.remove_prefix(2);
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Neg and Not take one operand; every other operator reaching Apply takes two.
std::size_t operand_count(Operator op) {
  switch (op) {
    case Operator::Neg:
    case Operator::Not:
    case Operator::FunctionIdentifier:
      return 1;
    default:
      return 2;
  }
}

bool is_number_or_string(const Value& v) { return v.is_number() || v.is_string(); }

std::unexpected<std::string> arithmetic_error(std::string_view verb, std::string_view sign,
                                              std::int64_t a, std::int64_t b) {
  // Integer failures report both operands, as in "Error adding 9223372036854775807 + 1".
  return failure(fmt::format("Error {} {} {} {}", verb, a, sign, b));
}

// Add and the ordering comparisons accept numbers and texts.
Result<void> check_number_or_string(const Value& a, const Value& b) {
  if (!is_number_or_string(a)) return expected_number_or_string(a);
  if (!is_number_or_string(b)) return expected_number_or_string(b);
  return {};
}

Result<void> check_numbers(const Value& a, const Value& b) {
  if (!a.is_number()) return expected_number(a);
  if (!b.is_number()) return expected_number(b);
  return {};
}

Result<void> check_booleans(const Value& a, const Value& b) {
  if (!a.is_boolean()) return expected_boolean(a);
  if (!b.is_boolean()) return expected_boolean(b);
  return {};
}

// Two texts compare byte by byte, two Ints compare exactly as int64 (no loss past 2^53 from going
// through double), and any other pair of numbers compares as doubles. A text against a number
// fails in check_numbers. A NaN on either side makes all four comparisons false.
Result<Value> compare(Operator op, const Value& a, const Value& b) {
  PENDRAVEL_TRY_VOID(check_number_or_string(a, b));
  int order = 0;  // only meaningful when ordered is true
  bool ordered = true;
  if (a.is_string() && b.is_string()) {
    const int c = a.as_string().compare(b.as_string());
    order = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if (a.is_int() && b.is_int()) {
    order = a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
  } else {
    PENDRAVEL_TRY_VOID(check_numbers(a, b));
    const double x = a.number();
    const double y = b.number();
    ordered = !(std::isnan(x) || std::isnan(y));
    order = x < y ? -1 : (x > y ? 1 : 0);
  }
  if (!ordered) return Value::boolean(false);
  switch (op) {
    case Operator::Gt:
      return Value::boolean(order > 0);
    case Operator::Lt:
      return Value::boolean(order < 0);
    case Operator::Geq:
      return Value::boolean(order >= 0);
    default:
      return Value::boolean(order <= 0);
  }
}

// Applies a two-operand operator; the result replaces a.
Result<void> apply_binary(Operator op, Value& a, Value& b) {
  switch (op) {
    case Operator::Add: {
      PENDRAVEL_TRY_VOID(check_number_or_string(a, b));
      // Two texts concatenate in place. A text with a number, such as "a" + 1, passes the check
      // above but fails below with the wrong-combination message.
      if (a.is_string() && b.is_string()) {
        a.as_string() += b.as_string();
      } else if (a.is_int() && b.is_int()) {
        std::int64_t r = 0;
        // Int overflow is an error rather than a wraparound: 9223372036854775807 + 1 fails.
        if (__builtin_add_overflow(a.as_int(), b.as_int(), &r)) {
          return arithmetic_error("adding", "+", a.as_int(), b.as_int());
        }
        a = Value::int_value(r);
      } else if (a.is_number() && b.is_number()) {
        a = Value::float_value(a.number() + b.number());
      } else {
        return failure(
            fmt::format("The operator {} was called with a wrong combination of types: [{}, {}]",
                        "Add", kind_name(a.kind()), kind_name(b.kind())));
      }
      return {};
    }
    case Operator::Sub:
    case Operator::Mul:
    case Operator::Div:
    case Operator::Mod: {
      PENDRAVEL_TRY_VOID(check_numbers(a, b));
      if (a.is_int() && b.is_int()) {
        const std::int64_t x = a.as_int();
        const std::int64_t y = b.as_int();
        std::int64_t r = 0;
        // The quotient of INT64_MIN by -1 is 2^63, which int64_t cannot hold and C++ leaves
        // undefined, so it fails like a division by zero.
        const bool min_by_minus_one = x == std::numeric_limits<std::int64_t>::min() && y == -1;
        switch (op) {
          case Operator::Sub:
            if (__builtin_sub_overflow(x, y, &r)) return arithmetic_error("subtracting", "-", x, y);
            break;
          case Operator::Mul:
            if (__builtin_mul_overflow(x, y, &r)) return arithmetic_error("multiplying", "*", x, y);
            break;
          case Operator::Div:
            if (y == 0 || min_by_minus_one) return arithmetic_error("dividing", "/", x, y);
            r = x / y;
            break;
          default:
            if (y == 0 || min_by_minus_one) return arithmetic_error("modulating", "%", x, y);
            // C++ truncates toward zero: -7 / 2 is -3 and -7 % 3 is -1.
            r = x % y;
            break;
        }
        a = Value::int_value(r);
        return {};
      }
      // At least one operand is a Float here, so Ints are widened. Division by zero follows IEEE
      // rules, giving an infinity or NaN rather than an error.
      const double x = a.number();
      const double y = b.number();
      double r = 0;
      switch (op) {
        case Operator::Sub:
          r = x - y;
          break;
        case Operator::Mul:
          r = x * y;
          break;
        case Operator::Div:
          r = x / y;
          break;
        default:
          // fmod takes the sign of x: fmod(-7.5, 2) is -1.5.
          r = std::fmod(x, y);
          break;
      }
      a = Value::float_value(r);
      return {};
    }
    case Operator::Exp:
      PENDRAVEL_TRY_VOID(check_numbers(a, b));
      // The result is always a Float, even for two Ints: Exp of 2 and 3 gives 8.0.
      a = Value::float_value(std::pow(a.number(), b.number()));
      return {};
    case Operator::Eq:
      // Equality takes any two kinds without a type check; values_equal decides the result.
      a = Value::boolean(values_equal(a, b));
      return {};
    case Operator::Neq:
      a = Value::boolean(!values_equal(a, b));
      return {};
    case Operator::Gt:
    case Operator::Lt:
    case Operator::Geq:
    case Operator::Leq:
      a = PENDRAVEL_TRY(compare(op, a, b));
      return {};
    case Operator::And:
      PENDRAVEL_TRY_VOID(check_booleans(a, b));
      a = Value::boolean(a.as_boolean() && b.as_boolean());
      return {};
    case Operator::Or:
      PENDRAVEL_TRY_VOID(check_booleans(a, b));
      a = Value::boolean(a.as_boolean() || b.as_boolean());
      return {};
    default:  // the nine assignments
      return failure("Cannot manipulate context");
  }
}

Result<void> apply_unary(Operator op, Value& a) {
  if (op == Operator::Not) {
    if (!a.is_boolean()) return expected_boolean(a);
    a = Value::boolean(!a.as_boolean());
    return {};
  }
  // Anything other than Not is negation. Negating INT64_MIN would overflow, so it fails.
  if (a.is_int()) {
    if (a.as_int() == std::numeric_limits<std::int64_t>::min()) {
      return failure(fmt::format("Error negating -{}", a.as_int()));
    }
    a = Value::int_value(-a.as_int());
    return {};
  }
  if (a.is_float()) {
    a = Value::float_value(-a.as_float());
    return {};
  }
  return expected_number(a);
}

// Relies on the assignment operators being declared in one unbroken run from Assign to OrAssign.
bool is_assignment(Operator op) { return op >= Operator::Assign && op <= Operator::OrAssign; }

}  // namespace

TimeValues time_values(const ClockTime& time) {
  // Hour12 maps 0 to 12, 13 to 1 and 12 to 12; for example, (0 + 11) % 12 + 1 = 12.
  return TimeValues{time.hour, (time.hour + 11) % 12 + 1, time.minute, time.second,
                    time.millisecond};
}

// Resolves by name on every call, unlike Program::run, which uses the slots fixed by make. The
// Value returned is a copy of the option's value.
std::optional<Value> FormulaContext::formula_variable(std::string_view name) const {
  if (name.size() < 2 || !name.starts_with("__")) return std::nullopt;
  if (time) {
    const int slot = time_slot(name);
    if (slot >= 0) return Value::int_value((*time)[static_cast<std::size_t>(slot)]);
  }
  const int option = option_slot(name, variables);
  if (option >= 0) return variables[static_cast<std::size_t>(option)].value;
  return std::nullopt;
}

Program Program::make(const Tree& tree, std::span<const OptionVariable> options) {
  Program program;
  program.code_.reserve(tree.nodes.size());
  std::size_t depth = 0;
  // Each instruction pops argc values and pushes one, so depth moves by 1 - argc. For 1 + 2, the
  // two constants reach depth 2, Apply brings it back to 1, and max_stack_ is 2.
  auto emit = [&](Code code, Operator op, std::size_t argc, std::uint64_t index = 0) {
    Instruction instruction;
    instruction.code = code;
    instruction.op = op;
    instruction.argc = static_cast<std::uint32_t>(argc);
    instruction.index = index;
    program.code_.push_back(instruction);
    depth = depth - argc + 1;
    program.max_stack_ = std::max(program.max_stack_, depth);
    // The pointer is used at once for constants. Reserving one instruction per node above means
    // the pushes never reallocate during make.
    return &program.code_.back();
  };
  // Iterative post-order walk: (node, children already emitted).
  std::vector<std::pair<std::uint32_t, bool>> stack;
  stack.emplace_back(tree.root, false);
  while (!stack.empty()) {
    const auto [index, visited] = stack.back();
    stack.pop_back();
    const Node& node = tree.nodes[index];
    const auto children = tree.children(node);
    const std::size_t argc = children.size();
    if (!visited) {
      if (node.op == Operator::RootNode && argc == 1) {
        // A root passes its one child's value on unchanged.
        stack.emplace_back(children[0], false);
        continue;
      }
      // Re-push the node as visited beneath its children. The children go on in reverse, so the
      // leftmost pops first and is emitted first.
      stack.emplace_back(index, true);
      for (std::size_t i = argc; i-- > 0;) stack.emplace_back(children[i], false);
      continue;
    }
    switch (node.op) {
      case Operator::RootNode:
        emit(Code::Empty, node.op, 0);
        break;
      case Operator::Const: {
        Instruction* instruction = emit(Code::Constant, node.op, 0);
        instruction->kind = node.constant_kind;
        switch (node.constant_kind) {
          case ValueKind::Float:
            instruction->float_value = node.float_value;
            break;
          case ValueKind::Int:
            instruction->int_value = node.int_value;
            break;
          case ValueKind::Boolean:
            instruction->bool_value = node.bool_value;
            break;
          default:
            // Text constants live in strings_ and the instruction holds their index; numbers and
            // booleans sit in the instruction itself.
            program.strings_.push_back(tree.constant(node));
            instruction->index = program.strings_.size() - 1;
        }
        break;
      }
      case Operator::VariableIdentifierRead: {
        const std::string& name = tree.names[node.payload];
        program.names_.push_back(name);
        // Both the time slot and the option index are stored; run decides which one applies by
        // whether the context has a time.
        program.variables_.push_back({name, time_slot(name), option_slot(name, options)});
        emit(Code::Variable, node.op, 0, program.variables_.size() - 1);
        break;
      }
      case Operator::VariableIdentifierWrite:
        program.names_.push_back(tree.names[node.payload]);
        // The written name is kept as a String value so run can push it as an operand.
        program.strings_.push_back(Value::string(tree.names[node.payload]));
        emit(Code::Name, node.op, 0, program.strings_.size() - 1);
        break;
      case Operator::FunctionIdentifier: {
        const std::string& name = tree.names[node.payload];
        // A colour function shadows a builtin of the same name. A name found in neither fails only
        // when run reaches the call.
        FunctionSlot slot{name, find_color_function(name), nullptr};
        if (!slot.color) slot.builtin = find_builtin(name);
        program.functions_.push_back(std::move(slot));
        emit(Code::Call, node.op, argc, program.functions_.size() - 1);
        break;
      }
      case Operator::Tuple:
        emit(Code::Tuple, node.op, argc);
        break;
      case Operator::Chain:
        emit(Code::Chain, node.op, argc);
        break;
      default:
        emit(Code::Apply, node.op, argc);
        break;
    }
  }
  return program;
}

Result<Value> Program::run(const FormulaContext& context) const {
  // One scratch stack per thread keeps its capacity between evaluations. The program is
  // never run from inside itself, but working above `base` would keep even that correct.
  thread_local std::vector<Value> stack;
  // Work happens above base, and Restore shrinks the stack back on every return, failures
  // included, so no values leak into the next run.
  const std::size_t base = stack.size();
  struct Restore {
    std::vector<Value>& stack;
    std::size_t base;
    ~Restore() { stack.resize(base); }
  } restore{stack, base};
  // max_stack_ is the deepest the program pushes, so the loop's pushes need no reallocation.
  stack.reserve(base + max_stack_);

  for (const Instruction& instruction : code_) {
    switch (instruction.code) {
      case Code::Constant:
        switch (instruction.kind) {
          case ValueKind::Float:
            stack.push_back(Value::float_value(instruction.float_value));
            break;
          case ValueKind::Int:
            stack.push_back(Value::int_value(instruction.int_value));
            break;
          case ValueKind::Boolean:
            stack.push_back(Value::boolean(instruction.bool_value));
            break;
          default:
            stack.push_back(strings_[instruction.index]);
        }
        break;
      case Code::Name:
        stack.push_back(strings_[instruction.index]);
        break;
      case Code::Variable: {
        const VariableSlot& slot = variables_[instruction.index];
        // With a time, a time name wins over an option of the same name. Without a time, it falls
        // back to the option, or fails.
        if (context.time && slot.time >= 0) {
          stack.push_back(Value::int_value((*context.time)[static_cast<std::size_t>(slot.time)]));
        } else if (slot.option >= 0) {
          stack.push_back(context.variables[static_cast<std::size_t>(slot.option)].value);
        } else {
          // An undefined variable fails only when it is read.
          return unknown_name(slot.name);
        }
        break;
      }
      case Code::Empty:
        stack.emplace_back();
        break;
      case Code::Apply: {
        const Operator op = instruction.op;
        const std::size_t argc = instruction.argc;
        // Assignments are rejected before the operand count is checked, since formulas cannot
        // change the context.
        if (is_assignment(op)) return failure("Cannot manipulate context");
        const std::size_t expected = operand_count(op);
        if (argc != expected) return wrong_argument_count(expected, argc);
        if (argc == 2) {
          // The result is written into the lower operand in place, then the upper one is dropped.
          Value& a = stack[stack.size() - 2];
          PENDRAVEL_TRY_VOID(apply_binary(op, a, stack.back()));
          stack.pop_back();
        } else {
          PENDRAVEL_TRY_VOID(apply_unary(op, stack.back()));
        }
        break;
      }
      case Code::Call: {
        // A call has exactly one operand: several arguments arrive as one Tuple, and the result
        // replaces it in place.
        if (instruction.argc != 1) return wrong_argument_count(1, instruction.argc);
        const FunctionSlot& slot = functions_[instruction.index];
        Value& argument = stack.back();
        if (slot.color) {
          argument = PENDRAVEL_TRY(call_color_function(*slot.color, argument));
        } else if (slot.builtin) {
          argument = PENDRAVEL_TRY(slot.builtin(argument));
        } else {
          return function_not_found(slot.name);
        }
        break;
      }
      case Code::Tuple: {
        // The top argc values move into the Tuple in their original left-to-right order; argc 0
        // makes an empty Tuple.
        const std::size_t first = stack.size() - instruction.argc;
        TupleItems items(
            std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(first)),
            std::make_move_iterator(stack.end()));
        stack.resize(first);
        stack.push_back(Value::tuple(std::move(items)));
        break;
      }
      case Code::Chain: {
        // A Chain keeps only its last value: for three items, the first two are discarded.
        if (instruction.argc == 0) return wrong_argument_count(1, 0);
        const std::size_t first = stack.size() - instruction.argc;
        Value last = std::move(stack.back());
        stack.resize(first);
        stack.push_back(std::move(last));
        break;
      }
    }
  }
  // A program that pushed nothing yields the empty value. Otherwise the top value is moved out
  // before Restore trims the stack.
  if (stack.size() == base) return Value::empty();
  return std::move(stack.back());
}

bool Program::uses_variable(std::string_view name) const {
  for (const std::string& written : names_) {
    // Matches only the `__` form: "hour" is found through "__hour", and a stored name without the
    // prefix never matches.
    if (written.size() == name.size() + 2 && written.starts_with("__") &&
        std::string_view(written).substr(2) == name) {
      return true;
    }
  }
  return false;
}

}  // namespace pendravel::formula
