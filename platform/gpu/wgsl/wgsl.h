#pragma once

// The WGSL front end of the GPU layer: parses the subset of WGSL that the renderer's shaders use,
// translates one entry point to GLSL 4.50 for Vulkan, and compiles that to SPIR-V with shaderc.
//
// Supported: structs whose members carry @location(n) or @builtin(position | vertex_index |
// instance_index | front_facing | frag_depth); module-scope resources with @group(g) @binding(b):
// var<uniform> of a struct, vector, matrix or scalar, texture_2d<f32 | i32 | u32>, sampler;
// var<private> and const at module scope; functions with struct, scalar, vector, array,
// texture and sampler parameters, @vertex and @fragment entry points; let, var, const,
// assignment and compound assignment, ++/--, if/else, for, while, loop/break/continue, return;
// bool, i32, u32, f32, vecN<T> and the vecNf/vecNi/vecNu aliases, matCxR<f32> and matCxRf,
// array<T, N>, WGSL's abstract literals (1, 0.5) and constant folding, bitcast,
// constructors and conversions (f32(x), vec4<f32>(v, 1.0), ...), arithmetic, comparisons,
// logical and bit operations, swizzles, member access, indexing, select, and the texture and
// math built-ins (textureSample, textureSampleLevel, textureLoad, textureDimensions, mix, clamp,
// min, max, abs, floor, ceil, round, trunc, fract, step, smoothstep, sin, cos, tan, sqrt, pow,
// exp, log, dot, cross, length, distance, normalize, ...). Anything else is refused with an
// error "line:column: message" (1-based line and column, the column counted in bytes), and so
// is a keyword or one of WGSL's reserved words (`from`, `type`, `new`, ...) used as a name.
//
// Coordinate conventions, so that a WGSL shader draws on Vulkan as it does on WebGPU:
// - Clip space: WebGPU's clip-space y points up, Vulkan's points down. Every vertex entry point
//   ends with `gl_Position.y = -gl_Position.y;`, so the Vulkan side uses a plain viewport
//   (x, y, width, height as given, no negative height) and counter-clockwise front faces stay
//   counter-clockwise as WebGPU defines them for the y-up clip space. With the flip, framebuffer
//   coordinates (@builtin(position) in a fragment shader, gl_FragCoord) have their origin at the
//   top-left corner with pixel centres at .5, exactly as in WebGPU.
// - Depth: WebGPU's and Vulkan's clip-space depth both run from 0 to 1; z is passed unchanged.
// - Texture coordinates: (0, 0) is the first texel row in memory in both APIs; unchanged.
// - Uniform buffers are std140 blocks, which lay out the types the subset allows in a uniform
//   buffer exactly as WGSL's uniform address space does (matCx2 and arrays of scalars or vec2,
//   which differ, are refused).
// - Where GLSL leaves a result undefined that WGSL defines, the GLSL gets a small helper:
//   integer division and remainder by zero (and INT_MIN / -1), the truncating float remainder
//   (`%`, not GLSL's flooring mod()), shifts by 32 or more (taken modulo 32), and saturating
//   float-to-integer conversions.
//
// Precompiled shaders: the CMake function pendravel_precompile_wgsl(<target> <file.wgsl>...)
// generates <stem>_wgsl.h with `extern const std::string_view pendravel::shaders::k<Stem>Wgsl;`
// (the file's text exactly) and registers the SPIR-V of its entry points, which
// compile_to_spirv then returns for that text without starting glslang.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pendravel::platform::gpu::wgsl {

// Every function below is safe to call from any thread; none keeps state between calls except
// the registry of precompiled binaries.

enum class ShaderStage { Vertex, Fragment };

// The Vulkan version a binary is made for, and with it the SPIR-V version: the highest that
// version of Vulkan takes (SPIR-V 1.3 for Vulkan 1.1, 1.5 for 1.2, 1.6 for 1.3).
enum class SpirvTarget { Vulkan1_1, Vulkan1_2, Vulkan1_3 };
inline constexpr SpirvTarget kSpirvTargets[] = {SpirvTarget::Vulkan1_1, SpirvTarget::Vulkan1_2,
                                                SpirvTarget::Vulkan1_3};

struct EntryPoint {
  std::string name;
  ShaderStage stage;

  bool operator==(const EntryPoint&) const = default;
};

// Parses and checks the module; returns its entry points in source order. Errors read
// "line:column: message" (1-based line and column).
[[nodiscard]] Result<std::vector<EntryPoint>> entry_points(std::string_view source);

// GLSL 4.50 (Vulkan semantics) for one entry point, for tests and debugging. Fails with
// "line:column: message" for bad WGSL (including what only this entry point's stage forbids,
// such as discard or textureSample in a vertex shader), or "no entry point named '...'".
[[nodiscard]] Result<std::string> translate_to_glsl(std::string_view source,
                                                    std::string_view entry_point);

// SPIR-V for one entry point, for `target`; the SPIR-V entry point is named "main". Looks the
// source text up among the binaries precompiled at build time (pendravel_precompile_wgsl in CMake,
// which makes them for every target) first, and
// translates and compiles at run time otherwise (about 2 ms per stage, plus about 230 ms for
// glslang's start-up on the first compile of the process). Fails as translate_to_glsl does.
[[nodiscard]] Result<std::vector<std::uint32_t>> compile_to_spirv(
    std::string_view source, std::string_view entry_point,
    SpirvTarget target = SpirvTarget::Vulkan1_3);

}  // namespace pendravel::platform::gpu::wgsl
