/*
 * Checks a WGSL constructor call against its target type and records the outcome on the
 * expression: its type, its ctor_type and, for most forms, the operand_scalar that the GLSL writer
 * uses to decide what abstract arguments become. Structs, arrays, scalars, and vectors or matrices
 * each take their own branch. A partial target, whose element type is omitted, first infers its
 * scalar or element type from the arguments and then counts them. Every failure goes through the
 * local `bad` lambda. The arguments must already carry their types when this is called.
 */
#include "platform/gpu/wgsl/constructors.h"

#include <fmt/format.h>

#include "platform/gpu/wgsl/operators.h"

namespace pendravel::platform::gpu::wgsl {

namespace {

// Wraps a type's WGSL spelling in single quotes, for error messages.
std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

}  // namespace

Result<void> check_constructor(Expr& e, Type target, bool partial) {
  // Every failure is reported at the call's position. A partial target has no complete type yet,
  // so its name as written (e.name) stands in for it in the message.
  auto bad = [&](std::string why) {
    return fail(error_at(
        e.pos, fmt::format("cannot construct {}: {}", partial ? e.name : quoted(target), why)));
  };
  std::size_t n = e.args.size();
  // Samplers and textures are rejected before any argument is looked at, so even T() fails.
  if (target.kind == Type::Kind::Sampler || target.kind == Type::Kind::Texture2D) {
    return bad("it is not constructible");
  }
  if (target.kind == Type::Kind::Struct) {
    const auto& members = target.decl->members;
    // Zero arguments gives the zero value; otherwise there must be one argument per member, in
    // declaration order. For a struct of three members, S(a, b) fails with "needs 3 arguments,
    // found 2".
    if (n != 0 && n != members.size()) {
      return bad(fmt::format("needs {} arguments, found {}", members.size(), n));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!type_converts(e.args[i]->type, members[i].type)) {
        return bad(fmt::format("member '{}' is {}, found {}", members[i].name,
                               quoted(members[i].type), quoted(e.args[i]->type)));
      }
      // A folded constant argument must also fit the member's type, beyond merely converting to
      // it.
      PENDRAVEL_TRY_VOID(check_folded_fits(*e.args[i], members[i].type));
    }
    e.type = target;
    e.ctor_type = target;
    return {};
  }
  if (target.kind == Type::Kind::Array) {
    if (partial) {
      // The element type starts as the first argument's type and moves to a later argument's type
      // whenever the current one converts to it. The common type therefore wins whatever the order
      // of the arguments. Two types that convert neither way fail.
      if (n == 0) return bad("needs arguments to infer the element type");
      Type element = e.args[0]->type;
      for (std::size_t i = 1; i < n; ++i) {
        const Type& t = e.args[i]->type;
        if (type_converts(element, t))
          element = t;
        else if (!type_converts(t, element))
          return bad(fmt::format("elements {} and {} differ", quoted(element), quoted(t)));
      }
      // The inferred length is the argument count, so the count check below always passes for
      // array(...).
      target = Type::array_of(element, static_cast<int>(n));
    }
    // An explicit array<T, N> takes either zero arguments (the zero value) or exactly N.
    if (n != 0 && n != static_cast<std::size_t>(target.size)) {
      return bad(fmt::format("needs {} elements, found {}", target.size, n));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!type_converts(e.args[i]->type, *target.element)) {
        return bad(fmt::format("element {} is {}", i + 1, quoted(e.args[i]->type)));
      }
    }
    e.type = target;
    e.ctor_type = target;
    // Tells the writer which scalar the elements' abstract literals must take.
    e.operand_scalar = target.element->scalar;
    return {};
  }
  if (target.is_scalar()) {
    if (n == 0) {
      // T() is the zero value, with no operand to convert.
      e.type = e.ctor_type = target;
      return {};
    }
    if (n != 1 || !e.args[0]->type.is_scalar()) return bad("needs one scalar argument");
    Scalar from = e.args[0]->type.scalar;
    e.type = e.ctor_type = target;
    // If the argument converts implicitly (an abstract literal to the target), it is written
    // directly as the target scalar. Otherwise it keeps its own concrete default, and the writer
    // emits an explicit conversion, as in i32(1.5).
    e.operand_scalar =
        scalar_converts(from, target.scalar) ? target.scalar : concrete_default(from);
    PENDRAVEL_TRY_VOID(check_folded_fits(*e.args[0], target));
    return {};
  }
  // Vectors and matrices: the element scalar is given or inferred from the arguments.
  std::optional<Scalar> scalar;
  // For vec3(...), mat2x2(...) and the like, scalar stays empty until the first argument supplies
  // it.
  if (!partial) scalar = target.scalar;
  int components = 0;
  // Set for a one-argument vector-from-vector or matrix-from-matrix call, which converts rather
  // than assembles.
  bool single_conversion = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Type& t = e.args[i]->type;
    if (!t.is_scalar() && !t.is_vector() && !t.is_matrix())
      return bad(fmt::format("argument {} is {}", i + 1, quoted(t)));
    if (target.is_vector() && t.is_matrix()) return bad("a matrix cannot build a vector");
    // A matrix built from vectors needs column vectors as long as the matrix has rows
    // (target.size).
    if (target.is_matrix() && t.is_vector() && t.size != target.size) {
      return bad(fmt::format("columns must be vec{}", target.size));
    }
    if (n == 1 &&
        ((target.is_vector() && t.is_vector()) || (target.is_matrix() && t.is_matrix()))) {
      // A conversion: vec2<i32>(v), or the same type.
      if ((t.is_vector() && t.size != target.size) ||
          (t.is_matrix() && (t.size != target.size || t.columns != target.columns))) {
        return bad(fmt::format("cannot convert {}", quoted(t)));
      }
      // For a conversion, components is set to the full count so the checks after the loop pass.
      // The loop can stop because there is just one argument.
      single_conversion = true;
      if (partial) scalar = t.scalar;
      components = target.is_vector() ? target.size : target.size * target.columns;
      break;
    }
    // The first argument fixes the scalar. Later ones must share a common scalar with it. For an
    // explicit target, that common scalar must be the target's own, so vec2<f32>(1, 2) keeps f32
    // only if common_scalar allows it.
    if (!scalar) {
      scalar = t.scalar;
    } else if (auto c = common_scalar(*scalar, t.scalar)) {
      if (partial || *c == *scalar)
        scalar = *c;
      else
        return bad(fmt::format("argument {} is {}", i + 1, quoted(t)));
    } else {
      return bad(fmt::format("argument {} is {}", i + 1, quoted(t)));
    }
    // Counts scalar components. vec4(v2, x, y) adds 2 + 1 + 1 = 4, and a matrix adds rows times
    // columns.
    components += t.is_matrix() ? t.size * t.columns : t.width();
  }
  // With no arguments, an explicit type is its zero value, but a partial one has nothing to infer
  // from.
  if (n == 0) {
    if (partial) return bad("needs arguments to infer the element type");
  } else if (target.is_vector()) {
    // A single scalar is a splat, as in vec3(1.0), and needs no count match.
    bool splat = n == 1 && e.args[0]->type.is_scalar();
    if (!splat && components != target.size) {
      return bad(fmt::format("needs {} components, found {}", target.size, components));
    }
  } else if (!single_conversion) {
    // A matrix is built either from all columns or from all scalars. For mat2x3 (2 columns, 3
    // rows) that means 2 vectors or 6 scalars.
    bool columns = e.args[0]->type.is_vector();
    for (const ExprPtr& arg : e.args) {
      if (arg->type.is_vector() != columns) return bad("mixes columns and scalars");
    }
    if (columns ? n != static_cast<std::size_t>(target.columns)
                : n != static_cast<std::size_t>(target.columns * target.size)) {
      return bad(fmt::format("needs {} columns or {} scalars", target.columns,
                             target.columns * target.size));
    }
  }
  if (scalar) {
    // mat2x2(1, 0, 0, 1) with only abstract ints becomes a float matrix. Any other non-float
    // scalar is rejected.
    if (target.is_matrix() && *scalar == Scalar::AbstractInt) scalar = Scalar::AbstractFloat;
    if (target.is_matrix() && !is_float(*scalar)) return bad("matrices need f32 elements");
    target.scalar = *scalar;
  }
  e.type = e.ctor_type = target;
  // A conversion chooses the operand scalar the same way as the scalar case above. Everything else
  // takes the target's scalar.
  if (single_conversion) {
    Scalar from = e.args[0]->type.scalar;
    e.operand_scalar =
        scalar_converts(from, target.scalar) ? target.scalar : concrete_default(from);
  } else {
    e.operand_scalar = target.scalar;
  }
  return {};
}

}  // namespace pendravel::platform::gpu::wgsl
