// Synthetic keyboard, gamepad and mouse events that the debug server pushes
// into the host event queue.
#include <SDL3/SDL.h>

#include <cstdio>

#include "host/host_keymap.h"
#include "host/host_window.h"
#include "host/player_input.h"

namespace {

SDL_WindowID window_id() { return sdl_window ? SDL_GetWindowID(sdl_window) : 0; }

}  // namespace

bool psx_debug_push_host_key(const char* name, bool down, uint32_t modifiers) {
    const SDL_Scancode sc = SDL_GetScancodeFromName(name ? name : "");
    if (sc == SDL_SCANCODE_UNKNOWN) return false;
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = window_id();
    e.key.scancode = sc;
    e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
    e.key.mod = static_cast<SDL_Keymod>(modifiers);
    e.key.down = down;
    return SDL_PushEvent(&e);
}

bool psx_debug_push_host_button(const char* name, bool down) {
    const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(name ? name : "");
    if (b < 0) return false;
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    const int inst = g_players[0].gamepad ? g_players[0].instance : -1;
    e.gbutton.which = inst > 0 ? static_cast<SDL_JoystickID>(inst) : 0;
    e.gbutton.button = static_cast<Uint8>(b);
    e.gbutton.down = down;
    return SDL_PushEvent(&e);
}

bool psx_debug_push_host_mouse(int32_t wheel, float x, float y) {
    const SDL_WindowID win = window_id();
    SDL_Event m{};
    m.type = SDL_EVENT_MOUSE_MOTION;
    m.motion.windowID = win;
    m.motion.x = x;
    m.motion.y = y;
    if (!SDL_PushEvent(&m)) return false;
    if (wheel != 0) {
        SDL_Event w{};
        w.type = SDL_EVENT_MOUSE_WHEEL;
        w.wheel.windowID = win;
        w.wheel.y = static_cast<float>(wheel);
        w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        w.wheel.mouse_x = x;
        w.wheel.mouse_y = y;
        return SDL_PushEvent(&w);
    }
    for (const bool down : {true, false}) {
        SDL_Event b{};
        b.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        b.button.windowID = win;
        b.button.button = SDL_BUTTON_LEFT;
        b.button.down = down;
        b.button.clicks = 1;
        b.button.x = x;
        b.button.y = y;
        if (!SDL_PushEvent(&b)) return false;
    }
    return true;
}

int psx_debug_toggle_key(const char*, char* buffer, size_t size) {
    if (buffer && size) std::snprintf(buffer, size, "%s", "unavailable (debug tools not built)");
    return 0;
}
