#pragma once

// The checker's state and passes, shared by its two halves: checker_module.cc checks what is
// declared at module scope (names, types, resources, constants, function signatures and entry
// point interfaces), checker_body.cc the statements and expressions of function bodies.
// Only the checker's own files include this header.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl::internal {

// Names WGSL predeclares that this front end does not let a module redeclare.
bool is_predeclared(std::string_view name);

inline std::string quoted(const Type& t) { return fmt::format("'{}'", wgsl_name(t)); }

struct ModuleName {
  enum class Kind { Struct, Global, Const, Function };
  Kind kind;
  StructDecl* struct_decl = nullptr;
  GlobalVar* global = nullptr;
  ConstDecl* constant = nullptr;
  FnDecl* function = nullptr;
  SourcePos pos;
};

template <class T>
void add_unique(std::vector<const T*>& list, const T* item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Chains of declarations (structs holding structs, constants of constants, calls of calls) are
// followed recursively; a limit keeps hostile text from exhausting the stack.
constexpr int kMaxDeclarationDepth = 64;

struct DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

class Checker {
 public:
  explicit Checker(Module& m) : m_(m) {}

  // Checks the whole module: module scope first, then each function body.
  Result<void> run();

 private:
  // Module scope (checker_module.cc): names, types, resources, constants.
  Result<void> check_declaration_depth(SourcePos pos);
  static Result<void> check_declaration_depth(SourcePos pos, int depth);
  Result<void> declare(const std::string& name, SourcePos pos, ModuleName entry);
  Result<void> declare_module_names();
  Result<void> resolve_struct(StructDecl& s, SourcePos use);
  Result<IoAttrs> parse_io_attributes(const std::vector<Attribute>& attributes);
  Result<std::int64_t> attribute_int(const Attribute& a);
  Result<Type> resolve_type(TypeExpr& t);
  // Every value is written out whole in GLSL (zero values, constructors), so its size is capped.
  static Result<void> check_size(const Type& t, SourcePos pos);
  // The uniform address space lays data out as std140 does, except for matrices with two rows
  // and arrays of small elements, which GLSL's std140 would pad differently.
  Result<void> check_uniform_layout(const Type& t, SourcePos pos);
  Result<void> check_global(GlobalVar& g);
  Result<void> check_module_const(ConstDecl& c);

  // Function signatures, entry point interfaces, recursion (checker_module.cc).
  Result<void> check_signature(FnDecl& f);
  enum class Direction { Input, Output };
  Result<void> check_io(const IoAttrs& io, const Type& type, SourcePos pos, FnDecl::Stage stage,
                        Direction direction, std::set<int>& locations, bool& has_position);
  Result<void> check_entry_interface(FnDecl& f);
  Result<void> check_recursion();

  // Function bodies (checker_body.cc).
  Result<void> check_body(FnDecl& f);
  static bool always_returns(const std::vector<StmtPtr>& body);

  // Statements (checker_body.cc).
  Result<void> declare_local(const std::string& name, SourcePos pos, Binding b);
  // A block's statements open a scope of their own; a function body's share the parameters'.
  enum class Scope { Same, New };
  Result<void> check_statements(std::vector<StmtPtr>& body, Scope scope);
  Result<void> expect_bool(const Expr& e, std::string_view what);
  Result<void> check_declaration(Stmt& s);
  // Whether the expression names memory that may be written, as WGSL's references do.
  Result<void> check_assignable(const Expr& e);
  Result<void> check_statement(Stmt& s);

  // Expressions (checker_body.cc).
  const Binding* lookup_local(std::string_view name) const;
  Result<void> check_expr(Expr& e);
  Result<void> check_ident(Expr& e);
  static void copy_folded(Expr& e, const Expr& init);
  Result<void> check_member(Expr& e);
  Result<void> check_index(Expr& e);
  Result<void> check_unary(Expr& e);

  // Calls (checker_body.cc).
  Result<void> check_args(Expr& e);
  // Returns the constructed type when the call names a type (f32, vec4<f32>, vec3, S, ...);
  // `partial` says the element type is left for the arguments to infer.
  Result<std::optional<Type>> callee_as_type(Expr& e, bool& partial);
  Result<void> check_call(Expr& e);
  Result<void> check_bitcast(Expr& e);

  Module& m_;
  std::map<std::string, ModuleName, std::less<>> names_;
  std::map<const StructDecl*, int> struct_state_;
  std::map<const ConstDecl*, int> const_state_;
  std::vector<std::map<std::string, Binding, std::less<>>> scopes_;
  FnDecl* fn_ = nullptr;
  // Where the module constants that the expression being checked uses are recorded.
  std::vector<const ConstDecl*>* const_sink_ = nullptr;
  int declaration_depth_ = 0;
  int loop_depth_ = 0;
  bool allow_void_ = false;
};

}  // namespace pendravel::platform::gpu::wgsl::internal
