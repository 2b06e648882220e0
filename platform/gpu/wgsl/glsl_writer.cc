/*
 * Translates a checked WGSL module into one GLSL 4.50 Vulkan shader for a single entry point.
 * Writer::run collects the functions reachable from the entry in callee-first order and writes
 * them and the main() wrapper first. Writing records what they use (globals, constants, structs,
 * input/output declarations) and which helper functions are needed to emulate WGSL behaviour that
 * GLSL leaves undefined. Only afterwards are those declarations written and everything assembled
 * in dependency order. Expressions carry a `want` scalar that decides what abstract numbers
 * become, plus a precedence so parentheses are added only where needed. The first error is kept
 * and returned instead of the text.
 */
#include "platform/gpu/wgsl/glsl_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "platform/gpu/wgsl/glsl_names.h"

namespace pendravel::platform::gpu::wgsl {

namespace {

// GLSL operator precedence, higher binds tighter.
constexpr int kPrecPrimary = 16;
// Precedence given to a leading minus sign and to unary operators.
constexpr int kPrecUnary = 15;
// Precedence of ?:, used by select().
constexpr int kPrecTernary = 3;

// Limits how many times abstract constants may be inlined in one run, counted across the whole
// shader.
constexpr int kMaxInlinedConstants = 10000;

// Levels follow GLSL's table. The return after the switch is reached only for a value outside the
// enumerators.
int binary_precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Remainder:
      return 14;
    case BinaryOp::Add:
    case BinaryOp::Subtract:
      return 13;
    case BinaryOp::ShiftLeft:
    case BinaryOp::ShiftRight:
      return 12;
    case BinaryOp::Less:
    case BinaryOp::Greater:
    case BinaryOp::LessEqual:
    case BinaryOp::GreaterEqual:
      return 11;
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
      return 10;
    case BinaryOp::BitAnd:
      return 9;
    case BinaryOp::BitXor:
      return 8;
    case BinaryOp::BitOr:
      return 7;
    case BinaryOp::LogicalAnd:
      return 6;
    case BinaryOp::LogicalOr:
      return 4;
  }
  return 4;
}

bool is_comparison(BinaryOp op) {
  switch (op) {
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Less:
    case BinaryOp::Greater:
    case BinaryOp::LessEqual:
    case BinaryOp::GreaterEqual:
      return true;
    default:
      return false;
  }
}

bool is_shift(BinaryOp op) { return op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight; }

// A written expression plus the precedence of its outermost operator. The default is primary, so
// names, calls and literals are never wrapped.
struct Code {
  std::string text;
  int prec = kPrecPrimary;
};

// For example, "a + b" (13) used as an operand that needs 14 becomes "(a + b)".
std::string wrap(const Code& c, int min_prec) {
  return c.prec < min_prec ? "(" + c.text + ")" : c.text;
}

// What an abstract scalar becomes: the scalar its use asks for, or its default.
Scalar resolve(Scalar s, Scalar want) {
  // Concrete scalars pass through. resolve(AbstractInt, U32) gives U32. resolve(AbstractFloat,
  // I32) gives F32, since a float value cannot become an integer. An abstract or bool want falls
  // back to the default.
  if (!is_abstract(s)) return s;
  if (is_abstract(want) || want == Scalar::Bool) return concrete_default(s);
  if (s == Scalar::AbstractFloat && want != Scalar::F32) return Scalar::F32;
  return want;
}

// The scalar an argument of the given target type asks abstract values to take.
Scalar want_for(const Type& target) { return concrete_default(target.scalar); }

// Float vectors and float textures have no prefix (vec3, texture2D); bool, int and uint ones get
// b, i and u.
std::string vector_prefix(Scalar s) {
  switch (s) {
    case Scalar::Bool:
      return "b";
    case Scalar::I32:
      return "i";
    case Scalar::U32:
      return "u";
    default:
      return "";
  }
}

// Every scalar other than bool, i32 and u32 is written as float, so abstract scalars must be
// resolved before this is called.
std::string scalar_glsl(Scalar s) {
  switch (s) {
    case Scalar::Bool:
      return "bool";
    case Scalar::I32:
      return "int";
    case Scalar::U32:
      return "uint";
    default:
      return "float";
  }
}

// The component-wise GLSL function of a comparison of vectors.
const char* comparison_function(BinaryOp op) {
  switch (op) {
    case BinaryOp::Equal:
      return "equal";
    case BinaryOp::NotEqual:
      return "notEqual";
    case BinaryOp::Less:
      return "lessThan";
    case BinaryOp::LessEqual:
      return "lessThanEqual";
    case BinaryOp::Greater:
      return "greaterThan";
    default:
      return "greaterThanEqual";
  }
}

// WGSL built-ins whose GLSL name differs; all others keep their name. The returned view points
// either into the static map or at `n`, so it lives as long as the argument.
std::string_view builtin_glsl_name(std::string_view n) {
  static const std::map<std::string, std::string, std::less<>> renamed = {
      {"inverseSqrt", "inversesqrt"},
      {"round", "roundEven"},
      {"atan2", "atan"},
      {"dpdx", "dFdx"},
      {"dpdy", "dFdy"},
      {"dpdxCoarse", "dFdxCoarse"},
      {"dpdxFine", "dFdxFine"},
      {"dpdyCoarse", "dFdyCoarse"},
      {"dpdyFine", "dFdyFine"},
      {"reverseBits", "bitfieldReverse"},
      {"countOneBits", "bitCount"},
      {"faceForward", "faceforward"},
      {"pack4x8unorm", "packUnorm4x8"},
      {"pack4x8snorm", "packSnorm4x8"},
      {"pack2x16unorm", "packUnorm2x16"},
      {"pack2x16snorm", "packSnorm2x16"},
      {"pack2x16float", "packHalf2x16"},
      {"unpack4x8unorm", "unpackUnorm4x8"},
      {"unpack4x8snorm", "unpackSnorm4x8"},
      {"unpack2x16unorm", "unpackUnorm2x16"},
      {"unpack2x16snorm", "unpackSnorm2x16"},
      {"unpack2x16float", "unpackHalf2x16"}};
  auto it = renamed.find(n);
  return it == renamed.end() ? n : std::string_view(it->second);
}

// Holds the state of a single translation. The sets, helpers and declarations it accumulates are
// never cleared, so a Writer is meant for one run().
class Writer {
 public:
  Writer(const Module& m, const FnDecl& entry) : m_(m), entry_(entry) {}

  Result<std::string> run() {
    // Must come first: writing the functions fills globals_used_ and consts_used_, and main's
    // parameters fill io_.
    collect_functions(&entry_);
    std::string functions;
    // functions_ is in callee-first order, so each GLSL function is defined before any function
    // that calls it.
    for (const FnDecl* f : functions_) functions += function(*f) + "\n";
    std::string main_code = entry_main();

    std::string globals;
    // Globals are written in module order, keeping only those the reachable functions use. A
    // global's initializer can pull in more constants.
    for (const auto& g : m_.globals) {
      if (globals_used_.count(g.get()) == 0) continue;
      globals += global(*g);
      for (const ConstDecl* c : g->consts_used) consts_used_.insert(c);
    }
    std::string consts;
    std::set<const ConstDecl*> done;
    // Depth-first: a constant's dependencies are written before it, and `done` keeps each one to a
    // single declaration.
    std::function<void(const ConstDecl*)> visit_const = [&](const ConstDecl* c) {
      if (!done.insert(c).second) return;
      for (const ConstDecl* d : c->consts_used) visit_const(d);
      // Abstract constants are never declared; each use inlines their initializer.
      if (!c->type.is_abstract()) {
        consts += fmt::format("const {} {} = {};\n", type_name(c->type), c->glsl_name,
                              expr(*c->init, want_for(c->type)).text);
      }
    };
    for (const auto& c : m_.consts) {
      if (consts_used_.count(c.get()) > 0) visit_const(c.get());
    }

    // Types are recorded while everything above is written, so the structs come last.
    std::string structs;
    std::set<const StructDecl*> written;
    // The body is built first, because type_name records member struct types. Structs nested in
    // members (through any depth of arrays) are appended before this one, so GLSL sees every
    // struct declared before use.
    std::function<void(const StructDecl*)> visit_struct = [&](const StructDecl* s) {
      if (!written.insert(s).second) return;
      std::string body;
      for (const StructMember& member : s->members) {
        body += fmt::format("  {} {};\n", type_name(member.type), member.glsl_name);
      }
      for (const StructMember& member : s->members) {
        const Type* t = &member.type;
        while (t->kind == Type::Kind::Array) t = t->element.get();
        if (t->kind == Type::Kind::Struct) visit_struct(t->decl);
      }
      structs += fmt::format("struct {} {{\n{}}};\n\n", s->glsl_name, body);
    };
    // Top-level structs follow module order. Because structs_used_ was filled while the text above
    // was written, a struct used only by a constant or a global is still found.
    for (const auto& s : m_.structs) {
      if (std::find(structs_used_.begin(), structs_used_.end(), s.get()) != structs_used_.end()) {
        visit_struct(s.get());
      }
    }

    // Checked only after all text is built, so an error from any stage, structs included, replaces
    // the output.
    if (error_) return fail(*error_);
    std::string out = "#version 450\n";
    // Set by textureLoad, textureDimensions and textureNumLevels, which apply texel functions to a
    // texture2D without a sampler.
    if (samplerless_) out += "#extension GL_EXT_samplerless_texture_functions : require\n";
    out += "\n";
    out += structs;
    if (!consts.empty()) out += consts + "\n";
    if (!globals.empty()) out += globals + "\n";
    if (!io_.empty()) out += io_ + "\n";
    for (const std::string& h : helpers_) out += h + "\n";
    out += functions;
    out += main_code;
    return out;
  }

 private:
  void set_error(SourcePos pos, std::string message) {
    // Only the first error is kept; later ones are dropped.
    if (!error_) error_ = error_at(pos, message);
  }

  // ------------------------------------------------------------ reachability
  void collect_functions(const FnDecl* f) {
    // Post-order: callees are pushed before their caller, and a function reached twice is kept
    // once.
    if (std::find(functions_.begin(), functions_.end(), f) != functions_.end()) return;
    for (const FnDecl* g : f->called) collect_functions(g);
    functions_.push_back(f);
    for (const GlobalVar* g : f->globals_used) globals_used_.insert(g);
    for (const ConstDecl* c : f->consts_used) consts_used_.insert(c);
  }

  // ------------------------------------------------------------ types and values
  std::string type_name(const Type& t, Scalar want = Scalar::AbstractInt) {
    switch (t.kind) {
      case Type::Kind::Void:
        return "void";
      case Type::Kind::Scalar:
        return scalar_glsl(resolve(t.scalar, want));
      case Type::Kind::Vector:
        return fmt::format("{}vec{}", vector_prefix(resolve(t.scalar, want)), t.size);
      case Type::Kind::Matrix:
        if (t.size == t.columns) return fmt::format("mat{}", t.size);
        return fmt::format("mat{}x{}", t.columns, t.size);
      case Type::Kind::Array:
        return fmt::format("{}[{}]", type_name(*t.element, want), t.size);
      case Type::Kind::Struct:
        if (std::find(structs_used_.begin(), structs_used_.end(), t.decl) == structs_used_.end()) {
          structs_used_.push_back(t.decl);
        }
        return t.decl->glsl_name;
      case Type::Kind::Texture2D:
        return vector_prefix(t.scalar) + "texture2D";
      case Type::Kind::Sampler:
        return "sampler";
    }
    return "void";
  }

  // Builds a GLSL constructor for WGSL's zero value. vec3(0.0), ivec2(0) and float[3](0.0, 0.0,
  // 0.0) are typical results, and structs are filled member by member, recursively.
  std::string zero_value(const Type& t) {
    switch (t.kind) {
      case Type::Kind::Scalar:
        return t.scalar == Scalar::Bool  ? "false"
               : t.scalar == Scalar::I32 ? "0"
               : t.scalar == Scalar::U32 ? "0u"
                                         : "0.0";
      case Type::Kind::Vector:
      case Type::Kind::Matrix:
        return fmt::format("{}({})", type_name(t), zero_value(Type::scalar_of(t.scalar)));
      case Type::Kind::Array: {
        std::string items;
        std::string one = zero_value(*t.element);
        for (int i = 0; i < t.size; ++i) items += (i ? ", " : "") + one;
        return fmt::format("{}({})", type_name(t), items);
      }
      case Type::Kind::Struct: {
        std::string items;
        for (const StructMember& member : t.decl->members) {
          items += (items.empty() ? "" : ", ") + zero_value(member.type);
        }
        return fmt::format("{}({})", type_name(t), items);
      }
      default:
        return "0";
    }
  }

  // Writes a constant as a literal of the target scalar, recording an error when the value does
  // not fit. The text is still returned, because run() drops the output on any error.
  Code literal(const Expr& e, Scalar target) {
    bool from_float = is_float(e.type.scalar);
    if (target == Scalar::F32) {
      double d = from_float ? e.float_value : static_cast<double>(e.int_value);
      float f = static_cast<float>(d);
      if (!std::isfinite(f)) {
        set_error(e.pos, "value does not fit in 'f32'");
        return {"0.0"};
      }
      char buf[64];
      // to_chars produces the shortest text that reads back as the same float. An integer-looking
      // result gets ".0" so GLSL reads it as float: 3 becomes "3.0", while "1e+20" already
      // contains 'e'.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
      std::string text(buf, end);
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return {text, text[0] == '-' ? kPrecUnary : kPrecPrimary};
    }
    std::int64_t v = e.int_value;
    if (from_float) {
      // Only a conversion reaches here with a float constant; it truncates as f32(x) does.
      if (!(std::fabs(e.float_value) < 9.0e18)) {
        set_error(e.pos, "value is out of range");
        return {"0"};
      }
      v = static_cast<std::int64_t>(std::trunc(e.float_value));
    }
    if (target == Scalar::U32) {
      if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
        set_error(e.pos, fmt::format("value {} does not fit in 'u32'", v));
      }
      return {fmt::format("{}u", v)};
    }
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      set_error(e.pos, fmt::format("value {} does not fit in 'i32'", v));
    }
    // The magnitude 2147483648 does not fit a GLSL int literal, so INT_MIN is written as an
    // expression. It is parenthesized, so it stays primary.
    if (v == std::numeric_limits<std::int32_t>::min()) return {"(-2147483647 - 1)"};
    return {fmt::format("{}", v), v < 0 ? kPrecUnary : kPrecPrimary};
  }

  // ------------------------------------------------------------ expressions
  // The scalar an operand takes: `s` when concrete; otherwise what the expression's abstract
  // result becomes (when the expression itself is abstract) or the abstract default.
  static Scalar operand_want(Scalar s, const Expr& e, Scalar want) {
    if (!is_abstract(s)) return s;
    if (e.type.is_abstract()) return resolve(s, resolve(e.type.scalar, want));
    return concrete_default(s);
  }

  std::string text(const Expr& e, Scalar want, int min_prec = 0) {
    return wrap(expr(e, want), min_prec);
  }

  Code expr(const Expr& e, Scalar want) {
    // A folded scalar expression of any kind is written as its value. Non-scalar folded
    // expressions are walked normally.
    if (e.folded && e.type.is_scalar()) return literal(e, resolve(e.type.scalar, want));
    switch (e.kind) {
      case Expr::Kind::IntLit:
      case Expr::Kind::FloatLit:
        return literal(e, resolve(e.type.scalar, want));
      case Expr::Kind::BoolLit:
        return {e.bool_value ? "true" : "false"};
      case Expr::Kind::Ident:
        if ((e.binding.kind == Binding::Kind::Const ||
             e.binding.kind == Binding::Kind::ModuleConst) &&
            e.type.is_abstract()) {
          // Abstract constants are written out where used; constants built of constants could
          // multiply the text, so the number of such expansions is capped.
          if (++inlined_constants_ > kMaxInlinedConstants) {
            set_error(e.pos, "constant expressions are too large");
            return {"0"};
          }
          // The constant's initializer is written with the caller's want, so the same constant can
          // appear as an int in one place and a float in another.
          return expr(*e.binding.const_init, want);
        }
        return {e.binding.glsl_name};
      case Expr::Kind::Member: {
        const Expr& base = *e.args[0];
        std::string member = e.name;
        // Struct members were declared under glsl_identifier names, so accesses must be renamed
        // the same way. Vector swizzles keep their letters.
        if (base.type.kind == Type::Kind::Struct) member = glsl_identifier(e.name);
        return {text(base, want, kPrecPrimary) + "." + member};
      }
      case Expr::Kind::Index:
        // The index uses operand_scalar as its want, so an abstract index literal takes the
        // concrete type the checker chose.
        return {text(*e.args[0], want, kPrecPrimary) + "[" + text(*e.args[1], e.operand_scalar) +
                "]"};
      case Expr::Kind::Unary:
        return unary(e, want);
      case Expr::Kind::Binary: {
        Scalar s = operand_want(e.operand_scalar, e, want);
        Scalar result = resolve(e.type.scalar, want);
        // A shift's left operand takes the result scalar, because the shift amount's type can
        // differ from that of the shifted value.
        Code l = expr(*e.args[0], is_shift(e.binary_op) ? result : s);
        Code r = expr(*e.args[1], s);
        return binary(e.binary_op, l, e.args[0]->type, r, *e.args[1], e.type.with_scalar(result),
                      s);
      }
      case Expr::Kind::Call:
        return call(e, want);
    }
    return {};
  }

  Code unary(const Expr& e, Scalar want) {
    Code operand = expr(*e.args[0], want);
    // GLSL's ! applies only to a scalar bool, so a vector uses not().
    if (e.unary_op == UnaryOp::Not && e.type.is_vector()) return {"not(" + operand.text + ")"};
    std::string inner = wrap(operand, kPrecUnary);
    // Prevents writing "--x" for -(-x), which GLSL would read as a decrement, and likewise "!!"
    // and "~~".
    if (inner[0] == '-' || inner[0] == '~' || inner[0] == '!') inner = "(" + inner + ")";
    return {std::string(spelling(e.unary_op)) + inner, kPrecUnary};
  }

  // Broadcasts a scalar operand to the helper's vector width, so the helpers need only one
  // signature per result type. For example, an i32 scalar c with width 3 becomes ivec3(c).
  std::string splat(const Code& c, const Type& t, int width) {
    if (t.width() == width) return c.text;
    return fmt::format("{}vec{}({})", vector_prefix(t.scalar), width, c.text);
  }

  // `result` is the concrete type of the operation; `s` the scalar of the operands.
  Code binary(BinaryOp op, const Code& l, const Type& lt, const Code& r, const Expr& rhs,
              const Type& result, Scalar s) {
    Type lc = lt.with_scalar(s);
    Type rc = rhs.type.with_scalar(s);
    int prec = binary_precedence(op);
    // Operands of bit operators always get parentheses when they are operations themselves:
    // GLSL's precedence there is C's, which few readers remember.
    bool bits =
        op == BinaryOp::BitAnd || op == BinaryOp::BitOr || op == BinaryOp::BitXor || is_shift(op);
    // GLSL spells these operators as WGSL does.
    std::string_view text = spelling(op);
    // Right operands are wrapped one level tighter, so a - (b - c) keeps its parentheses under
    // left associativity.
    auto infix = [&](const Code& a, const Code& b) {
      return Code{fmt::format("{} {} {}", wrap(a, bits ? kPrecUnary : prec), text,
                              wrap(b, bits ? kPrecUnary : prec + 1)),
                  prec};
    };
    if (is_comparison(op)) {
      if (lc.is_vector()) {
        // GLSL's == on vectors yields a single bool, so component-wise results need equal(),
        // lessThan() and the others.
        return {fmt::format("{}({}, {})", comparison_function(op), l.text, r.text)};
      }
      return infix(l, r);
    }
    if ((op == BinaryOp::BitAnd || op == BinaryOp::BitOr) && s == Scalar::Bool) {
      // GLSL has no bitwise operators on bool; go through uint, which evaluates both sides as
      // WGSL's non-short-circuiting '&' and '|' do.
      std::string prefix = lc.is_vector() ? fmt::format("uvec{}", lc.size) : "uint";
      std::string back = lc.is_vector() ? fmt::format("bvec{}", lc.size) : "bool";
      // For example, a & b becomes bool(uint(a) & uint(b)), and bvec2 operands go through uvec2.
      return {fmt::format("{}({}({}) {} {}({}))", back, prefix, l.text, text, prefix, r.text)};
    }
    if (is_shift(op)) {
      // WGSL takes the shift amount modulo the bit width; GLSL leaves larger shifts undefined.
      if (rhs.folded && rhs.int_value >= 0 && rhs.int_value < 32) return infix(l, r);
      // For example, x << n becomes x << (n & 31u). The mask's precedence (9, that of &) makes
      // infix add the parentheses.
      Code masked{wrap(r, kPrecUnary) + " & " +
                      (rc.is_vector() ? fmt::format("uvec{}(31u)", rc.size) : "31u"),
                  9};
      return infix(l, masked);
    }
    int width = result.is_vector() ? result.size : 1;
    bool matrix = lc.is_matrix() || rc.is_matrix();
    if (op == BinaryOp::Remainder && s == Scalar::F32 && !matrix) {
      // WGSL's float remainder truncates (x - y * trunc(x / y)); GLSL's mod() floors.
      std::string type = type_name(result);
      // One helper per result type, keyed by type name. Operands are splatted to the result width,
      // so vec3 % float calls wg_fmod(vec3, vec3(...)).
      add_helper(
          fmt::format("wg_fmod {}", type),
          fmt::format("{0} wg_fmod({0} a, {0} b) {{\n  return a - b * trunc(a / b);\n}}\n", type));
      return {fmt::format("wg_fmod({}, {})", splat(l, lc, width), splat(r, rc, width))};
    }
    if ((op == BinaryOp::Divide || op == BinaryOp::Remainder) &&
        (s == Scalar::I32 || s == Scalar::U32)) {
      // WGSL defines integer division by zero (and INT_MIN / -1): x / 0 is x, x % 0 is 0.
      // GLSL leaves them undefined, and its '%' on signed operands follows the divisor's sign.
      bool safe_divisor =
          rhs.folded && rhs.int_value != 0 && (s == Scalar::U32 || rhs.int_value != -1);
      if (safe_divisor && (op == BinaryOp::Divide || s == Scalar::U32)) return infix(l, r);
      std::string name = op == BinaryOp::Divide ? "wg_div" : "wg_rem";
      add_integer_helper(name, type_name(result), s, width);
      return {fmt::format("{}({}, {})", name, splat(l, lc, width), splat(r, rc, width))};
    }
    return infix(l, r);
  }

  void add_helper(const std::string& key, const std::string& code) {
    // The key removes duplicates, and helpers are emitted in the order of their first use.
    if (helper_keys_.insert(key).second) helpers_.push_back(code);
  }

  // The scalar forms test the divisor directly. The vector forms build a per-component mask,
  // replace each masked divisor with 1 so the division itself stays defined, and then use mix() to
  // pick a (for division) or 0 (for remainder) in those components. Signed remainders are computed
  // as a - b * (a / b), so they follow the division instead of GLSL's '%'.
  void add_integer_helper(const std::string& name, const std::string& type, Scalar s, int width) {
    std::string code;
    bool div = name == "wg_div";
    if (s == Scalar::U32) {
      if (width == 1) {
        code = div ? "uint wg_div(uint a, uint b) {\n  return b == 0u ? a : a / b;\n}\n"
                   : "uint wg_rem(uint a, uint b) {\n  return b == 0u ? 0u : a % b;\n}\n";
      } else {
        code = fmt::format(
            "{0} {1}({0} a, {0} b) {{\n  bvec{2} zero = equal(b, {0}(0u));\n"
            "  {0} safe = mix(b, {0}(1u), zero);\n  return mix({3}, {4}, zero);\n}}\n",
            type, name, width, div ? "a / safe" : "a % safe", div ? "a" : type + "(0u)");
      }
    } else if (width == 1) {
      code = fmt::format(
          "int {0}(int a, int b) {{\n  if (b == 0 || (a == (-2147483647 - 1) && b == -1)) {{\n"
          "    return {1};\n  }}\n  return {2};\n}}\n",
          name, div ? "a" : "0", div ? "a / b" : "a - b * (a / b)");
    } else {
      // GLSL has no & or | on bvec, so the masks are combined as uvec and converted back.
      code = fmt::format(
          "{0} {1}({0} a, {0} b) {{\n"
          "  bvec{2} keep = bvec{2}(uvec{2}(equal(b, {0}(0))) |\n"
          "      (uvec{2}(equal(a, {0}(-2147483647 - 1))) & uvec{2}(equal(b, {0}(-1)))));\n"
          "  {0} safe = mix(b, {0}(1), keep);\n  return mix({3}, {4}, keep);\n}}\n",
          type, name, width, div ? "a / safe" : "a - safe * (a / safe)", div ? "a" : type + "(0)");
    }
    add_helper(name + " " + type, code);
  }

  // `wants` must have an entry for every argument, matched by position.
  std::string args_text(const Expr& e, const std::vector<Scalar>& wants) {
    std::string out;
    for (std::size_t i = 0; i < e.args.size(); ++i) {
      if (i) out += ", ";
      out += text(*e.args[i], wants[i]);
    }
    return out;
  }

  Code call(const Expr& e, Scalar want) {
    switch (e.callee) {
      case Expr::Callee::TypeCtor: {
        Scalar s = resolve(e.type.scalar, want);
        Type t = e.type.with_scalar(s);
        // T() is written as the explicit zero value.
        if (e.args.empty()) return {zero_value(t)};
        std::vector<Scalar> wants;
        for (std::size_t i = 0; i < e.args.size(); ++i) {
          if (t.kind == Type::Kind::Struct) {
            // Struct arguments take their member's scalar. Other constructors use the operand
            // scalar the checker recorded.
            wants.push_back(want_for(t.decl->members[i].type));
          } else {
            wants.push_back(operand_want(e.operand_scalar, e, want));
          }
        }
        const Expr& first = *e.args[0];
        // A same-width float-to-integer conversion of a non-constant value goes through the
        // saturating helper. A folded constant was already truncated and range-checked by
        // literal().
        bool conversion = e.args.size() == 1 && (t.is_scalar() || t.is_vector()) &&
                          first.type.width() == t.width();
        if (conversion && (s == Scalar::I32 || s == Scalar::U32) && !first.folded &&
            resolve(first.type.scalar, wants[0]) == Scalar::F32) {
          return float_to_integer(first, t);
        }
        return {fmt::format("{}({})", type_name(t), args_text(e, wants))};
      }
      case Expr::Callee::Function: {
        std::vector<Scalar> wants;
        // Each argument takes its parameter's scalar, so abstract literals match the callee's
        // signature.
        for (const Param& p : e.function->params) wants.push_back(want_for(p.type));
        return {fmt::format("{}({})", e.function->glsl_name, args_text(e, wants))};
      }
      case Expr::Callee::Bitcast:
        return bitcast(e);
      case Expr::Callee::Builtin:
        return builtin(e, want);
      case Expr::Callee::None:
        break;
    }
    return {};
  }

  // WGSL saturates float-to-integer conversions; GLSL leaves values out of range undefined.
  // Values inside the range truncate; those above the largest float below the maximum (2^31 -
  // 128, 2^32 - 256) give the maximum itself.
  Code float_to_integer(const Expr& arg, const Type& target) {
    // One helper per target type: the vector form uses greaterThan() with mix() per component, the
    // scalar form a ternary. Values above `high` return `max`, and everything else is clamped to
    // [low, high] and converted.
    bool is_signed = target.scalar == Scalar::I32;
    std::string name = is_signed ? "wg_ftoi" : "wg_ftou";
    std::string to = type_name(target);
    const char* low = is_signed ? "-2147483648.0" : "0.0";
    const char* high = is_signed ? "2147483520.0" : "4294967040.0";
    const char* max = is_signed ? "2147483647" : "4294967295u";
    std::string code;
    if (target.is_vector()) {
      code = fmt::format(
          "{0} {1}(vec{2} x) {{\n  return mix({0}(clamp(x, {3}, {4})), {0}({5}), "
          "greaterThan(x, vec{2}({4})));\n}}\n",
          to, name, target.size, low, high, max);
    } else {
      code = fmt::format(
          "{0} {1}(float x) {{\n  return x > {3} ? {4} : {0}(clamp(x, {2}, {3}));\n}}\n", to, name,
          low, high, max);
    }
    add_helper(name + " " + to, code);
    return {fmt::format("{}({})", name, text(arg, Scalar::F32))};
  }

  Code bitcast(const Expr& e) {
    Scalar from = e.operand_scalar;
    Scalar to = e.type.scalar;
    Code arg = expr(*e.args[0], from);
    // i32(x) read as i32 and the like: the argument's text is returned unchanged.
    if (from == to) return arg;
    std::string fn;
    if (from == Scalar::F32)
      fn = to == Scalar::I32 ? "floatBitsToInt" : "floatBitsToUint";
    else if (to == Scalar::F32)
      fn = from == Scalar::I32 ? "intBitsToFloat" : "uintBitsToFloat";
    else
      fn = type_name(e.type);  // i32 <-> u32 keeps the bits
    return {fmt::format("{}({})", fn, arg.text)};
  }

  Code builtin(const Expr& e, Scalar want) {
    const std::string& n = e.name;
    // The error is recorded, but writing continues so that the rest of the shader is still
    // visited.
    if (entry_.stage != FnDecl::Stage::Fragment &&
        (n.starts_with("dpd") || n.starts_with("fwidth") || n == "textureSample" ||
         n == "textureSampleBias")) {
      // These need derivatives, which only fragment shaders have.
      set_error(e.pos, fmt::format("'{}' is only allowed in fragment shaders", n));
    }
    std::vector<Scalar> wants;
    for (Scalar s : e.arg_scalars) wants.push_back(operand_want(s, e, want));
    auto arg = [&](std::size_t i) { return text(*e.args[i], wants[i]); };
    Scalar s = resolve(e.type.scalar, want);
    Type result = e.type.with_scalar(s);
    // GLSL's abs() has no uint overload, and abs of a u32 is the value itself.
    if (n == "abs" && s == Scalar::U32) return expr(*e.args[0], wants[0]);
    if (n == "saturate") return {fmt::format("clamp({}, 0.0, 1.0)", arg(0))};
    if (n == "countOneBits" && s == Scalar::U32) {
      // GLSL's bitCount returns int types, so the result is converted back to the u32 type.
      return {fmt::format("{}(bitCount({}))", type_name(result), arg(0))};
    }
    // On a scalar bool, all() and any() are the value itself.
    if ((n == "all" || n == "any") && e.args[0]->type.is_scalar())
      return expr(*e.args[0], Scalar::Bool);
    if (n == "select") {
      // WGSL's select(f, t, cond) becomes cond ? t : f. Each part is wrapped above ternary
      // precedence, so a nested ?: gets parentheses.
      if (e.args[2]->type.is_scalar()) {
        return {fmt::format("{} ? {} : {}", text(*e.args[2], Scalar::Bool, kPrecTernary + 1),
                            text(*e.args[1], wants[1], kPrecTernary + 1),
                            text(*e.args[0], wants[0], kPrecTernary + 1)),
                kPrecTernary};
      }
      // With a bvec condition, GLSL's mix(f, t, cond) takes t in the components where cond is
      // true.
      return {fmt::format("mix({}, {}, {})", arg(0), arg(1), arg(2))};
    }
    if (n == "dot" && is_integer(resolve(e.args[0]->type.scalar, wants[0]))) {
      // GLSL's dot() takes only floats.
      Type v = e.args[0]->type.with_scalar(wants[0]);
      std::string type = type_name(v);
      std::string sum;
      const char* names = "xyzw";
      // For ivec3 the sum reads a.x * b.x + a.y * b.y + a.z * b.z.
      for (int i = 0; i < v.size; ++i)
        sum += fmt::format("{}a.{} * b.{}", i ? " + " : "", names[i], names[i]);
      add_helper("wg_dot " + type, fmt::format("{} wg_dot({} a, {} b) {{\n  return {};\n}}\n",
                                               scalar_glsl(wants[0]), type, type, sum));
      return {fmt::format("wg_dot({}, {})", arg(0), arg(1))};
    }
    if (n.starts_with("texture")) return texture(e, wants);
    std::string args;
    for (std::size_t i = 0; i < e.args.size(); ++i) args += (i ? ", " : "") + arg(i);
    return {fmt::format("{}({})", builtin_glsl_name(n), args)};
  }

  // Arguments run in the order texture, sampler, coordinates, then 0 to 2 extras (bias, level, or
  // two gradients), then an optional offset. For example, textureSampleLevel(t, s, uv, lod, off)
  // has one extra and 5 > 4 arguments, so arg(4) is the offset.
  Code texture(const Expr& e, const std::vector<Scalar>& wants) {
    const std::string& n = e.name;
    auto arg = [&](std::size_t i) { return text(*e.args[i], wants[i]); };
    // GLSL's texelFetch and textureSize take int coordinates and levels, so any other scalar is
    // converted to the given int type.
    auto as_int = [&](std::size_t i, const char* type) {
      Code c = expr(*e.args[i], wants[i]);
      if (wants[i] == Scalar::I32) return c.text;
      return fmt::format("{}({})", type, c.text);
    };
    if (n == "textureLoad") {
      samplerless_ = true;
      return {fmt::format("texelFetch({}, {}, {})", arg(0), as_int(1, "ivec2"), as_int(2, "int"))};
    }
    if (n == "textureDimensions") {
      samplerless_ = true;
      std::string level = e.args.size() > 1 ? as_int(1, "int") : "0";
      // textureSize returns ivec2; WGSL's result is an unsigned vector.
      return {fmt::format("uvec2(textureSize({}, {}))", arg(0), level)};
    }
    if (n == "textureNumLevels") {
      samplerless_ = true;
      return {fmt::format("uint(textureQueryLevels({}))", arg(0))};
    }
    // The separate texture and sampler objects are combined into a sampler2D at each use.
    std::string sampler = fmt::format("sampler2D({}, {})", arg(0), arg(1));
    std::size_t extras = n == "textureSample" ? 0 : n == "textureSampleGrad" ? 2 : 1;
    bool offset = e.args.size() > 3 + extras;
    std::string coords = arg(2);
    std::string off = offset ? ", " + arg(3 + extras) : "";
    if (n == "textureSample") {
      return {
          fmt::format("{}({}, {}{})", offset ? "textureOffset" : "texture", sampler, coords, off)};
    }
    if (n == "textureSampleLevel") {
      return {fmt::format("{}({}, {}, {}{})", offset ? "textureLodOffset" : "textureLod", sampler,
                          coords, arg(3), off)};
    }
    if (n == "textureSampleBias") {
      return {fmt::format("{}({}, {}{}, {})", offset ? "textureOffset" : "texture", sampler, coords,
                          off, arg(3))};
    }
    return {fmt::format("{}({}, {}, {}, {}{})", offset ? "textureGradOffset" : "textureGrad",
                        sampler, coords, arg(3), arg(4), off)};
  }

  // ------------------------------------------------------------ statements
  static std::string pad(int indent) {
    // Two spaces per indentation level.
    return std::string(static_cast<std::size_t>(indent) * 2, ' ');
  }

  // A statement without its ';', for the clauses of a for loop too.
  std::string simple(const Stmt& s) {
    switch (s.kind) {
      case Stmt::Kind::Let:
      case Stmt::Kind::Var:
      case Stmt::Kind::Const: {
        // let, var and const all become initialized GLSL declarations. Without an initializer, the
        // explicit zero value stands in for WGSL's zero initialization.
        std::string init =
            s.expr ? expr(*s.expr, want_for(s.decl_type)).text : zero_value(s.decl_type);
        return fmt::format("{} {} = {}", type_name(s.decl_type), s.glsl_name, init);
      }
      case Stmt::Kind::Assign: {
        // Both sides take the declared type's scalar, so abstract literals on the right match the
        // target.
        Scalar target = want_for(s.decl_type);
        std::string lhs = expr(*s.lhs, target).text;
        std::optional<BinaryOp> compound = compound_operator(s.assign_op);
        if (!compound) return lhs + " = " + expr(*s.expr, target).text;
        BinaryOp op = *compound;
        // x op= y is written as x = x op y through binary(), so the division, remainder, fmod and
        // shift emulation also applies to compound assignment. The left-hand text appears twice.
        Scalar operand =
            is_abstract(s.operand_scalar) ? concrete_default(s.operand_scalar) : s.operand_scalar;
        Code l{lhs, kPrecPrimary};
        Code r = expr(*s.expr, is_shift(op) ? Scalar::U32 : operand);
        return lhs + " = " + binary(op, l, s.decl_type, r, *s.expr, s.decl_type, operand).text;
      }
      case Stmt::Kind::Increment:
        // The want has no effect on an lvalue's text except through inlined constants.
        return expr(*s.lhs, Scalar::I32).text + "++";
      case Stmt::Kind::Decrement:
        return expr(*s.lhs, Scalar::I32).text + "--";
      case Stmt::Kind::Call:
      case Stmt::Kind::Phony:
        // The value is discarded. A phony assignment (_ = e) is written as the bare expression.
        return expr(*s.expr, concrete_default(s.expr->type.scalar)).text;
      default:
        return "";
    }
  }

  void block(const std::vector<StmtPtr>& body, int indent, std::string& out) {
    for (const StmtPtr& s : body) statement(*s, indent, out);
  }

  void statement(const Stmt& s, int indent, std::string& out) {
    std::string p = pad(indent);
    switch (s.kind) {
      case Stmt::Kind::Block:
        out += p + "{\n";
        block(s.body, indent + 1, out);
        out += p + "}\n";
        return;
      case Stmt::Kind::Const:
        // Abstract constants produce no declaration, since every use inlines their initializer.
        if (s.decl_type.is_abstract()) return;  // inlined where used
        out += p + simple(s) + ";\n";
        return;
      case Stmt::Kind::If: {
        out += p;
        const Stmt* at = &s;
        while (true) {
          out += fmt::format("if ({}) {{\n", expr(*at->expr, Scalar::Bool).text);
          block(at->body, indent + 1, out);
          if (!at->has_else) {
            out += p + "}\n";
            return;
          }
          // An else body consisting of one if is folded into "} else if", so chains keep a single
          // indentation level.
          if (at->else_body.size() == 1 && at->else_body[0]->kind == Stmt::Kind::If) {
            out += p + "} else ";
            at = at->else_body[0].get();
            continue;
          }
          out += p + "} else {\n";
          block(at->else_body, indent + 1, out);
          out += p + "}\n";
          return;
        }
      }
      case Stmt::Kind::For:
        // A missing init, condition or update is left empty, which GLSL accepts.
        out += fmt::format("{}for ({}; {}; {}) {{\n", p, s.init ? simple(*s.init) : "",
                           s.expr ? expr(*s.expr, Scalar::Bool).text : "",
                           s.update ? simple(*s.update) : "");
        block(s.body, indent + 1, out);
        out += p + "}\n";
        return;
      case Stmt::Kind::While:
        out += fmt::format("{}while ({}) {{\n", p, expr(*s.expr, Scalar::Bool).text);
        block(s.body, indent + 1, out);
        out += p + "}\n";
        return;
      case Stmt::Kind::Loop:
        out += p + "while (true) {\n";
        block(s.body, indent + 1, out);
        out += p + "}\n";
        return;
      case Stmt::Kind::Break:
        out += p + "break;\n";
        return;
      case Stmt::Kind::Continue:
        out += p + "continue;\n";
        return;
      case Stmt::Kind::Discard:
        if (entry_.stage != FnDecl::Stage::Fragment) {
          set_error(s.pos, "'discard' is only allowed in fragment shaders");
        }
        out += p + "discard;\n";
        return;
      case Stmt::Kind::Return:
        if (s.expr) {
          // current_ is set by function(), so the return value takes the scalar of the enclosing
          // function's return type.
          out += p + "return " + expr(*s.expr, want_for(current_->return_type)).text + ";\n";
        } else {
          out += p + "return;\n";
        }
        return;
      default:
        out += p + simple(s) + ";\n";
        return;
    }
  }

  std::string function(const FnDecl& f) {
    // Must be set before the body is written, because return statements read it.
    current_ = &f;
    std::string params;
    for (const Param& p : f.params) {
      params += (params.empty() ? "" : ", ") + type_name(p.type) + " " + p.glsl_name;
    }
    std::string out = fmt::format("{} {}({}) {{\n", type_name(f.return_type), f.glsl_name, params);
    block(f.body, 1, out);
    out += "}\n";
    return out;
  }

  // ------------------------------------------------------------ module scope
  std::string global(const GlobalVar& g) {
    // Private globals become plain GLSL globals. Without an initializer they get the zero value.
    if (g.address_space == AddressSpace::Private) {
      std::string init = g.init ? expr(*g.init, want_for(g.type)).text : zero_value(g.type);
      return fmt::format("{} {} = {};\n", type_name(g.type), g.glsl_name, init);
    }
    if (g.address_space == AddressSpace::Uniform) {
      // The std140 block's single member has the variable's own name, so uses of the WGSL name
      // resolve to it unchanged.
      return fmt::format(
          "layout(set = {}, binding = {}, std140) uniform wg_block_{} {{\n  {} {};\n}};\n", g.group,
          g.binding, g.glsl_name, type_name(g.type), g.glsl_name);
    }
    // The checker lets only textures and samplers (the handle address space) through here.
    return fmt::format("layout(set = {}, binding = {}) uniform {} {};\n", g.group, g.binding,
                       type_name(g.type), g.glsl_name);
  }

  // The GLSL value of one entry point input, declaring the variable it comes from.
  std::string input(const IoAttrs& io, const Type& type) {
    // Built-ins map to GLSL variables, with vertex and instance indices converted from int to
    // uint. Every other input is declared once here as a location input named wg_in_loc<N>, and
    // vertex inputs never get interpolation qualifiers.
    bool vertex = entry_.stage == FnDecl::Stage::Vertex;
    // The checker lets only these built-in values through as inputs.
    switch (io.builtin) {
      case BuiltinValue::VertexIndex:
        return "uint(gl_VertexIndex)";
      case BuiltinValue::InstanceIndex:
        return "uint(gl_InstanceIndex)";
      case BuiltinValue::Position:
        return "gl_FragCoord";
      case BuiltinValue::FrontFacing:
        return "gl_FrontFacing";
      default:
        break;
    }
    std::string name = fmt::format("wg_in_loc{}", io.location);
    io_ += fmt::format("layout(location = {}) {}in {} {};\n", io.location,
                       vertex ? "" : interpolation(io, type), type_name(type), name);
    return name;
  }

  // Assigns one entry point result to its destination, declaring the location output in io_ when
  // it is not a built-in. Only vertex outputs get interpolation qualifiers.
  void output(const IoAttrs& io, const Type& type, const std::string& value, std::string& body) {
    bool vertex = entry_.stage == FnDecl::Stage::Vertex;
    if (io.builtin == BuiltinValue::Position) {
      if (io.invariant) io_ += "invariant gl_Position;\n";
      body += fmt::format("  gl_Position = {};\n", value);
    } else if (io.builtin == BuiltinValue::FragDepth) {
      body += fmt::format("  gl_FragDepth = {};\n", value);
    } else {
      std::string name = fmt::format("wg_out_loc{}", io.location);
      io_ += fmt::format("layout(location = {}) {}out {} {};\n", io.location,
                         vertex ? interpolation(io, type) : "", type_name(type), name);
      body += fmt::format("  {} = {};\n", name, value);
    }
  }

  static std::string interpolation(const IoAttrs& io, const Type& type) {
    std::string q;
    // Integer values are made flat whatever the attribute says, because GLSL does not allow them
    // to be interpolated. Linear becomes noperspective, and the sampling qualifier is appended.
    if (io.interpolate_type == InterpolationType::Flat || is_integer(type.scalar))
      q = "flat ";
    else if (io.interpolate_type == InterpolationType::Linear)
      q = "noperspective ";
    if (io.interpolate_sampling == InterpolationSampling::Centroid) q += "centroid ";
    if (io.interpolate_sampling == InterpolationSampling::Sample) q += "sample ";
    return q;
  }

  // Generates main(), which reads every input and calls the translated entry function. A parameter
  // without its own I/O attributes is a struct, rebuilt from its members' inputs with a
  // constructor. A non-void result is stored in wg_result and then written to one output, or to
  // one output per member.
  std::string entry_main() {
    std::string args;
    for (const Param& p : entry_.params) {
      std::string value;
      if (p.io.present()) {
        value = input(p.io, p.type);
      } else {
        std::string members;
        for (const StructMember& m : p.type.decl->members) {
          members += (members.empty() ? "" : ", ") + input(m.io, m.type);
        }
        value = fmt::format("{}({})", type_name(p.type), members);
      }
      args += (args.empty() ? "" : ", ") + value;
    }
    std::string body;
    std::string call = fmt::format("{}({})", entry_.glsl_name, args);
    if (entry_.return_type.is_void()) {
      body += "  " + call + ";\n";
    } else {
      body += fmt::format("  {} wg_result = {};\n", type_name(entry_.return_type), call);
      if (entry_.return_io.present()) {
        output(entry_.return_io, entry_.return_type, "wg_result", body);
      } else {
        for (const StructMember& m : entry_.return_type.decl->members) {
          output(m.io, m.type, "wg_result." + m.glsl_name, body);
        }
      }
    }
    if (entry_.stage == FnDecl::Stage::Vertex) {
      // WebGPU's clip space has y up, Vulkan's y down: flipping y here lets the Vulkan side use a
      // plain viewport and keeps WebGPU's top-left framebuffer origin and its face winding.
      body += "  gl_Position.y = -gl_Position.y;\n";
    }
    return "void main() {\n" + body + "}\n";
  }

  const Module& m_;
  const FnDecl& entry_;
  // The function whose body is being written, read by return statements.
  const FnDecl* current_ = nullptr;
  // Reachable functions in callee-first order.
  std::vector<const FnDecl*> functions_;
  std::set<const GlobalVar*> globals_used_;
  std::set<const ConstDecl*> consts_used_;
  // Struct types in order of first use. It is a vector searched with find, and it grows while
  // structs are written.
  std::vector<const StructDecl*> structs_used_;
  // Helper function texts in first-use order, with helper_keys_ removing duplicates.
  std::vector<std::string> helpers_;
  std::set<std::string> helper_keys_;
  // Input and output declarations collected while main() is written.
  std::string io_;
  bool samplerless_ = false;
  // Counts the inlined abstract constants against kMaxInlinedConstants.
  int inlined_constants_ = 0;
  // The first error recorded; when set, run() returns it instead of the text.
  std::optional<std::string> error_;
};

}  // namespace

Result<std::string> write_glsl(const Module& module, const FnDecl& entry) {
  // A fresh Writer per call, because a Writer's recorded state is never reset.
  return Writer(module, entry).run();
}

}  // namespace pendravel::platform::gpu::wgsl
