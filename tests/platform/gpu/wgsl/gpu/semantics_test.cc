// WGSL semantics that GLSL defines differently or not at all, checked on the real driver: each
// case is a WGSL expression over uniform inputs (so glslang cannot fold it) that must be true.
// Also the clip-space convention: WebGPU's y-up clip space, counter-clockwise front faces and a
// top-left framebuffer origin.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_fixture.h"

namespace pendravel::testing {
namespace {

// The uniform inputs, in WGSL's names: ints (-7, 2, 0, i32 min), uints (7, 0, 1, 33),
// floats (-7.5, 2.0, 3e9, -5.0), more (2.5, -2.5, 1.0, 0.0).
constexpr std::string_view kPrologue = R"(
struct Inputs {
    ints: vec4<i32>,
    uints: vec4<u32>,
    floats: vec4<f32>,
    more: vec4<f32>,
}
@group(0) @binding(0) var<uniform> input: Inputs;

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let x = f32((i << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(i & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

fn holds(index: u32) -> bool {
    let a = input.ints.x;
    let b = input.ints.y;
    let zero = input.ints.z;
    let min_int = input.ints.w;
    let u7 = input.uints.x;
    let u0 = input.uints.y;
    let one = input.uints.z;
    let u33 = input.uints.w;
    let fa = input.floats.x;
    let fb = input.floats.y;
    let big = input.floats.z;
    let neg5 = input.floats.w;
    let m = input.more;
)";

// Each entry pairs a label, printed when its pixel fails, with a WGSL bool expression pasted as is
// into holds(); the entry's index in kCases is the pixel column that tests it.
struct Case {
  const char* name;
  const char* holds;
};

// The expressions read only the uniform locals (or mix them into constants, as with "* one"), so
// no value is known at compile time. Where WGSL and C-like rules differ, the expected value is
// WGSL's: with a = -7 and b = 2, truncation gives a / b = -3 and a % b = -1, where flooring would
// give -4 and 1. A shift by u33 = 33 takes 33 mod 32 = 1, so one << u33 is 2.
constexpr Case kCases[] = {
    {"i32 remainder truncates", "a % b == -1"},
    {"i32 division truncates", "a / b == -3"},
    {"i32 division by zero gives the dividend", "a / zero == a"},
    {"i32 remainder by zero gives 0", "a % zero == 0"},
    {"i32 min / -1 gives i32 min", "min_int / -i32(one) == min_int"},
    {"i32 min % -1 gives 0", "min_int % -i32(one) == 0"},
    {"u32 division by zero gives the dividend", "u7 / u0 == u7"},
    {"u32 remainder by zero gives 0", "u7 % u0 == 0u"},
    {"f32 remainder truncates", "fa % fb == -1.5"},
    {"vector f32 remainder truncates", "all(vec2(fa, -fa) % vec2(fb) == vec2(-1.5, 1.5))"},
    {"vector i32 division by a zero component", "all(vec2(a, 5) / vec2(b, zero) == vec2(-3, 5))"},
    {"vector i32 remainder by a zero component", "all(vec2(a, 5) % vec2(b, zero) == vec2(-1, 0))"},
    {"shift amounts are taken modulo 32", "(one << u33) == 2u"},
    {"right shift of a negative i32 keeps the sign", "((-8 * i32(one)) >> one) == -4"},
    {"f32 to i32 saturates", "i32(big) == 2147483647 && i32(-big) == -2147483647 - 1"},
    {"f32 to u32 saturates", "u32(neg5) == 0u && u32(big * 2.0) == 4294967295u"},
    {"vector f32 to integer saturates",
     "all(vec2<i32>(vec2(big, -big)) == vec2(2147483647, -2147483647 - 1)) && "
     "all(vec2<u32>(vec2(neg5, big * 2.0)) == vec2(0u, 4294967295u))"},
    {"round ties to even", "round(m.x) == 2.0 && round(m.y) == -2.0"},
    {"vector comparisons are component-wise",
     "all(vec3(fa, fb, 1.0) == vec3(-7.5, 2.0, 1.0)) && !any(vec2(fa) > vec2(fb))"},
    {"select takes the second value when true",
     "select(1, 2, fa < 0.0) == 2 && all(select(vec2(1.0), vec2(2.0), vec2(fa < 0.0, fb < 0.0)) "
     "== vec2(2.0, 1.0))"},
    {"bool & and | on bools", "((fa < 0.0) & (fb > 0.0)) && !((fa > 0.0) | (fb < 0.0))"},
    {"bitcast keeps the bits",
     "bitcast<u32>(m.z) == 0x3f800000u && bitcast<f32>(0x40000000u * one) == 2.0"},
    {"countOneBits", "countOneBits(0xF0u * one) == 4u && countOneBits(i32(one) * -1) == 32"},
    {"fract of a negative value", "fract(fa) == 0.5"},
    {"dot of integer vectors",
     "dot(vec2(a, b), vec2(b, b)) == -10 && dot(vec2(u7, one), vec2(one)) == 8u"},
    {"bit complement and abs of u32", "~u0 == 4294967295u && abs(u7) == 7u && abs(a) == 7"},
    {"matrices are column-major",
     "all(mat2x2f(m.z, 2.0, 3.0, 4.0) * vec2(1.0, 0.0) == vec2(1.0, 2.0)) && "
     "mat2x2f(m.z, 2.0, 3.0, 4.0)[1].x == 3.0"},
    {"abstract constants take the type of their use", "fb * 2 == 4.0 && u7 + 1 == 8u"},
};

// Builds the module from kPrologue, which opens holds(), then one "if (index == Nu)" line per
// case, and closes with a false fallback and fs_main. The prologue's vertex shader maps
// vertex_index 0, 1, 2 to (-1,-1), (3,-1), (-1,3), one triangle covering the whole target.
std::string semantics_wgsl() {
  std::string text(kPrologue);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // The "u" suffix makes the literal a u32, matching the type of index.
    text += "    if (index == " + std::to_string(i) + "u) { return " + kCases[i].holds + "; }\n";
  }
  // An index past the last case returns false, so its pixel's red channel is 0.
  text += R"(    return false;
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(select(0.0, 1.0, holds(u32(position.x))), 0.0, 0.0, 1.0);
}
)";
  return text;
}

// The fixture shared by both tests: it builds a one-target pipeline from a WGSL module and reads
// back the drawn texels.
class WgslSemanticsTest : public GpuTest {
 protected:
  // Draws with the module into a width x height target and returns its texels.
  std::vector<uint8_t> draw(const std::string& wgsl, uint32_t width, uint32_t height,
                            std::shared_ptr<gpu::BindGroupLayout> layout,
                            std::shared_ptr<gpu::BindGroup> group, gpu::PrimitiveState primitive) {
    // Each failure path below records a test failure and returns an empty vector; callers catch
    // this through their size or texel checks.
    auto module = device_->create_shader_module({"Semantics Shader", wgsl});
    EXPECT_TRUE(module) << module.error();
    if (!module) return {};
    gpu::RenderPipelineDescriptor desc;
    desc.label = "Semantics Pipeline";
    std::vector<std::shared_ptr<gpu::BindGroupLayout>> layouts;
    // A null layout gives a pipeline layout with no bind groups, as the clip-space test needs.
    if (layout) layouts.push_back(layout);
    desc.layout = *device_->create_pipeline_layout({"Semantics Pipeline Layout", layouts});
    desc.vertex.module = *module;
    desc.primitive = primitive;
    // One Rgba8Unorm colour target, so each texel reads back as four bytes.
    desc.fragment = gpu::FragmentState{*module, "fs_main", {{gpu::TextureFormat::Rgba8Unorm}}};
    auto pipeline = device_->create_render_pipeline(desc);
    EXPECT_TRUE(pipeline) << pipeline.error();
    if (!pipeline) return {};
    auto texture = target(width, height);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Semantics Encoder"});
    {
      auto pass = encoder->begin_render_pass({"Semantics Pass", {{view}}});
      pass.set_pipeline(*pipeline);
      if (group) pass.set_bind_group(0, group);
      // Three vertices: the single triangle that both vertex shaders emit.
      pass.draw(3);
    }
    auto commands = encoder->finish();
    EXPECT_TRUE(commands) << commands.error();
    if (!commands) return {};
    EXPECT_TRUE(queue_->submit(*commands));
    return read(*texture);
  }
};

TEST_F(WgslSemanticsTest, ExpressionsEvaluateAsWgslDefinesThem) {
  // Mirrors the WGSL Inputs struct: four 16-byte vec4s at offsets 0, 16, 32 and 48, which is how
  // WGSL's uniform layout places them.
  struct Inputs {
    std::int32_t ints[4] = {-7, 2, 0, INT32_MIN};
    std::uint32_t uints[4] = {7, 0, 1, 33};
    float floats[4] = {-7.5f, 2.0f, 3e9f, -5.0f};
    float more[4] = {2.5f, -2.5f, 1.0f, 0.0f};
  } inputs;
  // Guards against padding that would shift the members away from the WGSL offsets.
  static_assert(sizeof(Inputs) == 64);
  std::array<std::byte, sizeof(Inputs)> bytes;
  std::memcpy(bytes.data(), &inputs, sizeof inputs);
  auto buffer = device_->create_buffer_init(
      {"Semantics Inputs", std::span<const std::byte>(bytes), gpu::BufferUsage::Uniform});
  ASSERT_TRUE(buffer) << buffer.error();
  // Binding 0 is visible only to the fragment stage, the only stage where holds() reads input.
  auto layout = *device_->create_bind_group_layout(
      {"Semantics Layout", {{0, gpu::ShaderStages::Fragment, gpu::BufferBindingLayout{}}}});
  auto group =
      *device_->create_bind_group({"Semantics Group", layout, {{0, gpu::BufferBinding{*buffer}}}});

  // The target is one pixel per case, and fs_main picks the case from u32(position.x): pixel 2's
  // centre is at 2.5, which truncates to case 2.
  auto width = static_cast<uint32_t>(std::size(kCases));
  auto pixels = draw(semantics_wgsl(), width, 1, layout, group, {});
  // Four bytes per pixel; this also fails when draw() returned an empty vector.
  ASSERT_EQ(pixels.size(), width * 4u);
  for (uint32_t x = 0; x < width; ++x) {
    // Red 255 means holds() returned true for this column.
    EXPECT_EQ(texel(pixels, width, x, 0), "255,0,0,255") << kCases[x].name;
  }
}

TEST_F(WgslSemanticsTest, ClipSpaceIsWebGpus) {
  // A counter-clockwise triangle over the upper half of WebGPU's clip space (y up), drawn with
  // back faces culled: it must cover the top rows, whose fragment positions count from the
  // top-left corner with pixel centres at .5.
  const std::string wgsl = R"(
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 3>(vec2(-1.0, 0.0), vec2(3.0, 0.0), vec2(-1.0, 2.0));
    return vec4<f32>(corners[i], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(1.0, position.y / 4.0, position.x / 4.0, 1.0);
}
)";
  // If y pointed down, the triangle would be wound clockwise, so back-face culling would drop it
  // and no texel would be written.
  gpu::PrimitiveState primitive;
  primitive.front_face = gpu::FrontFace::Ccw;
  primitive.cull_mode = gpu::Face::Back;
  // The corners (-1,0), (3,0) and (-1,2) wind counter-clockwise with y up. Clipped to the target,
  // they cover y from 0 to 1, the top two rows of a 4 x 4 target.
  auto pixels = draw(wgsl, 4, 4, nullptr, nullptr, primitive);
  // Green is position.y / 4 and blue is position.x / 4; 0.125 * 255 = 31.875, which is stored as
  // 32.
  EXPECT_EQ(texel(pixels, 4, 0, 0), "255,32,32,255");   // (0.5, 0.5) / 4 = 0.125
  // 0.375 * 255 = 95.6 rounds to 96 and 0.875 * 255 = 223.1 rounds to 223, confirming that x
  // counts from the left and y from the top.
  EXPECT_EQ(texel(pixels, 4, 3, 1), "255,96,223,255");  // (3.5, 1.5) / 4
  // The bottom rows lie outside the triangle and keep the target's initial zero texels.
  EXPECT_EQ(texel(pixels, 4, 0, 2), "0,0,0,0");
  EXPECT_EQ(texel(pixels, 4, 3, 3), "0,0,0,0");
}

}  // namespace
}  // namespace pendravel::testing
