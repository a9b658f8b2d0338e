#version 450
layout(location = 0) noperspective in vec4 v_colour;
layout(location = 1) flat in ivec4 v_plane0;
layout(location = 2) flat in ivec4 v_plane1;
layout(location = 3) flat in ivec4 v_plane2;
layout(location = 4) noperspective in vec2 v_pos;
layout(location = 0) out vec4 out_colour;

void main() {
    if (v_plane0.z == 0) {
        out_colour = v_colour;
        return;
    }
    // A 1x Gouraud pixel by the console's rule: the 8-bit colours' 12-bit
    // plane from the leftmost vertex (v_plane0.xy), sums wrapping, cut to 5
    // bits and held as k x 8 / 255. The sample sits on the pixel's corner;
    // 1/64 in, off it.
    ivec2 d = ivec2(floor(v_pos + 1.0 / 64.0)) - v_plane0.xy;
    ivec3 base = ivec3(v_plane0.w, v_plane1.xy);
    ivec3 dx = ivec3(v_plane1.zw, v_plane2.x);
    ivec3 q = base + dx * d.x + v_plane2.yzw * d.y;
    out_colour = vec4(vec3(((q >> 12) & 255) >> 3) * (8.0 / 255.0), v_colour.a);
}
