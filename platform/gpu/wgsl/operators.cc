#include "platform/gpu/wgsl/operators.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pendravel::platform::gpu::wgsl {

namespace {

constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

}  // namespace

std::optional<Scalar> common_scalar(Scalar a, Scalar b) {
  if (a == b) return a;
  if (scalar_converts(a, b)) return b;
  if (scalar_converts(b, a)) return a;
  return std::nullopt;
}

bool fits(std::int64_t v, Scalar s) {
  if (s == Scalar::I32) return v >= -kMaxI32 - 1 && v <= kMaxI32;
  if (s == Scalar::U32) return v >= 0 && v <= kMaxU32;
  return true;
}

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
  if (e.name == "-") {
    if (!t.is_numeric_scalar_or_vector() || t.scalar == Scalar::U32) {
      return fail(error_at(e.pos, fmt::format("cannot negate {}", quoted(t))));
    }
  } else if (e.name == "!") {
    if (!t.is_bool_scalar_or_vector()) {
      return fail(error_at(e.pos, fmt::format("'!' needs bool, found {}", quoted(t))));
    }
  } else if (!t.is_numeric_scalar_or_vector() || !is_integer(t.scalar)) {
    return fail(error_at(e.pos, fmt::format("'~' needs an integer, found {}", quoted(t))));
  }
  e.type = t;
  if (operand.folded && is_abstract(t.scalar)) {
    if (e.name == "-" && t.scalar == Scalar::AbstractInt) {
      if (operand.int_value == std::numeric_limits<std::int64_t>::min()) {
        return fail(error_at(e.pos, "constant overflow"));
      }
      e.int_value = -operand.int_value;
    } else if (e.name == "-") {
      e.float_value = -operand.float_value;
    } else {
      e.int_value = ~operand.int_value;
    }
    e.folded = true;
  }
  return {};
}

// The result type of a binary operator, and the scalar its abstract operands take.
Result<std::pair<Type, Scalar>> binary_operator_type(const std::string& op, const Type& l,
                                                     const Type& r, SourcePos pos) {
  auto mismatch = [&]() {
    return fail(error_at(
        pos, fmt::format("operator '{}' cannot take {} and {}", op, quoted(l), quoted(r))));
  };
  bool l_sv = l.is_scalar() || l.is_vector();
  bool r_sv = r.is_scalar() || r.is_vector();
  if (op == "&&" || op == "||") {
    if (l == Type::scalar_of(Scalar::Bool) && r == l) return std::pair{l, Scalar::Bool};
    return mismatch();
  }
  if (op == "<<" || op == ">>") {
    if (!l_sv || !is_integer(l.scalar) || !r_sv || r.width() != l.width() ||
        !scalar_converts(r.scalar, Scalar::U32)) {
      return mismatch();
    }
    Type result = is_abstract(r.scalar) ? l : l.concretized();
    return std::pair{result, Scalar::U32};
  }
  if (!l_sv || !r_sv) {
    // Matrix arithmetic.
    if (l.is_matrix() && r.is_matrix() && (op == "+" || op == "-") && l.size == r.size &&
        l.columns == r.columns) {
      Scalar s = *common_scalar(l.scalar, r.scalar);
      return std::pair{l.with_scalar(s), s};
    }
    if (op != "*") return mismatch();
    if ((l.is_matrix() && !r.is_matrix() && !r.is_vector() && !r.is_scalar()) ||
        (r.is_matrix() && !l.is_matrix() && !l.is_vector() && !l.is_scalar())) {
      return mismatch();
    }
    std::optional<Scalar> s = common_scalar(l.scalar, r.scalar);
    if (!s || !is_float(*s)) return mismatch();
    Type result;
    if (l.is_matrix() && r.is_matrix()) {
      if (l.columns != r.size) return mismatch();
      result = Type::matrix_of(r.columns, l.size);
    } else if (l.is_matrix() && r.is_vector()) {
      if (l.columns != r.size) return mismatch();
      result = Type::vector_of(*s, l.size);
    } else if (l.is_vector() && r.is_matrix()) {
      if (l.size != r.size) return mismatch();
      result = Type::vector_of(*s, r.columns);
    } else {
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
  if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%") {
    if (*s == Scalar::Bool) return mismatch();
    if (!same_shape && l.width() != 1 && r.width() != 1) return mismatch();
    return std::pair{shaped(*s), *s};
  }
  if (op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (!same_shape) return mismatch();
    if (*s == Scalar::Bool && op != "==" && op != "!=") return mismatch();
    return std::pair{shaped(Scalar::Bool), *s};
  }
  if (op == "&" || op == "|" || op == "^") {
    if (!same_shape) return mismatch();
    if (*s == Scalar::Bool && op == "^") return mismatch();
    if (*s != Scalar::Bool && !is_integer(*s)) return mismatch();
    return std::pair{shaped(*s), *s};
  }
  return mismatch();
}

// Evaluates operators on abstract constants, as WGSL does at shader creation.
Result<void> fold_binary(Expr& e) {
  const Expr& a = *e.args[0];
  const Expr& b = *e.args[1];
  if (!a.folded || !b.folded || !e.type.is_scalar() || !is_abstract(e.type.scalar)) return {};
  const std::string& op = e.name;
  if (e.type.scalar == Scalar::AbstractFloat) {
    double x =
        a.type.scalar == Scalar::AbstractInt ? static_cast<double>(a.int_value) : a.float_value;
    double y =
        b.type.scalar == Scalar::AbstractInt ? static_cast<double>(b.int_value) : b.float_value;
    double v;
    if (op == "+")
      v = x + y;
    else if (op == "-")
      v = x - y;
    else if (op == "*")
      v = x * y;
    else if (op == "/")
      v = x / y;
    else if (op == "%")
      v = std::fmod(x, y);
    else
      return {};
    if (!std::isfinite(v)) return fail(error_at(e.pos, "constant expression is not finite"));
    e.float_value = v;
    e.folded = true;
    return {};
  }
  std::int64_t x = a.int_value;
  std::int64_t y = b.int_value;
  std::int64_t v = 0;
  bool overflow = false;
  if (op == "+")
    overflow = __builtin_add_overflow(x, y, &v);
  else if (op == "-")
    overflow = __builtin_sub_overflow(x, y, &v);
  else if (op == "*")
    overflow = __builtin_mul_overflow(x, y, &v);
  else if (op == "/" || op == "%") {
    if (y == 0) return fail(error_at(e.pos, "division by zero in a constant expression"));
    if (x == std::numeric_limits<std::int64_t>::min() && y == -1)
      overflow = true;
    else
      v = op == "/" ? x / y : x % y;
  } else if (op == "&")
    v = x & y;
  else if (op == "|")
    v = x | y;
  else if (op == "^")
    v = x ^ y;
  else if (op == "<<" || op == ">>") {
    if (y < 0 || y >= 63) return fail(error_at(e.pos, "shift amount out of range"));
    if (op == ">>")
      v = x >> y;
    else if (x < 0 || (x >> (62 - y)) != 0)
      overflow = true;
    else
      v = x << y;
  } else {
    return {};
  }
  if (overflow) return fail(error_at(e.pos, "constant overflow"));
  e.int_value = v;
  e.folded = true;
  return {};
}

}  // namespace pendravel::platform::gpu::wgsl
