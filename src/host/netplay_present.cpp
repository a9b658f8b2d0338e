// Netplay presentation: the software GPU kept authoritative, the last
// picture held during resimulation and admission waits, this player's half
// of a split screen, and the gaps between presents.
#include "host/netplay_present.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay_services.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_ws.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/internal_resolution.h"
#include "host/present.h"
#include "host/present_telemetry.h"
#include "render/gl/gl_backend.h"
#include "render/sw/sw_raster.h"
#include "render/vulkan/vk_backend.h"
#include "base/env_switches.h"

namespace {

struct SwGpuMode {
    uint8_t established = 0, forced = 0, sw_only = 0, dual_raster = 0;
} g_mode;

struct HoldState {
    uint64_t last_hold_ms = 0;
    uint64_t last_note_ms = 0;
    uint32_t gaps[128] = {};
    int gap_count = 0;
    uint32_t last_logged_tick = 0xFFFFFFFFu;
    uint64_t last_live_ms = 0;
    uint8_t vsplit_viewport = 0;
    uint64_t holds = 0;
} g_hold;

uint64_t default_ticks() { return SDL_GetTicks(); }
// The session does not yet tell its episode target.
uint32_t default_episode_target() { return 0; }

const NetplayViewSource k_default_source = {default_ticks,         gpu_last_frame_vertical_split_screen,
                                            psx_netplay_local_port, psx_netplay_sim_tick,
                                            default_episode_target, psx_netplay_local_view};
NetplayViewSource g_source = k_default_source;

uint64_t now_ms() {
    const uint64_t t = g_source.ticks_ms();
    return t < 1 ? 1 : t;  // 0 means "none"
}

bool timing_on() {
    static const int on = [] {
        return base_env_on("PSX_NETPLAY_TIMING");
    }();
    return on != 0;
}

void note_gap(uint64_t t) {
    if (g_hold.last_note_ms && g_hold.last_note_ms <= t && g_hold.gap_count < 128)
        g_hold.gaps[g_hold.gap_count++] = uint32_t(t - g_hold.last_note_ms);
    g_hold.last_note_ms = t;
}

}  // namespace

void netplay_view_source_set(const NetplayViewSource* s) {
    g_source = k_default_source;
    if (!s) return;
    if (s->ticks_ms) g_source.ticks_ms = s->ticks_ms;
    if (s->vertical_split) g_source.vertical_split = s->vertical_split;
    if (s->local_port) g_source.local_port = s->local_port;
    if (s->sim_tick) g_source.sim_tick = s->sim_tick;
    if (s->episode_target) g_source.episode_target = s->episode_target;
    if (s->local_view) g_source.local_view = s->local_view;
}

void netplay_set_local_viewport_vsplit(int on) { g_hold.vsplit_viewport = on ? 1 : 0; }

int netplay_sw_gpu_mode_set() { return g_mode.established || g_mode.forced || g_mode.dual_raster; }
int netplay_sw_gpu_only() { return g_mode.sw_only; }
void netplay_sw_gpu_mode_reset() { g_mode = SwGpuMode{}; }

int netplay_gl_dual_quality() {
    return g_mode.dual_raster && g_present_backends.gl_active && !g_mode.sw_only && gl_renderer_cpu_auth_dual();
}

extern "C" int psx_frontend_netplay_force_sw_gpu(void) {
    sw_set_faithful_authority(1);
    const bool gl = g_present_backends.gl_active;
    const int scale = std::clamp(g_ir.internal_scale, 1, 32);
    if (g_mode.established) {
        if (g_mode.dual_raster && gl && !g_mode.sw_only) {
            if (gl_renderer_cpu_auth_dual()) {
                gr_set_backend(1);
                gl_renderer_set_cpu_auth_dual(1);
                gr_set_scale(scale);
                g_mode.forced = 1;
                return 1;
            }
        } else if (gl && g_mode.sw_only) {
            gr_set_scale(1);
            g_mode.forced = 1;
            return 1;
        } else if (!gl && !g_present_backends.vk_active && g_sw_present.renderer && g_sw_present.texture &&
                   g_sw_present.staging) {
            gr_set_scale(1);
            g_mode.forced = 1;
            return 1;
        }
    }
    if (gl && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    if (g_present_backends.vk_active) {
        // Netplay never presents through Vulkan.
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_present_backends.vk_active = false;
        g_mode.dual_raster = 0;
    }
    if (gl) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        g_mode.sw_only = 0, g_mode.dual_raster = 1, g_mode.forced = 1;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        g_mode.established = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr,
                     "kestrix: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n", scale);
    } else {
        g_mode.sw_only = 1;
        gl_renderer_set_cpu_auth_dual(0);
        gr_set_backend(0);
        gr_set_scale(1);
        g_mode.forced = 1, g_mode.dual_raster = 0;
        if (ensure_sw_sdl_present() != 0) {
            g_mode.established = 0;
            std::fprintf(stderr, "kestrix: netplay SW GPU forced but present path failed (expect black/empty window "
                                 "— will retry)\n");
        } else {
            g_mode.established = 1;
            latency_ring_set_backend("software");
            std::fprintf(stderr, "kestrix: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        }
    }
    std::fflush(stderr);
    return g_mode.established;
}

void netplay_hold_last_present_tick() {
    const uint64_t now = now_ms();
    const int interval = std::clamp(int(std::lround(g_cadence.pacing_period_ms)), 8, 33);
    const bool gl = g_present_backends.gl_active;
    if (gl) gl_renderer_set_interpolation_suspended(1);
    if (g_hold.last_hold_ms && g_hold.last_hold_ms <= now && now - g_hold.last_hold_ms < uint64_t(interval)) return;
    if (gl) {
        if (!gl_renderer_present_hold_last()) return;
    } else {
        if (g_present_backends.vk_active || !software_present_last(true)) return;
    }
    if (psx_netplay_active() && timing_on()) note_gap(now);
    g_hold.last_hold_ms = now;
    ++g_hold.holds;
}

uint64_t netplay_hold_present_count() { return g_hold.holds; }

int netplay_replay_catchup_should_live_present(uint32_t frontier_remaining) {
    if (frontier_remaining <= 24) return 0;
    const uint64_t now = now_ms();
    if (g_hold.last_live_ms && g_hold.last_live_ms <= now && now - g_hold.last_live_ms < 150) return 0;
    g_hold.last_live_ms = now;
    const uint32_t tick = g_source.sim_tick();
    if (tick != g_hold.last_logged_tick) {
        std::fprintf(stderr, "kestrix: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                     frontier_remaining, tick, g_source.episode_target());
        std::fflush(stderr);
        g_hold.last_logged_tick = tick;
    }
    return 1;
}

int netplay_game_local_view(const GpuDisplayInfo& info, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    if (info.depth24 || info.disabled || info.width <= 0 || info.height <= 0) return 0;
    return g_source.local_view(uint32_t(info.width), uint32_t(info.height), x, y, w, h) ? 1 : 0;
}

int netplay_local_viewport_slot() {
    if (!g_hold.vsplit_viewport || !psx_netplay_active() || !g_source.vertical_split()) return -1;
    const int port = g_source.local_port();
    return port == 0 || port == 1 ? port : -1;
}

int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* row_width, int rows) {
    if (!pixels || !row_width || rows < 1 || *row_width < 2) return 0;
    const int port = netplay_local_viewport_slot();
    if (port < 0) return 0;
    const int width = *row_width;
    const int half = width / 2;
    const int from = port == 0 ? 0 : width - half;
    // Front to back in place: each row's new start is never past its old one.
    for (int r = 0; r < rows; ++r)
        std::memmove(pixels + size_t(r) * half, pixels + size_t(r) * width + from, size_t(half) * sizeof(uint32_t));
    *row_width = half;
    return 1;
}

void netplay_note_present() {
    if (!psx_netplay_active() || !timing_on()) return;
    note_gap(now_ms());
}

int netplay_take_present_gaps(uint32_t* out, int capacity) {
    const int n = std::min(g_hold.gap_count, std::max(capacity, 0));
    if (out && n > 0) std::memcpy(out, g_hold.gaps, size_t(n) * sizeof(uint32_t));
    g_hold.gap_count = 0;
    return n;
}

void netplay_present_hold_reset() {
    g_hold.last_hold_ms = 0;
    g_hold.last_note_ms = 0;
}
