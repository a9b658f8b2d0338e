#version 450
// Copies source texels of one mask state per pass, so the stencil reference
// of each pass writes the texel's mask bit.
layout(set = 0, binding = 0) uniform sampler2D src;
layout(push_constant) uniform Push {
    float bias;
    int pass;
    int force_mask;
    int divisor;
    ivec2 src_offset;
    ivec4 rect;
} pc;
layout(location = 0) out vec4 out_colour;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_offset;
    vec4 t = texelFetch(src, p, 0);
    bool m = t.a >= 0.5;
    if (pc.pass == 1 && m) discard;
    if (pc.pass == 2 && !m) discard;
    out_colour = vec4(t.rgb, (m || pc.force_mask != 0) ? 1.0 : 0.0);
}
