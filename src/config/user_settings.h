// The player's settings.toml: the record, its reader and its writer.
//
// Every setting carries a presence flag beside its value so that consumers
// apply only what the player chose and otherwise keep the title's game.toml
// value. The reader never fails on what the file holds.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace KestrixV4 {

constexpr int kUserSettingsPorts = 5;

// Pad modes.
constexpr int32_t kPadModeAnalog = 1;
constexpr int32_t kPadModeDigital = 2;
constexpr int32_t kPadModeNegcon = 3;

struct UserSettings {
    // Extra per-player settings as text, keyed by "table.key".
    std::map<std::string, std::string> extra_player_settings;
    int32_t settings_format = 0;
    bool legacy_boot_keys_dropped = false;
    bool has_volume = false;
    int32_t volume = 100;
    bool parse_failed = false;
    // Where the parser reported the error (1-based); 0 when it named no place.
    uint32_t parse_error_line = 0;
    uint32_t parse_error_column = 0;
    // Why the file was never parsed (too large, not UTF-8, ...); empty when
    // the parser stopped at a syntax error.
    std::string parse_problem;

    // [video]
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // 1 on, 0 immediate, 2 vrr, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;

    // [launcher], [netplay]
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;

    // [video]
    bool has_aspect_ratio = false;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;

    // [hotkeys]: 0 none, 1000 + button mask for a gamepad chord
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_toggle = false;  // false: hold
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;

    // [bios], [disc], [memcard]
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;

    // [controller], one element per port
    std::array<bool, kUserSettingsPorts> has_port_device{};
    std::array<std::string, kUserSettingsPorts> port_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, kUserSettingsPorts> has_port_mode{};
    std::array<int32_t, kUserSettingsPorts> port_mode{1, 1, 1, 1, 1};
    std::array<bool, kUserSettingsPorts> has_port_deadzone{};
    std::array<int32_t, kUserSettingsPorts> port_deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;  // raw stick units, 32767 full deflection
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 1.0;
    bool has_mouse_capture = false;
    bool mouse_capture = true;

    // [localization], [vimmeth_timing]
    bool has_language = false;
    std::string language = "en";
    bool has_timing_mode = false;
    std::string timing_mode = "stock";
    bool has_extra_early = false;
    int32_t extra_early = 0;
    bool has_extra_late = false;
    int32_t extra_late = 0;

    bool operator==(const UserSettings&) const = default;
};

// Reads settings.toml (with this run's overrides, when they belong to `path`).
// A missing file gives the defaults; a file that cannot be read or parsed gives
// the defaults with parse_failed set. Never throws.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the whole text of settings.toml from the record. Returns false when
// the file could not be written. Callers must not save a record whose load
// failed (parse_failed), so that a broken file stays for the player to repair.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// The installation's root; memory-card paths just outside the settings folder
// but inside this root are written relative to the settings folder.
void set_user_settings_install_root(const std::filesystem::path& root);

// `path` relative to `folder` when it lies inside it (or, with a non-empty
// `second_root` that is the folder's parent, inside that root); else unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& path,
                                         const std::filesystem::path& folder,
                                         const std::filesystem::path& second_root);

// Pad-mode texts. The game.toml form refuses "hybrid" with a std::runtime_error;
// the settings.toml form reads it as analog and knows "negcon".
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
std::string pad_mode_to_string(int32_t mode);

}  // namespace KestrixV4
