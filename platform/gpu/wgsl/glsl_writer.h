#pragma once

// Writes GLSL 4.50 (Vulkan semantics, for glslang) for one entry point of a checked module.

#include <string>

#include "base/result.h"
#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

// The module must have passed check(). Only the declarations the entry point reaches are
// written; the entry point becomes a GLSL function called by a generated main(). Fails only for
// a constant that does not fit the type its use gives it.
Result<std::string> write_glsl(const Module& module, const FnDecl& entry);

}  // namespace pendravel::platform::gpu::wgsl
