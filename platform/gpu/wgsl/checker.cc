/*
 * Type-checks a parsed WGSL module in place and annotates it for GLSL output. run works in a fixed
 * order. It declares every module-scope name, resolves structs, checks globals and module
 * constants, then checks every function signature before any body, so calls can see the parameters
 * of functions declared later. Last, it rejects recursion over the call graph gathered from the
 * bodies. Expressions receive types, folded values, bindings and GLSL names, and each function
 * records the functions, globals and constants it uses. The scope stack, fn_ and const_sink_ are
 * shared state; check_module_const saves and restores them because it can be reached while another
 * declaration is being checked.
 */
#include "platform/gpu/wgsl/checker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "platform/gpu/wgsl/builtins.h"
#include "platform/gpu/wgsl/constructors.h"
#include "platform/gpu/wgsl/glsl_names.h"
#include "platform/gpu/wgsl/operators.h"

namespace pendravel::platform::gpu::wgsl {

namespace {

// Names WGSL predeclares that this front end does not let a module redeclare.
bool is_predeclared(std::string_view name) {
  // Type names, reserved words and, through is_builtin_function, every built-in function name;
  // declaring any of these at module or local scope is an error.
  static const std::set<std::string, std::less<>> types = {
      "bool",       "i32",     "u32",     "f32",     "f16",     "vec2",    "vec3",    "vec4",
      "vec2f",      "vec3f",   "vec4f",   "vec2i",   "vec3i",   "vec4i",   "vec2u",   "vec3u",
      "vec4u",      "vec2h",   "vec3h",   "vec4h",   "mat2x2",  "mat2x3",  "mat2x4",  "mat3x2",
      "mat3x3",     "mat3x4",  "mat4x2",  "mat4x3",  "mat4x4",  "mat2x2f", "mat2x3f", "mat2x4f",
      "mat3x2f",    "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f", "mat4x4f", "array",   "sampler",
      "texture_2d", "bitcast", "ptr",     "atomic"};
  return types.count(name) > 0 || is_builtin_function(name);
}

std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

// One entry per module-scope name; only the pointer matching kind is set. pos is kept to report
// where a duplicate was first declared.
struct ModuleName {
  enum class Kind { Struct, Global, Const, Function };
  Kind kind;
  StructDecl* struct_decl = nullptr;
  GlobalVar* global = nullptr;
  ConstDecl* constant = nullptr;
  FnDecl* function = nullptr;
  SourcePos pos;
};

// A linear search keeps first-use order without duplicates; the use lists it fills stay short.
template <class T>
void add_unique(std::vector<const T*>& list, const T* item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Chains of declarations (structs holding structs, constants of constants, calls of calls) are
// followed recursively; a limit keeps hostile text from exhausting the stack.
constexpr int kMaxDeclarationDepth = 64;

// Holds the count raised for as long as one recursive step runs. The destructor lowers it on every
// exit, including early failure returns through PENDRAVEL_TRY.
struct DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

class Checker {
 public:
  explicit Checker(Module& m) : m_(m) {}

  // Module constants are also checked on demand when a global or function names them, so their
  // order in the source does not matter. Signatures come before bodies because a call needs the
  // callee's parameter and return types.
  Result<void> run() {
    PENDRAVEL_TRY_VOID(declare_module_names());
    for (auto& s : m_.structs) PENDRAVEL_TRY_VOID(resolve_struct(*s, s->pos));
    for (auto& g : m_.globals) PENDRAVEL_TRY_VOID(check_global(*g));
    for (auto& c : m_.consts) PENDRAVEL_TRY_VOID(check_module_const(*c));
    for (auto& f : m_.functions) PENDRAVEL_TRY_VOID(check_signature(*f));
    for (auto& f : m_.functions) PENDRAVEL_TRY_VOID(check_body(*f));
    // Runs last because the called lists it walks are filled in while bodies are checked.
    PENDRAVEL_TRY_VOID(check_recursion());
    return {};
  }

 private:
  // ---------------------------------------------------------------- module scope
  Result<void> check_declaration_depth(SourcePos pos) {
    return check_declaration_depth(pos, declaration_depth_);
  }
  // A static form, so check_recursion can apply the same limit to its own counter.
  static Result<void> check_declaration_depth(SourcePos pos, int depth) {
    if (depth >= kMaxDeclarationDepth)
      return fail(error_at(pos, "declarations are nested too deeply"));
    return {};
  }

  // Predeclared names are refused before the duplicate check. A duplicate reports the line and
  // column of the first declaration.
  Result<void> declare(const std::string& name, SourcePos pos, ModuleName entry) {
    if (is_predeclared(name)) {
      return fail(error_at(
          pos, fmt::format("redeclaring the predeclared name '{}' is not supported", name)));
    }
    auto [it, inserted] = names_.emplace(name, entry);
    if (!inserted) {
      return fail(error_at(pos, fmt::format("'{}' is already declared at {}:{}", name,
                                            it->second.pos.line, it->second.pos.column)));
    }
    return {};
  }

  // Structs, globals, constants and functions share one namespace, so a struct and a function with
  // the same name clash. Each gets its GLSL name here, before any use can read it.
  Result<void> declare_module_names() {
    for (auto& s : m_.structs) {
      s->glsl_name = glsl_identifier(s->name);
      PENDRAVEL_TRY_VOID(declare(
          s->name, s->pos, {ModuleName::Kind::Struct, s.get(), nullptr, nullptr, nullptr, s->pos}));
    }
    for (auto& g : m_.globals) {
      g->glsl_name = glsl_identifier(g->name);
      PENDRAVEL_TRY_VOID(declare(
          g->name, g->pos, {ModuleName::Kind::Global, nullptr, g.get(), nullptr, nullptr, g->pos}));
    }
    for (auto& c : m_.consts) {
      c->glsl_name = glsl_identifier(c->name);
      PENDRAVEL_TRY_VOID(declare(
          c->name, c->pos, {ModuleName::Kind::Const, nullptr, nullptr, c.get(), nullptr, c->pos}));
    }
    for (auto& f : m_.functions) {
      f->glsl_name = glsl_identifier(f->name);
      PENDRAVEL_TRY_VOID(
          declare(f->name, f->pos,
                  {ModuleName::Kind::Function, nullptr, nullptr, nullptr, f.get(), f->pos}));
    }
    return {};
  }

  // struct_state_ holds 0 while a struct is unseen (operator[] creates that entry), 1 while it is
  // being resolved, and 2 once done. Meeting 1 again means the struct contains itself, directly or
  // through others, as with struct A { b: B } and struct B { a: A }. resolve_type also calls this,
  // so a struct may be used before its declaration. The reference into the std::map stays valid
  // while nested calls insert entries.
  Result<void> resolve_struct(StructDecl& s, SourcePos use) {
    int& state = struct_state_[&s];
    if (state == 2) return {};
    if (state == 1) return fail(error_at(use, fmt::format("struct '{}' contains itself", s.name)));
    // Checked before the guard raises the depth, so a chain of 64 nested structs is refused.
    PENDRAVEL_TRY_VOID(check_declaration_depth(use));
    DepthGuard guard(declaration_depth_);
    state = 1;
    std::set<std::string> seen;
    for (StructMember& member : s.members) {
      if (!seen.insert(member.name).second) {
        return fail(error_at(member.pos, fmt::format("struct '{}' has two members named '{}'",
                                                     s.name, member.name)));
      }
      member.glsl_name = glsl_identifier(member.name);
      member.type = PENDRAVEL_TRY(resolve_type(member.type_expr));
      // Textures and samplers are not constructible, so they cannot be members.
      if (!member.type.is_constructible()) {
        return fail(
            error_at(member.type_expr.pos,
                     fmt::format("a struct member cannot be of type {}", quoted(member.type))));
      }
      member.io = PENDRAVEL_TRY(parse_io_attributes(member.attributes));
    }
    // The sum saturates at 2^40, so many huge members cannot overflow before check_size, whose
    // limit is far lower, refuses the struct.
    std::uint64_t components = 0;
    for (const StructMember& member : s.members) {
      components = std::min(components + component_count(member.type), std::uint64_t{1} << 40);
    }
    s.components = components;
    PENDRAVEL_TRY_VOID(check_size(Type::struct_of(&s), s.pos));
    struct_state_[&s] = 2;
    return {};
  }

  // Collects the entry point attributes of a parameter, result or member. align and size are
  // refused as unsupported, and any other name as misplaced.
  Result<IoAttrs> parse_io_attributes(const std::vector<Attribute>& attributes) {
    IoAttrs io;
    for (const Attribute& a : attributes) {
      if (a.name == "location") {
        io.location = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
      } else if (a.name == "builtin") {
        io.builtin = PENDRAVEL_TRY(attribute_word(a, 0));
      } else if (a.name == "interpolate") {
        // The first word is the interpolation type and an optional second word is the sampling;
        // both are checked against the words WGSL allows.
        io.interpolate_type = PENDRAVEL_TRY(attribute_word(a, 0));
        if (io.interpolate_type != "perspective" && io.interpolate_type != "linear" &&
            io.interpolate_type != "flat") {
          return fail(
              error_at(a.pos, fmt::format("unknown interpolation type '{}'", io.interpolate_type)));
        }
        if (a.args.size() > 1) {
          io.interpolate_sampling = PENDRAVEL_TRY(attribute_word(a, 1));
          if (io.interpolate_sampling != "center" && io.interpolate_sampling != "centroid" &&
              io.interpolate_sampling != "sample") {
            return fail(error_at(a.pos, fmt::format("unknown interpolation sampling '{}'",
                                                    io.interpolate_sampling)));
          }
        }
      } else if (a.name == "invariant") {
        io.invariant = true;
      } else if (a.name == "align" || a.name == "size") {
        return fail(error_at(a.pos, fmt::format("attribute '@{}' is not supported", a.name)));
      } else {
        return fail(error_at(a.pos, fmt::format("attribute '@{}' is not allowed here", a.name)));
      }
    }
    // The error points at the first attribute in the list, not at the two attributes that clash.
    if (io.location >= 0 && !io.builtin.empty()) {
      return fail(error_at(attributes[0].pos, "@location and @builtin cannot both be given"));
    }
    return io;
  }

  // The argument is type-checked as an ordinary expression, so a constant works: @location(N) with
  // const N = 2 folds to 2. It must be a folded integer scalar from 0 to 65535.
  Result<std::int64_t> attribute_int(const Attribute& a) {
    if (a.args.size() != 1) {
      return fail(error_at(a.pos, fmt::format("attribute '@{}' takes one argument", a.name)));
    }
    Expr& arg = *a.args[0];
    PENDRAVEL_TRY_VOID(check_expr(arg));
    if (!arg.folded || !is_integer(arg.type.scalar) || !arg.type.is_scalar() || arg.int_value < 0 ||
        arg.int_value > 65535) {
      return fail(error_at(
          arg.pos, fmt::format("attribute '@{}' needs a small non-negative integer", a.name)));
    }
    return arg.int_value;
  }

  Result<std::string> attribute_word(const Attribute& a, std::size_t i) {
    // The argument is not type-checked; an identifier's name is taken as a word, such as position
    // in @builtin(position).
    if (a.args.size() <= i || a.args[i]->kind != Expr::Kind::Ident) {
      return fail(error_at(
          a.pos, fmt::format("attribute '@{}' needs a name as argument {}", a.name, i + 1)));
    }
    // At most two words are allowed, and @builtin needs exactly one.
    if (a.args.size() > 2 || (a.name == "builtin" && a.args.size() != 1)) {
      return fail(error_at(a.pos, fmt::format("attribute '@{}' has too many arguments", a.name)));
    }
    return a.args[i]->name;
  }

  // Turns a written type into a Type, recursing into template arguments. The checks run in this
  // order: scalars, refused f16 spellings, vecN<T>, vecN aliases, matrices, arrays, texture_2d,
  // sampler, other refused types, and last struct names from names_.
  Result<Type> resolve_type(TypeExpr& t) {
    auto no_template = [&]() -> Result<void> {
      if (!t.type_args.empty()) {
        return fail(error_at(t.pos, fmt::format("type '{}' takes no template arguments", t.name)));
      }
      return {};
    };
    auto scalar_arg = [&]() -> Result<Scalar> {
      if (t.type_args.size() != 1) {
        return fail(error_at(t.pos, fmt::format("type '{}' needs one template argument", t.name)));
      }
      Type inner = PENDRAVEL_TRY(resolve_type(t.type_args[0]));
      if (!inner.is_scalar()) {
        return fail(error_at(t.type_args[0].pos, fmt::format("'{}' needs a scalar type, found {}",
                                                             t.name, quoted(inner))));
      }
      return inner.scalar;
    };
    const std::string& n = t.name;
    if (n == "bool" || n == "i32" || n == "u32" || n == "f32") {
      PENDRAVEL_TRY_VOID(no_template());
      return Type::scalar_of(n == "bool"  ? Scalar::Bool
                             : n == "i32" ? Scalar::I32
                             : n == "u32" ? Scalar::U32
                                          : Scalar::F32);
    }
    // Picks out the f16 spellings by length and last letter, such as "vec3h" or "mat4x4h", so they
    // get a clear message rather than "unknown type".
    if (n == "f16" || (n.size() == 5 && n.starts_with("vec") && n[4] == 'h') ||
        (n.size() == 7 && n.starts_with("mat") && n[6] == 'h')) {
      return fail(error_at(t.pos, "f16 is not supported"));
    }
    // "vec3" has length 4 and '3' at index 3, so it builds a three-component vector of the
    // template scalar.
    if (n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') {
      Scalar s = PENDRAVEL_TRY(scalar_arg());
      return Type::vector_of(s, n[3] - '0');
    }
    if (n.size() == 5 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4' &&
        (n[4] == 'f' || n[4] == 'i' || n[4] == 'u')) {
      PENDRAVEL_TRY_VOID(no_template());
      return Type::vector_of(n[4] == 'f'   ? Scalar::F32
                             : n[4] == 'i' ? Scalar::I32
                                           : Scalar::U32,
                             n[3] - '0');
    }
    // Accepts "matCxR" with a template argument, or "matCxRf" without one. Columns come from index
    // 3 and rows from index 5, passed in that order, so mat3x2f has 3 columns of 2 rows.
    if ((n.size() == 6 || (n.size() == 7 && n[6] == 'f')) && n.starts_with("mat") && n[3] >= '2' &&
        n[3] <= '4' && n[4] == 'x' && n[5] >= '2' && n[5] <= '4') {
      if (n.size() == 7) {
        PENDRAVEL_TRY_VOID(no_template());
      } else {
        Scalar s = PENDRAVEL_TRY(scalar_arg());
        if (s != Scalar::F32) {
          return fail(error_at(t.pos, fmt::format("matrices must have f32 elements, found '{}'",
                                                  wgsl_name(Type::scalar_of(s)))));
        }
      }
      return Type::matrix_of(n[3] - '0', n[5] - '0');
    }
    // The element must be constructible. The size expression is required, folded, an integer
    // scalar, and from 1 to 65536.
    if (n == "array") {
      if (t.type_args.size() != 1) return fail(error_at(t.pos, "'array' needs an element type"));
      Type element = PENDRAVEL_TRY(resolve_type(t.type_args[0]));
      if (!element.is_constructible()) {
        return fail(
            error_at(t.type_args[0].pos, fmt::format("an array cannot hold {}", quoted(element))));
      }
      if (!t.size) return fail(error_at(t.pos, "runtime-sized arrays are not supported"));
      PENDRAVEL_TRY_VOID(check_expr(*t.size));
      if (!t.size->folded || !is_integer(t.size->type.scalar) || !t.size->type.is_scalar()) {
        return fail(error_at(t.size->pos, "an array size must be a constant integer"));
      }
      if (t.size->int_value < 1 || t.size->int_value > 65536) {
        return fail(
            error_at(t.size->pos, fmt::format("array size {} is out of range", t.size->int_value)));
      }
      Type array = Type::array_of(element, static_cast<int>(t.size->int_value));
      // The whole array is measured, so array<array<f32, 1000>, 1000>, with a million scalars, is
      // refused even though each size is in range.
      PENDRAVEL_TRY_VOID(check_size(array, t.pos));
      return array;
    }
    if (n == "texture_2d") {
      Scalar s = PENDRAVEL_TRY(scalar_arg());
      if (s == Scalar::Bool) return fail(error_at(t.pos, "a texture cannot hold bool"));
      return Type::texture_2d(s);
    }
    if (n == "sampler") {
      PENDRAVEL_TRY_VOID(no_template());
      return Type::sampler();
    }
    if (n.starts_with("texture_") || n == "sampler_comparison" || n == "atomic" || n == "ptr") {
      return fail(error_at(t.pos, fmt::format("type '{}' is not supported", n)));
    }
    // Resolving the struct here lets a member or variable name a struct declared later, and
    // catches a struct that contains itself.
    auto it = names_.find(n);
    if (it != names_.end() && it->second.kind == ModuleName::Kind::Struct) {
      PENDRAVEL_TRY_VOID(no_template());
      PENDRAVEL_TRY_VOID(resolve_struct(*it->second.struct_decl, t.pos));
      return Type::struct_of(it->second.struct_decl);
    }
    // A global, constant or function name used where a type is expected.
    if (it != names_.end()) return fail(error_at(t.pos, fmt::format("'{}' is not a type", n)));
    return fail(error_at(t.pos, fmt::format("unknown type '{}'", n)));
  }

  // The uniform address space lays data out as std140 does, except for matrices with two rows
  // and arrays of small elements, which GLSL's std140 would pad differently.
  // Every value is written out whole in GLSL (zero values, constructors), so its size is capped.
  static Result<void> check_size(const Type& t, SourcePos pos) {
    // Measured in scalars, the same count resolve_struct stores in StructDecl::components.
    constexpr std::uint64_t kMaxComponents = 65536;
    if (component_count(t) > kMaxComponents) {
      return fail(error_at(
          pos, fmt::format("{} is too large: more than {} scalars", quoted(t), kMaxComponents)));
    }
    return {};
  }

  // Recurses through arrays and struct members. It refuses bool scalars and vectors, matrices with
  // two rows, and arrays of scalars or two-component vectors. For example, array<vec2f, 4> is
  // refused and array<vec4f, 4> is accepted. A member's error points at that member.
  Result<void> check_uniform_layout(const Type& t, SourcePos pos) {
    if (t.scalar == Scalar::Bool && (t.is_scalar() || t.is_vector())) {
      return fail(error_at(pos, "bool cannot be used in a uniform buffer"));
    }
    if (t.is_matrix() && t.size == 2) {
      return fail(error_at(pos, fmt::format("{} in a uniform buffer is not supported", quoted(t))));
    }
    if (t.kind == Type::Kind::Array) {
      const Type& e = *t.element;
      if (e.is_scalar() || (e.is_vector() && e.size == 2)) {
        return fail(error_at(
            pos, fmt::format("{} in a uniform buffer needs 16-byte aligned elements", quoted(t))));
      }
      return check_uniform_layout(e, pos);
    }
    if (t.kind == Type::Kind::Struct) {
      for (const StructMember& member : t.decl->members) {
        PENDRAVEL_TRY_VOID(check_uniform_layout(member.type, member.pos));
      }
    }
    return {};
  }

  // A variable's address space decides its rules. An empty one is allowed only for textures and
  // samplers. Those and uniform buffers are resources and need @group and @binding. Private
  // variables take neither and are the only ones that may have an initializer.
  Result<void> check_global(GlobalVar& g) {
    if (!g.address_space.empty() && g.address_space != "uniform" && g.address_space != "private") {
      return fail(
          error_at(g.pos, fmt::format("address space '{}' is not supported", g.address_space)));
    }
    for (const Attribute& a : g.attributes) {
      if (a.name == "group") {
        g.group = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
      } else if (a.name == "binding") {
        g.binding = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
      } else {
        return fail(
            error_at(a.pos, fmt::format("attribute '@{}' is not allowed on a variable", a.name)));
      }
    }
    // The type may be left out only for a private variable with an initializer; it is then
    // inferred below.
    if (!g.type_expr) {
      if (g.address_space != "private" || !g.init) {
        return fail(error_at(g.pos, fmt::format("variable '{}' needs a type", g.name)));
      }
    } else {
      g.type = PENDRAVEL_TRY(resolve_type(*g.type_expr));
    }
    if (g.address_space.empty() && g.type.kind != Type::Kind::Texture2D &&
        g.type.kind != Type::Kind::Sampler) {
      return fail(error_at(
          g.pos,
          fmt::format("variable '{}' needs an address space, such as var<uniform> or var<private>",
                      g.name)));
    }
    // Textures, samplers and uniform buffers are bound from outside, so both numbers are required;
    // the values come from attribute_int, which defaults them to -1 when absent.
    bool resource = g.address_space.empty() || g.address_space == "uniform";
    if (resource && (g.group < 0 || g.binding < 0)) {
      return fail(error_at(g.pos, fmt::format("resource '{}' needs @group and @binding", g.name)));
    }
    if (!resource && (g.group >= 0 || g.binding >= 0)) {
      return fail(error_at(
          g.pos, fmt::format("variable '{}' in address space '{}' takes no @group or @binding",
                             g.name, g.address_space)));
    }
    if (g.address_space.empty()) {
      if (g.type.kind != Type::Kind::Texture2D && g.type.kind != Type::Kind::Sampler) {
        return fail(error_at(
            g.pos, fmt::format(
                       "variable '{}' needs an address space, such as var<uniform> or var<private>",
                       g.name)));
      }
    } else if (g.address_space == "uniform") {
      if (!g.type.is_constructible()) {
        return fail(error_at(g.type_expr->pos,
                             fmt::format("a uniform buffer cannot hold {}", quoted(g.type))));
      }
      PENDRAVEL_TRY_VOID(check_uniform_layout(g.type, g.type_expr->pos));
    } else if (g.address_space == "private") {
      if (g.init) {
        // The constants the initializer names are recorded on the global. The sink is reset before
        // any failure returns. fn_ is null here, so the initializer cannot name other globals or
        // call functions.
        const_sink_ = &g.consts_used;
        Result<void> init = check_expr(*g.init);
        const_sink_ = nullptr;
        PENDRAVEL_TRY_VOID(init);
        if (!g.type_expr) {
          // The inferred type is concretized, so an abstract int initializer gives the variable a
          // concrete type.
          g.type = g.init->type.concretized();
        } else if (!type_converts(g.init->type, g.type)) {
          return fail(
              error_at(g.init->pos, fmt::format("cannot initialize '{}' of type {} with {}", g.name,
                                                quoted(g.type), quoted(g.init->type))));
        }
      }
      if (!g.type.is_constructible()) {
        return fail(error_at(
            g.pos, fmt::format("a private variable cannot be of type {}", quoted(g.type))));
      }
    } else {
      return fail(
          error_at(g.pos, fmt::format("address space '{}' is not supported", g.address_space)));
    }
    if (g.init && g.address_space != "private") {
      return fail(
          error_at(g.init->pos, fmt::format("variable '{}' cannot have an initializer", g.name)));
    }
    return {};
  }

  // Called from run and whenever an expression names the constant, so constants may refer to later
  // ones. const_state_ works like struct_state_, and meeting state 1 again means a cycle such as
  // const a = b; const b = a;. scopes_, fn_ and const_sink_ are saved and cleared, so a constant
  // named inside a function sees no locals and records its uses on itself. The lambda lets them be
  // restored on every path.
  Result<void> check_module_const(ConstDecl& c) {
    int& state = const_state_[&c];
    if (state == 2) return {};
    if (state == 1)
      return fail(error_at(c.pos, fmt::format("constant '{}' depends on itself", c.name)));
    PENDRAVEL_TRY_VOID(check_declaration_depth(c.pos));
    DepthGuard guard(declaration_depth_);
    state = 1;
    std::vector<const ConstDecl*>* saved_sink = const_sink_;
    FnDecl* saved_fn = fn_;
    auto saved_scopes = std::move(scopes_);
    scopes_.clear();
    const_sink_ = &c.consts_used;
    fn_ = nullptr;
    Result<void> r = [&]() -> Result<void> {
      PENDRAVEL_TRY_VOID(check_expr(*c.init));
      // Without a declared type the constant keeps its initializer's type, abstract if it is
      // abstract. With one, the declared type replaces it once the initializer converts, and the
      // folded value must fit that type.
      c.type = c.init->type;
      if (c.type_expr) {
        Type declared = PENDRAVEL_TRY(resolve_type(*c.type_expr));
        if (!type_converts(c.type, declared)) {
          return fail(error_at(c.init->pos, fmt::format("cannot initialize '{}' of type {} with {}",
                                                        c.name, quoted(declared), quoted(c.type))));
        }
        c.type = declared;
        PENDRAVEL_TRY_VOID(check_folded_fits(*c.init, declared));
      }
      if (!c.type.is_constructible()) {
        return fail(
            error_at(c.pos, fmt::format("a constant cannot be of type {}", quoted(c.type))));
      }
      return {};
    }();
    const_sink_ = saved_sink;
    fn_ = saved_fn;
    scopes_ = std::move(saved_scopes);
    PENDRAVEL_TRY_VOID(r);
    // Set only on success; after a failure the whole check stops, so state 1 is never read again.
    state = 2;
    return {};
  }

  // ---------------------------------------------------------------- functions
  Result<void> check_signature(FnDecl& f) {
    for (const Attribute& a : f.attributes) {
      if (a.name == "vertex" || a.name == "fragment") {
        // A second @vertex or @fragment, or one given arguments, is misplaced.
        if (f.stage != FnDecl::Stage::None || !a.args.empty()) {
          return fail(error_at(a.pos, fmt::format("misplaced attribute '@{}'", a.name)));
        }
        f.stage = a.name == "vertex" ? FnDecl::Stage::Vertex : FnDecl::Stage::Fragment;
      } else if (a.name == "compute") {
        return fail(error_at(a.pos, "compute shaders are not supported"));
      } else if (a.name == "must_use") {
        // Only a diagnostic in WGSL; nothing to translate.
      } else {
        return fail(
            error_at(a.pos, fmt::format("attribute '@{}' is not allowed on a function", a.name)));
      }
    }
    std::set<std::string> seen;
    for (Param& p : f.params) {
      if (!seen.insert(p.name).second) {
        return fail(error_at(p.pos, fmt::format("parameter '{}' is declared twice", p.name)));
      }
      p.glsl_name = glsl_identifier(p.name);
      p.type = PENDRAVEL_TRY(resolve_type(p.type_expr));
      // Parameters, unlike members or results, may also be textures or samplers, which are passed
      // to helper functions.
      if (!p.type.is_constructible() && p.type.kind != Type::Kind::Texture2D &&
          p.type.kind != Type::Kind::Sampler) {
        return fail(error_at(p.type_expr.pos,
                             fmt::format("a parameter cannot be of type {}", quoted(p.type))));
      }
      p.io = PENDRAVEL_TRY(parse_io_attributes(p.attributes));
    }
    if (f.return_type_expr) {
      f.return_type = PENDRAVEL_TRY(resolve_type(*f.return_type_expr));
      if (!f.return_type.is_constructible()) {
        return fail(error_at(f.return_type_expr->pos,
                             fmt::format("a function cannot return {}", quoted(f.return_type))));
      }
    }
    // Parsed even when the function has no return type.
    f.return_io = PENDRAVEL_TRY(parse_io_attributes(f.return_attributes));
    if (f.stage == FnDecl::Stage::None) {
      for (const Param& p : f.params) {
        // An ordinary function may carry no interface attributes on its parameters, including
        // @interpolate or @invariant alone.
        if (p.io.present() || !p.io.interpolate_type.empty() || p.io.invariant) {
          return fail(error_at(p.pos, "only entry point parameters take @location or @builtin"));
        }
      }
      if (f.return_io.present()) {
        // present() holds only when some attribute set a location or builtin, so element 0 exists.
        return fail(error_at(f.return_attributes[0].pos,
                             "only entry point results take @location or @builtin"));
      }
    } else {
      PENDRAVEL_TRY_VOID(check_entry_interface(f));
    }
    return {};
  }

  // Checks one input or output. A @location value must be a concrete numeric scalar or vector and
  // unique within its direction's set. A built-in must appear in the table for this stage and
  // direction with exactly the listed type. has_position records a position output.
  Result<void> check_io(const IoAttrs& io, const Type& type, SourcePos pos, FnDecl::Stage stage,
                        bool input, std::set<int>& locations, bool& has_position) {
    bool vertex = stage == FnDecl::Stage::Vertex;
    if (io.location >= 0) {
      if (!type.is_numeric_scalar_or_vector() || is_abstract(type.scalar)) {
        return fail(error_at(pos, fmt::format("@location cannot be used for {}", quoted(type))));
      }
      if (!locations.insert(io.location).second) {
        return fail(error_at(pos, fmt::format("location {} is used twice", io.location)));
      }
      return {};
    }
    if (io.builtin.empty()) {
      return fail(error_at(pos, "entry point inputs and outputs need @location or @builtin"));
    }
    struct Allowed {
      const char* name;
      bool vertex;
      bool input;
      Type type;
    };
    // position appears twice: once as a vertex output and once as a fragment input.
    const Allowed allowed[] = {
        {"vertex_index", true, true, Type::scalar_of(Scalar::U32)},
        {"instance_index", true, true, Type::scalar_of(Scalar::U32)},
        {"position", true, false, Type::vector_of(Scalar::F32, 4)},
        {"position", false, true, Type::vector_of(Scalar::F32, 4)},
        {"front_facing", false, true, Type::scalar_of(Scalar::Bool)},
        {"frag_depth", false, false, Type::scalar_of(Scalar::F32)},
    };
    for (const Allowed& a : allowed) {
      if (io.builtin == a.name && a.vertex == vertex && a.input == input) {
        if (!(type == a.type)) {
          return fail(error_at(pos, fmt::format("@builtin({}) must be {}, found {}", io.builtin,
                                                quoted(a.type), quoted(type))));
        }
        if (io.builtin == "position") has_position = true;
        return {};
      }
    }
    return fail(
        error_at(pos, fmt::format("@builtin({}) is not supported as a {} shader {}", io.builtin,
                                  vertex ? "vertex" : "fragment", input ? "input" : "output")));
  }

  // Each parameter either carries attributes itself or is a struct whose members each do, and the
  // result follows the same rule. Inputs and outputs keep separate location sets, so location 0
  // may be used on both sides. Inputs pass the throwaway unused, so only outputs can satisfy the
  // position rule.
  Result<void> check_entry_interface(FnDecl& f) {
    std::set<int> in_locations;
    std::set<int> out_locations;
    bool unused = false;
    bool has_position = false;
    for (Param& p : f.params) {
      if (p.io.present()) {
        PENDRAVEL_TRY_VOID(check_io(p.io, p.type, p.pos, f.stage, true, in_locations, unused));
      } else if (p.type.kind == Type::Kind::Struct) {
        for (const StructMember& m : p.type.decl->members) {
          PENDRAVEL_TRY_VOID(check_io(m.io, m.type, m.pos, f.stage, true, in_locations, unused));
        }
      } else {
        return fail(error_at(
            p.pos, fmt::format("parameter '{}' of entry point '{}' needs @location or @builtin",
                               p.name, f.name)));
      }
    }
    if (f.return_io.present()) {
      PENDRAVEL_TRY_VOID(check_io(f.return_io, f.return_type, f.return_type_expr->pos, f.stage,
                                  false, out_locations, has_position));
    } else if (f.return_type.kind == Type::Kind::Struct) {
      for (const StructMember& m : f.return_type.decl->members) {
        PENDRAVEL_TRY_VOID(
            check_io(m.io, m.type, m.pos, f.stage, false, out_locations, has_position));
      }
    } else if (!f.return_type.is_void()) {
      return fail(error_at(
          f.return_type_expr->pos,
          fmt::format("the result of entry point '{}' needs @location or @builtin", f.name)));
    }
    // A vertex shader must write a position, either as its result or in a member of its result
    // struct.
    if (f.stage == FnDecl::Stage::Vertex && !has_position) {
      return fail(error_at(
          f.pos, fmt::format("vertex entry point '{}' must return @builtin(position)", f.name)));
    }
    return {};
  }

  // Parameters fill the outermost scope, and the body's statements go into that same scope. A
  // local therefore cannot reuse a parameter's name, since declare_local looks only at the
  // innermost scope. fn_ and const_sink_ are cleared only on success, because a failure ends the
  // check.
  Result<void> check_body(FnDecl& f) {
    fn_ = &f;
    const_sink_ = &f.consts_used;
    scopes_.clear();
    scopes_.emplace_back();
    for (Param& p : f.params) {
      Binding b;
      b.kind = Binding::Kind::Param;
      b.type = p.type;
      b.glsl_name = p.glsl_name;
      scopes_.back().emplace(p.name, b);
    }
    PENDRAVEL_TRY_VOID(check_statements(f.body, /*new_scope=*/false));
    if (!f.return_type.is_void() && !always_returns(f.body)) {
      return fail(
          error_at(f.pos, fmt::format("function '{}' must end with a return statement", f.name)));
    }
    fn_ = nullptr;
    const_sink_ = nullptr;
    return {};
  }

  // Looks only at the last statement. A return, discard or loop counts as ending the function; an
  // if counts only when both branches end it. For example, if c { return 1; } return 0; ends with
  // a return, but an if without an else does not.
  static bool always_returns(const std::vector<StmtPtr>& body) {
    if (body.empty()) return false;
    const Stmt& last = *body.back();
    switch (last.kind) {
      case Stmt::Kind::Return:
      case Stmt::Kind::Discard:
      case Stmt::Kind::Loop:
        return true;
      case Stmt::Kind::Block:
        return always_returns(last.body);
      case Stmt::Kind::If:
        return last.has_else && always_returns(last.body) && always_returns(last.else_body);
      default:
        return false;
    }
  }

  // A depth-first walk over the called lists. state is 1 while a function is on the path and 2
  // once finished; reaching a 1 again means a cycle, direct or through other functions. The depth
  // limit is checked before the cycle test and caps call chains at 64.
  Result<void> check_recursion() {
    std::map<const FnDecl*, int> state;
    int depth = 0;
    std::function<Result<void>(const FnDecl*)> visit = [&](const FnDecl* f) -> Result<void> {
      int& s = state[f];
      if (s == 2) return {};
      PENDRAVEL_TRY_VOID(check_declaration_depth(f->pos, depth));
      DepthGuard guard(depth);
      if (s == 1)
        return fail(error_at(
            f->pos,
            fmt::format("function '{}' is recursive; WGSL does not allow recursion", f->name)));
      s = 1;
      for (const FnDecl* g : f->called) PENDRAVEL_TRY_VOID(visit(g));
      state[f] = 2;
      return {};
    };
    for (auto& f : m_.functions) PENDRAVEL_TRY_VOID(visit(f.get()));
    return {};
  }

  // ---------------------------------------------------------------- statements
  Result<void> declare_local(const std::string& name, SourcePos pos, Binding b) {
    if (name == "_") return fail(error_at(pos, "'_' cannot be declared"));
    if (is_predeclared(name)) {
      return fail(error_at(
          pos, fmt::format("redeclaring the predeclared name '{}' is not supported", name)));
    }
    auto [it, inserted] = scopes_.back().emplace(name, std::move(b));
    if (!inserted)
      return fail(error_at(pos, fmt::format("'{}' is already declared in this scope", name)));
    return {};
  }

  Result<void> check_statements(std::vector<StmtPtr>& body, bool new_scope) {
    // The scope is popped on the failure path as well, so the stack stays balanced for the caller.
    if (new_scope) scopes_.emplace_back();
    for (StmtPtr& s : body) {
      Result<void> r = check_statement(*s);
      if (!r) {
        if (new_scope) scopes_.pop_back();
        return r;
      }
    }
    if (new_scope) scopes_.pop_back();
    return {};
  }

  Result<void> expect_bool(const Expr& e, std::string_view what) {
    // Needs exactly a bool scalar; a bool vector is refused.
    if (!(e.type == Type::scalar_of(Scalar::Bool))) {
      return fail(error_at(e.pos, fmt::format("{} must be bool, found {}", what, quoted(e.type))));
    }
    return {};
  }

  // The declared type is resolved before the initializer is checked. Without a type, a const keeps
  // its possibly abstract type, so const x = 1 stays AbstractInt and can still fold into an f32
  // context. A let or var is concretized instead. The folded initializer must fit the type that
  // results.
  Result<void> check_declaration(Stmt& s) {
    Type declared;
    if (s.type) declared = PENDRAVEL_TRY(resolve_type(*s.type));
    if (s.expr) {
      PENDRAVEL_TRY_VOID(check_expr(*s.expr));
      if (s.expr->type.is_void()) return fail(error_at(s.expr->pos, "the expression has no value"));
    }
    if (s.type) {
      if (s.expr && !type_converts(s.expr->type, declared)) {
        return fail(
            error_at(s.expr->pos, fmt::format("cannot initialize '{}' of type {} with {}", s.name,
                                              quoted(declared), quoted(s.expr->type))));
      }
      if (s.expr) PENDRAVEL_TRY_VOID(check_folded_fits(*s.expr, declared));
      s.decl_type = declared;
    } else if (!s.expr) {
      return fail(
          error_at(s.pos, fmt::format("variable '{}' needs a type or an initializer", s.name)));
    } else {
      s.decl_type = s.kind == Stmt::Kind::Const ? s.expr->type : s.expr->type.concretized();
    }
    if (!s.decl_type.is_constructible()) {
      return fail(
          error_at(s.pos, fmt::format("'{}' cannot be of type {}", s.name, quoted(s.decl_type))));
    }
    // Checked here because the concrete type is known only after concretizing; a const keeps the
    // abstract value unchecked.
    if (s.expr && !s.type && s.kind != Stmt::Kind::Const) {
      PENDRAVEL_TRY_VOID(check_folded_fits(*s.expr, s.decl_type));
    }
    s.glsl_name = glsl_identifier(s.name);
    Binding b;
    b.kind = s.kind == Stmt::Kind::Let   ? Binding::Kind::Let
             : s.kind == Stmt::Kind::Var ? Binding::Kind::Var
                                         : Binding::Kind::Const;
    b.type = s.decl_type;
    b.glsl_name = s.glsl_name;
    // A local const keeps its initializer, so check_ident can copy its folded value at each use.
    if (s.kind == Stmt::Kind::Const) b.const_init = s.expr.get();
    return declare_local(s.name, s.pos, std::move(b));
  }

  // Whether the expression names memory that may be written, as WGSL's references do.
  Result<void> check_assignable(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Ident:
        // Writable: local vars and private globals. Lets, parameters, consts, uniform buffers and
        // textures are not.
        if (e.binding.kind == Binding::Kind::Var) return {};
        if (e.binding.kind == Binding::Kind::Global &&
            e.binding.global->address_space == "private") {
          return {};
        }
        return fail(
            error_at(e.pos, fmt::format("cannot assign to '{}': it is not a variable", e.name)));
      case Expr::Kind::Member:
        // A single component such as v.x can be written, but v.xy cannot. Struct members and
        // indexed elements are writable when their base is.
        if (e.args[0]->type.is_vector() && e.name.size() > 1) {
          return fail(error_at(e.pos, "cannot assign to a swizzle of several components"));
        }
        return check_assignable(*e.args[0]);
      case Expr::Kind::Index:
        return check_assignable(*e.args[0]);
      default:
        return fail(error_at(e.pos, "cannot assign to this expression"));
    }
  }

  Result<void> check_statement(Stmt& s) {
    switch (s.kind) {
      case Stmt::Kind::Block:
        return check_statements(s.body, true);
      case Stmt::Kind::Let:
      case Stmt::Kind::Var:
      case Stmt::Kind::Const:
        return check_declaration(s);
      case Stmt::Kind::Assign: {
        // The left-hand side is typed and checked for writability before the value, so a bad
        // target is reported first.
        PENDRAVEL_TRY_VOID(check_expr(*s.lhs));
        PENDRAVEL_TRY_VOID(check_assignable(*s.lhs));
        PENDRAVEL_TRY_VOID(check_expr(*s.expr));
        s.decl_type = s.lhs->type;
        // For a plain assignment the value only has to convert to the target and its folded value
        // has to fit.
        if (s.name == "=") {
          if (!type_converts(s.expr->type, s.decl_type)) {
            return fail(error_at(
                s.expr->pos,
                fmt::format("cannot assign {} to {}", quoted(s.expr->type), quoted(s.decl_type))));
          }
          return check_folded_fits(*s.expr, s.decl_type);
        }
        // The binary operator comes from dropping the trailing '=': "+=" gives "+" and "<<=" gives
        // "<<".
        std::string op = s.name.substr(0, s.name.size() - 1);
        auto [type, operand] =
            PENDRAVEL_TRY(binary_operator_type(op, s.decl_type, s.expr->type, s.pos));
        // The operator's result must be the target's own type. For f: f32, f *= vec3f gives vec3f
        // and is refused, while v: vec3f with v *= 2.0 is accepted.
        if (!(type == s.decl_type)) {
          return fail(error_at(
              s.pos, fmt::format("'{}' of {} and {} gives {}, not {}", s.name, quoted(s.decl_type),
                                 quoted(s.expr->type), quoted(type), quoted(s.decl_type))));
        }
        s.operand_scalar = operand;
        return {};
      }
      case Stmt::Kind::Increment:
      case Stmt::Kind::Decrement:
        PENDRAVEL_TRY_VOID(check_expr(*s.lhs));
        PENDRAVEL_TRY_VOID(check_assignable(*s.lhs));
        // ++ and -- apply only to integer scalars.
        if (!s.lhs->type.is_scalar() || !is_integer(s.lhs->type.scalar)) {
          return fail(error_at(s.pos, fmt::format("'{}' needs an integer variable, found {}",
                                                  s.kind == Stmt::Kind::Increment ? "++" : "--",
                                                  quoted(s.lhs->type))));
        }
        return {};
      case Stmt::Kind::Call:
        // A call statement may call a function that returns nothing. check_expr reads and clears
        // the flag at entry, so only this outermost call gets the exemption.
        allow_void_ = true;
        return check_expr(*s.expr);
      case Stmt::Kind::Phony:
        PENDRAVEL_TRY_VOID(check_expr(*s.expr));
        // The phony assignment _ = e needs a value to discard.
        if (s.expr->type.is_void())
          return fail(error_at(s.expr->pos, "the expression has no value"));
        return {};
      case Stmt::Kind::If:
        PENDRAVEL_TRY_VOID(check_expr(*s.expr));
        PENDRAVEL_TRY_VOID(expect_bool(*s.expr, "an if condition"));
        PENDRAVEL_TRY_VOID(check_statements(s.body, true));
        return check_statements(s.else_body, true);
      case Stmt::Kind::For: {
        // One scope wraps the whole for statement, so the init's variable is visible in the
        // condition, the update and the body, and ends with the loop.
        scopes_.emplace_back();
        Result<void> r = [&]() -> Result<void> {
          if (s.init) PENDRAVEL_TRY_VOID(check_statement(*s.init));
          if (s.expr) {
            PENDRAVEL_TRY_VOID(check_expr(*s.expr));
            PENDRAVEL_TRY_VOID(expect_bool(*s.expr, "a for condition"));
          }
          if (s.update) PENDRAVEL_TRY_VOID(check_statement(*s.update));
          // GLSL gives a for loop's body no scope of its own apart from the loop variable's.
          if (s.init && !s.init->name.empty() && s.init->kind != Stmt::Kind::Assign) {
            for (const StmtPtr& inner : s.body) {
              bool declares = inner->kind == Stmt::Kind::Let || inner->kind == Stmt::Kind::Var ||
                              inner->kind == Stmt::Kind::Const;
              if (declares && inner->name == s.init->name) {
                return fail(error_at(
                    inner->pos,
                    fmt::format(
                        "redeclaring the loop variable '{}' in the loop body is not supported",
                        inner->name)));
              }
            }
          }
          // The depth is lowered before the result is returned, whether the body succeeded or not,
          // so break and continue are judged only by enclosing loops.
          ++loop_depth_;
          Result<void> body = check_statements(s.body, true);
          --loop_depth_;
          return body;
        }();
        scopes_.pop_back();
        return r;
      }
      case Stmt::Kind::While: {
        PENDRAVEL_TRY_VOID(check_expr(*s.expr));
        PENDRAVEL_TRY_VOID(expect_bool(*s.expr, "a while condition"));
        ++loop_depth_;
        Result<void> body = check_statements(s.body, true);
        --loop_depth_;
        return body;
      }
      case Stmt::Kind::Loop: {
        ++loop_depth_;
        Result<void> body = check_statements(s.body, true);
        --loop_depth_;
        return body;
      }
      case Stmt::Kind::Break:
      case Stmt::Kind::Continue:
        if (loop_depth_ == 0) {
          return fail(
              error_at(s.pos, fmt::format("'{}' outside a loop",
                                          s.kind == Stmt::Kind::Break ? "break" : "continue")));
        }
        return {};
      case Stmt::Kind::Return:
        if (s.expr) {
          PENDRAVEL_TRY_VOID(check_expr(*s.expr));
          // fn_ is always set here, since statements are checked only inside a function body.
          if (fn_->return_type.is_void()) {
            return fail(
                error_at(s.expr->pos, fmt::format("function '{}' returns no value", fn_->name)));
          }
          if (!type_converts(s.expr->type, fn_->return_type)) {
            return fail(
                error_at(s.expr->pos, fmt::format("function '{}' returns {}, found {}", fn_->name,
                                                  quoted(fn_->return_type), quoted(s.expr->type))));
          }
          return check_folded_fits(*s.expr, fn_->return_type);
        }
        if (!fn_->return_type.is_void()) {
          return fail(error_at(s.pos, fmt::format("function '{}' must return {}", fn_->name,
                                                  quoted(fn_->return_type))));
        }
        return {};
      case Stmt::Kind::Discard:
        return {};
    }
    return {};
  }

  // ---------------------------------------------------------------- expressions
  const Binding* lookup_local(std::string_view name) const {
    // The innermost scope is searched first, so inner declarations shadow outer ones. check_ident
    // falls back to module names only when no local matches.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return &found->second;
    }
    return nullptr;
  }

  Result<void> check_expr(Expr& e) {
    // Clearing the flag first means arguments and operands never inherit it, so void is refused
    // anywhere except as a call statement.
    bool allow_void = allow_void_;
    allow_void_ = false;
    switch (e.kind) {
      case Expr::Kind::IntLit:
        e.folded = true;
        // Only suffixed literals are range-checked here. An unsuffixed one stays AbstractInt, and
        // check_folded_fits checks it once it meets a concrete type.
        if (e.suffix == 'i' || e.suffix == 'u') {
          e.type = Type::scalar_of(e.suffix == 'i' ? Scalar::I32 : Scalar::U32);
          if (!fits(e.int_value, e.type.scalar)) {
            return fail(error_at(
                e.pos, fmt::format("value {} does not fit in {}", e.int_value, quoted(e.type))));
          }
        } else {
          e.type = Type::scalar_of(Scalar::AbstractInt);
        }
        return {};
      case Expr::Kind::FloatLit:
        e.folded = true;
        e.type = Type::scalar_of(e.suffix == 'f' ? Scalar::F32 : Scalar::AbstractFloat);
        // The value is narrowed to float, so 1e39f, which is beyond the largest f32, becomes
        // infinite and is refused.
        if (e.suffix == 'f' && !std::isfinite(static_cast<float>(e.float_value))) {
          return fail(error_at(e.pos, "value does not fit in 'f32'"));
        }
        return {};
      case Expr::Kind::BoolLit:
        e.type = Type::scalar_of(Scalar::Bool);
        return {};
      case Expr::Kind::Ident:
        return check_ident(e);
      case Expr::Kind::Member:
        return check_member(e);
      case Expr::Kind::Index:
        return check_index(e);
      case Expr::Kind::Unary:
        return check_unary(e);
      case Expr::Kind::Binary: {
        PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
        PENDRAVEL_TRY_VOID(check_expr(*e.args[1]));
        // Both operands are typed first. The operator, spelled in name, then gives the result type
        // and the scalar that abstract operands take. fold_binary computes the value when the
        // operands are folded.
        auto [type, operand] =
            PENDRAVEL_TRY(binary_operator_type(e.name, e.args[0]->type, e.args[1]->type, e.pos));
        e.type = type;
        e.operand_scalar = operand;
        return fold_binary(e);
      }
      case Expr::Kind::Call: {
        PENDRAVEL_TRY_VOID(check_call(e));
        // Void is checked only after the call is typed, because the return type is not known until
        // check_call resolves the callee.
        if (e.type.is_void() && !allow_void) {
          return fail(error_at(e.pos, fmt::format("'{}' returns no value", e.name)));
        }
        return {};
      }
    }
    return {};
  }

  Result<void> check_ident(Expr& e) {
    if (e.name == "_") return fail(error_at(e.pos, "'_' is not a value"));
    if (const Binding* b = lookup_local(e.name)) {
      e.binding = *b;
      e.type = b->type;
      // A local const carries its initializer's folded value, so c + 1 can fold.
      if (b->kind == Binding::Kind::Const) copy_folded(e, *b->const_init);
      return {};
    }
    auto it = names_.find(e.name);
    if (it == names_.end()) {
      if (is_builtin_function(e.name)) {
        return fail(error_at(e.pos, fmt::format("built-in function '{}' must be called", e.name)));
      }
      return fail(error_at(e.pos, fmt::format("unknown identifier '{}'", e.name)));
    }
    const ModuleName& n = it->second;
    switch (n.kind) {
      case ModuleName::Kind::Global:
        // fn_ is null while a constant expression is checked, such as a module constant or a
        // private global's initializer, and globals cannot appear there.
        if (!fn_) {
          return fail(error_at(
              e.pos, fmt::format("variable '{}' cannot be used in a constant expression", e.name)));
        }
        e.binding.kind = Binding::Kind::Global;
        e.binding.global = n.global;
        e.binding.type = n.global->type;
        e.binding.glsl_name = n.global->glsl_name;
        e.type = n.global->type;
        add_unique<GlobalVar>(fn_->globals_used, n.global);
        return {};
      case ModuleName::Kind::Const:
        // Checked on demand, so it works even if the constant is declared later. The use is
        // recorded on whichever function, global or constant is being checked.
        PENDRAVEL_TRY_VOID(check_module_const(*n.constant));
        e.binding.kind = Binding::Kind::ModuleConst;
        e.binding.const_init = n.constant->init.get();
        e.binding.type = n.constant->type;
        e.binding.glsl_name = n.constant->glsl_name;
        e.type = n.constant->type;
        copy_folded(e, *n.constant->init);
        if (const_sink_) add_unique<ConstDecl>(*const_sink_, n.constant);
        return {};
      case ModuleName::Kind::Struct:
        return fail(error_at(e.pos, fmt::format("type '{}' is not a value", e.name)));
      case ModuleName::Kind::Function:
        return fail(error_at(e.pos, fmt::format("function '{}' must be called", e.name)));
    }
    return {};
  }

  static void copy_folded(Expr& e, const Expr& init) {
    // The value is copied only for a scalar whose type matches the initializer's. For const c: f32
    // = 1, the initializer is AbstractInt while c is f32, so uses of c are not folded. Vectors are
    // never folded.
    if (init.folded && e.type.is_scalar() && e.type.scalar == init.type.scalar) {
      e.folded = true;
      e.int_value = init.int_value;
      e.float_value = init.float_value;
    }
  }

  Result<void> check_member(Expr& e) {
    PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
    const Type& base = e.args[0]->type;
    if (base.kind == Type::Kind::Struct) {
      // Members are matched by exact name, and the member's resolved type becomes the expression's
      // type.
      for (const StructMember& m : base.decl->members) {
        if (m.name == e.name) {
          e.type = m.type;
          return {};
        }
      }
      return fail(
          error_at(e.pos, fmt::format("struct '{}' has no member '{}'", base.decl->name, e.name)));
    }
    if (base.is_vector()) {
      if (e.name.empty() || e.name.size() > 4) {
        return fail(error_at(e.pos, fmt::format("invalid swizzle '{}'", e.name)));
      }
      // All letters must come from one set. "xg" fails both sets and gets "invalid swizzle".
      const std::string_view sets[] = {"xyzw", "rgba"};
      for (std::string_view set : sets) {
        bool all = true;
        for (char c : e.name) {
          std::size_t i = set.find(c);
          if (i == std::string_view::npos) {
            all = false;
            break;
          }
          // A letter past the vector's size fails at once: "z" on a vec2 is index 2 of "xyzw",
          // which is not less than 2.
          if (static_cast<int>(i) >= base.size) {
            return fail(error_at(
                e.pos, fmt::format("swizzle '{}' is out of range for {}", e.name, quoted(base))));
          }
        }
        if (all) {
          e.type = e.name.size() == 1
                       ? Type::scalar_of(base.scalar)
                       : Type::vector_of(base.scalar, static_cast<int>(e.name.size()));
          return {};
        }
      }
      return fail(error_at(e.pos, fmt::format("invalid swizzle '{}'", e.name)));
    }
    return fail(error_at(e.pos, fmt::format("{} has no member '{}'", quoted(base), e.name)));
  }

  Result<void> check_index(Expr& e) {
    PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
    PENDRAVEL_TRY_VOID(check_expr(*e.args[1]));
    const Type& base = e.args[0]->type;
    const Expr& index = *e.args[1];
    if (!index.type.is_scalar() || !is_integer(index.type.scalar)) {
      return fail(error_at(
          index.pos, fmt::format("an index must be i32 or u32, found {}", quoted(index.type))));
    }
    // The bound is the array length, the vector size, or a matrix's column count, since indexing a
    // matrix gives a column vector whose length is the row count.
    int count = 0;
    if (base.kind == Type::Kind::Array) {
      e.type = *base.element;
      count = base.size;
    } else if (base.is_vector()) {
      e.type = Type::scalar_of(base.scalar);
      count = base.size;
    } else if (base.is_matrix()) {
      e.type = Type::vector_of(base.scalar, base.size);
      count = base.columns;
    } else {
      return fail(error_at(e.pos, fmt::format("{} cannot be indexed", quoted(base))));
    }
    // An abstract index is given its concrete default scalar.
    e.operand_scalar = concrete_default(index.type.scalar);
    // Only a folded index is bounds-checked here; v[3] on a vec3f fails, while a variable index is
    // not checked.
    if (index.folded && (index.int_value < 0 || index.int_value >= count)) {
      return fail(error_at(index.pos, fmt::format("index {} is out of bounds for {}",
                                                  index.int_value, quoted(base))));
    }
    return {};
  }

  Result<void> check_unary(Expr& e) {
    PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
    return unary_operator(e);
  }

  // ---------------------------------------------------------------- calls
  Result<void> check_args(Expr& e) {
    // Every argument is typed before the callee is resolved, because the constructor, overload and
    // conversion checks all need argument types.
    for (ExprPtr& arg : e.args) {
      PENDRAVEL_TRY_VOID(check_expr(*arg));
      if (arg->type.is_void()) return fail(error_at(arg->pos, "the expression has no value"));
    }
    return {};
  }

  // Returns the constructed type when the call names a type (f32, vec4<f32>, vec3, S, ...);
  // `partial` says the element type is left for the arguments to infer.
  Result<std::optional<Type>> callee_as_type(Expr& e, bool& partial) {
    partial = false;
    if (e.callee_type) {
      // bitcast<T>(x) is not a constructor; returning no type sends the call to check_bitcast.
      if (e.callee_type->name == "bitcast") return std::optional<Type>{};
      return std::optional<Type>{PENDRAVEL_TRY(resolve_type(*e.callee_type))};
    }
    const std::string& n = e.name;
    // vec3(...), mat2x2(...) and array(...) without a template give only the shape. partial tells
    // check_constructor to work out the element type from the arguments.
    if ((n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') ||
        (n.size() == 6 && n.starts_with("mat") && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' &&
         n[5] >= '2' && n[5] <= '4') ||
        n == "array") {
      partial = true;
      if (n == "array") return std::optional<Type>{Type::array_of(Type::scalar_of(Scalar::F32), 0)};
      if (n[0] == 'v') return std::optional<Type>{Type::vector_of(Scalar::AbstractInt, n[3] - '0')};
      return std::optional<Type>{Type::matrix_of(n[3] - '0', n[5] - '0')};
    }
    // The f16 names are listed so that resolve_type reports "f16 is not supported" instead of the
    // call being taken for an unknown function.
    static const std::set<std::string, std::less<>> simple = {
        "bool",    "i32",     "u32",     "f32",     "f16",     "vec2f",   "vec3f",
        "vec4f",   "vec2i",   "vec3i",   "vec4i",   "vec2u",   "vec3u",   "vec4u",
        "vec2h",   "vec3h",   "vec4h",   "mat2x2f", "mat2x3f", "mat2x4f", "mat3x2f",
        "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f", "mat4x4f", "sampler"};
    auto it = names_.find(n);
    // A struct name used as a callee constructs that struct.
    if (simple.count(n) > 0 ||
        (it != names_.end() && it->second.kind == ModuleName::Kind::Struct)) {
      TypeExpr t;
      t.pos = e.pos;
      t.name = n;
      return std::optional<Type>{PENDRAVEL_TRY(resolve_type(t))};
    }
    return std::optional<Type>{};
  }

  // The callee is resolved in this order: a local name is refused unless the call has a template,
  // then type constructors, bitcast, functions of the module, and last built-ins.
  Result<void> check_call(Expr& e) {
    if (const Binding* b = lookup_local(e.name); b && !e.callee_type) {
      return fail(error_at(e.pos, fmt::format("'{}' is not a function", e.name)));
    }
    PENDRAVEL_TRY_VOID(check_args(e));
    bool partial = false;
    std::optional<Type> ctor = PENDRAVEL_TRY(callee_as_type(e, partial));
    if (ctor) {
      e.callee = Expr::Callee::TypeCtor;
      return check_constructor(e, *ctor, partial);
    }
    if (e.callee_type) return check_bitcast(e);
    auto it = names_.find(e.name);
    if (it != names_.end() && it->second.kind == ModuleName::Kind::Function) {
      FnDecl& f = *it->second.function;
      // No function can be called in a constant expression, so constants and private initializers
      // cannot call one.
      if (!fn_)
        return fail(error_at(
            e.pos, fmt::format("function '{}' cannot be called in a constant expression", e.name)));
      if (f.stage != FnDecl::Stage::None) {
        return fail(error_at(e.pos, fmt::format("entry point '{}' cannot be called", e.name)));
      }
      if (e.args.size() != f.params.size()) {
        return fail(error_at(e.pos, fmt::format("function '{}' takes {} arguments, found {}",
                                                e.name, f.params.size(), e.args.size())));
      }
      // Each argument must convert to its parameter, and a folded argument must fit, so passing
      // 5000000000 to an i32 parameter is refused by check_folded_fits.
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        if (!type_converts(e.args[i]->type, f.params[i].type)) {
          return fail(error_at(
              e.args[i]->pos, fmt::format("argument {} of '{}' must be {}, found {}", i + 1, e.name,
                                          quoted(f.params[i].type), quoted(e.args[i]->type))));
        }
        PENDRAVEL_TRY_VOID(check_folded_fits(*e.args[i], f.params[i].type));
      }
      e.callee = Expr::Callee::Function;
      e.function = &f;
      e.type = f.return_type;
      // Records the call edge that check_recursion walks.
      add_unique<FnDecl>(fn_->called, &f);
      return {};
    }
    // A global or constant name used as a callee.
    if (it != names_.end())
      return fail(error_at(e.pos, fmt::format("'{}' is not a function", e.name)));
    if (!is_builtin_function(e.name)) {
      return fail(error_at(e.pos, fmt::format("unknown function '{}'", e.name)));
    }
    e.callee = Expr::Callee::Builtin;
    BuiltinResult r = PENDRAVEL_TRY(check_builtin_call(e));
    e.type = r.type;
    e.arg_scalars = std::move(r.arg_scalars);
    return {};
  }

  Result<void> check_bitcast(Expr& e) {
    Type target = PENDRAVEL_TRY(resolve_type(e.callee_type->type_args.at(0)));
    if (e.callee_type->type_args.size() != 1 || e.args.size() != 1) {
      return fail(error_at(e.pos, "bitcast takes one type and one argument"));
    }
    const Type& from = e.args[0]->type;
    auto ok = [](const Type& t) {
      return t.is_numeric_scalar_or_vector() && !is_abstract(t.scalar);
    };
    // The source is concretized, so an abstract argument is judged as its concrete default. Widths
    // must match: vec4<f32> to vec4<u32> is accepted, while f32 to vec2<u32> is not.
    Type source = from.concretized();
    if (!ok(target) || !ok(source) || target.width() != source.width()) {
      return fail(
          error_at(e.pos, fmt::format("cannot bitcast {} to {}", quoted(from), quoted(target))));
    }
    e.callee = Expr::Callee::Bitcast;
    e.type = target;
    e.operand_scalar = source.scalar;
    return {};
  }

  Module& m_;
  // The single module namespace filled by declare_module_names; std::less<> allows lookups by
  // string_view.
  std::map<std::string, ModuleName, std::less<>> names_;
  // 0 unseen, 1 in progress, 2 done; see resolve_struct.
  std::map<const StructDecl*, int> struct_state_;
  std::map<const ConstDecl*, int> const_state_;
  // Innermost scope last; empty while a module constant is checked.
  std::vector<std::map<std::string, Binding, std::less<>>> scopes_;
  // The function whose body is being checked; null marks a constant expression.
  FnDecl* fn_ = nullptr;
  // Where the module constants that the expression being checked uses are recorded.
  std::vector<const ConstDecl*>* const_sink_ = nullptr;
  int declaration_depth_ = 0;
  // How many loops enclose the current statement; break and continue need at least one.
  int loop_depth_ = 0;
  // Set only by a call statement and consumed by the next check_expr.
  bool allow_void_ = false;
};

}  // namespace

// A fresh Checker is built for each module. The module is annotated in place, so a failed check
// can leave it partly annotated.
Result<void> check(Module& module) { return Checker(module).run(); }

}  // namespace pendravel::platform::gpu::wgsl
