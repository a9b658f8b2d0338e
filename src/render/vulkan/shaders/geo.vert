#version 450
// Flat vertices in VRAM pixels; the bias moves each scaled pixel's sample to
// the top-left corner of its VRAM pixel, nudged by 1/64.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_colour;
layout(location = 2) in ivec4 in_plane0;
layout(location = 3) in ivec4 in_plane1;
layout(location = 4) in ivec4 in_plane2;
layout(location = 0) noperspective out vec4 v_colour;
layout(location = 1) flat out ivec4 v_plane0;
layout(location = 2) flat out ivec4 v_plane1;
layout(location = 3) flat out ivec4 v_plane2;
layout(location = 4) noperspective out vec2 v_pos;
layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
} pc;

void main() {
    gl_Position = vec4((in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0, (in_pos.y + pc.bias) / 256.0 - 1.0,
                       0.0, 1.0);
    v_colour = in_colour;
    v_plane0 = in_plane0;
    v_plane1 = in_plane1;
    v_plane2 = in_plane2;
    v_pos = in_pos;
}
