#pragma once

// The syntax tree of a WGSL module, as the parser builds it and the checker annotates it.
// Whatever the grammar fixes (operators, assignment forms, attributes, built-in values,
// interpolation, address spaces) the parser decides once, as an enum; names stay strings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/wgsl/lexer.h"
#include "platform/gpu/wgsl/types.h"

namespace pendravel::platform::gpu::wgsl {

struct Expr;
struct FnDecl;
struct GlobalVar;
struct ConstDecl;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;

enum class UnaryOp { Negate, Not, Complement };  // - ! ~

enum class BinaryOp {
  Add,           // +
  Subtract,      // -
  Multiply,      // *
  Divide,        // /
  Remainder,     // %
  BitAnd,        // &
  BitOr,         // |
  BitXor,        // ^
  LogicalAnd,    // &&
  LogicalOr,     // ||
  ShiftLeft,     // <<
  ShiftRight,    // >>
  Equal,         // ==
  NotEqual,      // !=
  Less,          // <
  Greater,       // >
  LessEqual,     // <=
  GreaterEqual,  // >=
};

// `=` or a compound assignment, which applies its binary operator.
enum class AssignOp {
  Assign,      // =
  Add,         // +=
  Subtract,    // -=
  Multiply,    // *=
  Divide,      // /=
  Remainder,   // %=
  BitAnd,      // &=
  BitOr,       // |=
  BitXor,      // ^=
  ShiftLeft,   // <<=
  ShiftRight,  // >>=
};

// WGSL's built-in values, all of them, so that a known one outside the subset is told apart from
// a misspelt one.
enum class BuiltinValue {
  None,
  VertexIndex,
  InstanceIndex,
  Position,
  FrontFacing,
  FragDepth,
  SampleIndex,
  SampleMask,
  LocalInvocationId,
  LocalInvocationIndex,
  GlobalInvocationId,
  WorkgroupId,
  NumWorkgroups,
};

enum class InterpolationType { Default, Perspective, Linear, Flat };
enum class InterpolationSampling { Default, Center, Centroid, Sample };

// The attributes WGSL defines; Unknown for any other name, which the checker refuses where it
// stands.
enum class AttributeKind {
  Unknown,
  Align,
  Binding,
  BlendSrc,
  Builtin,
  Compute,
  Const,
  Diagnostic,
  Fragment,
  Group,
  Id,
  Interpolate,
  Invariant,
  Location,
  MustUse,
  Size,
  Vertex,
  WorkgroupSize,
};

// Handle is the address space of textures and samplers, which WGSL writes without one.
enum class AddressSpace { Handle, Function, Private, Workgroup, Uniform, Storage };

// The WGSL spellings, for messages and for the parser's tables.
std::string_view spelling(UnaryOp op);
std::string_view spelling(BinaryOp op);
std::string_view spelling(AssignOp op);         // "=", "+=", ...
std::string_view spelling(AttributeKind kind);  // "" for Unknown
std::string_view spelling(BuiltinValue value);
std::string_view spelling(InterpolationType type);
std::string_view spelling(InterpolationSampling sampling);
std::string_view spelling(AddressSpace space);

// The operator a compound assignment applies; none for `=`.
std::optional<BinaryOp> compound_operator(AssignOp op);

// A type as written: `f32`, `vec4<f32>`, `array<vec2f, 4>`, `texture_2d<f32>`, a struct name.
struct TypeExpr {
  SourcePos pos;
  std::string name;
  std::vector<TypeExpr> type_args;
  ExprPtr size;  // array<T, N>: N; shared_ptr-free ownership, so TypeExpr is move-only
};

struct Attribute {
  SourcePos pos;
  std::string name;  // as written, for messages
  AttributeKind kind = AttributeKind::Unknown;
  std::vector<ExprPtr> args;  // none for @builtin and @interpolate, whose words are decoded below
  BuiltinValue builtin = BuiltinValue::None;                        // @builtin
  InterpolationType interpolate_type = InterpolationType::Default;  // @interpolate
  InterpolationSampling interpolate_sampling = InterpolationSampling::Default;
};

// What an identifier names, filled in by the checker.
struct Binding {
  enum class Kind { None, Let, Var, Param, Const, Global, ModuleConst };
  Kind kind = Kind::None;
  Type type;
  const Expr* const_init = nullptr;  // ModuleConst and local Const: the initialiser
  const GlobalVar* global = nullptr;
  std::string glsl_name;
};

struct Expr {
  enum class Kind { IntLit, FloatLit, BoolLit, Ident, Call, Member, Index, Unary, Binary };
  Kind kind;
  SourcePos pos;
  std::int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  char suffix = 0;                      // literal suffix 'i', 'u', 'f' or 0
  std::string name;                     // identifier, callee or member
  UnaryOp unary_op = UnaryOp::Negate;   // Unary
  BinaryOp binary_op = BinaryOp::Add;   // Binary
  std::optional<TypeExpr> callee_type;  // a call of a templated type or bitcast: vec4<f32>(...)
  int tree_depth = 1;                   // of the subtree, which the parser caps
  std::vector<ExprPtr> args;            // call arguments; operands of unary [0], binary [0] [1],
                                        // member [0], index [0] [1]

  // Set by the checker.
  Type type;
  // The scalar abstract operands take; an abstract value here means "what the expression's own
  // abstract type becomes". Builtin calls give one per argument in arg_scalars.
  Scalar operand_scalar = Scalar::F32;
  std::vector<Scalar> arg_scalars;
  enum class Callee { None, TypeCtor, Function, Builtin, Bitcast };
  Callee callee = Callee::None;
  Type ctor_type;  // TypeCtor: the constructed type
  const FnDecl* function = nullptr;
  Binding binding;      // Ident
  bool folded = false;  // an abstract constant with its value in int/float_value
};

struct Stmt {
  enum class Kind {
    Block,
    Let,
    Var,
    Const,
    Assign,
    Increment,
    Decrement,
    Call,
    Phony,
    If,
    For,
    While,
    Loop,
    Break,
    Continue,
    Return,
    Discard
  };
  Kind kind;
  SourcePos pos;
  std::string name;                         // Let/Var/Const: the name
  AssignOp assign_op = AssignOp::Assign;    // Assign
  std::optional<TypeExpr> type;             // Let/Var/Const: declared type
  ExprPtr lhs;                              // Assign, Increment, Decrement
  ExprPtr expr;                             // initialiser, value, condition, call, return value
  std::vector<std::unique_ptr<Stmt>> body;  // Block, Loop, If (then), For, While
  std::vector<std::unique_ptr<Stmt>> else_body;  // If
  bool has_else = false;
  std::unique_ptr<Stmt> init;    // For
  std::unique_ptr<Stmt> update;  // For

  // Set by the checker.
  Type decl_type;                       // declared type; Assign: the left-hand side's type
  Scalar operand_scalar = Scalar::F32;  // compound assignment: what abstract operands take
  std::string glsl_name;
};
using StmtPtr = std::unique_ptr<Stmt>;

// The entry point interface attributes of a parameter, result or struct member.
struct IoAttrs {
  int location = -1;
  BuiltinValue builtin = BuiltinValue::None;
  InterpolationType interpolate_type = InterpolationType::Default;
  InterpolationSampling interpolate_sampling = InterpolationSampling::Default;
  bool invariant = false;
  bool present() const { return location >= 0 || builtin != BuiltinValue::None; }
};

struct StructMember {
  SourcePos pos;
  std::string name;
  TypeExpr type_expr;
  std::vector<Attribute> attributes;
  Type type;  // resolved
  IoAttrs io;
  std::string glsl_name;
};

struct StructDecl {
  SourcePos pos;
  std::string name;
  std::vector<StructMember> members;
  std::string glsl_name;
  std::uint64_t components = 0;  // scalars in a value, set by the checker
};

struct GlobalVar {
  SourcePos pos;
  std::string name;
  AddressSpace address_space = AddressSpace::Handle;  // Handle when the text names none
  std::optional<TypeExpr> type_expr;
  ExprPtr init;
  std::vector<Attribute> attributes;
  Type type;
  int group = -1;
  int binding = -1;
  std::string glsl_name;
  std::vector<const ConstDecl*> consts_used;  // by the initialiser
};

struct ConstDecl {
  SourcePos pos;
  std::string name;
  std::optional<TypeExpr> type_expr;
  ExprPtr init;
  Type type;
  std::string glsl_name;
  std::vector<const ConstDecl*> consts_used;
};

struct Param {
  SourcePos pos;
  std::string name;
  TypeExpr type_expr;
  std::vector<Attribute> attributes;
  Type type;
  IoAttrs io;
  std::string glsl_name;
};

struct FnDecl {
  SourcePos pos;
  std::string name;
  std::vector<Attribute> attributes;
  std::vector<Param> params;
  std::optional<TypeExpr> return_type_expr;
  std::vector<Attribute> return_attributes;
  std::vector<StmtPtr> body;
  Type return_type;
  IoAttrs return_io;
  enum class Stage { None, Vertex, Fragment };
  Stage stage = Stage::None;
  std::string glsl_name;
  // Module-scope declarations the body uses, found by the checker.
  std::vector<const FnDecl*> called;
  std::vector<const GlobalVar*> globals_used;
  std::vector<const ConstDecl*> consts_used;
};

struct Module {
  // Declarations in source order; each vector owns its kind.
  std::vector<std::unique_ptr<StructDecl>> structs;
  std::vector<std::unique_ptr<GlobalVar>> globals;
  std::vector<std::unique_ptr<ConstDecl>> consts;
  std::vector<std::unique_ptr<FnDecl>> functions;
};

}  // namespace pendravel::platform::gpu::wgsl
