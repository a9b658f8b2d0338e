// GLSL texts of the drawing programs and the utility programs (copy, window
// copy, pack, stencil from alpha). Coordinates are native VRAM pixels; GL row
// y of every surface is VRAM row y, so nothing is flipped.
#include "render/gl/gl_internal.h"

namespace kxgl {

namespace {

#define KX_GLSL_PLACE                                                                                       \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                                \
    "noperspective out vec2 v_native;\n"                                                                     \
    "vec4 place(vec2 p, float sz, float w) {\n"                                                              \
    "  v_native = p + vec2(1.0 / 64.0);\n"                                                                   \
    "  float x = p.x;\n"                                                                                     \
    "  if (u_xscale < 0.0) {\n"                                                                              \
    "    float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n"                      \
    "    if (x < l) x = l + (x - l) * s; else if (x > r) x = r + (x - r) * s;\n"                             \
    "  } else {\n"                                                                                           \
    "    x = (x - u_xcenter) * u_xscale + u_xcenter;\n"                                                      \
    "  }\n"                                                                                                  \
    "  float ps = u_shift + 1.0 / 64.0;\n"                                                                   \
    "  vec2 n = vec2((x + ps + u_xoff) / u_xhalf - 1.0, (p.y + ps) / 256.0 - 1.0);\n"                        \
    "  float zn = 0.0;\n"                                                                                    \
    "  if (sz > 0.5)\n"                                                                                      \
    "    zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n"     \
    "  return vec4(n * w, zn * w, w);\n"                                                                     \
    "}\n"

// Field skip, colour basis and dither, shared by both fragment stages.
#define KX_GLSL_FRAG_COMMON                                                                                 \
    "uniform int u_dither, u_accurate, u_skip_field, u_bcls;\n"                                              \
    "noperspective in vec2 v_native;\n"                                                                      \
    "void skip_field() {\n"                                                                                  \
    "  if (u_skip_field >= 0 && (int(floor(v_native.y)) & 1) == u_skip_field) discard;\n"                    \
    "}\n"                                                                                                    \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"                          \
    "const int kDither[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n"             \
    "vec3 dither(vec3 c, int eligible) {\n"                                                                  \
    "  if (u_dither == 0 || eligible == 0) return c;\n"                                                      \
    "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(v_native))) & 3;\n"                   \
    "  float off = float(kDither[p.y * 4 + p.x]);\n"                                                         \
    "  return basis(clamp(floor((c * 255.0 + off) / 8.0), 0.0, 31.0));\n"                                    \
    "}\n"

}  // namespace

const char* const kFlatVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n" KX_GLSL_PLACE
    "noperspective out vec4 v_col;\n"
    "smooth out vec3 v_colp;\n"
    "flat out int v_cp;\n"
    "flat out int v_dith;\n"
    "noperspective out float v_3d;\n"
    "void main() {\n"
    "  float a = a_col.a;\n"
    "  int mask = 0, cp = 0, dith = 0;\n"
    "  float sz = 0.0;\n"
    "  bool clear_depth = false;\n"
    "  if (a >= 0.0) {\n"
    "    int n = int(a + 0.5);\n"
    "    mask = n & 1;\n"
    "    int rest = n >> 1;\n"
    "    sz = float(rest & 0xFFFF);\n"
    "    cp = (rest >> 16) & 1;\n"
    "    dith = (rest >> 17) & 1;\n"
    "  } else if (a > -1.5) {\n"
    "    clear_depth = true;\n"
    "  } else {\n"
    "    uint bits = floatBitsToUint(-a);\n"
    "    mask = int(bits & 1u);\n"
    "    cp = int((bits >> 1) & 1u);\n"
    "    dith = int((bits >> 2) & 1u);\n"
    "    sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "  }\n"
    "  float w = (sz > 0.5 && cp == 1) ? sz / 1024.0 : 1.0;\n"
    "  gl_Position = place(a_pos, sz, w);\n"
    "  if (clear_depth) gl_Position.z = gl_Position.w;\n"
    "  v_col = vec4(a_col.rgb, float(mask));\n"
    "  v_colp = a_col.rgb;\n"
    "  v_cp = cp;\n"
    "  v_dith = dith;\n"
    "  v_3d = (!clear_depth && sz > 0.5) ? 1.0 : 0.0;\n"
    "}\n";

const char* const kFlatFs =
    "#version 330 core\n" KX_GLSL_FRAG_COMMON
    "uniform int u_badd;\n"
    "noperspective in vec4 v_col;\n"
    "smooth in vec3 v_colp;\n"
    "flat in int v_cp;\n"
    "flat in int v_dith;\n"
    "noperspective in float v_3d;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  skip_field();\n"
    "  if (u_bcls != 0) {\n"
    "    if (u_bcls == 1 && !(v_3d > 0.999 || u_badd != 0)) discard;\n"
    "    frag = vec4(0.0);\n"
    "    return;\n"
    "  }\n"
    "  vec4 c = v_cp != 0 ? vec4(v_colp, v_col.a) : v_col;\n"
    "  frag = vec4(dither(c.rgb, v_dith), c.a);\n"
    "}\n";

const char* const kTexVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n" KX_GLSL_PLACE
    "noperspective out vec2 v_uv;\n"
    "smooth out vec2 v_uvp;\n"
    "noperspective out vec3 v_col;\n"
    "smooth out vec3 v_colp;\n"
    "noperspective out float v_3d;\n"
    "flat out ivec2 v_tpage, v_clut;\n"
    "flat out ivec4 v_limits;\n"
    "flat out int v_depth, v_raw, v_dith, v_semi, v_twin, v_hd_mode, v_filter, v_persp, v_cp;\n"
    "flat out vec4 v_hd_source;\n"
    "int whole(float f) { return int(f + 0.5); }\n"
    "void main() {\n"
    "  float a = a_col.a, sz = 0.0;\n"
    "  int cp = 0;\n"
    "  if (a < 0.0) {\n"
    "    int n = int(-a + 0.5);\n"
    "    sz = float(n & 0xFFFF);\n"
    "    cp = (n >> 16) & 1;\n"
    "  } else if (a > 1.5) {\n"
    "    uint bits = floatBitsToUint(a);\n"
    "    cp = int((bits >> 1) & 1u);\n"
    "    sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "  }\n"
    "  v_persp = a_q > 0.0 ? 1 : 0;\n"
    "  float w = a_q > 0.0 ? 1.0 / a_q : ((sz > 0.5 && cp == 1) ? sz / 1024.0 : 1.0);\n"
    "  gl_Position = place(a_pos, sz, w);\n"
    "  v_uv = a_uv;\n"
    "  v_uvp = a_uv;\n"
    "  v_col = a_col.rgb;\n"
    "  v_colp = a_col.rgb;\n"
    "  v_cp = cp;\n"
    "  v_3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "  v_tpage = ivec2(whole(a_tpage.x), whole(a_tpage.y));\n"
    "  v_clut = ivec2(whole(a_clut.x), whole(a_clut.y));\n"
    "  v_limits = ivec4(round(a_limits));\n"
    "  v_depth = whole(a_depth);\n"
    "  v_raw = whole(a_raw);\n"
    "  int semi = whole(a_semi);\n"
    "  v_dith = semi >> 3;\n"
    "  v_semi = semi & 7;\n"
    "  v_twin = whole(a_twin);\n"
    "  v_hd_source = a_hd_source;\n"
    "  v_hd_mode = whole(a_hd_mode);\n"
    "  v_filter = whole(a_filter);\n"
    "}\n";

const char* const kTexFs =
    "#version 330 core\n" KX_GLSL_FRAG_COMMON
    "uniform sampler2D u_hd_texture;\n"
    "uniform usampler2D u_vram, u_palette;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_aniso;\n"
    "uniform float u_shift;\n"
    "noperspective in vec2 v_uv;\n"
    "smooth in vec2 v_uvp;\n"
    "noperspective in vec3 v_col;\n"
    "smooth in vec3 v_colp;\n"
    "noperspective in float v_3d;\n"
    "flat in ivec2 v_tpage, v_clut;\n"
    "flat in ivec4 v_limits;\n"
    "flat in int v_depth, v_raw, v_dith, v_semi, v_twin, v_hd_mode, v_filter, v_persp, v_cp;\n"
    "flat in vec4 v_hd_source;\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "bool windowed() { return (v_twin & 0x3FF) != 0; }\n"
    "uint word_at(usampler2D s, ivec2 p) {\n"
    "  p = ivec2(p.x & 1023, p.y & 511);\n"
    "  ivec2 size = textureSize(s, 0);\n"
    "  if (p.x >= size.x || p.y >= size.y) return 0u;\n"
    "  return texelFetch(s, p, 0).r;\n"
    "}\n"
    // Texture window or limits applied to a wrapped page coordinate.
    "ivec2 page_uv(ivec2 uv) {\n"
    "  int u = uv.x & 255, v = uv.y & 255;\n"
    "  if (windowed()) {\n"
    "    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;\n"
    "    u = (u & ~(mx * 8)) | ((ox & mx) * 8);\n"
    "    v = (v & ~(my * 8)) | ((oy & my) * 8);\n"
    "  } else {\n"
    "    u = clamp(u, v_limits.x, v_limits.z);\n"
    "    v = clamp(v, v_limits.y, v_limits.w);\n"
    "  }\n"
    "  return ivec2(u, v);\n"
    "}\n"
    "uint clut_at(uint index) { return word_at(u_palette, v_clut + ivec2(int(index), 0)); }\n"
    "uint texel(ivec2 uv) {\n"
    "  ivec2 p = page_uv(uv);\n"
    "  if (v_depth == 0) return clut_at((word_at(u_vram, v_tpage + ivec2(p.x >> 2, p.y)) >> uint((p.x & 3) * 4)) & 15u);\n"
    "  if (v_depth == 1) return clut_at((word_at(u_vram, v_tpage + ivec2(p.x >> 1, p.y)) >> uint((p.x & 1) * 8)) & 255u);\n"
    "  return word_at(u_vram, v_tpage + p);\n"
    "}\n"
    "vec3 colour_of(uint w) { return basis(vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u))); }\n"
    // Bilinear over the nearest texel and its three neighbours toward the
    // sub-texel offset, weighted by opacity.
    "vec4 bilinear(vec2 uv, out float stp) {\n"
    "  vec2 s = uv + vec2(u_shift) - vec2(0.5);\n"
    "  ivec2 base = ivec2(floor(uv));\n"
    "  uint b = texel(base);\n"
    "  if (b == 0u) discard;\n"
    "  vec2 f = s - floor(s);\n"
    "  ivec2 lo = ivec2(floor(s));\n"
    "  vec3 sum = vec3(0.0);\n"
    "  float wsum = 0.0, set = 0.0;\n"
    "  for (int i = 0; i < 4; ++i) {\n"
    "    ivec2 o = ivec2(i & 1, i >> 1);\n"
    "    ivec2 q = lo + o;\n"
    "    if (!windowed()) q = clamp(q, max(v_limits.xy, base & ~255), min(v_limits.zw, base | 255));\n"
    "    uint t = texel(q);\n"
    "    float w = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);\n"
    "    if (t == 0u) continue;\n"
    "    sum += colour_of(t) * w;\n"
    "    wsum += w;\n"
    "    if ((t & 0x8000u) != 0u) set += w;\n"
    "  }\n"
    "  if (wsum <= 0.0) { stp = float((b >> 15) & 1u); return vec4(colour_of(b), 1.0); }\n"
    "  stp = set / wsum >= 0.5 ? 1.0 : 0.0;\n"
    "  return vec4(sum / wsum, 1.0);\n"
    "}\n"
    "vec4 hd_texel(vec2 uv) {\n"
    "  vec2 p = floor(uv);\n"
    "  vec2 fr = uv - p;\n"
    "  ivec2 ip = ivec2(p) & 255;\n"
    "  if (windowed()) {\n"
    "    ip = page_uv(ip);\n"
    "  } else {\n"
    "    ivec2 cl = clamp(ip, v_limits.xy, v_limits.zw);\n"
    "    fr = mix(fr, vec2(0.0), vec2(greaterThan(cl, ip)));\n"
    "    fr = mix(fr, vec2(0.999), vec2(lessThan(cl, ip)));\n"
    "    ip = cl;\n"
    "  }\n"
    "  vec2 t = (vec2(ip) + fr - v_hd_source.xy) / v_hd_source.zw;\n"
    "  ivec2 size = textureSize(u_hd_texture, 0);\n"
    "  if (v_filter != 0 && !windowed() && uv.x >= 0.0 && uv.x <= 256.0 && uv.y >= 0.0 && uv.y <= 256.0) {\n"
    "    vec2 half_texel = 0.5 / vec2(size);\n"
    "    vec2 lo = (vec2(v_limits.xy) - v_hd_source.xy) / v_hd_source.zw + half_texel;\n"
    "    vec2 hi = (vec2(v_limits.zw + 1) - v_hd_source.xy) / v_hd_source.zw - half_texel;\n"
    "    return textureGrad(u_hd_texture, clamp(t, lo, hi), dFdx(uv) / v_hd_source.zw, dFdy(uv) / v_hd_source.zw);\n"
    "  }\n"
    "  return texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);\n"
    "}\n"
    "void main() {\n"
    "  skip_field();\n"
    "  vec2 uv = v_persp != 0 ? v_uvp : v_uv;\n"
    "  vec2 dx = dFdx(uv), dy = dFdy(uv);\n"
    "  float scale = 0.5 / (u_shift + 1.0 / 64.0);\n"
    "  uv += (dx + dy) * scale / 64.0;\n"
    "  vec3 colour;\n"
    "  float stp;\n"
    "  if (v_hd_mode == 5) {\n"
    "    vec2 foot = max(abs(dx), abs(dy)) * v_hd_source.zw;\n"
    "    ivec2 size = textureSize(u_hd_texture, 0);\n"
    "    int n = clamp(int(ceil(max(max(foot.x, foot.y) * float(size.x) / max(v_hd_source.z, 1.0), 1.0))), 1, 4);\n"
    "    vec3 sum = vec3(0.0);\n"
    "    int opaque = 0;\n"
    "    stp = 0.0;\n"
    "    for (int j = 0; j < n; ++j)\n"
    "      for (int i = 0; i < n; ++i) {\n"
    "        vec2 o = (vec2(i, j) + 0.5) / float(n) - 0.5;\n"
    "        vec4 r = hd_texel(uv + o.x * dx + o.y * dy);\n"
    "        if (r.a == 0.0) continue;\n"
    "        uint w = clut_at(uint(r.r * 255.0 + 0.5));\n"
    "        if (opaque == 0) stp = float((w >> 15) & 1u);\n"
    "        sum += colour_of(w);\n"
    "        ++opaque;\n"
    "      }\n"
    "    if (opaque * 2 < n * n) discard;\n"
    "    colour = sum / float(opaque);\n"
    "  } else if (v_hd_mode != 0) {\n"
    "    vec4 r = hd_texel(uv);\n"
    "    colour = r.rgb;\n"
    "    if (v_hd_mode == 1) {\n"
    "      if (r.a == 0.0) discard;\n"
    "      stp = float((texel(ivec2(floor(uv))) >> 15) & 1u);\n"
    "    } else if (v_hd_mode == 2) {\n"
    "      if (r.a < 128.0 / 255.0) discard;\n"
    "      stp = 0.0;\n"
    "    } else if (v_hd_mode == 4) {\n"
    "      if (r.a == 0.0) discard;\n"
    "      stp = r.a < 1.0 ? 1.0 : 0.0;\n"
    "    } else {\n"
    "      stp = r.a <= 242.0 / 255.0 ? 1.0 : 0.0;\n"
    "      if (r == vec4(0.0) || (stp == 0.0 && r.rgb == vec3(0.0))) discard;\n"
    "    }\n"
    "  } else if ((v_filter & 15) == 0) {\n"
    "    uint t = texel(ivec2(floor(uv)));\n"
    "    if (t == 0u) discard;\n"
    "    colour = colour_of(t);\n"
    "    stp = float((t >> 15) & 1u);\n"
    "  } else {\n"
    "    colour = bilinear(uv, stp).rgb;\n"
    "  }\n"
    "  bool semi = v_semi != 0;\n"
    "  if (u_bcls != 0) {\n"
    "    bool additive = (v_semi == 2 || v_semi == 4) && stp > 0.5;\n"
    "    if (u_bcls == 1 && !(v_3d > 0.999 || additive)) discard;\n"
    "    if (u_bcls == 2 && semi && stp > 0.5) discard;\n"
    "    frag = vec4(0.0);\n"
    "    blend_factor = vec4(0.0);\n"
    "    return;\n"
    "  }\n"
    "  if (u_semipass == 1 && stp > 0.5) discard;\n"
    "  if (u_semipass == 2 && stp < 0.5) discard;\n"
    "  if (v_raw == 0) colour = clamp(colour * (v_cp != 0 ? v_colp : v_col) * (255.0 / 128.0), 0.0, 1.0);\n"
    "  colour = dither(colour, v_dith);\n"
    "  float factor = 0.0;\n"
    "  if (u_semimode == 4 && semi && stp > 0.5) {\n"
    "    factor = v_semi == 1 ? 0.5 : 1.0;\n"
    "    if (v_semi == 1) colour *= 0.5;\n"
    "    if (v_semi == 4) colour *= 0.25;\n"
    "  }\n"
    "  frag = vec4(colour, (stp > 0.5 || u_maskset == 1) ? 1.0 : 0.0);\n"
    "  blend_factor = vec4(0.0, 0.0, 0.0, factor);\n"
    "}\n";

const char* const kCopyVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() {\n"
    "  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kWindowCopyVs =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift, u_xoff, u_xhalf;\n"
    "void main() {\n"
    "  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kCopyFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_stp_pass, u_maskset, u_src_div;\n"
    "uniform ivec2 u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);\n"
    "  bool set = t.a >= 0.5;\n"
    "  if (u_stp_pass == 1 && set) discard;\n"
    "  if (u_stp_pass == 2 && !set) discard;\n"
    "  frag = vec4(t.rgb, (set || u_maskset != 0) ? 1.0 : 0.0);\n"
    "}\n";

const char* const kFullScreenVs =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

const char* const kPackFs =
    "#version 330 core\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_scale;\n"
    "out uint o_pix;\n"
    "void main() {\n"
    "  vec4 t = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "  uvec3 k = uvec3(floor(t.rgb * 255.0 + 0.5)) >> 3u;\n"
    "  o_pix = k.r | (k.g << 5) | (k.b << 10) | (t.a >= 0.5 ? 0x8000u : 0u);\n"
    "}\n";

const char* const kStencilFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform ivec2 u_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;\n"
    "  frag = vec4(0.0);\n"
    "}\n";

}  // namespace kxgl
