// The save-state menu's controls and the loop that holds the frame while it
// is open. The guest does not advance; the window stays responsive, the
// watchdog is fed and the last picture is re-presented.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_trace.h"
#include "core/diag.h"
#include "core/freeze_heartbeat.h"
#include "net/netplay_services.h"
#include "host/host_debug_services.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_input_source.h"
#include "host/host_keymap.h"
#include "host/host_menu_loops.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_services.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "mods/title_mod_settings.h"
#include "state/session_services.h"

namespace {

// Pad word bits (active low).
enum : uint16_t {
    kPadUp = 1u << 4, kPadRight = 1u << 5, kPadDown = 1u << 6, kPadLeft = 1u << 7,
    kPadL1 = 1u << 10, kPadR1 = 1u << 11, kPadTriangle = 1u << 12, kPadCircle = 1u << 13,
    kPadCross = 1u << 14, kPadSquare = 1u << 15,
};
constexpr int kSlots = 12;
constexpr uint32_t kRepeatMs = 160;

struct MenuState {
    int selected = 0;
    int replays = 0;
    int delete_armed = -1;
    uint32_t opening_key = 0;
    int shortcut_release = 0;
    int renaming = 0;
    char rename[97] = {};
    int nav_dir = 0;
    uint32_t nav_ms = 0;
    int pending_dir = 0;
    uint16_t prev_pressed = 0;
    int prev_shortcut = 0;
};
MenuState m;

bool open() { return g_host_frame.savestate_menu_open != 0; }

void end_renaming() {
    if (m.renaming && sdl_window) SDL_StopTextInput(sdl_window);
    m.renaming = 0;
}

void close_menu(bool announce) {
    end_renaming();
    m.delete_armed = -1;
    g_host_frame.savestate_menu_open = 0;
    m.nav_dir = 0;
    m.pending_dir = 0;
    savestate_menu_sync_overlay();
    if (announce) host_osd_push("Save states closed", 800);
}

void toggle_replays() {
    m.replays ^= 1;
    m.delete_armed = -1;
    end_renaming();
    psx_savestate_menu_set_notice("");
    savestate_menu_sync_overlay();
}

void select(int slot) {
    m.selected = ((slot % kSlots) + kSlots) % kSlots;
    savestate_menu_sync_overlay();
}

void export_replay() {
    char path[512];
    psx_savestate_menu_set_notice(replay_session_export_slot(m.selected, path, sizeof path)
                                      ? "Replay exported to the saves/replays folder"
                                      : "Could not export replay");
}

// First press arms, the second deletes.
void delete_replay() {
    if (m.delete_armed != m.selected) {
        m.delete_armed = m.selected;
        psx_savestate_menu_set_notice("Press Delete / Triangle again to delete this replay");
        return;
    }
    m.delete_armed = -1;
    psx_savestate_menu_set_notice(replay_session_delete_slot(m.selected) ? "Replay deleted"
                                                                        : "Could not delete replay");
    psx_savestate_menu_note_slots_changed();
}

void start_renaming() {
    if (!replay_session_slot_exists(m.selected)) return;
    std::memset(m.rename, 0, sizeof m.rename);
    replay_session_slot_info(m.selected, m.rename, sizeof m.rename, nullptr);
    m.rename[96] = 0;
    m.renaming = 1;
    if (sdl_window) SDL_StartTextInput(sdl_window);
    psx_savestate_menu_set_notice(m.rename);
}

void rename_key(SDL_Keycode key) {
    if (key == SDLK_BACKSPACE) {
        size_t n = std::strlen(m.rename);
        while (n > 0 && (static_cast<uint8_t>(m.rename[n - 1]) & 0xC0) == 0x80) --n;
        if (n > 0) --n;
        m.rename[n] = 0;
        psx_savestate_menu_set_notice(m.rename);
    } else if (key == SDLK_RETURN) {
        const int ok = replay_session_rename_slot(m.selected, m.rename);
        end_renaming();
        psx_savestate_menu_note_slots_changed();
        psx_savestate_menu_set_notice(ok ? "Replay renamed" : "Could not rename replay");
    } else if (key == SDLK_ESCAPE) {
        end_renaming();
        psx_savestate_menu_set_notice("");
    }
}

void menu_key(const SDL_KeyboardEvent& k) {
    if (m.renaming) {
        rename_key(k.key);
        return;
    }
    if (k.key == SDLK_TAB) {
        toggle_replays();
        return;
    }
    if (m.replays) {
        if (k.key == SDLK_DELETE) return delete_replay();
        if (k.key == SDLK_E) return export_replay();
        if (k.key == SDLK_F2) return start_renaming();
    }
    m.delete_armed = -1;
    if (m.opening_key && k.key == m.opening_key) return;
    if (k.key >= SDLK_1 && k.key <= SDLK_9) return select(static_cast<int>(k.key - SDLK_1));
    switch (k.key) {
        case SDLK_0: return select(9);
        case SDLK_MINUS: return select(10);
        case SDLK_EQUALS: return select(11);
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE: return close_menu(true);
        case SDLK_LEFT:
        case SDLK_UP: m.pending_dir = -1; return;
        case SDLK_RIGHT:
        case SDLK_DOWN: m.pending_dir = 1; return;
        case SDLK_RETURN:
        case SDLK_SPACE: return savestate_menu_submit((k.mod & SDL_KMOD_SHIFT) ? 1 : 0);
        case SDLK_L: return savestate_menu_submit(0);
        case SDLK_S: return savestate_menu_submit(1);
        default: break;
    }
    if (host_keymap_match_event(kActSaveStateMenu, k.key, k.scancode, k.mod)) close_menu(true);
}

void drain_menu_events() {
    SDL_Event ev;
    while (open() && SDL_PollEvent(&ev)) {
        if (host_loop_common_event(ev)) continue;
        if (ev.type == SDL_EVENT_TEXT_INPUT && m.renaming) {
            if (std::strlen(m.rename) + std::strlen(ev.text.text) <= 96) {
                std::strcat(m.rename, ev.text.text);
                psx_savestate_menu_set_notice(m.rename);
            }
        } else if (ev.type == SDL_EVENT_KEY_DOWN && !ev.key.repeat) {
            menu_key(ev.key);
        } else if (ev.type == SDL_EVENT_KEY_UP && m.opening_key && ev.key.key == m.opening_key) {
            m.opening_key = 0;
        }
    }
}

void menu_pad(uint32_t now) {
    int stick = 0;
    const uint16_t pressed = host_menu_pad_pressed(&stick);
    const uint16_t rising = pressed & static_cast<uint16_t>(~m.prev_pressed);
    m.prev_pressed = pressed;
    if (!m.renaming && (rising & (kPadL1 | kPadR1))) toggle_replays();
    if ((rising & kPadTriangle) && m.replays && replay_session_slot_exists(m.selected)) delete_replay();
    if (m.renaming) return;

    const bool* keys = host_input_keyboard_state();
    const bool focus = host_window_focused() && keys;
    int dir = 0;
    if ((focus && (keys[SDL_SCANCODE_LEFT] || keys[SDL_SCANCODE_UP])) || (pressed & (kPadLeft | kPadUp)) ||
        stick < -16000)
        dir = -1;
    else if ((focus && (keys[SDL_SCANCODE_RIGHT] || keys[SDL_SCANCODE_DOWN])) || (pressed & (kPadRight | kPadDown)) ||
             stick > 16000)
        dir = 1;
    savestate_menu_nav(dir, now);

    const int shortcut = hotkey_shortcut_down(1, g_host_settings.save_state_menu_pad) ? 1 : 0;
    if (!shortcut) m.shortcut_release = 0;
    const bool shortcut_close = shortcut && !m.prev_shortcut && !m.shortcut_release;
    m.prev_shortcut = shortcut;
    if ((rising & kPadCircle) || shortcut_close) return close_menu(true);
    if (rising & kPadCross) return savestate_menu_submit(0);
    if (rising & kPadSquare) {
        if (m.replays) return export_replay();
        if (savestate_submit_slot(m.selected, 1) && open()) close_menu(false);
    }
}

}  // namespace

void savestate_menu_nav(int held_dir, uint32_t now) {
    int dir = held_dir;
    if (m.pending_dir) {
        // A key press moves once even when released before this sample.
        if (dir != m.pending_dir) select(m.selected + m.pending_dir);
        m.pending_dir = 0;
    }
    if (!dir) {
        m.nav_dir = 0;
        return;
    }
    if (dir != m.nav_dir) {
        m.nav_dir = dir;
        m.nav_ms = now;
        select(m.selected + dir);
    } else if (now - m.nav_ms >= kRepeatMs) {
        m.nav_ms = now;
        select(m.selected + dir);
    }
}

void savestate_menu_toggle(unsigned key) {
    if (replay_session_state() != 0) {
        host_osd_push("Save states are off while a replay records or plays", 1500);
        return;
    }
    psx_local_mouse_reset();
    if (psx_rewind_is_open()) return;
    if (open()) return close_menu(true);
    g_host_frame.savestate_menu_open = 1;
    m.shortcut_release = 1;
    m.opening_key = key;
    savestate_menu_sync_overlay();
}

void savestate_menu_sync_overlay() {
    const char* unavailable = nullptr;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported())
        unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (psx_netplay_active() && !psx_netplay_is_host())
        unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(unavailable);
    psx_savestate_menu_set_state(open() ? 1 : 0, m.selected);
    psx_savestate_menu_set_replays(m.replays);
}

void savestate_menu_submit(int save) {
    if (m.replays) {
        if (save) return export_replay();
        if (!replay_session_play_slot(m.selected)) {
            psx_savestate_menu_set_notice("Replay could not start; see its reported error");
            return;
        }
        return close_menu(true);
    }
    if (savestate_submit_slot(m.selected, save) && open()) close_menu(false);
}

void savestate_menu_loop() {
    host_loop_enter(false, true);
    while (open()) {
        drain_menu_events();
        if (open()) menu_pad(static_cast<uint32_t>(SDL_GetTicks()));
        if (open()) host_loop_service();
        starvation_watchdog_heartbeat();
        rewind_pause_present();
        if (open()) SDL_Delay(8);
    }
    host_loop_leave(false);
}

void savestate_menu_reset_for_test() {
    m = MenuState{};
    g_host_frame.savestate_menu_open = 0;
}
