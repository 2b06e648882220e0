#pragma once

// Names in the generated GLSL.

#include <string>
#include <string_view>

namespace pendravel::platform::gpu::wgsl {

// The GLSL spelling of a WGSL name: the name itself, or the name prefixed with "wg_u_" when GLSL
// reserves it (keywords, built-in function names, "gl_" and "wg_" prefixes). Generated names
// start with "wg_" and never with "wg_u_", so neither kind can collide.
std::string glsl_identifier(std::string_view name);

}  // namespace pendravel::platform::gpu::wgsl
