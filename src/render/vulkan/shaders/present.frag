#version 450
layout(location = 0) in vec2 v_t;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push {
    vec4 uv;  // u0, v0, u1, v1
} pc;
layout(location = 0) out vec4 out_colour;

void main() {
    // Level k is held as k x 8 (a blend between levels is cut as packing
    // cuts it) and shown as (k << 3) | (k >> 2), as the software renderer
    // shows VRAM.
    vec3 k = floor(floor(texture(src, mix(pc.uv.xy, pc.uv.zw, v_t)).rgb * 255.0 + 0.5) / 8.0);
    out_colour = vec4((k * 8.0 + floor(k / 4.0)) / 255.0, 1.0);
}
