/*
 * Checks a call of a WGSL built-in function against its overloads and returns the result type plus
 * the scalar each abstract argument should take. The checker has already typed every argument.
 * Component-wise functions come from a table that gives their arity and scalar domain. Every other
 * built-in has its own branch in BuiltinChecker::run, and texture calls are handled last in
 * check_texture. Most branches rely on common, which finds the one type a run of arguments all
 * convert to. Failures come back through Result as "line:column: message". is_builtin_function
 * reads the same table and name set, so a new built-in must be added to both.
 */
#include "platform/gpu/wgsl/builtins.h"

#include <fmt/format.h>

#include <set>
#include <string>

namespace pendravel::platform::gpu::wgsl {

namespace {

// The scalar kinds a component-wise function accepts; in_domain decides what each one admits.
enum class Domain { Float, Numeric, Signed, Integer };

// Component-wise functions: every argument and the result are one type T, a scalar or vector.
struct Componentwise {
  const char* name;
  // How many arguments the function takes, all of the one type T.
  int arity;
  // Limits T's scalar; checked after common has joined the arguments.
  Domain domain;
};

// run scans this linearly and stops at the first name that matches, so each name appears once and
// must not also be in other_names. Worked example: clamp(1, 2.0, 3) has arity 3 and domain
// Numeric. If an abstract int converts to an abstract float, common joins the arguments to
// AbstractFloat, and same returns that type with three AbstractFloat argument scalars.
constexpr Componentwise kComponentwise[] = {
    {"abs", 1, Domain::Numeric},         {"acos", 1, Domain::Float},
    {"acosh", 1, Domain::Float},         {"asin", 1, Domain::Float},
    {"asinh", 1, Domain::Float},         {"atan", 1, Domain::Float},
    {"atanh", 1, Domain::Float},         {"ceil", 1, Domain::Float},
    {"cos", 1, Domain::Float},           {"cosh", 1, Domain::Float},
    {"degrees", 1, Domain::Float},       {"exp", 1, Domain::Float},
    {"exp2", 1, Domain::Float},          {"floor", 1, Domain::Float},
    {"fract", 1, Domain::Float},         {"inverseSqrt", 1, Domain::Float},
    {"log", 1, Domain::Float},           {"log2", 1, Domain::Float},
    {"radians", 1, Domain::Float},       {"round", 1, Domain::Float},
    {"saturate", 1, Domain::Float},      {"sign", 1, Domain::Signed},
    {"sin", 1, Domain::Float},           {"sinh", 1, Domain::Float},
    {"sqrt", 1, Domain::Float},          {"tan", 1, Domain::Float},
    {"tanh", 1, Domain::Float},          {"trunc", 1, Domain::Float},
    {"dpdx", 1, Domain::Float},          {"dpdy", 1, Domain::Float},
    {"fwidth", 1, Domain::Float},        {"dpdxCoarse", 1, Domain::Float},
    {"dpdxFine", 1, Domain::Float},      {"dpdyCoarse", 1, Domain::Float},
    {"dpdyFine", 1, Domain::Float},      {"fwidthCoarse", 1, Domain::Float},
    {"fwidthFine", 1, Domain::Float},    {"countOneBits", 1, Domain::Integer},
    {"reverseBits", 1, Domain::Integer}, {"pow", 2, Domain::Float},
    {"step", 2, Domain::Float},          {"atan2", 2, Domain::Float},
    {"min", 2, Domain::Numeric},         {"max", 2, Domain::Numeric},
    {"smoothstep", 3, Domain::Float},    {"fma", 3, Domain::Float},
    {"clamp", 3, Domain::Numeric},
};

// The built-ins that have their own branch in run or check_texture. The set is a function-local
// static, so it is built on first use. std::less<> lets it be searched with a string_view without
// building a string.
const std::set<std::string, std::less<>>& other_names() {
  static const std::set<std::string, std::less<>> names = {"mix",
                                                           "length",
                                                           "distance",
                                                           "dot",
                                                           "normalize",
                                                           "cross",
                                                           "reflect",
                                                           "faceForward",
                                                           "refract",
                                                           "determinant",
                                                           "transpose",
                                                           "all",
                                                           "any",
                                                           "select",
                                                           "pack4x8unorm",
                                                           "pack4x8snorm",
                                                           "pack2x16unorm",
                                                           "pack2x16snorm",
                                                           "pack2x16float",
                                                           "unpack4x8unorm",
                                                           "unpack4x8snorm",
                                                           "unpack2x16unorm",
                                                           "unpack2x16snorm",
                                                           "unpack2x16float",
                                                           "textureSample",
                                                           "textureSampleLevel",
                                                           "textureSampleBias",
                                                           "textureSampleGrad",
                                                           "textureLoad",
                                                           "textureDimensions",
                                                           "textureNumLevels"};
  return names;
}

// Wraps a type's WGSL spelling in single quotes for error messages.
std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

bool in_domain(Scalar s, Domain d) {
  switch (d) {
    case Domain::Float:
      // An abstract int is let in because an integer literal can stand where a float is wanted;
      // common then turns it into AbstractFloat.
      return is_float(s) || s == Scalar::AbstractInt;
    case Domain::Numeric:
      return s != Scalar::Bool;
    case Domain::Signed:
      // Refuses only bool and u32, so i32 and the float scalars, abstract ones included, are
      // accepted.
      return s != Scalar::Bool && s != Scalar::U32;
    case Domain::Integer:
      return is_integer(s);
  }
  // Reached only for a value outside the enum's named members.
  return false;
}

// A constant expression of the kind a texture offset must be: literals, constants, and
// constructors of them.
bool is_constant(const Expr& e) {
  // Literals, and expressions the checker folded to a value.
  if (e.folded) return true;
  if (e.kind == Expr::Kind::Ident) {
    // Only names of a local const or a module constant count; a let or var counts even when it
    // holds a literal.
    return e.binding.kind == Binding::Kind::Const || e.binding.kind == Binding::Kind::ModuleConst;
  }
  // Covers a negated constant such as -1; any other unary operand must itself be constant.
  if (e.kind == Expr::Kind::Unary) return is_constant(*e.args[0]);
  // A constructor such as vec2<i32>(1, -1) is constant when every argument is; calls of functions
  // and built-ins are not.
  if (e.kind == Expr::Kind::Call && e.callee == Expr::Callee::TypeCtor) {
    for (const ExprPtr& arg : e.args) {
      if (!is_constant(*arg)) return false;
    }
    return true;
  }
  return false;
}

// Used once per call through check_builtin_call. It holds a reference to the call expression and
// must not outlive it.
class BuiltinChecker {
 public:
  explicit BuiltinChecker(const Expr& call) : e_(call) {}

  // Checks the table first, then the named branches in order. Any name that is still unmatched
  // goes to check_texture, so the caller must have confirmed with is_builtin_function that the
  // name is a built-in.
  Result<BuiltinResult> run() {
    const std::string& n = e_.name;
    for (const Componentwise& c : kComponentwise) {
      if (n == c.name) {
        // Arity comes first because common reads arg(i) for every index below the arity and would
        // index past args otherwise.
        PENDRAVEL_TRY_VOID(arity(c.arity));
        Type t = PENDRAVEL_TRY(common(0, c.arity, c.domain));
        return same(t, c.arity);
      }
    }
    // Two forms are accepted: mix(T, T, T), and mix(vecN, vecN, s) with a scalar blend factor. The
    // first two arguments are joined before the third is looked at.
    if (n == "mix") {
      PENDRAVEL_TRY_VOID(arity(3));
      Type t = PENDRAVEL_TRY(common(0, 2, Domain::Float));
      const Type& third = arg(2);
      // A scalar third argument with vector operands picks the scalar-factor form. The factor must
      // convert to f32; if it is abstract it follows the vectors' scalar, otherwise it is f32. For
      // example, mix(vec3(1.0), vec3(2.0), 0.5) keeps the factor AbstractFloat, so the whole call
      // stays abstract.
      if (third.is_scalar() && t.is_vector()) {
        if (!scalar_converts(third.scalar, Scalar::F32)) return mismatch();
        return BuiltinResult{
            t, {t.scalar, t.scalar, is_abstract(third.scalar) ? t.scalar : Scalar::F32}};
      }
      // Otherwise all three arguments must share one T.
      t = PENDRAVEL_TRY(common(0, 3, Domain::Float));
      return same(t, 3);
    }
    // length returns the element scalar, so length(vec3f) gives f32. normalize keeps the vector
    // type and refuses a scalar. length(2) gives AbstractFloat, because the Float domain raises
    // AbstractInt.
    if (n == "length" || n == "normalize") {
      PENDRAVEL_TRY_VOID(arity(1));
      Type t = PENDRAVEL_TRY(common(0, 1, Domain::Float));
      if (n == "normalize" && !t.is_vector()) return mismatch();
      return BuiltinResult{n == "length" ? Type::scalar_of(t.scalar) : t, {t.scalar}};
    }
    // dot also accepts integer vectors through the Numeric domain; the others need floats. Only
    // distance accepts scalars, and cross needs a three-component vector.
    if (n == "distance" || n == "dot" || n == "cross" || n == "reflect") {
      PENDRAVEL_TRY_VOID(arity(2));
      Type t = PENDRAVEL_TRY(common(0, 2, n == "dot" ? Domain::Numeric : Domain::Float));
      if (n != "distance" && !t.is_vector()) return mismatch();
      if (n == "cross" && t.size != 3) return mismatch();
      Type result = (n == "distance" || n == "dot") ? Type::scalar_of(t.scalar) : t;
      return BuiltinResult{result, {t.scalar, t.scalar}};
    }
    if (n == "faceForward") {
      PENDRAVEL_TRY_VOID(arity(3));
      Type t = PENDRAVEL_TRY(common(0, 3, Domain::Float));
      if (!t.is_vector()) return mismatch();
      return same(t, 3);
    }
    // refract(e1, e2, eta): the two vectors are joined, and eta must be a scalar that converts to
    // f32. Its argument scalar follows the same rule as mix's blend factor.
    if (n == "refract") {
      PENDRAVEL_TRY_VOID(arity(3));
      Type t = PENDRAVEL_TRY(common(0, 2, Domain::Float));
      if (!t.is_vector() || !arg(2).is_scalar() || !scalar_converts(arg(2).scalar, Scalar::F32)) {
        return mismatch();
      }
      return BuiltinResult{
          t, {t.scalar, t.scalar, is_abstract(arg(2).scalar) ? t.scalar : Scalar::F32}};
    }
    // determinant needs a square matrix. transpose passes rows then columns to matrix_of, which
    // swaps the shape, so mat2x3 becomes mat3x2.
    if (n == "determinant" || n == "transpose") {
      PENDRAVEL_TRY_VOID(arity(1));
      const Type& m = arg(0);
      if (!m.is_matrix() || (n == "determinant" && m.size != m.columns)) return mismatch();
      Type result =
          n == "determinant" ? Type::scalar_of(m.scalar) : Type::matrix_of(m.size, m.columns);
      // Carries the argument's element scalar over to the result, since matrix_of and scalar_of
      // are not given it here.
      result.scalar = m.scalar;
      return BuiltinResult{result, {m.scalar}};
    }
    if (n == "all" || n == "any") {
      PENDRAVEL_TRY_VOID(arity(1));
      // Both accept a bool scalar or a bool vector and return a single bool.
      if (!arg(0).is_bool_scalar_or_vector()) return mismatch();
      return BuiltinResult{Type::scalar_of(Scalar::Bool), {Scalar::Bool}};
    }
    // select(f, t, cond): f and t must share a type, one converting to the other. cond is a bool
    // scalar, or a bool vector as wide as that type.
    if (n == "select") {
      PENDRAVEL_TRY_VOID(arity(3));
      const Type& a = arg(0);
      const Type& b = arg(1);
      const Type& c = arg(2);
      Type t;
      // The argument the other converts to wins. For example, select(1, 2.0, c) gets
      // AbstractFloat.
      if (type_converts(a, b))
        t = b;
      else if (type_converts(b, a))
        t = a;
      else
        return mismatch();
      bool ok = (t.is_scalar() || t.is_vector()) && c.is_bool_scalar_or_vector() &&
                (c.is_scalar() || c.size == t.size);
      if (!ok) return mismatch();
      return BuiltinResult{t, {t.scalar, t.scalar, Scalar::Bool}};
    }
    if (n.starts_with("pack")) {
      PENDRAVEL_TRY_VOID(arity(1));
      // The vector width is the digit right after "pack": "pack4x8unorm" has '4' at index 4, so it
      // wants vec4<f32>, and "pack2x16float" wants vec2<f32>.
      int width = n[4] - '0';
      Type want = Type::vector_of(Scalar::F32, width);
      if (!type_converts(arg(0), want)) return mismatch();
      return BuiltinResult{Type::scalar_of(Scalar::U32), {Scalar::F32}};
    }
    if (n.starts_with("unpack")) {
      PENDRAVEL_TRY_VOID(arity(1));
      if (!type_converts(arg(0), Type::scalar_of(Scalar::U32))) return mismatch();
      // The same digit sits at index 6 after "unpack": "unpack2x16snorm" returns vec2<f32>.
      return BuiltinResult{Type::vector_of(Scalar::F32, n[6] - '0'), {Scalar::U32}};
    }
    return check_texture();
  }

 private:
  // The type the checker gave argument i. Callers check arity first, so i is in range.
  const Type& arg(std::size_t i) const { return e_.args[i]->type; }

  Result<void> arity(std::size_t n) {
    if (e_.args.size() != n) {
      // The noun is pluralised except for one argument, as in "'sqrt' takes 1 argument, found 2".
      return fail(error_at(e_.pos, fmt::format("'{}' takes {} argument{}, found {}", e_.name, n,
                                               n == 1 ? "" : "s", e_.args.size())));
    }
    return {};
  }

  // Lists every argument type as found, so the message shows the whole call the user wrote.
  std::unexpected<std::string> mismatch() const {
    std::string types;
    for (const ExprPtr& a : e_.args) {
      if (!types.empty()) types += ", ";
      types += wgsl_name(a->type);
    }
    return fail(error_at(e_.pos, fmt::format("no overload of '{}' takes ({})", e_.name, types)));
  }

  // The one type T that arguments [first, first + count) share, abstract ones converted.
  Result<Type> common(std::size_t first, std::size_t count, Domain domain) {
    // The first argument must already be a scalar or a vector; matrices, arrays and structs never
    // match a generic T.
    Type t = arg(first);
    if (!t.is_scalar() && !t.is_vector()) return mismatch();
    // t widens to u when t converts to u, and stays as it is when u converts to t. Example: (1,
    // 2.0f) starts at AbstractInt and ends at f32.
    for (std::size_t i = first + 1; i < first + count; ++i) {
      const Type& u = arg(i);
      if (type_converts(t, u))
        t = u;
      else if (!type_converts(u, t))
        return mismatch();
    }
    // The domain is checked only after joining, so an abstract int joined with an f32 is judged as
    // f32.
    if (!in_domain(t.scalar, domain)) return mismatch();
    // A float-only function raises an abstract int to an abstract float, so sqrt(4) has type
    // AbstractFloat rather than AbstractInt.
    if (domain == Domain::Float && t.scalar == Scalar::AbstractInt)
      t.scalar = Scalar::AbstractFloat;
    return t;
  }

  // Every argument takes the result's scalar, which is the case for all component-wise functions.
  static BuiltinResult same(const Type& t, int arity) {
    return BuiltinResult{t, std::vector<Scalar>(static_cast<std::size_t>(arity), t.scalar)};
  }

  Result<void> expect_arg(std::size_t i, const Type& want) {
    // Goes by conversion, so an abstract argument such as vec2(0.5) passes where vec2<f32> is
    // wanted.
    if (!type_converts(arg(i), want)) {
      return fail(
          error_at(e_.args[i]->pos, fmt::format("argument {} of '{}' must be {}, found {}", i + 1,
                                                e_.name, quoted(want), quoted(arg(i)))));
    }
    return {};
  }

  Result<void> expect_kind(std::size_t i, Type::Kind kind, const char* what) {
    // Compares only the kind; the texture's element scalar is checked separately where it matters.
    if (arg(i).kind != kind) {
      return fail(error_at(e_.args[i]->pos, fmt::format("argument {} of '{}' must be {}, found {}",
                                                        i + 1, e_.name, what, quoted(arg(i)))));
    }
    return {};
  }

  // An i32 or u32 (or vector of them) argument; abstract integers become i32.
  Result<Scalar> expect_int(std::size_t i, int width) {
    const Type& t = arg(i);
    // width is the component count, so 1 means a scalar. An f32 or a vector of the wrong length
    // gets the same message.
    if (t.width() != width || !is_integer(t.scalar)) {
      std::string what =
          width == 1 ? "i32 or u32" : fmt::format("vec{}<i32> or vec{}<u32>", width, width);
      return fail(error_at(e_.args[i]->pos, fmt::format("argument {} of '{}' must be {}, found {}",
                                                        i + 1, e_.name, what, quoted(t))));
    }
    return concrete_default(t.scalar);
  }

  Result<BuiltinResult> check_texture() {
    const std::string& n = e_.name;
    const Type vec2f = Type::vector_of(Scalar::F32, 2);
    const Type f32 = Type::scalar_of(Scalar::F32);
    const Type vec4f = Type::vector_of(Scalar::F32, 4);
    std::size_t count = e_.args.size();
    // textureLoad(t, coords, level): coords is a two-component integer vector and level is an
    // integer scalar. The result is vec4 of the texture's element scalar, so texture_2d<u32> gives
    // vec4<u32>.
    if (n == "textureLoad") {
      PENDRAVEL_TRY_VOID(arity(3));
      PENDRAVEL_TRY_VOID(expect_kind(0, Type::Kind::Texture2D, "a texture_2d"));
      Scalar coords = PENDRAVEL_TRY(expect_int(1, 2));
      Scalar level = PENDRAVEL_TRY(expect_int(2, 1));
      return BuiltinResult{Type::vector_of(arg(0).scalar, 4), {Scalar::F32, coords, level}};
    }
    if (n == "textureDimensions" || n == "textureNumLevels") {
      // textureDimensions also takes an optional integer level; textureNumLevels takes only the
      // texture.
      std::size_t max = n == "textureDimensions" ? 2 : 1;
      // arity(1) is called here only to report the error: the count is out of range, so it always
      // fails, and the message names one argument.
      if (count < 1 || count > max) PENDRAVEL_TRY_VOID(arity(1));
      PENDRAVEL_TRY_VOID(expect_kind(0, Type::Kind::Texture2D, "a texture_2d"));
      std::vector<Scalar> scalars = {Scalar::F32};
      if (count == 2) scalars.push_back(PENDRAVEL_TRY(expect_int(1, 1)));
      Type result =
          n == "textureDimensions" ? Type::vector_of(Scalar::U32, 2) : Type::scalar_of(Scalar::U32);
      return BuiltinResult{result, scalars};
    }
    // The sampling functions: (t, s, coords, [extra...], [offset]).
    std::size_t extras = n == "textureSample" ? 0 : n == "textureSampleGrad" ? 2 : 1;
    // As at 614, arity is called only to report the shorter form's count.
    if (count != 3 + extras && count != 4 + extras) PENDRAVEL_TRY_VOID(arity(3 + extras));
    PENDRAVEL_TRY_VOID(expect_kind(0, Type::Kind::Texture2D, "a texture_2d"));
    // Sampling needs a texture with f32 elements; an integer texture is refused even though
    // textureLoad accepts it.
    if (arg(0).scalar != Scalar::F32) {
      return fail(error_at(e_.args[0]->pos, fmt::format("'{}' needs a texture_2d<f32>", n)));
    }
    PENDRAVEL_TRY_VOID(expect_kind(1, Type::Kind::Sampler, "a sampler"));
    PENDRAVEL_TRY_VOID(expect_arg(2, vec2f));
    std::vector<Scalar> scalars = {Scalar::F32, Scalar::F32, Scalar::F32};
    for (std::size_t i = 0; i < extras; ++i) {
      PENDRAVEL_TRY_VOID(expect_arg(3 + i, n == "textureSampleGrad" ? vec2f : f32));
      scalars.push_back(Scalar::F32);
    }
    // An extra last argument is the offset. It must be vec2<i32> and, by is_constant, a constant
    // expression.
    if (count == 4 + extras) {
      std::size_t i = 3 + extras;
      PENDRAVEL_TRY_VOID(expect_arg(i, Type::vector_of(Scalar::I32, 2)));
      if (!is_constant(*e_.args[i])) {
        return fail(error_at(e_.args[i]->pos, "a texture offset must be a constant expression"));
      }
      scalars.push_back(Scalar::I32);
    }
    return BuiltinResult{vec4f, scalars};
  }

  // The call being checked. Arguments are reached through it by index.
  const Expr& e_;
};

}  // namespace

// Gives the same answer as run's lookups: first the component-wise table, then the other names.
bool is_builtin_function(std::string_view name) {
  for (const Componentwise& c : kComponentwise) {
    if (name == c.name) return true;
  }
  return other_names().count(name) > 0;
}

// A fresh BuiltinChecker is built for each call, so no state carries over between calls.
Result<BuiltinResult> check_builtin_call(const Expr& call) { return BuiltinChecker(call).run(); }

}  // namespace pendravel::platform::gpu::wgsl
