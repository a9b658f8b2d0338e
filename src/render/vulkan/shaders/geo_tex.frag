#version 450
// Textured pixels read from the raw mirror by texel fetches: the texture
// window or the coordinate bounds, 4-, 8- and 15-bit texels, an optional
// four-tap filter, the mask pass and the modulation colour.
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) in vec2 v_uv_persp;
layout(location = 1) noperspective in vec4 v_colour;
layout(location = 8) flat in int v_persp;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_bounds;
// At 1x by the console's rule: the leftmost vertex and 1, then the base, x
// and y gradients of u and v, then those of red, green and blue.
layout(location = 9) flat in ivec4 v_plane[6];

layout(set = 0, binding = 0) uniform usampler2D raw_vram;

layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
    int pass;
    int set_mask;
    int filter_on;
    ivec4 window;  // mask x, mask y, offset x, offset y (offset 32)
} pc;

layout(location = 0) out vec4 out_colour;

uint raw_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 c) {
    int tx = c.x & 255;
    int ty = c.y & 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        tx = (tx & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        ty = (ty & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else if (v_plane[0].z == 0) {
        tx = clamp(tx, v_bounds.x, v_bounds.z);
        ty = clamp(ty, v_bounds.y, v_bounds.w);
    }
    if (v_depth == 0) {
        uint w = raw_at(v_page.x + (tx >> 2), v_page.y + ty);
        uint index = (w >> uint((tx & 3) * 4)) & 15u;
        return raw_at(v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = raw_at(v_page.x + (tx >> 1), v_page.y + ty);
        uint index = (w >> uint((tx & 1) * 8)) & 255u;
        return raw_at(v_clut.x + int(index), v_clut.y);
    }
    return raw_at(v_page.x + tx, v_page.y + ty);
}

vec3 level_of(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }
// 5-bit levels k are held as k x 8 / 255, so that blending in eight bits
// gives the console's truncated 5-bit results.
vec3 colour_of(uint t) { return level_of(t) * (8.0 / 255.0); }

void main() {
    bool exact = v_plane[0].z != 0;
    // The VRAM pixel: at 1x the sample sits on its corner (the bias), the
    // wide surface's offset aside; 1/64 in, off the corner.
    ivec2 d = ivec2(floor(gl_FragCoord.xy - vec2(pc.bias + pc.x_offset, pc.bias) + 1.0 / 64.0)) - v_plane[0].xy;
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv;
    // The sample sits on the native pixel's corner, where an edge's tie
    // rule decides coverage; the texel is read 1/64 of a native pixel in,
    // off the texel boundaries a corner can fall on.
    uv += (dFdx(uv) + dFdy(uv)) * (0.5 / pc.bias) / 64.0;
    vec3 colour;
    float bit;
    vec3 level = vec3(-1.0);
    if (pc.filter_on == 0) {
        ivec2 at = ivec2(floor(uv));
        if (exact) at = ((v_plane[1].xy + v_plane[1].zw * d.x + v_plane[2].xy * d.y) >> 12) & 255;
        uint t = texel(at);
        if (t == 0u) discard;
        colour = colour_of(t);
        bit = float((t >> 15) & 1u);
        level = level_of(t);
    } else {
        vec2 p = uv + pc.bias - 1.0 / 64.0;
        ivec2 i = ivec2(floor(p));
        vec2 f = p - vec2(i) - 0.5;
        ivec2 st = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        float a = abs(f.x), b = abs(f.y);
        uint t0 = texel(i);
        if (t0 == 0u) discard;
        uint t1 = texel(ivec2(i.x + st.x, i.y));
        uint t2 = texel(ivec2(i.x, i.y + st.y));
        uint t3 = texel(i + st);
        vec4 w = vec4((1.0 - a) * (1.0 - b), a * (1.0 - b), (1.0 - a) * b, a * b);
        w *= vec4(1.0, t1 != 0u ? 1.0 : 0.0, t2 != 0u ? 1.0 : 0.0, t3 != 0u ? 1.0 : 0.0);
        float sum = w.x + w.y + w.z + w.w;
        colour = (w.x * colour_of(t0) + w.y * colour_of(t1) + w.z * colour_of(t2) + w.w * colour_of(t3)) / sum;
        float bits = w.x * float(t0 >> 15) + w.y * float(t1 >> 15) + w.z * float(t2 >> 15) + w.w * float(t3 >> 15);
        bit = bits / sum >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.pass == 1 && bit != 0.0) discard;
    if (pc.pass == 2 && bit == 0.0) discard;
    // A texel read as it is keeps the console's level x colour / 128, truncated.
    vec3 m8 = floor(v_colour.rgb * 255.0 + 0.5);
    if (exact) m8 = vec3(((v_plane[3].xyz + v_plane[4].xyz * d.x + v_plane[5].xyz * d.y) >> 12) & 255);
    if (v_raw == 0 && level.x >= 0.0)
        colour = min(floor(level * m8 / 128.0), vec3(31.0)) * (8.0 / 255.0);
    else if (v_raw == 0)
        colour = clamp(colour * v_colour.rgb * (255.0 / 128.0), 0.0, 1.0);
    out_colour = vec4(colour, (bit != 0.0 || pc.set_mask == 1) ? 1.0 : 0.0);
}
