// The present of each guest frame: the VRAM display area, the native-wide
// surface, a CPU-composed image or a black window; the skip of an unchanged
// display, the held image for re-presentation and the invalidation after
// state loads. Runs on the thread that holds the GL context (the render
// thread records presents instead).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/frame_counter.h"
#include "core/gpu_services.h"
#include "core/gpu_timeline.h"
#include "core/present_overlays.h"
#include "gpu/gpu.h"
#include "render/gl/gl_backend.h"
#include "render/gl/present/fmv_hd.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

PresentState ps;

namespace {

constexpr int kForcedPresents = 8;
constexpr int kRecordVram = 31, kRecordWide = 32;
constexpr uint8_t kSubVram = 2, kSubWide = 1, kSubHoldLast = 4;

// The render thread's recording; tests put their own here.
int (*s_record_mode)() = rth_record_mode;
bool (*s_record)(int, int, const int32_t*) = rth_record_present;

int32_t xy_note(int x, int y) { return int32_t(uint32_t(x) | (uint32_t(y) << 16)); }

}  // namespace

void count_present() {
    ++ps.presents;
    ++c.probe_presented;
}

void end_present(int kind) {
    ps.force_count = std::max(ps.force_count - 1, 0);
    ps.last_kind = kind;
}

// Held image, latency marks, overlays and swap: the tail of a drawn present.
void finish_drawn() {
    hold_capture_drawable();
    g_present_host->latency_mark(2);
    gl_swap_with_osd();
    g_present_host->latency_mark(3);
    count_present();
}

namespace {

// An unchanged display is still presented while on-screen images show or
// while pacing or blending owns the present cadence.
bool host_needs_present() {
    return g_present_host->osd_needs_present() || g_present_host->vsync_owns_cadence() || gl_renderer_interpolation_owns_cadence();
}

void bookkeep_rect(int kind, int x, int y, int w, int h, int dirty_x1, bool drawn) {
    present_dirty_rect(x, y, std::min(dirty_x1, kVramW - 1), std::min(y + h - 1, kVramH - 1), 0);
    end_present(kind);
    ps.last_rect[0] = x, ps.last_rect[1] = y, ps.last_rect[2] = w, ps.last_rect[3] = h;
    if (drawn) coh_log(kCohPresent, x, y, x + w - 1, y + h - 1);
}

void dyn_step() {
    if (!dyn_change_pending()) return;
    dyn_apply_pending();
}

// The VRAM present once GL is up and the call is not recorded.
void present_vram_now(int x, int y, int w, int h, int smooth, int fit43) {
    flush_flat_batch("present");
    flush_tex_batch("present");
    flush_cpu_upload();
    if (pair_present_pending()) {
        pair_present();
        return;
    }
    const bool same = ps.force_count == 0 && ps.last_kind == kPresentVram && ps.last_rect[0] == x &&
                      ps.last_rect[1] == y && ps.last_rect[2] == w && ps.last_rect[3] == h;
    if (same && !cells_dirty(x, y, w, h) && !host_needs_present()) {
        ++ps.skipped;
        ++c.probe_skipped;
        gpu_timeline_note(kNotePresentSkip, kSubVram, xy_note(x, y));
        gl_perf_present_enter();
        gl_perf_present_exit(0);
        return;
    }
    gl_perf_present_enter();
    int W = 0, H = 0;
    if (!window_size(&W, &H)) {
        gl_perf_present_exit(0);
        return;
    }
    PictureRect pic = fit_picture(W, H, fit43);

    GLuint tex = g.hr_tex, fbo = g.hr_fbo;
    int sx = x, scale = g.surface_scale;
    float tw = float(kVramW);
    if (g.window_mode) {
        const int t = hiw_ensure(x, x + w);
        HiwTile tiles[kHiwMaxTiles];
        const int n = t >= 0 ? hiw_tiles(tiles) : 0;
        for (int i = 0; i < n; ++i) {
            if (tiles[i].index != t) continue;
            tex = tiles[i].tex;
            fbo = tiles[i].fbo;
            sx = x - tiles[i].start;
            tw = float(tiles[i].end - tiles[i].start);
            scale = g.effective_scale;
        }
        // Without a tile the full surface shows at its own scale and blending
        // does not take the frame.
        if (tex == g.hr_tex) fbo = 0;
    }
    bind_window_for_picture(W, H, !covers_window(pic, W, H));
    const bool dirty = cells_dirty(x, y, w, h) != 0;
    const int rect[4] = {x, y, w, h};
    if (interp_capture(fbo, sx, y, w, h, smooth, fit43, 0, rect, dirty)) {
        hold_publish_interpolated();
        interp_present_source_interval();
        gl_perf_present_exit(0);
        bookkeep_rect(kPresentVram, x, y, w, h, x + w - 1, false);
        return;
    }
    present_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
    present_target_quad(tex, float(sx), float(y), float(w), float(h), smooth, pic.x, pic.y, tw, float(kVramH), pic.w,
                        pic.h, kRowsVramOrder | kGammaOn, scale);
    postfx_note_source(fbo ? fbo : g.hr_fbo, tex, sx, y, w, h, tw, float(kVramH));
    pres_record(kPresentVram, x, y, w, h, pic.x, pic.y, pic.w, pic.h);
    gpu_timeline_note(kNotePresent, kSubVram, xy_note(x, y));
    finish_drawn();
    gl_perf_present_exit(0);
    bookkeep_rect(kPresentVram, x, y, w, h, x + w - 1, true);
}

bool present_wide_now(int surface, int x, int y, int h, int smooth) {
    WideSurface ws{};
    if (!wide_surface_get(surface, &ws) || ws.width <= 0) return false;
    flush_flat_batch("present_wide");
    flush_tex_batch("present_wide");
    flush_cpu_upload();
    hiw_flush_queue();
    if (pair_present_pending()) {
        pair_present();
        return true;
    }
    const bool same = ps.force_count == 0 && ps.last_kind == kPresentWide && ps.last_rect[0] == x &&
                      ps.last_rect[1] == y && ps.last_rect[2] == ws.width && ps.last_rect[3] == h;
    if (same && !cells_dirty(0, y, kVramW, h) && !host_needs_present()) {
        ++ps.skipped;
        ++c.probe_skipped;
        gpu_timeline_note(kNotePresentSkip, kSubWide, xy_note(x, y));
        gl_perf_present_enter();
        gl_perf_present_exit(1);
        return true;
    }
    gl_perf_present_enter();
    int W = 0, H = 0;
    if (!window_size(&W, &H)) {
        gl_perf_present_exit(1);
        return true;
    }
    const PictureRect pic = fit_picture(W, H, 0);
    wide_blit_center(surface, x);
    bind_window_for_picture(W, H, !covers_window(pic, W, H));
    const bool dirty = cells_dirty(0, y, kVramW, h) != 0;
    const int rect[4] = {x, y, ws.width, h};
    if (interp_capture(ws.fbo, 0, y, ws.width, h, smooth, 0, 1, rect, dirty)) {
        hold_publish_interpolated();
        interp_present_source_interval();
        gl_perf_present_exit(1);
        bookkeep_rect(kPresentWide, x, y, ws.width, h, kVramW - 1, false);
        return true;
    }
    const float r = ws.level > g.effective_scale && g.effective_scale > 0 ? float(ws.level) / g.effective_scale : 1.0f;
    present_bezel(W, H, pic.x, pic.y, pic.w, pic.h);
    present_target_quad(ws.tex, 0.0f, float(y), float(ws.width), float(h), smooth, pic.x, pic.y, r * ws.width,
                        r * kVramH, pic.w, pic.h, kRowsVramOrder | kGammaOn, g.effective_scale);
    postfx_note_source(ws.fbo, ws.tex, 0, y, ws.width, h, r * ws.width, r * kVramH);
    // The 4:3 centre was copied from the VRAM surface: its mask and depth
    // are read there.
    if (wide_fast_on() && !wide_blit_blocked() && 2 * ws.margin < ws.width)
        postfx_note_center(g.hr_fbo, g.hr_tex, x, y, ws.width - 2 * ws.margin, h, ws.margin, ws.width,
                           float(kVramW), float(kVramH));
    pres_record(kPresentWide, x, y, ws.width, h, pic.x, pic.y, pic.w, pic.h);
    gpu_timeline_note(kNotePresent, kSubWide, xy_note(x, y));
    finish_drawn();
    gl_perf_present_exit(1);
    // The whole wide width is what the coherency entry covers.
    bookkeep_rect(kPresentWide, x, y, ws.width, h, kVramW - 1, false);
    coh_log(kCohPresent, 0, y, ws.width - 1, y + h - 1);
    return true;
}

// Uploads the CPU image (BGRA rows, top row first) to its texture.
void upload_cpu_image(const uint32_t* pixels, int w, int h) {
    glBindTexture(GL_TEXTURE_2D, g.present_src_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != ps.cpu_tex_w || h != ps.cpu_tex_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        ps.cpu_tex_w = w;
        ps.cpu_tex_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The HD movie frame in place of a 24-bit CPU image.
GLuint s_hd_tex = 0;
int s_hd_w = 0, s_hd_h = 0;
uint64_t s_hd_generation = ~uint64_t(0);

void present_hd_frame(const FmvHdFrame& f, int W, int H) {
    bind_window_for_picture(W, H, true);
    const PictureRect pic = fit_aspect(W, H, f.w, f.h);
    if (!s_hd_tex) s_hd_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, s_hd_tex);
    if (f.w != s_hd_w || f.h != s_hd_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, f.w, f.h, 0, GL_BGRA, GL_UNSIGNED_BYTE, f.pixels);
        s_hd_w = f.w, s_hd_h = f.h;
        s_hd_generation = f.generation;
    } else if (f.generation != s_hd_generation) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.w, f.h, GL_BGRA, GL_UNSIGNED_BYTE, f.pixels);
        s_hd_generation = f.generation;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    PresentDraw d{};
    d.tex = s_hd_tex;
    d.linear = 1;
    d.vp_x = pic.x, d.vp_y = pic.y, d.vp_w = pic.w, d.vp_h = pic.h;
    d.uv[0] = 0.5f / f.w, d.uv[2] = 1.0f - 0.5f / f.w;
    d.uv[1] = 0.5f / f.h, d.uv[3] = 1.0f - 0.5f / f.h;
    d.gamma = ps.pic.gamma;
    if (ps.pic.scanlines && f.h > 0) {
        d.scanline = 1;
        d.scanline_strength = ps.pic.scanline_strength;
        d.scanline_lines = float(f.h);
        d.scanline_scale = float(pic.h) / float(f.h);
    }
    present_draw(d);
    pres_record(kPresentCpu, 0, 0, f.w, f.h, pic.x, pic.y, pic.w, pic.h);
    finish_drawn();
    end_present(kPresentCpu);
}

}  // namespace

PictureRect cpu_image_rect(int W, int H, int w, int h, int fit43, int visible_w) {
    PictureRect r = fit_picture(W, H, fit43);
    if (h >= 1 && h <= 191) {
        const int fitted = r.h;
        r.h = std::max(1, int(int64_t(h) * fitted / 240));
        r.y += (fitted - r.h) / 2;
    }
    if (visible_w >= 1 && visible_w < w) r.w = std::max(1, int(int64_t(visible_w) * r.w / w));
    return r;
}

int present_redraw_countdown() { return ps.force_count; }

void present_set_recorder_for_test(int (*mode)(), bool (*record)(int, int, const int32_t*)) {
    s_record_mode = mode ? mode : rth_record_mode;
    s_record = record ? record : rth_record_present;
}

void present_release_resources() {
    present_release_swap_resources();
    pfx_context_lost(1);
    gl_perf_reset();
    gpu_fmv_hd_shutdown();
    dyn_release();
    fg_release();
    interp_release();
    pair_present_release();
    if (ps.bezel_tex) glDeleteTextures(1, &ps.bezel_tex);
    if (s_hd_tex) glDeleteTextures(1, &s_hd_tex);
    ps.bezel_tex = s_hd_tex = 0;
    s_hd_w = s_hd_h = 0;
    s_hd_generation = ~uint64_t(0);
    ps.cpu_tex_w = ps.cpu_tex_h = 0;
    ps.force_count = 0;
    ps.last_kind = -1;
}

}  // namespace kxgl

using namespace kxgl;

namespace {
std::vector<uint32_t> s_depth24_picture;  // reused between presents
}  // namespace

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int fit43) {
    // A 24-bit display holds bytes, not 15-bit colours: it goes up as the
    // picture they make.
    if (g.active && !rt_on_render_thread() && gpu_display_is_depth24() && w > 0 && h > 0 && w <= kVramW &&
        h <= kVramH) {
        s_depth24_picture.resize(size_t(w) * h);
        for (int j = 0; j < h; ++j) depth24_display_row(x, y, j, w, s_depth24_picture.data() + size_t(j) * w);
        gl_renderer_present(s_depth24_picture.data(), w, h, smooth, fit43, 0, 0, 0, 0, 0, 0, 0, 0);
        return;
    }
    gpu_fmv_hd_reset_tracking();
    if (!rt_on_render_thread()) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        ps.view_rect[0] = x - int(info.display_x);
        ps.view_rect[1] = y - int(info.display_y);
        ps.view_rect[2] = w, ps.view_rect[3] = h;
    }
    if (s_record_mode()) {
        const int32_t v[6] = {x, y, w, h, smooth ? 1 : 0, fit43 ? 1 : 0};
        if (s_record(kRecordVram, 6, v)) return;
        rt_borrow("present_oversize");
    }
    if (g.active) present_vram_now(x, y, w, h, smooth, fit43);
    pgxp_depth_mark_stale(4);
    dyn_step();
}

int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth) {
    const int surface = g.active ? wide_surface_for_x(x) : -1;
    if (surface < 0) return 0;
    if (s_record_mode()) {
        const int32_t v[4] = {x, y, h, smooth ? 1 : 0};
        if (s_record(kRecordWide, 4, v)) return 1;
        rt_borrow("present_oversize");
    }
    const bool shown = present_wide_now(surface, x, y, h, smooth);
    dyn_step();
    return shown ? 1 : 0;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int fit43, int visible_w, uint64_t cycle,
                         uint64_t frame, uint64_t snapshot_loads, uint64_t stream_generation,
                         uint32_t stream_start_lba, uint32_t delivered_lba, uint32_t mdec_decodes) {
    borrow_if_needed("present");
    interp_reset();
    int W = 0, H = 0;
    if (!g.active || !pixels || w <= 0 || h <= 0 || !window_size(&W, &H)) return;
    const int is24 = ps.pic.next_is24;
    if (is24) {
        const FmvHdQuery q{cycle,         frame, snapshot_loads, stream_generation, int32_t(stream_start_lba),
                           int32_t(delivered_lba), mdec_decodes};
        FmvHdFrame f{};
        if (gpu_fmv_hd_lookup(pixels, w, h, visible_w, &q, &f) && f.pixels && f.w > 0 && f.h > 0) {
            present_hd_frame(f, W, H);
            return;
        }
    } else {
        gpu_fmv_hd_reset_tracking();
    }
    bind_window_for_picture(W, H, true);
    const PictureRect pic = cpu_image_rect(W, H, w, h, fit43, visible_w);
    const int f = ps.pic.fmv_filter;
    PresentDraw d{};
    d.tex = g.present_src_tex;
    d.linear = smooth && f != 0;
    d.sharp = !smooth || f < 2 ? 0 : f - 1;
    if (d.sharp) {
        d.tex_size[0] = float(w), d.tex_size[1] = float(h);
        d.sharp_scale[0] = float(pic.w) / float(w);
        d.sharp_scale[1] = float(pic.h) / float(h);
    }
    upload_cpu_image(pixels, w, h);
    const int shown_w = visible_w >= 1 && visible_w < w ? visible_w : w;
    d.vp_x = pic.x, d.vp_y = pic.y, d.vp_w = pic.w, d.vp_h = pic.h;
    d.uv[0] = 0.5f / float(w);
    d.uv[2] = (float(shown_w) - 0.5f) / float(w);
    d.uv[1] = 0.5f / float(h);
    d.uv[3] = 1.0f - 0.5f / float(h);
    d.gamma = ps.pic.gamma;
    if (ps.pic.scanlines && pic.h > 0 && h > 0) {
        d.scanline = 1;
        d.scanline_strength = ps.pic.scanline_strength;
        d.scanline_lines = float(h);
        d.scanline_scale = float(pic.h) / float(h);
    }
    if (ps.pic.fmv_chroma && is24) {
        d.chroma = 1;
        ++ps.chroma_frames;
    }
    present_draw(d);
    pres_record(kPresentCpu, 0, 0, w, h, pic.x, pic.y, pic.w, pic.h);
    finish_drawn();
    end_present(kPresentCpu);
}

void gl_renderer_present_blank() {
    borrow_if_needed("present_blank");
    interp_reset();
    int W = 0, H = 0;
    if (!g.active || !window_size(&W, &H)) return;
    bind_window_for_picture(W, H, true);
    pres_record(kPresentBlank, 0, 0, 0, 0, 0, 0, W, H);
    finish_drawn();
    end_present(kPresentBlank);
}

int gl_renderer_present_hold_last() {
    borrow_if_needed("present_hold_last");
    int W = 0, H = 0;
    const HeldImage held = ps.held;
    if (!g.active || !g.context || !window_size(&W, &H) || held.mode == kHeldNone || !held.tex) return 0;
    bind_window_for_picture(W, H, true);
    if (held.mode == kHeldWindowCopy) {
        PictureRect pic = fit_aspect(W, H, held.w, held.h);
        if (int64_t(held.w) * H == int64_t(held.h) * W) pic = PictureRect{0, 0, W, H};
        present_target_quad(held.tex, 0, 0, float(held.w), float(held.h), 0, pic.x, pic.y, float(held.w),
                            float(held.h), pic.w, pic.h, kRowsBottomUp, 1);
    } else {
        PictureRect pic = fit_picture(W, H, held.fit43);
        present_target_quad(held.tex, 0, 0, float(held.w), float(held.h), held.smooth, pic.x, pic.y, float(held.w),
                            float(held.h), pic.w, pic.h, kRowsVramOrder | kGammaOn, 1);
        local_view_draw(&pic.x, &pic.y, &pic.w, &pic.h);
        hold_capture_drawable();
    }
    gpu_timeline_note(kNotePresent, kSubHoldLast, 0);
    g_present_host->latency_mark(2);
    gl_swap_with_osd();
    g_present_host->latency_mark(3);
    count_present();
    return 1;
}

void gl_renderer_sync_cpu() {
    borrow_if_needed("sync_cpu");
    ensure_cpu();
}

void gl_renderer_invalidate_present() {
    borrow_if_needed("invalidate_present");
    mark_all_cells();
    ps.last_kind = -1;
    ps.force_count = kForcedPresents;
    ps.held = HeldImage{};
    interp_reset();
}

void gl_renderer_set_present_thread(int enable, int slots) {
    ps.thread_wanted = enable != 0;
    ps.thread_slots = slots < 3 ? 2 : slots > 4 ? 4 : slots;
}

int gl_renderer_present_thread_active() { return present_thread_active(); }

