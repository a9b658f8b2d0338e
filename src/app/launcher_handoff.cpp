// The launcher hand-off: what start-up hands the launcher window, what each
// of its results means, and the choices read back into the run.
#include "app/launcher_handoff.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bios_resolve.h"
#include "app/netplay_match_start.h"
#include "app/netplay_query.h"
#include "net/netplay_match.h"
#include "net/start_policy.h"
#include "app/disc_launch_path.h"
#include "app/disc_validation.h"
#include "app/launch_resolve.h"
#include "base/launch_timing.h"
#include "app/mod_session_start.h"
#include "app/runtime_paths.h"
#include "app/setup_forward.h"
#include "app/start_exit.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "app/user_settings_startup.h"
#include "cdrom/disc_path.h"
#include "config/game_toml_edit.h"
#include "core/crash_trace.h"
#include "devices/sio.h"
#include "exec/bios_module_build.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/keybinds.h"
#include "host/host_settings.h"
#include "launcher/launcher_c_api.h"
#include "app/launcher_adapters.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/player_settings_runtime.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "net/lobby/match_caps.h"
#include "net/netplay_boot.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;
using KestrixV4::UserSettings;

int launcher_window_scale(int32_t width) {
    if (width >= 1280) return 4;
    const int scale = int(width / 320);
    return scale < 1 ? 1 : scale;
}

int launcher_deadzone_percent(int32_t stored) { return int((int64_t(stored) * 100 + 16383) / 32767); }
int32_t launcher_deadzone_stored(int percent) { return int32_t(int64_t(percent) * 32767 / 100); }

int launcher_fast_forward_tenths(double speed) { return int(std::lround(speed * 10.0)); }
double launcher_fast_forward_speed(int tenths) { return settings_fast_forward_speed(tenths / 10.0); }

int launcher_renderer_code(int32_t renderer, bool named_in_file, bool vulkan) {
    const int max = vulkan ? 2 : 1;
    if (renderer < 0 || renderer > max) return 1;
    if (renderer == 0 && !named_in_file) return 1;
    return renderer;
}

int launcher_vsync_code(int32_t swap) {
    switch (swap) {
        case 0: return 2;
        case -1: return 3;
        case 2: return 4;
        default: return 1;
    }
}

bool launcher_vsync_swap(int code, int32_t* swap) {
    static const int32_t kSwap[] = {0, 1, 0, -1, 2};
    if (code < 1 || code > 4) return false;
    *swap = kSwap[code];
    return true;
}

int launcher_aspect_code(int32_t w, int32_t h) {
    if (int64_t(w) * 9 == int64_t(h) * 21) return 2;
    return w == 16 && h == 9 ? 1 : 0;
}

void launcher_aspect_from_code(int code, int32_t* w, int32_t* h) {
    *w = code == 2 ? 21 : code == 1 ? 16 : 4;
    *h = code == 2 || code == 1 ? 9 : 3;
}

int32_t launcher_hotkey_code(const TitleStartup& title, int action, int32_t code) {
    return settings_pad_code(code, title_pad_default(title, action));
}

int launcher_slot_count(int plan_slots, int launch_players, int title_players, int local_slot, bool host_spectates) {
    int n = plan_slots >= 2 ? plan_slots : launch_players >= 2 ? launch_players : title_players > 2 ? title_players : 2;
    if (local_slot >= n) n = local_slot + 1;
    if (n < 2) n = 2;
    const int max = host_spectates ? 3 : 2;
    return n > max ? max : n;
}

namespace {

// The BIOS a negotiated match boots, for this match only.
struct MatchSessionBios {
    bool openbios = false;
    std::string label;  // the session token
    std::string path;
};

// The PS1 game's shortcut slots, in the order of its shortcut labels.
constexpr int kShortcutRewind = 0, kShortcutSaveStates = 1, kShortcutFastForward = 2, kShortcutFastForwardToggle = 3;

void copy_text(char* dst, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool names_gamepad_class(const std::string& d) {
    return !d.empty() && d != "none" && d != "keyboard" && d != "mouse" && d != "guncon";
}

// The absolute form of a path, canonical when the file exists.
std::string canonical_or_absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

// "--window-title" names every window of the run, the launcher's too.
std::string launcher_window_title(const StartupRun& run, const std::string& display) {
    return run.req.window_title ? *run.req.window_title : display + " - Launcher";
}

bool bios_choosable(const char* argv0) {
    const std::string folder = exe_dir_from_argv(argv0).string();
    return psx_bios_has_selectable() != 0 || psx_bios_registry_seeded_count() == 0 ||
           psx_bios_module_supported(folder.c_str()) != 0;
}

void shut_down(StartupRun& run) {
    run.join_overlay_worker();
    SDL_Quit();
    run.req.launcher_forced = false;
    run.req.launcher_choice_made = false;
}

LauncherOutcome end_run(StartupRun& run, int status) {
    shut_down(run);
    run.req.exit_status = status;
    return LauncherOutcome::Exit;
}

// The game info and what it points at; lives for the window.
struct GameInfoStore {
    DidezoLauncherCGameInfo info{};
    std::string region;
    std::vector<const char*> languages;
    std::vector<std::string> disc_paths;
    std::vector<DidezoLauncherCDisc> discs;
};

void fill_game_info(const StartupRun& run, GameInfoStore& g, const std::vector<std::string>& disc_paths) {
    const TitleStartup& t = run.title;
    g.region = !t.region.empty() ? t.region : region_label_from_serial(t.id);
    for (const auto& l : t.languages) g.languages.push_back(l.c_str());
    g.info = DidezoLauncherCGameInfo{};
    // The binding files and the launcher's disc check follow this run's
    // title and folders, also when the window opens again after a match.
    const std::string program = exe_file_from_argv(run.argv0).string();
    ae_rui_set_sidecar_paths(program.c_str());
    ae_disc_verify_set_title(t.id, t.disc_crc, t.has_disc_crc, program);
    ae_launcher_set_direct_shortcut(t.shortcut_action >= 1 && t.shortcut_action <= 3 ? t.shortcut_action - 1 : -1,
                                    t.shortcut_button);
    ae_np_set_start_context(exe_dir_from_argv(run.argv0).string(), g_settings_path.string(), t.name,
                            g_host_settings.multitap_analog, g_host_settings.pad_modes_both_digital ? 1 : 0);
    ae_fill_psx_launcher_game_info(&g.info, t.name.c_str(), g.region.c_str(), t.players, t.offer_vulkan ? 1 : 0,
                                   t.lock_mode ? 1 : 0, 0, t.title_pad_mode[0], g.languages.data(),
                                   int(g.languages.size()), 0);
    if (disc_paths.size() >= 2) {
        g.disc_paths = disc_paths;
        for (size_t i = 0; i < g.disc_paths.size(); ++i)
            g.discs.push_back(DidezoLauncherCDisc{int(i) + 1, nullptr, g.disc_paths[i].c_str()});
        g.info.discs = g.discs.data();
        g.info.disc_count = int(g.discs.size());
    }
    const fs::path folder = exe_dir_from_argv(run.argv0);
    if (!find_upward(folder, "tools/prepare_disc.py").empty()) {
        g.info.prepare_disc = ae_prepare_disc;
        g.info.prepare_disc_label = "Convert 2448-byte dump…";
        g.info.prepare_disc_note =
            "If you have a 2448-byte/sector Vexa ISO dump, convert it to a MODE2/2352 .bin/.cue under vexa/ (same "
            "as tools/prepare_disc.py).";
    }
}

// The BIOS-choice and BIOS-preparation entries, after the setup host's.
void offer_bios(const StartupRun& run, DidezoLauncherCGameInfo& info) {
    const std::string folder = exe_dir_from_argv(run.argv0).string();
    const bool buildable = psx_bios_module_supported(folder.c_str()) != 0;
    const bool generate = psx_game_codegen_generate_installed() != 0;
    info.bios_choice_offered = psx_bios_has_selectable() != 0 || buildable || generate ||
                               psx_bios_registry_seeded_count() == 0
                           ? 1
                           : 0;
    if (buildable && !generate) {
        info.bios_prepare = ae_bios_prepare;
        info.bios_prepare_title = "Prepare this BIOS";
        info.bios_prepare_note =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        info.bios_prepare_button = "Prepare BIOS";
        info.bios_prepare_progress_text = "Compiling your BIOS for this build…";
        info.bios_prepare_done_text = "BIOS ready — continue to the launcher.";
    }
    info.ps1_mouse_offered = info.guncon_offered = info.negcon_offered = 1;
}

std::vector<std::string> launch_disc_paths(const std::vector<fs::path>& roster) {
    std::vector<std::string> out;
    for (const auto& p : roster) {
        const KestrixV4::DiscPathResolution r = KestrixV4::resolve_disc_path(p);
        const fs::path& mount = r.mount_path.empty() ? p : r.mount_path;
        out.push_back(normalize_disc_path_for_launch(mount.string()));
    }
    return out;
}

int language_index(const TitleStartup& t, const std::string& language) {
    for (size_t i = 0; i < t.languages.size(); ++i)
        if (t.languages[i] == language) return int(i);
    return 0;
}

// A port's device word from the record's source code.
std::string device_from_source(int source, const char* name, size_t size, const std::string& current) {
    switch (source) {
        case 0: return "none";
        case 1: return "keyboard";
        case 3: return "mouse";
        case 4: return "guncon";
        case 2: {
            const std::string n = text_of(name, size);
            if (!n.empty()) return n;
            return names_gamepad_class(current) ? current : "gamepad";
        }
        default: return current;
    }
}

// Multitap analog is forced off when both of the title's fixed pad types are
// digital.
bool multitap_analog_forced_off() { return g_host_settings.pad_modes_both_digital; }

void apply_multitap_analog(const StartupRun& run, UserSettings& view, bool wanted) {
    const bool on = wanted && !multitap_analog_forced_off();
    view.has_multitap_analog = true;
    view.multitap_analog = on;
    sio_set_multitap_analog(on ? 1 : 0);
    g_host_settings.multitap_analog = on ? 1 : 0;
    if (run.req.game_path && !multitap_analog_forced_off())
        KestrixV4::upsert_game_toml_controller_bool(*run.req.game_path, "multitap_analog", on);
}

// Each port's device word, controller type and deadzone from the record.
void read_back_ports(const DidezoLauncherCSettings& s, const TitleStartup& t, UserSettings& v) {
    for (size_t p = 0; p < 2; ++p) {
        v.has_port_device[p] = true;
        v.port_device[p] = device_from_source(s.input_source[p], s.device_guid[p], sizeof s.device_guid[p], v.port_device[p]);
        v.has_port_mode[p] = true;
        if (!t.lock_mode) v.port_mode[p] = s.pad_mode[p];
        v.has_port_deadzone[p] = true;
        v.port_deadzone[p] = launcher_deadzone_stored(s.deadzone_pct[p]);
    }
}

// Vsync, interpolation, hotkeys, fast forward, FMV skip, fullscreen and
// aspect from the record.
void read_back_presentation(const DidezoLauncherCSettings& s, const TitleStartup& t, UserSettings& v) {
    if (launcher_vsync_swap(s.vsync, &v.vsync)) {
        v.has_vsync = true;
        g_host_settings.vsync = v.vsync;
    }
    v.has_frame_interpolation = v.has_frame_interpolation_fps = true;
    v.frame_interpolation = s.frame_interp != 0;
    v.frame_interpolation_fps = s.interp_fps;
    v.has_rewind_pad = v.has_save_state_menu_pad = v.has_fast_forward_pad = v.has_fast_forward_toggle_pad = true;
    v.rewind_pad = launcher_hotkey_code(t, 1, s.shortcut_pad[kShortcutRewind]);
    v.save_state_menu_pad = launcher_hotkey_code(t, 2, s.shortcut_pad[kShortcutSaveStates]);
    v.fast_forward_pad = launcher_hotkey_code(t, 3, s.shortcut_pad[kShortcutFastForward]);
    v.fast_forward_toggle_pad = settings_pad_code(s.shortcut_pad[kShortcutFastForwardToggle], 0);
    v.has_fast_forward_speed = v.has_fast_forward_mode = true;
    v.fast_forward_speed = launcher_fast_forward_speed(s.ff_speed);
    v.fast_forward_toggle = s.ff_toggle_mode != 0;
    v.has_auto_skip_fmv = true;
    v.auto_skip_fmv = s.skip_fmv != 0;
    v.has_fullscreen = true;
    v.fullscreen = s.fullscreen;
    v.has_aspect_ratio = true;
    launcher_aspect_from_code(s.aspect, &v.aspect_w, &v.aspect_h);
}

// Reads the record back into the view (results 0 and 1).
void read_back(const DidezoLauncherCSettings& s, int result, const char* out_path, StartupRun& run, UserSettings& v,
               bool choosable, std::string* chosen_disc) {
    const TitleStartup& t = run.title;
    v.has_player_name = true;
    v.player_name = text_of(s.netplay_name, sizeof s.netplay_name);
    if (result == 0) {
        if (out_path[0]) *chosen_disc = out_path;
        if (t.roster.size() >= 2 && s.selected_disc >= 1) {
            v.has_disc_selected = true;
            v.disc_selected = s.selected_disc;
        }
        if (s.record_replay >= 1) run.req.record_session = true;
    }
    v.has_skip_launcher = true;
    v.skip_launcher = s.skip_launcher != 0;
    read_back_ports(s, t, v);
    v.has_window_width = true;
    v.window_width = s.window_width;
    v.has_renderer = true;
    v.renderer = s.renderer;
    v.has_render_thread = v.has_present_thread = v.has_frame_generation = true;
    v.render_thread = s.render_thread != 0;
    v.present_thread = s.present_thread != 0;
    v.frame_generation = s.frame_generation != 0;
    read_back_presentation(s, t, v);
    v.has_volume = true;
    v.volume = s.volume;
    host_volume_set(s.volume);
    if (choosable) {
        const std::string bios = text_of(s.bios_path, sizeof s.bios_path);
        v.has_bios_path = !bios.empty();
        v.bios_path = bios.empty() ? fs::path() : fs::path(fs::exists(bios) ? canonical_or_absolute(bios) : bios);
    }
    v.has_enable1 = v.has_enable2 = true;
    // The launcher hands a removed card back as 0 or -1.
    v.enable1 = s.memcard_enabled[0] > 0;
    v.enable2 = s.memcard_enabled[1] > 0;
    v.has_multitap = true;
    v.multitap = s.multitap != 0;
    apply_multitap_analog(run, v, s.multitap_analog != 0);
    v.has_card1 = v.has_card2 = true;
    v.card1 = text_of(s.memcard_path[0], sizeof s.memcard_path[0]);
    v.card2 = text_of(s.memcard_path[1], sizeof s.memcard_path[1]);
    if (s.language >= 0 && size_t(s.language) < t.languages.size()) {
        v.has_language = true;
        v.language = t.languages[size_t(s.language)];
    }
}

// The lobby's caps win over the record in a negotiated match.
void apply_match_caps(StartupRun& run, UserSettings& v) {
    const PsxLobbyMatchCaps& caps = *psx_lobby_match_caps();
    if (!caps.valid) return;
    apply_multitap_analog(run, v, caps.multitap_analog != 0);
    if (caps.aspect_num > 0 && caps.aspect_den > 0) {
        v.aspect_w = caps.aspect_num;
        v.aspect_h = caps.aspect_den;
    }
    if (caps.language[0]) {
        v.has_language = true;
        v.language = caps.language;
    }
    if (caps.session_bios[0]) ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

void save_view(const StartupRun& run, UserSettings view) {
    KestrixV4::player_settings_merge(view);
    KestrixV4::save_user_settings(default_memcard_dir(run.argv0) / "settings.toml", view);
}

// The view becomes the run's choices.
void apply_view_to_run(StartupRun& run, const UserSettings& v, const std::string& chosen_bios, bool choosable,
                       const std::string& chosen_disc, const MatchSessionBios* session) {
    HostSettings& h = g_host_settings;
    TitleStartup& t = run.title;
    UserStartup& u = run.user;
    KestrixV4::apply_extra_player_settings(v, u.keep_intro, u.buffer_ms);
    if (v.has_fov_scale && settings_fov_scale_valid(v.fov_scale)) h.fov_scale = v.fov_scale;
    if (const char* e = base_env("PSX_GTE_FOV_SCALE")) {
        double scale = 0;
        if (settings_fov_scale_from_env(e, &scale)) h.fov_scale = scale;
    }
    if (v.has_low_latency_input) h.low_latency_input = v.low_latency_input;
    if (v.has_mouse_sensitivity) h.mouse_sensitivity = v.mouse_sensitivity;
    if (v.has_mouse_capture) h.mouse_capture = v.mouse_capture;
    if (!run.req.memcard_dir && v.has_memcard_dir) u.memcard_dir = anchor_card_path(run.argv0, v.memcard_dir);
    h.render_thread = v.render_thread;
    h.present_thread = v.present_thread;
    h.frame_generation = v.frame_generation;
    h.vsync = v.vsync;
    h.renderer = v.renderer == 2 && !t.offer_vulkan ? 1 : v.renderer;
    h.fullscreen = v.fullscreen;
    run.fullscreen = run.req.fullscreen >= 0 ? run.req.fullscreen : v.fullscreen;
    h.frame_interpolation = v.frame_interpolation;
    if (settings_interpolation_fps_valid(v.frame_interpolation_fps)) h.frame_interpolation_fps = v.frame_interpolation_fps;
    h.aspect_w = v.aspect_w;
    h.aspect_h = v.aspect_h;
    h.rewind_pad = v.has_rewind_pad ? v.rewind_pad : title_pad_default(t, 1);
    h.save_state_menu_pad = v.has_save_state_menu_pad ? v.save_state_menu_pad : title_pad_default(t, 2);
    h.fast_forward_pad = v.has_fast_forward_pad ? v.fast_forward_pad : title_pad_default(t, 3);
    h.fast_forward_toggle_pad = v.fast_forward_toggle_pad;
    h.fast_forward_speed = v.fast_forward_speed;
    h.fast_forward_toggle = v.fast_forward_toggle;
    run.settings.renderer = h.renderer;
    run.settings.has_renderer = true;

    if (choosable) {
        if (!chosen_bios.empty()) {
            run.req.bios_path = chosen_bios;
            run.req.bios_given = true;
            write_cached_path(run.argv0, "bios.cfg", chosen_bios);
        } else {
            run.req.bios_path = "bios/openbios.bin";
            run.req.bios_given = true;
            std::error_code ec;
            fs::remove(sidecar_cfg_path(run.argv0, "bios.cfg"), ec);
        }
    }
    if (session) {
        run.req.bios_path = session->path;
        run.req.bios_given = true;
    }
    if (!chosen_disc.empty()) {
        const std::string disc = normalize_disc_path_for_launch(chosen_disc);
        run.req.disc_path = disc;
        run.req.disc_named = true;
        write_cached_path(run.argv0, "disc.cfg", disc);
    }
    if (v.has_disc_selected && !t.roster.empty())
        t.selected_index = v.disc_selected > int(t.roster.size()) ? int(t.roster.size()) : int(v.disc_selected);
    u.enable1 = v.enable1;
    u.enable2 = v.enable2;
    if (!v.card1.empty()) u.card1 = anchor_card_path(run.argv0, v.card1);
    if (!v.card2.empty()) u.card2 = anchor_card_path(run.argv0, v.card2);
    u.multitap = v.multitap;
    u.language = v.language;
    for (size_t p = 0; p < 2; ++p) {
        u.device[p] = v.port_device[p];
        u.pad_mode[p] = v.port_mode[p];
        u.deadzone[p] = v.port_deadzone[p];
    }
    h.window_width = v.window_width;
}

// The BIOS of a negotiated match, or a refusal. False when the
// launch is refused.
bool settle_session_bios(StartupRun& run, const std::string& chosen, const std::string& record_bios,
                         MatchSessionBios* out) {
    const uint32_t required = ae_np_session_bios_crc();
    resolve_match_session_bios_path(required, chosen.c_str(), record_bios.c_str(), run.argv0, &out->path, nullptr);
    out->label = ae_np_session_bios_token();
    out->openbios = ae_np_session_bios_token() == "openbios";
    if (out->path.empty()) {
        const uint32_t crc = ae_np_session_bios_crc();
        const uint32_t marker = start_refusal_marker();
        char text[320];
        if (out->openbios) {
            std::fprintf(stderr, "kestrix: session BIOS openbios required but %s was not found — aborting launch\n",
                         g_default_bios_path.c_str());
            std::snprintf(text, sizeof text,
                          "This match uses OpenBIOS, and its image (%s) was not found in the data folder or beside "
                          "the program, so the match cannot start.",
                          g_default_bios_path.c_str());
        } else {
            std::fprintf(stderr,
                         "kestrix: session BIOS scph1001 (crc %08x) required but no validated dump found — aborting "
                         "launch (mixed BIOS images would desync)\n",
                         crc);
            std::snprintf(text, sizeof text,
                          "This match uses a retail PlayStation BIOS (CRC32 %08X), and no such BIOS file was found "
                          "on this computer, so the match cannot start. Players on different BIOS images do not stay "
                          "in step.",
                          crc);
        }
        refuse_start("netplay_session_bios", "Match could not start", text, marker);
        run.req.netplay.enabled = 0;
        run.req.launcher_match = false;
        ae_np_set_session_bios_token("", 0);
        return false;
    }
    if (out->openbios)
        std::fprintf(stderr, "kestrix: netplay session BIOS = OpenBIOS (%s; match only; preference unchanged)\n",
                     out->path.c_str());
    else
        std::fprintf(stderr, "kestrix: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
                     out->label.empty() ? "retail" : out->label.c_str(), out->path.c_str());
    return true;
}

// The BIOS to offer the launcher, "" for none.
std::string initial_bios_choice(StartupRun& run) {
    std::string bios;
    if (run.req.bios_selection_seen)
        bios = run.req.bios_path;
    else
        bios = read_cached_path(run.argv0, "bios.cfg");
    if (!bios.empty()) {
        bios = resolve_bios_path(bios.c_str(), run.argv0);
        std::error_code ec;
        bios = fs::exists(bios, ec) ? canonical_or_absolute(bios) : std::string();
    }
    if (bios.empty() && !fs::exists(sidecar_cfg_path(run.argv0, "bios.cfg"))) {
        bios = discover_retail_bios_near(run.argv0);
        if (!bios.empty()) {
            write_cached_path(run.argv0, "bios.cfg", bios);
            std::fprintf(stderr, "kestrix: setup adopted retail BIOS %s\n", bios.c_str());
        }
    }
    return bios;
}

}  // namespace

UserSettings launcher_view_from_run(const StartupRun& run) {
    const HostSettings& h = g_host_settings;
    const UserStartup& u = run.user;
    // Starting from the loaded file keeps its keys that the launcher does not
    // show (field of view, mouse, ...) when the view is saved.
    UserSettings v = run.settings;
    KestrixV4::player_settings_merge(v);
    v.has_volume = true;
    v.volume = host_volume_get();
    v.has_renderer = true;
    v.renderer = h.renderer;
    v.has_fullscreen = true;
    v.fullscreen = run.fullscreen >= 0 ? run.fullscreen : h.fullscreen;
    v.has_window_width = true;
    v.window_width = h.window_width;
    v.render_thread = h.render_thread;
    v.present_thread = h.present_thread;
    v.frame_generation = h.frame_generation;
    v.vsync = h.vsync;
    v.frame_interpolation = h.frame_interpolation;
    v.frame_interpolation_fps = h.frame_interpolation_fps;
    v.aspect_w = h.aspect_w;
    v.aspect_h = h.aspect_h;
    v.rewind_pad = h.rewind_pad;
    v.save_state_menu_pad = h.save_state_menu_pad;
    v.fast_forward_pad = h.fast_forward_pad;
    v.fast_forward_toggle_pad = h.fast_forward_toggle_pad;
    v.fast_forward_speed = h.fast_forward_speed;
    v.fast_forward_toggle = h.fast_forward_toggle;
    if (!u.player_name.empty()) {
        v.has_player_name = true;
        v.player_name = u.player_name;
    }
    if (!u.lobby_url.empty()) {
        v.has_lobby_url = true;
        v.lobby_url = u.lobby_url;
    }
    if (run.req.disc_path) {
        v.has_disc_path = true;
        v.disc_path = *run.req.disc_path;
    }
    if (!u.memcard_dir.empty()) {
        v.has_memcard_dir = true;
        v.memcard_dir = u.memcard_dir;
    }
    v.card1 = u.card1;
    v.card2 = u.card2;
    v.enable1 = u.enable1;
    v.enable2 = u.enable2;
    v.multitap = u.multitap;
    v.multitap_analog = h.multitap_analog != 0;
    for (size_t p = 0; p < 2; ++p) {
        v.port_device[p] = u.device[p];
        v.port_mode[p] = u.pad_mode[p];
        v.port_deadzone[p] = u.deadzone[p];
    }
    v.language = u.language;
    return v;
}

void launcher_settings_fill(const UserSettings& v, const StartupRun& run, bool renderer_named,
                            DidezoLauncherCSettings* s) {
    const TitleStartup& t = run.title;
    *s = DidezoLauncherCSettings{};
    s->window_scale = launcher_window_scale(v.window_width);
    s->fullscreen = v.fullscreen;
    const int aspect = launcher_aspect_code(v.aspect_w, v.aspect_h);
    s->widescreen = s->widescreen_default = aspect == 1 ? 1 : 0;
    s->audio_enabled = 1;
    s->audio_rate = 44100;
    s->volume = v.volume;
    for (size_t p = 0; p < 2; ++p) {
        const std::string& d = v.port_device[p];
        s->input_source[p] = launcher_source_from_device(d, 1, 1);
        s->deadzone_pct[p] = launcher_deadzone_percent(v.port_deadzone[p]);
        if (s->input_source[p] == 2 && !d.empty() && d != "auto" && d != "gamepad" && d != "controller")
            copy_text(s->device_guid[p], sizeof s->device_guid[p], d);
        s->pad_mode[p] = v.port_mode[p];
    }
    s->skip_launcher = v.skip_launcher ? 1 : 0;
    if (v.has_player_name) copy_text(s->netplay_name, sizeof s->netplay_name, v.player_name);
    s->aspect = aspect;
    s->window_width = v.window_width;
    s->renderer = launcher_renderer_code(v.renderer, renderer_named, t.offer_vulkan);
    s->render_thread = v.render_thread;
    s->present_thread = v.present_thread;
    s->frame_generation = v.frame_generation;
    s->vsync = launcher_vsync_code(v.vsync);
    s->frame_interp = v.frame_interpolation;
    s->interp_fps = v.frame_interpolation_fps;
    s->shortcut_pad[kShortcutRewind] = launcher_hotkey_code(t, 1, v.rewind_pad);
    s->shortcut_pad[kShortcutSaveStates] = launcher_hotkey_code(t, 2, v.save_state_menu_pad);
    s->shortcut_pad[kShortcutFastForward] = launcher_hotkey_code(t, 3, v.fast_forward_pad);
    s->shortcut_pad[kShortcutFastForwardToggle] = settings_pad_code(v.fast_forward_toggle_pad, 0);
    s->ff_speed = launcher_fast_forward_tenths(v.fast_forward_speed);
    s->ff_toggle_mode = v.fast_forward_toggle;
    s->skip_fmv = v.auto_skip_fmv;
    s->turbo_loads = v.turbo_loads;
    s->language = language_index(t, v.language);
    if (v.has_bios_path) copy_text(s->bios_path, sizeof s->bios_path, v.bios_path.string());
    const fs::path cards = run.user.memcard_dir;
    copy_text(s->memcard_path[0], sizeof s->memcard_path[0],
              (!v.card1.empty() ? v.card1 : cards / "card1.mcd").string());
    copy_text(s->memcard_path[1], sizeof s->memcard_path[1],
              (!v.card2.empty() ? v.card2 : cards / "card2.mcd").string());
    s->memcard_enabled[0] = v.enable1 ? 1 : -1;
    s->memcard_enabled[1] = v.enable2 ? 1 : -1;
    s->selected_disc = run.title.selected_index;
    s->multitap = v.multitap;
    s->multitap_analog = v.multitap_analog;
    s->record_replay = run.req.record_session ? 1 : 0;
}

void launcher_netplay_take(StartupRun& run, const DidezoLauncherCNetplayLaunch& l) {
    LaunchRequest& req = run.req;
    if (!l.active) {
        req.launcher_match = false;
        return;
    }
    PsxNetplayConfig& c = req.netplay;
    c.enabled = 1;
    c.local_slot = l.slot;
    c.spectator = l.spectator ? 1 : 0;
    c.relay_slot = l.spectator ? l.spectator_relay_slot : 0;
    c.host_spectates = l.host_spectating ? 1 : 0;
    c.port_map_present = l.slot_plan_valid ? 1 : 0;
    // The plan's seat table: slots 0..7 here, the ninth entry beside them.
    for (int i = 0; i < kNetplayPortMapSlots; ++i) c.port_map[i] = l.slot_plan_valid ? l.slot_plan[i] : -1;
    c.launch_value = l.slot_plan_valid ? l.slot_plan_tail : -1;
    c.slot_count = launcher_slot_count(l.session_slots, l.player_count, run.title.players, l.slot,
                                       l.host_spectating != 0);
    c.seated_players = l.player_count;
    c.occupied_mask = uint32_t(l.slot_plan_flags);
    c.input_player = l.peer_index;
    // The field after the spectator relay slot is the match's guest-card flag.
    c.guest_memcard = l.multitap_analog ? 1 : 0;
    c.session_id = l.session_id;
    c.input_delay = l.input_delay;
    c.prediction = l.input_prediction;
    c.force_input_relay = l.force_input_relay ? 1 : 0;
    c.host_relay = l.relay ? 1 : 0;
    c.ice_hub = ae_np_launch_is_ice_hub(&l);
    c.force_turn = l.force_turn ? 1 : 0;
    // The launch record knows LAN (0) and ICE (1); LAN there means "decide".
    c.transport = l.transport == 1 ? kNetplayTransportIce : kNetplayTransportAuto;
    c.rollback = l.rollback ? 1 : 0;
    psx_netplay_set_address(c.bind, text_of(l.bind, sizeof l.bind).c_str());
    psx_netplay_set_address(c.peer, text_of(l.peer, sizeof l.peer).c_str());
    req.launcher_match = psx_lobby_handoff_active() == 0;
    std::fprintf(stderr, "kestrix: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                 c.local_slot, c.slot_count, c.occupied_mask, c.bind, c.peer, c.session_id);
    std::fflush(stderr);
}

LauncherOutcome run_launcher_handoff(StartupRun& run) {
    const TitleStartup& t = run.title;
    const bool choosable = bios_choosable(run.argv0);
    const std::string bios = choosable ? initial_bios_choice(run) : std::string();

    UserSettings view = launcher_view_from_run(run);
    view.has_bios_path = !bios.empty();
    view.bios_path = bios;
    DidezoLauncherCSettings s{};
    launcher_settings_fill(view, run, run.settings.has_renderer, &s);
    if (!choosable) s.bios_path[0] = '\0';
    // Rooms seat the player under the name the launcher's top bar shows.
    if (s.netplay_name[0]) psx_lobby_set_display_name(s.netplay_name);

    GameInfoStore g;
    fill_game_info(run, g, launch_disc_paths(t.roster));

    // Setup is required unless a usable BIOS and a valid disc are known.
    std::string disc = run.req.disc_path.value_or(std::string());
    DidezoLauncherCBiosVerify bios_check{};
    const bool bios_ok = s.bios_path[0] && ae_bios_verify(s.bios_path, &bios_check) && bios_check.ok;
    if (bios_ok)
        copy_text(s.bios_path, sizeof s.bios_path, canonical_or_absolute(s.bios_path));
    else
        s.bios_path[0] = '\0';
    std::error_code ec;
    bool disc_ok = false;
    if (!disc.empty() && fs::exists(disc, ec)) {
        const DiscImageVerdict d = validate_disc_image(disc, t.id);
        disc_ok = d.readable && d.has_iso_header && d.serial_ok;
    }
    if (!disc_ok) disc.clear();
    g.info.setup_required = bios_ok && disc_ok ? 0 : 1;

    psx_game_codegen_setup_apply(&g.info);
    offer_bios(run, g.info);
    launcher_boot_timing_mark("host:setup_checks_done");

    const std::string display = !t.name.empty() ? t.name : "PSX";
    g_display_title = display;
    psx_lobby_set_max_slots(KestrixV4::mod_runtime_netplay_player_limit(t.players));

    if (run.req.netplay_query) {
        const int answer = ae_np_answer_query(run.req.netplay_query->c_str(), &s, disc.c_str());
        return end_run(run, answer);
    }

    const std::string window_title = launcher_window_title(run, display);
    didezo_launcher_set_preserve_sdl(1);
    launcher_boot_timing_mark("host:before_run_window");
    char out[1024] = {};
    const std::string folder = exe_dir_from_argv(run.argv0).string();
    const int r = didezo_launcher_run_window(window_title.c_str(), &s, &g.info, folder.c_str(), disc.c_str(), out,
                                             sizeof out);
    launcher_boot_timing_mark("host:after_run_window");
    // The launcher gave way to a soft-exit signal or the exit timer.
    psx_run_end_poll();

    if (r == 4) return end_run(run, 1);
    if (r == 2) {
        run.req.launcher_forced = false;
        run.req.launcher_choice_made = false;
        return LauncherOutcome::Unavailable;
    }
    if (r == 3) {
        run.req.launcher_forced = false;
        run.req.launcher_choice_made = false;
        std::fprintf(stderr, "kestrix: relaunch after generate/rebuild\n");
        psx_crash_trace_set_exit_origin("setup_relaunch");
        run.join_overlay_worker();
        psx_game_codegen_relaunch_or_exit(out[0] ? out : !disc.empty() ? disc.c_str() : "");
    }
    if (r != 0 && r != 1) return end_run(run, 1);

    std::string chosen_disc;
    read_back(s, r, out, run, view, choosable, &chosen_disc);
    const std::string chosen_bios = choosable && view.has_bios_path ? view.bios_path.string() : std::string();

    const bool netplay = s.netplay_launch.active != 0;
    MatchSessionBios session;
    bool have_session = false;
    if (netplay) apply_match_caps(run, view);
    if (netplay && !ae_np_session_bios_token().empty()) {
        if (!settle_session_bios(run, chosen_bios, text_of(s.bios_path, sizeof s.bios_path), &session))
            return end_run(run, 1);
        have_session = true;
    }

    if (r == 1) {
        save_view(run, view);
        std::fprintf(stderr, "kestrix: launcher closed; exiting.\n");
        psx_crash_trace_set_exit_origin("launcher_closed");
        return end_run(run, 0);
    }

    launcher_netplay_take(run, s.netplay_launch);
    KestrixV4::player_settings_merge(view);
    apply_view_to_run(run, view, chosen_bios, choosable, chosen_disc, have_session ? &session : nullptr);
    if (!chosen_disc.empty()) {
        view.has_disc_path = true;
        view.disc_path = *run.req.disc_path;
    }
    run.settings = view;
    save_view(run, view);
    return LauncherOutcome::Boot;
}

int run_lobby_rematch(StartupRun& run, const std::string& current_disc, RematchPlan* plan) {
    TitleStartup& t = run.title;
    HostSettings& h = g_host_settings;
    const std::string display = !t.name.empty() ? t.name : "PSX";
    const std::string window_title = launcher_window_title(run, display);
    // Back in the room: a handed-over match belongs to the process that handed it.
    if (psx_lobby_handoff_active() == 0) ae_np_prepare_lobby_rematch();
    // Why the match ended is what the lobby shows first.
    std::string reason = run.req.lobby_error;
    if (reason.empty())
        if (const char* text = netplay_exit_reason_text(netplay_soft_exit_reason().c_str())) reason = text;
    if (!reason.empty()) psx_lobby_set_last_error(reason.c_str());
    run.req.lobby_error.clear();
    const bool left_automatch = ae_np_leave_automatch_room_after_match() != 0;
    const bool suppressed = run.req.lobby_screen_suppressed;
    run.req.lobby_screen_suppressed = false;
    g_display_title = display;
    psx_lobby_set_max_slots(KestrixV4::mod_runtime_netplay_player_limit(t.players));

    UserSettings view = launcher_view_from_run(run);
    view.has_player_name = true;
    view.player_name = psx_lobby_display_name();
    view.has_bios_path = false;
    view.bios_path.clear();
    std::string remembered = read_cached_path(run.argv0, "bios.cfg");
    if (!remembered.empty()) {
        const std::string resolved = resolve_bios_path(remembered.c_str(), run.argv0);
        std::error_code ec;
        view.has_bios_path = true;
        view.bios_path = fs::exists(resolved, ec) ? canonical_or_absolute(resolved) : remembered;
    }
    DidezoLauncherCSettings s{};
    // The run's renderer is only range-checked here.
    launcher_settings_fill(view, run, true, &s);

    GameInfoStore g;
    fill_game_info(run, g, launch_disc_paths(t.roster));
    psx_game_codegen_setup_apply(&g.info);
    offer_bios(run, g.info);
    g.info.open_lobby_at_start = !left_automatch && !suppressed ? 1 : 0;

    didezo_launcher_set_preserve_sdl(1);
    char out[1024] = {};
    const std::string folder = exe_dir_from_argv(run.argv0).string();
    const int r = didezo_launcher_run_window(window_title.c_str(), &s, &g.info, folder.c_str(), current_disc.c_str(),
                                             out, sizeof out);
    psx_run_end_poll();
    if (r == 3) {
        std::fprintf(stderr, "kestrix: relaunch after generate/rebuild\n");
        psx_game_codegen_relaunch_or_exit(out[0] ? out : current_disc.c_str());
    }
    if (r != 0) {
        if (r == 1) psx_lobby_leave();
        psx_lobby_disconnect();
        SDL_Quit();
        return 0;
    }

    if (s.record_replay >= 1) run.req.record_session = true;
    psx_keybinds_init(keybinds_anchor(run.argv0).c_str());
    host_volume_set(s.volume);
    std::string disc = current_disc;
    if (out[0]) disc = normalize_disc_path_for_launch(out);
    const bool netplay = s.netplay_launch.active != 0;
    if (netplay) {
        const PsxLobbyMatchCaps& caps = *psx_lobby_match_caps();
        const bool analog = caps.valid ? caps.multitap_analog != 0 : h.multitap_analog != 0;
        sio_set_multitap_analog(analog ? 1 : 0);
        h.multitap_analog = analog ? 1 : 0;
        launcher_netplay_take(run, s.netplay_launch);
    } else {
        run.req.netplay.enabled = 0;
        run.req.launcher_match = false;
    }
    read_back_ports(s, t, view);
    for (size_t p = 0; p < 2; ++p) {
        run.user.device[p] = view.port_device[p];
        run.user.pad_mode[p] = view.port_mode[p];
        run.user.deadzone[p] = view.port_deadzone[p];
    }

    // The file as it is now, with the launcher's choices written into it.
    const fs::path settings_path = default_memcard_dir(run.argv0) / "settings.toml";
    UserSettings file = KestrixV4::load_user_settings(settings_path);
    KestrixV4::apply_extra_player_settings(file, run.user.keep_intro, run.user.buffer_ms);
    for (size_t p = 0; p < 2; ++p) {
        file.has_port_device[p] = file.has_port_mode[p] = file.has_port_deadzone[p] = true;
        file.port_device[p] = view.port_device[p];
        file.port_mode[p] = view.port_mode[p];
        file.port_deadzone[p] = view.port_deadzone[p];
    }
    if (t.roster.size() >= 2 && s.selected_disc >= 1) {
        file.has_disc_selected = true;
        file.disc_selected = s.selected_disc;
    }
    file.has_multitap = true;
    file.multitap = s.multitap != 0;
    apply_multitap_analog(run, file, s.multitap_analog != 0);
    read_back_presentation(s, t, file);
    file.has_window_width = true;
    file.window_width = s.window_width >= 1 ? s.window_width : h.window_width;
    const std::string record_bios = text_of(s.bios_path, sizeof s.bios_path);
    file.has_bios_path = !record_bios.empty();
    file.bios_path = record_bios;
    if (!record_bios.empty()) {
        write_cached_path(run.argv0, "bios.cfg", record_bios);
    } else {
        std::error_code ec;
        fs::remove(sidecar_cfg_path(run.argv0, "bios.cfg"), ec);
    }
    // A file broken during the match is not replaced by defaults; the
    // choices still apply to this run.
    if (!file.parse_failed) KestrixV4::save_user_settings(settings_path, file);

    h.renderer = launcher_renderer_code(s.renderer, true, t.offer_vulkan);
    h.fullscreen = file.fullscreen;
    run.fullscreen = file.fullscreen;
    h.frame_interpolation = file.frame_interpolation;
    if (settings_interpolation_fps_valid(file.frame_interpolation_fps))
        h.frame_interpolation_fps = file.frame_interpolation_fps;
    h.vsync = file.vsync;
    apply_present_cadence();
    h.fast_forward_speed = file.fast_forward_speed;
    h.fast_forward_toggle = file.fast_forward_toggle;
    h.rewind_pad = file.rewind_pad;
    h.save_state_menu_pad = file.save_state_menu_pad;
    h.fast_forward_pad = file.fast_forward_pad;
    h.fast_forward_toggle_pad = file.fast_forward_toggle_pad;
    h.aspect_w = file.aspect_w;
    h.aspect_h = file.aspect_h;
    h.window_width = file.window_width;
    run.settings.renderer = h.renderer;
    mod_session_user_pacing_changed();
    std::string bios = !record_bios.empty() ? record_bios : resolve_bios_path("bios/openbios.bin", run.argv0);

    if (netplay) {
        const PsxLobbyMatchCaps& caps = *psx_lobby_match_caps();
        if (caps.valid && caps.session_bios[0]) ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
        if (!ae_np_session_bios_token().empty()) {
            MatchSessionBios m;
            resolve_match_session_bios_path(ae_np_session_bios_crc(), bios.c_str(), record_bios.c_str(), run.argv0,
                                            &m.path, nullptr);
            m.label = ae_np_session_bios_token();
            m.openbios = ae_np_session_bios_token() == "openbios";
            if (m.path.empty()) {
                if (m.openbios)
                    std::fprintf(stderr, "kestrix: rematch session BIOS openbios required but %s was not found — "
                                         "aborting\n",
                                 g_default_bios_path.c_str());
                else
                    std::fprintf(stderr,
                                 "kestrix: rematch session BIOS scph1001 (crc %08x) required but no validated dump "
                                 "— aborting\n",
                                 ae_np_session_bios_crc());
                SDL_Quit();
                return 1;
            }
            if (m.openbios) {
                bios = m.path;
                std::fprintf(stderr, "kestrix: rematch session BIOS = OpenBIOS (preference unchanged)\n");
            } else {
                bios = m.path;
                std::fprintf(stderr, "kestrix: rematch session BIOS = %s (%s; preference unchanged)\n",
                             m.label.empty() ? "retail" : m.label.c_str(), m.path.c_str());
            }
        }
    }

    {
        KestrixV4::HostLaunchTimingScope scope(KestrixV4::runtime_commit, nullptr, nullptr);
        std::string error;
        if (netplay ? !netplay_commit_mods(disc, &error) : !KestrixV4::mod_runtime_commit(disc, &error, true)) {
            std::fprintf(stderr,
                         netplay ? "kestrix: cannot apply netplay mods for rematch: %s\n"
                                 : "kestrix: cannot relaunch with selected mods: %s\n",
                         error.c_str());
            SDL_Quit();
            return 1;
        }
        scope.ok = 1;
    }
    int latency = run.user.buffer_ms;
    if (!mod_session_start(netplay, latency, run)) {
        SDL_Quit();
        return 1;
    }
    plan->disc = disc;
    plan->bios = bios;
    run.req.disc_path = disc;
    std::printf("kestrix: rematch from lobby (netplay=%d)\n", netplay ? 1 : 0);
    std::fflush(stdout);
    return -1;
}
