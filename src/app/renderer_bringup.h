// Renderer, window and audio bring-up of one boot: the renderer choice, the
// picture settings with their environment overrides, and the host side (SDL
// hints, video and input, the audio stream, the game window and the present
// path). Main thread only.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

// What the boot hands over for this boot.
struct RendererBringupRequest {
    int renderer = 1;              // 0 software, 1 OpenGL, 2 Vulkan
    bool netplay = false;          // a netplay match is configured
    int internal_scale = 1;        // settings' scale, 1..32
    int texture_filter_override = -1;  // per-run override, negative: none
    int window_mode = 0;           // 0 windowed, 1 fullscreen, 2 exclusive
    std::string window_title = "kestrix";
    const char* program_path = "";  // argv[0]
    std::string disc_path;          // the mounted disc, "" for none
    bool pad_mode_locked = false;
    int fixed_pad_mode = 1;
    int session_dead_zone = 3277;  // 0..32767
    int port_dead_zone[2] = {-1, -1};  // negative: the session's
    double audio_target_ms = 180.0;    // resampler fill target
    bool widescreen_native = true;  // native-wide (else GTE squash)
    bool widescreen_sprite_tags = false;
    bool widescreen_hud_squash = false;
};

// Presentation state settled by the bring-up; read by the present path and
// torn down at shutdown.
struct RendererBringupState {
    int renderer = 1;
    int requested_scale = 1;
    int scale = 1;                 // in effect (gr_scale)
    int supersample_milli = 1000;
    int ir_request = 0;            // 0 none, lines, -1 display
    int aa_mode = 0;
    bool gl_context_active = false;
    bool vulkan_context_active = false;
    bool dual_raster = false;
    bool forced_1x = false;
    bool scaled_rendering_allowed = true;
    bool high_pixel_density = false;
    bool widescreen_active = false;
    bool dynres = false;
    int dynres_min = 0;
    bool render_thread = false;
    bool present_thread = false;
    int present_thread_slots = 3;
    bool frame_generation = false;
    int frame_generation_method = 0;
    int render_thread_frames = 2;
    // The SDL renderer, present texture and staging buffer belong to the
    // software presenter (g_sw_present); only this window is the bring-up's.
    SDL_Window* validation_window = nullptr;
};
extern RendererBringupState g_renderer_bringup;

// Step 1, after memory_init: chooses the backend. Returns 0, or 1 when the
// run must stop with status 1 (the title's netplay profile refuses it).
int renderer_bringup_choose(const RendererBringupRequest& req);
// Steps 2-9, after gpu_init: picture settings and environment switches.
void renderer_bringup_picture(const RendererBringupRequest& req);
// Steps 10-18, after the window mode is logged: headless pumping, SDL,
// input, audio, window and present path. Returns 0, or 1 when the run must
// stop with status 1 (a video_init refusal was recorded where one applies).
int renderer_bringup_host(const RendererBringupRequest& req);

// Largest internal scale the renderer draws at: 32 for OpenGL, else 4.
int renderer_bringup_max_scale(int renderer);
