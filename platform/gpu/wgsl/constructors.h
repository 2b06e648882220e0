#pragma once

// Value constructors and conversions of the WGSL subset: f32(x), vec4<f32>(v, 1.0), vec3(1.0),
// mat2x2f(c0, c1), array<f32, 3>(...), array(...), S(...), and the zero values T().

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// Types a call of the type `target`, whose arguments are checked. `partial` says the element
// type is left for the arguments to infer (vec3(...), mat2x2(...), array(...)). Sets the
// expression's type, ctor_type and operand_scalar.
Result<void> check_constructor(Expr& e, Type target, bool partial);

}  // namespace pendravel::platform::gpu::wgsl
