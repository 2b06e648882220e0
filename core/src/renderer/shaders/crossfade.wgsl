@group(0) @binding(0)
var old_frame: texture_2d<f32>;
@group(0) @binding(1)
var<uniform> opacity: vec4<f32>;

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    // One triangle over the whole window: (-1, -1), (3, -1), (-1, 3).
    let x = f32((i << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(i & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    // A frame larger than the old one (a resize under way) would read past its edge: the load
    // stays in bounds itself, as not every device makes such reads harmless.
    let last = vec2<i32>(textureDimensions(old_frame)) - vec2<i32>(1, 1);
    let pixel = clamp(vec2<i32>(i32(position.x), i32(position.y)), vec2<i32>(0, 0), last);
    let texel = textureLoad(old_frame, pixel, 0);
    return texel * opacity;
}
