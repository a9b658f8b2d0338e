// Native-wide surfaces: four slots keyed by the displayed area's VRAM x, each
// a colour texture with depth-stencil of wide width x 512 at the effective
// scale, and where their mask stencils may be stale. Also the mask-stencil
// rebuilds from colour alpha and the staging texture they share with copies.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_ws.h"
#include "render/gl/gl_title_config.h"
#include "render/gl/gl_internal.h"
#include "base/env_switches.h"

namespace kxgl {

namespace {

struct WideSlot {
    GLuint fbo, tex, rb;
    int target_x;
    int scale;
    // Stencil-dirty rectangle in surface pixels; empty when x0 >= x1 or y0 >= y1.
    int x0, x1, y0, y1;
};

WideSlot s_slots[kWideSlots];
GLuint s_active_fbo;
int s_too_large_told;
int s_scratch_told;

int slot_of_fbo(GLuint fbo) {
    for (int i = 0; i < kWideSlots; ++i)
        if (fbo && s_slots[i].fbo == fbo) return i;
    return -1;
}

void grow_dirty(WideSlot& s, int x0, int y0, int x1, int y1) {
    if (x0 >= x1 || y0 >= y1) return;
    if (s.x0 >= s.x1 || s.y0 >= s.y1) {
        s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
        return;
    }
    s.x0 = std::min(s.x0, x0), s.y0 = std::min(s.y0, y0);
    s.x1 = std::max(s.x1, x1), s.y1 = std::max(s.y1, y1);
}

}  // namespace

bool wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    ++wide_stats.allocations;
    ++s_frame_wide.fbo_creations;
    const int w = ds.wide_width * scale, h = kVramH * scale;
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(fbo, *tex, *rb)) {
        glDeleteFramebuffers(1, fbo);
        glDeleteRenderbuffers(1, rb);
        glDeleteTextures(1, tex);
        *tex = *rb = *fbo = 0;
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// The 4:3 centre of the native-wide surface cannot come from the
// high-resolution surface: a local viewport, a full background composite or
// a set view draw the whole width.
int wide_blit_blocked() {
    return ws_local_viewport_width() > 0 || ws_full_composite() || wide_view_enabled();
}

namespace {

// The full mode rebuilds whole native-wide surfaces instead of their margins.
int s_stencil_full = -1;
bool wide_stencil_full() {
    if (s_stencil_full < 0) {
        s_stencil_full = base_env_on("PSX_GL_WIDE_STENCIL_FULL") ? 1 : 0;
    }
    return s_stencil_full == 1;
}

}  // namespace

// Rebuilds a slot's dirty rectangle; with margins only the centre part stays
// dirty (the centre is copied in from the 4:3 picture anyway).
void wst_rebuild(int slot, bool margins_only) {
    WideSlot& s = s_slots[slot];
    if (!s.fbo || s.x0 >= s.x1 || s.y0 >= s.y1) return;
    const int W = ds.wide_width, M = ds.wide_margin, sc = g.effective_scale;
    const int fw = W * sc, fh = kVramH * sc;
    if (margins_only && M > 0 && M < W - M) {
        const int lx1 = std::min(s.x1, M), rx0 = std::max(s.x0, W - M);
        const int y = s.y0 * sc, h = (s.y1 - s.y0) * sc;
        if (s.x0 < lx1) rebuild_target_stencil_tiled(s.fbo, fw, fh, s.x0 * sc, y, (lx1 - s.x0) * sc, h);
        if (rx0 < s.x1) rebuild_target_stencil_tiled(s.fbo, fw, fh, rx0 * sc, y, (s.x1 - rx0) * sc, h);
        if (s.x0 < W - M && s.x1 > M) {
            s.x0 = std::max(s.x0, M), s.x1 = std::min(s.x1, W - M);
            ++wide_stats.deferred;
        } else {
            s.x0 = s.x1 = s.y0 = s.y1 = 0;
        }
        return;
    }
    rebuild_target_stencil_tiled(s.fbo, fw, fh, s.x0 * sc, s.y0 * sc, (s.x1 - s.x0) * sc, (s.y1 - s.y0) * sc);
    s.x0 = s.x1 = s.y0 = s.y1 = 0;
}

namespace {

// Texels from another native-wide surface: discarding transparent black and
// quantised to 5 bits as a pack would, so repeated feedback does not drift.
const char* const kWideFeedbackVs =
    "#version 330 core\n"
    "uniform vec4 u_rect;\n"
    "uniform vec2 u_size;\n"
    "void main() {\n"
    "  vec2 k = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
    "  vec2 p = mix(u_rect.xy, u_rect.zw, k);\n"
    "  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kWideFeedbackFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform float u_dst_scale;\n"
    "uniform vec2 u_src_delta;\n"
    "uniform vec3 u_mod;\n"
    "uniform int u_raw, u_accurate;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;\n"
    "  float src_scale = float(textureSize(u_src, 0).y) / 512.0;\n"
    "  vec4 t = texelFetch(u_src, ivec2(floor(n * src_scale)), 0);\n"
    "  if (t.a < 0.5 && all(lessThan(t.rgb, vec3(0.5 / 255.0)))) discard;\n"
    "  vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);\n"
    "  vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);\n"
    "  frag = vec4(c, 1.0);\n"
    "}\n";

WideFeedbackProgram s_fbp;
int s_fbp_failed;

bool build_feedback_program() {
    s_fbp.prog = build_program_ex(kWideFeedbackVs, kWideFeedbackFs, 0);
    if (!s_fbp.prog) {
        s_fbp_failed = 1;
        return false;
    }
    const GLuint p = s_fbp.prog;
    s_fbp.rect = glGetUniformLocation(p, "u_rect");
    s_fbp.size = glGetUniformLocation(p, "u_size");
    s_fbp.src = glGetUniformLocation(p, "u_src");
    s_fbp.dst_scale = glGetUniformLocation(p, "u_dst_scale");
    s_fbp.src_delta = glGetUniformLocation(p, "u_src_delta");
    s_fbp.mod = glGetUniformLocation(p, "u_mod");
    s_fbp.raw = glGetUniformLocation(p, "u_raw");
    s_fbp.accurate = glGetUniformLocation(p, "u_accurate");
    return true;
}

}  // namespace

WideStats wide_stats;

const WideFeedbackProgram* wide_feedback_program() {
    if (!s_fbp.prog && (s_fbp_failed || !build_feedback_program())) return nullptr;
    return &s_fbp;
}

GLuint wide_fbo_for(int target_x) {
    const int W = ds.wide_width;
    if (W <= 0) return 0;
    for (const WideSlot& s : s_slots)
        if (s.fbo && s.target_x == target_x) return s.fbo;
    // Dynamic resolution may step up to its ceiling later: the surface must
    // fit at that scale too.
    const int sc = g.effective_scale;
    const int s = std::max(sc, dyn_ceiling());
    if (g.gpu_limit > 0 && (g.gpu_limit < W * s || g.gpu_limit < kVramH * s)) {
        if (!s_too_large_told) {
            s_too_large_told = 1;
            std::printf("kestrix: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        W * s, kVramH * s, s, g.gpu_limit);
        }
        return 0;
    }
    for (WideSlot& s : s_slots) {
        if (s.fbo) continue;
        if (!wide_alloc_surface(sc, &s.tex, &s.rb, &s.fbo)) return 0;
        s.scale = sc;
        s.target_x = target_x;
        s.x0 = s.x1 = s.y0 = s.y1 = 0;
        return s.fbo;
    }
    return 0;
}

void wide_free_all() {
    if (g.context) hiw_flush_queue();
    for (WideSlot& s : s_slots) {
        if (s.fbo) {
            glDeleteFramebuffers(1, &s.fbo);
            glDeleteTextures(1, &s.tex);
            if (s.rb) glDeleteRenderbuffers(1, &s.rb);
        }
        s = WideSlot{};
    }
    s_active_fbo = 0;
    ds.wide_active = 0;
}

void wide_stencil_ready() {
    if (!s_active_fbo || !ds.mask_check || g.effective_scale <= 1 || wide_stencil_full()) return;
    const int slot = slot_of_fbo(s_active_fbo);
    if (slot < 0) return;
    const WideSlot& s = s_slots[slot];
    if (s.x0 >= s.x1 || s.y0 >= s.y1) return;
    if (wide_fast_on() && !wide_blit_blocked()) return;
    hiw_flush_queue();
    wst_rebuild(slot, false);
}

void wide_rearm_messages() { s_too_large_told = 0; }

void wide_set_active(GLuint fbo) {
    s_active_fbo = fbo;
    ds.wide_active = fbo != 0;
}

GLuint wide_active_fbo() { return s_active_fbo; }

int wide_slot_of_fbo(GLuint fbo) { return slot_of_fbo(fbo); }

void wst_add(int slot, int x0, int y0, int x1, int y1) {
    if (slot < 0 || slot >= kWideSlots) return;
    grow_dirty(s_slots[slot], std::max(x0, 0), std::max(y0, 0), std::min(x1, ds.wide_width), std::min(y1, kVramH));
}

void wst_dirty_rect(int slot, int out[4]) {
    const WideSlot& s = s_slots[slot];
    out[0] = s.x0, out[1] = s.y0, out[2] = s.x1, out[3] = s.y1;
}

// Context lifetime: the surfaces go with the context.
void wide_state_reset() {
    if (g.context) {
        wide_free_all();
        if (s_fbp.prog && glDeleteProgram) glDeleteProgram(s_fbp.prog);
    }
    for (WideSlot& s : s_slots) s = WideSlot{};
    s_active_fbo = 0;
    ds.wide_active = 0;
    s_fbp = WideFeedbackProgram{};
    s_fbp_failed = 0;
    s_too_large_told = 0;
}

int wide_surface_for_x(int x) {
    for (int i = 0; i < kWideSlots; ++i)
        if (s_slots[i].fbo && s_slots[i].target_x == x) return i;
    return -1;
}

bool wide_surface_get(int index, WideSurface* out) {
    if (index < 0 || index >= kWideSlots || !s_slots[index].fbo) return false;
    const WideSlot& s = s_slots[index];
    *out = WideSurface{s.target_x, ds.wide_width, ds.wide_margin, s.scale, s.tex, s.fbo, s.rb};
    return true;
}

bool wide_slot_raw(int slot, WideSlotRaw* out) {
    if (slot < 0 || slot >= kWideSlots || !s_slots[slot].fbo) return false;
    const WideSlot& s = s_slots[slot];
    *out = WideSlotRaw{s.tex, s.rb, s.fbo, s.scale};
    return true;
}

void wide_slot_install(int slot, GLuint tex, GLuint rb, GLuint fbo, int scale) {
    WideSlot& s = s_slots[slot];
    const bool active = s_active_fbo && s_active_fbo == s.fbo;
    if (s.fbo != fbo) {
        glDeleteFramebuffers(1, &s.fbo);
        glDeleteTextures(1, &s.tex);
        if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    }
    s.tex = tex, s.rb = rb, s.fbo = fbo, s.scale = scale;
    if (active) s_active_fbo = fbo;
}

WideSlotRaw wide_slot_exchange(int slot, WideSlotRaw with, int rect[4]) {
    WideSlot& s = s_slots[slot];
    const WideSlotRaw was{s.tex, s.rb, s.fbo, s.scale};
    if (s_active_fbo && s_active_fbo == s.fbo) s_active_fbo = with.fbo;
    s.tex = with.tex, s.rb = with.rb, s.fbo = with.fbo, s.scale = with.scale;
    const int r[4] = {s.x0, s.y0, s.x1, s.y1};
    s.x0 = rect[0], s.y0 = rect[1], s.x1 = rect[2], s.y1 = rect[3];
    std::memcpy(rect, r, sizeof r);
    return was;
}

void wide_slot_drop(int slot) {
    WideSlot& s = s_slots[slot];
    if (s_active_fbo && s_active_fbo == s.fbo) wide_set_active(0);
    glDeleteFramebuffers(1, &s.fbo);
    glDeleteTextures(1, &s.tex);
    if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    s = WideSlot{};
}

void wide_surface_widen(int index, int x0, int y0, int x1, int y1) { wst_add(index, x0, y0, x1, y1); }

int wide_fast_on() { return gl_renderer_get_wide_fast(); }

bool stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int w, int h, const char* name, int* refused_once) {
    if (w <= *cur_w && h <= *cur_h) return true;
    const int nw = std::max(*cur_w, w), nh = std::max(*cur_h, h);
    bool ok = nw > 0 && nh > 0 && !(g.gpu_limit > 0 && (nw > g.gpu_limit || nh > g.gpu_limit));
    if (ok) {
        drain_gl_errors();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            *cur_w = nw, *cur_h = nh;
        } else {
            // Out of memory or similar: keep the texture at the size it had.
            if (*cur_w > 0 && *cur_h > 0)
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cur_w, *cur_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            drain_gl_errors();
            ok = false;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (!ok && refused_once && !*refused_once) {
        *refused_once = 1;
        std::printf("kestrix: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", name, nw, nh, g.gpu_limit, *cur_w,
                    *cur_h);
    }
    return ok;
}

// The stencil's mask bit follows the colour alpha again, tile by tile through
// the copy scratch: a surface cannot be read while it is drawn into.
void rebuild_target_stencil_tiled(GLuint fb, int fw, int fh, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, fw), y1 = std::min(y + h, fh);
    if (x0 >= x1 || y0 >= y1 || !g.prog.stencil) return;
    const int tw = std::min(x1 - x0, 2048), th = std::min(y1 - y0, 2048);
    if (!stage_tex_grow(g.scratch_tex, &g.scratch_w, &g.scratch_h, tw, th, "copy/stencil scratch", &s_scratch_told))
        return;
    ++wide_stats.rebuilds;
    wide_stats.rebuilt_area += uint64_t(x1 - x0) * uint64_t(y1 - y0);
    for (int ty = y0; ty < y1; ty += th) {
        for (int tx = x0; tx < x1; tx += tw) {
            const int cw = std::min(tw, x1 - tx), ch = std::min(th, y1 - ty);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, fb);
            glViewport(0, 0, fw, fh);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            glcap_disable(GL_BLEND);
            glcap_enable(GL_STENCIL_TEST);
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glUseProgram(g.prog.stencil);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
            glUniform1i(g.u.stencil_src, 0);
            glUniform2i(g.u.stencil_off, tx, ty);
            glBindVertexArray(g.vao_empty);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    glUniform2i(g.u.stencil_off, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rebuild_mask_stencils() {
    if (!g.active || !g.context || c.mask_stencil_in_step) return;
    hiw_flush_queue();
    const int ss = g.surface_scale, es = g.effective_scale;
    if (es == 1) {
        rebuild_target_stencil(g.hr_fbo, kVramW * ss, kVramH * ss);
        for (WideSlot& s : s_slots) {
            if (!s.fbo) continue;
            rebuild_target_stencil(s.fbo, ds.wide_width * es, kVramH * ss);
            s.x0 = s.x1 = s.y0 = s.y1 = 0;
        }
    } else {
        if (c.hires.valid) {
            const RectRec& r = c.hires;
            rebuild_target_stencil_tiled(g.hr_fbo, kVramW * ss, kVramH * ss, r.x0 * ss, r.y0 * ss,
                                         (r.x1 - r.x0 + 1) * ss, (r.y1 - r.y0 + 1) * ss);
        }
        if (c.hires.valid && g.window_mode) {
            HiwTile tiles[kHiwMaxTiles];
            const int n = hiw_tiles(tiles);
            const RectRec& r = c.hires;
            for (int i = 0; i < n; ++i) {
                const int a = std::max(r.x0, tiles[i].start), b = std::min(r.x1 + 1, tiles[i].end);
                if (a >= b) continue;
                rebuild_target_stencil_tiled(tiles[i].fbo, (tiles[i].end - tiles[i].start) * es, kVramH * es,
                                             (a - tiles[i].start) * es, r.y0 * es, (b - a) * es,
                                             (r.y1 - r.y0 + 1) * es);
            }
        }
        const bool full = wide_stencil_full();
        const bool margins = wide_fast_on() && !full && !wide_blit_blocked();
        for (int i = 0; i < kWideSlots; ++i) {
            if (!s_slots[i].fbo) continue;
            if (full) grow_dirty(s_slots[i], 0, 0, ds.wide_width, kVramH);
            wst_rebuild(i, margins);
        }
    }
    c.mask_stencil_in_step = 1;
}

// The whole target through a scratch grown to its size: no tiles, no limit.
void rebuild_target_stencil(GLuint fb, int fw, int fh) {
    int w = g.scratch_w, h = g.scratch_h;
    if (fw > w || fh > h) {
        w = std::max(w, fw), h = std::max(h, fh);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        g.scratch_w = w, g.scratch_h = h;
    }
    rebuild_target_stencil_tiled(fb, fw, fh, 0, 0, fw, fh);
}

int s_wide_suppressed;

WideStretch wide_stretch(int backdrop) {
    const int W = ds.wide_width, W4 = ds.wide_width - 2 * ds.wide_margin;
    if (!backdrop || !g_ws_bd_stretch_on || W <= 0 || W4 <= 0) return WideStretch{1.0f, 0.0f};
    float scale = g_ws_bd_stretch_pct < 1 ? float(W) / float(W4) : float(g_ws_bd_stretch_pct) / 100.0f;
    if (backdrop == 2) scale = -(g_ws_tex_edge_pct >= 1 ? float(g_ws_tex_edge_pct) / 100.0f : scale);
    return WideStretch{scale, float(W4) / 2.0f + float(ds.target_x)};
}

bool wide_pass_needed(const float* v, int count, int stride) {
    if (g_ws_bd_stretch_on || !wide_fast_on() || wide_blit_blocked()) return true;
    float mn = v[0], mx = v[0];
    for (int i = 1; i < count; ++i) mn = std::min(mn, v[i * stride]), mx = std::max(mx, v[i * stride]);
    const int T = ds.target_x, W4 = ds.wide_width - 2 * ds.wide_margin;
    return !(std::floor(mn) >= float(T) && std::ceil(mx) < float(T + W4));
}

void wst_note_draw(GLuint fb, const float* v, int count, int stride, int xoff, int check, float xscale,
                   float xcentre) {
    const int slot = slot_of_fbo(fb);
    if (slot < 0 || count <= 0 || check) return;
    float mnx = v[0], mxx = v[0], mny = v[1], mxy = v[1];
    for (int i = 1; i < count; ++i) {
        const float* p = v + size_t(i) * size_t(stride);
        mnx = std::min(mnx, p[0]), mxx = std::max(mxx, p[0]);
        mny = std::min(mny, p[1]), mxy = std::max(mxy, p[1]);
    }
    const int W = ds.wide_width;
    if (xscale != 1.0f) {
        const auto place = [&](float x) {
            if (xscale > 0.0f) return (x - xcentre) * xscale + xcentre;
            const float s = -xscale, h = float(W) / (2.0f * s), l = xcentre - h, r = xcentre + h;
            return x < l ? l + (x - l) * s : x > r ? r + (x - r) * s : x;
        };
        const float a = place(mnx), b = place(mxx);
        mnx = std::min(a, b), mxx = std::max(a, b);
    }
    const int fy = int(std::floor(mny)), cy = int(std::ceil(mxy));
    const int y0 = fy < 3 ? 0 : fy - 2, y1 = cy >= 509 ? kVramH : cy + 3;
    const int sx = xoff + int(std::floor(mnx));
    const int x0 = sx < 3 ? 0 : sx - 2, x1 = std::min(W, xoff + int(std::ceil(mxx)) + 3);
    grow_dirty(s_slots[slot], x0, y0, x1, y1);
}

bool wide_decide(const float* v, int count, int stride, int backdrop, WideStretch* st) {
    if (!ds.wide_active || s_wide_suppressed || ds.ablation == 1 || !wide_pass_needed(v, count, stride))
        return false;
    *st = wide_stretch(backdrop);
    if (st->scale != 1.0f) ++bs.stretched;
    wst_note_draw(s_active_fbo, v, count, stride, ds.wide_margin + ds.view_shift - ds.target_x, ds.mask_check,
                  st->scale, st->centre);
    return true;
}

void wide_band_scissor_x(int x, int w) {
    const int s = g.effective_scale;
    const int top = std::max(ds.top, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * s, top * s, w * s, std::max(std::min(ds.bottom + 1, kVramH) - top, 0) * s);
}

void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf) {
    const int s = g.effective_scale, W = ds.wide_width;
    if (ds.ablation != 3) glBindFramebuffer(GL_FRAMEBUFFER, s_active_fbo);
    glViewport(0, 0, W * s, kVramH * s);
    wide_band_scissor_x(ds.view_left, W - ds.view_left - ds.view_right);
    glUniform1f(loc_xoff, float(xoff));
    glUniform1f(loc_xhalf, float(W) / 2.0f);
}

void wide_pass_begin(int t, WideStretch st) {
    wide_gpu_mark_begin();
    if (g.window_mode) glUniform1f(g.u.shift[t], 0.5f / float(g.effective_scale) - 1.0f / 64.0f);
    wide_target_begin(ds.wide_margin + ds.view_shift - ds.target_x, g.u.xoff[t], g.u.xhalf[t]);
    glUniform1f(g.u.xscale[t], st.scale);
    glUniform1f(g.u.xcenter[t], st.centre);
}

void wide_pass_end(int t) {
    glUniform1f(g.u.xscale[t], 1.0f);
    glUniform1f(g.u.xcenter[t], 0.0f);
    if (g.window_mode) glUniform1f(g.u.shift[t], 0.5f / float(g.surface_scale) - 1.0f / 64.0f);
    glUniform1f(g.u.xoff[t], 0.0f);
    glUniform1f(g.u.xhalf[t], 512.0f);
    if (ds.ablation != 3) glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    const int s = g.surface_scale;
    glViewport(0, 0, kVramW * s, kVramH * s);
    wide_gpu_mark_end();
}

namespace {
int s_queue_on = -1;
}  // namespace

bool wide_queue_on() {
    if (s_queue_on < 0) {
        s_queue_on = base_env_on("PSX_GL_WIDE_QUEUE", true) ? 1 : 0;
    }
    return s_queue_on == 1;
}

void wide_settings_reread() { s_stencil_full = s_queue_on = -1; }

}  // namespace kxgl
