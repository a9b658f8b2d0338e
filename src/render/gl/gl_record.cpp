// The recording table: while the render thread runs, the GPU's operations
// become ring records; the few that need an answer now borrow the context and
// run the direct table. Mirrors of the renderer state answer the emulation
// thread's questions without a borrow.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "core/present_overlays.h"
#include "core/state_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

namespace {

struct Recorder {
    int active;  // the render thread's table is in force
    int upload_open;
    uint16_t* main_vram;
    // Mirrors of the renderer state, emulation-thread side.
    int scale;
    int area[4];
    int wide_width, wide_margin, target_active;
    int targets[4];  // -1: free
    int op33[3];     // -1: unknown
    uint64_t presents, recoveries;
};
Recorder rec;

void reset_mirrors() {
    rec.scale = g.effective_scale;
    rec.area[0] = ds.left, rec.area[1] = ds.top, rec.area[2] = ds.right, rec.area[3] = ds.bottom;
    rec.wide_width = ds.wide_width, rec.wide_margin = ds.wide_margin;
    rec.target_active = ds.wide_active ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        WideSurface ws{};
        rec.targets[i] = wide_surface_get(i, &ws) ? ws.base_x : -1;
    }
    rec.op33[0] = rec.op33[1] = rec.op33[2] = -1;
}

// Recording without side effects: the questions answered from the mirrors.
bool recording() { return rec.active && !rt_on_render_thread() && !rt_held(); }

bool rec_ints(int op, int mode, std::initializer_list<int32_t> words) {
    return rth_rec_ints(op, mode, int(words.size()), words.begin());
}

int32_t fbits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

bool admit_target(int id) {
    if (!g.active || rec.wide_width <= 0) return false;
    for (int t : rec.targets)
        if (t == id) return true;
    const int64_t s = std::max(rec.scale, g.effective_scale);
    if (g.gpu_limit > 0 && (int64_t(rec.wide_width) * s > g.gpu_limit || 512 * s > g.gpu_limit)) return false;
    for (int& t : rec.targets) {
        if (t == -1) {
            t = id;
            return true;
        }
    }
    return false;
}

uint16_t* rt_init(uint16_t* vram) {
    if (rec.active) {
        rt_borrow("init");
        rec.main_vram = vram;
    }
    rec.upload_open = 0;
    uint16_t* out = GL_BACKEND.init(vram);
    if (c.hd_pending) gl_renderer_set_hd_texture_mode(1);
    return out;
}

int rt_set_scale(int s) {
    rt_borrow("set_scale");
    return GL_BACKEND.set_scale(s);
}

int rt_scale() { return recording() ? rec.scale : GL_BACKEND.scale(); }

void rt_set_texture_filter(int f) {
    rt_borrow("texture_filter");
    GL_BACKEND.set_texture_filter(f);
}

int rt_texture_filter() { return GL_BACKEND.texture_filter(); }

void rt_set_semi_transparency(int enable, int mode) {
    if (!rth_record_mode()) return GL_BACKEND.set_semi_transparency(enable, mode);
    rec_ints(1, 0, {enable, mode});
}

void rt_set_mask_bits(int set, int check) {
    if (!rth_record_mode()) return GL_BACKEND.set_mask_bits(set, check);
    rec_ints(2, 0, {set, check});
}

void rt_set_texture_window(uint32_t window) {
    if (!rth_record_mode()) return GL_BACKEND.set_texture_window(window);
    rec_ints(3, 0, {int32_t(window & 0xFFFFF)});
}

void rt_set_color_modulation(int r, int gr, int b, int raw) {
    if (!rth_record_mode()) return GL_BACKEND.set_color_modulation(r, gr, b, raw);
    rec_ints(4, 0, {r, gr, b, raw});
}

void rt_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!rth_record_mode()) return GL_BACKEND.set_precise_triangle(on, x0, y0, x1, y1, x2, y2);
    rec_ints(5, 0, {on, x0, y0, x1, y1, x2, y2});
}

void rt_set_perspective_triangle(int on, float w0, float w1, float w2) {
    if (!rth_record_mode()) return GL_BACKEND.set_perspective_triangle(on, w0, w1, w2);
    rec_ints(6, 0, {on, fbits(w0), fbits(w1), fbits(w2)});
}

void rt_set_dither(int on) {
    if (!rth_record_mode()) return GL_BACKEND.set_dither(on);
    rec_ints(41, 0, {on ? 1 : 0});
}

void rt_set_skip_field(int parity) {
    if (!rth_record_mode()) return GL_BACKEND.set_skip_field(parity);
    rec_ints(44, 0, {parity});
}

void rt_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!rth_record_mode()) return GL_BACKEND.fill_rect(x, y, w, h, colour);
    rec_ints(7, 0, {x, y, w, h, colour});
}

void rt_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!rth_record_mode()) return GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
    rec_ints(8, 0, {sx, sy, dx, dy, w, h});
}

void rt_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (!rth_record_mode()) return GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    rec_ints(9, rth_draw_mode(), {x0, y0, x1, y1, x2, y2, colour});
}

void rt_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2) {
    if (!rth_record_mode()) return GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    rec_ints(10, rth_draw_mode(), {x0, y0, int(c0), x1, y1, int(c1), x2, y2, int(c2)});
}

void rt_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    if (!rth_record_mode())
        return GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                                 page);
    rec_ints(11, rth_draw_mode(), {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page});
}

void rt_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
    if (!rth_record_mode())
        return GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                        clut_x, clut_y, page, raw);
    rec_ints(12, rth_draw_mode(),
             {x0, y0, u0, v0, int32_t(c0), x1, y1, u1, v1, int32_t(c1), x2, y2, u2, v2, int32_t(c2), clut_x, clut_y,
              page, raw});
}

void rt_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!rth_record_mode()) return GL_BACKEND.draw_flat_rect(x, y, w, h, colour);
    rec_ints(13, rth_draw_mode(), {x, y, w, h, colour});
}

void rt_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
    if (!rth_record_mode()) return GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
    rec_ints(14, rth_draw_mode(), {x, y, w, h, u, v, clut_x & 0xFFFF, clut_y & 0xFFFF, page});
}

void rt_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint64_t packed) {
    if (!rth_record_mode()) return GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, packed);
    // The page word keeps bits 32..63 of packed whole: its low half is the
    // page, bit 16 the nearest-texel flag, which would be lost otherwise.
    rec_ints(15, rth_draw_mode(),
             {x, y, w, h, u0, v0, u1, v1, int32_t(packed & 0xFFFF), int32_t((packed >> 16) & 0xFFFF),
              int32_t(uint32_t(packed >> 32))});
}

void rt_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (!rth_record_mode()) return GL_BACKEND.draw_line(x0, y0, x1, y1, colour);
    rec_ints(16, rth_draw_mode(), {x0, y0, x1, y1, colour});
}

void rt_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!rth_record_mode()) return GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
    rec_ints(17, rth_draw_mode(), {x0, y0, int(c0), x1, y1, int(c1)});
}

int rt_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    rt_borrow("render_display");
    return GL_BACKEND.render_display(out, pitch, x, y, w, h);
}

int rt_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    rt_borrow("render_display_hires");
    return GL_BACKEND.render_display_hires(out, pitch, x, y, w, h);
}

void rt_vram_write(int x, int y, uint16_t pixel) {
    if (!rth_record_mode()) return GL_BACKEND.vram_write(x, y, pixel);
    rec_ints(18, 0, {x, y, pixel});
}

uint16_t rt_vram_read(int x, int y) {
    rt_borrow("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

void rt_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!rth_record_mode()) return GL_BACKEND.vram_transfer_in(x, y, w, h, src);
    const uint64_t pixels = w >= 1 && h >= 1 ? uint64_t(w) * uint64_t(h) : 0;
    const uint64_t bytes = 16 + pixels * 2;
    uint8_t* p = bytes <= UINT32_MAX ? rt_cmd_begin(19, 0, uint32_t(bytes)) : nullptr;
    if (!p) {
        rt_borrow("oversize_upload");
        GL_BACKEND.vram_transfer_in(x, y, w, h, src);
        return;
    }
    const int32_t head[4] = {x, y, w, h};
    std::memcpy(p, head, sizeof head);
    if (pixels) {
        if (src)
            std::memcpy(p + 16, src, size_t(pixels) * 2);
        else
            std::memset(p + 16, 0, size_t(pixels) * 2);
    }
    rt_cmd_commit();
}

void rt_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (w < 1 || h < 1 || !dst) return;
    if (c.hd_mode && rth_record_mode()) {
        // The render thread copies its VRAM into the main one; once drained,
        // the main VRAM holds everything drawn so far.
        rec_ints(43, 0, {0});
        rt_drain();
        const uint16_t* v = rec.main_vram;
        if (!v) return;
        if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
            std::memcpy(dst, v, size_t(kVramW) * kVramH * 2);
            return;
        }
        for (int j = 0; j < h; ++j) {
            const uint16_t* row = v + size_t((y + j) & (kVramH - 1)) * kVramW;
            for (int i = 0; i < w; ++i) dst[size_t(j) * w + i] = row[(x + i) & (kVramW - 1)];
        }
        return;
    }
    rt_borrow("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, dst);
}

void rt_set_draw_area(int left, int top, int right, int bottom) {
    rec.area[0] = left, rec.area[1] = top, rec.area[2] = right, rec.area[3] = bottom;
    if (!rth_record_mode()) return GL_BACKEND.set_draw_area(left, top, right, bottom);
    rec_ints(20, 0, {left, top, right, bottom});
}

void rt_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (!recording()) return GL_BACKEND.get_draw_area(left, top, right, bottom);
    if (left) *left = rec.area[0];
    if (top) *top = rec.area[1];
    if (right) *right = rec.area[2];
    if (bottom) *bottom = rec.area[3];
}

void rt_set_draw_offset(int x, int y) {
    if (!rth_record_mode()) return GL_BACKEND.set_draw_offset(x, y);
    rec_ints(21, 0, {x, y});
}

void rt_wide_configure(int width, int margin) {
    if (!rth_record_mode())
        GL_BACKEND.wide_configure(width, margin);
    else
        rec_ints(22, 0, {width, margin});
    if (!g.active) return;
    if (width < 1 || width != rec.wide_width) {
        std::fill(std::begin(rec.targets), std::end(rec.targets), -1);
        rec.target_active = 0;
    }
    rec.wide_width = std::max(width, 0);
    rec.wide_margin = width >= 1 ? margin : 0;
}

void rt_wide_set_view(int enable, int shift, int left, int right) {
    if (!rth_record_mode()) return GL_BACKEND.wide_set_view(enable, shift, left, right);
    rec_ints(23, 0, {enable, shift, left, right});
}

void rt_wide_set_target(int id) {
    if (!rth_record_mode())
        GL_BACKEND.wide_set_target(id);
    else
        rec_ints(24, 0, {id});
    rec.target_active = admit_target(id) ? 1 : 0;
}

void rt_wide_disable_target() {
    rec.target_active = 0;
    if (!rth_record_mode()) return GL_BACKEND.wide_disable_target();
    rec_ints(25, 0, {0});
}

bool clear_admits() { return g.active && gl_renderer_get_ws_ablate() != 1; }

void rt_wide_clear(int id, int y, int h, uint16_t colour) {
    if (!rth_record_mode())
        GL_BACKEND.wide_clear(id, y, h, colour);
    else
        rec_ints(26, 0, {id, y, h, colour});
    if (clear_admits()) admit_target(id);
}

void rt_wide_clear_margins(int id, int y, int h, uint16_t colour, int flags) {
    if (!rth_record_mode())
        GL_BACKEND.wide_clear_margins(id, y, h, colour, flags);
    else
        rec_ints(27, 0, {id, y, h, colour, flags});
    if (clear_admits() && rec.wide_margin > 0) admit_target(id);
}

int rt_render_wide_display(uint32_t* out, int pitch, int id, int y, int h) {
    rt_borrow("render_wide_display");
    return GL_BACKEND.render_wide_display(out, pitch, id, y, h);
}

int rt_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int id) {
    rt_borrow("wide_dump_full");
    return GL_BACKEND.wide_dump_full(out, capacity, width, height, id);
}

void rt_set_depth_triangle(int on, float z0, float z1, float z2) {
    if (!rth_record_mode()) return GL_BACKEND.set_depth_triangle(on, z0, z1, z2);
    rec_ints(39, 0, {on, fbits(z0), fbits(z1), fbits(z2)});
}

void rt_hd_texture_note(int type, int x, int y, int w, int h, int sx, int sy) {
    if (!rth_record_mode()) return hd_note_exec(type, x, y, w, h, sx, sy);
    rec_ints(40, 0, {type, x, y, w, h, sx, sy});
}

void rt_vram_upload_open(int open) {
    rec.upload_open = open;
    if (!open && c.hd_pending) gl_renderer_set_hd_texture_mode(1);
    if (open && c.hd_mode) rt_borrow("hd_upload");
}

void rt_wide_feedback_rect(int src, int sx, int sy, int dx, int dy, int w, int h, int r, int gr, int b, int raw,
                           int mode) {
    if (!rth_record_mode()) return GL_BACKEND.wide_feedback_rect(src, sx, sy, dx, dy, w, h, r, gr, b, raw, mode);
    rec_ints(42, 0, {src, sx, sy, dx, dy, w, h, r, gr, b, raw, mode});
}

void rt_display_mode_changed() {
    rt_borrow("display_mode_changed");
    GL_BACKEND.display_mode_changed();
}

// The overlay image a present record carries at index i, in record order.
int overlay_image(int i, uint32_t** px, int* w, int* h) {
    switch (i) {
    case 0: return g_present_host->osd_image(px, w, h);
    case 1: return g_present_host->osd_volume_image(px, w, h);
    case 2: return g_psx_state_hooks->rewind_overlay_image(px, w, h);
    case 3: return g_present_host->menu_overlay_image(px, w, h);
    default: return g_present_host->osd_rec_image(px, w, h);
    }
}

}  // namespace

const GpuBackend GL_RT_BACKEND = {
    "opengl",
    rt_init,
    rt_set_scale,
    rt_scale,
    rt_set_texture_filter,
    rt_texture_filter,
    rt_set_semi_transparency,
    rt_set_mask_bits,
    rt_set_texture_window,
    rt_set_color_modulation,
    rt_set_precise_triangle,
    rt_set_perspective_triangle,
    rt_set_dither,
    rt_set_skip_field,
    rt_fill_rect,
    rt_copy_rect,
    rt_draw_flat_triangle,
    rt_draw_gouraud_triangle,
    rt_draw_textured_triangle,
    rt_draw_shaded_textured_triangle,
    rt_draw_flat_rect,
    rt_draw_textured_rect,
    rt_draw_textured_rect_scaled,
    rt_draw_line,
    rt_draw_shaded_line,
    rt_render_display,
    rt_render_display_hires,
    rt_vram_write,
    rt_vram_read,
    rt_vram_transfer_in,
    rt_vram_transfer_out,
    rt_set_draw_area,
    rt_get_draw_area,
    rt_set_draw_offset,
    rt_wide_configure,
    rt_wide_set_view,
    rt_wide_set_target,
    rt_wide_disable_target,
    rt_wide_clear,
    rt_wide_clear_margins,
    rt_render_wide_display,
    rt_wide_dump_full,
    rt_set_depth_triangle,
    rt_hd_texture_note,
    rt_vram_upload_open,
    rt_wide_feedback_rect,
    rt_display_mode_changed,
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

int rth_draw_mode() {
    if (rec.wide_width <= 0 || !g_ws_bd_stretch_on) return 0;
    if (g_ws_bd_phase_mode) return 1 + 4 * (psx_ws_prim_in_backdrop() & 3);
    return psx_ws_prim_is_tagged() ? 3 : 1;
}

int rth_record_mode() {
    if (rec.active != 1 || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        rt_borrow("depth24");
        return 0;
    }
    if (rec.wide_width <= 0) return 1;
    const int v[3] = {gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0, gpu_ws_netplay_local_viewport_width(),
                      gpu_ws_background_requires_full_composite() ? 1 : 0};
    if (v[0] != rec.op33[0] || v[1] != rec.op33[1] || v[2] != rec.op33[2]) {
        std::memcpy(rec.op33, v, sizeof v);
        rth_rec_ints(33, 0, 3, v);
    }
    return 1;
}

int rth_rec_ints(int op, int mode, int count, const int32_t* words) {
    if (count < 0) return 0;
    uint8_t* p = rt_cmd_begin(op, mode, uint32_t(count) * 4);
    if (!p) return 0;
    if (count) std::memcpy(p, words, size_t(count) * 4);
    rt_cmd_commit();
    return 1;
}

bool rth_record_present(int op, int count, const int32_t* values) {
    PresentHead head{};
    const uint32_t* pixels[kPresentImages] = {};
    uint64_t bytes = sizeof head;
    for (int i = 0; i < kPresentImages; ++i) {
        uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (!overlay_image(i, &px, &w, &h) || !px || w <= 0 || h <= 0) continue;
        head.image_flags |= 1u << i;
        head.width[i] = w, head.height[i] = h;
        pixels[i] = px;
        bytes += uint64_t(w) * uint64_t(h) * 4;
    }
    uint8_t* p = bytes <= UINT32_MAX ? rt_cmd_begin(op, 0, uint32_t(bytes)) : nullptr;
    if (!p) return false;
    head.osd_needs_present = g_present_host->osd_needs_present();
    head.rewind_slide = g_psx_state_hooks->rewind_slide();
    head.value_count = std::clamp(count, 0, 8);
    if (values) std::memcpy(head.values, values, size_t(head.value_count) * 4);
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    for (int i = 0; i < kPresentImages; ++i) {
        if (!pixels[i]) continue;
        const size_t n = size_t(head.width[i]) * size_t(head.height[i]) * 4;
        std::memcpy(p, pixels[i], n);
        p += n;
    }
    rt_cmd_commit();
    g_present_host->osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    ++rec.presents;
    return true;
}

void rt_borrow(const char* op) { gl_rth_acquire(op); }

int rec_upload_open() { return rec.upload_open; }

void rth_set_recording(int on) {
    if (on) {
        rec.main_vram = c.cpu_vram;
        reset_mirrors();
    }
    rec.active = on ? 1 : 0;
}

void rth_release_borrow() {
    if (!rt_held()) return;
    // Taken while the emulation thread still owns the renderer state.
    reset_mirrors();
    rt_release();
}

uint64_t rth_presents() { return rec.presents; }

int rth_target_active() { return rec.target_active; }

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_render_thread_active() { return rec.active; }

const GpuBackend* gl_backend_get() { return rec.active ? &GL_RT_BACKEND : &GL_BACKEND; }

void gl_renderer_note_wide_triangle_recovery(int flag) {
    if (rth_record_mode()) {
        rec_ints(29, 0, {flag});
        return;
    }
    if (flag && g.active && ds.wide_active) ++rec.recoveries;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
    borrow_if_needed("wide_triangle_recovery_count");
    return rec.recoveries;
}
