// The checker's half for function bodies: statements, expressions and calls.

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "platform/gpu/wgsl/builtins.h"
#include "platform/gpu/wgsl/checker_impl.h"
#include "platform/gpu/wgsl/constructors.h"
#include "platform/gpu/wgsl/glsl_names.h"
#include "platform/gpu/wgsl/operators.h"

namespace pendravel::platform::gpu::wgsl::internal {

// Binds the parameters into the outermost scope and checks the body in that same scope, so a
// top-level body declaration that reuses a parameter name fails as already declared. fn_ and
// const_sink_ are only cleared on success.
Result<void> Checker::check_body(FnDecl& f) {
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
  PENDRAVEL_TRY_VOID(check_statements(f.body, Scope::Same));
  // Only needed for non-void functions. Statements are checked first, so any type error in the
  // body is reported before a missing return.
  if (!f.return_type.is_void() && !always_returns(f.body)) {
    return fail(
        error_at(f.pos, fmt::format("function '{}' must end with a return statement", f.name)));
  }
  fn_ = nullptr;
  const_sink_ = nullptr;
  return {};
}

// Judges only the last statement, recursing into blocks and if/else. For example, `if c { return
// 1; }` without an else yields false, while `if c { return 1; } else { discard; }` yields true. A
// trailing loop of any kind counts as never falling through.
bool Checker::always_returns(const std::vector<StmtPtr>& body) {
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

// Looks only at the innermost scope, so shadowing an outer local is allowed and only a same-scope
// duplicate is rejected.
Result<void> Checker::declare_local(const std::string& name, SourcePos pos, Binding b) {
  if (name == "_") return fail(error_at(pos, "'_' cannot be declared"));
  if (is_predeclared(name)) {
    return fail(
        error_at(pos, fmt::format("redeclaring the predeclared name '{}' is not supported", name)));
  }
  // emplace keeps the first binding when the name already exists, and the failed insert becomes
  // the duplicate error.
  auto [it, inserted] = scopes_.back().emplace(name, std::move(b));
  if (!inserted)
    return fail(error_at(pos, fmt::format("'{}' is already declared in this scope", name)));
  return {};
}

// Scope::New pushes a scope and pops it on every exit path, including the early error return, so
// scopes_ stays balanced for the caller.
Result<void> Checker::check_statements(std::vector<StmtPtr>& body, Scope scope) {
  if (scope == Scope::New) scopes_.emplace_back();
  for (StmtPtr& s : body) {
    Result<void> r = check_statement(*s);
    if (!r) {
      if (scope == Scope::New) scopes_.pop_back();
      return r;
    }
  }
  if (scope == Scope::New) scopes_.pop_back();
  return {};
}

Result<void> Checker::expect_bool(const Expr& e, std::string_view what) {
  if (!(e.type == Type::scalar_of(Scalar::Bool))) {
    return fail(error_at(e.pos, fmt::format("{} must be bool, found {}", what, quoted(e.type))));
  }
  return {};
}

// Resolves the optional written type and the initializer first. Then it picks decl_type, checks
// that folded constants fit, and finally binds the name in the current scope.
Result<void> Checker::check_declaration(Stmt& s) {
  Type declared;
  if (s.type) declared = PENDRAVEL_TRY(resolve_type(*s.type));
  if (s.expr) {
    PENDRAVEL_TRY_VOID(check_expr(*s.expr));
    // Rejects an initializer that is a void call.
    if (s.expr->type.is_void()) return fail(error_at(s.expr->pos, "the expression has no value"));
  }
  if (s.type) {
    if (s.expr && !type_converts(s.expr->type, declared)) {
      return fail(
          error_at(s.expr->pos, fmt::format("cannot initialize '{}' of type {} with {}", s.name,
                                            quoted(declared), quoted(s.expr->type))));
    }
    // For an explicit type, a folded initializer must also fit that type, on top of converting to
    // it.
    if (s.expr) PENDRAVEL_TRY_VOID(check_folded_fits(*s.expr, declared));
    s.decl_type = declared;
  } else if (!s.expr) {
    return fail(
        error_at(s.pos, fmt::format("variable '{}' needs a type or an initializer", s.name)));
  } else {
    // A const keeps the initializer's possibly abstract type so later uses can still fold. let and
    // var take the concretized type instead.
    s.decl_type = s.kind == Stmt::Kind::Const ? s.expr->type : s.expr->type.concretized();
  }
  if (!s.decl_type.is_constructible()) {
    return fail(
        error_at(s.pos, fmt::format("'{}' cannot be of type {}", s.name, quoted(s.decl_type))));
  }
  // For inferred let/var, the folded value is checked against the concretized type it lands in. A
  // const is exempt because it stays abstract.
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
  // Points at the initializer in the syntax tree so later identifier uses can copy its folded
  // value. The pointer stays valid while the Stmt owns its expression.
  if (s.kind == Stmt::Kind::Const) b.const_init = s.expr.get();
  return declare_local(s.name, s.pos, std::move(b));
}

// Whether the expression names memory that may be written, as WGSL's references do.
Result<void> Checker::check_assignable(const Expr& e) {
  // Writable roots are local vars and private-address-space globals. Params, lets, consts and
  // module constants all fail here.
  switch (e.kind) {
    case Expr::Kind::Ident:
      if (e.binding.kind == Binding::Kind::Var) return {};
      if (e.binding.kind == Binding::Kind::Global &&
          e.binding.global->address_space == AddressSpace::Private) {
        return {};
      }
      return fail(
          error_at(e.pos, fmt::format("cannot assign to '{}': it is not a variable", e.name)));
    case Expr::Kind::Member:
      // A single-component swizzle such as `v.x` may be written, but `v.xy` may not. Struct
      // members and indexing defer to their base expression.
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

Result<void> Checker::check_statement(Stmt& s) {
  switch (s.kind) {
    case Stmt::Kind::Block:
      return check_statements(s.body, Scope::New);
    case Stmt::Kind::Let:
    case Stmt::Kind::Var:
    case Stmt::Kind::Const:
      return check_declaration(s);
    case Stmt::Kind::Assign: {
      // The left side is checked as an ordinary expression first, so its type and binding are
      // known before assignability is judged.
      PENDRAVEL_TRY_VOID(check_expr(*s.lhs));
      PENDRAVEL_TRY_VOID(check_assignable(*s.lhs));
      PENDRAVEL_TRY_VOID(check_expr(*s.expr));
      s.decl_type = s.lhs->type;
      std::optional<BinaryOp> op = compound_operator(s.assign_op);
      // A plain `=` only needs the right side to convert to the left type and any folded value to
      // fit it.
      if (!op) {
        if (!type_converts(s.expr->type, s.decl_type)) {
          return fail(error_at(
              s.expr->pos,
              fmt::format("cannot assign {} to {}", quoted(s.expr->type), quoted(s.decl_type))));
        }
        return check_folded_fits(*s.expr, s.decl_type);
      }
      auto [type, operand] =
          PENDRAVEL_TRY(binary_operator_type(*op, s.decl_type, s.expr->type, s.pos));
      // A compound assignment must yield exactly the left side's type, because the result is
      // stored back into it. An operator that widens the type, such as from scalar to vector, is
      // rejected.
      if (!(type == s.decl_type)) {
        return fail(
            error_at(s.pos, fmt::format("'{}' of {} and {} gives {}, not {}", spelling(s.assign_op),
                                        quoted(s.decl_type), quoted(s.expr->type), quoted(type),
                                        quoted(s.decl_type))));
      }
      // Records the operand scalar that binary_operator_type chose, for use by code generation.
      s.operand_scalar = operand;
      return {};
    }
    case Stmt::Kind::Increment:
    case Stmt::Kind::Decrement:
      PENDRAVEL_TRY_VOID(check_expr(*s.lhs));
      PENDRAVEL_TRY_VOID(check_assignable(*s.lhs));
      // `++` and `--` accept only integer scalars, so vectors and floats are rejected.
      if (!s.lhs->type.is_scalar() || !is_integer(s.lhs->type.scalar)) {
        return fail(error_at(s.pos, fmt::format("'{}' needs an integer variable, found {}",
                                                s.kind == Stmt::Kind::Increment ? "++" : "--",
                                                quoted(s.lhs->type))));
      }
      return {};
    case Stmt::Kind::Call:
      // Lets only this outermost call be void. check_expr clears the flag as it starts, so nested
      // arguments never inherit it.
      allow_void_ = true;
      return check_expr(*s.expr);
    case Stmt::Kind::Phony:
      PENDRAVEL_TRY_VOID(check_expr(*s.expr));
      // A phony assignment `_ = e` still needs a value.
      if (s.expr->type.is_void()) return fail(error_at(s.expr->pos, "the expression has no value"));
      return {};
    case Stmt::Kind::If:
      PENDRAVEL_TRY_VOID(check_expr(*s.expr));
      PENDRAVEL_TRY_VOID(expect_bool(*s.expr, "an if condition"));
      PENDRAVEL_TRY_VOID(check_statements(s.body, Scope::New));
      return check_statements(s.else_body, Scope::New);
    case Stmt::Kind::For: {
      // The for-loop gets its own scope, so the init declaration ends with the loop. The lambda
      // lets every error path return through the single pop below.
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
        // The depth counts only around the body, so `break` in the condition or update is not in a
        // loop.
        ++loop_depth_;
        Result<void> body = check_statements(s.body, Scope::New);
        --loop_depth_;
        return body;
      }();
      scopes_.pop_back();
      return r;
    }
    case Stmt::Kind::While: {
      PENDRAVEL_TRY_VOID(check_expr(*s.expr));
      PENDRAVEL_TRY_VOID(expect_bool(*s.expr, "a while condition"));
      // The condition is checked outside the loop depth. Only the body may use break or continue.
      ++loop_depth_;
      Result<void> body = check_statements(s.body, Scope::New);
      --loop_depth_;
      return body;
    }
    case Stmt::Kind::Loop: {
      // A loop without a condition, which always_returns treats as never falling through.
      ++loop_depth_;
      Result<void> body = check_statements(s.body, Scope::New);
      --loop_depth_;
      return body;
    }
    case Stmt::Kind::Break:
    case Stmt::Kind::Continue:
      // loop_depth_ counts enclosing loops across nested bodies. At zero, neither break nor
      // continue has a target.
      if (loop_depth_ == 0) {
        return fail(
            error_at(s.pos, fmt::format("'{}' outside a loop",
                                        s.kind == Stmt::Kind::Break ? "break" : "continue")));
      }
      return {};
    case Stmt::Kind::Return:
      // fn_ is set by check_body, which is the only caller that reaches statements.
      if (s.expr) {
        PENDRAVEL_TRY_VOID(check_expr(*s.expr));
        if (fn_->return_type.is_void()) {
          return fail(
              error_at(s.expr->pos, fmt::format("function '{}' returns no value", fn_->name)));
        }
        if (!type_converts(s.expr->type, fn_->return_type)) {
          return fail(
              error_at(s.expr->pos, fmt::format("function '{}' returns {}, found {}", fn_->name,
                                                quoted(fn_->return_type), quoted(s.expr->type))));
        }
        // After the conversion check, a folded returned constant must also fit the return type.
        return check_folded_fits(*s.expr, fn_->return_type);
      }
      // A bare `return` is accepted only in a void function.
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

// Searches innermost to outermost, so the nearest declaration shadows outer ones. The returned
// pointer refers into scopes_ and is only valid until that scope is popped.
const Binding* Checker::lookup_local(std::string_view name) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto found = it->find(name);
    if (found != it->end()) return &found->second;
  }
  return nullptr;
}

Result<void> Checker::check_expr(Expr& e) {
  // Reads the call-statement flag and clears it at once, so only the outermost expression of a
  // call statement may be void.
  bool allow_void = allow_void_;
  allow_void_ = false;
  switch (e.kind) {
    case Expr::Kind::IntLit:
      e.folded = true;
      // Suffixed literals are concrete and range-checked here. Unsuffixed ones stay AbstractInt
      // and are checked later by check_folded_fits against the type they end up in.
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
      // The value is stored as a double. An `f` literal such as 1e39f becomes infinite when cast
      // to float and is rejected.
      if (e.suffix == 'f' && !std::isfinite(static_cast<float>(e.float_value))) {
        return fail(error_at(e.pos, "value does not fit in 'f32'"));
      }
      return {};
    // Bool literals are typed but not marked folded.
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
      auto [type, operand] =
          PENDRAVEL_TRY(binary_operator_type(e.binary_op, e.args[0]->type, e.args[1]->type, e.pos));
      e.type = type;
      e.operand_scalar = operand;
      // fold_binary runs after typing, so folding sees the chosen result and operand types.
      return fold_binary(e);
    }
    case Expr::Kind::Call: {
      PENDRAVEL_TRY_VOID(check_call(e));
      // A void user or builtin call is an error unless it is the whole expression of a call
      // statement.
      if (e.type.is_void() && !allow_void) {
        return fail(error_at(e.pos, fmt::format("'{}' returns no value", e.name)));
      }
      return {};
    }
  }
  return {};
}

Result<void> Checker::check_ident(Expr& e) {
  if (e.name == "_") return fail(error_at(e.pos, "'_' is not a value"));
  // Locals are searched before module-scope names, so a local shadows a global, constant, struct
  // or function of the same name.
  if (const Binding* b = lookup_local(e.name)) {
    e.binding = *b;
    e.type = b->type;
    // Only local consts carry a folded value. For let and var, the type is known but not the
    // value.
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
      // A null fn_ means a constant expression is being checked, such as a module const
      // initializer, where variables cannot be read.
      if (!fn_) {
        return fail(error_at(
            e.pos, fmt::format("variable '{}' cannot be used in a constant expression", e.name)));
      }
      e.binding.kind = Binding::Kind::Global;
      e.binding.global = n.global;
      e.binding.type = n.global->type;
      e.binding.glsl_name = n.global->glsl_name;
      e.type = n.global->type;
      // Records each global a function reads, once each, in fn_->globals_used.
      add_unique<GlobalVar>(fn_->globals_used, n.global);
      return {};
    case ModuleName::Kind::Const:
      // Checks the referenced module constant on demand, so its type and folded value exist before
      // they are copied below.
      PENDRAVEL_TRY_VOID(check_module_const(*n.constant));
      e.binding.kind = Binding::Kind::ModuleConst;
      e.binding.const_init = n.constant->init.get();
      e.binding.type = n.constant->type;
      e.binding.glsl_name = n.constant->glsl_name;
      e.type = n.constant->type;
      copy_folded(e, *n.constant->init);
      // const_sink_ points at the current function's consts_used list, and is null outside a
      // function body.
      if (const_sink_) add_unique<ConstDecl>(*const_sink_, n.constant);
      return {};
    case ModuleName::Kind::Struct:
      return fail(error_at(e.pos, fmt::format("type '{}' is not a value", e.name)));
    case ModuleName::Kind::Function:
      return fail(error_at(e.pos, fmt::format("function '{}' must be called", e.name)));
  }
  return {};
}

void Checker::copy_folded(Expr& e, const Expr& init) {
  // Folding is copied only for scalars whose scalar kind matches the initializer's. Vector and
  // struct constants are never folded at use.
  if (init.folded && e.type.is_scalar() && e.type.scalar == init.type.scalar) {
    e.folded = true;
    e.int_value = init.int_value;
    e.float_value = init.float_value;
  }
}

Result<void> Checker::check_member(Expr& e) {
  PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
  const Type& base = e.args[0]->type;
  if (base.kind == Type::Kind::Struct) {
    // Linear search over the struct's members. The member's type becomes the expression's type.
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
    // Every swizzle letter must come from one set. A mix such as `xg` fails both sets and ends as
    // an invalid swizzle.
    const std::string_view sets[] = {"xyzw", "rgba"};
    for (std::string_view set : sets) {
      bool all = true;
      for (char c : e.name) {
        std::size_t i = set.find(c);
        if (i == std::string_view::npos) {
          all = false;
          break;
        }
        // A letter past the vector size fails at once, before any other set is tried. For example,
        // on a vec2, `z` finds index 2, and 2 >= 2 fails.
        if (static_cast<int>(i) >= base.size) {
          return fail(error_at(
              e.pos, fmt::format("swizzle '{}' is out of range for {}", e.name, quoted(base))));
        }
      }
      if (all) {
        // A single letter gives a scalar. Two to four letters give a vector of that many
        // components of the base scalar.
        e.type = e.name.size() == 1 ? Type::scalar_of(base.scalar)
                                    : Type::vector_of(base.scalar, static_cast<int>(e.name.size()));
        return {};
      }
    }
    return fail(error_at(e.pos, fmt::format("invalid swizzle '{}'", e.name)));
  }
  return fail(error_at(e.pos, fmt::format("{} has no member '{}'", quoted(base), e.name)));
}

Result<void> Checker::check_index(Expr& e) {
  PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
  PENDRAVEL_TRY_VOID(check_expr(*e.args[1]));
  const Type& base = e.args[0]->type;
  const Expr& index = *e.args[1];
  // The index must be an integer scalar, which includes an abstract int from an unsuffixed
  // literal.
  if (!index.type.is_scalar() || !is_integer(index.type.scalar)) {
    return fail(error_at(index.pos,
                         fmt::format("an index must be i32 or u32, found {}", quoted(index.type))));
  }
  int count = 0;
  if (base.kind == Type::Kind::Array) {
    e.type = *base.element;
    count = base.size;
  } else if (base.is_vector()) {
    e.type = Type::scalar_of(base.scalar);
    count = base.size;
  } else if (base.is_matrix()) {
    // Indexing a matrix yields a vector of base.size components and is bounded by base.columns.
    e.type = Type::vector_of(base.scalar, base.size);
    count = base.columns;
  } else {
    return fail(error_at(e.pos, fmt::format("{} cannot be indexed", quoted(base))));
  }
  // An abstract index is given its concrete default for code generation.
  e.operand_scalar = concrete_default(index.type.scalar);
  // Bounds are checked only when the index is folded. For example, `v[3]` on a vec3 fails because
  // 3 >= 3, while a runtime index passes.
  if (index.folded && (index.int_value < 0 || index.int_value >= count)) {
    return fail(error_at(
        index.pos, fmt::format("index {} is out of bounds for {}", index.int_value, quoted(base))));
  }
  return {};
}

Result<void> Checker::check_unary(Expr& e) {
  PENDRAVEL_TRY_VOID(check_expr(*e.args[0]));
  return unary_operator(e);
}

Result<void> Checker::check_args(Expr& e) {
  for (ExprPtr& arg : e.args) {
    PENDRAVEL_TRY_VOID(check_expr(*arg));
    if (arg->type.is_void()) return fail(error_at(arg->pos, "the expression has no value"));
  }
  return {};
}

// Returns the constructed type when the call names a type (f32, vec4<f32>, vec3, S, ...);
// `partial` says the element type is left for the arguments to infer.
Result<std::optional<Type>> Checker::callee_as_type(Expr& e, bool& partial) {
  partial = false;
  if (e.callee_type) {
    if (e.callee_type->name == "bitcast") return std::optional<Type>{};
    return std::optional<Type>{PENDRAVEL_TRY(resolve_type(*e.callee_type))};
  }
  const std::string& n = e.name;
  if ((n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') ||
      (n.size() == 6 && n.starts_with("mat") && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' &&
       n[5] >= '2' && n[5] <= '4') ||
      n == "array") {
    partial = true;
    // A bare `array(...)` or `vecN(...)` gets a placeholder element type and size that
    // check_constructor replaces from the arguments, since partial is true.
    if (n == "array") return std::optional<Type>{Type::array_of(Type::scalar_of(Scalar::F32), 0)};
    if (n[0] == 'v') return std::optional<Type>{Type::vector_of(Scalar::AbstractInt, n[3] - '0')};
    // The two digits of `matCxR` are passed as they appear in the name.
    return std::optional<Type>{Type::matrix_of(n[3] - '0', n[5] - '0')};
  }
  static const std::set<std::string, std::less<>> simple = {
      "bool",    "i32",     "u32",     "f32",     "f16",     "vec2f",   "vec3f",
      "vec4f",   "vec2i",   "vec3i",   "vec4i",   "vec2u",   "vec3u",   "vec4u",
      "vec2h",   "vec3h",   "vec4h",   "mat2x2f", "mat2x3f", "mat2x4f", "mat3x2f",
      "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f", "mat4x4f", "sampler"};
  auto it = names_.find(n);
  // Other names become types only if they are fixed-type shorthands or module structs, and they go
  // through resolve_type as a synthetic TypeExpr.
  if (simple.count(n) > 0 || (it != names_.end() && it->second.kind == ModuleName::Kind::Struct)) {
    TypeExpr t;
    t.pos = e.pos;
    t.name = n;
    return std::optional<Type>{PENDRAVEL_TRY(resolve_type(t))};
  }
  return std::optional<Type>{};
}

Result<void> Checker::check_call(Expr& e) {
  // A local of the same name blocks the call, since locals shadow module names.
  if (const Binding* b = lookup_local(e.name); b && !e.callee_type) {
    return fail(error_at(e.pos, fmt::format("'{}' is not a function", e.name)));
  }
  // Arguments are typed before the callee is resolved, so constructors, bitcast, user functions
  // and builtins all see argument types.
  PENDRAVEL_TRY_VOID(check_args(e));
  bool partial = false;
  std::optional<Type> ctor = PENDRAVEL_TRY(callee_as_type(e, partial));
  if (ctor) {
    e.callee = Expr::Callee::TypeCtor;
    return check_constructor(e, *ctor, partial);
  }
  // A templated callee that did not resolve as a type can only be bitcast, because callee_as_type
  // returns empty for it.
  if (e.callee_type) return check_bitcast(e);
  auto it = names_.find(e.name);
  if (it != names_.end() && it->second.kind == ModuleName::Kind::Function) {
    FnDecl& f = *it->second.function;
    if (!fn_)
      return fail(error_at(
          e.pos, fmt::format("function '{}' cannot be called in a constant expression", e.name)));
    // Entry points are excluded from calls.
    if (f.stage != FnDecl::Stage::None) {
      return fail(error_at(e.pos, fmt::format("entry point '{}' cannot be called", e.name)));
    }
    if (e.args.size() != f.params.size()) {
      return fail(error_at(e.pos, fmt::format("function '{}' takes {} arguments, found {}", e.name,
                                              f.params.size(), e.args.size())));
    }
    for (std::size_t i = 0; i < e.args.size(); ++i) {
      // Each argument must convert to its parameter, and a folded argument must also fit it.
      if (!type_converts(e.args[i]->type, f.params[i].type)) {
        return fail(error_at(e.args[i]->pos,
                             fmt::format("argument {} of '{}' must be {}, found {}", i + 1, e.name,
                                         quoted(f.params[i].type), quoted(e.args[i]->type))));
      }
      PENDRAVEL_TRY_VOID(check_folded_fits(*e.args[i], f.params[i].type));
    }
    e.callee = Expr::Callee::Function;
    e.function = &f;
    e.type = f.return_type;
    // Records the callee once each in the caller's called list.
    add_unique<FnDecl>(fn_->called, &f);
    return {};
  }
  // A module name that is a struct was already handled as a constructor. Reaching here means a
  // global or const is being called.
  if (it != names_.end())
    return fail(error_at(e.pos, fmt::format("'{}' is not a function", e.name)));
  if (!is_builtin_function(e.name)) {
    return fail(error_at(e.pos, fmt::format("unknown function '{}'", e.name)));
  }
  e.callee = Expr::Callee::Builtin;
  // The builtin checker supplies the result type and each argument's scalar, which are stored for
  // code generation.
  BuiltinResult r = PENDRAVEL_TRY(check_builtin_call(e));
  e.type = r.type;
  e.arg_scalars = std::move(r.arg_scalars);
  return {};
}

Result<void> Checker::check_bitcast(Expr& e) {
  Type target = PENDRAVEL_TRY(resolve_type(e.callee_type->type_args.at(0)));
  if (e.callee_type->type_args.size() != 1 || e.args.size() != 1) {
    return fail(error_at(e.pos, "bitcast takes one type and one argument"));
  }
  const Type& from = e.args[0]->type;
  auto ok = [](const Type& t) { return t.is_numeric_scalar_or_vector() && !is_abstract(t.scalar); };
  // The source is concretized, so an abstract literal argument is judged by its concrete type.
  // Both sides must be non-abstract numeric scalars or vectors of equal width.
  Type source = from.concretized();
  if (!ok(target) || !ok(source) || target.width() != source.width()) {
    return fail(
        error_at(e.pos, fmt::format("cannot bitcast {} to {}", quoted(from), quoted(target))));
  }
  e.callee = Expr::Callee::Bitcast;
  e.type = target;
  // Keeps the concrete source scalar for code generation.
  e.operand_scalar = source.scalar;
  return {};
}

}  // namespace pendravel::platform::gpu::wgsl::internal
