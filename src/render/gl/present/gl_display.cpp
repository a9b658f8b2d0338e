// Display geometry and the picture draw: the present program, the aspect fit,
// the one draw of a texture rectangle into a window rectangle, the bezel, the
// high-resolution window tile a display is read from, the centre copy into a
// native-wide surface, the wide-aspect limit and the display read-back.
// Runs on the thread that holds the GL context.
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "render/gl/gl_backend.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

// One full-window triangle from the vertex index; u_uv_rect's y runs from
// the picture's top (y) to its bottom (w).
const char* const kPresentVs =
    "#version 330 core\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);\n"
    "  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kPresentFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform vec2 u_sharp_scale;\n"
    "uniform int u_sharp;\n"
    "uniform float u_gamma;\n"
    "uniform int u_chroma;\n"
    "uniform int u_scanline;\n"
    "uniform float u_scanline_strength;\n"
    "uniform float u_scanline_lines;\n"
    "uniform float u_scanline_scale;\n"
    "uniform int u_levels;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    // The rectangle's y may run either way (bottom-up sources swap it).
    "vec2 clamp_rect(vec2 uv) {\n"
    "  return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));\n"
    "}\n"
    // Catmull-Rom (a = -0.5) as nine bilinear taps.
    "vec3 bicubic(vec2 uv) {\n"
    "  vec2 sp = uv * u_tex_size;\n"
    "  vec2 tc = floor(sp - 0.5) + 0.5;\n"
    "  vec2 f = sp - tc;\n"
    "  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "  vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "  vec2 w12 = w1 + w2;\n"
    "  vec2 t0 = clamp_rect((tc - 1.0) / u_tex_size);\n"
    "  vec2 t12 = clamp_rect((tc + w2 / w12) / u_tex_size);\n"
    "  vec2 t3 = clamp_rect((tc + 2.0) / u_tex_size);\n"
    "  vec3 r = texture(u_tex, vec2(t0.x, t0.y)).rgb * w0.x * w0.y;\n"
    "  r += texture(u_tex, vec2(t12.x, t0.y)).rgb * w12.x * w0.y;\n"
    "  r += texture(u_tex, vec2(t3.x, t0.y)).rgb * w3.x * w0.y;\n"
    "  r += texture(u_tex, vec2(t0.x, t12.y)).rgb * w0.x * w12.y;\n"
    "  r += texture(u_tex, vec2(t12.x, t12.y)).rgb * w12.x * w12.y;\n"
    "  r += texture(u_tex, vec2(t3.x, t12.y)).rgb * w3.x * w12.y;\n"
    "  r += texture(u_tex, vec2(t0.x, t3.y)).rgb * w0.x * w3.y;\n"
    "  r += texture(u_tex, vec2(t12.x, t3.y)).rgb * w12.x * w3.y;\n"
    "  r += texture(u_tex, vec2(t3.x, t3.y)).rgb * w3.x * w3.y;\n"
    "  return r;\n"
    "}\n"
    // Averages the footprint of one output pixel; linear taps cover two texels.
    "vec3 area(vec2 uv) {\n"
    "  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));\n"
    "  ivec2 n = clamp(ivec2(ceil(fp / 2.0)), ivec2(1), ivec2(8));\n"
    "  vec2 stp = fp / vec2(n);\n"
    "  vec2 start = uv * u_tex_size - fp / 2.0 + stp / 2.0;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int j = 0; j < n.y; ++j)\n"
    "    for (int i = 0; i < n.x; ++i)\n"
    "      sum += texture(u_tex, clamp_rect((start + vec2(i, j) * stp) / u_tex_size)).rgb;\n"
    "  return sum / float(n.x * n.y);\n"
    "}\n"
    "vec3 sharp_bilinear(vec2 uv) {\n"
    "  vec2 scale = max(u_sharp_scale, vec2(1.0));\n"
    "  vec2 texel = uv * u_tex_size;\n"
    "  vec2 cd = fract(texel) - 0.5;\n"
    "  vec2 band = 0.5 - 0.5 / scale;\n"
    "  vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;\n"
    "  return texture(u_tex, clamp_rect((floor(texel) + f) / u_tex_size)).rgb;\n"
    "}\n"
    "vec2 chroma_of(vec3 c) {\n"
    "  return vec2(-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b, 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);\n"
    "}\n"
    "vec3 smooth_chroma(vec3 c, vec2 uv) {\n"
    "  vec2 texel = 1.0 / vec2(textureSize(u_tex, 0));\n"
    "  vec2 centre = (floor(uv / texel) + 0.5) * texel;\n"
    "  vec2 cbcr = vec2(0.0);\n"
    "  for (int j = -1; j <= 1; ++j)\n"
    "    for (int i = -1; i <= 1; ++i) {\n"
    "      float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;\n"
    "      cbcr += w * chroma_of(texture(u_tex, clamp_rect(centre + vec2(i, j) * texel)).rgb);\n"
    "    }\n"
    "  float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;\n"
    "  return clamp(vec3(y + 1.402 * cbcr.y, y - 0.344136 * cbcr.x - 0.714136 * cbcr.y, y + 1.772 * cbcr.x),\n"
    "               0.0, 1.0);\n"
    "}\n"
    "void main() {\n"
    "  vec3 c;\n"
    "  if (u_sharp == 2) c = bicubic(v_uv);\n"
    "  else if (u_sharp == 3) c = area(v_uv);\n"
    "  else if (u_sharp == 1) c = sharp_bilinear(v_uv);\n"
    "  else c = texture(u_tex, v_uv).rgb;\n"
    // The surface's 5-bit levels shown as the software renderer shows VRAM.
    "  if (u_levels != 0) {\n"
    "    vec3 v = floor(c * 255.0 + 0.5);\n"
    "    vec3 k = u_levels == 1 ? floor(v / 8.0) : floor((v * 31.0 + 127.0) / 255.0);\n"
    "    c = (k * 8.0 + floor(k / 4.0)) / 255.0;\n"
    "  }\n"
    "  if (u_chroma != 0) c = smooth_chroma(c, v_uv);\n"
    "  if (u_scanline != 0) {\n"
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"
    "    if (gate > 0.0)\n"
    "      c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));\n"
    "  }\n"
    "  if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

namespace {

PresentUniforms s_uni{};

// hiw_ensure prints its line once per run.
bool s_hiw_told = false;
// The core's tile table; tests put their own allocator here.
int (*s_hiw_tiles)(HiwTile*) = hiw_tiles;
int (*s_hiw_alloc)(int, int, uint32_t) = hiw_alloc_tile;

}  // namespace

const PresentUniforms& present_uniforms() {
    if (s_uni.program != g.prog.present) {
        const GLuint p = g.prog.present;
        s_uni.program = p;
        s_uni.tex = glGetUniformLocation(p, "u_tex");
        s_uni.uv_rect = glGetUniformLocation(p, "u_uv_rect");
        s_uni.tex_size = glGetUniformLocation(p, "u_tex_size");
        s_uni.sharp_scale = glGetUniformLocation(p, "u_sharp_scale");
        s_uni.sharp = glGetUniformLocation(p, "u_sharp");
        s_uni.gamma = glGetUniformLocation(p, "u_gamma");
        s_uni.chroma = glGetUniformLocation(p, "u_chroma");
        s_uni.scanline = glGetUniformLocation(p, "u_scanline");
        s_uni.scanline_strength = glGetUniformLocation(p, "u_scanline_strength");
        s_uni.scanline_lines = glGetUniformLocation(p, "u_scanline_lines");
        s_uni.scanline_scale = glGetUniformLocation(p, "u_scanline_scale");
        s_uni.levels = glGetUniformLocation(p, "u_levels");
    }
    return s_uni;
}

void present_draw(const PresentDraw& d) {
    if (!g.prog.present) return;
    const PresentUniforms& u = present_uniforms();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_BLEND);
    glViewport(d.vp_x, d.vp_y, d.vp_w, d.vp_h);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d.tex);
    const GLint filter = d.linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glUseProgram(u.program);
    glUniform1i(u.tex, 0);
    glUniform4f(u.uv_rect, d.uv[0], d.uv[1], d.uv[2], d.uv[3]);
    glUniform2f(u.tex_size, d.tex_size[0], d.tex_size[1]);
    glUniform2f(u.sharp_scale, d.sharp_scale[0], d.sharp_scale[1]);
    glUniform1i(u.sharp, d.sharp);
    glUniform1f(u.gamma, d.gamma);
    glUniform1i(u.chroma, d.chroma);
    glUniform1i(u.scanline, d.scanline);
    glUniform1f(u.scanline_strength, d.scanline_strength);
    glUniform1f(u.scanline_lines, d.scanline_lines);
    glUniform1f(u.scanline_scale, d.scanline_scale);
    glUniform1i(u.levels, d.levels);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // Surfaces sampled here are drawn into nearest-filtered elsewhere.
    if (d.linear) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

PictureRect fit_aspect(int W, int H, int a_w, int a_h) {
    if (a_w <= 0 || a_h <= 0) a_w = 4, a_h = 3;
    PictureRect r{0, 0, W, int(int64_t(W) * a_h / a_w)};
    if (r.h > H) {
        r.h = H;
        r.w = int(int64_t(H) * a_w / a_h);
    }
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    return r;
}

PictureRect fit_picture(int W, int H, int fit43) {
    return fit43 ? fit_aspect(W, H, 4, 3) : fit_aspect(W, H, ps.pic.aspect_w, ps.pic.aspect_h);
}

bool covers_window(const PictureRect& r, int W, int H) { return r.w == W && r.h == H; }

bool window_size(int* w, int* h) {
    *w = *h = 0;
    if (!g.window) return false;
    if (!SDL_GetWindowSizeInPixels(g.window, w, h) || *w <= 0 || *h <= 0) SDL_GetWindowSize(g.window, w, h);
    return *w > 0 && *h > 0;
}

void bind_window_for_picture(int W, int H, bool clear) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    if (!clear) return;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

bool area_resolve_chosen(int scale, float sw, float sh, int ww, int wh) {
    if (ww <= 0 || wh <= 0 || sw <= 0 || sh <= 0 || scale < 2) return false;
    const float r = std::max(float(scale) * sw / float(ww), float(scale) * sh / float(wh));
    return r > 1.25f;
}

void present_target_quad(GLuint tex, float sx, float sy, float sw, float sh, int smooth, int wx, int wy, float tw,
                         float th, int ww, int wh, int flags, int scale) {
    const int s = std::max(scale, 1);
    const bool area = area_resolve_chosen(s, sw, sh, ww, wh);
    const bool vram_rows = (flags & 0xFFFF) == kRowsVramOrder;
    PresentDraw d{};
    d.tex = tex;
    // A drawing surface (rows in VRAM order) holds levels; a window copy
    // (bottom-up) holds what was shown already.
    d.levels = vram_rows ? (g.accurate ? 1 : 2) : 0;
    d.linear = area || smooth;
    d.vp_x = wx, d.vp_y = wy, d.vp_w = ww, d.vp_h = wh;
    d.gamma = (flags >> 16) ? ps.pic.gamma : 1.0f;
    if (area) {
        d.sharp = 3;
        d.tex_size[0] = float(s) * tw;
        d.tex_size[1] = float(s) * th;
        d.sharp_scale[0] = float(ww) / (float(s) * sw);
        d.sharp_scale[1] = float(wh) / (float(s) * sh);
    }
    if (ps.pic.scanlines && wh >= 1 && vram_rows && th > 0 && sh > 0) {
        d.scanline = 1;
        d.scanline_strength = ps.pic.scanline_strength;
        d.scanline_lines = th;
        d.scanline_scale = float(wh) / sh;
    }
    const float u = s < 2 ? 0.5f : 0.5f / float(s);
    const float top = (sy + u) / th, bottom = (sy + sh - u) / th;
    d.uv[0] = (sx + u) / tw;
    d.uv[2] = (sx + sw - u) / tw;
    d.uv[1] = vram_rows ? top : bottom;
    d.uv[3] = vram_rows ? bottom : top;
    present_draw(d);
}

void present_bezel(int W, int H, int x, int y, int w, int h) {
    if (W <= 0 || H <= 0 || !ps.bezel_tex) return;
    if (!(x > 0 || y > 0 || w < W || h < H)) return;
    PresentDraw d{};
    d.tex = ps.bezel_tex;
    d.linear = 1;
    d.vp_w = W, d.vp_h = H;
    d.uv[2] = d.uv[3] = 1.0f;
    d.gamma = 1.0f;
    present_draw(d);
}

int hiw_ensure(int x0, int x1) {
    if (!g.window_mode || !g.active) return -1;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, kVramW);
    if (x1 <= x0) return -1;
    hiw_flush_queue();
    const int start = x0 & ~63, end = std::min((x1 + 63) & ~63, kVramW);
    HiwTile tiles[kHiwMaxTiles];
    const int n = s_hiw_tiles(tiles);
    if (n == 0) {
        const int t = s_hiw_alloc(start, end, 0);
        if (t >= 0) return t;
    } else {
        for (int i = 0; i < n; ++i)
            if (tiles[i].start <= x0 && tiles[i].end >= x1) return tiles[i].index;
        int lo = start, hi = end, overlap_lo = start, overlap_hi = end;
        uint32_t all = 0, overlapping = 0;
        for (int i = 0; i < n; ++i) {
            lo = std::min(lo, tiles[i].start);
            hi = std::max(hi, tiles[i].end);
            all |= 1u << tiles[i].index;
            if (tiles[i].start < end && tiles[i].end > start) {
                overlapping |= 1u << tiles[i].index;
                overlap_lo = std::min(overlap_lo, tiles[i].start);
                overlap_hi = std::max(overlap_hi, tiles[i].end);
            }
        }
        int t = s_hiw_alloc(lo, hi, all);
        if (t < 0 && overlapping && overlapping != all) t = s_hiw_alloc(overlap_lo, overlap_hi, overlapping);
        if (t < 0) t = s_hiw_alloc(start, end, 0);
        if (t >= 0) return t;
    }
    if (!s_hiw_told) {
        s_hiw_told = true;
        std::printf("kestrix: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    start, end, g.effective_scale, n, n == 1 ? "" : "s", g.gpu_limit,
                    static_cast<unsigned long long>(g.budget / (1024 * 1024)));
    }
    return -1;
}

void hiw_ensure_set_backend_for_test(int (*tiles)(HiwTile*), int (*alloc)(int, int, uint32_t)) {
    s_hiw_tiles = tiles ? tiles : hiw_tiles;
    s_hiw_alloc = alloc ? alloc : hiw_alloc_tile;
    s_hiw_told = false;
}

void wide_blit_center(int surface, int x) {
    WideSurface ws{};
    if (!wide_fast_on() || !wide_surface_get(surface, &ws) || ws.width <= 0) return;
    if (wide_blit_blocked()) return;
    const int c = ws.width - 2 * ws.margin;
    if (c <= 0) return;
    wide_surface_widen(surface, std::max(ws.margin, 0), 0, std::min(ws.width, c + ws.margin), kVramH);
    const int s = g.surface_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ws.fbo);
    glBlitFramebuffer(x * s, 0, (x + c) * s, kVramH * s, ws.margin * s, 0, (ws.margin + c) * s, kVramH * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_set_display_aspect(int w, int h) {
    borrow_if_needed("set_display_aspect");
    if (w <= 0 || h <= 0) w = 4, h = 3;
    ps.pic.aspect_w = w;
    ps.pic.aspect_h = h;
}

void gl_renderer_set_scanlines(int on, float strength) {
    borrow_if_needed("set_scanlines");
    ps.pic.scanlines = on != 0;
    ps.pic.scanline_strength = std::clamp(strength, 0.0f, 1.0f);
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = ps.pic.scanline_strength;
    return ps.pic.scanlines;
}

void gl_renderer_set_post_gamma(float gamma) {
    borrow_if_needed("set_post_gamma");
    if (!std::isfinite(gamma)) gamma = 1.0f;
    gamma = std::clamp(gamma, 0.5f, 3.0f);
    if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
    if (gamma == ps.pic.gamma) return;
    ps.pic.gamma = gamma;
    // Cached pictures were drawn with the old gamma.
    gl_renderer_invalidate_present();
}

float gl_renderer_get_post_gamma() { return ps.pic.gamma; }

void gl_renderer_set_fmv_chroma_smoothing(int on) {
    borrow_if_needed("fmv_chroma");
    ps.pic.fmv_chroma = on != 0;
}

int gl_renderer_fmv_chroma_smoothing() { return ps.pic.fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames() {
    borrow_if_needed("fmv_chroma_stats");
    return ps.chroma_frames;
}

void gl_renderer_set_fmv_filter(int filter) {
    borrow_if_needed("set_fmv_filter");
    if (filter >= 0 && filter <= 3) ps.pic.fmv_filter = filter;
}

void gl_renderer_note_present_depth24(int is24) {
    borrow_if_needed("present_d24");
    ps.pic.next_is24 = is24 != 0;
}

int gl_renderer_set_bezel(const uint32_t* rgba, int w, int h) {
    borrow_if_needed("set_bezel");
    if (!g.active || !g.context) return 0;
    if (ps.bezel_tex) glDeleteTextures(1, &ps.bezel_tex);
    ps.bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0) return 1;
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t) return 0;
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    ps.bezel_tex = t;
    return 1;
}

int gl_renderer_has_bezel() { return ps.bezel_tex != 0; }

int gl_renderer_fit_wide_aspect(int display_w, int* aspect_w, int* aspect_h) {
    if (!g.active || !aspect_w || !aspect_h || g.gpu_limit <= 0) return 0;
    const int M = g.gpu_limit;
    const int d = std::max(1, std::max(g.effective_scale, dyn_ceiling()));
    const int e = (M < 512 * d || M / d < 2) ? 1 : M / d;
    const int a = display_w, aw = *aspect_w, ah = *aspect_h;
    int need = a;
    if (a > 0 && aw > 0 && ah > 0 && int64_t(ah) * 4 < int64_t(aw) * 3) {
        const int64_t side = (4 * int64_t(ah) + int64_t(a) * (3 * int64_t(aw) - 4 * int64_t(ah))) / (8 * int64_t(ah));
        need = int(a + 2 * side);
    }
    if (e >= need) return 0;
    if (a > 0 && a < e - 1) {
        const int64_t nw = int64_t(e - 1) * 4, nh = int64_t(a) * 3;
        const int64_t k = std::gcd(nw, nh);
        *aspect_w = int(nw / k);
        *aspect_h = int(nh / k);
    } else {
        *aspect_w = 4;
        *aspect_h = 3;
    }
    return 1;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity) {
    borrow_if_needed("read_display_hires");
    if (!out || capacity <= 0 || !g.context) return 0;
    const int s = std::max(g.effective_scale, 1);
    return gl_read_display_argb(x, y, w, h, out, w * s * 4, capacity, nullptr, nullptr);
}
