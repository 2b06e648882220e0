/*
 * Type rules and constant folding for WGSL's unary and binary operators. unary_operator checks the
 * operand, gives the expression its type and folds abstract constants in one step. For binary
 * operators, binary_operator_type derives the result type and the scalar that abstract operands
 * take, and fold_binary then evaluates abstract constants. fold_binary reads e.type, so the type
 * must be assigned first. fits and check_folded_fits range-check a folded abstract integer against
 * the concrete i32 or u32 it meets.
 */
#include "platform/gpu/wgsl/operators.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pendravel::platform::gpu::wgsl {

namespace {

// Held as 64-bit so that -kMaxI32 - 1 gives -2147483648 without overflow.
constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

}  // namespace

// Returns the scalar that the other one converts to; nullopt when neither converts.
std::optional<Scalar> common_scalar(Scalar a, Scalar b) {
  if (a == b) return a;
  if (scalar_converts(a, b)) return b;
  if (scalar_converts(b, a)) return a;
  return std::nullopt;
}

// Only i32 and u32 have limits here; every other scalar accepts any value. 4294967295 fits u32 but
// not i32; -1 fits i32 but not u32.
bool fits(std::int64_t v, Scalar s) {
  if (s == Scalar::I32) return v >= -kMaxI32 - 1 && v <= kMaxI32;
  if (s == Scalar::U32) return v >= 0 && v <= kMaxU32;
  return true;
}

// Only folded abstract integers meeting a scalar target are checked; vector targets and float
// values pass.
Result<void> check_folded_fits(const Expr& e, const Type& target) {
  if (e.folded && e.type.scalar == Scalar::AbstractInt && target.is_scalar() &&
      !fits(e.int_value, target.scalar)) {
    return fail(
        error_at(e.pos, fmt::format("value {} does not fit in {}", e.int_value, quoted(target))));
  }
  return {};
}

Result<void> unary_operator(Expr& e) {
  const Expr& operand = *e.args[0];
  const Type& t = operand.type;
  switch (e.unary_op) {
    case UnaryOp::Negate:
      // u32 is refused, while signed and abstract integers and floats may be negated.
      if (!t.is_numeric_scalar_or_vector() || t.scalar == Scalar::U32) {
        return fail(error_at(e.pos, fmt::format("cannot negate {}", quoted(t))));
      }
      break;
    case UnaryOp::Not:
      if (!t.is_bool_scalar_or_vector()) {
        return fail(error_at(e.pos, fmt::format("'!' needs bool, found {}", quoted(t))));
      }
      break;
    case UnaryOp::Complement:
      if (!t.is_numeric_scalar_or_vector() || !is_integer(t.scalar)) {
        return fail(error_at(e.pos, fmt::format("'~' needs an integer, found {}", quoted(t))));
      }
      break;
  }
  e.type = t;
  // Only abstract operands are folded here; the result keeps the operand's type.
  if (operand.folded && is_abstract(t.scalar)) {
    // Abstract values are numbers: '!' never reaches here.
    if (e.unary_op == UnaryOp::Negate && t.scalar == Scalar::AbstractInt) {
      // Negating the smallest int64 would overflow.
      if (operand.int_value == std::numeric_limits<std::int64_t>::min()) {
        return fail(error_at(e.pos, "constant overflow"));
      }
      e.int_value = -operand.int_value;
    } else if (e.unary_op == UnaryOp::Negate) {
      e.float_value = -operand.float_value;
    } else {
      // Reached only for AbstractInt, since '~' was limited to integers above.
      e.int_value = ~operand.int_value;
    }
    e.folded = true;
  }
  return {};
}

// The result type of a binary operator, and the scalar its abstract operands take.
Result<std::pair<Type, Scalar>> binary_operator_type(BinaryOp op, const Type& l, const Type& r,
                                                     SourcePos pos) {
  auto mismatch = [&]() {
    return fail(error_at(pos, fmt::format("operator '{}' cannot take {} and {}", spelling(op),
                                          quoted(l), quoted(r))));
  };
  bool l_sv = l.is_scalar() || l.is_vector();
  bool r_sv = r.is_scalar() || r.is_vector();
  if (op == BinaryOp::LogicalAnd || op == BinaryOp::LogicalOr) {
    // Only scalar bool is accepted; vectors of bool fail.
    if (l == Type::scalar_of(Scalar::Bool) && r == l) return std::pair{l, Scalar::Bool};
    return mismatch();
  }
  if (op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight) {
    // Both sides must have the same width, and the shift amount must convert to u32, which is also
    // the scalar returned for abstract operands.
    if (!l_sv || !is_integer(l.scalar) || !r_sv || r.width() != l.width() ||
        !scalar_converts(r.scalar, Scalar::U32)) {
      return mismatch();
    }
    // An abstract shift amount keeps the left type, so an abstract value shifted by an abstract
    // amount stays abstract and can fold. Any other shift amount concretizes the left side.
    Type result = is_abstract(r.scalar) ? l : l.concretized();
    return std::pair{result, Scalar::U32};
  }
  // At least one operand is neither scalar nor vector.
  if (!l_sv || !r_sv) {
    // Matrix arithmetic.
    if (l.is_matrix() && r.is_matrix() && (op == BinaryOp::Add || op == BinaryOp::Subtract) &&
        l.size == r.size && l.columns == r.columns) {
      // Matrix addition and subtraction need identical shapes; the result keeps that shape with
      // the common scalar.
      Scalar s = *common_scalar(l.scalar, r.scalar);
      return std::pair{l.with_scalar(s), s};
    }
    if (op != BinaryOp::Multiply) return mismatch();
    if ((l.is_matrix() && !r.is_matrix() && !r.is_vector() && !r.is_scalar()) ||
        (r.is_matrix() && !l.is_matrix() && !l.is_vector() && !l.is_scalar())) {
      return mismatch();
    }
    std::optional<Scalar> s = common_scalar(l.scalar, r.scalar);
    // Matrix products need a common float scalar.
    if (!s || !is_float(*s)) return mismatch();
    Type result;
    if (l.is_matrix() && r.is_matrix()) {
      // l.columns must equal r.size. With l of 3 columns and size 2, and r of 4 columns and size
      // 3, the result has 4 columns and size 2.
      if (l.columns != r.size) return mismatch();
      result = Type::matrix_of(r.columns, l.size);
    } else if (l.is_matrix() && r.is_vector()) {
      // The vector's length must equal the matrix's columns; the result's length is the matrix's
      // size.
      if (l.columns != r.size) return mismatch();
      result = Type::vector_of(*s, l.size);
    } else if (l.is_vector() && r.is_matrix()) {
      // The vector's length must equal the matrix's size; the result has one component per column.
      if (l.size != r.size) return mismatch();
      result = Type::vector_of(*s, r.columns);
    } else {
      // A matrix times a scalar keeps the matrix's shape.
      result = l.is_matrix() ? l : r;
    }
    result.scalar = *s;
    return std::pair{result, *s};
  }
  std::optional<Scalar> s = common_scalar(l.scalar, r.scalar);
  if (!s) return mismatch();
  bool same_shape = l.width() == r.width();
  int width = std::max(l.width(), r.width());
  auto shaped = [&](Scalar scalar) {
    return width == 1 ? Type::scalar_of(scalar) : Type::vector_of(scalar, width);
  };
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Subtract:
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Remainder:
      if (*s == Scalar::Bool) return mismatch();
      // A scalar broadcasts over a vector, so f32 * vec3<f32> gives vec3<f32>, but vec2 + vec3
      // fails.
      if (!same_shape && l.width() != 1 && r.width() != 1) return mismatch();
      return std::pair{shaped(*s), *s};
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
      // There is no broadcast for comparisons; the result is bool of the operands' width.
      if (!same_shape) return mismatch();
      return std::pair{shaped(Scalar::Bool), *s};
    case BinaryOp::Less:
    case BinaryOp::Greater:
    case BinaryOp::LessEqual:
    case BinaryOp::GreaterEqual:
      if (!same_shape || *s == Scalar::Bool) return mismatch();
      return std::pair{shaped(Scalar::Bool), *s};
    case BinaryOp::BitAnd:
    case BinaryOp::BitOr:
    case BinaryOp::BitXor:
      if (!same_shape) return mismatch();
      // '&' and '|' work on bool, but '^' does not.
      if (*s == Scalar::Bool && op == BinaryOp::BitXor) return mismatch();
      if (*s != Scalar::Bool && !is_integer(*s)) return mismatch();
      return std::pair{shaped(*s), *s};
    case BinaryOp::LogicalAnd:
    case BinaryOp::LogicalOr:
    case BinaryOp::ShiftLeft:
    case BinaryOp::ShiftRight:
      break;  // handled above
  }
  // Never reached from the switch; it only gives every path a return.
  return mismatch();
}

// Evaluates operators on abstract constants, as WGSL does at shader creation.
Result<void> fold_binary(Expr& e) {
  const Expr& a = *e.args[0];
  const Expr& b = *e.args[1];
  // Only abstract scalar results fold, so comparisons (typed bool) and vector results are left
  // unfolded.
  if (!a.folded || !b.folded || !e.type.is_scalar() || !is_abstract(e.type.scalar)) return {};
  if (e.type.scalar == Scalar::AbstractFloat) {
    // With mixed operands the integer becomes a double, so 1 + 0.5 folds to 1.5.
    double x =
        a.type.scalar == Scalar::AbstractInt ? static_cast<double>(a.int_value) : a.float_value;
    double y =
        b.type.scalar == Scalar::AbstractInt ? static_cast<double>(b.int_value) : b.float_value;
    double v;
    switch (e.binary_op) {
      case BinaryOp::Add:
        v = x + y;
        break;
      case BinaryOp::Subtract:
        v = x - y;
        break;
      case BinaryOp::Multiply:
        v = x * y;
        break;
      case BinaryOp::Divide:
        v = x / y;
        break;
      case BinaryOp::Remainder:
        // fmod keeps the sign of x, e.g. fmod(-7, 2) is -1.
        v = std::fmod(x, y);
        break;
      default:
        return {};
    }
    // 1.0 / 0.0 gives infinity and 0.0 / 0.0 gives NaN; both are refused.
    if (!std::isfinite(v)) return fail(error_at(e.pos, "constant expression is not finite"));
    e.float_value = v;
    e.folded = true;
    return {};
  }
  std::int64_t x = a.int_value;
  std::int64_t y = b.int_value;
  std::int64_t v = 0;
  bool overflow = false;
  switch (e.binary_op) {
    case BinaryOp::Add:
      // The builtins report wraparound instead of leaving it undefined.
      overflow = __builtin_add_overflow(x, y, &v);
      break;
    case BinaryOp::Subtract:
      overflow = __builtin_sub_overflow(x, y, &v);
      break;
    case BinaryOp::Multiply:
      overflow = __builtin_mul_overflow(x, y, &v);
      break;
    case BinaryOp::Divide:
    case BinaryOp::Remainder:
      if (y == 0) return fail(error_at(e.pos, "division by zero in a constant expression"));
      // The smallest int64 divided by -1 overflows. C++ division truncates toward zero, so -7 / 2
      // folds to -3 and -7 % 2 to -1.
      if (x == std::numeric_limits<std::int64_t>::min() && y == -1)
        overflow = true;
      else
        v = e.binary_op == BinaryOp::Divide ? x / y : x % y;
      break;
    case BinaryOp::BitAnd:
      v = x & y;
      break;
    case BinaryOp::BitOr:
      v = x | y;
      break;
    case BinaryOp::BitXor:
      v = x ^ y;
      break;
    case BinaryOp::ShiftLeft:
    case BinaryOp::ShiftRight:
      // Amounts from 0 through 62 are allowed.
      if (y < 0 || y >= 63) return fail(error_at(e.pos, "shift amount out of range"));
      // A left shift counts as overflow for any negative x, or when x has a bit at or above
      // position 62 - y. For y = 3, x may be at most 2^59 - 1.
      if (e.binary_op == BinaryOp::ShiftRight)
        v = x >> y;
      else if (x < 0 || (x >> (62 - y)) != 0)
        overflow = true;
      else
        v = x << y;
      break;
    default:
      return {};
  }
  // Overflow fails the expression rather than wrapping.
  if (overflow) return fail(error_at(e.pos, "constant overflow"));
  e.int_value = v;
  e.folded = true;
  return {};
}

}  // namespace pendravel::platform::gpu::wgsl
