#pragma once

// The checker of the WGSL subset: resolves names and types, folds abstract constants, and
// annotates the syntax tree for the GLSL writer.

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// Fails with "line:column: message" on an unknown name, a type mismatch, a misplaced or
// malformed attribute, a bad entry point interface, or a construct outside the subset.
// On success every expression has its type and every declaration its GLSL name.
Result<void> check(Module& module);

}  // namespace pendravel::platform::gpu::wgsl
