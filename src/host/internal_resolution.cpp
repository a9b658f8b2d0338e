// Internal resolution: the request vocabulary, the scale arithmetic, the
// session's request and the live changes the in-game menu and plugins make.
#include "host/internal_resolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/ir_presets.h"
#include "config/user_settings.h"
#include "net/netplay_services.h"
#include "exec/abi/psx_host_enh.h"
#include "exec/abi/psx_video_resolution.h"
#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/present.h"
#include "host/scale_renderer.h"
#include "host/window_mode.h"

InternalResolutionState g_ir;

void ir_internal_scale_set(int32_t scale) { g_ir.internal_scale = scale; }

void ir_scales_set(int32_t internal_scale, int32_t requested_scale, bool scaled_rendering_allowed) {
    g_ir.internal_scale = internal_scale;
    g_ir.requested_scale = requested_scale;
    g_ir.scaled_rendering_allowed = scaled_rendering_allowed ? 1 : 0;
}

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool same_folded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != *b) return false;
    return *a == *b;
}
}  // namespace

int psx_ir_parse(const char* text, int* value) {
    if (!text || !text[0]) return 0;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (same_folded(text, p.key)) {
            if (value) *value = p.code;
            return 1;
        }
    }
    int n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        if (n > 8640) return 0;
    }
    if (n < 2) return 0;
    if (value) *value = n;
    return 1;
}

int psx_ss_parse_milli(const char* text) {
    if (!text) return 0;
    const char* c = text;
    int whole = 0, digits = 0;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) {
        whole = whole * 10 + (*c - '0');
        if (whole > 100) return 0;
    }
    if (digits == 0) return 0;
    int frac = 0;
    if (*c == '.') {
        ++c;
        int k = 0;
        for (; *c >= '0' && *c <= '9'; ++c, ++k)
            if (k < 3) frac = frac * 10 + (*c - '0');
        for (int i = k; i < 3; ++i) frac *= 10;
    }
    if (*c == 'x' || *c == 'X') ++c;
    if (*c) return 0;
    const int r = whole * 1000 + frac;
    return r >= 1000 && r <= 4000 ? r : 0;
}

const char* psx_ir_label_for(int value) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == value) return p.label;
    return nullptr;
}

namespace {

ScaleRenderer g_default_renderer;
ScaleRenderer* g_renderer = &g_default_renderer;
std::filesystem::path g_settings_path;

int ceil_div(int64_t a, int64_t b) { return int((a + b - 1) / b); }

// Height of a display's current mode in pixels; 0 when unknown.
int display_px_h_uncapped(SDL_Window* window) {
    SDL_DisplayID d = window ? SDL_GetDisplayForWindow(window) : 0;
    if (!d) d = SDL_GetPrimaryDisplay();
    if (!d) return 0;
    const SDL_DisplayMode* m = SDL_GetCurrentDisplayMode(d);
    if (!m) return 0;
    const float density = m->pixel_density > 0.0f ? m->pixel_density : 1.0f;
    return int(std::lround(double(m->h) * density));
}

int cap_lines(int h) {
    const int cap = g_host_settings.match_display_max_lines;
    return cap > 0 && h > cap ? cap : h;
}

int max_scale() { return g_host_settings.renderer == 1 ? 32 : 4; }

bool gl_live_capable() {
    return g_present_backends.gl_active && g_ir.scaled_rendering_allowed && scale_renderer()->live_capable();
}

// The request in force: environment, then a mod's, then the session's.
int effective_request() {
    if (g_ir.env_override) return g_ir.env_override;
    return g_ir.display ? -2 : g_ir.request;
}

// The built-in plugin's resolution group over the host's own values: a code
// of 0, a minimum of 0 and a supersample of 0 keep them.
struct ResolutionChoice {
    int request;
    int floor;
    int supersample_milli;
    bool requested;
};
ResolutionChoice plugin_resolution(ResolutionChoice own) {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    if (!r.resolution_requested) return own;
    own.requested = true;
    if (r.resolution != 0) own.request = r.resolution;
    if (r.resolution_minimum != 0) own.floor = r.resolution_minimum;
    if (r.resolution_supersample > 0) own.supersample_milli = r.resolution_supersample;
    return own;
}

void set_applied(int request, int supersample) {
    std::lock_guard<std::mutex> lock(g_ir.applied_mutex);
    g_ir.applied_request = request;
    g_ir.applied_supersample = supersample;
}

}  // namespace

ScaleRenderer* scale_renderer() { return g_renderer; }
void scale_renderer_set(ScaleRenderer* renderer) { g_renderer = renderer ? renderer : &g_default_renderer; }

int ir_default_scale() { return std::clamp(g_host_settings.supersampling, 1, 32); }

int match_display_px_h(SDL_Window* window) { return cap_lines(display_px_h_uncapped(window)); }

int display_supersample(SDL_Window* window) {
    const int at = g_host_settings.supersample_disable_at_lines;
    if (at > 0 && display_px_h_uncapped(window) >= at) return 1000;
    return g_ir.supersample_milli;
}

int psx_host_enh_render_scale(int request, int reference_lines, int display_px_h, int max_scale, int supersample_milli,
                              int match_max_lines, int default_scale, int explicit_scale) {
    const int64_t s = std::clamp(supersample_milli, 1000, 4000);
    if (explicit_scale && (request == 0 || request == 1 || (request <= -101 && request >= -132))) {
        const int n = request == 0 ? std::max(default_scale, 1) : request == 1 ? 1 : -request - 100;
        const int64_t p = n * s;
        return p <= 0 ? 1 : int(std::min<int64_t>(max_scale, (p + 999) / 1000));
    }
    if (request == -2) request = -1;
    const int B = reference_lines > 0 ? reference_lines : 240;
    int64_t D = display_px_h;
    int64_t target = request;
    if (s > 1000) {
        if (request >= 2) target = std::min<int64_t>((s * request + 999) / 1000, 34560);
        else if (request == -1) D = (s * D + 999) / 1000;
    }
    int scale;
    if (target <= -101 && target >= -132) {
        scale = std::max(1, int(std::min<int64_t>(-target - 100, max_scale)));
    } else if (target < 2 && target != -1) {
        scale = 1;
    } else {
        if (target >= 2) D = target;
        scale = D <= B ? 1 : int(std::min<int64_t>(ceil_div(D, B), max_scale));
    }
    if (request == -1 && match_max_lines > 0) {
        const int c = match_max_lines < 2 ? 1 : B < match_max_lines ? ceil_div(match_max_lines, B) : 1;
        scale = std::max(1, std::min({scale, max_scale, c}));
    }
    return scale;
}

void apply_internal_resolution(int display_px_h) {
    const int request = effective_request();
    if (request == 0 && !g_ir.explicit_scale) return;
    g_ir.internal_scale = psx_host_enh_render_scale(request, g_ir.reference_lines, display_px_h, max_scale(),
                                                    display_supersample(nullptr), g_host_settings.match_display_max_lines,
                                                    ir_default_scale(), g_ir.explicit_scale);
}

void session_internal_resolution(int env_override, int env_supersample_milli) {
    g_ir.env_override = env_override;
    g_ir.reference_lines = g_host_settings.resolution_reference_lines > 0 ? g_host_settings.resolution_reference_lines
                                                                          : 240;
    // Native without supersampling unless the plugin or the environment
    // says otherwise.
    const ResolutionChoice c = plugin_resolution({1, g_host_settings.dynamic_resolution_min, 1000, false});
    g_ir.request = c.request;
    g_ir.requested = env_override != 0 || c.requested;
    g_ir.display = 0;
    g_ir.supersample_milli = env_supersample_milli >= 1000 && env_supersample_milli <= 4000 ? env_supersample_milli
                                                                                             : c.supersample_milli;
    g_ir.explicit_scale = 0;
    g_ir.dynres_floor = c.floor;
    g_ir.internal_scale = ir_default_scale();
    g_ir.requested_scale = psx_host_enh_render_scale(effective_request(), g_ir.reference_lines,
                                                     match_display_px_h(nullptr), max_scale(), g_ir.supersample_milli,
                                                     g_host_settings.match_display_max_lines, ir_default_scale(),
                                                     g_ir.explicit_scale);
}

int video_resolution_apply_live(int request, int display, int supersample_milli) {
    const int old_display = g_ir.display;
    const int old_scale = g_ir.internal_scale;
    g_ir.display = display ? 1 : 0;
    g_ir.request = request;
    if (supersample_milli >= 1000 && supersample_milli <= 4000) g_ir.supersample_milli = supersample_milli;
    const bool live = gl_live_capable();
    g_ir.live_capable.store(live ? 1 : 0, std::memory_order_release);
    int result = 0;
    if (live) {
        if (!g_ir.env_override && request == 0) g_ir.internal_scale = ir_default_scale();
        apply_internal_resolution(cap_lines(display_px_h_uncapped(sdl_window)));
        if (const int reached = scale_renderer()->set_scale_live(g_ir.internal_scale)) {
            std::printf("kestrix: internal scale %dx (live)\n", reached);
            g_ir.internal_scale = reached;
            set_applied(g_ir.display ? -2 : g_ir.request, g_ir.supersample_milli);
            g_ir.restart_pending.store(0, std::memory_order_release);
            dynres_setup();
            result = 1;
        }
    }
    if (!result) {
        g_ir.internal_scale = old_scale;
        g_ir.restart_pending.store(1, std::memory_order_release);
        std::printf("kestrix: internal resolution change needs a relaunch (live change unavailable)\n");
    }
    dynres_after_resolution_change(old_display);
    return result;
}

int host_resolution_apply_live() {
    if (psx_netplay_active()) return 0;
    const bool live = gl_live_capable();
    g_ir.live_capable.store(live ? 1 : 0, std::memory_order_release);
    if (!live) return 0;
    g_ir.explicit_scale = 0;
    const ResolutionChoice c = plugin_resolution({1, g_host_settings.dynamic_resolution_min, 1000, false});
    g_ir.dynres_floor = c.floor;
    return video_resolution_apply_live(c.request, 0, c.supersample_milli);
}

void host_video_set_settings_path(const std::filesystem::path& path) { g_settings_path = path; }

extern "C" void psx_video_current(PsxHostVideoSettings* out) {
    if (!out) return;
    out->window_mode = g_window_fullscreen.mode;
    out->smooth_motion = g_host_settings.frame_generation ? 1 : 0;
    out->renderer_backend = g_host_settings.renderer;
    out->internal_resolution = g_ir.display ? -2 : g_ir.request;
    out->internal_scale = g_ir.baseline_captured ? g_ir.baseline.internal_scale : g_ir.internal_scale;
    out->render_thread = g_host_settings.render_thread ? 1 : 0;
    out->present_thread = g_host_settings.present_thread ? 1 : 0;
    out->supersampling_milli = g_ir.supersample_milli;
    out->vsync_mode = g_cadence.vsync_mode;
    g_ir.live_capable.store(gl_live_capable() ? 1 : 0, std::memory_order_release);
    if (!g_ir.baseline_captured) {
        g_ir.baseline = *out;
        g_ir.baseline_captured = 1;
        set_applied(out->internal_resolution, out->supersampling_milli);
    }
}

extern "C" unsigned psx_video_apply_live(const PsxHostVideoSettings* want) {
    if (!want) return 0;
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);
    const int changes = psx_host_video_live_changes(&cur, want);
    if ((changes & 1) && psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, want->window_mode) == 0) {
        apply_present_cadence();
        log_present_cadence();
    }
    if ((changes & 0x100) && want->vsync_mode >= -1 && want->vsync_mode <= 2) {
        g_cadence.vsync_mode = want->vsync_mode;
        g_host_settings.vsync = want->vsync_mode;
        apply_present_cadence();
        log_present_cadence();
    }
    const bool netplay = psx_netplay_active() != 0;
    if (!netplay) {
        if (changes & 0x80) {
            if (want->internal_resolution == 0 || want->internal_resolution == cur.internal_resolution)
                video_resolution_apply_live(g_ir.request, g_ir.display, want->supersampling_milli);
            else
                video_resolution_apply_live(want->internal_resolution, want->internal_resolution == -2,
                                            want->supersampling_milli);
        }
        if ((changes & 0x40) && g_present_backends.gl_active) {
            g_host_settings.frame_generation = want->smooth_motion != 0;
            scale_renderer()->set_frame_generation(want->smooth_motion);
        }
    }
    if (!g_settings_path.empty()) {
        // A file that failed to parse is left for the player to repair rather
        // than replaced by defaults plus these keys.
        KestrixV4::UserSettings us = KestrixV4::load_user_settings(g_settings_path);
        if (!us.parse_failed) {
            us.has_fullscreen = true, us.fullscreen = want->window_mode;
            us.has_frame_generation = true, us.frame_generation = want->smooth_motion != 0;
            us.has_vsync = true, us.vsync = want->vsync_mode;
            us.has_renderer = true, us.renderer = want->renderer_backend;
            us.has_render_thread = true, us.render_thread = want->render_thread != 0;
            us.has_present_thread = true, us.present_thread = want->present_thread != 0;
            KestrixV4::save_user_settings(g_settings_path, us);
        }
    }
    PsxHostVideoSettings base = g_ir.baseline;
    {
        std::lock_guard<std::mutex> lock(g_ir.applied_mutex);
        base.internal_resolution = g_ir.applied_request;
        base.supersampling_milli = g_ir.applied_supersample;
    }
    // A change the backend refused is as unapplied as one it cannot make.
    const int live_ok = g_ir.live_capable.load(std::memory_order_acquire) &&
                        !g_ir.restart_pending.load(std::memory_order_acquire);
    unsigned bits = unsigned(psx_host_video_restart_bits_backend(&base, want, live_ok));
    if (netplay && (changes & ~0x101)) bits |= 8;
    return bits;
}

extern "C" void psx_video_resolution_applied(int* request, int* supersample, int* live_capable, int* restart_pending) {
    {
        std::lock_guard<std::mutex> lock(g_ir.applied_mutex);
        if (request) *request = g_ir.applied_request;
        if (supersample) *supersample = g_ir.applied_supersample;
    }
    if (live_capable) *live_capable = g_ir.live_capable.load(std::memory_order_acquire);
    if (restart_pending) *restart_pending = g_ir.restart_pending.load(std::memory_order_acquire);
}

extern "C" void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                                          int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
    const int p = effective_request();
    if (preset) *preset = p == -2 ? -1 : p;
    if (reference_lines) *reference_lines = g_ir.reference_lines;
    if (requested_scale) *requested_scale = g_ir.requested_scale;
    if (hidpi_window) *hidpi_window = g_ir.hidpi_window;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    if (sdl_window) {
        SDL_GetWindowSize(sdl_window, &ww, &wh);
        SDL_GetWindowSizeInPixels(sdl_window, &dw, &dh);
    }
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}

void psx_video_resolution_applied_reset() {
    set_applied(0, 1000);
    g_ir.live_capable.store(0);
    g_ir.restart_pending.store(0);
    g_ir.baseline = {};
    g_ir.baseline_captured = 0;
}
