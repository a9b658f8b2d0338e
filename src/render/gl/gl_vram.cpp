// CPU/GL coherency of VRAM: the pending upload list, packing the
// high-resolution surface into the 16-bit VRAM texture, readback into the CPU
// VRAM, the authority modes, the coherency ring and the present cells.
// Runs on the thread owning the GL context.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_counter.h"
#include "core/netplay_hooks.h"
#include "gpu/gpu.h"
#include "gpu/hd_textures.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/sw/sw_raster.h"
#include "base/env_switches.h"

namespace kxgl {

Coherency c;

namespace {

void clear_gl_written() {
    c.gl_written = 0;
    c.written.valid = 0;
}

bool clamp_to_vram(int* x0, int* y0, int* x1, int* y1) {
    *x0 = std::max(*x0, 0);
    *y0 = std::max(*y0, 0);
    *x1 = std::min(*x1, kVramW - 1);
    *y1 = std::min(*y1, kVramH - 1);
    return *x0 <= *x1 && *y0 <= *y1;
}

int perf_diag_on() {
    if (c.perf_diag < 0) {
        c.perf_diag = base_env_on("PSX_RUNTIME_PERF_DIAG");
    }
    return c.perf_diag;
}

// A pass into a framebuffer of w x h pixels: scissor on, blending and the
// stencil test off, the program in use with the source on unit 0.
void begin_pass(GLuint fbo, int w, int h, GLuint program, GLuint source) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glEnable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
}

void end_pass() {
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Two passes per rectangle: texels with the mask bit clear write stencil 0,
// texels with it set write stencil 1.
void draw_mask_passes(GLint stp_uniform) {
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glUniform1i(stp_uniform, 1);
    glStencilFunc(GL_ALWAYS, 0, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glUniform1i(stp_uniform, 2);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void upload_words(int x0, int y0, int w, int h, const uint16_t* src) {
    glBindTexture(GL_TEXTURE_2D, g.vram16_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kVramW);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, src);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void set_depth24(int on) { c.depth24 = on; }

void clear_depth24_band() {
    const RectRec b = c.band;
    const int s = g.surface_scale;
    const int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x0 * s, b.y0 * s, w * s, h * s);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An integer texture cannot be cleared with glClear: zero words instead.
    std::memset(g.staging, 0, size_t(w) * h * 2);
    glBindTexture(GL_TEXTURE_2D, g.vram16_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, b.x0, b.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, g.staging);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

int peek_bounds_ok(int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= kVramW && y + h <= kVramH;
}

// The bits of cell columns x0 >> 4 .. x1 >> 4 in a row word.
uint64_t cell_bits(int x0, int x1) {
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    return (b1 - b0 == 63 ? ~uint64_t(0) : ((uint64_t(1) << (b1 - b0 + 1)) - 1)) << b0;
}

}  // namespace

bool cpu_authoritative() { return c.cpu_auth_dual || c.hd_mode || c.depth24; }

void coh_log(uint8_t kind, int x0, int y0, int x1, int y1) {
    uint8_t* r = c.coh_ring[c.coh_total % kCohRecords];
    const uint32_t frame = uint32_t(s_frame_count);
    std::memset(r, 0, 16);
    std::memcpy(r, &frame, 4);
    r[4] = kind;
    const uint16_t v[4] = {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1)};
    std::memcpy(r + 6, v, 8);
    ++c.coh_total;
}

int coh_record(uint64_t n, uint8_t out[16]) {
    if (n >= c.coh_total || c.coh_total - n > kCohRecords) return 0;
    std::memcpy(out, c.coh_ring[n % kCohRecords], 16);
    return 1;
}

void rect_add(RectRec* r, int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(&x0, &y0, &x1, &y1)) return;
    if (!r->valid) {
        *r = RectRec{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void mark_cells(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(&x0, &y0, &x1, &y1)) return;
    const uint64_t bits = cell_bits(x0, x1);
    for (int row = y0 >> 4; row <= y1 >> 4; ++row) c.cells[row] |= bits;
    ++c.probe_marks;
}

void mark_all_cells() { mark_cells(0, 0, kVramW - 1, kVramH - 1); }

void mark_gl_write(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(&x0, &y0, &x1, &y1)) return;
    rect_add(&c.pack, x0, y0, x1, y1);
    if (!cpu_authoritative()) {
        rect_add(&c.written, x0, y0, x1, y1);
        c.gl_written = 1;
    }
    mark_cells(x0, y0, x1, y1);
}

void coherency_reset() {
    c.upload_count = 0;
    c.pack.valid = 0;
    c.hires.valid = 0;
    clear_gl_written();
    c.band.valid = 0;
    c.depth24 = 0;
}

void vram_to_rgba8(const uint16_t* vram, int x0, int y0, int w, int h, uint32_t* out) {
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = vram + size_t(y0 + y) * kVramW + x0;
        uint32_t* dst = out + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            dst[x] = ((p & 0x1Fu) << 3) | ((p & 0x3E0u) << 6) | ((p & 0x7C00u) << 9) | ((0u - (p >> 15)) << 24);
        }
    }
}

void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < c.upload_count; ++i) {
        UploadRect& e = c.uploads[i];
        if (x0 >= e.x0 && y0 >= e.y0 && x1 <= e.x1 && y1 <= e.y1) return;
        if (e.x0 >= x0 && e.y0 >= y0 && e.x1 <= x1 && e.y1 <= y1) {
            e = UploadRect{x0, y0, x1, y1, 1};
            return;
        }
        if (e.y0 == y0 && e.y1 == y1 && e.x1 + 1 >= x0 && x1 + 1 >= e.x0) {
            e.x0 = std::min(e.x0, x0);
            e.x1 = std::max(e.x1, x1);
            return;
        }
        if (e.x0 == x0 && e.x1 == x1 && e.y1 + 1 >= y0 && y1 + 1 >= e.y0) {
            e.y0 = std::min(e.y0, y0);
            e.y1 = std::max(e.y1, y1);
            return;
        }
    }
    if (c.upload_count == kUploadSlots) {
        if (g.active) {
            flush_cpu_upload();
        } else {
            UploadRect& b = c.uploads[0];
            for (int i = 1; i < c.upload_count; ++i) {
                b.x0 = std::min(b.x0, c.uploads[i].x0);
                b.y0 = std::min(b.y0, c.uploads[i].y0);
                b.x1 = std::max(b.x1, c.uploads[i].x1);
                b.y1 = std::max(b.y1, c.uploads[i].y1);
            }
            b = UploadRect{std::min(b.x0, x0), std::min(b.y0, y0), std::max(b.x1, x1), std::max(b.y1, y1), 1};
            c.upload_count = 1;
            return;
        }
    }
    c.uploads[c.upload_count++] = UploadRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= kVramW - 1;
    y &= kVramH - 1;
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int x1 = std::min(x + w, kVramW) - 1, y1 = std::min(y + h, kVramH) - 1;
    up_add(x, y, x1, y1);
    if (x + w > kVramW) up_add(0, y, x + w - kVramW - 1, y1);
    if (y + h > kVramH) up_add(x, 0, x1, y + h - kVramH - 1);
    if (x + w > kVramW && y + h > kVramH) up_add(0, 0, x + w - kVramW - 1, y + h - kVramH - 1);
}

void set_copy_quad(int x0, int y0, int x1, int y1) {
    const float a = float(x0), b = float(y0), r = float(x1), t = float(y1);
    const float v[12] = {a, b, r, b, a, t, r, b, a, t, r, t};
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

namespace {

// One run of destination columns [c0, c1) drawn into a window tile from a
// scratch: texel = fragment / div + off. Two passes split by the source's
// mask bit, under the mask stencil as on the high-resolution surface.
void window_copy_run(const HiwTile& t, int c0, int c1, int dy, int h, GLuint src, int div, int off_x, int off_y) {
    const int s = g.effective_scale;
    hiw_blit_begin(t.index, src, div, off_x, off_y, ds.mask_set ? 1 : 0);
    glcap_disable(GL_STENCIL_TEST);
    glScissor((c0 - t.start) * s, dy * s, (c1 - c0) * s, h * s);
    set_copy_quad(c0, dy, c1, dy + h);
    glUniform1i(g.u.wcopy_stp, 1);
    mask_stencil_ex(ds.mask_set, ds.mask_check);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glUniform1i(g.u.wcopy_stp, 2);
    mask_stencil_ex(1, ds.mask_check);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glUniform1f(g.u.wcopy_xoff, 0.0f);
    glUniform1f(g.u.wcopy_xhalf, 512.0f);
    end_pass();
}

// The copy repeated in the window tiles. Chunks go against the direction of
// the move so that an overlapping copy reads its source before overwriting
// it; source columns a tile holds come at its resolution, the others from
// the 1x copy scratch magnified.
void window_copy(int sx, int sy, int dx, int dy, int w, int h) {
    HiwTile tiles[kHiwMaxTiles];
    const int n = hiw_tiles(tiles);
    if (n <= 0) return;
    const int s = g.effective_scale;
    int lo = kVramW, hi = 0;
    for (int i = 0; i < n; ++i) lo = std::min(lo, tiles[i].start), hi = std::max(hi, tiles[i].end);
    lo = std::max(lo, dx), hi = std::min(hi, dx + w);
    if (lo >= hi) return;
    static int told = 0;
    const int step = g.gpu_limit > 0 ? std::max(1, g.gpu_limit / s) : kVramW;
    const bool backwards = dx > sx;
    uint8_t map[kVramW];
    for (int k = 0; k < hi - lo; k += step) {
        const int c0 = backwards ? std::max(lo, hi - k - step) : lo + k;
        const int c1 = backwards ? hi - k : std::min(hi, lo + k + step);
        const int s0 = c0 - dx + sx, s1 = c1 - dx + sx;
        std::memset(map, 0, sizeof map);
        const bool hr_ok = g.hr_scratch_tex &&
                           stage_tex_grow(g.hr_scratch_tex, &g.hr_scratch_w, &g.hr_scratch_h, (c1 - c0) * s, h * s,
                                          "high-resolution copy scratch", &told);
        for (int i = 0; hr_ok && i < n; ++i) {
            const int a = std::max(s0, tiles[i].start), b = std::min(s1, tiles[i].end);
            if (a >= b) continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, tiles[i].fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hr_scratch_fbo);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer((a - tiles[i].start) * s, sy * s, (b - tiles[i].start) * s, (sy + h) * s, (a - s0) * s, 0,
                              (b - s0) * s, h * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            std::memset(map + a, 1, size_t(b - a));
        }
        for (int i = 0; i < n; ++i) {
            const HiwTile& t = tiles[i];
            const int a = std::max(c0, t.start), b = std::min(c1, t.end);
            for (int r0 = a; r0 < b;) {
                const uint8_t m = map[r0 - dx + sx];
                int r1 = r0 + 1;
                while (r1 < b && map[r1 - dx + sx] == m) ++r1;
                if (m)
                    window_copy_run(t, r0, r1, dy, h, g.hr_scratch_tex, 1, (t.start - c0) * s, -dy * s);
                else
                    window_copy_run(t, r0, r1, dy, h, g.scratch_tex, s, t.start - dx, -dy);
                r0 = r1;
            }
        }
    }
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

namespace {

// One rectangle through a scratch copy, so that it reads nothing it writes.
bool copy_through_scratch(int sx, int sy, int dx, int dy, int w, int h) {
    static int refused_once = 0;
    const int s = g.surface_scale;
    if (!stage_tex_grow(g.scratch_tex, &g.scratch_w, &g.scratch_h, w * s, h * s, "copy/stencil scratch",
                        &refused_once))
        return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx * s, sy * s, (sx + w) * s, (sy + h) * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    begin_pass(g.hr_fbo, kVramW * s, kVramH * s, g.prog.copy, g.scratch_tex);
    glScissor(dx * s, dy * s, w * s, h * s);
    glUniform1i(g.u.copy_src, 0);
    glUniform1i(g.u.copy_maskset, ds.mask_set ? 1 : 0);
    glUniform1i(g.u.copy_div, 1);
    glUniform2i(g.u.copy_off, -dx * s, -dy * s);
    glBindVertexArray(g.vao_copy);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_copy);
    set_copy_quad(dx, dy, dx + w, dy + h);
    glUniform1i(g.u.copy_stp, 1);
    mask_stencil_ex(ds.mask_set, ds.mask_check);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glUniform1i(g.u.copy_stp, 2);
    mask_stencil_ex(1, ds.mask_check);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    end_pass();
    hr_end();
    return true;
}

}  // namespace

bool gl_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // The console copies row by row through a 128-pixel buffer: a copy
    // downward onto itself reads rows it has already written, and one to
    // the right along the same rows reads the chunks before it.
    const bool overlap = sx < dx + w && dx < sx + w && sy < dy + h && dy < sy + h;
    if (overlap && dy > sy) {
        for (int i = 0; i < h; ++i)
            if (!copy_through_scratch(sx, sy + i, dx, dy + i, w, 1)) return false;
    } else if (overlap && dy == sy && dx > sx && w > 128) {
        for (int k = 0; k < w; k += 128)
            if (!copy_through_scratch(sx + k, sy, dx + k, dy, std::min(128, w - k), h)) return false;
    } else if (!copy_through_scratch(sx, sy, dx, dy, w, h)) {
        return false;
    }
    if (g.window_mode && hiw_window_count() > 0) window_copy(sx, sy, dx, dy, w, h);
    return true;
}

void flush_cpu_upload() {
    if (!g.active || c.upload_count == 0 || !c.cpu_vram) return;
    flush_flat_batch("upload");
    flush_tex_batch("upload");
    hiw_flush_queue();
    UploadRect list[kUploadSlots];
    const int n = c.upload_count;
    std::memcpy(list, c.uploads, sizeof(UploadRect) * n);
    c.upload_count = 0;

    const bool perf = perf_diag_on();
    const uint64_t t0 = perf ? SDL_GetPerformanceCounter() : 0;
    uint64_t convert = 0, pixels = 0;
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = list[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_log(kCohUpload, r.x0, r.y0, r.x1, r.y1);
        mark_cells(r.x0, r.y0, r.x1, r.y1);
        const uint64_t c0 = perf ? SDL_GetPerformanceCounter() : 0;
        vram_to_rgba8(c.cpu_vram, r.x0, r.y0, w, h, g.staging);
        if (perf) convert += SDL_GetPerformanceCounter() - c0;
        glBindTexture(GL_TEXTURE_2D, g.native_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g.staging);
        upload_words(r.x0, r.y0, w, h, c.cpu_vram + size_t(r.y0) * kVramW + r.x0);
        pixels += uint64_t(w) * h;
    }
    const uint64_t t1 = perf ? SDL_GetPerformanceCounter() : 0;

    const int s = g.surface_scale;
    begin_pass(g.hr_fbo, kVramW * s, kVramH * s, g.prog.copy, g.native_tex);
    glUniform1i(g.u.copy_src, 0);
    glUniform1i(g.u.copy_maskset, 0);
    glUniform1i(g.u.copy_div, s);
    glUniform2i(g.u.copy_off, 0, 0);
    glBindVertexArray(g.vao_copy);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_copy);
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = list[i];
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        set_copy_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        draw_mask_passes(g.u.copy_stp);
    }
    end_pass();
    hr_end();
    // Windows of the window mode take the same rectangles when they exist.
    if (g.window_mode && hiw_window_count() > 0) hiw_flush_queue();
    if (perf) {
        const uint64_t t2 = SDL_GetPerformanceCounter();
        ++c.up_flushes;
        c.up_rects += uint64_t(n);
        c.up_pixels += pixels;
        c.up_convert_ticks += convert;
        c.up_tex_ticks += t1 - t0 - convert;
        c.up_draw_ticks += t2 - t1;
    }
}

void pack_flush() {
    if (!g.active || !c.pack.valid || fg_replay_in_progress()) return;
    hiw_flush_queue();
    const RectRec r = c.pack;
    c.pack.valid = 0;
    coh_log(kCohPack, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (c.hd_mode) {
        if (!c.cpu_vram) return;
        if (c.pbo_upload < 0) {
            c.pbo_upload = base_env_on("PSX_GL_PBO_UPLOAD", true);
        }
        const uint16_t* src = c.cpu_vram + size_t(r.y0) * kVramW + r.x0;
        glActiveTexture(GL_TEXTURE0);
        if (c.pbo_upload && !g.unpack_buf) glGenBuffers(1, &g.unpack_buf);
        if (c.pbo_upload && g.unpack_buf) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g.unpack_buf);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(h - 1) * kVramW * 2 + GLsizeiptr(w) * 2, src,
                         GL_STREAM_DRAW);
            upload_words(r.x0, r.y0, w, h, nullptr);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            upload_words(r.x0, r.y0, w, h, src);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    begin_pass(g.vram16_fbo, kVramW, kVramH, g.prog.pack, g.hr_tex);
    glScissor(r.x0, r.y0, w, h);
    glUniform1i(g.u.pack_hr, 0);
    glUniform1i(g.u.pack_scale, g.surface_scale);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    end_pass();
}

void ensure_cpu() {
    if (!g.active || !c.gl_written || rt_on_render_thread()) return;
    if (cpu_authoritative() || psx_netplay_hooks_active()) {
        clear_gl_written();
        return;
    }
    flush_flat_batch("readback");
    flush_tex_batch("readback");
    flush_cpu_upload();
    pack_flush();
    const RectRec r = c.written.valid ? c.written : RectRec{0, 0, kVramW - 1, kVramH - 1, 1};
    if (c.cpu_vram) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram16_fbo);
        glPixelStorei(GL_PACK_ROW_LENGTH, kVramW);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                     c.cpu_vram + size_t(r.y0) * kVramW + r.x0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    clear_gl_written();
    ++c.readbacks;
    coh_log(kCohReadback, r.x0, r.y0, r.x1, r.y1);
}

void depth24_mark_scanout_band() {
    if (rt_on_render_thread() || !gpu_display_is_depth24()) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = info.display_x & (kVramW - 1), y0 = info.display_y & (kVramH - 1);
    // 24-bit pixels are 1.5 VRAM words.
    const int w = std::max(8, (info.width * 3 + 1) >> 1), h = std::max(1, info.height);
    const int x1 = x0 + w - 1 > kVramW - 1 ? kVramW - 1 : x0 + w - 1;
    const int y1 = y0 + h - 1 > kVramH - 1 ? kVramH - 1 : y0 + h - 1;
    rect_add(&c.band, x0, y0, x1, y1);
}

void depth24_display_row(int x, int y, int row, int w, uint32_t* out) {
    ensure_cpu();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    info.display_x = x;
    info.display_y = y;
    info.depth24 = 1;
    for (int i = 0; i < w; ++i) {
        uint8_t r = 0, gr = 0, b = 0;
        if (c.cpu_vram) gpu_display_pixel_rgb_in(c.cpu_vram, &info, uint32_t(i), uint32_t(row), &r, &gr, &b);
        out[i] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(gr) << 8 | b;
    }
}

void depth24_upload_policy() {
    if (!g.active) return;
    const bool is24 = !rt_on_render_thread() && gpu_display_is_depth24();
    if (is24 && !c.depth24) {
        ensure_cpu();
        c.upload_count = 0;
        c.band.valid = 0;
        set_depth24(1);
    } else if (!is24 && c.depth24) {
        set_depth24(0);
        if (c.band.valid) {
            flush_flat_batch("depth24");
            flush_tex_batch("depth24");
            hiw_flush_queue();
            clear_depth24_band();
            mark_gl_write(c.band.x0, c.band.y0, c.band.x1, c.band.y1);
            c.band.valid = 0;
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
}

int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int64_t capacity, int* out_w,
                         int* out_h) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !dst || !g.active || !g.context || x + w > kVramW || y + h > kVramH)
        return 0;
    const int s = g.effective_scale;
    const int ow = w * s, oh = h * s;
    if (capacity < int64_t(ow) * oh || stride % 4 != 0 || stride < ow * 4) return 0;
    flush_flat_batch("read_display");
    flush_tex_batch("read_display");
    flush_cpu_upload();
    GLuint source = g.hr_fbo;
    if (g.window_mode) {
        hiw_flush_queue();
        // No window covers the area until windows exist.
        return 0;
    }
    GLint saved_fb = 0, saved_pbo = 0, saved_len = 0, saved_align = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_fb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * s, y * s, ow, oh, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved_fb));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(saved_pbo));
    glPixelStorei(GL_PACK_ROW_LENGTH, saved_len);
    glPixelStorei(GL_PACK_ALIGNMENT, saved_align);
    for (int row = 0; row < oh; ++row) {
        uint32_t* p = dst + size_t(row) * (stride / 4);
        for (int i = 0; i < ow; ++i) p[i] = shown_argb(p[i], g.accurate) | 0xFF000000u;
    }
    if (out_w) *out_w = ow;
    if (out_h) *out_h = oh;
    return ow * oh;
}

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_flush_cpu_uploads() {
    borrow_if_needed("flush_cpu_uploads");
    flush_flat_batch("flush_cpu_uploads");
    flush_tex_batch("flush_cpu_uploads");
    flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
    borrow_if_needed("restage_vram_after_savestate");
    g_gpu_hd_textures->restage();
    if (!g.active || !c.cpu_vram) return;
    c.upload_count = 0;
    c.band.valid = 0;
    set_depth24(0);
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    if (!rt_on_render_thread() && gpu_display_is_depth24()) {
        set_depth24(1);
        depth24_mark_scanout_band();
    }
    if (c.hd_mode || c.cpu_auth_dual) clear_gl_written();
}

void gl_renderer_set_cpu_auth_dual(int on) {
    borrow_if_needed("set_cpu_auth_dual");
    c.cpu_auth_dual = on != 0;
    if (c.cpu_auth_dual) clear_gl_written();
}

int gl_renderer_cpu_auth_dual() { return c.cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int on) {
    borrow_if_needed("set_hd_texture_mode");
    on = on != 0;
    c.hd_pending = 0;
    if (on && !c.hd_mode && rec_upload_open() && g.active) {
        c.hd_pending = 1;
        return;
    }
    if (on == c.hd_mode) return;
    if (!g.active) {
        c.hd_mode = on;
        fg_request_history_reset();
        clear_gl_written();
        if (on) texture_bank_deselect();
        return;
    }
    flush_flat_batch("hd_texture_mode");
    flush_tex_batch("hd_texture_mode");
    flush_cpu_upload();
    hiw_flush_queue();
    if (on) {
        ensure_cpu();
        c.hd_mode = 1;
        fg_request_history_reset();
        clear_gl_written();
        texture_bank_deselect();
    } else {
        up_add(0, 0, kVramW - 1, kVramH - 1);
        flush_cpu_upload();
        c.hd_mode = 0;
        fg_request_history_reset();
        clear_gl_written();
    }
}

int gl_renderer_capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
    borrow_if_needed("capture_display_hires");
    if (!dst || w < 1 || h < 1 || int64_t(stride) < int64_t(w) * g.effective_scale * 4) return 0;
    depth24_upload_policy();
    if (c.depth24) {
        // A 24-bit picture has no scaled copy: each pixel s x s times.
        const int s = std::max(g.effective_scale, 1);
        std::vector<uint32_t> row(size_t(w) * s);
        for (int j = 0; j < h; ++j) {
            depth24_display_row(x, y, j, w, row.data());
            for (int i = w - 1; i >= 0; --i)
                for (int k = s - 1; k >= 0; --k) row[size_t(i) * s + k] = row[size_t(i)];
            for (int k = 0; k < s; ++k)
                std::memcpy(reinterpret_cast<uint8_t*>(dst) + (size_t(j) * s + k) * size_t(stride), row.data(),
                            row.size() * 4);
        }
        return w * s * h * s;
    }
    if (stride > 0 && stride % 4 == 0 && g.active && !c.depth24) {
        const int n = gl_read_display_argb(x, y, w, h, dst, stride, INT64_MAX, nullptr, nullptr);
        if (n > 0) return n;
    }
    ensure_cpu();
    return sw_render_display_hires(dst, stride, x, y, w, h);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    borrow_if_needed("fbo_peek");
    if (!g.active || !g.context || !dst || !peek_bounds_ok(x, y, w, h)) return 0;
    flush_cpu_upload();
    rect_add(&c.pack, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_log(kCohPeek, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram16_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst) {
    if (!rth_record_mode()) return gl_renderer_fbo_peek(x, y, w, h, dst);
    if (!dst || !peek_bounds_ok(x, y, w, h)) return 0;
    const uint64_t to = uint64_t(reinterpret_cast<uintptr_t>(dst));
    const int32_t words[6] = {x, y, w, h, int32_t(uint32_t(to)), int32_t(uint32_t(to >> 32))};
    // 0 when the ring took no record: the buffer would never be filled.
    return rth_rec_ints(34, 0, 6, words);
}

void gl_renderer_present_probe_reset() {
    borrow_if_needed("present_probe_reset");
    c.probe_skipped = c.probe_presented = c.probe_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* presented, uint64_t* marks, int* redraw_countdown) {
    borrow_if_needed("present_probe_take");
    if (skipped) *skipped = c.probe_skipped, c.probe_skipped = 0;
    if (presented) *presented = c.probe_presented, c.probe_presented = 0;
    if (marks) *marks = c.probe_marks, c.probe_marks = 0;
    if (redraw_countdown) *redraw_countdown = present_redraw_countdown();
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    borrow_if_needed("present_rect_dirty");
    return kxgl::cells_dirty(x, y, w, h);
}

namespace kxgl {

int cells_dirty(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !g.active) return 0;
    int x0 = x, y0 = y, x1 = int(std::min<int64_t>(int64_t(x) + w - 1, kVramW - 1)),
        y1 = int(std::min<int64_t>(int64_t(y) + h - 1, kVramH - 1));
    if (!clamp_to_vram(&x0, &y0, &x1, &y1)) return 0;
    const uint64_t bits = cell_bits(x0, x1);
    for (int row = y0 >> 4; row <= y1 >> 4; ++row)
        if (c.cells[row] & bits) return 1;
    return 0;
}

void present_dirty_rect(int x0, int y0, int x1, int y1, int set) {
    if (set) {
        mark_cells(x0, y0, x1, y1);
        return;
    }
    if (!clamp_to_vram(&x0, &y0, &x1, &y1)) return;
    const uint64_t bits = ~cell_bits(x0, x1);
    for (int row = y0 >> 4; row <= y1 >> 4; ++row) c.cells[row] &= bits;
}

}  // namespace kxgl
