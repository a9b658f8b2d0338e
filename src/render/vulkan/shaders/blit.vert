#version 450
// Six vertices, no vertex input: two triangles over the destination rectangle.
layout(push_constant) uniform Push {
    float bias;
    int pass;
    int force_mask;
    int divisor;
    ivec2 src_offset;
    ivec4 rect;  // x0, y0, x1, y1 in VRAM pixels, end exclusive (offset 32)
} pc;

const vec2 kCorners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));

void main() {
    vec2 c = kCorners[gl_VertexIndex];
    float x = mix(float(pc.rect.x), float(pc.rect.z), c.x);
    float y = mix(float(pc.rect.y), float(pc.rect.w), c.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
