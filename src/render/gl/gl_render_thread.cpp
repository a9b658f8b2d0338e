// The OpenGL renderer on its render thread: start and stop, the borrow that
// lends the context back to the emulation thread, the shadow VRAM the render
// thread draws into, the per-frame boundary and the report.
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/netplay_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/hd_textures.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_queue.h"
#include "render/sw/sw_raster.h"

namespace kxgl {

namespace {

constexpr size_t kVramBytes = size_t(kVramW) * kVramH * 2;
constexpr uint64_t kRingBytes = uint64_t(32) << 20;

struct RenderThread {
    uint16_t* main_vram;
    uint16_t* shadow;
    int max_frames;
    uint64_t presents_stale;
};
RenderThread rt;

void use_vram(uint16_t* v) {
    c.cpu_vram = v;
    sw_renderer_rebind_vram(v);
    g_gpu_hd_textures->set_vram(v);
}

}  // namespace

int rth_eligible() {
    if (!g.active || !g.context) return 0;
    if (c.cpu_auth_dual || c.depth24) return 0;
    if (c.hd_mode && rec_upload_open()) return 0;
    if (gpu_display_is_depth24()) return 0;
    if (gl_renderer_interpolation_owns_cadence() || render_pass_in_transaction()) return 0;
    if (psx_netplay_hooks_active()) return 0;
    return gr_backend() == 1 ? 1 : 0;
}

void rth_count_stale_present() { ++rt.presents_stale; }

void rth_shadow_to_main() {
    if (rt.shadow && rt.main_vram) std::memcpy(rt.main_vram, rt.shadow, kVramBytes);
}

void rth_overlays_install(const uint8_t* payload) {
    PresentHead head;
    std::memcpy(&head, payload, sizeof head);
    PresentOverlays& o = s_present_overlays;
    o = PresentOverlays{};
    o.osd_needs_present = head.osd_needs_present;
    o.rewind_slide = head.rewind_slide;
    const uint8_t* px = payload + sizeof head;
    for (int i = 0; i < kPresentImages; ++i) {
        if (!(head.image_flags & (1u << i))) continue;
        o.pixels[i] = reinterpret_cast<const uint32_t*>(px);
        o.width[i] = head.width[i], o.height[i] = head.height[i];
        px += size_t(head.width[i]) * size_t(head.height[i]) * 4;
    }
    o.installed = 1;
}

void rth_present_payload(int op, const uint8_t* payload) {
    rth_overlays_install(payload);
    PresentHead head;
    std::memcpy(&head, payload, sizeof head);
    const int32_t* v = head.values;
    if (op == 31)
        gl_renderer_present_vram(v[0], v[1], v[2], v[3], v[4], v[5]);
    else
        gl_renderer_present_wide_fbo(v[0], v[1], v[2], v[3]);
    s_present_overlays.installed = 0;
}

void gl_rth_ctx(void*, int make_current) {
    if (make_current) {
        SDL_GL_MakeCurrent(g.window, g.context);
        return;
    }
    if (rt_on_render_thread()) {
        rth_fg_context_given_up();
        rth_measure_void();
    }
    glFlush();
    SDL_GL_MakeCurrent(g.window, nullptr);
}

void gl_rth_acquire(const char* name) {
    if (!gl_renderer_render_thread_active() || rt_on_render_thread() || rt_held()) return;
    rt_acquire(name);
    if (!rt.shadow) return;  // recording without a render thread (tests)
    if (c.hd_mode) std::memcpy(rt.main_vram, rt.shadow, kVramBytes);
    use_vram(rt.main_vram);
}

uint64_t rth_presents_stale() { return rt.presents_stale; }

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_render_thread_start(int max_frames) {
    if (gl_renderer_render_thread_active()) return 1;
    if (!rth_eligible() || !c.cpu_vram) return 0;
    auto* shadow = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!shadow) return 0;
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    flush_flat_batch("render_thread_start");
    flush_tex_batch("render_thread_start");
    flush_cpu_upload();
    std::memcpy(shadow, c.cpu_vram, kVramBytes);
    rt.main_vram = c.cpu_vram;
    rt.shadow = shadow;
    rt.presents_stale = 0;
    rth_set_recording(1);  // mirrors from the renderer, op 33 unknown
    use_vram(shadow);
    rth_exec_reset();
    rt.max_frames = std::clamp(max_frames, 1, 8);
    const RenderRingConfig cfg{kRingBytes, rt.max_frames, gl_rth_exec, gl_rth_ctx, nullptr, fg_tick};
    present_thread_begin();
    if (!rt_start(cfg)) {
        pt_end();
        rth_set_recording(0);
        use_vram(rt.main_vram);
        std::free(rt.shadow);
        rt.shadow = nullptr;
        return 0;
    }
    gr_refresh_backend();
    return 1;
}

void gl_renderer_render_thread_stop() {
    if (!gl_renderer_render_thread_active()) return;
    const int held = rt_held();
    rt_stop();
    pt_end();
    if (!held && c.hd_mode) rth_shadow_to_main();
    rth_exec_reset();
    rth_set_recording(0);
    use_vram(rt.main_vram);
    std::free(rt.shadow);
    rt.shadow = nullptr;
    gr_refresh_backend();
}

int gl_renderer_render_thread_held() { return gl_renderer_render_thread_active() && rt_held() ? 1 : 0; }

void gl_renderer_render_thread_return() {
    if (!gl_renderer_render_thread_active() || !rt_held()) return;
    if (rt.shadow) {
        std::memcpy(rt.shadow, rt.main_vram, kVramBytes);
        use_vram(rt.shadow);
    }
    rth_release_borrow();
}

void gl_renderer_render_thread_frame_boundary() {
    if (!gl_renderer_render_thread_active()) {
        fg_pace_frame(0);
        return;
    }
    const int eligible = rth_eligible();
    if (rt_held() && eligible) {
        gl_renderer_render_thread_return();
    } else if (!rt_held() && !eligible) {
        gl_rth_acquire("ineligible");
    }
    fg_pace_frame(1);
    // The frame's end closes the real frame's measurement, which generation plans with.
    if (!rt_held() && (rth_measure_on() || gl_renderer_frame_generation())) {
        const int32_t zero = 0;
        rth_rec_ints(37, 0, 1, &zero);
    }
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* name) { gl_rth_acquire(name); }

void gl_renderer_render_thread_measure(int on) { rth_measure_set(on); }

int gl_renderer_render_thread_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    RenderThreadStats s{};
    rt_get_stats(&s);
    PresentThreadStats p{};
    pt_get_stats(&p);
    int n = 0;
    bool ok = true;
    auto add = [&](auto... args) {
        if (!ok) return;
        const int w = std::snprintf(buf + n, size_t(size - n), args...);
        if (w < 0) {
            ok = false;
            return;
        }
        n += w;
        if (n >= size) ok = false;
    };
    using ull = unsigned long long;
    const auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
    add("\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        gl_renderer_render_thread_active(), int(s.held), int(s.max_frames), ull(s.records), ull(s.bytes),
        ull(s.frames_produced), ull(s.frames_consumed), ull(rth_presents()), ull(rt.presents_stale),
        ull(s.acquires), ull(s.releases), ull(s.oversize), ull(s.backpressure_waits), ms(s.backpressure_ns),
        ull(s.ring_full_waits), ms(s.ring_full_ns), ms(s.acquire_ns), ms(s.render_busy_ns), ms(s.render_idle_ns),
        ull(s.ring_high_water));
    RenderAcquireEvent ev[16];
    const int k = rt_acquire_events(ev, 16);
    for (int i = 0; i < k; ++i)
        add("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "", ull(ev[i].frames_produced),
            double(ev[i].wait_ns) / 1e3, ev[i].reason);
    add("],");
    add("\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
        "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
        present_thread_active(), int(p.slots), ull(p.submits), ull(p.presents), ull(p.waits), ms(p.wait_ns),
        p.presents ? ms(p.present_ns) / double(p.presents) : 0.0, ms(p.present_ns_max), int(p.queued_high));
    return n;
}
