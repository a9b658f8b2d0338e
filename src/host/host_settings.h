// The host front end's start values: the title's defaults and the player's
// settings as start-up hands them over, read by the window, the presenter,
// the pacing, the hotkeys and the runtime-settings page.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "config/video_settings.h"

// The [video] picture fields are the title's record, copied whole at start-up
// with its reals narrowed to single precision; the player's settings then
// override single fields.
struct HostSettings : KestrixV4::VideoSettings {
    // The window opens this wide until the title or the player gives a width;
    // the title's record says 0 for "not set".
    static constexpr int32_t kDefaultWindowWidth = 1280;
    HostSettings() { window_width = kDefaultWindowWidth; }

    double fov_scale = 1.0;

    bool low_latency_input = true;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool offer_render_pipeline = true;
    bool offer_frame_interpolation = true;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;
    bool present_thread = false;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    std::atomic<int> smooth_60fps{0};  // read by the present thread
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    bool auto_ui_proportional = false;
    bool native_wide = true;
    bool offer_vulkan = false;
    bool turbo_audio_sink = false;
    int32_t legacy_skip_fmv = 0;

    // Runtime-settings page title values: the title's picture record as it
    // stood before the player's settings, its scanline strength in percent.
    bool page_spu_hq = false;
    KestrixV4::VideoSettings page_title_video;
    int32_t page_scanline_percent = 50;

    // Controllers and hotkeys.
    int32_t player_count = 1;
    bool jogcon_ffb_default = false;
    bool default_chords = true;  // the fallback Select shortcuts
    bool select_shortcuts_allowed = true;  // off: the title forbids them whatever the player chose
    int32_t chord_rewind = 1272;
    int32_t chord_save_state_menu = 2040;
    int32_t chord_fast_forward = 1528;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
    int multitap_analog = 1;
    bool forced_cpu_present = false;
    bool pad_modes_both_digital = false;
    bool mouse_sensitivity_user = false;
    double mouse_sensitivity = 1.0;
    bool mouse_capture_user = false;
    bool mouse_capture = true;

    // The player's settings.
    int fullscreen = 0;
    int32_t rewind_pad = 0;
    int32_t save_state_menu_pad = 0;
    int32_t fast_forward_pad = 0;
    double fast_forward_speed = 4.0;
    bool fast_forward_toggle = false;
    int32_t fast_forward_toggle_pad = 0;
};

extern HostSettings g_host_settings;
// Legacy load acceleration switch; mods own it now, start-up clears it.

// Binds the title's direct shortcut: action "rewind", "save_state_menu",
// "fast_forward" or "fast_forward_toggle" to one SDL gamepad button name; the
// action's hotkey binding becomes that button's chord code. Anything else is
// reported and ignored.
void apply_title_direct_shortcut(const std::string& action, const std::string& button);
// The bound title shortcut: action id (0..3 in the order above) and button.
bool title_direct_shortcut(int* action, int* button);

// The build's own idle-wait family: its number, negative when none.
// Back to the start values (tests and a new session).
void host_settings_reset();
