// The in-game settings menu's request service: the emulation thread applies
// what the menu asked for once per interactive frame and per host pause
// loop iteration.
#include "host/ingame_menu_service.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/program_folder.h"
#include "config/user_settings.h"
#include "core/crash_trace.h"
#include "core/guest_kernel.h"
#include "net/netplay_services.h"
#include "exec/abi/psx_host_enh.h"
#include "host/disc_tray.h"
#include "host/host_actions.h"
#include "host/host_exit.h"
#include "host/host_frame_steps.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_video.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/internal_resolution.h"
#include "host/keybinds.h"
#include "host/player_input.h"
#include "host/startup_services.h"
#include "host/window_mode.h"
#include "mods/mod_feature_options.h"
#include "net/netplay_match.h"
#include "render/gl/gl_backend.h"

namespace {

struct OvlModSet {
    std::string mod, feature, option, value;
};

constexpr int32_t kNone[kMenuReqCount] = {0, -1, -1, 0, -1, -1, 0, 0, 0, 0};

struct MenuState {
    std::mutex mutex;
    PsxHostVideoSettings published{};
    int published_netplay = 0;
    PsxHostVideoSettings video_post{};
    bool video_posted = false;
    PsxMenuPostedSettings ls_post{};
    bool ls_posted = false;
    std::vector<OvlModSet> mod_sets;
};
MenuState s_menu;

std::atomic<int32_t> s_cells[kMenuReqCount] = {{0}, {-1}, {-1}, {0}, {-1}, {-1}, {0}, {0}, {0}, {0}};
std::atomic<int> s_overlay_visible{0};

uint8_t s_overlay_pause_pushed = 0;
bool s_installed = false;
std::string s_argv0;
int s_devices_locked = 0;
int s_pad_mode_override[2] = {-1, -1};
PsxMenuLobby s_lobby{};
bool s_lobby_attached = false;
PsxMenuReturn s_return{};
int s_post_aa = -1, s_dithering = -1;
int s_window_width = 0;

int32_t take(PsxMenuRequest cell) { return s_cells[cell].exchange(kNone[cell]); }

const PsxMenuProvider* provider() { return static_cast<const PsxMenuProvider*>(psx_menu_provider()); }

bool provider_open() {
    const PsxMenuProvider* p = provider();
    return p && p->is_open && p->is_open(p->user_data);
}

// Reopens the menu after a failed disc change; closes it when leaving.
void provider_set_open(int open) {
    const PsxMenuProvider* p = provider();
    if (p && p->set_open) p->set_open(p->user_data, open, 0, 0);
}

bool lobby_match() { return s_lobby_attached && s_lobby.match_ready && s_lobby.match_ready(s_lobby.user); }

void publish() {
    PsxHostVideoSettings live{};
    psx_video_current(&live);
    const int netplay = psx_netplay_active() ? 1 : 0;
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    s_menu.published = live;
    s_menu.published_netplay = netplay;
}

std::filesystem::path settings_path() {
    const std::filesystem::path dir = g_data_dir.empty() ? exe_dir_from_argv(s_argv0.c_str()) : g_data_dir;
    return dir / "settings.toml";
}

void overlay_pause_pop() {
    if (!s_overlay_pause_pushed) return;
    psx_host_pause_pop();
    s_overlay_pause_pushed = 0;
}

void apply_window_scale(int k) {
    if (!sdl_window || g_window_fullscreen.mode != 0) return;
    int num = 4, den = 3;
    host_display_aspect(&num, &den);
    const int w = 320 * k;
    SDL_SetWindowSize(sdl_window, w, 320 * k * den / (num > 1 ? num : 1));
    s_window_width = w;
}

// Writes the post anti-aliasing and dithering choices into settings.toml.
void store_video_choices(int aa, int dither) {
    try {
        const std::filesystem::path path = settings_path();
        KestrixV4::UserSettings us = KestrixV4::load_user_settings(path);
        // A file that failed to parse stays for the player to repair.
        if (us.parse_failed) return;
        if (aa >= 0) us.extra_player_settings["video.antialiasing_mode"] = aa == 0 ? "off" : aa == 1 ? "fxaa" : "fxaa_hq";
        if (dither >= 0) us.extra_player_settings["video.dithering"] = dither == 0 ? "off" : dither == 1 ? "on" : "fine";
        KestrixV4::save_user_settings(path, us);
    } catch (...) {
    }
}

// A look option of a built-in feature the session started without has no
// plugin running to take it live: its request is made here, as the plugin
// makes it, so the picture follows the menu at once (as the hotkeys do).
bool request_look_option(const OvlModSet& m) {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    const char* v = m.value.c_str();
    if (m.mod == "psx.enhancement.crt-filter" && m.option == "scanlines") {
        const bool crt = r.crt_requested != 0;
        psx_host_enh_request_crt(crt ? r.crt_screen_kind : -1, psx_host_enh_parse_tristate(v),
                                 crt ? r.crt_scanline_strength : -1);
        return true;
    }
    if (m.mod != "psx.enhancement.image-filtering" ||
        (m.option != "smoothing" && m.option != "texture_filtering" && m.option != "dithering"))
        return false;
    const bool image = r.image_requested != 0;
    int32_t smoothing = image ? r.image_smoothing : -1, texture = image ? r.image_texture_filter : -1;
    int32_t dithering = image ? r.image_dithering : -1;
    if (m.option == "smoothing") smoothing = psx_host_enh_parse_smoothing(v);
    else if (m.option == "texture_filtering") texture = psx_host_enh_parse_texture_filter(v);
    else dithering = psx_host_enh_parse_dithering(v);
    psx_host_enh_request_image(smoothing, texture, image ? r.image_fmv_filter : -1);
    psx_host_enh_request_image_dithering(dithering);
    return true;
}

int player_kind(int posted_kind) {
    return posted_kind <= 0 ? kPlayerNone : posted_kind == 1 ? kPlayerKeyboard : kPlayerGamepad;
}

void apply_launcher_settings(const PsxMenuPostedSettings& post) {
    KestrixV4::UserSettings us;
    bool loaded = false;
    const std::filesystem::path path = settings_path();
    try {
        us = KestrixV4::load_user_settings(path);
        loaded = true;
    } catch (...) {
    }
    const bool can_save = loaded && !us.parse_failed;
    bool players_changed = false;
    for (int p = 0; p < 2; ++p) {
        const PsxMenuPostedPlayer& pp = post.players[p];
        PlayerInput& player = g_players[p];
        const int kind = player_kind(pp.device_kind);
        char name[sizeof pp.gamepad_name + 1] = "";  // the posted name need not end in a NUL
        if (kind == kPlayerGamepad) std::snprintf(name, sizeof name, "%.*s", int(sizeof pp.gamepad_name), pp.gamepad_name);
        const int index = kind == kPlayerGamepad ? pp.gamepad_index : -1;
        int mode = pp.pad_mode;
        if (s_pad_mode_override[p] >= 0) mode = s_pad_mode_override[p];
        else if (g_pad_mode_fixed) mode = player.pad_model;
        const int percent = pp.deadzone_percent > 100 ? 100 : (pp.deadzone_percent < 0 ? 0 : pp.deadzone_percent);

        const bool device_changed =
            !s_devices_locked &&
            (kind != player.kind ||
             (kind == kPlayerGamepad && (std::strcmp(name, player.device) != 0 || index != player.preferred_instance)));
        const bool mode_changed = !psx_netplay_active() && mode != player.pad_model;
        const bool deadzone_changed = percent != (player.deadzone * 100 + 16383) / 32767;
        if (!device_changed && !mode_changed && !deadzone_changed) continue;
        players_changed = true;
        const int new_mode = mode_changed ? mode : player.pad_model;
        if (device_changed) {
            const char* setting = kind == kPlayerKeyboard ? "keyboard"
                                  : kind == kPlayerNone   ? "none"
                                  : name[0]               ? name
                                                          : "gamepad";
            close_player(&player);
            set_player_device(&player, setting, new_mode);
            player.preferred_instance = index;
            if (p < KestrixV4::kUserSettingsPorts) {
                us.port_device[p] = setting;
                us.has_port_device[p] = true;
            }
        }
        player.pad_model = new_mode;
        player.deadzone = percent * 32767 / 100;
    }
    if (players_changed) {
        refresh_player_devices();
        g_controller_deadzone = g_players[0].deadzone;
    }
    const bool volume_changed = post.volume != host_volume_get();
    if (volume_changed) {
        us.volume = post.volume;
        us.has_volume = true;
    }
    if ((volume_changed || players_changed) && can_save) {
        try {
            KestrixV4::save_user_settings(path, us);
        } catch (...) {
        }
    }
    host_volume_set(post.volume);

    PsxHostVideoSettings live{};
    {
        std::lock_guard<std::mutex> lock(s_menu.mutex);
        live = s_menu.published;
    }
    live.window_mode = post.fullscreen == 0 ? 0 : (live.window_mode == 2 ? 2 : 1);
    live.smooth_motion = post.frame_generation != 0 ? 1 : 0;
    live.renderer_backend = post.renderer_backend;
    live.render_thread = post.render_thread != 0 ? 1 : 0;
    live.present_thread = post.present_thread != 0 ? 1 : 0;
    live.vsync_mode = post.vsync == 2 ? 0 : post.vsync == 3 ? -1 : post.vsync == 4 ? 2 : 1;
    psx_video_apply_live(&live);
}

void reload_bindings() {
    const char* argv0 = s_argv0.c_str();
    psx_keybinds_init(keybinds_anchor(argv0).c_str());
    load_input_config(argv0);
    load_host_keymap(argv0);
}

void leave(int action) {
    if (action == 2) {
        s_overlay_visible.store(0);
        overlay_pause_pop();
        provider_set_open(0);
        if (psx_netplay_active()) {
            netplay_soft_exit("menu_to_frontend");
            return;
        }
        const bool match = lobby_match();
        std::printf("kestrix: in-game menu -> frontend loop%s\n", match ? " (lobby match)" : "");
        std::fflush(stdout);
        s_return.requested = 1;
        (match ? s_return.lobby_match : s_return.plain) = 1;
        psx_request_return_to_lobby();
        return;
    }
    if (action == 3) {
        std::printf("kestrix: in-game menu -> relaunch into the game\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("menu_relaunch");
        host_exit_port()->shutdown_runtime();
        std::fprintf(stderr, "kestrix: relaunching\n");
        host_exit_port()->relaunch_into_game();
        // The run did not do what was asked: not a clean end.
        std::fprintf(stderr, "kestrix: relaunch failed (%s)\n", std::strerror(errno));
        std::exit(1);
    }
    if (psx_netplay_active()) {
        netplay_soft_exit("menu_quit");
        return;
    }
    psx_crash_trace_set_exit_origin("menu_quit");
    host_exit_port()->shutdown_runtime();
    std::exit(0);
}

}  // namespace

void psx_ingame_menu_request(PsxMenuRequest cell, int32_t value) {
    if (cell >= 0 && cell < kMenuReqCount) s_cells[cell].store(value);
}
int32_t psx_ingame_menu_posted(PsxMenuRequest cell) {
    return cell >= 0 && cell < kMenuReqCount ? s_cells[cell].load() : 0;
}
void psx_ingame_menu_publish() { publish(); }
void psx_ingame_menu_set_overlay_visible(int visible) { s_overlay_visible.store(visible ? 1 : 0, std::memory_order_release); }

void psx_ingame_menu_post_video(const PsxHostVideoSettings* settings) {
    if (!settings) return;
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    s_menu.video_post = *settings;
    s_menu.video_posted = true;
}
void psx_ingame_menu_post_settings(const PsxMenuPostedSettings* settings) {
    if (!settings) return;
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    s_menu.ls_post = *settings;
    s_menu.ls_posted = true;
}
void psx_ingame_menu_post_mod_option(const char* mod, const char* feature, const char* option, const char* value) {
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    s_menu.mod_sets.push_back({mod ? mod : "", feature ? feature : "", option ? option : "", value ? value : ""});
}
std::string psx_ingame_menu_test_take_mod_queue() {
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    std::string out;
    for (const OvlModSet& m : s_menu.mod_sets) out += m.mod + "|" + m.feature + "|" + m.option + "|" + m.value + "\n";
    s_menu.mod_sets.clear();
    return out;
}
void psx_ingame_menu_published(PsxHostVideoSettings* video, int* netplay) {
    std::lock_guard<std::mutex> lock(s_menu.mutex);
    if (video) *video = s_menu.published;
    if (netplay) *netplay = s_menu.published_netplay;
}

void psx_ingame_menu_install(int installed, const char* argv0) {
    s_installed = installed != 0;
    s_argv0 = argv0 ? argv0 : "";
}
void psx_ingame_menu_set_startup_locks(int devices_locked, int pad_mode_p1, int pad_mode_p2) {
    s_devices_locked = devices_locked ? 1 : 0;
    s_pad_mode_override[0] = pad_mode_p1;
    s_pad_mode_override[1] = pad_mode_p2;
}
void psx_ingame_menu_set_lobby(const PsxMenuLobby* lobby) {
    s_lobby_attached = lobby != nullptr;
    s_lobby = lobby ? *lobby : PsxMenuLobby{};
}
PsxMenuReturn psx_ingame_menu_return() { return s_return; }
void psx_ingame_menu_return_clear() { s_return = PsxMenuReturn{}; }

void host_pause_service() {
    if (!s_installed) return;
    publish();

    if (const int k = take(kMenuReqWindowScale)) apply_window_scale(k);
    if (const int v = take(kMenuReqVolume); v >= 0) host_volume_set(v);
    if (const int swap = take(kMenuReqPortSwap); swap >= 0 && (swap != 0) != (controller_port_swap_state() != 0))
        controller_port_swap_toggle();
    if (take(kMenuReqDiscReinsert))
        host_osd_push(psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_MENU) == 0
                          ? "Current disc reinserted"
                          : "Disc changes are unavailable in this game mode.",
                      1800);
    const int aa = take(kMenuReqPostAa), dither = take(kMenuReqDithering);
    if (aa >= 0) {
        s_post_aa = aa;
        gl_renderer_set_post_aa(aa);
    }
    if (dither >= 0) {
        s_dithering = dither;
        gl_renderer_set_dithering(dither);
    }
    if (aa >= 0 || dither >= 0) store_video_choices(aa, dither);
    if (const int disc = take(kMenuReqDiscSelect)) {
        const int result = psx_disc_tray_cycle(disc, PSX_DISC_TRAY_ORIGIN_MENU);
        if (result != 0) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            provider_set_open(1);
        }
        std::printf("kestrix: in-game menu disc %d -> %d\n", disc, result);
    }

    const bool open = provider_open();
    psx_host_set_ui_capture(open ? 1 : 0);
    if (s_overlay_visible.load(std::memory_order_acquire) && open) {
        if (!s_overlay_pause_pushed && psx_host_pause_push("overlay")) s_overlay_pause_pushed = 1;
    } else {
        overlay_pause_pop();
    }

    PsxHostVideoSettings video{};
    PsxMenuPostedSettings ls{};
    bool video_posted = false, ls_posted = false;
    std::vector<OvlModSet> mods;
    {
        std::lock_guard<std::mutex> lock(s_menu.mutex);
        video_posted = s_menu.video_posted;
        video = s_menu.video_post;
        s_menu.video_posted = false;
        ls_posted = s_menu.ls_posted;
        ls = s_menu.ls_post;
        s_menu.ls_posted = false;
        mods.swap(s_menu.mod_sets);
    }
    if (video_posted) psx_video_apply_live(&video);
    if (ls_posted) apply_launcher_settings(ls);
    bool look = false;
    for (const OvlModSet& m : mods) {
        if (m.option.empty()) {
            psx_mod_feature_enable(m.mod.c_str(), m.feature.c_str(), m.value == "true");
        } else {
            psx_mod_feature_set_option(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            if (psx_mod_set_option_live(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str()) == 0)
                look = request_look_option(m) || look;
        }
    }
    if (look) host_look_apply_live();
    if (!mods.empty()) psx_mod_save_selection();

    if (const int q = take(kMenuReqQuickSlot)) savestate_submit_slot((q & 0xFF) - 1, (q >> 8) & 1);
    if (take(kMenuReqBindingsReload)) reload_bindings();

    if (s_lobby_attached && !psx_netplay_active() && !s_return.requested) {
        if (lobby_match()) {
            int32_t none = 0;
            s_cells[kMenuReqLeave].compare_exchange_strong(none, 2);
        } else if (s_lobby.service) {
            s_lobby.service(s_lobby.user);
        }
    }
    publish();
    if (const int action = take(kMenuReqLeave)) leave(action);
}
