// Pad sampling into the controller ports, once per guest frame.
#include "host/pad_sampling.h"

#include <cstdio>
#include <cstdlib>

#include "base/host_clock.h"
#include "devices/sio.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "host/host_input_source.h"
#include "host/host_window.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/pad_ext.h"
#include "host/player_input.h"
#include "host/replay_frame.h"
#include "host/special_ports.h"
#include "net/netplay_services.h"
#include "state/session_services.h"
#include "base/env_switches.h"

namespace {

constexpr uint16_t kStart = 0x0008;
constexpr uint64_t kGuardMinMs = 90, kGuardMaxMs = 700;

bool real_replay_owns_p1() { return replay_session_owns_p1(); }
bool real_route_release_dualshock(uint16_t w) { return input_route_session_release_dualshock(w); }
bool real_route_owns_ports() { return input_route_session_owns_ports(); }
bool real_route_release_port2(uint16_t* out) { return input_route_session_release_port2(out); }
bool real_mash_override(uint16_t* out) { return psx_selfcheck_mash_override(out); }

const PadSampleServices kRealServices = {real_replay_owns_p1, replay_frame_analog,
                                         real_route_release_dualshock, real_route_owns_ports,
                                         real_route_release_port2, real_mash_override,
                                         controller_port_swap_state};
const PadSampleServices* s_services = &kRealServices;

bool s_port1_override_active = false;

int s_hold_count = -1;  // -1 not read yet
uint16_t s_hold_words[2] = {0xFFFF, 0xFFFF};

uint64_t s_guard_earliest_ms = 0;
uint64_t s_guard_latest_ms = 0;

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }

void note_pad(int port, uint16_t buttons, const uint8_t a[4], int mode) {
    psx_selfcheck_note_pad(port, buttons, a[0], a[1], a[2], a[3], mode);
}

void set_port(int port, uint16_t buttons, const uint8_t a[4]) {
    sio_set_pad_state_slot(port, buttons);
    sio_set_pad_sticks(port, a[0], a[1], a[2], a[3]);
}

// The replay drives player 1: port 1 neutral, port 0 the replay's pad.
void replay_frame_into_ports(int word) {
    static const uint8_t centred[4] = {128, 128, 128, 128};
    set_port(1, 0xFFFF, centred);
    uint8_t a[4] = {128, 128, 128, 128};
    s_services->replay_analog(a);
    set_port(0, static_cast<uint16_t>(word >= 0 ? word : 0xFFFF), a);
}

void deliver(int port, const PsxNetPad& pad, uint32_t offline_frame) {
    if (live_pad_mode(port))
        psx_pad_update_input(port, pad);
    else
        psx_pad_apply_to_sio(port, pad);
    psx_selfcheck_note_pad(port, pad.buttons, pad.a0, pad.a1, pad.a2, pad.a3, pad.mode);
    if (psx_start_consumer_enabled()) psx_start_consumer_note(port, offline_frame, pad.buttons);
    if (port == 0 && psx_start_bisect_enabled()) {
        const int start = (pad.buttons & kStart) == 0;
        psx_start_bisect_log("offline", offline_frame, host_start_held(0) ? 1 : 0, start, start,
                             (sio_get_pad_buttons_slot(0) & kStart) == 0, 1, 0, 0);
    }
}

bool any_pad_button_held() {
    for (SDL_Gamepad* pad : dev_any_gamepads())
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && b < 26; ++b)
            if (SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b))) return true;
    return false;
}

}  // namespace

void pad_sampling_test_set_services(const PadSampleServices* services) {
    s_services = services ? services : &kRealServices;
}

void pad_sampling_test_reset() {
    s_port1_override_active = false;
    s_hold_count = -1;
    s_hold_words[0] = s_hold_words[1] = 0xFFFF;
    s_guard_earliest_ms = s_guard_latest_ms = 0;
}

uint16_t pad_from_keyboard(int player) {
    if (!host_window_focused()) return 0xFFFF;
    return psx_keybinds_pad_word(host_input_keyboard_state(), player);
}

void savestate_input_guard_arm() {
    psx_local_mouse_reset();
    const uint64_t now = now_ms();
    s_guard_earliest_ms = now + kGuardMinMs;
    s_guard_latest_ms = now + kGuardMaxMs;
}

bool savestate_input_guard_active() {
    if (s_guard_latest_ms == 0) return false;
    const uint64_t now = now_ms();
    if (now > s_guard_latest_ms) {
        s_guard_earliest_ms = s_guard_latest_ms = 0;
        return false;
    }
    if (now < s_guard_earliest_ms) return true;
    bool held = false;
    if (host_window_focused()) {
        const bool* keys = host_input_keyboard_state();
        // Return, keypad Enter, Space and L confirm menu choices.
        held = keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                        keys[SDL_SCANCODE_L]);
        held = held || pad_from_keyboard(1) != 0xFFFF;
    }
    held = held || any_pad_button_held();
    if (held) return true;
    s_guard_earliest_ms = s_guard_latest_ms = 0;
    return false;
}

void apply_input_override_to_sio(int word) {
    const uint16_t w = static_cast<uint16_t>(word);
    static const uint8_t centred[4] = {128, 128, 128, 128};
    if (s_services->route_release_dualshock(w)) return;
    if (s_services->route_owns_ports()) {
        set_port(0, w, centred);
        sio_request_pad_type(0, SIO_PAD_DIGITAL);
        note_pad(0, w, centred, 0);
        uint16_t w2 = 0xFFFF;
        if (s_services->route_release_port2(&w2)) {
            set_port(1, w2, centred);
            sio_request_pad_type(1, SIO_PAD_DIGITAL);
            note_pad(1, w2, centred, 0);
        }
        return;
    }
    if (s_services->replay_owns_p1()) {
        replay_frame_into_ports(word);
        return;
    }
    const PlayerInput& p = g_players[0];
    int mode = p.pad_model;
    if (p.kind == kPlayerNone && dev_any_input_enabled()) mode = 1;
    if (const PSXModControllerPolicyFn fn = mod_controller_policy_fn(0)) {
        PSXModControllerPolicyQuery q{};
        q.struct_size = sizeof q;
        q.player = 1;
        q.port = 0;
        q.current_mode = q.suggested_mode = mode == 2 ? 2 : 1;
        q.stick_active = 0;
        q.dpad_active = (w & 0x00F0) != 0x00F0 ? 1 : 0;
        q.buttons = w;
        q.lx = q.ly = q.rx = q.ry = 128;
        const uint32_t r = fn(&q);
        if (r == 1 || r == 2)
            mode = static_cast<int>(r);
        else
            controller_policy_report_invalid(r, 1);
    }
    uint8_t a[4] = {128, 128, 128, 128};
    if (mode == 1) {
        // The d-pad drives the left stick.
        a[0] = (w & 0x0020) == 0 ? 255 : (w & 0x0080) == 0 ? 0 : 128;
        a[1] = (w & 0x0040) == 0 ? 255 : (w & 0x0010) == 0 ? 0 : 128;
    }
    set_port(0, w, a);
    const int type = p.wheel ? SIO_PAD_JOGCON : mode == 1 ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL;
    sio_request_pad_type(0, type);
    note_pad(0, w, a, type);
}

void apply_input_override_port(int word) {
    if (word < 0) {
        if (s_port1_override_active) sio_set_pad_state_slot(1, 0xFFFF);
        s_port1_override_active = false;
        return;
    }
    s_port1_override_active = true;
    if (!sio_get_pad_connected(1)) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_analog(1, 0, 128, 128, 128, 128);
    }
    sio_set_pad_state_slot(1, static_cast<uint16_t>(word & 0xFFFF));
}

void sample_pad_into_sio(int override_word) {
    if (s_services->replay_owns_p1()) {
        replay_frame_into_ports(override_word);
        return;
    }
    // Port swap.
    const bool swap = s_services->port_swap_state() && !psx_netplay_active() && !sio_get_multitap() &&
                      !psx_selfcheck_input_locked() && !mod_controller_source_present(0);
    sio_set_pads_swapped(swap && !mod_controller_source_present(1) ? 1 : 0);

    // Overrides.
    uint16_t mash = 0xFFFF;
    if (override_word >= 0) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(override_word);
        return;
    }
    if (s_services->mash_override(&mash)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(mash);
        return;
    }

    int count = g_host_modes.player_count < 1 ? 1 : g_host_modes.player_count > 2 ? 2 : g_host_modes.player_count;
    if (g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse) count = 2;
    const uint32_t offline_frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    for (int port = 0; port < count; ++port) {
        if (port == 0 && s_services->replay_owns_p1()) continue;
        if (sample_negcon_slot(port)) continue;
        PsxNetPad pad;
        if (!pad_ext_resolve(pad_ext_host_ops(), port, &pad)) continue;
        deliver(port, pad, offline_frame);
    }
    if (!g_host_modes.headless) sample_pointer_ports();
}

void sample_headless_pad_into_sio(int override_word) {
    if (s_services->replay_owns_p1()) {
        replay_frame_into_ports(override_word);
        return;
    }
    uint16_t mash = 0xFFFF;
    if (override_word >= 0) {
        apply_input_override_to_sio(override_word);
    } else if (s_services->mash_override(&mash)) {
        apply_input_override_to_sio(mash);
    } else {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
    }
}

void env_pad_hold_apply() {
    if (s_hold_count < 0) {
        s_hold_count = 0;
        unsigned a = 0xFFFF, b = 0xFFFF;
        if (const char* v = base_env("PSX_HOLD_PADS")) {
            const int n = std::sscanf(v, "%x,%x", &a, &b);
            s_hold_count = n > 0 ? n : 0;
        }
        s_hold_words[0] = static_cast<uint16_t>(a);
        s_hold_words[1] = static_cast<uint16_t>(b);
        if (s_hold_count > 0) {
            std::printf("kestrix: PSX_HOLD_PADS %d port(s)\n", s_hold_count);
            std::fflush(stdout);
        }
    }
    if (s_hold_count == 0 || s_services->replay_owns_p1()) return;
    sio_set_pad_state_slot(0, s_hold_words[0]);
    if (s_hold_count >= 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold_words[1]);
    }
}
