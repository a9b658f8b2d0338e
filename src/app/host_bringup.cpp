// Renderer, window and audio bring-up of one boot.
#include "app/renderer_bringup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/gl_scale_renderer.h"
#include "app/host_bringup.h"
#include "app/start_exit.h"
#include "app/startup_state.h"
#include "devices/audio_trace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "exec/pgxp.h"
#include "host/audio_output.h"
#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/host_debug_services.h"
#include "host/host_video.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/internal_resolution.h"
#include "host/present.h"
#include "host/present_telemetry.h"
#include "host/player_input.h"
#include "host/window_mode.h"
#include "launcher/ingame_overlay.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/mod_host_requests.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_title_config.h"
#include "render/vulkan/vk_backend.h"
#include "base/env_switches.h"

RendererBringupState g_renderer_bringup;

namespace {

constexpr char kVideoInitTitle[] = "Game window could not be opened";
constexpr char kIrUnderstood[] = "native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines";

const char* renderer_name(int r) { return r == 1 ? "opengl" : r == 2 ? "vulkan" : "software"; }

const char* env(const char* name) { return base_env(name); }

int refuse_video(const std::string& message, uint32_t marker) {
    refuse_start("video_init", kVideoInitTitle, message, marker);
    return 1;
}

bool s_netplay = false;

// A hardware context did not come up: the software backend takes over, at
// no more than its own largest scale so the presenter is sized for it, and
// at 1x under netplay.
void fall_back_to_software(const char* what) {
    RendererBringupState& b = g_renderer_bringup;
    gr_set_backend(0);
    gl_renderer_set_cpu_auth_dual(0);
    b.dual_raster = false;
    if (s_netplay) b.forced_1x = true;
    const int before = b.scale;
    b.requested_scale = std::min(b.requested_scale, 4);
    gr_set_scale(b.forced_1x ? 1 : std::min(std::max(b.scale, 1), 4));
    b.scale = gr_scale();
    ir_scales_set(b.scale, b.requested_scale, b.scaled_rendering_allowed);
    std::printf("kestrix: %s unavailable; software renderer fallback at %dx (was %dx, software maximum 4x)\n", what,
                b.scale, before);
}

// Internal-resolution text of the environment: parsed, or the bad-value line.
bool env_ir(const char* name, int* value) {
    const char* v = env(name);
    if (!v) return false;
    int parsed = 0;
    if (psx_ir_parse(v, &parsed)) {
        *value = parsed;
        return true;
    }
    std::printf("kestrix: %s=%s not understood (%s)\n", name, v, kIrUnderstood);
    return false;
}

int env_int(const char* name, int fallback) {
    return int(base_env_int(name, INT_MIN, INT_MAX).value_or(fallback));
}

int bringup_headless() {
    RendererBringupState& b = g_renderer_bringup;
    present_backends_set(PresentBackends{.headless = true});
    audio_trace_init();
    host_audio_install_pumps();
    if (!g_headless_opengl) {
        std::printf("kestrix: headless frontend enabled\n");
        return 0;
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "kestrix: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
        return 1;
    }
    configure_core_gl_context_attributes();
    SDL_Window* w = SDL_CreateWindow("kestrix hidden OpenGL validation", 640, 480,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) {
        std::fprintf(stderr, "kestrix: hidden OpenGL window failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    gl_renderer_set_post_aa(b.aa_mode);
    gl_renderer_set_bloom(g_host_look.bloom);
    gl_renderer_set_post_shader(g_host_look.post_shader.c_str());
    const int context = gl_renderer_init_context(w);
    if (context) SDL_GL_SetSwapInterval(0);
    const bool hidden = (SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN) != 0;
    if (!context || gr_backend() != 1 || !hidden) {
        std::fprintf(stderr, "kestrix: hidden OpenGL validation unavailable; refusing fallback\n");
        if (context) gl_renderer_shutdown();
        SDL_DestroyWindow(w);
        SDL_Quit();
        return 1;
    }
    b.validation_window = w;
    b.gl_context_active = true;
    present_backends_set(PresentBackends{.gl_active = true, .vk_active = g_present_backends.vk_active,
                                         .headless = g_present_backends.headless});
    if (!b.forced_1x) b.scale = gr_scale();
    gl_renderer_set_interpolation(0, 0, 0.0, 0, 59.94);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("kestrix: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return 0;
}

// An environment switch that decided a correction becomes its setting for
// this run, so the settings menu shows what runs.
void note_pgxp_environment(const PgxpSessionDecision& d) {
    HostSettings& h = g_host_settings;
    if (d.env_geometry >= 0) h.geometry_correction = d.env_geometry != 0;
    if (d.env_texture >= 0) h.perspective_texturing = d.env_texture != 0;
    if (d.env_cpu_mode >= 0) h.pgxp_cpu_mode = d.env_cpu_mode != 0;
}

}  // namespace

int renderer_bringup_max_scale(int renderer) { return renderer == 1 ? 32 : 4; }

int renderer_bringup_choose(const RendererBringupRequest& req) {
    RendererBringupState& b = g_renderer_bringup;
    s_netplay = req.netplay;
    int r = (req.renderer >= 0 && req.renderer <= 2) ? req.renderer : 1;
    if (g_headless_opengl) r = 1;
    if (req.netplay && !psx_mod_netplay_renderer_allowed(r)) {
        std::fprintf(stderr,
                     "kestrix: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                     "renderer\n");
        return 1;
    }
    b.dual_raster = false;
    b.forced_1x = false;
    gl_renderer_set_cpu_auth_dual(0);
    if (req.netplay) {
        b.forced_1x = true;
        if (r == 2) {
            std::printf("kestrix: netplay \u2014 Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
            r = 0;
        }
        if (r == 0) {
            gr_set_backend(0);
            std::printf("kestrix: renderer backend requested: software (netplay sim)\n");
        } else {
            b.dual_raster = true;
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_backend(1);
            std::printf("kestrix: netplay \u2014 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("kestrix: renderer backend requested: opengl (netplay dual-raster)\n");
        }
    } else {
        const bool plain_headless = g_headless && !g_headless_opengl;
        gr_set_backend(plain_headless ? 0 : r);
        const char* suffix = g_headless_opengl ? " (hidden context)" : (plain_headless && r != 0) ? " (headless)" : "";
        std::printf("kestrix: renderer backend requested: %s%s\n", renderer_name(r), suffix);
    }
    b.renderer = r;
    return 0;
}

void renderer_bringup_picture(const RendererBringupRequest& req) {
    RendererBringupState& b = g_renderer_bringup;
    const HostSettings& hs = g_host_settings;

    // 2: picture settings and their environment overrides.
    int ir = 0;
    const bool ir_env = env_ir("PSX_INTERNAL_RESOLUTION", &ir);
    if (!ir_env) {
        ir = psx_mod_internal_resolution_request();
        if (ir == 0) ir = hs.internal_resolution;
    }
    if (ir == -2) ir = -1;
    b.ir_request = ir;
    int ss_env = 0;
    if (const char* v = env("PSX_SUPERSAMPLE")) {
        ss_env = psx_ss_parse_milli(v);
        if (!ss_env) std::printf("kestrix: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    b.aa_mode = hs.antialiasing_mode;
    if (const char* v = env("PSX_AA_MODE")) {
        if (!std::strcmp(v, "off"))
            b.aa_mode = 0;
        else if (!std::strcmp(v, "fxaa"))
            b.aa_mode = 1;
        else if (!std::strcmp(v, "fxaa_hq"))
            b.aa_mode = 2;
        else
            std::printf("kestrix: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    b.supersample_milli = display_supersample(nullptr);
    if (ss_env && !(hs.supersample_disable_at_lines > 0)) b.supersample_milli = ss_env;
    if (!(hs.supersample_disable_at_lines > 0) && b.supersample_milli != 1000)
        std::printf("kestrix: supersample %.3gx on the internal-resolution target\n", b.supersample_milli / 1000.0);
    session_internal_resolution(ir_env ? ir : 0, ss_env);
    apply_internal_resolution(match_display_px_h(nullptr));
    // A resolution asked for this session sets the scale; without one the
    // player's own scale stands.
    int scale = std::max(g_ir.requested ? g_ir.internal_scale : req.internal_scale, 1);
    b.dynres = hs.dynamic_resolution;
    b.dynres = base_env_on("PSX_DYNRES", b.dynres);
    b.dynres_min = hs.dynamic_resolution_min;
    int dmin = 0;
    if (env_ir("PSX_DYNRES_MIN", &dmin)) b.dynres_min = dmin;
    const int max_scale = renderer_bringup_max_scale(b.renderer);
    if (scale > max_scale) {
        std::printf("kestrix: supersampling %dx clamped to %dx (%s maximum)\n", scale, max_scale,
                    renderer_name(b.renderer));
        scale = max_scale;
    }

    // 3: the scale of this session.
    b.requested_scale = scale;
    if (b.dual_raster && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(scale);
        if (scale >= 2) std::printf("kestrix: netplay GL present supersampling %dx (SW authority stays 1x)\n", scale);
    } else if (req.netplay || b.forced_1x) {
        gr_set_scale(1);
        if (scale >= 2)
            std::printf("kestrix: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", scale);
    } else {
        gr_set_scale(scale);
    }
    b.scaled_rendering_allowed = !req.netplay || b.dual_raster;
    b.scale = gr_scale();

    // 4: the session's look (the rewind setting among it); the live appliers
    // were installed at start. The picture starts as the look has it, so what
    // the player chose in the menu last time is on from the first frame.
    session_host_look();
    HostLook& look = g_host_look;
    b.aa_mode = look.aa_mode;
    present_set_display_filter(int(look.display_filter));

    // 5: texture filter.
    int filter = env_int("PSX_TEXTURE_FILTER", int(look.texture_filter));
    if (req.texture_filter_override >= 0) filter = req.texture_filter_override;
    gr_set_texture_filter(filter);
    if (filter >= 0) look.texture_filter = uint32_t(filter);

    // 6: geometry precision.
    PgxpSessionConfig pgxp{};
    pgxp.geometry_correction = hs.geometry_correction;
    pgxp.texture_correction = hs.perspective_texturing;
    pgxp.cpu_mode = hs.pgxp_cpu_mode;
    pgxp.tolerance = float(hs.pgxp_tolerance);
    pgxp.position_fallback = hs.pgxp_position_fallback;
    pgxp.tolerance_set = hs.has_pgxp_tolerance;
    pgxp.position_fallback_set = hs.has_pgxp_position_fallback;
    pgxp.preserve_projection = hs.pgxp_preserve_projection;
    pgxp.mod_only = hs.pgxp_mod_only;
    pgxp.netplay = req.netplay;
    pgxp.geometry_explicit = hs.has_geometry_correction;
    pgxp.texture_explicit = hs.has_perspective_texturing;
    PgxpSessionDecision decision{};
    const PgxpSessionArm arm = psx_pgxp_session_arm(&pgxp, &decision);
    note_pgxp_environment(decision);
    const bool armed = arm.geometry || arm.texture || arm.culling;
    bool pgxp_depth = hs.pgxp_depth_buffer;
    pgxp_depth = base_env_on("PSX_PGXP_DEPTH", pgxp_depth);
    bool pgxp_color = hs.pgxp_color_correction;
    pgxp_color = base_env_on("PSX_PGXP_COLOR", pgxp_color);
    const int pgxp_seam = env_int("PSX_PGXP_SEAM", hs.pgxp_seam);
    gl_renderer_set_pgxp_depth(pgxp_depth);
    if (armed) {
        std::printf("kestrix: geometry correction %s, perspective texturing %s%s%s%s\n", arm.geometry ? "on" : "off",
                    arm.texture ? "on" : "off", arm.culling ? ", precise culling" : "",
                    decision.mod_requested ? " (PGXP mod)" : "",
                    (arm.geometry && b.scale < 2) ? " (needs an internal resolution of 2x or more to be visible)" : "");
    }

    // 7: the remaining renderer switches.
    bool chroma = hs.fmv_chroma_smoothing;
    chroma = base_env_on("PSX_FMV_CHROMA", chroma);
    gl_renderer_set_fmv_chroma_smoothing(chroma);
    bool crop = hs.fmv_crop_to_picture;
    crop = base_env_on("PSX_FMV_CROP", crop);
    gpu_set_depth24_crop_to_picture(crop);
    if (base_env_is_set("PSX_GPU_DRAW_TIMING")) gpu_set_draw_timing(base_env_on("PSX_GPU_DRAW_TIMING"));
    gl_renderer_set_texture_lod(env_int("PSX_TEXTURE_LOD", hs.texture_lod), env_int("PSX_ANISO", hs.anisotropic_filtering));
    bool accurate = hs.accurate_blending;
    accurate = base_env_on("PSX_ACCURATE_BLENDING", accurate);
    gl_renderer_set_accurate_blending(accurate);
    gl_renderer_set_dithering(look.dithering);
    gl_renderer_set_pgxp_color_perspective(pgxp_color);
    gl_renderer_set_pgxp_seam(pgxp_seam);
    float threshold = hs.pgxp_depth_threshold;
    threshold = float(base_env_real("PSX_PGXP_DEPTH_THRESHOLD", -HUGE_VAL, HUGE_VAL).value_or(threshold));
    gl_renderer_set_pgxp_depth_threshold(threshold);
    if (base_env_is_set("PSX_GL_TEXWIN_BATCH"))
        gl_renderer_set_texture_window_batching(base_env_on("PSX_GL_TEXWIN_BATCH"));
    // These three apply to this run only; the settings keep their own values.
    b.render_thread = hs.render_thread;
    b.render_thread = base_env_on("PSX_RENDER_THREAD", b.render_thread);
    b.present_thread = hs.present_thread;
    b.present_thread = base_env_on("PSX_PRESENT_THREAD", b.present_thread);
    b.present_thread_slots = env_int("PSX_PRESENT_THREAD_SLOTS", 3);
    if (b.present_thread_slots < 1) b.present_thread_slots = 3;
    b.frame_generation = hs.frame_generation;
    b.frame_generation = base_env_on("PSX_FRAME_GEN", b.frame_generation);
    b.frame_generation_method = hs.frame_generation_method;
    if (const char* v = env("PSX_FRAME_GEN_METHOD")) {
        if (!std::strcmp(v, "reprojection"))
            b.frame_generation_method = 1;
        else if (!std::strcmp(v, "redraw"))
            b.frame_generation_method = 0;
        else if (v[0])
            std::fprintf(stderr, "kestrix: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    b.render_thread_frames = env_int("PSX_RENDER_THREAD_FRAMES", 2);
    if (b.render_thread_frames < 1) b.render_thread_frames = 2;
    // The host frame starts the threads on its first frame from these.
    HostFrameModes modes = g_host_modes;
    modes.render_thread = b.render_thread;
    modes.present_thread = b.present_thread;
    modes.present_thread_frames = b.present_thread_slots;
    modes.frame_generation = b.frame_generation;
    modes.frame_generation_method = b.frame_generation_method;
    modes.frames_in_flight = b.render_thread_frames;
    modes.low_latency_input = hs.low_latency_input;
    host_frame_modes_set(modes);
    // Through the host's own switch, which the scanline hotkey toggles from.
    look.scanlines = base_env_on("PSX_SCANLINES", look.scanlines != 0) ? 1 : 0;
    look.scanline_strength =
        float(base_env_real("PSX_SCANLINE_STRENGTH", 0.0, 1.0).value_or(look.scanline_strength));
    psx_video_set_scanlines(look.scanlines, look.scanline_strength);

    // 8: display aspect.
    const int aw = hs.aspect_w > 0 ? hs.aspect_w : 4;
    const int ah = hs.aspect_h > 0 ? hs.aspect_h : 3;
    gl_renderer_set_display_aspect(aw, ah);
    vk_renderer_set_display_aspect(aw, ah);
    b.widescreen_active = aw * 3 != ah * 4;
    if (b.widescreen_active)
        std::printf("kestrix: widescreen %d:%d (%s%s%s; engages at game entry)\n", aw, ah,
                    req.widescreen_native ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    req.widescreen_sprite_tags ? " + sprite tags" : "", req.widescreen_hud_squash ? " + HUD squash" : "");

    // 9: colour model and the resolution lines.
    gpu_set_screen_kind(int(look.screen_kind));
    psx_mod_internal_resolution_request();
    if (b.ir_request != 0) {
        char lines[32];
        const char* label = psx_ir_label_for(b.ir_request);
        if (!label) {
            std::snprintf(lines, sizeof lines, "%d lines", b.ir_request);
            label = lines;
        }
        if (b.ir_request == -1 && b.scale < 2)
            std::printf("kestrix: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, hs.resolution_reference_lines);
        else
            // Before the GL context the router reads back 1x; the request is what counts here.
            std::printf("kestrix: internal resolution %s (reference %d lines): %dx requested\n", label,
                        hs.resolution_reference_lines, b.requested_scale);
    }
    if (b.scale >= 2 || filter)
        std::printf("kestrix: supersampling %dx (antialiasing %s, texture filter %s)\n", b.scale,
                    hs.antialiasing ? "on" : "off", filter ? "bilinear" : "nearest");
    if (look.screen_kind != 0)
        std::printf("kestrix: screen-colour model %s\n",
                    look.screen_kind == 1 ? "crt" : look.screen_kind == 2 ? "composite" : "trinitron");
}

int renderer_bringup_host(const RendererBringupRequest& req) {
    RendererBringupState& b = g_renderer_bringup;
    const HostSettings& hs = g_host_settings;

    // 10: headless runs stop here.
    if (g_headless || g_headless_opengl) return bringup_headless();

    // 11: SDL hints.
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", hs.antialiasing ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_STEAM", "1");

    // 12: video and input.
    uint32_t marker = start_refusal_marker();
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) != (SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) &&
        !SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        const std::string err = SDL_GetError();
        std::fprintf(stderr, "SDL_Init failed: %s\n", err.c_str());
        return refuse_video("The video system could not be started, so the game cannot start.\n\nSDL_Init: " + err,
                            marker);
    }
    load_input_config(req.program_path);
    int deadzone[2];
    for (int port = 0; port < 2; ++port) {
        const int o = req.port_dead_zone[port];
        deadzone[port] = o < 0 ? req.session_dead_zone : std::min(o, 32767);
    }
    input_port_deadzones_set(deadzone);
    // The title's or the player's anti-deadzone, when one was given.
    if (g_host_settings.has_anti_deadzone) input_anti_deadzone_set(g_host_settings.anti_deadzone);
    refresh_player_devices();
    audio_trace_init();

    // 13: audio. A failed subsystem or stream leaves the game silent.
    host_audio_open(req.audio_target_ms);

    // 14: the game window.
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    b.high_pixel_density = false;
    if (b.renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        if (b.scaled_rendering_allowed && (b.requested_scale >= 2 || b.ir_request == -1)) {
            flags |= SDL_WINDOW_HIGH_PIXEL_DENSITY;
            b.high_pixel_density = true;
        }
    } else if (b.renderer == 2) {
        flags |= SDL_WINDOW_VULKAN;
    }
    int window_mode = req.window_mode;
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        window_mode = 0;
    }
    int width = hs.window_width;
    int height = 0;
    clamp_window_aspect(&width, &height, hs.aspect_w > 0 ? hs.aspect_w : 4, hs.aspect_h > 0 ? hs.aspect_h : 3);
    marker = start_refusal_marker();
    SDL_Window* window = SDL_CreateWindow(req.window_title.c_str(), width, height, flags);
    bool vulkan_window = (flags & SDL_WINDOW_VULKAN) != 0;
    if (!window && vulkan_window) {
        // No usable Vulkan driver: SDL refuses a Vulkan window. The game
        // still runs, on the software renderer in a plain window.
        std::printf("kestrix: vulkan: window failed: %s\n", SDL_GetError());
        vulkan_window = false;
        window = SDL_CreateWindow(req.window_title.c_str(), width, height, flags & ~SDL_WINDOW_VULKAN);
    }
    if (!window) {
        const std::string err = SDL_GetError();
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", err.c_str());
        return refuse_video(
            "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: " + err, marker);
    }
    host_window_set(window);
    // Placed by us: a window manager, or none, may put it off screen.
    if (int x = 0, y = 0; window_centred_position(width, height, &x, &y)) SDL_SetWindowPosition(window, x, y);
    psx_apply_window_icon(window, req.program_path);
    if (psx_window_fullscreen_start(window, window_mode) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    refresh_host_display_cadence(1, 1);
    const int swap = present_effective_swap_interval();

    // 15: OpenGL.
    if (b.renderer == 1) {
        if (b.scaled_rendering_allowed && b.ir_request != 0 &&
            (b.ir_request == -1 || hs.supersample_disable_at_lines > 0)) {
            const int px = match_display_px_h(window);
            const int ss = display_supersample(window);
            const int s = psx_host_enh_render_scale(b.ir_request, hs.resolution_reference_lines, px, 32, ss,
                                                    hs.match_display_max_lines, b.requested_scale, 0);
            gr_set_scale(s);
            ir_internal_scale_set(gr_scale());
            const char* label = psx_ir_label_for(b.ir_request);
            std::printf("kestrix: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                        label ? label : "custom", px, gr_scale(), ss / 1000.0);
        }
        gl_renderer_set_dynamic_resolution(b.scaled_rendering_allowed && b.dynres);
        gl_renderer_set_post_aa(b.aa_mode);
        gl_renderer_set_bloom(g_host_look.bloom);
        gl_renderer_set_post_shader(g_host_look.post_shader.c_str());
        b.gl_context_active = gl_renderer_init_context(window) != 0;
        if (b.gl_context_active) {
            gl_scale_renderer_install();
            gl_renderer_set_swap_interval(swap);
            // The restart bits of the in-game menu compare against this first
            // snapshot.
            PsxHostVideoSettings snapshot{};
            psx_video_current(&snapshot);
            if (s_netplay || b.dual_raster) {
                gl_renderer_set_cpu_auth_dual(1);
                b.dual_raster = true;
                b.forced_1x = true;
            }
            if (!b.forced_1x) b.scale = gr_scale();
        } else {
            fall_back_to_software("OpenGL context");
        }
        const double period = g_cadence.guest_period_ms;
        gl_renderer_set_interpolation(hs.frame_interpolation ? 1 : 0, 0, 0.0, hs.frame_interpolation_fps,
                                      period > 0.0 ? 1000.0 / period : 59.94);
    }

    // 16: Vulkan.
    if (b.renderer == 2) {
        vk_renderer_set_present_mode(swap);
        b.vulkan_context_active = vulkan_window && vk_renderer_init_context(window) != 0;
        if (!b.vulkan_context_active)
            fall_back_to_software("Vulkan context");
        else if (!b.forced_1x)
            b.scale = gr_scale();
    }

    // 17: latency ring.
    latency_ring_set_backend(b.vulkan_context_active ? "vulkan" : b.gl_context_active ? "opengl" : "software");
    latency_ring_set_present_mode(swap);

    // 18: the software present path and the staging buffer, both owned by
    // the presenter.
    present_backends_set(PresentBackends{.gl_active = b.gl_context_active, .vk_active = b.vulkan_context_active});
    dynres_setup();
    // The in-game menu attaches to the OpenGL game window once the present
    // path knows which backend is up.
    if (b.gl_context_active)
        didezo_overlay_setup(req.program_path, req.disc_path.c_str(), req.pad_mode_locked ? 1 : 0, 0,
                             req.fixed_pad_mode);
    SoftwarePresenter& p = g_sw_present;
    const int s = b.forced_1x ? 1 : std::max(b.scale, 1);
    const bool software_path = !b.gl_context_active && !b.vulkan_context_active;
    if (software_path && !p.renderer) {
        marker = start_refusal_marker();
        SDL_Renderer* r = psx_sdl_create_renderer(window, swap != 0 ? 2 : 0, 0);
        if (!r) r = SDL_CreateRenderer(window, nullptr);
        if (!r) {
            const std::string err = SDL_GetError();
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", err.c_str());
            return refuse_video(
                "The picture output could not be created, so the game cannot start.\n\nSDL_CreateRenderer: " + err,
                marker);
        }
        p.renderer = r;
        const int aw = hs.aspect_w > 0 ? hs.aspect_w : 4;
        const int ah = hs.aspect_h > 0 ? hs.aspect_h : 3;
        p.logical_w = 480 * s * aw / ah;
        SDL_SetRenderLogicalPresentation(r, p.logical_w, 480 * s, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    const int t = b.forced_1x ? 1 : std::min(std::max(b.scale, 1), 4);
    const size_t pixels = size_t(t) * size_t(t) * 640u * 576u;
    marker = start_refusal_marker();
    if (!ensure_sdl_pixel_buf_capacity(pixels)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", t);
        return refuse_video("There was not enough memory for the picture at " + std::to_string(t) +
                                "x internal resolution, so the game cannot start. Choose a lower resolution.",
                            marker);
    }
    if (software_path) {
        marker = start_refusal_marker();
        if (ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
            const std::string err = SDL_GetError();
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", err.c_str());
            return refuse_video(
                "The picture surface could not be created, so the game cannot start.\n\nSDL_CreateTexture: " + err,
                marker);
        }
    }
    log_present_cadence();
    return 0;
}

// The boot's entries: the boot's request is carried over to the bring-up,
// and the scale settled there becomes the presenter's internal scale so the
// presenter composes at the size its renderer, texture and staging were made
// for.
namespace {

RendererBringupRequest bringup_request(const HostBringupRequest& h) {
    RendererBringupRequest r;
    r.renderer = h.renderer;
    r.netplay = h.netplay;
    r.internal_scale = std::max(g_host_settings.supersampling, 1);
    r.texture_filter_override = h.texture_filter;
    r.window_mode = h.window_mode;
    r.window_title = h.window_title.empty() ? std::string("kestrix") : h.window_title;
    r.program_path = h.argv0 ? h.argv0 : "";
    r.disc_path = h.disc_path;
    r.pad_mode_locked = h.pad_mode_locked;
    r.fixed_pad_mode = h.fixed_pad_mode;
    r.session_dead_zone = std::clamp(h.session_deadzone, 0, 32767);
    r.audio_target_ms = h.audio_latency_ms;
    r.widescreen_native = g_host_settings.native_wide;
    return r;
}

// Under netplay the presenter keeps 1x on its own and the settings' scale
// stays for offline play.
void settle_presenter_scale() {
    const RendererBringupState& b = g_renderer_bringup;
    if (!b.forced_1x) g_host_settings.supersampling = std::max(b.scale, 1);
}

}  // namespace

int host_renderer_choose(HostBringupRequest& req) { return renderer_bringup_choose(bringup_request(req)) ? 1 : -1; }

int host_picture_settings_apply(HostBringupRequest& req) {
    renderer_bringup_picture(bringup_request(req));
    return -1;
}

int host_bringup_run(HostBringupRequest& req) {
    if (renderer_bringup_host(bringup_request(req)) != 0) return 1;
    settle_presenter_scale();
    return -1;
}

bool host_gl_context_active() { return g_renderer_bringup.gl_context_active; }
bool host_vk_context_active() { return g_renderer_bringup.vulkan_context_active; }

void host_audio_close() { host_audio_shutdown(); }

void host_renderer_shutdown() {
    RendererBringupState& b = g_renderer_bringup;
    if (b.gl_context_active) gl_renderer_shutdown();
    if (b.vulkan_context_active) vk_renderer_shutdown();
    b.gl_context_active = false;
    b.vulkan_context_active = false;
    present_backends_set(PresentBackends{.headless = g_present_backends.headless});
}

void host_present_destroy() {
    SoftwarePresenter& p = g_sw_present;
    host_osd_release_sdl_textures();
    if (p.texture) SDL_DestroyTexture(p.texture);
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    std::free(p.staging);
    p = SoftwarePresenter{};
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    host_window_set(nullptr);
    RendererBringupState& b = g_renderer_bringup;
    if (b.validation_window) SDL_DestroyWindow(b.validation_window);
    b.validation_window = nullptr;
}
