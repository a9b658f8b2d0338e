// The end of every present: the host's on-screen images over the picture,
// present screenshots (single and burst), the held-image copy of the window,
// the swap with its blocked-vsync guard and the swap-gap histogram. Runs on
// the thread that holds the GL context; the histogram and the screenshot
// result are read from other threads.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/png_write.h"
#include "core/present_overlays.h"
#include "core/state_services.h"
#include "core/present_stats.h"
#include "exec/abi/psx_video_telemetry.h"
#include "render/gl/gl_backend.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

namespace kxgl {

namespace {

constexpr int kShotPathSize = 512;
constexpr int kMaxBurst = 240;
constexpr int kBlockedSwapsBeforeOff = 3;
constexpr uint64_t kBlockedSwapMs = 250;

std::atomic<uint64_t> s_gap_ms[64];
uint64_t s_last_swap_ticks = 0;
int s_timing = -1;  // PSX_PRESENT_TIMING, read once

int s_burst_capacity = -1;  // PSX_PRESENT_SHOT_BURST, read once
int s_shot_generated = -1;  // PSX_PRESENT_SHOT_GENERATED, read once
struct Burst {
    std::vector<std::vector<uint8_t>> slots;
    std::vector<char> tags;
    std::vector<uint64_t> frames;
    char base[kShotPathSize];
    int w, h;
    int filled;
    bool active;
};
Burst s_burst{};

SwapHook s_swap_hook = nullptr;
// The driver's swap-interval setter; tests put their own here.
bool (*s_set_interval)(int) = SDL_GL_SetSwapInterval;
std::atomic<uint64_t> s_swaps{0};
// The render thread's swaps: their summed time and a moving average, which
// frame generation counts into its budget from other threads.
std::atomic<uint64_t> s_rt_swap_ns{0};
std::atomic<double> s_rt_swap_avg{0.0};
std::atomic<int> s_rt_swap_have{0};

bool timing_on() {
    if (s_timing < 0) {
        s_timing = base_env_on("PSX_PRESENT_TIMING");
    }
    return s_timing == 1;
}

int burst_capacity() {
    if (s_burst_capacity < 0) {
        s_burst_capacity = int(base_env_int("PSX_PRESENT_SHOT_BURST", 0, kMaxBurst).value_or(0));
    }
    return s_burst_capacity;
}

// A single screenshot waits for a generated frame when asked to.
bool shot_waits_for_generated() {
    if (s_shot_generated < 0) {
        s_shot_generated = base_env_on("PSX_PRESENT_SHOT_GENERATED");
    }
    return s_shot_generated == 1 && !fg_presenting_generated();
}

// The window as RGB rows, top row first.
bool read_window_rgb(int W, int H, std::vector<uint8_t>* out) {
    const size_t row = size_t(W) * 3;
    try {
        out->resize(row * size_t(H));
    } catch (...) {
        return false;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, out->data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<uint8_t> tmp(row);
    for (int y = 0; y < H / 2; ++y) {
        uint8_t* a = out->data() + size_t(y) * row;
        uint8_t* b = out->data() + size_t(H - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return true;
}

void burst_free() {
    s_burst.slots.clear();
    s_burst.slots.shrink_to_fit();
    s_burst.tags.clear();
    s_burst.frames.clear();
    s_burst.filled = 0;
    s_burst.active = false;
}

// Writes every captured slot; 1 only when the burst was whole and every file
// was written.
int burst_write(bool whole) {
    int ok = whole ? 1 : 0;
    for (int i = 0; i < s_burst.filled; ++i) {
        char name[kShotPathSize + 64];
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst.base, i, s_burst.tags[size_t(i)],
                      static_cast<unsigned long long>(s_burst.frames[size_t(i)]));
        if (!png_write_file(name, s_burst.slots[size_t(i)].data(), s_burst.w, s_burst.h)) ok = 0;
    }
    burst_free();
    return ok;
}

bool burst_capture(int W, int H) {
    const size_t i = size_t(s_burst.filled);
    if (!read_window_rgb(W, H, &s_burst.slots[i])) return false;
    s_burst.tags[i] = fg_presenting_generated() ? 'g' : 'r';
    s_burst.frames[i] = s_swaps.load(std::memory_order_relaxed);
    ++s_burst.filled;
    return true;
}

void present_screenshots(int W, int H) {
    const int n = burst_capacity();
    if (s_burst.active) {
        if (W != s_burst.w || H != s_burst.h) {
            g_present_host->shot_done(burst_write(false));
            return;
        }
        if (!burst_capture(W, H)) {
            g_present_host->shot_done(burst_write(false));
            return;
        }
        if (s_burst.filled == n) g_present_host->shot_done(burst_write(true));
        return;
    }
    char path[kShotPathSize];
    if (W <= 0 || H <= 0 || (n == 0 && shot_waits_for_generated()) || !g_present_host->shot_take(path, sizeof path)) return;
    if (n > 0) {
        try {
            s_burst.slots.assign(size_t(n), {});
            s_burst.tags.assign(size_t(n), 'r');
            s_burst.frames.assign(size_t(n), 0);
        } catch (...) {
            burst_free();
            g_present_host->shot_done(0);
            return;
        }
        std::snprintf(s_burst.base, sizeof s_burst.base, "%s", path);
        s_burst.w = W;
        s_burst.h = H;
        s_burst.filled = 0;
        s_burst.active = true;
        if (!burst_capture(W, H)) {
            g_present_host->shot_done(burst_write(false));
            return;
        }
        if (s_burst.filled == n) g_present_host->shot_done(burst_write(true));
        return;
    }
    std::vector<uint8_t> rgb;
    const int ok = read_window_rgb(W, H, &rgb) ? png_write_file(path, rgb.data(), W, H) : 0;
    g_present_host->shot_done(ok);
}

}  // namespace

PresentOverlays s_present_overlays;

namespace {

// Overlay image i in present-record order; from the record being executed
// while one is installed, else from its source.
int overlay_image(int i, uint32_t** px, int* w, int* h) {
    const PresentOverlays& o = s_present_overlays;
    if (o.installed) {
        *px = const_cast<uint32_t*>(o.pixels[i]);
        *w = o.width[i], *h = o.height[i];
        return o.pixels[i] ? 1 : 0;
    }
    switch (i) {
    case 0: return g_present_host->osd_image(px, w, h);
    case 1: return g_present_host->osd_volume_image(px, w, h);
    case 2: return g_psx_state_hooks->rewind_overlay_image(px, w, h);
    case 3: return g_present_host->menu_overlay_image(px, w, h);
    default: return g_present_host->osd_rec_image(px, w, h);
    }
}

void draw_host_images(int W, int H) {
    int o = 1, m = 8;
    osd_scale_margin(H, &o, &m);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (overlay_image(0, &px, &w, &h) && px) gl_draw_osd_image(px, w, h, o * w, o * h, m, m, W, H);
    if (overlay_image(1, &px, &w, &h) && px) {
        const int y = o * h < H ? (H - o * h) / 2 : m;
        gl_draw_osd_image(px, w, h, o * w, o * h, osd_right_x(W, m, o * w), y, W, H);
    }
    if (overlay_image(2, &px, &w, &h) && px) {
        const int F = int64_t(H) * h < 3840 ? h : int(int64_t(H) * h / 480);
        const float s =
            s_present_overlays.installed ? s_present_overlays.rewind_slide : g_psx_state_hooks->rewind_slide();
        const int y = H - int(std::trunc(s * float(F) + 0.5f));
        gl_draw_osd_image(px, w, h, W, F, 0, y, W, H);
    }
    if (overlay_image(3, &px, &w, &h) && px) gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
    if (overlay_image(4, &px, &w, &h) && px)
        gl_draw_osd_image(px, w, h, o * w, o * h, osd_right_x(W, m, o * w), m, W, H);
    g_present_host->hud_draw(W, H);
    g_present_host->overlay_draw(W, H);
}

}  // namespace

void osd_scale_margin(int H, int* scale, int* margin) {
    *scale = std::clamp(H / 480, 1, 8);
    *margin = 8 * *scale;
}

int osd_right_x(int W, int margin, int w) { return margin + w < W ? W - margin - w : margin; }

void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int out_w, int out_h, int x, int y, int W, int H) {
    if (!pixels || w <= 0 || h <= 0 || out_w <= 0 || out_h <= 0 || W <= 0 || H <= 0 || !g.prog.present) return;
    // Squeezed into what is left of the window, never cropped.
    if (x + out_w > W) out_w = W - x;
    if (y + out_h > H) out_h = H - y;
    if (out_w <= 0 || out_h <= 0) return;
    if (!ps.osd_tex) ps.osd_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, ps.osd_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w != ps.osd_w || h != ps.osd_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        ps.osd_w = w;
        ps.osd_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    PresentDraw d{};
    d.tex = ps.osd_tex;
    d.vp_x = x;
    d.vp_y = H - y - out_h;
    d.vp_w = out_w;
    d.vp_h = out_h;
    d.uv[2] = d.uv[3] = 1.0f;
    d.gamma = 1.0f;
    present_draw(d);
}

bool hold_ensure_tex(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (ps.hold_tex && ps.hold_w == w && ps.hold_h == h) return ps.hold_fbo != 0;
    if (!ps.hold_tex) ps.hold_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    else {
        glBindTexture(GL_TEXTURE_2D, ps.hold_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ps.hold_w = w;
    ps.hold_h = h;
    if (!ps.hold_fbo && !make_fbo(&ps.hold_fbo, ps.hold_tex, 0)) ps.hold_fbo = 0;
    return ps.hold_fbo != 0;
}

void hold_capture_drawable() {
    int W = 0, H = 0;
    if (!g.active || !window_size(&W, &H)) return;
    if (!hold_ensure_tex(W, H)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ps.hold_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ps.held = HeldImage{kHeldWindowCopy, ps.hold_tex, W, H, 0, 0};
}

void gl_window_swap() {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    if (s_swap_hook) {
        int W = 0, H = 0;
        window_size(&W, &H);
        s_swap_hook(W, H);
    }
    const bool ok = SDL_GL_SwapWindow(g.window);
    const uint64_t t1 = SDL_GetPerformanceCounter();
    g_present_host->telemetry_present(ok ? 1 : 0);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (g.swap_interval != 0 && !g_present_vsync_disabled && freq &&
        (t1 - t0) * 1000 / freq > kBlockedSwapMs) {
        if (present_stats_note_slow() >= kBlockedSwapsBeforeOff && s_set_interval(0)) {
            g.swap_interval = 0;
            present_stats_set_vsync_disabled(1);
            std::fprintf(stderr, "kestrix: OpenGL swap blocked repeatedly; disabled driver vsync\n");
        }
    }
    if (timing_on()) {
        if (s_last_swap_ticks && freq) swap_gap_note_ms(double(t1 - s_last_swap_ticks) * 1000.0 / double(freq));
        s_last_swap_ticks = t1;
    }
}

uint64_t gl_swap_count() { return s_swaps.load(std::memory_order_relaxed); }

void swap_time_note(uint64_t ns) {
    constexpr auto rel = std::memory_order_relaxed;
    s_rt_swap_ns.fetch_add(ns, rel);
    const double sample = double(ns) * 1e-9;
    const double avg = s_rt_swap_have.load(rel) ? 0.9 * s_rt_swap_avg.load(rel) + 0.1 * sample : sample;
    s_rt_swap_avg.store(avg, rel);
    s_rt_swap_have.store(1, rel);
}

uint64_t swap_time_total_ns() { return s_rt_swap_ns.load(std::memory_order_relaxed); }

double swap_time_avg_s() { return s_rt_swap_avg.load(std::memory_order_relaxed); }

void gl_swap_now() {
    s_swaps.fetch_add(1, std::memory_order_relaxed);
    const bool timed = rt_on_render_thread();
    const bool dyn = dyn_wanted() != 0;
    const uint64_t t0 = timed || dyn ? host_now_ns_rthf() : 0;
    if (!present_thread_submit()) gl_window_swap();
    if (!timed && !dyn) return;
    const uint64_t ns = host_now_ns_rthf() - t0;
    if (timed) swap_time_note(ns);
    // Dynamic resolution takes swap time out of the frame it measures.
    if (dyn) {
        dyn_ledger_add(3, ns);
        dyn_ledger_add(5, 1);
    }
}

void gl_swap_with_osd() {
    int W = 0, H = 0;
    const bool have = window_size(&W, &H);
    if (g.prog.present && g.active && have) draw_host_images(W, H);
    if (!rt_on_render_thread()) g_present_host->osd_present_done();
    present_screenshots(W, H);
    if (fg_defers_real_frame()) return;
    gl_swap_now();
}

uint64_t host_now_ns_rthf() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    const uint64_t t = SDL_GetPerformanceCounter();
    return f ? uint64_t(double(t) * 1e9 / double(f)) : 0;
}

void swap_gap_note_ms(double ms) {
    const int k = ms >= 63.0 ? 63 : std::max(0, int(ms));
    s_gap_ms[k].fetch_add(1, std::memory_order_relaxed);
}

uint64_t swap_gap_bucket(int k) {
    return k >= 0 && k < 64 ? s_gap_ms[k].load(std::memory_order_relaxed) : 0;
}

void set_swap_hook(SwapHook hook) { s_swap_hook = hook; }

void set_swap_interval_setter_for_test(bool (*setter)(int)) {
    s_set_interval = setter ? setter : SDL_GL_SetSwapInterval;
}

void swap_state_reset() {
    for (auto& b : s_gap_ms) b.store(0, std::memory_order_relaxed);
    s_last_swap_ticks = 0;
    s_rt_swap_ns.store(0), s_rt_swap_avg.store(0.0), s_rt_swap_have.store(0);
    s_timing = -1;
    s_burst_capacity = -1;
    s_shot_generated = -1;
    burst_free();
}

void present_release_swap_resources() {
    if (ps.osd_tex) glDeleteTextures(1, &ps.osd_tex);
    if (ps.hold_fbo) glDeleteFramebuffers(1, &ps.hold_fbo);
    if (ps.hold_tex) glDeleteTextures(1, &ps.hold_tex);
    ps.osd_tex = ps.hold_fbo = ps.hold_tex = 0;
    ps.osd_w = ps.osd_h = ps.hold_w = ps.hold_h = 0;
    ps.held = HeldImage{};
    burst_free();
}

}  // namespace kxgl

int gl_renderer_swap_timing_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int at = std::snprintf(buf, size_t(size), "\"measured\":%d,\"gap_ms\":[", kxgl::timing_on() ? 1 : 0);
    for (int k = 0; k < 64 && at < size; ++k)
        at += std::snprintf(buf + at, size_t(size - at), k ? ",%llu" : "%llu",
                            (unsigned long long)kxgl::swap_gap_bucket(k));
    if (at < size) at += std::snprintf(buf + at, size_t(size - at), "]");
    return at;
}
