// Translation of representative constructs, compared as whole GLSL texts; every text must also
// compile to valid SPIR-V.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/gpu/wgsl/precompiled.h"
#include "platform/gpu/wgsl/wgsl.h"
#include "test_util.h"

namespace pendravel::platform::gpu::wgsl {
namespace {

// One translation scenario: a WGSL module, the entry point to translate from it, and the complete
// GLSL text the translator must return for that entry point.
struct Case {
  // Label handed to SCOPED_TRACE, so a failure report says which scenario broke.
  const char* name;
  // Whole WGSL module; it is both translated to GLSL and compiled to SPIR-V, so it must be valid
  // input for both paths.
  const char* wgsl;
  // Name of the @vertex or @fragment function to translate; in the expected text, main() is a
  // generated wrapper that calls it.
  const char* entry_point;
  // Expected output compared with EXPECT_EQ, so every space, blank line and helper order counts;
  // any change to the emitter's formatting means updating these texts.
  const char* glsl;
};

// Scenarios with exact GLSL. The texts show the conventions the translator keeps: location inputs
// and outputs become globals named wg_in_locN and wg_out_locN, builtins are read and written only
// in a generated main(), names that clash with GLSL (in, out, sample, main, texture) get a wg_u_
// prefix, vertex outputs flip gl_Position.y after assignment, integer outputs are flat, constants
// are folded to literals, uniforms are wrapped in a std140 block, and wg_ helpers appear only for
// operations that need WGSL semantics, once per type used.
const Case kCases[] = {
    {
        "builtin inputs and the clip-space flip",
        R"wgsl(@vertex
fn vs(@builtin(vertex_index) i: u32, @builtin(instance_index) j: u32) -> @builtin(position) vec4f {
  return vec4f(f32(i), f32(j), 0.0, 1.0);
}
)wgsl",
        "vs",
        R"wgsl(#version 450

vec4 vs(uint i, uint j) {
  return vec4(float(i), float(j), 0.0, 1.0);
}

void main() {
  vec4 wg_result = vs(uint(gl_VertexIndex), uint(gl_InstanceIndex));
  gl_Position = wg_result;
  gl_Position.y = -gl_Position.y;
}
)wgsl",
    },
    {
        "struct output, interpolation, invariance, reserved names",
        R"wgsl(struct Out {
  @builtin(position) @invariant pos: vec4<f32>,
  @location(0) @interpolate(linear, centroid) sample: vec2<f32>,
  @location(2) id: u32,
}
@vertex
fn main(@location(0) in: vec2<f32>) -> Out {
  var out = Out(vec4(in, 0.0, 1.0), in * 0.5, 7u);
  return out;
}
)wgsl",
        "main",
        R"wgsl(#version 450

struct Out {
  vec4 pos;
  vec2 wg_u_sample;
  uint id;
};

layout(location = 0) in vec2 wg_in_loc0;
invariant gl_Position;
layout(location = 0) noperspective centroid out vec2 wg_out_loc0;
layout(location = 2) flat out uint wg_out_loc2;

Out wg_u_main(vec2 wg_u_in) {
  Out wg_u_out = Out(vec4(wg_u_in, 0.0, 1.0), wg_u_in * 0.5, 7u);
  return wg_u_out;
}

void main() {
  Out wg_result = wg_u_main(wg_in_loc0);
  gl_Position = wg_result.pos;
  wg_out_loc0 = wg_result.wg_u_sample;
  wg_out_loc2 = wg_result.id;
  gl_Position.y = -gl_Position.y;
}
)wgsl",
    },
    {
        "WGSL division and remainder semantics",
        R"wgsl(@fragment
fn fs(@location(0) @interpolate(flat) a: vec2<i32>, @location(1) @interpolate(flat) b: u32,
      @location(2) x: vec3f) -> @location(0) vec4f {
  let q = a / a.y;
  let r = a % vec2(3, 4);
  let s = b / 2u + b % 2u + b / b;
  let t = x % 2.0;
  let u = x.x / 0.5 % x.y;
  return vec4f(vec2f(q + r), f32(s), t.x + u);
}
)wgsl",
        "fs",
        R"wgsl(#version 450

layout(location = 0) flat in ivec2 wg_in_loc0;
layout(location = 1) flat in uint wg_in_loc1;
layout(location = 2) in vec3 wg_in_loc2;
layout(location = 0) out vec4 wg_out_loc0;

ivec2 wg_div(ivec2 a, ivec2 b) {
  bvec2 keep = bvec2(uvec2(equal(b, ivec2(0))) |
      (uvec2(equal(a, ivec2(-2147483647 - 1))) & uvec2(equal(b, ivec2(-1)))));
  ivec2 safe = mix(b, ivec2(1), keep);
  return mix(a / safe, a, keep);
}

ivec2 wg_rem(ivec2 a, ivec2 b) {
  bvec2 keep = bvec2(uvec2(equal(b, ivec2(0))) |
      (uvec2(equal(a, ivec2(-2147483647 - 1))) & uvec2(equal(b, ivec2(-1)))));
  ivec2 safe = mix(b, ivec2(1), keep);
  return mix(a - safe * (a / safe), ivec2(0), keep);
}

uint wg_div(uint a, uint b) {
  return b == 0u ? a : a / b;
}

vec3 wg_fmod(vec3 a, vec3 b) {
  return a - b * trunc(a / b);
}

float wg_fmod(float a, float b) {
  return a - b * trunc(a / b);
}

vec4 fs(ivec2 a, uint b, vec3 x) {
  ivec2 q = wg_div(a, ivec2(a.y));
  ivec2 r = wg_rem(a, ivec2(3, 4));
  uint s = b / 2u + b % 2u + wg_div(b, b);
  vec3 t = wg_fmod(x, vec3(2.0));
  float u = wg_fmod(x.x / 0.5, x.y);
  return vec4(vec2(q + r), float(s), t.x + u);
}

void main() {
  vec4 wg_result = fs(wg_in_loc0, wg_in_loc1, wg_in_loc2);
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
    {
        "vector comparisons, bool operators, select",
        R"wgsl(@fragment
fn fs(@location(0) a: vec2f, @location(1) b: vec2f) -> @location(0) vec4f {
  let same = a == b;
  let any_less = any(a < b) || !all(same);
  let picked = select(a, b, !same);
  let both = (a.x > 0.0) & (b.x > 0.0);
  let either = same | vec2(true, false);
  let scalar = select(1.0, 2.0, both);
  return vec4f(picked, scalar, f32(any_less) + f32(either.y));
}
)wgsl",
        "fs",
        R"wgsl(#version 450

layout(location = 0) in vec2 wg_in_loc0;
layout(location = 1) in vec2 wg_in_loc1;
layout(location = 0) out vec4 wg_out_loc0;

vec4 fs(vec2 a, vec2 b) {
  bvec2 same = equal(a, b);
  bool any_less = any(lessThan(a, b)) || !all(same);
  vec2 picked = mix(a, b, not(same));
  bool both = bool(uint(a.x > 0.0) & uint(b.x > 0.0));
  bvec2 either = bvec2(uvec2(same) | uvec2(bvec2(true, false)));
  float scalar = both ? 2.0 : 1.0;
  return vec4(picked, scalar, float(any_less) + float(either.y));
}

void main() {
  vec4 wg_result = fs(wg_in_loc0, wg_in_loc1);
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
    {
        "abstract literals and constant folding",
        R"wgsl(const BIG = 4000000000;
const LIMIT = BIG / 1000000000;
const TAU = 2.0 * 3.14159265;

@fragment
fn fs() -> @location(0) vec4<u32> {
  let a: u32 = BIG;
  let b = -2147483648;
  let c = 1 / 2;
  let d = 1.0 / 4;
  let e = LIMIT * 2u;
  let f = sin(TAU) + 1e-3;
  let g = vec2(1, 2) * 3;
  let h: vec2<f32> = vec2(1, 2);
  return vec4(a, u32(b + c), e + u32(d + f), u32(g.y) + u32(h.x));
}
)wgsl",
        "fs",
        R"wgsl(#version 450

layout(location = 0) out uvec4 wg_out_loc0;

uint wg_ftou(float x) {
  return x > 4294967040.0 ? 4294967295u : uint(clamp(x, 0.0, 4294967040.0));
}

uvec4 fs() {
  uint a = 4000000000u;
  int b = (-2147483647 - 1);
  int c = 0;
  float d = 0.25;
  uint e = 4u * 2u;
  float f = sin(6.2831855) + 0.001;
  ivec2 g = ivec2(1, 2) * 3;
  vec2 h = vec2(1.0, 2.0);
  return uvec4(a, uint(b + c), e + wg_ftou(d + f), uint(g.y) + wg_ftou(h.x));
}

void main() {
  uvec4 wg_result = fs();
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
    {
        "textures: sampling, loads, sizes, texture parameters",
        R"wgsl(@group(0) @binding(0) var image: texture_2d<f32>;
@group(0) @binding(1) var ids: texture_2d<u32>;
@group(0) @binding(2) var smooth_sampler: sampler;

fn sample_at(texture: texture_2d<f32>, s: sampler, uv: vec2f) -> vec4f {
  return textureSampleLevel(texture, s, uv, 0) + textureSample(texture, s, uv, vec2(1, -1));
}

@fragment
fn fs(@builtin(position) frag: vec4f) -> @location(0) vec4f {
  let size = textureDimensions(image);
  let texel = vec2<u32>(frag.xy) % size;
  let id = textureLoad(ids, texel, 0u);
  let levels = textureNumLevels(image);
  return sample_at(image, smooth_sampler, frag.xy / vec2f(size)) * f32(id.x + levels);
}
)wgsl",
        "fs",
        R"wgsl(#version 450
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform utexture2D ids;
layout(set = 0, binding = 2) uniform sampler smooth_sampler;

layout(location = 0) out vec4 wg_out_loc0;

uvec2 wg_ftou(vec2 x) {
  return mix(uvec2(clamp(x, 0.0, 4294967040.0)), uvec2(4294967295u), greaterThan(x, vec2(4294967040.0)));
}

uvec2 wg_rem(uvec2 a, uvec2 b) {
  bvec2 zero = equal(b, uvec2(0u));
  uvec2 safe = mix(b, uvec2(1u), zero);
  return mix(a % safe, uvec2(0u), zero);
}

vec4 sample_at(texture2D wg_u_texture, sampler s, vec2 uv) {
  return textureLod(sampler2D(wg_u_texture, s), uv, 0.0) + textureOffset(sampler2D(wg_u_texture, s), uv, ivec2(1, -1));
}

vec4 fs(vec4 frag) {
  uvec2 size = uvec2(textureSize(image, 0));
  uvec2 texel = wg_rem(wg_ftou(frag.xy), size);
  uvec4 id = texelFetch(ids, ivec2(texel), int(0u));
  uint levels = uint(textureQueryLevels(image));
  return sample_at(image, smooth_sampler, frag.xy / vec2(size)) * float(id.x + levels);
}

void main() {
  vec4 wg_result = fs(gl_FragCoord);
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
    {
        "arrays, matrices, private variables, bitcast, bit counts",
        R"wgsl(const WEIGHTS = array<f32, 3>(0.25, 0.5, 0.25);
var<private> counter: i32 = 0;

fn weigh(values: array<f32, 3>) -> f32 {
  var total = 0.0;
  for (var i = 0u; i < 3u; i += 1u) {
    total += values[i] * WEIGHTS[i];
  }
  counter++;
  return total;
}

@fragment
fn fs(@location(0) v: vec3f) -> @location(0) vec4f {
  let m = mat3x3f(v, v.yzx, v.zxy);
  let t = transpose(m) * m;
  let bits = bitcast<u32>(v.x) ^ 0x80000000u;
  let back = bitcast<f32>(bits);
  let n = ~countOneBits(bits);
  return vec4f(t[1], weigh(array(v.x, v.y, v.z)) + back + f32(n) + f32(counter));
}
)wgsl",
        "fs",
        R"wgsl(#version 450

const float[3] WEIGHTS = float[3](0.25, 0.5, 0.25);

int counter = 0;

layout(location = 0) in vec3 wg_in_loc0;
layout(location = 0) out vec4 wg_out_loc0;

float weigh(float[3] values) {
  float total = 0.0;
  for (uint i = 0u; i < 3u; i = i + 1u) {
    total = total + values[i] * WEIGHTS[i];
  }
  counter++;
  return total;
}

vec4 fs(vec3 v) {
  mat3 m = mat3(v, v.yzx, v.zxy);
  mat3 t = transpose(m) * m;
  uint bits = floatBitsToUint(v.x) ^ 2147483648u;
  float back = uintBitsToFloat(bits);
  uint n = ~uint(bitCount(bits));
  return vec4(t[1], weigh(float[3](v.x, v.y, v.z)) + back + float(n) + float(counter));
}

void main() {
  vec4 wg_result = fs(wg_in_loc0);
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
    {
        "control flow and helpers",
        R"wgsl(const SCALE = 2;
const HALF: f32 = 0.5;
struct Light { color: vec3f, strength: f32, }
@group(0) @binding(0) var<uniform> light: Light;
fn shade(c: vec3<f32>, n: i32) -> vec3<f32> {
  var acc = vec3f();
  for (var i = 0; i < n; i++) {
    if (i % 2 == 0) { acc += c * f32(i); } else if i > 5 { break; } else { continue; }
  }
  let m = mat2x2<f32>(1.0, 0.0, 0.0, 1.0);
  let v = m * vec2(1.0, 2.0);
  let k = select(0.0, 1.0, all(v > vec2(0.5)));
  let w = acc.x % HALF;
  let q = (n / 3) + (n % -4) + SCALE;
  let b = (u32(n) >> 3u) | (1u << u32(q));
  return acc * light.strength * HALF + vec3(k, w, f32(b)) + f32(SCALE) * clamp(c, vec3(0.0), vec3(1.0));
}
@fragment fn main(@location(0) @interpolate(flat) n: i32, @builtin(front_facing) front: bool) -> @location(0) vec4f {
  var c = vec4<f32>(shade(light.color, n), 1.0);
  c.w = round(c.w) + saturate(c.x) + smoothstep(0.0, 1.0, c.y) + fract(-1.5) + max(1, 2);
  loop { if (!front) { discard; } break; }
  while (c.x > 1.0) { c.x -= 1.0; }
  return c;
}
)wgsl",
        "main",
        R"wgsl(#version 450

struct Light {
  vec3 color;
  float strength;
};

const float HALF = 0.5;

layout(set = 0, binding = 0, std140) uniform wg_block_light {
  Light light;
};

layout(location = 0) flat in int wg_in_loc0;
layout(location = 0) out vec4 wg_out_loc0;

int wg_rem(int a, int b) {
  if (b == 0 || (a == (-2147483647 - 1) && b == -1)) {
    return 0;
  }
  return a - b * (a / b);
}

float wg_fmod(float a, float b) {
  return a - b * trunc(a / b);
}

vec3 shade(vec3 c, int n) {
  vec3 acc = vec3(0.0);
  for (int i = 0; i < n; i++) {
    if (wg_rem(i, 2) == 0) {
      acc = acc + c * float(i);
    } else if (i > 5) {
      break;
    } else {
      continue;
    }
  }
  mat2 m = mat2(1.0, 0.0, 0.0, 1.0);
  vec2 v = m * vec2(1.0, 2.0);
  float k = all(greaterThan(v, vec2(0.5))) ? 1.0 : 0.0;
  float w = wg_fmod(acc.x, HALF);
  int q = n / 3 + wg_rem(n, -4) + 2;
  uint b = (uint(n) >> 3u) | (1u << (uint(q) & 31u));
  return acc * light.strength * HALF + vec3(k, w, float(b)) + float(2.0) * clamp(c, vec3(0.0), vec3(1.0));
}

vec4 wg_u_main(int n, bool front) {
  vec4 c = vec4(shade(light.color, n), 1.0);
  c.w = roundEven(c.w) + clamp(c.x, 0.0, 1.0) + smoothstep(0.0, 1.0, c.y) + fract(-1.5) + max(1.0, 2.0);
  while (true) {
    if (!front) {
      discard;
    }
    break;
  }
  while (c.x > 1.0) {
    c.x = c.x - 1.0;
  }
  return c;
}

void main() {
  vec4 wg_result = wg_u_main(wg_in_loc0, gl_FrontFacing);
  wg_out_loc0 = wg_result;
}
)wgsl",
    },
};

// Runs both paths for each scenario: translate_to_glsl must return exactly the expected text, and
// compile_at_run_time must turn the same WGSL into SPIR-V words that validate reports no problems
// for.
TEST(TranslateToGlsl, RepresentativeConstructs) {
  for (const Case& c : kCases) {
    // Attaches the scenario name to every failure raised in this iteration of the loop.
    SCOPED_TRACE(c.name);
    // Conversions are also pinned by the texts: u32 of a float goes through wg_ftou, which clamps
    // so a negative value becomes 0 and a value past the bound becomes 4294967295u, while u32 of
    // an int stays a plain uint().
    auto glsl = translate_to_glsl(c.wgsl, c.entry_point);
    // ASSERT returns from the whole test, so one scenario that fails to translate hides every
    // scenario after it; the translator's error text is printed.
    ASSERT_TRUE(glsl.has_value()) << glsl.error();
    // Whole-text equality also checks which helpers are emitted. In the division scenario, a / a.y
    // and a % vec2(3, 4) on ivec2 go through wg_div and wg_rem because an i32 divisor can be 0 or
    // pair -1 with the minimum int; b / 2u and b % 2u stay plain since the divisor is a nonzero
    // constant; b / b uses the uint wg_div, which returns a when b is 0. No uint wg_rem is emitted
    // because no uint remainder needs one.
    EXPECT_EQ(*glsl, c.glsl);
    // Compiles the WGSL, not the expected GLSL text, so this checks the run-time compilation path
    // on the same input.
    auto words = compile_at_run_time(c.wgsl, c.entry_point);
    // Stops the test here as well, since validating words that were never produced would be
    // meaningless.
    ASSERT_TRUE(words.has_value()) << words.error();
    // An empty string from validate means the SPIR-V words passed; any other string is the
    // validator's message and is shown in the failure.
    EXPECT_EQ(validate(*words), "");
  }
}

// Statements over values of every type the subset has, one at a time in a fragment shader: each
// must pass the checker and give GLSL that glslang accepts.
TEST(TranslateToGlsl, EveryConstructCompiles) {
  // Fragment entry point fs declaring one value of each type the statements use (scalars, vectors,
  // bvec2, matrices, a mutable array, two textures and a sampler) plus mutable copies mf, mi, mu
  // and mv. It ends after an indentation so a statement splices straight into the body.
  const std::string prologue = R"wgsl(
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var smp: sampler;
@group(0) @binding(2) var itex: texture_2d<i32>;
@fragment fn fs(@location(0) f: f32, @location(1) @interpolate(flat) i: i32, @location(2) @interpolate(flat) u: u32,
  @location(3) v2: vec2f, @location(4) v3: vec3f, @location(5) v4: vec4f, @location(6) @interpolate(flat) iv2: vec2i,
  @location(7) @interpolate(flat) uv2: vec2u, @builtin(front_facing) b: bool) -> @location(0) vec4f {
  let bv2 = v2 > vec2f(0.5);
  let m2 = mat2x2f(v2, v2.yx);
  let m3 = mat3x3f(v3, v3, v3);
  let m4 = mat4x4f(v4, v4, v4, v4);
  var arr = array<f32, 4>(f, f, f, f);
  var mf = f; var mi = i; var mu = u; var mv = v3;
  )wgsl";
  // Closes fs by reading every mutable copy, so assignments made by a statement feed the returned
  // colour and the body stays well formed.
  const std::string epilogue = "\n  return vec4f(mf, f32(mi), f32(mu), mv.x);\n}\n";
  // One statement or short sequence per entry; adjacent string literals split over two lines join
  // into one entry. Assigning to _ discards a value, so most entries only test that an expression
  // is accepted. Entries that declare names (k, inner, LOCAL, big, zero) each get a fresh copy of
  // the prologue, so names never collide across entries.
  const char* statements[] = {
      "_ = f + 1;",
      "_ = 1 + f;",
      "_ = i * 2 - 1;",
      "_ = u + 1;",
      "_ = u * 2u / 3u;",
      "_ = v3 * f;",
      "_ = f * v3;",
      "_ = v3 + 1.0;",
      "_ = 2.0 - v3;",
      "_ = m2 * v2;",
      "_ = v2 * m2;",
      "_ = m3 * m3;",
      "_ = m4 * v4;",
      "_ = m2 * 2.0;",
      "_ = 2.0 * m2;",
      "_ = m2 + m2;",
      "_ = m2 - m2;",
      "_ = -v3;",
      "_ = -i;",
      "_ = !b;",
      "_ = !bv2;",
      "_ = ~u;",
      "_ = ~iv2;",
      "_ = i % 3;",
      "_ = u % 3u;",
      "_ = iv2 % 2;",
      "_ = iv2 / iv2;",
      "_ = uv2 / 2u;",
      "_ = uv2 % uv2;",
      "_ = v2 % 1.0;",
      "_ = 1.0 % v2;",
      "_ = f % f;",
      "_ = i << 2u;",
      "_ = u >> u;",
      "_ = iv2 << uv2;",
      "_ = uv2 >> vec2(1u, 2u);",
      "_ = i & 3;",
      "_ = u | 1u;",
      "_ = u ^ u;",
      "_ = iv2 & iv2;",
      "_ = b & b;",
      "_ = b | (f > 0.0);",
      "_ = bv2 & bv2;",
      "_ = bv2 | vec2(false);",
      "_ = b && b;",
      "_ = b || !b;",
      "_ = f == 1.0;",
      "_ = i != 0;",
      "_ = u >= 1u;",
      "_ = v2 == v2;",
      "_ = iv2 < vec2(1, 2);",
      "_ = bv2 == bv2;",
      "_ = b == b;",
      "_ = b != true;",
      "_ = select(f, 1.0, b);",
      "_ = select(v2, v2 * 2.0, bv2);",
      "_ = select(iv2, vec2(0), b);",
      "_ = select(1, 2, b);",
      "_ = all(bv2) && any(bv2);",
      "_ = all(b);",
      "_ = abs(f) + f32(abs(i)) + f32(abs(u));",
      "_ = abs(v3) + abs(-1.0);",
      "_ = sign(f) + f32(sign(i));",
      "_ = min(f, 1.0) + max(1.0, f) + clamp(f, 0.0, 1.0);",
      "_ = f32(min(i, 2)) + f32(max(u, 1u));",
      "_ = clamp(v3, vec3(0.0), vec3(1.0));",
      "_ = clamp(iv2, vec2(0), vec2(10));",
      "_ = mix(v3, v3, 0.5);",
      "_ = mix(v3, v3, v3);",
      "_ = mix(f, 1.0, 0.25);",
      "_ = step(0.5, f) + smoothstep(0.0, 1.0, f);",
      "_ = step(vec2(0.5), v2);",
      "_ = smoothstep(vec3(0.0), vec3(1.0), v3);",
      "_ = floor(f) + ceil(f) + round(f) + trunc(f) + fract(f);",
      "_ = sqrt(v2) + inverseSqrt(v2) + exp(v2) + exp2(v2) + log(v2) + log2(v2);",
      "_ = sin(f) + cos(f) + tan(f) + asin(f) + acos(f) + atan(f) + atan2(f, 1.0);",
      "_ = sinh(f) + cosh(f) + tanh(f) + asinh(f) + acosh(f) + atanh(f);",
      "_ = pow(f, 2.0) + degrees(f) + radians(f) + saturate(f);",
      "_ = saturate(v3);",
      "_ = fma(f, f, f);",
      "_ = dot(v3, v3) + length(v3) + distance(v3, v3);",
      "_ = dot(iv2, iv2);",
      "_ = dot(uv2, uv2);",
      "_ = normalize(v3) + cross(v3, v3) + reflect(v3, v3) + refract(v3, v3, 1.5) + "
      "faceForward(v3, v3, v3);",
      "_ = determinant(m3) + determinant(m2);",
      "_ = transpose(m3) * m3;",
      "_ = transpose(mat2x3f(v3, v3));",
      "_ = countOneBits(u) + countOneBits(7u);",
      "_ = countOneBits(i);",
      "_ = reverseBits(uv2);",
      "_ = dpdx(f) + dpdy(v2).x + fwidth(f) + dpdxFine(f) + dpdyCoarse(f) + fwidthFine(f);",
      "_ = pack4x8unorm(v4) + pack4x8snorm(v4) + pack2x16unorm(v2) + pack2x16snorm(v2) + "
      "pack2x16float(v2);",
      "_ = unpack4x8unorm(u) + unpack4x8snorm(u);",
      "_ = unpack2x16unorm(u) + unpack2x16snorm(u) + unpack2x16float(u);",
      "_ = textureSample(tex, smp, v2);",
      "_ = textureSample(tex, smp, v2, vec2i(1, 1));",
      "_ = textureSampleLevel(tex, smp, v2, 0.0);",
      "_ = textureSampleLevel(tex, smp, v2, 0);",
      "_ = textureSampleLevel(tex, smp, v2, 1.0, vec2(0, 1));",
      "_ = textureSampleBias(tex, smp, v2, -1.0);",
      "_ = textureSampleGrad(tex, smp, v2, v2, v2);",
      "_ = textureLoad(tex, iv2, 0);",
      "_ = textureLoad(tex, uv2, 0u);",
      "_ = textureLoad(tex, vec2(1, 2), i);",
      "_ = textureLoad(itex, iv2, 0).x + 1;",
      "_ = textureDimensions(tex) + textureDimensions(tex, 1) + textureDimensions(tex, 1u);",
      "_ = textureNumLevels(tex);",
      "_ = f32(i) + f32(u) + f32(b) + f32(1) + f32(1.5);",
      "_ = i32(f) + i32(u) + i32(b) + i32(1.5);",
      "_ = u32(f) + u32(i) + u32(b) + u32(3);",
      "_ = bool(f) || bool(i) || bool(u);",
      "_ = vec2f(iv2) + vec2f(uv2) + vec2f(bv2);",
      "_ = vec2i(v2) + vec2i(uv2);",
      "_ = vec2u(v2) + vec2u(iv2);",
      "_ = vec2<bool>(iv2);",
      "_ = vec4(v2, v2) + vec4(f, v3) + vec4(v3, 1) + vec4(1, 2, 3, 4) + vec4(1.0);",
      "_ = vec4f(1, v2, 1);",
      "_ = vec3<i32>(1, 2, 3) + vec3(i);",
      "_ = mat2x2f(1, 2, 3, 4) + mat2x2(v2, v2) + mat2x2<f32>() + mat2x2(1.0, 2.0, 3.0, 4.0);",
      "_ = mat3x3(m3);",
      "_ = array<i32, 3>(1, 2, 3)[1];",
      "_ = array(1.0, f, 2)[i];",
      "_ = array(v2, v2)[0].x;",
      "_ = arr[1] + arr[i] + arr[u];",
      "_ = v3[1] + v3[i] + m3[1][2] + m3[i][u];",
      "_ = v4.rgba.bgr.x + v4.xyzw.zyx.y + v4.xxxx.w;",
      "_ = bitcast<f32>(u) + bitcast<f32>(i) + f32(bitcast<u32>(f)) + f32(bitcast<i32>(u));",
      "_ = bitcast<vec2f>(uv2) + bitcast<vec2f>(iv2);",
      "_ = bitcast<u32>(1);",
      "_ = bitcast<u32>(1.0);",
      "mf += 1; mf -= f; mf *= 2.0; mf /= 3.0; mf %= 1.5;",
      "mi += 1; mi -= i; mi *= 2; mi /= i; mi %= 3; mi &= 7; mi |= 8; mi ^= 1; mi <<= 2u; mi >>= "
      "u;",
      "mu += 1u; mu /= u; mu %= u; mu <<= 1u;",
      "mv *= 2.0; mv += vec3(1.0); mv *= m3; mv.x += 1.0; mv[1] = 2.0;",
      "mi++; mu--;",
      "arr[0] = 1; arr[i] += f;",
      "if mf > 1.0 { mf = 0.0; } else if (mf < 0.0) { mf = 1.0; } else { mf = 0.5; }",
      "for (var k = 0u; k < 4u; k++) { if (k == 2u) { continue; } mu += k; }",
      "for (; mi < 10; ) { mi += 1; }",
      "for (mi = 0; mi < 3; mi = mi + 1) { }",
      "while mi > 0 { mi -= 1; }",
      "loop { mi += 1; if mi > 5 { break; } }",
      "{ let inner = 1.0; mf += inner; }",
      "const LOCAL = 3; mi += LOCAL;",
      "const LV = vec3(1.0, 2.0, 3.0); mv = LV;",
      "const LF: f32 = 2.0; mf = LF;",
      "let big = 0xffffffffu; mu = big;",
      "let neg = -2147483647 - 1; mi = neg;",
      "let e5 = 1e5 + 1.5e-3 + .5 + 1. + 2.0f + 3f; mf = e5;",
      "var zero: vec4f; mv = zero.xyz;",
      "var zs: array<vec2f, 2>; mf = zs[1].y;",
      "_ = f;",
      "mf = select(0.0, 1.0, (i & 1) == 1);",
      "_ = mat2x2(1, 0, 0, 1) * vec2(1.0, 2.0) + mat2x2(vec2(1, 2), vec2(3, 4)) * v2;",
  };
  // Each statement is compiled in its own module, so a failure points at one construct through the
  // trace.
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    // The statement lands between prologue and epilogue, so "_ = i % 3;" becomes a line of fs just
    // before its return.
    std::string wgsl = prologue + statement + epilogue;
    // The entry name must match the fs declared in the prologue.
    auto words = compile_at_run_time(wgsl, "fs");
    // Only success is checked here: the GLSL text is not compared and validate is not called.
    // ASSERT stops at the first statement that fails to compile.
    ASSERT_TRUE(words.has_value()) << words.error();
  }
}

// Each operator and assignment form comes out as the one written: the GLSL line of a statement.
TEST(TranslateToGlsl, EachOperatorKeepsItsMeaning) {
  // Helper f takes i32, u32, f32, bool and vec2i parameters and seeds a mutable i32 m and f32 n,
  // so every operator case has operands of the types it needs; the case statement follows the
  // trailing two-space indent.
  const std::string prologue =
      "fn f(a: i32, b: i32, u: u32, x: f32, y: f32, p: bool, q: bool, v: vec2i, w: vec2i) -> i32 "
      "{\n  var m = a;\n  var n = x;\n  ";
  // Closes f by folding m and n into its result and adds the entry point fs that calls f; without
  // that call f would not be reached and, as the last test shows, would be left out of the GLSL.
  const std::string epilogue =
      "\n  return m + i32(n);\n}\n"
      "@fragment fn fs(@location(0) @interpolate(flat) a: i32) -> @location(0) vec4f {\n"
      "  return vec4f(f32(f(a, a, 1u, 1.0, 2.0, true, false, vec2i(a), vec2i(1))));\n}\n";
  // Pairs a WGSL statement with the single GLSL line it must become inside f.
  struct OperatorCase {
    // WGSL statement placed in f's body between the declarations of m and n and the return.
    const char* wgsl;
    // The one GLSL line that statement must produce; vector comparisons map to equal, lessThan and
    // the like, and ! on a bvec2 maps to not().
    const char* glsl;
  };
  // The pairs show the rewrites: compound assignments expand to m = m op b; i32 division and
  // remainder and f32 remainder go through wg_div, wg_rem and wg_fmod; a shift by a non-constant
  // amount is masked with 31u while a constant such as 3u is kept; & and | on bools go through
  // uint and back. wg_fmod computes a - b * trunc(a / b), so -3.0 % 2.0 gives -3 - 2 * trunc(-1.5)
  // = -3 - 2 * -1 = -1, keeping the dividend's sign.
  const OperatorCase cases[] = {
      {"let r = a + b;", "int r = a + b;"},
      {"let r = a - b;", "int r = a - b;"},
      {"let r = a * b;", "int r = a * b;"},
      {"let r = a / b;", "int r = wg_div(a, b);"},
      {"let r = a % b;", "int r = wg_rem(a, b);"},
      {"let r = x % y;", "float r = wg_fmod(x, y);"},
      {"let r = a & b;", "int r = a & b;"},
      {"let r = a | b;", "int r = a | b;"},
      {"let r = a ^ b;", "int r = a ^ b;"},
      {"let r = a << 3u;", "int r = a << 3u;"},
      {"let r = a >> u;", "int r = a >> (u & 31u);"},
      {"let r = p && q;", "bool r = p && q;"},
      {"let r = p || q;", "bool r = p || q;"},
      {"let r = p & q;", "bool r = bool(uint(p) & uint(q));"},
      {"let r = p | q;", "bool r = bool(uint(p) | uint(q));"},
      {"let r = a == b;", "bool r = a == b;"},
      {"let r = a != b;", "bool r = a != b;"},
      {"let r = a < b;", "bool r = a < b;"},
      {"let r = a > b;", "bool r = a > b;"},
      {"let r = a <= b;", "bool r = a <= b;"},
      {"let r = a >= b;", "bool r = a >= b;"},
      {"let r = v == w;", "bvec2 r = equal(v, w);"},
      {"let r = v != w;", "bvec2 r = notEqual(v, w);"},
      {"let r = v < w;", "bvec2 r = lessThan(v, w);"},
      {"let r = v > w;", "bvec2 r = greaterThan(v, w);"},
      {"let r = v <= w;", "bvec2 r = lessThanEqual(v, w);"},
      {"let r = v >= w;", "bvec2 r = greaterThanEqual(v, w);"},
      {"let r = -a;", "int r = -a;"},
      {"let r = ~a;", "int r = ~a;"},
      {"let r = !p;", "bool r = !p;"},
      {"let r = !(v < w);", "bvec2 r = not(lessThan(v, w));"},
      {"let r = a - (b - a) * (a + b);", "int r = a - (b - a) * (a + b);"},
      {"m = b;", "m = b;"},
      {"m += b;", "m = m + b;"},
      {"m -= b;", "m = m - b;"},
      {"m *= b;", "m = m * b;"},
      {"m /= b;", "m = wg_div(m, b);"},
      {"m %= b;", "m = wg_rem(m, b);"},
      {"m &= b;", "m = m & b;"},
      {"m |= b;", "m = m | b;"},
      {"m ^= b;", "m = m ^ b;"},
      {"m <<= 2u;", "m = m << 2u;"},
      {"m >>= u;", "m = m >> (u & 31u);"},
      {"n %= y;", "n = wg_fmod(n, y);"},
  };
  // Every case reuses the same prologue and epilogue, so only the one statement differs between
  // translations.
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(c.wgsl);
    // For example "m += b;" makes f's body contain the line "  m = m + b;".
    std::string wgsl = prologue + c.wgsl + epilogue;
    // Translated for fs, which reaches f through its call, so f's body appears in the output.
    auto glsl = translate_to_glsl(wgsl, "fs");
    ASSERT_TRUE(glsl.has_value()) << glsl.error();
    // The expected line is wrapped in a newline, two spaces and a newline, so it must be a whole
    // statement at the indentation of f's body; a match in the middle of a longer line does not
    // count.
    EXPECT_NE(glsl->find(std::string("\n  ") + c.glsl + "\n"), std::string::npos) << *glsl;
    auto words = compile_at_run_time(wgsl, "fs");
    // EXPECT rather than ASSERT, so a compile failure is reported and the remaining cases still
    // run.
    EXPECT_TRUE(words.has_value()) << words.error();
  }
}

// Each built-in value and interpolation reaches GLSL as the one written.
TEST(TranslateToGlsl, EachBuiltinValueAndInterpolationKeepsItsMeaning) {
  // Pairs a WGSL module with a GLSL fragment that must appear somewhere in its translation; the
  // fragment may span several lines.
  struct IoCase {
    const char* wgsl;
    const char* glsl;
  };
  // Default interpolation and explicit perspective or perspective, center all yield a bare in
  // declaration; centroid and sample add their qualifiers, linear becomes noperspective, and flat
  // stays flat. Builtins show up only as arguments or assignment targets in main(), with vertex
  // and instance indices converted through uint().
  const IoCase cases[] = {
      {"@fragment fn fs(@location(0) x: f32) -> @location(0) vec4f {\n  return vec4f(x);\n}\n",
       "layout(location = 0) in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(perspective) x: f32) -> @location(0) vec4f "
       "{\n  return vec4f(x);\n}\n",
       "layout(location = 0) in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(perspective, center) x: f32) -> @location(0) "
       "vec4f {\n  return vec4f(x);\n}\n",
       "layout(location = 0) in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(perspective, centroid) x: f32) -> @location(0) "
       "vec4f {\n  return vec4f(x);\n}\n",
       "layout(location = 0) centroid in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(perspective, sample) x: f32) -> @location(0) "
       "vec4f {\n  return vec4f(x);\n}\n",
       "layout(location = 0) sample in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(linear) x: f32) -> @location(0) vec4f {\n"
       "  return vec4f(x);\n}\n",
       "layout(location = 0) noperspective in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(linear, sample) x: f32) -> @location(0) vec4f "
       "{\n  return vec4f(x);\n}\n",
       "layout(location = 0) noperspective sample in float wg_in_loc0;\n"},
      {"@fragment fn fs(@location(0) @interpolate(flat) x: f32) -> @location(0) vec4f {\n"
       "  return vec4f(x);\n}\n",
       "layout(location = 0) flat in float wg_in_loc0;\n"},
      {"@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {\n  return p;\n}\n",
       "  vec4 wg_result = fs(gl_FragCoord);\n"},
      {"@fragment fn fs(@builtin(front_facing) b: bool) -> @location(0) vec4f {\n"
       "  return vec4f(f32(b));\n}\n",
       "  vec4 wg_result = fs(gl_FrontFacing);\n"},
      {"@fragment fn fs() -> @builtin(frag_depth) f32 {\n  return 0.5;\n}\n",
       "  gl_FragDepth = wg_result;\n"},
      {"@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
       "  return vec4f(f32(i));\n}\n",
       "  vec4 wg_result = vs(uint(gl_VertexIndex));\n  gl_Position = wg_result;\n"},
      {"@vertex fn vs(@builtin(instance_index) i: u32) -> @builtin(position) vec4f {\n"
       "  return vec4f(f32(i));\n}\n",
       "  vec4 wg_result = vs(uint(gl_InstanceIndex));\n"},
      {"struct Out {\n  @builtin(position) p: vec4f,\n  @location(1) @interpolate(linear, "
       "centroid) "
       "x: f32,\n}\n@vertex fn vs() -> Out {\n  return Out(vec4f(), 1.0);\n}\n",
       "layout(location = 1) noperspective centroid out float wg_out_loc1;\n"},
  };
  // Each case is a complete module, unlike the operator test, because builtins and interpolation
  // belong to entry point signatures and struct members.
  for (const IoCase& c : cases) {
    SCOPED_TRACE(c.wgsl);
    // Vertex cases name their entry point vs and fragment cases fs, so the presence of "@vertex"
    // picks which name to ask for.
    const char* entry =
        std::string_view(c.wgsl).find("@vertex") != std::string_view::npos ? "vs" : "fs";
    auto glsl = translate_to_glsl(c.wgsl, entry);
    ASSERT_TRUE(glsl.has_value()) << glsl.error();
    // Plain substring search, unlike the operator test, so a fragment may be part of a line or
    // cover several lines.
    EXPECT_NE(glsl->find(c.glsl), std::string::npos) << *glsl;
    // The compile check uses the same entry name, so each module must compile with only that entry
    // point.
    auto words = compile_at_run_time(c.wgsl, entry);
    EXPECT_TRUE(words.has_value()) << words.error();
  }
}

// Asking for a name that is not an entry point must fail instead of producing GLSL.
TEST(TranslateToGlsl, UnknownEntryPoint) {
  auto glsl = translate_to_glsl("@fragment fn fs() {}", "vs");
  ASSERT_FALSE(glsl.has_value());
  // The message quotes the requested name and is compared exactly, so rewording it in the
  // translator breaks this test.
  EXPECT_EQ(glsl.error(), "no entry point named 'vs'");
  // A plain function is not an entry point.
  auto helper = translate_to_glsl("fn helper() {}\n@fragment fn fs() { helper(); }", "helper");
  ASSERT_FALSE(helper.has_value());
  // Same message as for a name that does not exist at all, so callers cannot tell the two cases
  // apart by the error.
  EXPECT_EQ(helper.error(), "no entry point named 'helper'");
}

// Two entry points share one module; each translation must contain only the globals and functions
// reachable from its own entry point.
TEST(TranslateToGlsl, EachEntryPointGetsOnlyWhatItReaches) {
  // Each uniform has its own binding; scaled reads scale, vs calls scaled, and fs reads tint
  // directly.
  const char* wgsl = R"wgsl(
@group(0) @binding(0) var<uniform> tint: vec4f;
@group(0) @binding(1) var<uniform> scale: vec4f;
fn scaled(v: vec4f) -> vec4f { return v * scale; }
@vertex fn vs(@location(0) p: vec4f) -> @builtin(position) vec4f { return scaled(p); }
@fragment fn fs() -> @location(0) vec4f { return tint; }
)wgsl";
  // vs reaches scale only through the helper scaled, so scaled must be emitted and tint must not.
  auto vs = translate_to_glsl(wgsl, "vs");
  ASSERT_TRUE(vs.has_value()) << vs.error();
  EXPECT_EQ(vs->find("tint"), std::string::npos) << *vs;
  EXPECT_NE(vs->find("scaled"), std::string::npos) << *vs;
  auto fs = translate_to_glsl(wgsl, "fs");
  ASSERT_TRUE(fs.has_value()) << fs.error();
  // The search for "scale" also matches "scaled", so this one check shows that fs got neither the
  // uniform nor the helper.
  EXPECT_EQ(fs->find("scale"), std::string::npos) << *fs;
}

}  // namespace
}  // namespace pendravel::platform::gpu::wgsl
