#version 450
// Packs the top-left sample of each scaled VRAM pixel back into its 16-bit word.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D vram_image;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
layout(push_constant) uniform Push {
    int scale;
    int x0;
    int y0;
} pc;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 t = texelFetch(vram_image, p * pc.scale, 0);
    uint r = uint(t.r * 255.0 + 0.5) >> 3;
    uint g = uint(t.g * 255.0 + 0.5) >> 3;
    uint b = uint(t.b * 255.0 + 0.5) >> 3;
    uint word = r | (g << 5) | (b << 10) | (t.a >= 0.5 ? 0x8000u : 0u);
    imageStore(raw_vram, p, uvec4(word, 0u, 0u, 0u));
}
