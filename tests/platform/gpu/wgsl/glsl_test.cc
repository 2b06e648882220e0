// Translation of representative constructs, compared as whole GLSL texts; every text must also
// compile to valid SPIR-V.

#include <gtest/gtest.h>

#include <string>

#include "precompiled.h"
#include "test_util.h"
#include "wgsl.h"

namespace pendravel::platform::gpu::wgsl {
namespace {

struct Case {
  const char* name;
  const char* wgsl;
  const char* entry_point;
  const char* glsl;
};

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
  return uint(clamp(x, 0.0, 4294967040.0));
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
  return uvec2(clamp(x, 0.0, 4294967040.0));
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

TEST(TranslateToGlsl, RepresentativeConstructs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto glsl = translate_to_glsl(c.wgsl, c.entry_point);
    ASSERT_TRUE(glsl.has_value()) << glsl.error();
    EXPECT_EQ(*glsl, c.glsl);
    auto words = compile_at_run_time(c.wgsl, c.entry_point);
    ASSERT_TRUE(words.has_value()) << words.error();
    EXPECT_EQ(validate(*words), "");
  }
}

TEST(TranslateToGlsl, UnknownEntryPoint) {
  auto glsl = translate_to_glsl("@fragment fn fs() {}", "vs");
  ASSERT_FALSE(glsl.has_value());
  EXPECT_EQ(glsl.error(), "no entry point named 'vs'");
  // A plain function is not an entry point.
  auto helper = translate_to_glsl("fn helper() {}\n@fragment fn fs() { helper(); }", "helper");
  ASSERT_FALSE(helper.has_value());
  EXPECT_EQ(helper.error(), "no entry point named 'helper'");
}

TEST(TranslateToGlsl, EachEntryPointGetsOnlyWhatItReaches) {
  const char* wgsl = R"wgsl(
@group(0) @binding(0) var<uniform> tint: vec4f;
@group(0) @binding(1) var<uniform> scale: vec4f;
fn scaled(v: vec4f) -> vec4f { return v * scale; }
@vertex fn vs(@location(0) p: vec4f) -> @builtin(position) vec4f { return scaled(p); }
@fragment fn fs() -> @location(0) vec4f { return tint; }
)wgsl";
  auto vs = translate_to_glsl(wgsl, "vs");
  ASSERT_TRUE(vs.has_value()) << vs.error();
  EXPECT_EQ(vs->find("tint"), std::string::npos) << *vs;
  EXPECT_NE(vs->find("scaled"), std::string::npos) << *vs;
  auto fs = translate_to_glsl(wgsl, "fs");
  ASSERT_TRUE(fs.has_value()) << fs.error();
  EXPECT_EQ(fs->find("scale"), std::string::npos) << *fs;
}

}  // namespace
}  // namespace pendravel::platform::gpu::wgsl
