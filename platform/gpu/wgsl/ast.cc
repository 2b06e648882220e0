/*
 * Turns the WGSL syntax tree's enums back into the words WGSL source writes for them: operators,
 * attributes, builtin values, interpolation settings and address spaces. It also maps each
 * compound assignment to the binary operator it applies. Every function is a plain switch with no
 * shared state; a value outside the enumerators falls through to a fixed result ("?" for
 * operators, empty text otherwise).
 */
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// Negate shares "-" with BinaryOp::Subtract; the enum, not the text, tells the two apart.
std::string_view spelling(UnaryOp op) {
  switch (op) {
    case UnaryOp::Negate:
      return "-";
    case UnaryOp::Not:
      return "!";
    case UnaryOp::Complement:
      return "~";
  }
  // An out-of-range value yields "?", so printed text still shows where an unknown operator stood.
  return "?";
}

// Covers the arithmetic, bitwise, logical, shift and comparison operators. The logical operators
// are doubled ("&&", "||") to set them apart from the bitwise "&" and "|".
std::string_view spelling(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add:
      return "+";
    case BinaryOp::Subtract:
      return "-";
    case BinaryOp::Multiply:
      return "*";
    case BinaryOp::Divide:
      return "/";
    case BinaryOp::Remainder:
      return "%";
    case BinaryOp::BitAnd:
      return "&";
    case BinaryOp::BitOr:
      return "|";
    case BinaryOp::BitXor:
      return "^";
    case BinaryOp::LogicalAnd:
      return "&&";
    case BinaryOp::LogicalOr:
      return "||";
    case BinaryOp::ShiftLeft:
      return "<<";
    case BinaryOp::ShiftRight:
      return ">>";
    case BinaryOp::Equal:
      return "==";
    case BinaryOp::NotEqual:
      return "!=";
    case BinaryOp::Less:
      return "<";
    case BinaryOp::Greater:
      return ">";
    case BinaryOp::LessEqual:
      return "<=";
    case BinaryOp::GreaterEqual:
      return ">=";
  }
  return "?";
}

// Each compound form is its binary operator's spelling followed by "=", e.g. ShiftRight gives
// ">>=".
std::string_view spelling(AssignOp op) {
  switch (op) {
    case AssignOp::Assign:
      return "=";
    case AssignOp::Add:
      return "+=";
    case AssignOp::Subtract:
      return "-=";
    case AssignOp::Multiply:
      return "*=";
    case AssignOp::Divide:
      return "/=";
    case AssignOp::Remainder:
      return "%=";
    case AssignOp::BitAnd:
      return "&=";
    case AssignOp::BitOr:
      return "|=";
    case AssignOp::BitXor:
      return "^=";
    case AssignOp::ShiftLeft:
      return "<<=";
    case AssignOp::ShiftRight:
      return ">>=";
  }
  return "?";
}

// Each AssignOp other than Assign maps to the BinaryOp of the same name, e.g. "<<=" gives
// ShiftLeft. Plain "=" applies no operator, so it gives nullopt.
std::optional<BinaryOp> compound_operator(AssignOp op) {
  switch (op) {
    case AssignOp::Assign:
      return std::nullopt;
    case AssignOp::Add:
      return BinaryOp::Add;
    case AssignOp::Subtract:
      return BinaryOp::Subtract;
    case AssignOp::Multiply:
      return BinaryOp::Multiply;
    case AssignOp::Divide:
      return BinaryOp::Divide;
    case AssignOp::Remainder:
      return BinaryOp::Remainder;
    case AssignOp::BitAnd:
      return BinaryOp::BitAnd;
    case AssignOp::BitOr:
      return BinaryOp::BitOr;
    case AssignOp::BitXor:
      return BinaryOp::BitXor;
    case AssignOp::ShiftLeft:
      return BinaryOp::ShiftLeft;
    case AssignOp::ShiftRight:
      return BinaryOp::ShiftRight;
  }
  // Out-of-range values are handled like plain assignment: no operator.
  return std::nullopt;
}

// Unknown, for an attribute name that matched no kind, spells as empty text. The others are the
// names written after "@".
std::string_view spelling(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Unknown:
      return "";
    case AttributeKind::Align:
      return "align";
    case AttributeKind::Binding:
      return "binding";
    case AttributeKind::BlendSrc:
      return "blend_src";
    case AttributeKind::Builtin:
      return "builtin";
    case AttributeKind::Compute:
      return "compute";
    case AttributeKind::Const:
      return "const";
    case AttributeKind::Diagnostic:
      return "diagnostic";
    case AttributeKind::Fragment:
      return "fragment";
    case AttributeKind::Group:
      return "group";
    case AttributeKind::Id:
      return "id";
    case AttributeKind::Interpolate:
      return "interpolate";
    case AttributeKind::Invariant:
      return "invariant";
    case AttributeKind::Location:
      return "location";
    case AttributeKind::MustUse:
      return "must_use";
    case AttributeKind::Size:
      return "size";
    case AttributeKind::Vertex:
      return "vertex";
    case AttributeKind::WorkgroupSize:
      return "workgroup_size";
  }
  return "";
}

// None, for a value that is not a builtin, spells as empty text. The others are the names written
// inside @builtin(...).
std::string_view spelling(BuiltinValue value) {
  switch (value) {
    case BuiltinValue::None:
      return "";
    case BuiltinValue::VertexIndex:
      return "vertex_index";
    case BuiltinValue::InstanceIndex:
      return "instance_index";
    case BuiltinValue::Position:
      return "position";
    case BuiltinValue::FrontFacing:
      return "front_facing";
    case BuiltinValue::FragDepth:
      return "frag_depth";
    case BuiltinValue::SampleIndex:
      return "sample_index";
    case BuiltinValue::SampleMask:
      return "sample_mask";
    case BuiltinValue::LocalInvocationId:
      return "local_invocation_id";
    case BuiltinValue::LocalInvocationIndex:
      return "local_invocation_index";
    case BuiltinValue::GlobalInvocationId:
      return "global_invocation_id";
    case BuiltinValue::WorkgroupId:
      return "workgroup_id";
    case BuiltinValue::NumWorkgroups:
      return "num_workgroups";
  }
  return "";
}

// Default spells as empty text, because it stands for an interpolation type that was not written
// in @interpolate.
std::string_view spelling(InterpolationType type) {
  switch (type) {
    case InterpolationType::Default:
      return "";
    case InterpolationType::Perspective:
      return "perspective";
    case InterpolationType::Linear:
      return "linear";
    case InterpolationType::Flat:
      return "flat";
  }
  return "";
}

// Default is empty for the same reason: the sampling part of @interpolate was left out.
std::string_view spelling(InterpolationSampling sampling) {
  switch (sampling) {
    case InterpolationSampling::Default:
      return "";
    case InterpolationSampling::Center:
      return "center";
    case InterpolationSampling::Centroid:
      return "centroid";
    case InterpolationSampling::Sample:
      return "sample";
  }
  return "";
}

// Every address space has a name here, so empty text comes only from an out-of-range value.
std::string_view spelling(AddressSpace space) {
  switch (space) {
    case AddressSpace::Handle:
      return "handle";
    case AddressSpace::Function:
      return "function";
    case AddressSpace::Private:
      return "private";
    case AddressSpace::Workgroup:
      return "workgroup";
    case AddressSpace::Uniform:
      return "uniform";
    case AddressSpace::Storage:
      return "storage";
  }
  return "";
}

}  // namespace pendravel::platform::gpu::wgsl
