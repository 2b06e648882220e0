// The checker's module-scope half: declarations, types, resources, constants, function
// signatures and entry point interfaces. Function bodies are checked in checker_body.cc.

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/gpu/wgsl/builtins.h"
#include "platform/gpu/wgsl/checker.h"
#include "platform/gpu/wgsl/checker_impl.h"
#include "platform/gpu/wgsl/glsl_names.h"
#include "platform/gpu/wgsl/operators.h"

namespace pendravel::platform::gpu::wgsl {
namespace internal {

// Answers with a fixed table of type and keyword names first, then falls back to the builtin
// function table. declare rejects every module name for which this returns true, so "array",
// "bitcast" or a builtin function name cannot be reused as a struct, global, constant or function.
bool is_predeclared(std::string_view name) {
  // Built once on first use. std::less<> lets a string_view be looked up without building a
  // std::string.
  static const std::set<std::string, std::less<>> types = {
      "bool",       "i32",     "u32",     "f32",     "f16",     "vec2",    "vec3",    "vec4",
      "vec2f",      "vec3f",   "vec4f",   "vec2i",   "vec3i",   "vec4i",   "vec2u",   "vec3u",
      "vec4u",      "vec2h",   "vec3h",   "vec4h",   "mat2x2",  "mat2x3",  "mat2x4",  "mat3x2",
      "mat3x3",     "mat3x4",  "mat4x2",  "mat4x3",  "mat4x4",  "mat2x2f", "mat2x3f", "mat2x4f",
      "mat3x2f",    "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f", "mat4x4f", "array",   "sampler",
      "texture_2d", "bitcast", "ptr",     "atomic"};
  return types.count(name) > 0 || is_builtin_function(name);
}

// The order matters. All module names are declared first, so a type may name a struct declared
// further down. Structs are resolved before globals, constants and signatures, which use their
// types. Every signature is checked before any body, so a body may call a function declared later.
// check_recursion runs last, after every body. The first failing step ends the run.
Result<void> Checker::run() {
  PENDRAVEL_TRY_VOID(declare_module_names());
  for (auto& s : m_.structs) PENDRAVEL_TRY_VOID(resolve_struct(*s, s->pos));
  for (auto& g : m_.globals) PENDRAVEL_TRY_VOID(check_global(*g));
  for (auto& c : m_.consts) PENDRAVEL_TRY_VOID(check_module_const(*c));
  for (auto& f : m_.functions) PENDRAVEL_TRY_VOID(check_signature(*f));
  for (auto& f : m_.functions) PENDRAVEL_TRY_VOID(check_body(*f));
  PENDRAVEL_TRY_VOID(check_recursion());
  return {};
}

// Tests the member counter that DepthGuard raises around struct and constant resolution.
Result<void> Checker::check_declaration_depth(SourcePos pos) {
  return check_declaration_depth(pos, declaration_depth_);
}

// Static so check_recursion can pass its own counter. The test runs before the caller's DepthGuard
// increments, so depths 0 to 63 pass and 64 fails.
Result<void> Checker::check_declaration_depth(SourcePos pos, int depth) {
  if (depth >= kMaxDeclarationDepth)
    return fail(error_at(pos, "declarations are nested too deeply"));
  return {};
}

// The predeclared test comes first, so a name like vec4 gets that message rather than a duplicate
// one. All four kinds share one namespace, so struct S and fn S clash. emplace keeps the first
// entry, and the error points at that first declaration.
Result<void> Checker::declare(const std::string& name, SourcePos pos, ModuleName entry) {
  if (is_predeclared(name)) {
    return fail(
        error_at(pos, fmt::format("redeclaring the predeclared name '{}' is not supported", name)));
  }
  auto [it, inserted] = names_.emplace(name, entry);
  if (!inserted) {
    return fail(error_at(pos, fmt::format("'{}' is already declared at {}:{}", name,
                                          it->second.pos.line, it->second.pos.column)));
  }
  return {};
}

// Kinds are declared in the order structs, globals, constants, functions, so a clash between a
// struct and a function is reported at the function. Each entry fills only the pointer that
// matches its kind.
Result<void> Checker::declare_module_names() {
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
    PENDRAVEL_TRY_VOID(declare(
        f->name, f->pos, {ModuleName::Kind::Function, nullptr, nullptr, nullptr, f.get(), f->pos}));
  }
  return {};
}

// struct_state_ holds 0 for unseen (operator[] inserts it), 1 for in progress and 2 for done.
// Meeting state 1 again means a member type leads back here. For struct A { b: B } and struct B {
// a: A }, resolving A reaches B, and B's member reaches A again, so "struct 'A' contains itself"
// is reported at `use`, inside B.
Result<void> Checker::resolve_struct(StructDecl& s, SourcePos use) {
  // A reference into std::map stays valid while nested calls insert other structs.
  int& state = struct_state_[&s];
  if (state == 2) return {};
  if (state == 1) return fail(error_at(use, fmt::format("struct '{}' contains itself", s.name)));
  // The depth check comes before state is set to 1, so a failure here leaves the struct unmarked.
  PENDRAVEL_TRY_VOID(check_declaration_depth(use));
  DepthGuard guard(declaration_depth_);
  state = 1;
  std::set<std::string> seen;
  // Member attributes are parsed here too, so check_entry_interface can later read each member's
  // io without parsing again.
  for (StructMember& member : s.members) {
    if (!seen.insert(member.name).second) {
      return fail(error_at(
          member.pos, fmt::format("struct '{}' has two members named '{}'", s.name, member.name)));
    }
    member.glsl_name = glsl_identifier(member.name);
    member.type = PENDRAVEL_TRY(resolve_type(member.type_expr));
    if (!member.type.is_constructible()) {
      return fail(error_at(member.type_expr.pos, fmt::format("a struct member cannot be of type {}",
                                                             quoted(member.type))));
    }
    member.io = PENDRAVEL_TRY(parse_io_attributes(member.attributes));
  }
  // The running total saturates at 2^40 after each addition, so many large members cannot overflow
  // the uint64. A saturated total is still far above the cap in check_size, so the struct is
  // refused.
  std::uint64_t components = 0;
  for (const StructMember& member : s.members) {
    components = std::min(components + component_count(member.type), std::uint64_t{1} << 40);
  }
  // Stored before check_size measures the struct type built from this declaration.
  s.components = components;
  PENDRAVEL_TRY_VOID(check_size(Type::struct_of(&s), s.pos));
  // Once marked done, later references return at the first test without resolving again.
  struct_state_[&s] = 2;
  return {};
}

// Folds the attributes into one IoAttrs. A repeated @location or @builtin overwrites the earlier
// value. @align and @size are refused as unsupported, and every other kind as misplaced.
Result<IoAttrs> Checker::parse_io_attributes(const std::vector<Attribute>& attributes) {
  IoAttrs io;
  for (const Attribute& a : attributes) {
    switch (a.kind) {
      case AttributeKind::Location:
        // attribute_int limits the value to 0..65535, so the cast to int is exact.
        io.location = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
        break;
      case AttributeKind::Builtin:
        io.builtin = a.builtin;  // decoded by the parser
        break;
      case AttributeKind::Interpolate:
        io.interpolate_type = a.interpolate_type;
        io.interpolate_sampling = a.interpolate_sampling;
        break;
      case AttributeKind::Invariant:
        io.invariant = true;
        break;
      case AttributeKind::Align:
      case AttributeKind::Size:
        return fail(error_at(a.pos, fmt::format("attribute '@{}' is not supported", a.name)));
      default:
        return fail(error_at(a.pos, fmt::format("attribute '@{}' is not allowed here", a.name)));
    }
  }
  // A location or builtin can only be set by at least one attribute, so attributes[0] exists here.
  if (io.location >= 0 && io.builtin != BuiltinValue::None) {
    return fail(error_at(attributes[0].pos, "@location and @builtin cannot both be given"));
  }
  return io;
}

// The argument goes through check_expr so that constant expressions fold. For example,
// @location(2) yields 2, while @location(-1), @location(1.0) or a non-constant argument is
// refused.
Result<std::int64_t> Checker::attribute_int(const Attribute& a) {
  if (a.args.size() != 1) {
    return fail(error_at(a.pos, fmt::format("attribute '@{}' takes one argument", a.name)));
  }
  Expr& arg = *a.args[0];
  PENDRAVEL_TRY_VOID(check_expr(arg));
  // is_scalar is tested as well, because a vector of integers also has an integer scalar kind.
  if (!arg.folded || !is_integer(arg.type.scalar) || !arg.type.is_scalar() || arg.int_value < 0 ||
      arg.int_value > 65535) {
    return fail(error_at(
        arg.pos, fmt::format("attribute '@{}' needs a small non-negative integer", a.name)));
  }
  return arg.int_value;
}

// Names are tried in order: plain scalars, the f16 family, vecN<T>, the shorthand vecNf/i/u,
// matCxR and matCxRf, array, texture_2d, sampler, other known but unsupported names, and finally
// module structs.
Result<Type> Checker::resolve_type(TypeExpr& t) {
  auto no_template = [&]() -> Result<void> {
    if (!t.type_args.empty()) {
      return fail(error_at(t.pos, fmt::format("type '{}' takes no template arguments", t.name)));
    }
    return {};
  };
  // Resolves the single template argument recursively and demands a scalar, so vec3<vec2<f32>> is
  // refused.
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
  // Tested before the vector branches. vec3h would otherwise fall through the f/i/u shorthand test
  // and be reported as an unknown type.
  if (n == "f16" || (n.size() == 5 && n.starts_with("vec") && n[4] == 'h') ||
      (n.size() == 7 && n.starts_with("mat") && n[6] == 'h')) {
    return fail(error_at(t.pos, "f16 is not supported"));
  }
  // n[3] - '0' turns the digit into the count: "vec3" gives 3.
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
  // The six-letter form takes a template argument and the seven-letter f form takes none. For
  // "mat4x3f", n[3] is '4' and n[5] is '3', giving matrix_of(4, 3).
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
  // The range test bounds only the element count. check_size then bounds the total number of
  // scalars, so a long array of wide elements can pass the range test and still be refused.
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
    // The size is at most 65536 after the range test, so it fits in int.
    Type array = Type::array_of(element, static_cast<int>(t.size->int_value));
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
  // Reached only after texture_2d and sampler are handled. Other textures and these names are
  // reported as unsupported rather than unknown.
  if (n.starts_with("texture_") || n == "sampler_comparison" || n == "atomic" || n == "ptr") {
    return fail(error_at(t.pos, fmt::format("type '{}' is not supported", n)));
  }
  // Structs are resolved on demand at their first use, in any order. A global, constant or
  // function name gets "is not a type", and anything else gets "unknown type".
  auto it = names_.find(n);
  if (it != names_.end() && it->second.kind == ModuleName::Kind::Struct) {
    PENDRAVEL_TRY_VOID(no_template());
    PENDRAVEL_TRY_VOID(resolve_struct(*it->second.struct_decl, t.pos));
    return Type::struct_of(it->second.struct_decl);
  }
  if (it != names_.end()) return fail(error_at(t.pos, fmt::format("'{}' is not a type", n)));
  return fail(error_at(t.pos, fmt::format("unknown type '{}'", n)));
}

// Every value is written out whole in GLSL (zero values, constructors), so its size is capped.
Result<void> Checker::check_size(const Type& t, SourcePos pos) {
  // A type of exactly 65536 scalars still passes.
  constexpr std::uint64_t kMaxComponents = 65536;
  if (component_count(t) > kMaxComponents) {
    return fail(error_at(
        pos, fmt::format("{} is too large: more than {} scalars", quoted(t), kMaxComponents)));
  }
  return {};
}

// The uniform address space lays data out as std140 does, except for matrices with two rows
// and arrays of small elements, which GLSL's std140 would pad differently.
Result<void> Checker::check_uniform_layout(const Type& t, SourcePos pos) {
  // std140 rounds an array's stride up to 16 bytes. So array<f32, 4> and array<vec2<f32>, 4> are
  // refused, while array<vec4<f32>, 4> passes on to a check of its element. Errors inside a struct
  // are reported at the member's position.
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

// The checks run in this order: address space, then @group and @binding, then the type. A type may
// be left out only for a private variable with an initializer. After that come the resource rules
// and the rules for each space.
Result<void> Checker::check_global(GlobalVar& g) {
  if (g.address_space != AddressSpace::Handle && g.address_space != AddressSpace::Uniform &&
      g.address_space != AddressSpace::Private) {
    return fail(error_at(
        g.pos, fmt::format("address space '{}' is not supported", spelling(g.address_space))));
  }
  for (const Attribute& a : g.attributes) {
    if (a.kind == AttributeKind::Group) {
      g.group = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
    } else if (a.kind == AttributeKind::Binding) {
      g.binding = static_cast<int>(PENDRAVEL_TRY(attribute_int(a)));
    } else {
      return fail(
          error_at(a.pos, fmt::format("attribute '@{}' is not allowed on a variable", a.name)));
    }
  }
  if (!g.type_expr) {
    if (g.address_space != AddressSpace::Private || !g.init) {
      return fail(error_at(g.pos, fmt::format("variable '{}' needs a type", g.name)));
    }
  } else {
    g.type = PENDRAVEL_TRY(resolve_type(*g.type_expr));
  }
  // For an inferred private variable, g.type is still unset here. This does not matter, because
  // the handle rule applies only to the Handle space.
  bool handle = g.type.kind == Type::Kind::Texture2D || g.type.kind == Type::Kind::Sampler;
  // Reports a texture or sampler type missing in the Handle space. The message points the writer
  // to var<uniform> or var<private>.
  if (g.address_space == AddressSpace::Handle && !handle) {
    return fail(error_at(
        g.pos,
        fmt::format("variable '{}' needs an address space, such as var<uniform> or var<private>",
                    g.name)));
  }
  bool resource =
      g.address_space == AddressSpace::Handle || g.address_space == AddressSpace::Uniform;
  if (resource && (g.group < 0 || g.binding < 0)) {
    return fail(error_at(g.pos, fmt::format("resource '{}' needs @group and @binding", g.name)));
  }
  if (!resource && (g.group >= 0 || g.binding >= 0)) {
    return fail(error_at(
        g.pos, fmt::format("variable '{}' in address space '{}' takes no @group or @binding",
                           g.name, spelling(g.address_space))));
  }
  // A uniform variable without a type already failed at the type test above, so g.type_expr is
  // non-null here.
  if (g.address_space == AddressSpace::Uniform) {
    if (!g.type.is_constructible()) {
      return fail(error_at(g.type_expr->pos,
                           fmt::format("a uniform buffer cannot hold {}", quoted(g.type))));
    }
    PENDRAVEL_TRY_VOID(check_uniform_layout(g.type, g.type_expr->pos));
  } else if (g.address_space == AddressSpace::Private) {
    if (g.init) {
      // Records the constants the initializer uses in g.consts_used. The sink is cleared before
      // the error is propagated, so a failure cannot leave it pointing at this global.
      const_sink_ = &g.consts_used;
      Result<void> init = check_expr(*g.init);
      const_sink_ = nullptr;
      PENDRAVEL_TRY_VOID(init);
      if (!g.type_expr) {
        // Without a declared type, the initializer's type is concretized so the variable gets a
        // concrete type.
        g.type = g.init->type.concretized();
      } else if (!type_converts(g.init->type, g.type)) {
        return fail(
            error_at(g.init->pos, fmt::format("cannot initialize '{}' of type {} with {}", g.name,
                                              quoted(g.type), quoted(g.init->type))));
      }
    }
    if (!g.type.is_constructible()) {
      return fail(
          error_at(g.pos, fmt::format("a private variable cannot be of type {}", quoted(g.type))));
    }
  }
  // Only private variables may be initialized. This check runs last, after the type and layout
  // checks.
  if (g.init && g.address_space != AddressSpace::Private) {
    return fail(
        error_at(g.init->pos, fmt::format("variable '{}' cannot have an initializer", g.name)));
  }
  return {};
}

// Uses the same three states as resolve_struct. A constant reached again while in progress uses
// itself, directly or through other constants, and fails at its own position. Because a finished
// constant returns at once, this can also be reached from other checks.
Result<void> Checker::check_module_const(ConstDecl& c) {
  int& state = const_state_[&c];
  if (state == 2) return {};
  if (state == 1)
    return fail(error_at(c.pos, fmt::format("constant '{}' depends on itself", c.name)));
  PENDRAVEL_TRY_VOID(check_declaration_depth(c.pos));
  DepthGuard guard(declaration_depth_);
  state = 1;
  std::vector<const ConstDecl*>* saved_sink = const_sink_;
  FnDecl* saved_fn = fn_;
  // fn_, scopes_ and const_sink_ are saved and cleared, so the initializer is checked at module
  // scope with no locals visible, even when reached from inside a function body.
  auto saved_scopes = std::move(scopes_);
  scopes_.clear();
  const_sink_ = &c.consts_used;
  fn_ = nullptr;
  // The immediately invoked lambda collects any early error. The state restore below then runs on
  // every path before the result is propagated.
  Result<void> r = [&]() -> Result<void> {
    PENDRAVEL_TRY_VOID(check_expr(*c.init));
    c.type = c.init->type;
    // With a declared type, the initializer must convert to it. The constant then takes the
    // declared type, and the folded value is tested against it.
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
      return fail(error_at(c.pos, fmt::format("a constant cannot be of type {}", quoted(c.type))));
    }
    return {};
  }();
  const_sink_ = saved_sink;
  fn_ = saved_fn;
  scopes_ = std::move(saved_scopes);
  PENDRAVEL_TRY_VOID(r);
  // std::map references survive the inserts made by nested calls, so `state` still names this
  // constant's entry. On failure it stays at 1.
  state = 2;
  return {};
}

// Takes at most one of @vertex or @fragment, with no arguments. Compute is refused, and @must_use
// is accepted and ignored. Parameters need distinct names and resolvable types. Functions that are
// not entry points may carry no interface attributes, and entry points go on to
// check_entry_interface.
Result<void> Checker::check_signature(FnDecl& f) {
  for (const Attribute& a : f.attributes) {
    if (a.kind == AttributeKind::Vertex || a.kind == AttributeKind::Fragment) {
      if (f.stage != FnDecl::Stage::None || !a.args.empty()) {
        return fail(error_at(a.pos, fmt::format("misplaced attribute '@{}'", a.name)));
      }
      f.stage = a.kind == AttributeKind::Vertex ? FnDecl::Stage::Vertex : FnDecl::Stage::Fragment;
    } else if (a.kind == AttributeKind::Compute) {
      return fail(error_at(a.pos, "compute shaders are not supported"));
    } else if (a.kind == AttributeKind::MustUse) {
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
    // Textures and samplers are not constructible but may still be passed as parameters.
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
  f.return_io = PENDRAVEL_TRY(parse_io_attributes(f.return_attributes));
  if (f.stage == FnDecl::Stage::None) {
    for (const Param& p : f.params) {
      // For parameters, @interpolate or @invariant alone also counts as an interface attribute.
      if (p.io.present() || p.io.interpolate_type != InterpolationType::Default || p.io.invariant) {
        return fail(error_at(p.pos, "only entry point parameters take @location or @builtin"));
      }
    }
    if (f.return_io.present()) {
      return fail(error_at(f.return_attributes[0].pos,
                           "only entry point results take @location or @builtin"));
    }
  } else {
    PENDRAVEL_TRY_VOID(check_entry_interface(f));
  }
  return {};
}

// With @location, the type must be a concrete numeric scalar or vector, and the number must be new
// for this direction. With @builtin, the exact builtin, stage, direction and type must match a row
// of the table. For example, @builtin(position) as a vertex output must be vec4<f32>, and as a
// vertex input it matches no row.
Result<void> Checker::check_io(const IoAttrs& io, const Type& type, SourcePos pos,
                               FnDecl::Stage stage, Direction direction, std::set<int>& locations,
                               bool& has_position) {
  if (io.location >= 0) {
    if (!type.is_numeric_scalar_or_vector() || is_abstract(type.scalar)) {
      return fail(error_at(pos, fmt::format("@location cannot be used for {}", quoted(type))));
    }
    if (!locations.insert(io.location).second) {
      return fail(error_at(pos, fmt::format("location {} is used twice", io.location)));
    }
    return {};
  }
  if (io.builtin == BuiltinValue::None) {
    return fail(error_at(pos, "entry point inputs and outputs need @location or @builtin"));
  }
  struct Allowed {
    BuiltinValue builtin;
    FnDecl::Stage stage;
    Direction direction;
    Type type;
  };
  using enum FnDecl::Stage;
  using enum Direction;
  const Allowed allowed[] = {
      {BuiltinValue::VertexIndex, Vertex, Input, Type::scalar_of(Scalar::U32)},
      {BuiltinValue::InstanceIndex, Vertex, Input, Type::scalar_of(Scalar::U32)},
      {BuiltinValue::Position, Vertex, Output, Type::vector_of(Scalar::F32, 4)},
      {BuiltinValue::Position, Fragment, Input, Type::vector_of(Scalar::F32, 4)},
      {BuiltinValue::FrontFacing, Fragment, Input, Type::scalar_of(Scalar::Bool)},
      {BuiltinValue::FragDepth, Fragment, Output, Type::scalar_of(Scalar::F32)},
  };
  for (const Allowed& a : allowed) {
    if (io.builtin == a.builtin && a.stage == stage && a.direction == direction) {
      if (!(type == a.type)) {
        return fail(error_at(pos, fmt::format("@builtin({}) must be {}, found {}",
                                              spelling(io.builtin), quoted(a.type), quoted(type))));
      }
      // Only the Position rows set this flag. check_entry_interface uses it to require a position
      // output from vertex shaders.
      if (io.builtin == BuiltinValue::Position) has_position = true;
      return {};
    }
  }
  return fail(error_at(
      pos, fmt::format("@builtin({}) is not supported as a {} shader {}", spelling(io.builtin),
                       stage == FnDecl::Stage::Vertex ? "vertex" : "fragment",
                       direction == Direction::Input ? "input" : "output")));
}

Result<void> Checker::check_entry_interface(FnDecl& f) {
  // Inputs and outputs keep separate sets, so location 0 may be used once in each direction.
  std::set<int> in_locations;
  std::set<int> out_locations;
  // Inputs report position into `unused`, so a fragment's position input never satisfies the
  // vertex output rule.
  bool unused = false;
  bool has_position = false;
  for (Param& p : f.params) {
    if (p.io.present()) {
      PENDRAVEL_TRY_VOID(
          check_io(p.io, p.type, p.pos, f.stage, Direction::Input, in_locations, unused));
    } else if (p.type.kind == Type::Kind::Struct) {
      for (const StructMember& m : p.type.decl->members) {
        PENDRAVEL_TRY_VOID(
            check_io(m.io, m.type, m.pos, f.stage, Direction::Input, in_locations, unused));
      }
    } else {
      return fail(error_at(
          p.pos, fmt::format("parameter '{}' of entry point '{}' needs @location or @builtin",
                             p.name, f.name)));
    }
  }
  if (f.return_io.present()) {
    PENDRAVEL_TRY_VOID(check_io(f.return_io, f.return_type, f.return_type_expr->pos, f.stage,
                                Direction::Output, out_locations, has_position));
  } else if (f.return_type.kind == Type::Kind::Struct) {
    for (const StructMember& m : f.return_type.decl->members) {
      PENDRAVEL_TRY_VOID(
          check_io(m.io, m.type, m.pos, f.stage, Direction::Output, out_locations, has_position));
    }
  } else if (!f.return_type.is_void()) {
    return fail(error_at(
        f.return_type_expr->pos,
        fmt::format("the result of entry point '{}' needs @location or @builtin", f.name)));
  }
  // The position may come directly from the result or from a member of a returned struct.
  if (f.stage == FnDecl::Stage::Vertex && !has_position) {
    return fail(error_at(
        f.pos, fmt::format("vertex entry point '{}' must return @builtin(position)", f.name)));
  }
  return {};
}

// A depth-first walk over each function's `called` list, with 0, 1 and 2 as in resolve_struct. If
// f calls g and g calls f, the walk visits f, then g, then meets f in state 1, and reports
// "function 'f' is recursive".
Result<void> Checker::check_recursion() {
  std::map<const FnDecl*, int> state;
  int depth = 0;
  std::function<Result<void>(const FnDecl*)> visit = [&](const FnDecl* f) -> Result<void> {
    // The map reference stays valid across inserts made by nested visits.
    int& s = state[f];
    if (s == 2) return {};
    // Tested before the state-1 test, so a chain of more than 64 calls fails as too deep even
    // without a cycle. This bounds how far visit recurses on the native stack.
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

}  // namespace internal

// Public entry point. The Checker and all of its maps live only for this one call.
Result<void> check(Module& module) { return internal::Checker(module).run(); }

}  // namespace pendravel::platform::gpu::wgsl
