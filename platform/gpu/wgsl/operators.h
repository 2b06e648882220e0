#pragma once

// The operators of the WGSL subset: their result types, and their evaluation on abstract
// constants (WGSL evaluates those when the shader is created).

#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// The scalar both of two operands take, if any: equal scalars, or an abstract one taking the
// other's type.
std::optional<Scalar> common_scalar(Scalar a, Scalar b);

// Whether the integer is a value of the scalar type (always, for other than i32 and u32).
bool fits(std::int64_t value, Scalar s);

// A folded abstract integer given a concrete type must fit it; fails otherwise.
Result<void> check_folded_fits(const Expr& e, const Type& target);

// Types a unary operator whose operand is checked, folding an abstract constant operand.
Result<void> unary_operator(Expr& e);

// The result type of a binary operator, and the scalar its abstract operands take.
Result<std::pair<Type, Scalar>> binary_operator_type(BinaryOp op, const Type& l, const Type& r,
                                                     SourcePos pos);

// Evaluates a typed binary operator on abstract constants; leaves anything else alone. Fails on
// overflow, division by zero, and results that are not finite.
Result<void> fold_binary(Expr& e);

}  // namespace pendravel::platform::gpu::wgsl
