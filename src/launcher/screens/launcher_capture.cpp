#include "launcher/screens/launcher_capture.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_binding_tables.h"

namespace {
constexpr int kAxisPressed = 20000;
// SDL's d-pad up, down, left, right: the PS1 binding indexes 0..3 plus 11.
constexpr int kExpect[4] = {11, 12, 13, 14};

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
int player_number(const LauncherModel* m) { return std::clamp(m->capture_player, 0, kLauncherMaxPlayers - 1) + 1; }
bool model_held(const LauncherModel* m) { return m->assist_binds_shown && !is_psx(m); }
int key_slots(const LauncherModel* m) { return m->profile ? m->profile->binding_slots : 0; }

void finish(LauncherModel* m, const LauncherCaptureOps& ops) {
    if (m->map_all) ops.map_all_advance(m);
    else ops.cancel_capture(m);
}

// The pad the capturing player uses: the assigned one, else the connected pad
// with the player's remembered GUID when the player takes a gamepad.
int32_t player_pad(const LauncherModel* m, const LauncherGamepadReport* pads, int count) {
    const int p = player_number(m) - 1;
    if (m->gamepad_id[p]) return m->gamepad_id[p];
    if (m->settings.input_source[p] != 2 || !m->settings.device_guid[p][0]) return 0;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, m->settings.device_guid[p]) == 0) return pads[i].id;
    return 0;
}

void capture_key(LauncherModel* m, int code, const LauncherCaptureOps& ops) {
    const int player = player_number(m);
    if (model_held(m) || m->capture_assist) {
        ops.set_captured_key(m, code);
        if (m->capture_assist) ops.set_assist_key(m, m->capture_button, code);
    } else if (key_slots(m) < 2) {
        ops.set_button(m, player, m->capture_button, code);
    } else if (profile_is(m, "n64")) {
        ops.set_field(m, player, m->capture_button, m->capture_slot, 1, code);
    } else {
        ops.set_button_slot(m, player, m->capture_button, m->capture_slot, code);
    }
    finish(m, ops);
}

void unbind(LauncherModel* m, const LauncherCaptureOps& ops) {
    const int player = player_number(m);
    if (m->capture_pad) {
        if (model_held(m) || m->capture_assist) ops.set_captured_pad(m, 0);
        else ops.set_pad_button_slot(m, player, m->capture_button, m->capture_slot, 0, 0, 0);
    } else if (model_held(m) || m->capture_assist) {
        ops.set_captured_key(m, 0);
        if (m->capture_assist) ops.set_assist_key(m, m->capture_button, 0);
    } else if (key_slots(m) < 2) {
        ops.set_button(m, player, m->capture_button, 0);
    } else if (is_psx(m) || !profile_is(m, "n64")) {
        // Two-slot profiles other than PS1 and "n64" unbind the way they bind.
        ops.set_button_slot(m, player, m->capture_button, m->capture_slot, 0);
    } else {
        ops.set_field(m, player, m->capture_button, m->capture_slot, 0, -1);
    }
    finish(m, ops);
}

void assist_pad(LauncherModel* m, const SDL_Event& e, const LauncherCaptureOps& ops) {
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (std::abs(int(e.gaxis.value)) < kAxisPressed) return;
        ops.set_captured_pad(m, 100 + 2 * e.gaxis.axis + (e.gaxis.value > 0 ? 1 : 0));
        ops.cancel_capture(m);
    } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int button = e.gbutton.button;
        const uint32_t mask = ops.pad_button_mask(e.gbutton.which) | (1u << button);
        if (std::popcount(mask) >= 2) {
            ops.set_captured_pad(m, int(mask) + 1000);
        } else {
            const char* label = settings_pad_button_label(button);
            if (label && std::strcmp(label, "select") == 0) return;
            ops.set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_button, button));
        }
        ops.cancel_capture(m);
    }
}

void pad_event(LauncherModel* m, const SDL_Event& e, const LauncherGamepadReport* pads, int count,
               const LauncherCaptureOps& ops) {
    const bool axis = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION;
    const bool down = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN, up = e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
    if (!axis && !down && !up) return;
    const int32_t which = axis ? e.gaxis.which : e.gbutton.which;
    const int32_t mine = player_pad(m, pads, count);
    const bool strict = is_psx(m) || profile_is(m, "n64") || profile_is(m, "gba");
    if (mine ? which != mine : strict) return;
    if (m->capture_wait_release) {
        if (ops.pad_at_rest(which)) m->capture_wait_release = false;
        return;
    }
    const int player = player_number(m), index = m->capture_button;
    if (axis) {
        const int value = e.gaxis.value, a = e.gaxis.axis;
        if (std::abs(value) < kAxisPressed) return;
        if (is_psx(m) && a <= SDL_GAMEPAD_AXIS_RIGHTY && (index < 16 || index > 23)) return;
        if (model_held(m)) ops.set_captured_pad(m, 100 + 2 * a + (value > 0 ? 1 : 0));
        else ops.set_pad_button_slot(m, player, index, m->capture_slot, 2, a, value > 0 ? 1 : -1);
        finish(m, ops);
    } else if (down) {
        const int b = e.gbutton.button;
        if (is_psx(m)) {
            const bool dpad = b >= kExpect[0] && b <= kExpect[3];
            if (index >= 0 && index <= 3 ? b != kExpect[index] : dpad) return;
        }
        if (model_held(m)) ops.set_captured_pad(m, b + 1);
        else ops.set_pad_button_slot(m, player, index, m->capture_slot, 1, b, 0);
        finish(m, ops);
    }
}

bool is_mouse_down(const SDL_Event& e) { return e.type == SDL_EVENT_MOUSE_BUTTON_DOWN; }
}  // namespace

const LauncherCaptureOps kLauncherCaptureOps = {
    launcher_binds_set_button,          launcher_binds_set_button_slot,        launcher_binds_set_field,
    launcher_binds_set_pad_button,      launcher_binds_set_pad_button_slot,    launcher_binds_set_assist_key,
    launcher_binds_set_camera,          launcher_binds_set_hotkey_slot,        launcher_model_set_captured_key,
    launcher_model_set_captured_pad,    launcher_model_map_all_advance,        launcher_model_cancel_capture,
    launcher_model_cancel_hk_capture,   launcher_model_cancel_camera_capture,  launcher_input_gamepad_button_mask,
    launcher_input_gamepad_at_rest,
};

ModBindingCapture& mod_binding_capture() {
    static ModBindingCapture capture;
    return capture;
}

bool launcher_capture_active(const LauncherModel* m) {
    return m && (m->capturing || m->hotkey_capturing || m->camera_capturing);
}

bool mod_binding_capture_event(const SDL_Event& e) {
    ModBindingCapture& c = mod_binding_capture();
    if (!c.owner) return false;
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
        if (e.key.repeat) return false;
        if (e.key.key == SDLK_ESCAPE) {
            c.owner = 0;
            c.text.clear();
        } else if (e.key.scancode >= 1 && e.key.scancode <= 511) {
            c.text = "key:" + std::to_string(int(e.key.scancode));
        }
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (e.button.button >= 1 && e.button.button <= 5) c.text = "mouse:" + std::to_string(int(e.button.button));
        return true;
    case SDL_EVENT_MOUSE_WHEEL:
        if (c.wheel && e.wheel.y != 0) {
            const float y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            c.text = y > 0 ? "wheel:up" : "wheel:down";
        }
        return true;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        return true;
    default:
        return false;
    }
}

void launcher_capture_event(LauncherModel* m, const SDL_Event& e, const LauncherGamepadReport* pads, int pad_count,
                            const LauncherCaptureOps& ops) {
    const bool key = e.type == SDL_EVENT_KEY_DOWN;
    if (key && e.key.key == SDLK_ESCAPE) {
        ops.cancel_capture(m);
        ops.cancel_hk_capture(m);
        ops.cancel_camera_capture(m);
        return;
    }
    if (key && e.key.key == SDLK_BACKSPACE && !e.key.repeat) {
        if (m->camera_capturing) {
            ops.set_camera(m, m->camera_capture_action, 0);
            ops.cancel_camera_capture(m);
        } else if (m->hotkey_capturing) {
            ops.set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, 0, 0);
            ops.cancel_hk_capture(m);
        } else if (m->capturing) {
            unbind(m, ops);
        }
        return;
    }
    if (m->camera_capturing) {
        if (key) {
            ops.set_camera(m, m->camera_capture_action, int(e.key.scancode));
            ops.cancel_camera_capture(m);
        }
        return;
    }
    if (m->hotkey_capturing) {
        if (key && !(e.key.scancode >= 224 && e.key.scancode <= 231)) {
            ops.set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, int(e.key.key), int(e.key.mod));
            ops.cancel_hk_capture(m);
        }
        return;
    }
    if (!m->capturing) return;
    if (m->capture_pad) {
        if (m->capture_assist) assist_pad(m, e, ops);
        else pad_event(m, e, pads, pad_count, ops);
        return;
    }
    if (is_mouse_down(e)) {
        const int b = e.button.button;
        if (b >= 1 && b <= 5 && key_slots(m) >= 2 && m->capture_accepts_mouse) {
            ops.set_button_slot(m, player_number(m), m->capture_button, m->capture_slot, b | 0x200);
            finish(m, ops);
        }
        return;
    }
    if (key) {
        if (e.key.repeat && m->map_all) return;
        capture_key(m, int(e.key.scancode), ops);
    }
}

void launcher_capture_poll(LauncherModel* m, const LauncherCaptureOps& ops) {
    if (!m || !m->capturing || !m->capture_pad) return;
    const int p = player_number(m) - 1;
    const int32_t pad = m->gamepad_id[p];
    if (m->capture_wait_release && pad && ops.pad_at_rest(pad)) m->capture_wait_release = false;
    const int index = m->capture_button;
    if (m->capture_wait_release || !is_psx(m) || index < 0 || index > 3 || !pad) return;
    const int expected = kExpect[index];
    if (ops.pad_button_mask(pad) & (1u << expected)) {
        ops.set_pad_button(m, p + 1, index, 1, expected, 0);
        finish(m, ops);
    }
}
