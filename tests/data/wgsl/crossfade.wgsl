// Crossfade shader: lays the old frame over the new one with the opacity of the uniform.

@group(0) @binding(0)
var old_frame: texture_2d<f32>;
@group(0) @binding(1)
var<uniform> opacity: vec4<f32>;

// One triangle that covers the whole window: (-1, -1), (3, -1), (-1, 3).
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let x = f32((index << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

// The old frame has the window's size, so a window pixel is a texel.
@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let texel = textureLoad(old_frame, vec2<i32>(position.xy), 0);
    return texel * opacity;
}
