#pragma once

// The built-in functions of the WGSL subset: their names and their overloads.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

bool is_builtin_function(std::string_view name);

struct BuiltinResult {
  Type type;
  // The scalar each argument takes when it is abstract (abstract here: what the call's own
  // abstract result becomes).
  std::vector<Scalar> arg_scalars;
};

// Picks the overload of a built-in call whose arguments are already checked. Fails with
// "line:column: message" when no overload takes the arguments.
Result<BuiltinResult> check_builtin_call(const Expr& call);

}  // namespace pendravel::platform::gpu::wgsl
