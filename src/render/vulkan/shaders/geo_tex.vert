#version 450
// Textured vertices: a second copy of the texture coordinate is interpolated
// with perspective from the weight while the screen position stays put.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_bounds;
layout(location = 8) in float in_weight;
layout(location = 9) in ivec4 in_plane[6];

layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) out vec2 v_uv_persp;
layout(location = 1) noperspective out vec4 v_colour;
layout(location = 8) flat out int v_persp;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_bounds;
layout(location = 9) flat out ivec4 v_plane[6];

layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
} pc;

void main() {
    float x = (in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0;
    float y = (in_pos.y + pc.bias) / 256.0 - 1.0;
    float k = in_weight > 0.0 ? 1.0 / in_weight : 1.0;
    gl_Position = vec4(x * k, y * k, 0.0, k);
    v_uv = in_uv;
    v_uv_persp = in_uv;
    v_colour = in_colour;
    v_persp = in_weight > 0.0 ? 1 : 0;
    v_page = ivec2(round(in_page));
    v_clut = ivec2(round(in_clut));
    v_depth = int(round(in_depth));
    v_raw = int(round(in_raw));
    v_bounds = ivec4(floor(in_bounds + 0.5));
    v_plane = in_plane;
}
