// Entry, exit, events and re-presentation shared by the host's menu and
// pause loops.
#include "host/host_menu_loops.h"
#include "host/host_exit.h"

#include <cstdio>
#include <cstdlib>

#include "core/crash_trace.h"
#include "core/debug_hooks.h"
#include "core/diag.h"
#include "core/freeze_heartbeat.h"
#include "host/host_debug_services.h"
#include "host/frame_pacing.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_input_source.h"
#include "host/host_keymap.h"
#include "host/host_pause.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/audio_output.h"
#include "host/dynres.h"
#include "host/host_osd.h"
#include "host/host_window.h"
#include "host/local_mouse.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "host/present.h"
#include "render/gl/gl_backend.h"
#include "render/vulkan/vk_backend.h"
#include "state/session_services.h"

namespace {
void stop_force(PlayerInput& p) {
    if (p.force_active) {
        const JogconHapticBackend b = psx_jogcon_haptic_backend(&p.haptics);
        if (b.stop) b.stop(b.haptics);
    }
    p.last_force = 0;
    p.force_active = 0;
}
}  // namespace

void host_loop_enter(bool pause_audio, bool stop_jogcon) {
    if (stop_jogcon)
        for (PlayerInput& p : g_players) stop_force(p);
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    if (pause_audio) psx_sdl_audio_set_paused(0, 1);
}

void host_loop_leave(bool resume) {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    if (!resume) return;
    psx_sdl_audio_set_paused(0, 0);
    present_session_reset();
    // What the SPU made meanwhile is stale once play resumes.
    host_audio_request_flush();
    dynres_request_savestate_hold();
}

void host_loop_service() {
    psx_run_end_poll();
    g_debug_hooks->poll();
}

int host_loop_common_event(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_EVENT_QUIT:
            std::fflush(stdout);
            psx_crash_trace_set_exit_origin("sdl_window_close");
            host_exit_port()->shutdown_runtime();
            std::exit(0);
        case SDL_EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            return 1;
        case SDL_EVENT_GAMEPAD_REMOVED:
            close_player(&g_players[0]);
            close_player(&g_players[1]);
            refresh_player_devices();
            return 1;
        default:
            return 0;
    }
}

void rewind_pause_present() {
    psx_rewind_present_tick(static_cast<uint32_t>(SDL_GetTicks()));
    if (g_present_backends.gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (g_present_backends.vk_active) {
        vk_renderer_present_blank();
        return;
    }
    software_present_last(false);
}

namespace {

bool focused_keys(const bool** keys) {
    *keys = host_window_focused() ? host_input_keyboard_state() : nullptr;
    return *keys != nullptr;
}

bool pad_button(SDL_Gamepad* pad, int b) { return pad && SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b)); }

void loop_sleep() { SDL_Delay(g_host_modes.headless ? 1 : 8); }

int runtime_menu_key(const SDL_KeyboardEvent& k) {
    switch (k.key) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: return 1;
        case SDLK_RETURN:
        case SDLK_SPACE: return 6;
        case SDLK_RIGHT: return 5;
        case SDLK_LEFT: return 4;
        case SDLK_DOWN: return 3;
        case SDLK_UP: return 2;
        default: return 0;
    }
}

void runtime_menu_events() {
    SDL_Event ev;
    while (psx_runtime_menu_is_open() && SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT) psx_runtime_menu_close();
        if (host_loop_common_event(ev) || ev.type != SDL_EVENT_KEY_DOWN) continue;
        const SDL_KeyboardEvent& k = ev.key;
        const bool menu_key = host_keymap_match_event(kActOpenLauncher, k.key, k.scancode, k.mod) ||
                              host_keymap_match_event(kActRuntimeMenu, k.key, k.scancode, k.mod);
        if (menu_key && !k.repeat) {
            psx_runtime_menu_close();
        } else if (const int input = runtime_menu_key(k)) {
            psx_runtime_menu_input(input, k.repeat ? 1 : 0);
        }
    }
}

}  // namespace

void rewind_poll_nav(uint32_t now) {
    const bool* keys = nullptr;
    const bool kb = focused_keys(&keys);
    int stick = 0;
    const uint16_t pressed = host_menu_pad_pressed(&stick);
    const bool pad = g_players[0].kind == kPlayerGamepad && g_players[0].gamepad;
    const int left = (pressed & (1u << 7)) || (kb && keys[SDL_SCANCODE_LEFT]) || (pad && stick < -16000);
    const int right = (pressed & (1u << 5)) || (kb && keys[SDL_SCANCODE_RIGHT]) || (pad && stick > 16000);
    const int confirm = (pressed & (1u << 14)) || (kb && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE]));
    const int cancel =
        (pressed & ((1u << 0) | (1u << 2) | (1u << 13))) || (kb && (keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE]));
    psx_rewind_nav_held(left ? 1 : 0, right ? 1 : 0, confirm ? 1 : 0, cancel ? 1 : 0, now);
}

uint16_t host_menu_pad_pressed(int* stick_x) {
    const PlayerInput& p = g_players[0];
    uint16_t word = 0xFFFF;
    *stick_x = 0;
    if (p.kind == kPlayerGamepad && p.gamepad) {
        word = controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone, host_gamepad_withheld_mask());
        *stick_x = SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    } else if (p.kind == kPlayerKeyboard && host_window_focused()) {
        word = psx_keybinds_pad_word(host_input_keyboard_state(), 1);
    }
    return static_cast<uint16_t>(~word);
}

void runtime_menu_loop() {
    if (!psx_runtime_menu_is_open()) return;
    host_loop_enter(true, false);
    SDL_Gamepad* pad = g_players[0].kind == kPlayerGamepad ? g_players[0].gamepad : nullptr;
    // Buttons held while opening do not act.
    static constexpr int kButtons[6] = {1, 11, 12, 13, 14, 0};  // back, up, down, left, right, accept
    bool prev[6];
    for (int i = 0; i < 6; ++i) prev[i] = pad_button(pad, kButtons[i]);
    bool prev_stick = pad_button(pad, 7);
    while (psx_runtime_menu_is_open()) {
        if (!g_host_modes.headless) runtime_menu_events();
        pad = g_players[0].kind == kPlayerGamepad ? g_players[0].gamepad : nullptr;
        const bool back = pad_button(pad, 4);
        const bool stick = pad_button(pad, 7);
        // Only the stick's press closes; Back pressed over a held stick does not.
        if (back && stick && !prev_stick) psx_runtime_menu_close();
        prev_stick = stick;
        for (int i = 0; i < 6; ++i) {
            const bool down = pad_button(pad, kButtons[i]);
            if (down && !prev[i] && psx_runtime_menu_is_open()) psx_runtime_menu_input(i + 1, 0);
            prev[i] = down;
        }
        host_loop_service();
        if (!g_host_modes.headless) rewind_pause_present();
        starvation_watchdog_heartbeat();
        loop_sleep();
    }
    host_frame_note_menu_combo(pad_button(pad, 4) && pad_button(pad, 7));
    host_loop_leave(true);
}

void rewind_loop() {
    host_loop_enter(false, true);
    while (psx_rewind_is_open()) {
        const uint32_t now = static_cast<uint32_t>(SDL_GetTicks());
        if (!g_host_modes.headless) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                if (host_loop_common_event(ev)) continue;
                if (ev.type == SDL_EVENT_KEY_DOWN && !ev.key.repeat &&
                    host_keymap_match_event(kActRewind, ev.key.key, ev.key.scancode, ev.key.mod))
                    psx_rewind_toggle();
            }
        }
        rewind_poll_nav(now);
        host_loop_service();
        if (!g_host_modes.headless) rewind_pause_present();
        starvation_watchdog_heartbeat();
        loop_sleep();
    }
    host_loop_leave(false);
}

void host_pause_loop() {
    if (psx_host_pause_depth() <= 0) return;
    host_loop_enter(true, false);
    while (psx_host_pause_depth() > 0) {
        if (!g_host_modes.headless) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                if ((ev.type == SDL_EVENT_KEY_DOWN || ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN) &&
                    steam_desktop_echo_guard())
                    continue;
                if (psx_host_input_sink_dispatch(&ev)) continue;
                host_loop_common_event(ev);
            }
        }
        host_pause_service();
        // Whoever paused through the debug server must be able to resume.
        host_loop_service();
        if (!g_host_modes.headless) rewind_pause_present();
        starvation_watchdog_heartbeat();
        loop_sleep();
    }
    host_loop_leave(true);
}
