#pragma once

// The parser of the WGSL subset: text to a syntax tree, without type checks.

#include <string_view>

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// Fails with "line:column: message" on a syntax error or on syntax outside the subset
// (switch, pointers, aliases, overrides, directives, ...). Nesting deeper than a fixed limit is
// refused, so hostile text cannot exhaust the stack.
Result<Module> parse(std::string_view source);

}  // namespace pendravel::platform::gpu::wgsl
