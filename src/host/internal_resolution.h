// Internal resolution: the preset words, the supersampling text, the display
// measurements and the scale arithmetic start-up uses.
#pragma once
#include <SDL3/SDL.h>

// 1 with *value set for a preset word or a line count (2..8640).
int psx_ir_parse(const char* text, int* value);
// Thousandths 1000..4000, or 0 for any other text.
int psx_ss_parse_milli(const char* text);
// The preset label of a value, or null.
const char* psx_ir_label_for(int value);
// Height in pixels of the window's display (0 when unknown).
int match_display_px_h(SDL_Window* window);
// Supersampling in thousandths for the window's display.
int display_supersample(SDL_Window* window);
int psx_host_enh_render_scale(int request, int reference_lines, int display_px_h, int max_scale,
                              int supersample_milli, int match_max_lines, int default_scale, int explicit_scale);
// Sets the internal scale from the current request and a display height.
void apply_internal_resolution(int display_px_h);

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "host/host_pause.h"  // PsxHostVideoSettings

// The session's internal-resolution state (emulation thread; the applied
// pair is read by other threads under `applied_mutex`).
struct InternalResolutionState {
    int32_t internal_scale = 1;
    int32_t reference_lines = 240;
    int32_t requested_scale = 1;
    int32_t request = 1;
    int32_t display = 0;  // follows the display (reported as request -2)
    int32_t supersample_milli = 1000;
    uint8_t explicit_scale = 0;
    int32_t env_override = 0;  // PSX_INTERNAL_RESOLUTION, wins over everything
    uint8_t requested = 0;     // the environment or a plugin asked for a resolution this session
    int32_t dynres_floor = 720;
    uint8_t scaled_rendering_allowed = 1;
    int32_t hidpi_window = 0;
    std::mutex applied_mutex;
    int32_t applied_request = 0;
    int32_t applied_supersample = 1000;
    std::atomic<uint8_t> live_capable{0};
    std::atomic<uint8_t> restart_pending{0};
    PsxHostVideoSettings baseline{};
    uint8_t baseline_captured = 0;
};
extern InternalResolutionState g_ir;
// The scale the renderer came up at, and what the session asked for and
// allows (start-up and the software fallback).
void ir_internal_scale_set(int32_t scale);
void ir_scales_set(int32_t internal_scale, int32_t requested_scale, bool scaled_rendering_allowed);

// The user's integer default scale, 1..32.
int ir_default_scale();
// Settles the session's request; start-up, once, with what it understood of
// PSX_INTERNAL_RESOLUTION and PSX_SUPERSAMPLE (0: not given).
void session_internal_resolution(int env_override, int env_supersample_milli);
// 1 applied live, 0 needs a relaunch.
int video_resolution_apply_live(int request, int display, int supersample_milli);
int host_resolution_apply_live();
// Where psx_video_apply_live writes the player's choices back (empty: nowhere).
void host_video_set_settings_path(const std::filesystem::path& path);

// psx_video_current, psx_video_apply_live and psx_video_resolution_applied
// are declared in host/host_debug_services.h.
// Back to the start values (a new session, tests).
void psx_video_resolution_applied_reset();
