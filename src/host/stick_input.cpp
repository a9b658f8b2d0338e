// Host sticks to the console's analog bytes (0..255, 128 centred).
#include <cmath>
#include <vector>

#include "host/host_input_source.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/player_input.h"

namespace {

constexpr int kFull = 32767;

int clamp_units(int v) { return v < 0 ? 0 : v > kFull ? kFull : v; }

uint8_t scaled_byte(double value) {
    long v = std::lround(value);  // halves away from zero
    if (v < -kFull) v = -32768;
    if (v > kFull) v = kFull;
    return static_cast<uint8_t>((v >> 8) ^ 0x80);
}

// Radial rescale: the deadzone edge maps to the anti-deadzone magnitude and
// full deflection to full scale. Returns 0 inside the deadzone.
double radial_scale(double m, int deadzone, int anti_deadzone) {
    const int dz = clamp_units(deadzone);
    if (m <= dz || m <= 0.0) return 0.0;
    const int ad = clamp_units(anti_deadzone);
    double t = (std::min(m, static_cast<double>(kFull)) - dz) / static_cast<double>(kFull - dz);
    t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
    return ((kFull - ad) * t + ad) / m;
}

bool single_source(const PsxButtonMap& e, ControllerSource want) {
    return e.sources.size() == 1 && e.sources[0] == want;
}

bool native_stick(const ControllerMap& map, int up, int axis_x, int axis_y) {
    return single_source(map[up], {kSourceAxisNegative, axis_y}) &&
           single_source(map[up + 1], {kSourceAxisPositive, axis_y}) &&
           single_source(map[up + 2], {kSourceAxisNegative, axis_x}) &&
           single_source(map[up + 3], {kSourceAxisPositive, axis_x});
}

bool any_pressed(SDL_Gamepad* pad, const PsxButtonMap& e, int deadzone) {
    for (const ControllerSource& s : e.sources)
        if (controller_source_pressed(pad, s, deadzone)) return true;
    return false;
}

// Directions as full deflections: right after left, down after up.
void remapped_stick(SDL_Gamepad* pad, const ControllerMap& map, int up, int deadzone, uint8_t* x, uint8_t* y) {
    if (any_pressed(pad, map[up + 2], deadzone)) *x = 0;
    if (any_pressed(pad, map[up + 3], deadzone)) *x = 255;
    if (any_pressed(pad, map[up], deadzone)) *y = 0;
    if (any_pressed(pad, map[up + 1], deadzone)) *y = 255;
}

std::vector<SDL_Gamepad*> s_any_opened;  // pads the any-device reader opened

}  // namespace

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    uint8_t bx = 128, by = 128;
    if (deadzone < kFull) {
        const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
        const double scale = radial_scale(m, deadzone, anti_deadzone);
        if (scale != 0.0) {
            bx = scaled_byte(x * scale);
            by = scaled_byte(y * scale);
        }
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone) {
    if (deadzone >= kFull) return 128;
    const double m = std::fabs(static_cast<double>(value));
    const double scale = radial_scale(m, deadzone, anti_deadzone);
    return scale == 0.0 ? 128 : scaled_byte(value * scale);
}

void pad_sticks_for(const PlayerInput& player, int number, uint8_t out[4], bool negcon) {
    if (!out) return;
    out[0] = out[1] = out[2] = out[3] = 128;
    if (player.kind == kPlayerGamepad && player.gamepad) {
        SDL_Gamepad* pad = player.gamepad;
        const ControllerMap& map = controller_map_for(player);
        const int dz = player.deadzone > 0 ? player.deadzone : g_controller_deadzone;
        if (native_stick(map, kMapLsUp, 0, 1)) {
            const int x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
            const int y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
            psx_stick_to_dualshock(x, y, dz, g_controller_anti_deadzone, &out[0], &out[1]);
            // A NeGcon's twist does not depend on Y.
            if (negcon) out[0] = psx_stick_axis_to_byte(x, dz, g_controller_anti_deadzone);
        } else {
            remapped_stick(pad, map, kMapLsUp, player.deadzone, &out[0], &out[1]);
        }
        if (native_stick(map, kMapRsUp, 2, 3)) {
            psx_stick_to_dualshock(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX),
                                   SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY), dz, g_controller_anti_deadzone,
                                   &out[2], &out[3]);
        } else {
            remapped_stick(pad, map, kMapRsUp, player.deadzone, &out[2], &out[3]);
        }
    } else if (player.kind == kPlayerKeyboard) {
        if (host_window_focused()) psx_keybinds_sticks(host_input_keyboard_state(), number, out);
    }
}

std::vector<SDL_Gamepad*> dev_any_gamepads() {
    for (size_t i = 0; i < s_any_opened.size();) {
        if (!SDL_GamepadConnected(s_any_opened[i])) {
            SDL_CloseGamepad(s_any_opened[i]);
            s_any_opened.erase(s_any_opened.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    std::vector<SDL_Gamepad*> pads;
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    for (int i = 0; ids && i < count; ++i) {
        if (!SDL_IsGamepad(ids[i])) continue;
        SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);
        if (!pad) {
            pad = SDL_OpenGamepad(ids[i]);
            if (!pad) continue;
            s_any_opened.push_back(pad);
        }
        pads.push_back(pad);
    }
    SDL_free(ids);
    return pads;
}

void dev_any_gamepads_close() {
    for (SDL_Gamepad* pad : s_any_opened) SDL_CloseGamepad(pad);
    s_any_opened.clear();
}

void dev_any_controller_sticks(uint8_t out[4]) {
    if (!out) return;
    for (SDL_Gamepad* pad : dev_any_gamepads()) {
        uint8_t s[4];
        psx_stick_to_dualshock(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX),
                               SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY), g_controller_deadzone,
                               g_controller_anti_deadzone, &s[0], &s[1]);
        psx_stick_to_dualshock(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX),
                               SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY), g_controller_deadzone,
                               g_controller_anti_deadzone, &s[2], &s[3]);
        if (s[0] != 128 || s[1] != 128) {
            out[0] = s[0];
            out[1] = s[1];
        }
        if (s[2] != 128 || s[3] != 128) {
            out[2] = s[2];
            out[3] = s[3];
        }
    }
}
