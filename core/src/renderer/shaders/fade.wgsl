struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
};

struct Fade {
    from_rect: vec4<f32>,
    to_rect: vec4<f32>,
    progress: f32,
};

@group(0) @binding(0)
var from_texture: texture_2d<f32>;
@group(0) @binding(1)
var to_texture: texture_2d<f32>;
@group(0) @binding(2)
var glyph_sampler: sampler;

@group(1) @binding(0)
var<uniform> fade: Fade;

@vertex
fn vs_main(model: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.clip_position = vec4<f32>(model.position, 1.0);
    return out;
}

fn texel_at(t: texture_2d<f32>, rect: vec4<f32>, pixel: vec2<f32>) -> vec4<f32> {
    let uv = (pixel - rect.xy) / rect.zw;
    let texel = textureSampleLevel(t, glyph_sampler, uv, 0.0);
    if (uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0) {
        return texel;
    }
    return vec4<f32>(0.0, 0.0, 0.0, 0.0);
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let pixel = in.clip_position.xy;
    let from_texel = texel_at(from_texture, fade.from_rect, pixel);
    let to_texel = texel_at(to_texture, fade.to_rect, pixel);
    // Premultiplied colours: a transparent pixel adds nothing, so what both glyphs share stays.
    return mix(from_texel, to_texel, fade.progress);
}
