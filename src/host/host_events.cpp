// The host's event pump, the gamepad shortcuts and the hotkey actions. Every
// action reports itself on screen; a refused one changes nothing.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom_services.h"
#include "core/crash_trace.h"
#include "host/host_debug_services.h"
#include "devices/sio.h"
#include "host/frame_pacing.h"
#include "host/host_actions.h"
#include "host/host_exit.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/host_frame_steps.h"
#include "host/host_input_source.h"
#include "host/host_keymap.h"
#include "host/host_menu_loops.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "host/startup_services.h"
#include "host/window_mode.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

namespace {

struct EventState {
    uint32_t held_withheld = 0;
    uint32_t withheld = 0;
    uint32_t prev_menu = 0, prev_rewind = 0, prev_ff_toggle = 0, prev_turbo = 0;
    uint8_t capture_request = 0;
    uint8_t relative_mouse = 0;
    uint8_t ports_swapped = 0;
    uint32_t last_recovery_ms = 0;
};
EventState s;

bool mouse_port() { return g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse; }

bool menus_closed() {
    return !g_host_frame.savestate_menu_open && !psx_rewind_is_open() && !psx_runtime_menu_is_open();
}

void show_capture_message() {
    char label[32];
    host_keymap_label(kActMouseCapture, label, sizeof label);
    char text[96];
    std::snprintf(text, sizeof text, s.capture_request ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
                  label);
    host_osd_push(text, 1500);
}

void show_ff_latch() {
    char text[64];
    if (!g_host_frame.ff_latch) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const double m = manual_fast_forward_multiplier();
    if (m < 0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
    host_osd_push(text, 900);
}

void disc_reinsert() {
    if (psx_disc_tray_cycle(0, 2) != 0)
        host_osd_push("Disc changes are unavailable in this game mode.", 1500);
    else
        host_osd_push("CD reinsert", 1500);
}

bool ctrl_c(const SDL_KeyboardEvent& k) { return k.key == SDLK_C && (k.mod & SDL_KMOD_CTRL); }

bool match(int action, const SDL_KeyboardEvent& k) { return host_keymap_match_event(action, k.key, k.scancode, k.mod); }

// The single SDL button a binding names, or -1.
int single_button(int32_t v) {
    if (v <= 1000) return -1;
    const uint32_t m = static_cast<uint32_t>(v - 1000);
    if ((m & (m - 1)) != 0 || (m >> 26)) return -1;
    int b = 0;
    while (!((m >> b) & 1u)) ++b;
    return b;
}

int32_t shortcut_binding(int i) {
    switch (i) {
        case 0: return g_host_settings.rewind_pad;
        case 1: return g_host_settings.save_state_menu_pad;
        case 2: return g_host_settings.fast_forward_pad;
        default: return g_host_settings.fast_forward_toggle_pad;
    }
}

bool shortcut_held(int i) { return hotkey_shortcut_down(i, shortcut_binding(i)); }

bool turbo_key_held() {
    if (!host_window_focused()) return false;
    const bool* state = host_input_keyboard_state();
    if (!state) return false;
    static bool keys[512];
    psx_keybinds_host_keys(state, keys);
    return host_keymap_down(kActTurbo, keys, SDL_GetModState());
}

bool player_owns(const PlayerInput& p, SDL_JoystickID id) {
    return p.kind == kPlayerGamepad && p.gamepad && static_cast<SDL_JoystickID>(p.instance) == id;
}

// First presses and repeats of one key; 0 leaves for the lobby.
int key_down(const SDL_KeyboardEvent& k) {
    const bool first = !k.repeat;
    if (first && match(kActAnalogMode, k) && host_window_focused()) {
        toggle_live_pad_mode(0);
        return 1;
    }
    if (first && match(kActMouseCapture, k)) {
        if (mouse_port()) {
            s.capture_request ^= 1;
            mouse_capture_sync();
            show_capture_message();
        }
        return 1;
    }
    const bool menu_key = match(kActOpenLauncher, k) || match(kActRuntimeMenu, k);
    if (menu_key && (match(kActQuickSave, k) || match(kActQuickLoad, k))) {
        if (first) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
        return 1;
    }
    if (first && menu_key && !g_host_frame.savestate_menu_open && !psx_rewind_is_open() && psx_runtime_menu_open())
        return 1;
    if (k.key == SDLK_ESCAPE && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return 0;
    }
    if (first) {
        if (match(kActReplayRecord, k)) {
            if (!menus_closed())
                host_osd_push("Close the menu to record a replay", 1500);
            else
                replay_session_toggle_record();
        } else if (match(kActRewind, k)) {
            psx_local_mouse_reset();
            if (replay_session_state() != 0)
                host_osd_push("Rewind is off while a replay records or plays", 1500);
            else
                psx_rewind_toggle();
        } else if (match(kActSaveStateMenu, k)) {
            psx_local_mouse_reset();
            savestate_menu_toggle(k.key);
        } else if (match(kActSwapControllerPorts, k)) {
            controller_port_swap_toggle();
        } else if (ctrl_c(k)) {
            disc_reinsert();
        } else if (match(kActQuickSave, k) || match(kActQuickLoad, k)) {
            if (match(kActQuickSave, k) && match(kActQuickLoad, k))
                host_osd_push("Quick save/load bindings conflict", 2000);
            else
                savestate_submit_slot(12, match(kActQuickSave, k) ? 1 : 0);
        } else if (match(kActTurboToggle, k)) {
            fast_forward_toggle_flip();
        } else if (match(kActCaptureMark, k)) {
            host_osd_push("Capture mark needs a debug-tools build", 2000);
        } else if (match(kActDisplayPerf, k)) {
            fps_telemetry_toggle();
        } else if (match(kActScanlines, k)) {
            float strength = 0.5f;
            const bool on = !psx_video_get_scanlines(&strength);
            psx_video_set_scanlines(on ? 1 : 0, strength);
            host_osd_push(on ? "Scanlines on" : "Scanlines off", 1200);
        } else {
            goto rest;
        }
        return 1;
    }
rest:
    if (k.repeat && ctrl_c(k)) {
        disc_reinsert();
    } else if (match(kActVolumeUp, k)) {
        host_volume_adjust(5);
    } else if (match(kActVolumeDown, k)) {
        host_volume_adjust(-5);
    } else if (first && match(kActFullscreen, k)) {
        const int mode =
            g_window_fullscreen.mode != 0 ? 0 : (g_host_settings.fullscreen >= 1 ? g_host_settings.fullscreen : 1);
        if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, mode) != 0) {
            host_osd_push("Fullscreen change failed", 1500);
        } else {
            apply_present_cadence();
            log_present_cadence();
            host_osd_push(mode ? "Fullscreen" : "Windowed", 1500);
        }
    }
    return 1;
}

}  // namespace

int drain_host_events() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if ((ev.type == SDL_EVENT_KEY_DOWN || ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN) && steam_desktop_echo_guard())
            continue;
        if (psx_host_input_sink_dispatch(&ev)) continue;
        if (psx_local_mouse_event(&ev)) continue;
        switch (ev.type) {
            case SDL_EVENT_QUIT:
                if (psx_netplay_active()) {
                    netplay_soft_exit("sdl_window_close");
                    return 0;
                }
                std::fflush(stdout);
                psx_crash_trace_set_exit_origin("sdl_window_close");
                host_exit_port()->shutdown_runtime();
                std::exit(0);
            case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
                if (ev.gbutton.button != 15 || !host_window_focused()) break;
                if (player_owns(g_players[0], ev.gbutton.which))
                    toggle_live_pad_mode(0);
                else if (player_owns(g_players[1], ev.gbutton.which))
                    toggle_live_pad_mode(1);
                break;
            case SDL_EVENT_GAMEPAD_ADDED:
                refresh_player_devices();
                break;
            case SDL_EVENT_GAMEPAD_REMOVED:
                if (player_owns(g_players[0], ev.gdevice.which) || player_owns(g_players[1], ev.gdevice.which)) {
                    close_player(&g_players[0]);
                    close_player(&g_players[1]);
                    refresh_player_devices();
                }
                break;
            case SDL_EVENT_KEY_DOWN:
                if (key_down(ev.key) == 0) return 0;
                break;
            default:
                break;
        }
    }
    return 1;
}

void host_halt_poll() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type != SDL_EVENT_QUIT && ev.type != SDL_EVENT_WINDOW_CLOSE_REQUESTED) continue;
        std::fprintf(stderr, "kestrix: window closed while halted; exiting\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("sdl_window_close");
        host_exit_port()->shutdown_runtime();
        std::exit(1);
    }
}

void host_gamepad_hotkey_mask() {
    const uint32_t flags = mod_direct_shortcut_mask();
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i) {
        if (!((flags >> i) & 1u)) continue;
        if (i == 0 && !(g_rewind_enabled && !psx_rewind_title_blocked())) continue;
        const int b = single_button(shortcut_binding(i));
        if (b >= 0) m |= 1u << b;
    }
    uint32_t g = 0;
    if (SDL_Gamepad* pad = g_players[0].gamepad)
        for (int b = 0; b < 26; ++b)
            if (SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b))) g |= 1u << b;
    s.held_withheld = (s.held_withheld | m) & g;
    s.withheld = s.held_withheld | m;
}

uint32_t host_gamepad_withheld_mask() { return s.withheld; }

void host_gamepad_shortcuts() {
    const uint32_t now = static_cast<uint32_t>(SDL_GetTicks());
    for (int port = 0; port < 2; ++port) {
        PlayerInput& p = g_players[port];
        if (p.kind != kPlayerGamepad) continue;
        if (p.gamepad && !SDL_GamepadConnected(p.gamepad)) {
            std::fprintf(stderr, "kestrix input: detached controller slot=%d instance=%d; recovering\n", port + 1,
                         p.instance);
            s.last_recovery_ms = now;
            refresh_player_devices();
            break;
        }
        if (!p.gamepad && now - s.last_recovery_ms >= 500) {
            s.last_recovery_ms = now;
            refresh_player_devices();
            break;
        }
    }
    const uint32_t menu = shortcut_held(1) ? 1 : 0;
    if (menu && !s.prev_menu && !psx_rewind_is_open()) savestate_menu_toggle(0);
    s.prev_menu = menu;
    const uint32_t rewind = shortcut_held(0) ? 1 : 0;
    if (rewind && !s.prev_rewind && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    s.prev_rewind = rewind;

    const uint32_t t = shortcut_held(3) ? 1 : 0;
    const uint32_t h = (shortcut_held(2) || turbo_key_held()) ? 1 : 0;
    if (g_host_settings.fast_forward_toggle && h && !s.prev_turbo && !t) fast_forward_toggle_flip();
    if (t && !s.prev_ff_toggle) fast_forward_toggle_flip();
    s.prev_turbo = h;
    s.prev_ff_toggle = t;
}

int host_fast_forward_requested() {
    const bool held = turbo_key_held() && !steam_desktop_echo_guard();
    if (g_host_frame.ff_latch) return 1;
    const bool toggle_mode = g_host_settings.fast_forward_toggle;
    if (toggle_mode || held) return toggle_mode ? 0 : 1;
    return shortcut_held(2) ? 1 : 0;
}

void toggle_live_pad_mode(int port) {
    if (!live_pad_mode(port) || replay_session_state() != 0 || !sio_get_pad_connected(port) || !menus_closed() ||
        savestate_input_guard_active())
        return;
    const bool was_analog = sio_get_pad_analog(port) == 1;
    if (sio_toggle_pad_mode(port))
        host_osd_push(was_analog ? "Digital mode requested" : "Analog mode requested", 1500);
    else
        host_osd_push("Controller mode is locked by the game", 1500);
}

void mouse_capture_toggle() {
    if (!mouse_port()) return;
    s.capture_request ^= 1;
    mouse_capture_sync();
    show_capture_message();
}

void mouse_capture_sync() {
    if (!g_host_modes.headless && !psx_netplay_active() && mouse_port()) {
        const uint8_t want = s.capture_request && host_window_focused() && !g_host_frame.savestate_menu_open &&
                             !psx_host_ui_capture_active() && !psx_runtime_menu_is_open() && !psx_rewind_is_open();
        if (want != s.relative_mouse && sdl_window) {
            SDL_SetWindowRelativeMouseMode(sdl_window, want != 0);
            s.relative_mouse = want;
        }
        return;
    }
    if (s.relative_mouse) {
        if (sdl_window) SDL_SetWindowRelativeMouseMode(sdl_window, false);
        s.relative_mouse = 0;
    }
}

int mouse_capture_active() { return s.relative_mouse; }
int controller_port_swap_state() { return s.ports_swapped; }

void controller_port_swap_toggle() {
    if (psx_netplay_active()) {
        host_osd_push("Port swap is unavailable during netplay", 1800);
        return;
    }
    if (sio_get_multitap() || psx_selfcheck_input_locked() || mod_controller_source_present(0) ||
        mod_controller_source_present(1)) {
        host_osd_push("Port swap is unavailable with this input setup", 1800);
        return;
    }
    s.ports_swapped ^= 1;
    sio_set_pads_swapped(s.ports_swapped);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    host_osd_push(s.ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1", 1800);
}

int savestate_submit_slot(int slot, int save) {
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    const bool netplay = psx_netplay_active() != 0;
    if (slot == 12 && netplay) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    if (netplay && !psx_netplay_is_host()) {
        host_osd_push("Save states are host-only in netplay", 1500);
        return 0;
    }
    if (save) return netplay ? psx_netplay_request_save(slot) : savestate_request_save(slot);
    if (!savestate_slot_exists(slot)) {
        char text[32];
        if (slot == 12)
            std::snprintf(text, sizeof text, "No quick save exists");
        else
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        host_osd_push(text, 1200);
        return 0;
    }
    savestate_input_guard_arm();
    return netplay ? psx_netplay_request_load(slot) : savestate_request_load(slot);
}

void fast_forward_toggle_flip() {
    g_host_frame.ff_latch ^= 1;
    show_ff_latch();
}

void fps_telemetry_toggle() {
    host_fps_readout_toggle();
    host_osd_push(host_fps_readout_on() ? "FPS readout on" : "FPS readout off", 1500);
}

void host_events_reset_for_test() { s = EventState{}; }
