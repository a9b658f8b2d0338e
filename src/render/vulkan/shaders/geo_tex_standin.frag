#version 450
// Least textured stage: textured drawing is not built, so nothing draws with
// this module yet; it reads a 15-bit texel straight from the raw mirror.
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 2) flat in ivec2 v_page;
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
layout(location = 0) out vec4 out_colour;

void main() {
    uint w = texelFetch(raw_vram, (v_page + ivec2(v_uv)) & ivec2(1023, 511), 0).r;
    out_colour = vec4(float(w & 31u) / 31.0, float((w >> 5) & 31u) / 31.0, float((w >> 10) & 31u) / 31.0,
                      (w & 0x8000u) != 0u ? 1.0 : 0.0);
}
