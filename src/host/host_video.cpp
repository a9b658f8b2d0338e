// Host video state the presenter reads: the internal scale, the display
// aspect, the widescreen projection and the session's look.
#include "host/host_video.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <numeric>

#include "core/exec_services.h"
#include "net/netplay_services.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_host_enh.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/mod_services.h"
#include "host/present.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"
#include "base/env_switches.h"

HostProjection g_host_projection;
HostLook g_host_look;

int host_internal_scale() { return std::clamp(g_ir.internal_scale, 1, 32); }

void host_display_aspect(int* num, int* den) {
    if (num) *num = g_host_settings.aspect_w;
    if (den) *den = g_host_settings.aspect_h;
}

extern "C" int psx_ws_get_native_wide(void) { return g_host_settings.native_wide ? 1 : 0; }

extern "C" void psx_ws_set_native_wide(int on) {
    g_host_settings.native_wide = on != 0;
    g_host_projection.mode = -1;
    refresh_widescreen_projection();
}

int host_ws_projection_mode() { return g_host_projection.mode; }

int host_ws_vsplit_default_aspect() {
    return g_host_projection.vsplit_viewport && g_host_projection.vsplit_default_aspect;
}

extern "C" int psx_debug_display_aspect(int num, int den, int adaptive) {
    if (adaptive) return psx_mod_set_adaptive_display_aspect(uint32_t(num), uint32_t(den));
    if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4) {
        std::fprintf(stderr, "kestrix: mod rejected invalid display aspect %u:%u\n", unsigned(num), unsigned(den));
        return 0;
    }
    g_host_settings.aspect_w = num;
    g_host_settings.aspect_h = den;
    g_host_projection.adaptive = 0;
    std::printf("kestrix: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
    if (g_present_backends.gl_active) gl_renderer_set_display_aspect(num, den);
    if (g_present_backends.vk_active) vk_renderer_set_display_aspect(num, den);
    if (g_sw_present.renderer) {
        const int h = host_internal_scale() * 480;
        const int w = h * num / den;
        SDL_SetRenderLogicalPresentation(g_sw_present.renderer, w, h, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        g_sw_present.logical_w = w;
    }
    g_host_projection.mode = -1;
    refresh_widescreen_projection();
    return 1;
}

void refresh_widescreen_projection() {
    HostProjection& p = g_host_projection;
    const bool started = fntrace_is_game_started() != 0;
    if (p.boot_screen && started) {
        // The game has started: its own aspect applies from now on.
        p.boot_screen = 0;
        p.mode = -1;
    }
    if (!p.boot_screen && !started) {
        p.boot_screen = 1;
        p.mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, p.ws_option, 0, 0);
    }
    if (p.fov_scale > 0.0 && p.fov_scale != 1.0)
        gte_set_fov_scale(1000, std::max(1, int(std::lround(p.fov_scale * 1000.0))));
    else
        gte_set_fov_scale(1, 1);
    if (p.boot_screen) return;  // boot screens always project 4:3

    int num = g_host_settings.aspect_w > 0 ? g_host_settings.aspect_w : 4;
    int den = g_host_settings.aspect_h > 0 ? g_host_settings.aspect_h : 3;
    const bool is43 = num * 3 == den * 4;
    const bool netplay = psx_netplay_active() != 0;
    const bool vsplit = p.vsplit_viewport && p.vsplit_default_aspect && netplay &&
                        gpu_last_frame_vertical_split_screen();
    bool keep43;
    if (p.vsplit_viewport && p.vsplit_default_aspect && netplay) keep43 = is43 || vsplit;
    else if (p.vsplit_viewport && !p.vsplit_default_aspect) keep43 = is43;
    else keep43 = is43 || g_host_settings.native_wide;

    int mode;
    if (keep43) {
        mode = is43 ? 0 : 2;
    } else if (gpu_ws_local_view_only()) {
        mode = 0;
    } else {
        mode = 1;
        if (p.vsplit_viewport && netplay && gpu_last_frame_vertical_split_screen() && num * 3 > den * 4) {
            GpuDisplayInfo info{};
            gpu_get_display_info(&info);
            if (!info.disabled && !info.depth24 && info.width >= 2 && info.height != 0 && den > 0) {
                // Each half of the split gets the aspect of its own width.
                const int64_t n2 = int64_t(num) * 2;
                const int64_t g = std::gcd(n2, int64_t(den));
                if (n2 / g <= INT32_MAX) num = int(n2 / g), den = int(den / g);
            }
        }
    }
    if (mode == p.mode && num == p.num && den == p.den) return;
    p.mode = mode, p.num = num, p.den = den;
    if (mode == 1) gte_set_display_aspect(num, den);
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, p.ws_option, p.local_view_flag, mode);
}

int psx_projection_scale_parse(const char* text, double* out) {
    if (!text || !out) return 0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return 0;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end || !std::isfinite(v) || v <= 0.0 || v > 8.0) return 0;
    *out = v;
    return 1;
}

namespace {

// PSX_AA_MODE: off 0, fxaa 1, fxaa_hq 2, -1 unset or not understood.
int env_aa_mode() {
    const char* v = base_env("PSX_AA_MODE");
    if (!v) return -1;
    const std::string s = v;
    return s == "off" ? 0 : s == "fxaa" ? 1 : s == "fxaa_hq" ? 2 : -1;
}

}  // namespace

HostLook host_look_settle(const HostLookRequest& req, bool start_up) {
    const HostSettings& hs = g_host_settings;
    HostLook l = g_host_look;
    l.screen_kind = uint32_t(hs.crt_filter);
    l.scanlines = hs.scanlines ? 1 : 0;
    l.scanline_strength = hs.scanline_strength;
    if (req.crt_active) {
        if (req.screen_kind != -1) l.screen_kind = uint32_t(req.screen_kind);
        if (req.scanlines == 0) l.scanlines = 0;
        else if (req.scanlines != -1) l.scanlines = 1, l.scanline_strength = float(req.scanline_percent) / 100.0f;
    }
    l.display_filter = hs.antialiasing ? 1 : 0;
    l.texture_filter = uint32_t(hs.texture_filtering);
    l.movie_filter = uint32_t(hs.fmv_filter);
    l.dithering = hs.dithering;
    if (req.filter_active) {
        if (req.display_filter != -1) l.display_filter = req.display_filter ? 1 : 0;
        if (req.texture_filter != -1) l.texture_filter = uint32_t(req.texture_filter);
        if (req.movie_filter != -1) l.movie_filter = uint32_t(req.movie_filter);
        if (req.dithering != -1) l.dithering = req.dithering;
    }
    l.dithering = int(base_env_int("PSX_DITHERING", INT_MIN, INT_MAX).value_or(l.dithering));
    if (start_up) l.enhanced_audio = (hs.page_spu_hq || req.enhanced_audio) ? 1 : 0;
    l.aa_mode = hs.antialiasing_mode;
    l.bloom = hs.bloom;
    l.post_shader = hs.post_shader;
    if (req.post_active) {
        if (req.aa_mode != -1) l.aa_mode = req.aa_mode;
        if (req.bloom == 0) l.bloom = 0.0f;
        else if (req.bloom != -1) l.bloom = float(req.bloom_percent) / 100.0f;
        if (req.shader == 0) l.post_shader.clear();
        else if (req.shader != -1) l.post_shader = req.shader_path;
    }
    if (const int aa = env_aa_mode(); aa >= 0) l.aa_mode = aa;
    if (start_up) {
        l.rewind_enabled = req.rewind_active ? 1 : 0;
        l.rewind_depth = req.rewind_active ? req.rewind_depth : 50;
        l.rewind_interval = req.rewind_active ? req.rewind_interval : 15;
    }
    return l;
}

void session_host_look(const HostLookRequest& req) {
    g_host_look = host_look_settle(req, true);
    if (req.crt_active || req.filter_active || req.rewind_active || req.enhanced_audio)
        std::printf("kestrix: host enhancements:%s%s%s%s\n", req.crt_active ? " CRT Filter" : "",
                    req.filter_active ? " Image Filtering" : "", req.enhanced_audio ? " Enhanced Audio" : "",
                    req.rewind_active ? " Rewind" : "");
}

namespace {

// The built-in plugins' requests as the look reads them.
HostLookRequest plugin_look_request() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    HostLookRequest q;
    q.crt_active = r.crt_requested != 0;
    q.screen_kind = r.crt_screen_kind;
    q.scanlines = r.crt_scanlines;
    q.scanline_percent = r.crt_scanline_strength;
    q.filter_active = r.image_requested != 0;
    q.display_filter = r.image_smoothing;
    q.texture_filter = r.image_texture_filter;
    q.movie_filter = r.image_fmv_filter;
    q.dithering = r.image_dithering;
    q.enhanced_audio = r.audio_requested != 0;
    q.post_active = r.post_requested != 0;
    q.aa_mode = r.post_antialiasing;
    q.bloom = r.post_bloom;
    q.bloom_percent = r.post_bloom_strength;
    q.shader = r.post_shader;
    q.shader_path = r.post_shader_path;
    q.rewind_active = r.rewind_requested != 0;
    q.rewind_depth = r.rewind_depth > 0 ? uint32_t(r.rewind_depth) : 0;
    q.rewind_interval = r.rewind_interval > 0 ? uint32_t(r.rewind_interval) : 0;
    return q;
}

}  // namespace

void session_host_look() { session_host_look(plugin_look_request()); }

void host_look_apply_live(const HostLookRequest& req) {
    const HostLook l = host_look_settle(req, false);
    HostLook& g = g_host_look;
    g.scanlines = l.scanlines;
    if (l.scanline_strength >= 0.0f && l.scanline_strength <= 1.0f) g.scanline_strength = l.scanline_strength;
    const bool gl = g_present_backends.gl_active;
    // The state the scanline hotkey toggles too.
    if (gl) psx_video_set_scanlines(g.scanlines, g.scanline_strength);
    g.screen_kind = l.screen_kind;
    gpu_set_screen_kind(int(g.screen_kind));
    g.display_filter = l.display_filter;
    // The presenters scale the picture with this one.
    present_set_display_filter(int(g.display_filter));
    g.texture_filter = l.texture_filter;
    gr_set_texture_filter(int(g.texture_filter));
    g.movie_filter = l.movie_filter;
    if (gl) gl_renderer_set_fmv_filter(int(g.movie_filter));
    g.dithering = l.dithering;
    if (gl) gl_renderer_set_dithering(g.dithering);
    g.aa_mode = l.aa_mode;
    g.bloom = l.bloom;
    g.post_shader = l.post_shader;
    if (gl) {
        gl_renderer_set_post_aa(g.aa_mode);
        gl_renderer_set_bloom(g.bloom);
        gl_renderer_set_post_shader(g.post_shader.c_str());
    }
}

void host_look_apply_live() { host_look_apply_live(plugin_look_request()); }
