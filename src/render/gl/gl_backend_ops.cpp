// The OpenGL backend operations: the GL side of the GPU's drawing state, the
// software mirror that keeps the CPU VRAM exact when it must be, and the hand
// over of every primitive to the batching pipeline.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd_textures.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/present/present_internal.h"
#include "render/sw/sw_raster.h"

namespace kxgl {

namespace {

// The CPU VRAM must follow every draw: no pipeline, a 24-bit display, or a
// mode that makes the CPU copy authoritative outside passes and replays.
bool mirror_wanted() {
    if (!g.active || c.depth24) return true;
    return (c.cpu_auth_dual || c.hd_mode) && !render_pass_in_transaction() && !fg_replay_in_progress();
}

// Runs the software step; in HD texture mode with faithful authority forced
// on, as the replacement path expects of the CPU copy.
template <typename F>
void sw_step(F&& f) {
    if (!c.hd_mode) {
        f();
        return;
    }
    const int was = sw_faithful_authority();
    sw_set_faithful_authority(1);
    f();
    sw_set_faithful_authority(was);
}

int semi_or_opaque() { return ds.semi_on ? ds.semi_mode : -1; }

void clear_per_primitive() {
    ds.precise = 0;
    ds.persp = 0;
    ds.depth = 0;
}

void flush_both(const char* site) {
    flush_flat_batch(site);
    flush_tex_batch(site);
}

float channel(int k) { return g.accurate ? float(k * 8) / 255.0f : float(k) / 31.0f; }

// Untextured primitives: software first, then GL (unless no pipeline).
template <typename F>
bool untextured_mirror(F&& f) {
    depth24_upload_policy();
    if (mirror_wanted()) sw_step(f);
    return g.active != 0;
}

// Textured primitives run the software step before GL, except in HD texture
// mode where it follows the GL step.
template <typename Sw, typename Gl>
void textured_mirror(Sw&& sw, Gl&& gl) {
    depth24_upload_policy();
    const bool mirror = mirror_wanted();
    if (mirror && !c.hd_mode) sw_step(sw);
    if (!g.active) {
        if (mirror && c.hd_mode) sw_step(sw);
        return;
    }
    gl();
    if (mirror && c.hd_mode) sw_step(sw);
}

uint16_t* glb_init(uint16_t* vram) {
    c.cpu_vram = vram;
    // A GPU reset that clears VRAM writes it behind the backend: the surfaces
    // take the whole of it again, or the old picture stays until redrawn.
    if (g.active) up_add(0, 0, kVramW - 1, kVramH - 1);
    return sw_renderer_init(vram);
}

int glb_set_scale(int s) {
    g.requested_scale = std::clamp(s, 1, kMaxScale);
    sw_renderer_set_scale(1);
    return g.requested_scale;
}

int glb_scale() { return g.effective_scale; }

void glb_set_texture_filter(int f) {
    ds.filter = f >= 0 && f < 4 ? f : 0;
    sw_set_texture_filter(f != 0);
}

int glb_texture_filter() { return ds.filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    ds.semi_on = enabled != 0;
    ds.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set, int check) {
    const int check01 = check != 0;
    if (check01 != ds.mask_check) {
        flush_both("mask_bits");
        // A masked draw needs the stencil in step with every uploaded and
        // drawn pixel.
        if (check01 && g.active) {
            flush_cpu_upload();
            rebuild_mask_stencils();
        }
    }
    ds.mask_set = set != 0;
    ds.mask_check = check01;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t word) {
    ds.texture_window = word & 0xFFFFF;
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int gr, int b, int raw) {
    ds.mod_r = r;
    ds.mod_g = gr;
    ds.mod_b = b;
    ds.raw = raw;
    sw_set_color_modulation(r, gr, b, raw);
}

void glb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    ds.precise = on != 0;
    if (ds.precise) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) ds.px[i] = float(xs[i]) / 65536.0f, ds.py[i] = float(ys[i]) / 65536.0f;
    }
    sw_set_precise_triangle(on, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int on, float w0, float w1, float w2) {
    ds.persp = on && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    ds.pw[0] = w0, ds.pw[1] = w1, ds.pw[2] = w2;
    sw_set_perspective_triangle(on, w0, w1, w2);
}

void glb_set_depth_triangle(int on, float z0, float z1, float z2) {
    ds.depth = on && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    ds.pz[0] = z0, ds.pz[1] = z1, ds.pz[2] = z2;
}

void glb_set_dither(int on) { ds.dither = on != 0; }

void glb_set_skip_field(int v) {
    const int nv = v < 0 ? -1 : (v & 1);
    if (nv == g.skip_field) return;
    if (!g.context) {
        g.skip_field = nv;
        return;
    }
    flush_both("skip_field");
    hiw_flush_queue();
    g.skip_field = nv;
    skip_field_apply_uniforms();
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (pass_refuse_write("fill", x, y, w, h)) return;
    pgxp_depth_mark_stale(2);
    depth24_upload_policy();
    if (mirror_wanted()) sw_step([&] { sw_fill_rect(x, y, w, h, colour); });
    if (!g.active || w <= 0 || h <= 0) return;
    flush_both("fill");
    x &= kVramW - 1;
    y &= kVramH - 1;
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int w1 = std::min(w, kVramW - x), h1 = std::min(h, kVramH - y);
    flush_cpu_upload();
    const float r = channel(colour & 31), gr = channel((colour >> 5) & 31), b = channel((colour >> 10) & 31);
    hr_begin(false);
    fill_segment(x, y, w1, h1, r, gr, b);
    fill_segment(0, y, w - w1, h1, r, gr, b);
    fill_segment(x, 0, w1, h - h1, r, gr, b);
    fill_segment(0, 0, w - w1, h - h1, r, gr, b);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    hiw_clear_rect(x, y, w1, h1, r, gr, b);
    hiw_clear_rect(0, y, w - w1, h1, r, gr, b);
    hiw_clear_rect(x, 0, w1, h - h1, r, gr, b);
    hiw_clear_rect(0, 0, w - w1, h - h1, r, gr, b);
    coh_log(kCohFill, x, y, x + w - 1, y + h - 1);
    mark_cells(x, y, std::min(x + w - 1, kVramW - 1), std::min(y + h - 1, kVramH - 1));
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (pass_refuse_write("copy", dx, dy, w, h)) return;
    depth24_upload_policy();
    // Pending uploads reach GL as the CPU copy holds them before the copy:
    // after it, GL would copy again what the CPU copy has copied.
    if (g.active) flush_cpu_upload();
    if (mirror_wanted()) sw_step([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    if (!g.active || w <= 0 || h <= 0) return;
    flush_both("copy");
    flush_cpu_upload();
    sx = std::max(sx, 0), sy = std::max(sy, 0), dx = std::max(dx, 0), dy = std::max(dy, 0);
    w = std::min({w, kVramW - sx, kVramW - dx});
    h = std::min({h, kVramH - sy, kVramH - dy});
    if (w <= 0 || h <= 0) return;
    if (!gl_copy_rect(sx, sy, dx, dy, w, h)) return;
    mark_gl_write(dx, dy, dx + w - 1, dy + h - 1);
    coh_log(kCohCopySrc, sx, sy, sx + w - 1, sy + h - 1);
    coh_log(kCohCopyDst, dx, dy, dx + w - 1, dy + h - 1);
    mark_cells(dx, dy, dx + w - 1, dy + h - 1);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (untextured_mirror([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {colour, colour, colour};
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, semi_or_opaque());
    }
    clear_per_primitive();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
    if (untextured_mirror([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {gpu_color15(c0), gpu_color15(c1), gpu_color15(c2)};
        const uint32_t c24[3] = {c0, c1, c2};
        ds.shaded = 1;
        ds.shaded24 = c24;
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, semi_or_opaque());
        ds.shaded = 0;
        ds.shaded24 = nullptr;
    }
    clear_per_primitive();
}

void to_floats(uint32_t c24, float* out) {
    out[0] = float(c24 & 0xFF) / 255.0f;
    out[1] = float((c24 >> 8) & 0xFF) / 255.0f;
    out[2] = float((c24 >> 16) & 0xFF) / 255.0f;
}

// At scales above 1 a one-pixel sliver is completed into a strip so that it
// does not vanish between the scaled sample points.
void textured_gl(const int* xs, const int* ys, const int* us, const int* vs, const uint32_t* cs, int page,
                 int clut_x, int clut_y, int raw) {
    const uint64_t raw_semi = uint64_t(uint32_t(semi_or_opaque())) << 32 | uint32_t(raw ? 1 : 0);
    float fc[9];
    if (g.effective_scale > 1) {
        int u1[3], v1[3], xs2[3], ys2[3], us2[3], vs2[3];
        uint32_t c1[3], c2[3];
        if (psx_thin_tri_strip(xs, ys, us, vs, cs, u1, v1, c1, xs2, ys2, us2, vs2, c2)) {
            for (int i = 0; i < 3; ++i) to_floats(c2[i], fc + 3 * i);
            gpu_textured_triangle(xs2, ys2, us2, vs2, fc, page, clut_x, clut_y, raw_semi, nullptr);
            for (int i = 0; i < 3; ++i) to_floats(c1[i], fc + 3 * i);
            gpu_textured_triangle(xs, ys, u1, v1, fc, page, clut_x, clut_y, raw_semi, nullptr);
            return;
        }
    }
    for (int i = 0; i < 3; ++i) to_floats(cs[i], fc + 3 * i);
    gpu_textured_triangle(xs, ys, us, vs, fc, page, clut_x, clut_y, raw_semi, nullptr);
}

uint32_t modulation24() { return uint32_t(ds.mod_r) | uint32_t(ds.mod_g) << 8 | uint32_t(ds.mod_b) << 16; }

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    textured_mirror(
        [&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const uint32_t m = modulation24();
            const uint32_t cs[3] = {m, m, m};
            textured_gl(xs, ys, us, vs, cs, page, clut_x, clut_y, ds.raw);
        });
    clear_per_primitive();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    textured_mirror(
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, page, raw);
        },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const uint32_t cs[3] = {c0 & 0xFFFFFF, c1 & 0xFFFFFF, c2 & 0xFFFFFF};
            textured_gl(xs, ys, us, vs, cs, page, clut_x, clut_y, raw);
        });
    clear_per_primitive();
}

// Small opaque rectangles away from GL's drawing are cheaper on the CPU: they
// reach GL through the merged upload list instead of a draw each.
bool cpu_path(int x, int y, int w, int h, int* cx0, int* cy0, int* cx1, int* cy1) {
    if (!g.active || c.depth24 || c.cpu_auth_dual || c.hd_mode || render_pass_in_transaction() ||
        fg_replay_in_progress() || rt_running())
        return false;
    if (w <= 0 || h <= 0 || w * h > 256) return false;
    *cx0 = std::max(x, ds.left), *cy0 = std::max(y, ds.top);
    *cx1 = std::min(x + w - 1, ds.right), *cy1 = std::min(y + h - 1, ds.bottom);
    if (*cx0 > *cx1 || *cy0 > *cy1) return false;
    if (!c.gl_written || !c.written.valid) return true;
    return *cx1 < c.written.x0 || *cx0 > c.written.x1 || *cy1 < c.written.y0 || *cy0 > c.written.y1;
}

struct WideView {
    int enabled, shift, left, right;
};
WideView s_view;
int s_wide_target_x;

// A flat rectangle spanning the whole 4:3 band of the native-wide target is
// a backdrop or a screen clear: it covers the wide surface's full width.
void wide_rect_extension(int y, int h, uint16_t colour) {
    const GLuint fbo = wide_active_fbo();
    const int slot = wide_slot_of_fbo(fbo);
    wide_stencil_ready();
    hiw_flush_queue();
    const int W = ds.wide_width, s = g.effective_scale;
    if (!ds.mask_check) wst_add(slot, 0, y, W, y + h);
    const float code = float(ds.mask_set ? 1 : 0);
    const float r = float((colour & 31) * 8) / 255.0f, gr = float(((colour >> 5) & 31) * 8) / 255.0f,
                b = float(((colour >> 10) & 31) * 8) / 255.0f;
    const float fw = float(W), y0 = float(y), y1 = float(y + h);
    const float pos[6][2] = {{0, y0}, {fw, y0}, {0, y1}, {fw, y0}, {0, y1}, {fw, y1}};
    float v[6 * kGeoFloats];
    for (int i = 0; i < 6; ++i) {
        float* p = v + i * kGeoFloats;
        p[0] = pos[i][0], p[1] = pos[i][1], p[2] = r, p[3] = gr, p[4] = b, p[5] = code;
    }
    const int blend = semi_or_opaque();
    wide_gpu_mark_begin();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, W * s, kVramH * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, W * s, kVramH * s);
    glUseProgram(g.prog.flat);
    glUniform1f(g.u.xoff[0], 0.0f);
    glUniform1f(g.u.xhalf[0], float(W) / 2.0f);
    glBindVertexArray(g.vao_flat);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_flat);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    if (blend < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend);
    mask_stencil_ex(ds.mask_set, ds.mask_check);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (g.bloom_tracking && !fg_replay_in_progress()) {
        // Bloom sources: a semi-transparent backdrop marks, an opaque one clears.
        bcls_begin(0, blend == 1 || blend == 3);
        glStencilFunc(GL_ALWAYS, blend >= 0 ? 2 : 0, 255);
        glUniform1i(g.u.bcls[0], blend >= 0 ? 1 : 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        bcls_end_geo(blend, ds.mask_set, ds.mask_check);
    }
    glUniform1f(g.u.xoff[0], 0.0f);
    glUniform1f(g.u.xhalf[0], 512.0f);
    hr_end();
    wide_gpu_mark_end();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!untextured_mirror([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    const int band = ds.wide_width - 2 * ds.wide_margin;
    const bool wide = ds.wide_active && band >= 1 && x <= s_wide_target_x && x + w - s_wide_target_x >= band;
    if (wide) {
        flush_line_batch();
        flush_flat_batch("wide_rect");
    }
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    const bool cpu = cpu_path(x, y, w, h, &x0, &y0, &x1, &y1);
    if (cpu && !ds.semi_on && !ds.wide_active) {
        ++bs.scene_prims;
        sw_draw_flat_rect(x, y, w, h, colour);
        up_add_transfer(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        coh_log(kCohCpuWrite, x0, y0, x1, y1);
    } else {
        const int blend = semi_or_opaque();
        const uint16_t cs[3] = {colour, colour, colour};
        const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
        const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
        ds.cpu_drawn = cpu ? 1 : 0;
        gpu_geometry(GL_TRIANGLES, xa, ya, cs, 3, blend);
        gpu_geometry(GL_TRIANGLES, xb, yb, cs, 3, blend);
        ds.cpu_drawn = 0;
        if (cpu) sw_draw_flat_rect(x, y, w, h, colour);
    }
    if (wide) {
        // The extension below covers the wide width: no pass of its own.
        s_wide_suppressed = 1;
        flush_flat_batch("wide_rect");
        s_wide_suppressed = 0;
        if (ds.ablation != 1) wide_rect_extension(y, h, colour);
    }
    if (cpu) ++c.cpu_flat_rects;
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
    textured_mirror([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); },
                    [&] {
                        ds.sprite = 1;
                        const uint64_t packed =
                            uint64_t(page) << 32 | uint64_t(clut_y & 0xFFFF) << 16 | uint64_t(clut_x & 0xFFFF);
                        gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, packed, semi_or_opaque());
                        ds.sprite = 0;
                    });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint64_t packed) {
    textured_mirror(
        [&] {
            sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, uint16_t(packed), uint16_t(packed >> 16),
                                         uint16_t(packed >> 32), (packed & kRectTexelsNearest) != 0);
        },
        [&] {
            ds.sprite = 1;
            gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, packed & 0xFFFFFFFFFFFFull, semi_or_opaque());
            ds.sprite = 0;
        });
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (!untextured_mirror([&] { sw_draw_line(x0, y0, x1, y1, colour); })) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {colour, colour};
    gpu_geometry(GL_LINES, xs, ys, cs, 2, semi_or_opaque());
}

void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!untextured_mirror([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {gpu_color15(c0), gpu_color15(c1)};
    const uint32_t c24[2] = {c0, c1};
    ds.shaded = 1;
    ds.shaded24 = c24;
    gpu_geometry(GL_LINES, xs, ys, cs, 2, semi_or_opaque());
    ds.shaded = 0;
    ds.shaded24 = nullptr;
}

int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void glb_vram_write(int x, int y, uint16_t value) {
    const int px = x & (kVramW - 1), py = y & (kVramH - 1);
    if (pass_refuse_write("poke", px, py, 1, 1)) return;
    depth24_upload_policy();
    sw_vram_write(x, y, value);
    up_add(px, py, px, py);
}

bool overlaps_written(int x0, int y0, int x1, int y1) {
    return !(x1 < c.written.x0 || x0 > c.written.x1 || y1 < c.written.y0 || y0 > c.written.y1);
}

uint16_t glb_vram_read(int x, int y) {
    depth24_upload_policy();
    const bool inside = x >= 0 && y >= 0 && x < kVramW && y < kVramH;
    if (!(inside && c.gl_written && c.written.valid) || overlaps_written(x, y, x, y)) ensure_cpu();
    return sw_vram_read(x, y);
}

// A frame-shaped transfer into the 24-bit display band: the CPU VRAM shows it
// through the 24-bit path, so GL need not take it.
bool depth24_frame_transfer(int x, int y, int w, int h) {
    if (!c.depth24 || rt_on_render_thread() || w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!info.depth24) return false;
    const int bx = info.display_x & (kVramW - 1), by = info.display_y & (kVramH - 1);
    const int bw = std::max(8, (info.width * 3 + 1) >> 1), bh = std::max(1, info.height);
    if (x + w <= bx || x >= bx + bw || y + h <= by || y >= by + bh) return false;
    const bool shaped = h >= bh - 8 && h <= bh + 16 && w * 4 >= bw * 3;
    return shaped || int64_t(w) * h * 2 >= int64_t(bw) * bh;
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    if (pass_refuse_write("upload", x, y, w, h)) return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, words);
    if (!depth24_frame_transfer(x, y, w, h)) {
        up_add_transfer(x, y, w, h);
    } else {
        if (w >= kVramW && h >= kVramH) {
            up_add_transfer(x, y, w, h);
            c.band.valid = 0;
        }
        depth24_mark_scanout_band();
    }
    coh_log(kCohCpuWrite, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    depth24_upload_policy();
    if (x >= 0 && y >= 0 && w > 0 && h > 0 && c.gl_written && c.written.valid) {
        if (x + w > kVramW || y + h > kVramH || overlaps_written(x, y, x + w - 1, y + h - 1)) ensure_cpu();
    } else {
        ensure_cpu();
    }
    sw_vram_transfer_out(x, y, w, h, dst);
}

void glb_set_draw_area(int left, int top, int right, int bottom) {
    if (left != ds.left || top != ds.top || right != ds.right || bottom != ds.bottom) {
        pgxp_depth_mark_stale(1);
        flush_both("draw_area");
        ds.left = left, ds.top = top, ds.right = right, ds.bottom = bottom;
    }
    sw_set_draw_area(left, top, right, bottom);
}

void glb_get_draw_area(int* left, int* top, int* right, int* bottom) { sw_get_draw_area(left, top, right, bottom); }

void glb_set_draw_offset(int x, int y) {
    if (x != ds.off_x || y != ds.off_y) {
        flush_both("draw_offset");
        ds.off_x = x, ds.off_y = y;
    }
    sw_set_draw_offset(x, y);
}

// Native-wide operations.

// Adds an operation's CPU time to the frame's native-wide work.
struct WideWorkTimer {
    uint64_t t0 = SDL_GetPerformanceCounter();
    ~WideWorkTimer() {
        s_frame_wide.cpu_ticks += SDL_GetPerformanceCounter() - t0;
        ++s_frame_wide.calls;
    }
};

void glb_wide_configure(int width, int margin) {
    if (!g.active) return;
    WideWorkTimer timer;
    flush_line_batch();
    flush_tex_batch("wide_configure");
    hiw_flush_queue();
    if (width < 1) {
        wide_free_all();
        ds.wide_width = 0, ds.wide_margin = 0;
        return;
    }
    if (width != ds.wide_width) {
        wide_free_all();
        wide_rearm_messages();
    }
    ds.wide_width = width, ds.wide_margin = margin;
}

void glb_wide_set_view(int enabled, int shift, int left, int right) {
    const WideView v = enabled ? WideView{1, shift, left, right} : WideView{0, 0, 0, 0};
    if (v.enabled != s_view.enabled || v.shift != s_view.shift || v.left != s_view.left || v.right != s_view.right)
        flush_both("wide_view");
    s_view = v;
    ds.view_shift = v.shift, ds.view_left = v.left, ds.view_right = v.right;
}

void glb_wide_set_target(int target_x) {
    if (!g.active) {
        wide_set_active(0);
        return;
    }
    WideWorkTimer timer;
    ++s_frame_wide.target_sets;
    flush_both("wide_target");
    wide_set_active(wide_fbo_for(target_x));
    s_wide_target_x = target_x;
    ds.target_x = target_x;
}

void glb_wide_disable_target() {
    flush_both("wide_disable");
    wide_set_active(0);
}

// Clears columns x0..x1 (surface pixels) of rows y..y + h of a wide surface:
// colour as a fill's, alpha and stencil from the mask bit.
void wide_clear_rows(GLuint fbo, int x0, int x1, int y, int h, uint16_t colour) {
    const int s = g.effective_scale;
    const int r0 = std::max(y * s, 0), r1 = std::min((y + h) * s, kVramH * s);
    if (r0 >= r1 || x0 >= x1) return;
    const int bit = colour >> 15;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, ds.wide_width * s, kVramH * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31), float(bit));
    glClearStencil(bit);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glb_wide_clear(int target_x, int y, int h, uint16_t colour) {
    if (!g.active || ds.ablation == 1) return;
    WideWorkTimer timer;
    flush_tex_batch("wide_clear");
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(target_x);
    if (!fbo) return;
    wide_gpu_mark_begin();
    wide_clear_rows(fbo, 0, ds.wide_width * g.effective_scale, y, h, colour);
    wide_gpu_mark_end();
}

void glb_wide_clear_margins(int target_x, int y, int h, uint16_t colour, int sides) {
    if (!g.active || ds.ablation == 1 || ds.wide_margin < 1) return;
    WideWorkTimer timer;
    flush_both("wide_margins");
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(target_x);
    if (!fbo) return;
    const int s = g.effective_scale, m = ds.wide_margin * s, w = ds.wide_width * s;
    if (2 * m >= w) return;
    wide_gpu_mark_begin();
    if (sides & 1) wide_clear_rows(fbo, 0, m, y, h, colour);
    if (sides & 2) wide_clear_rows(fbo, w - m, w, y, h, colour);
    wide_gpu_mark_end();
}

// The surface of a target ready to be read: batches, uploads and the queue
// drained, the 4:3 centre copied in, GL finished. -1 when there is none.
int wide_read_prepare(int target_x) {
    if (!g.active || !g.context || ds.wide_width <= 0) return -1;
    const int slot = wide_surface_for_x(target_x);
    if (slot < 0) return -1;
    flush_both("wide_read");
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(slot, target_x);
    glFinish();
    return slot;
}

// Rows r0..r1 of a wide surface as BGRA pixels into dst at stride_px.
void wide_read_rows(int slot, int r0, int r1, uint32_t* dst, int stride_px, bool opaque) {
    WideSurface ws{};
    wide_surface_get(slot, &ws);
    const int w = ds.wide_width * g.effective_scale;
    std::vector<uint32_t> tmp(size_t(w) * size_t(r1 - r0));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ws.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, r0, w, r1 - r0, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int row = 0; row < r1 - r0; ++row) {
        uint32_t* out = dst + size_t(row) * size_t(stride_px);
        const uint32_t* in = tmp.data() + size_t(row) * size_t(w);
        for (int i = 0; i < w; ++i) {
            const uint32_t p = shown_argb(in[i], g.accurate);
            out[i] = opaque ? p | 0xFF000000u : p;
        }
    }
}

int glb_render_wide_display(uint32_t* dst, int stride, int target_x, int y, int h) {
    const int slot = wide_read_prepare(target_x);
    if (slot < 0 || !dst) return 0;
    const int s = g.effective_scale;
    const int r0 = std::max(y * s, 0), r1 = std::min((y + h) * s, kVramH * s);
    if (r0 >= r1) return 0;
    wide_read_rows(slot, r0, r1, dst, stride / 4, true);
    return ds.wide_width * s * (r1 - r0);
}

int glb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int target_x) {
    const int slot = wide_read_prepare(target_x);
    if (slot < 0 || !dst) return 0;
    const int s = g.effective_scale, w = ds.wide_width * s;
    int rows = kVramH * s;
    if (capacity > 0 && int64_t(capacity) < int64_t(w) * rows) rows = capacity / w;
    if (rows <= 0) return 0;
    wide_read_rows(slot, 0, rows, dst, w, false);
    if (out_w) *out_w = w;
    if (out_h) *out_h = rows;
    return w * rows;
}

void glb_wide_feedback_rect(int src_target_x, int sx, int sy, int dx, int dy, int w, int h, int r, int gr, int b,
                            int raw, int mode) {
    if (w <= 0 || h <= 0 || !g.active || !wide_active_fbo() || ds.wide_width == 0) return;
    flush_both("wide_feedback");
    hiw_flush_queue();
    const int src = wide_surface_for_x(src_target_x);
    WideSurface ws{};
    if (src < 0 || !wide_surface_get(src, &ws) || ws.fbo == wide_active_fbo()) return;
    const WideFeedbackProgram* fp = wide_feedback_program();
    if (!fp) return;
    const int s = g.effective_scale, W = ds.wide_width;
    glBindFramebuffer(GL_FRAMEBUFFER, wide_active_fbo());
    glViewport(0, 0, W * s, kVramH * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(s_view.left * s, 0, std::max(W - s_view.left - s_view.right, 0) * s, kVramH * s);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(fp->prog);
    glBindVertexArray(g.vao_empty);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ws.tex);
    const int x0 = ds.wide_margin + s_view.shift + (dx - s_wide_target_x);
    glUniform4f(fp->rect, float(x0), float(dy), float(x0 + w), float(dy + h));
    glUniform2f(fp->size, float(W), float(kVramH));
    glUniform1i(fp->src, 0);
    glUniform1f(fp->dst_scale, float(s));
    glUniform2f(fp->src_delta, float(sx - src_target_x - (dx - s_wide_target_x)), float(sy - dy));
    glUniform3f(fp->mod, float(r), float(gr), float(b));
    glUniform1i(fp->raw, raw ? 1 : 0);
    glUniform1i(fp->accurate, g.accurate ? 1 : 0);
    if (mode < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(mode);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glcap_disable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    wst_add(wide_slot_of_fbo(wide_active_fbo()), x0, dy, x0 + w, dy + h);
}

}  // namespace

int wide_view_enabled() { return s_view.enabled; }

void hd_note_exec(int type, int x, int y, int w, int h, int src_x, int src_y) {
    switch (type) {
    case 1: {
        // The session reads the uploaded words: they are in the CPU VRAM by
        // the time a recorded note runs.
        std::vector<uint16_t> words(size_t(std::max(w, 0)) * size_t(std::max(h, 0)));
        if (!words.empty()) sw_vram_transfer_out(x, y, w, h, words.data());
        g_gpu_hd_textures->track_upload(x, y, w, h, words.empty() ? nullptr : words.data());
        break;
    }
    case 2:
        g_gpu_hd_textures->begin_upload(x, y, w, h);
        break;
    case 3:
        g_gpu_hd_textures->begin_copy(src_x, src_y, x, y, w, h);
        break;
    case 4:
        g_gpu_hd_textures->end_copy(0);
        break;
    default:
        g_gpu_hd_textures->invalidate(x, y, w, h);
        break;
    }
}

const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note: only the recording table has it
    nullptr,  // vram_upload_open: only the recording table has it
    glb_wide_feedback_rect,
    depth24_upload_policy,
    gl_renderer_texture_banks_supported,
    gl_renderer_select_texture_bank,
    gl_renderer_select_texture_bank_live_clut,
    gl_renderer_note_wide_triangle_recovery,
    gl_renderer_frame_generation,
    gl_renderer_fg_source,
    gl_renderer_pgxp_render_wanted,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
    nullptr,  // perspective_triangle_count: the software renderer's
    nullptr,  // draw_source_triangle: reference drawing is the software renderer's
    nullptr,  // draw_source_block
    nullptr,  // source_texture_control
    nullptr,  // source_texture_snapshot_bytes
    nullptr,  // source_texture_snapshot_write
    nullptr,  // source_texture_snapshot_read
};

}  // namespace kxgl
