#include "app/user_settings_startup.h"

#include "host/internal_resolution.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/disc_launch_path.h"
#include "app/disc_roster.h"
#include "host/host_osd.h"
#include "app/runtime_paths.h"
#include "app/start_notice.h"
#include "app/start_exit.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "config/settings_overrides.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "devices/sio.h"
#include "host/host_frame.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/player_input.h"
#include "launcher/player_settings_runtime.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSettingsFormat = 2;

fs::path settings_file(const StartupRun& run) { return default_memcard_dir(run.argv0) / "settings.toml"; }

// Broken copies kept beside settings.toml: ".bad" (the newest), then ".bad.1"
// up to ".bad.4"; a player who breaks the file again and again loses only
// the oldest copy.
constexpr int kBrokenSettingsCopies = 5;

fs::path broken_copy(const fs::path& path, int age) {
    fs::path copy = path;
    copy += age == 0 ? std::string(".bad") : ".bad." + std::to_string(age);
    return copy;
}

// Moves the broken file to ".bad" after shifting the older copies one age
// up. True when it was moved; a copy in the way that could not be shifted
// leaves the file where it is rather than overwrite that copy.
bool keep_broken_copy(const fs::path& path, fs::path* kept) {
    std::error_code ec;
    const auto present = [&ec](const fs::path& p) {
        ec.clear();
        return fs::exists(fs::symlink_status(p, ec));
    };
    fs::remove(broken_copy(path, kBrokenSettingsCopies - 1), ec);
    for (int age = kBrokenSettingsCopies - 2; age >= 0; --age) {
        if (present(broken_copy(path, age)) && !present(broken_copy(path, age + 1)))
            fs::rename(broken_copy(path, age), broken_copy(path, age + 1), ec);
    }
    *kept = broken_copy(path, 0);
    if (present(*kept)) return false;
    fs::rename(path, *kept, ec);
    return !ec;
}

// Moves a broken settings.toml aside and tells the player where the parser
// stopped.
void report_broken_settings(const fs::path& path, const KestrixV4::UserSettings& s) {
    fs::path kept;
    const std::string detail = keep_broken_copy(path, &kept) ? "The broken file was preserved as:\n" + kept.string()
                                                             : "The broken file was left at:\n" + path.string();
    const std::string where = s.parse_error_line > 0 ? " at line " + std::to_string(s.parse_error_line) +
                                                           ", column " + std::to_string(s.parse_error_column)
                                                     : std::string();
    const bool syntax = s.parse_problem.empty();
    launcher_warning("Settings file ignored",
                     "settings.toml " + (syntax ? "has a TOML syntax error" + where : s.parse_problem) +
                         ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n" +
                         detail + (syntax ? "\n\nFix the syntax error and restore the file" : "\n\nRepair or replace the file") +
                         ", or set your options again from the launcher (a fresh settings.toml will be written).");
}

void apply_fov_scale(const KestrixV4::UserSettings& s) {
    HostSettings& h = g_host_settings;
    if (s.has_fov_scale) {
        if (settings_fov_scale_valid(s.fov_scale))
            h.fov_scale = s.fov_scale;
        else
            std::fprintf(stderr, "kestrix: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         s.fov_scale);
    }
    if (const char* v = base_env("PSX_GTE_FOV_SCALE")) {
        double scale = 0;
        if (settings_fov_scale_from_env(v, &scale))
            h.fov_scale = scale;
        else
            std::fprintf(stderr, "kestrix: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }
}

void apply_hotkeys(const TitleStartup& t, const KestrixV4::UserSettings& s) {
    HostSettings& h = g_host_settings;
    h.rewind_pad = s.has_rewind_pad ? settings_pad_code(s.rewind_pad, title_pad_default(t, 1))
                                    : title_pad_default(t, 1);
    h.save_state_menu_pad = s.has_save_state_menu_pad
                                ? settings_pad_code(s.save_state_menu_pad, title_pad_default(t, 2))
                                : title_pad_default(t, 2);
    h.fast_forward_pad = s.has_fast_forward_pad ? settings_pad_code(s.fast_forward_pad, title_pad_default(t, 3))
                                                : title_pad_default(t, 3);
    if (s.has_fast_forward_speed) h.fast_forward_speed = settings_fast_forward_speed(s.fast_forward_speed);
    if (s.has_fast_forward_mode) h.fast_forward_toggle = s.fast_forward_toggle;
    if (s.has_fast_forward_toggle_pad) h.fast_forward_toggle_pad = settings_pad_code(s.fast_forward_toggle_pad, 0);
}

void apply_bios_disc_cards(StartupRun& run, const KestrixV4::UserSettings& s) {
    LaunchRequest& req = run.req;
    TitleStartup& t = run.title;
    UserStartup& u = run.user;
    if (s.has_bios_path && !s.bios_path.empty() && !req.bios_selection_seen) {
        req.bios_path = anchor_on_exe_dir(run.argv0, s.bios_path).string();
        req.bios_given = true;
    }
    if (s.has_disc_path && !req.disc_named)
        req.disc_path = resolve_persisted_disc_path(s.disc_path, default_memcard_dir(run.argv0));
    const int roster = int(t.roster.size());
    if (s.has_disc_selected && roster > 0)
        t.selected_index = s.disc_selected < 1 ? 1 : s.disc_selected > roster ? roster : int(s.disc_selected);
    if (!req.disc_named && roster >= 2) {
        if (s.has_disc_selected) {
            const std::string d = resolve_selected_disc(t.roster, t.selected_index, req.disc_path.value_or(""));
            if (!d.empty()) req.disc_path = normalize_disc_path_for_launch(d);
        } else if (req.disc_path) {
            const int at = KestrixV4::disc_roster_index(t.roster, *req.disc_path);
            if (at >= 0) t.selected_index = at + 1;
        }
    }
    if (!req.disc_named && roster > 0 && req.disc_path &&
        disc_belongs_to_other_program(*req.disc_path)) {
        t.selected_index = t.selected_index < 1 ? 1 : t.selected_index > roster ? roster : t.selected_index;
        std::printf(
            "kestrix: the remembered disc belongs to another program of this set; mounting this program's own disc "
            "instead\n");
        req.disc_path = normalize_disc_path_for_launch(t.roster[size_t(t.selected_index) - 1].string());
    }
    u.memcard_dir = t.memcard_dir;
    if (s.has_memcard_dir) u.memcard_dir = anchor_card_path(run.argv0, s.memcard_dir);
    if (s.has_card1) u.card1 = anchor_card_path(run.argv0, s.card1);
    if (s.has_card2) u.card2 = anchor_card_path(run.argv0, s.card2);
    u.enable1 = !(s.has_enable1 && !s.enable1);
    u.enable2 = !(s.has_enable2 && !s.enable2);
}

void apply_controller(StartupRun& run, const KestrixV4::UserSettings& s) {
    TitleStartup& t = run.title;
    UserStartup& u = run.user;
    HostSettings& h = g_host_settings;
    u.device[0] = t.p1_device;
    u.device[1] = t.p2_device;
    for (int p = 0; p < 2; ++p) {
        u.pad_mode[p] = t.pad_mode[p];
        u.deadzone[p] = t.deadzone;
        if (s.has_port_device[size_t(p)]) u.device[p] = s.port_device[size_t(p)];
        if (s.has_port_mode[size_t(p)]) u.pad_mode[p] = s.port_mode[size_t(p)];
        if (s.has_port_deadzone[size_t(p)]) u.deadzone[p] = s.port_deadzone[size_t(p)];
        else if (s.has_deadzone) u.deadzone[p] = s.deadzone;
    }
    if (s.has_multitap) u.multitap = s.multitap;
    if (s.has_multitap_analog) {
        sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
        h.multitap_analog = s.multitap_analog ? 1 : 0;
    }
    if (s.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback);
    if (s.has_mouse_sensitivity) {
        h.mouse_sensitivity = s.mouse_sensitivity;
        h.mouse_sensitivity_user = true;
    }
    if (s.has_mouse_capture) {
        h.mouse_capture = s.mouse_capture;
        h.mouse_capture_user = true;
    }
    u.language = s.has_language ? s.language : t.language;
    t.players = t.players < 1 ? 1 : t.players > 2 ? 2 : t.players;
    h.player_count = t.players;

    if (s.has_low_latency_input) h.low_latency_input = s.low_latency_input;
    if (s.has_render_thread) h.render_thread = s.render_thread;
    if (s.has_present_thread) h.present_thread = s.present_thread;
    if (s.has_frame_generation) h.frame_generation = s.frame_generation;
    if (s.has_vsync) h.vsync = s.vsync;
    if (s.has_frame_interpolation) h.frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps && settings_interpolation_fps_valid(s.frame_interpolation_fps))
        h.frame_interpolation_fps = s.frame_interpolation_fps;

    if (t.lock_mode) {
        u.pad_mode[0] = t.title_pad_mode[0];
        u.pad_mode[1] = t.title_pad_mode[1];
        if (u.pad_mode[0] == KestrixV4::kPadModeDigital && u.pad_mode[1] == KestrixV4::kPadModeDigital) {
            h.pad_modes_both_digital = true;
            sio_set_multitap_analog(0);
            h.multitap_analog = 0;
        }
    }
}

// A decimal integer from the environment; false when unset or unreadable.
bool env_int(const char* name, long* out) {
    const auto n = base_env_int(name, LONG_MIN, LONG_MAX);
    if (!n) return false;
    *out = long(*n);
    return true;
}

}  // namespace

int32_t title_pad_default(const TitleStartup& t, int action) {
    static const int32_t kBuiltin[] = {0, 1272, 2040, 1528};
    if (t.shortcut_action == action) return 1000 + (int32_t(1) << t.shortcut_button);
    return g_host_settings.default_chords && action >= 1 && action <= 3 ? kBuiltin[action] : 0;
}

int32_t settings_pad_code(int32_t v, int32_t fallback) {
    if (v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000) return v;
    return fallback;
}

double settings_fast_forward_speed(double v) {
    if (!std::isfinite(v)) return 4.0;
    v = v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v;
    return std::floor(v * 10.0 + 0.5) / 10.0;
}

bool settings_fov_scale_valid(double v) { return std::isfinite(v) && v > 0.0 && v <= 8.0; }

bool settings_fov_scale_from_env(const char* text, double* out) {
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
    if (*end != '\0' || !settings_fov_scale_valid(v)) return false;
    *out = v;
    return true;
}

bool settings_interpolation_fps_valid(int32_t fps) { return fps == 0 || fps >= 90; }

void apply_presentation_env() {
    HostSettings& h = g_host_settings;
    long v = 0;
    h.low_latency_input = base_env_on("PSX_LOW_LATENCY_INPUT", h.low_latency_input);
    if (env_int("PSX_VSYNC", &v)) h.vsync = int32_t(v);
    if (base_env_is_set("PSX_SMOOTH_60FPS"))
        h.smooth_60fps.store(base_env_on("PSX_SMOOTH_60FPS") ? 1 : 0, std::memory_order_release);
    h.frame_interpolation = base_env_on("PSX_FRAME_INTERPOLATION", h.frame_interpolation);
    if (env_int("PSX_FRAME_INTERPOLATION_FPS", &v) && v <= INT32_MAX && settings_interpolation_fps_valid(int32_t(v)))
        h.frame_interpolation_fps = int32_t(v);
}

void register_run_overrides(StartupRun& run) {
    KestrixV4::set_user_settings_run_override_path(settings_file(run));
    std::vector<std::string> entries = run.req.set_list;
    if (run.req.fullscreen == 1) entries.push_back("video.fullscreen=1");
    if (run.req.fullscreen == 0) entries.push_back("video.fullscreen=0");
    for (const std::string& entry : entries) {
        std::string error;
        if (KestrixV4::add_user_settings_run_override(entry, &error))
            std::printf("kestrix: --set %s (this run only)\n", entry.c_str());
        else
            std::fprintf(stderr, "kestrix: warning: --set %s not applied: %s\n", entry.c_str(), error.c_str());
    }
}

void load_startup_user_settings(StartupRun& run) {
    const fs::path path = settings_file(run);
    g_settings_path = path;
    host_video_set_settings_path(path);
    g_settings_path_page = path;
    run.settings = KestrixV4::load_user_settings(path);
    const KestrixV4::UserSettings& s = run.settings;
    TitleStartup& t = run.title;
    UserStartup& u = run.user;
    HostSettings& h = g_host_settings;

    if (s.has_volume) host_volume_set(s.volume);
    u.keep_intro = t.keep_intro;
    u.buffer_ms = t.buffer_ms;
    KestrixV4::apply_extra_player_settings(s, u.keep_intro, u.buffer_ms);

    if (s.parse_failed) report_broken_settings(path, s);

    if (s.has_renderer) {
        h.renderer = s.renderer;
        if (s.renderer == 2 && !t.offer_vulkan) {
            h.renderer = 1;
            std::printf(
                "kestrix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                "OpenGL.\n");
        }
    }
    if (s.has_player_name && !s.player_name.empty()) u.player_name = s.player_name;
    if (s.has_lobby_url && !s.lobby_url.empty()) u.lobby_url = s.lobby_url;
    if (s.has_window_width) h.window_width = s.window_width;
    apply_fov_scale(s);
    if (s.has_auto_skip_fmv) h.legacy_skip_fmv = s.auto_skip_fmv ? 1 : 0;
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf(
            "kestrix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
            "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.legacy_boot_keys_dropped && s.settings_format != kSettingsFormat)
        std::printf(
            "kestrix: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines "
            "are ignored and the game's own values are used. To choose a value yourself, save the settings once in "
            "the launcher and add the line again.\n");
    psx_crash_trace_note_settings(s.settings_format, kSettingsFormat, s.legacy_boot_keys_dropped);

    u.fast_boot = s.has_fast_boot ? s.fast_boot : t.fast_boot;
    u.bios_hle = s.has_bios_hle ? s.bios_hle : t.bios_hle;

    if (s.has_fullscreen) h.fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) {
        h.aspect_w = s.aspect_w;
        h.aspect_h = s.aspect_h;
    }
    apply_hotkeys(t, s);
    apply_bios_disc_cards(run, s);
    apply_controller(run, s);

    if (h.legacy_skip_fmv != 0) {
        std::printf("kestrix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        h.legacy_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled != 0) {
        std::printf("kestrix: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        host_turbo_loads_set(0);
    }
    apply_presentation_env();
}

int settle_memcard_dir(StartupRun& run) {
    UserStartup& u = run.user;
    const fs::path base = default_memcard_dir(run.argv0);
    if (run.req.memcard_dir) {
        fs::path dir(*run.req.memcard_dir);
        if (dir.is_relative()) dir = base / dir;
        dir = dir.lexically_normal();
        u.card1.clear();
        u.card2.clear();
        const uint32_t marker = start_refusal_marker();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "kestrix: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
            refuse_start("memcard_dir", "Save folder could not be created",
                         "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                             dir.string() + "\n\n" + ec.message(),
                         marker);
            return 1;
        }
        u.memcard_dir = dir;
        std::printf("kestrix: CLI writable-state directory = %s\n", dir.c_str());
        return -1;
    }
    if (u.memcard_dir.empty()) u.memcard_dir = base;
    return -1;
}

void apply_game_mode(StartupRun& run) {
    LaunchRequest& req = run.req;
    PsxGameModeEnv in{};
    in.psx_game_mode = base_env("PSX_GAME_MODE");
    in.xdg_current_desktop = base_env("XDG_CURRENT_DESKTOP");
    in.gamescope_wayland_display = base_env("GAMESCOPE_WAYLAND_DISPLAY");
    in.steam_gamepad_ui = base_env("SteamGamepadUI");
    in.game_mode_switch = req.game_mode;
    const char* reason_text = nullptr;
    const bool game_mode = psx_game_mode_detect(&in, &reason_text) != 0;
    const std::string reason = reason_text ? reason_text : "";
    if (game_mode && !g_headless && !g_hidden_window) {
        std::error_code ec;
        const bool disc_set_up =
            req.disc_named || (req.disc_path && !req.disc_path->empty() && fs::is_regular_file(*req.disc_path, ec));
        const char* note = "launcher first (no disc set up yet)";
        if ((disc_set_up && !req.launcher_forced) || (!disc_set_up && req.launcher_choice_made)) {
            req.launcher_choice_made = true;
            g_host_settings.fullscreen = 1;
            run.fullscreen = 1;
            note = "no launcher";
        }
        std::printf("kestrix: game mode (%s): fullscreen, %s\n", reason.c_str(), note);
    }
    if (req.fullscreen >= 0) {
        g_host_settings.fullscreen = req.fullscreen;
        run.fullscreen = req.fullscreen;
    }
}

void configure_runtime_settings_page(StartupRun& run) {
    const UserStartup& u = run.user;
    KestrixV4::player_settings_configure(
        settings_file(run),
        KestrixV4::player_settings_baseline(u.fast_boot, u.bios_hle, u.keep_intro, u.buffer_ms, u.memcard_dir));
}
