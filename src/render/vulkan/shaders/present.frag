#version 450
layout(location = 0) in vec2 v_t;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push {
    vec4 uv;  // u0, v0, u1, v1
} pc;
layout(location = 0) out vec4 out_colour;

void main() { out_colour = vec4(texture(src, mix(pc.uv.xy, pc.uv.zw, v_t)).rgb, 1.0); }
