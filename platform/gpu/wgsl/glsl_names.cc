/*
 * Maps WGSL identifiers to GLSL spellings that cannot clash with GLSL keywords, reserved words,
 * the built-in functions the writer emits, GLSL's opaque type names, or the gl_ and wg_
 * namespaces. A clashing name gets the wg_u_ prefix; every other name passes through unchanged.
 * The reserved set is built once, on first use, and shared by all calls.
 */
#include "platform/gpu/wgsl/glsl_names.h"

#include <set>

namespace pendravel::platform::gpu::wgsl {

namespace {

// GLSL keywords, reserved words and the built-in functions the writer may call: a WGSL name equal
// to one of them is renamed, so it neither breaks the GLSL parser nor hides a function.
const std::set<std::string, std::less<>>& glsl_reserved() {
  // The transparent comparator lets count() look up a string_view without building a std::string.
  // "main" is listed so that a WGSL function of that name cannot collide with the void main() that
  // the writer generates.
  static const std::set<std::string, std::less<>> names = {
      // keywords and reserved words of GLSL 4.50 and GL_KHR_vulkan_glsl
      "attribute", "const", "uniform", "varying", "buffer", "shared", "coherent", "volatile",
      "restrict", "readonly", "writeonly", "atomic_uint", "layout", "centroid", "flat", "smooth",
      "noperspective", "patch", "sample", "break", "continue", "do", "for", "while", "switch",
      "case", "default", "if", "else", "subroutine", "in", "out", "inout", "float", "double", "int",
      "void", "bool", "true", "false", "invariant", "precise", "discard", "return", "mat2", "mat3",
      "mat4", "dmat2", "dmat3", "dmat4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4",
      "mat4x2", "mat4x3", "mat4x4", "dmat2x2", "dmat2x3", "dmat2x4", "dmat3x2", "dmat3x3",
      "dmat3x4", "dmat4x2", "dmat4x3", "dmat4x4", "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4",
      "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4", "uint", "uvec2", "uvec3", "uvec4",
      "lowp", "mediump", "highp", "precision", "sampler1D", "sampler2D", "sampler3D", "samplerCube",
      "sampler1DShadow", "sampler2DShadow", "samplerCubeShadow", "sampler1DArray", "sampler2DArray",
      "sampler2DMS", "isampler2D", "usampler2D", "image2D", "struct", "common", "partition",
      "active", "asm", "class", "union", "enum", "typedef", "template", "this", "resource", "goto",
      "inline", "noinline", "public", "static", "extern", "external", "interface", "long", "short",
      "half", "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "fvec2",
      "fvec3", "fvec4", "filter", "sizeof", "cast", "namespace", "using", "sampler",
      "samplerShadow", "texture1D", "texture2D", "texture3D", "textureCube", "texture2DArray",
      "itexture2D", "utexture2D", "subpassInput", "main",
      // built-in functions the writer emits under GLSL names
      "texture", "textureLod", "textureOffset", "textureGrad", "texelFetch", "textureSize",
      "textureQueryLevels", "mod", "inversesqrt", "roundEven", "dFdx", "dFdy", "dFdxCoarse",
      "dFdxFine", "dFdyCoarse", "dFdyFine", "fwidthCoarse", "fwidthFine", "bitCount",
      "bitfieldReverse", "equal", "notEqual", "lessThan", "lessThanEqual", "greaterThan",
      "greaterThanEqual", "not", "floatBitsToInt", "floatBitsToUint", "intBitsToFloat",
      "uintBitsToFloat", "faceforward", "packUnorm4x8", "packSnorm4x8", "packUnorm2x16",
      "packSnorm2x16", "packHalf2x16", "unpackUnorm4x8", "unpackSnorm4x8", "unpackUnorm2x16",
      "unpackSnorm2x16", "unpackHalf2x16", "float", "abs", "acos", "acosh", "asin", "asinh", "atan",
      "atanh", "ceil", "clamp", "cos", "cosh", "cross", "degrees", "determinant", "distance", "dot",
      "exp", "exp2", "floor", "fma", "fract", "fwidth", "length", "log", "log2", "max", "min",
      "mix", "normalize", "pow", "radians", "reflect", "refract", "sign", "sin", "sinh",
      "smoothstep", "sqrt", "step", "tan", "tanh", "transpose", "trunc", "all", "any"};
  return names;
}

// GLSL's many opaque types (sampler2DArrayShadow, uimageCubeArray, ...): a prefix followed by
// an upper-case letter or a digit.
bool is_opaque_type_name(std::string_view name) {
  // Catches opaque type names that are not in the set. In sampler2DArrayShadow, "sampler" is
  // followed by '2'. "samplers" is not caught, because 's' is lower-case, so ordinary words that
  // merely start with a prefix survive.
  for (std::string_view prefix :
       {"sampler", "isampler", "usampler", "image", "iimage", "uimage", "texture", "itexture",
        "utexture", "subpassInput", "isubpassInput", "usubpassInput"}) {
    // The length test keeps name[prefix.size()] in range. A name equal to a prefix, such as
    // "sampler", is left to the set.
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      char c = name[prefix.size()];
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    }
  }
  return false;
}

}  // namespace

std::string glsl_identifier(std::string_view name) {
  // User names starting with wg_ are prefixed too, so they never enter the namespace of generated
  // names. "texture" becomes "wg_u_texture", and a user's "wg_u_texture" becomes
  // "wg_u_wg_u_texture", so the two stay distinct.
  if (glsl_reserved().count(name) > 0 || is_opaque_type_name(name) || name.starts_with("gl_") ||
      name.starts_with("wg_")) {
    return "wg_u_" + std::string(name);
  }
  return std::string(name);
}

}  // namespace pendravel::platform::gpu::wgsl
