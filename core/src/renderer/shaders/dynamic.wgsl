struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
};

struct Transform {
    matrix: mat4x4<f32>,
    pivot: vec4<f32>,
};

@group(1) @binding(0)
var<uniform> transform: Transform;

@vertex
fn vs_main(model: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    let aspect = transform.pivot.z;
    let center = transform.pivot.xy;
    // Turn in square units: scale x by the aspect before the turn and back after it, so that a
    // picture that is not square is not sheared.
    var offset = model.tex_coords - center;
    offset.x = offset.x * aspect;
    var turned = vec2<f32>(
        transform.matrix[0][0] * offset.x + transform.matrix[0][1] * offset.y,
        transform.matrix[1][0] * offset.x + transform.matrix[1][1] * offset.y,
    );
    turned.x = turned.x / aspect;
    out.tex_coords = turned + center;
    out.clip_position = vec4<f32>(model.position, 1.0);
    return out;
}

@group(0) @binding(0)
var t_texture: texture_2d<f32>;
@group(0) @binding(1)
var t_sampler: sampler;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let color = textureSample(t_texture, t_sampler, in.tex_coords);
    // Outside the picture nothing is drawn; clamping would smear its edge pixels outwards.
    if (in.tex_coords.x < 0.0 || in.tex_coords.x > 1.0 || in.tex_coords.y < 0.0 || in.tex_coords.y > 1.0) {
        return vec4<f32>(0.0, 0.0, 0.0, 0.0);
    }
    return color;
}
