// Local pad capture and the pad-extension pipeline.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/sio.h"
#include "host/frame_pacing.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_input_source.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "net/netplay_services.h"
#include "core/render_pass.h"
#include "state/session_services.h"

namespace {

constexpr uint16_t kL1 = 0x0400, kCross = 0x4000, kSquare = 0x8000, kStart = 0x0008;

uint32_t s_policy_invalid[2] = {0, 0};

PsxNetPad neutral_pad() { return PsxNetPad{}; }

void centre(PsxNetPad* p) { p->a0 = p->a1 = p->a2 = p->a3 = 0x80; }

bool is_gamepad(const PlayerInput& p) { return p.kind == kPlayerGamepad && p.gamepad; }

int player_deadzone(const PlayerInput& p) { return p.deadzone > 0 ? p.deadzone : g_controller_deadzone; }

// A digital multitap seat presents a pad that does not answer configuration.
bool digital_multitap_seat(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

PadSources make_sources(int port) {
    const PlayerInput& p = g_players[port];
    PadSources s;
    s.has_device = p.kind != kPlayerNone ? 1 : 0;
    s.keyboard_merge = (port == 1 || !steam_desktop_echo_guard()) ? 1 : 0;
    s.any_device = (port == 0 && dev_any_input_enabled()) ? 1 : 0;
    return s;
}

uint16_t keyboard_word(int player) { return psx_keybinds_pad_word(host_input_keyboard_state(), player); }

// Map of a gamepad by its GUID text, as any-device mode reads other pads.
const ControllerMap& map_for_pad(SDL_Gamepad* pad) {
    PlayerInput probe;
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(SDL_GetGamepadID(pad)), probe.device, sizeof probe.device);
    return controller_map_for(probe);
}

uint32_t skip_mask_for(int port) { return port == 0 ? host_gamepad_withheld_mask() : 0; }

// Buttons the policy sees: analog evaluation for a gamepad, the keyboard word
// for a keyboard player with a focused window.
uint16_t policy_buttons(int port, const PlayerInput& p) {
    if (p.kind == kPlayerGamepad)
        return controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone, skip_mask_for(port));
    if (p.kind == kPlayerKeyboard && host_window_focused()) return keyboard_word(port + 1);
    return 0xFFFF;
}

bool stick_outside(SDL_Gamepad* pad, int threshold) {
    const double x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    const double y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > threshold;
}

void negcon_extras(const PlayerInput& p, PsxNetPad* pad) {
    uint8_t rt = 0, lt = 0;
    if (is_gamepad(p)) {
        rt = pad_trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
        lt = pad_trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    }
    pad->a1 = (pad->buttons & kL1) == 0 ? 255 : 0;
    pad->a2 = (pad->buttons & kCross) == 0 ? 255 : rt;
    pad->a3 = (pad->buttons & kSquare) == 0 ? 255 : lt;
}

// Suppressed capture: nothing pressed, sticks centred, a NeGcon's analog
// buttons released.
void neutral_capture(const PlayerInput& p, int t, PsxNetPad* pad) {
    pad->buttons = 0xFFFF;
    centre(pad);
    if (t == 3 && !p.wheel) pad->a1 = pad->a2 = pad->a3 = 0;
}

int delivered_mode(int t) { return t == 3 ? 3 : t == 1 ? 1 : 0; }

const PadExtOps kHostOps = {
    nullptr,
    pad_ext_guard_active,
    pad_ext_capture_local,
    pad_ext_source_sample,
    pad_ext_source_release,
    pad_ext_source_resolve,
    pad_ext_mouse_reset,
    pad_ext_mouse_fold,
    pad_ext_host_extras,
    pad_ext_pad_transform,
    pad_ext_host_pad,
};

}  // namespace

uint8_t pad_trigger_byte(int value) {
    if (value <= 0) return 0;
    if (value >= 32767) return 255;
    return static_cast<uint8_t>((static_cast<int64_t>(value) * 255 + 16383) / 32767);
}

void controller_policy_report_invalid(uint32_t mode, uint32_t player) {
    uint32_t& count = s_policy_invalid[player >= 2 ? 1 : 0];
    if (count++ % 600 == 0)
        std::fprintf(stderr, "kestrix: mod controller policy returned invalid mode %u (player %u)\n", mode, player);
}

void controller_policy_test_reset() { s_policy_invalid[0] = s_policy_invalid[1] = 0; }

int controller_policy_resolve_mode(int port, int player, int suggested, const PadSources& sources,
                                   const PlayerInput& input, uint16_t buttons, const uint8_t analog[4]) {
    const PSXModControllerPolicyFn fn = mod_controller_policy_fn(port);
    if (!fn) return suggested;
    const uint32_t mode_field = suggested == 2 ? 2 : 1;
    PSXModControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = static_cast<uint32_t>(player);
    q.port = static_cast<uint32_t>(port);
    q.current_mode = mode_field;
    q.suggested_mode = mode_field;

    const bool own_pad = input.kind == kPlayerGamepad && input.gamepad && sources.has_device;
    bool stick = own_pad && stick_outside(input.gamepad, player_deadzone(input));
    bool dpad = own_pad && controller_mapped_dpad_active(input, input.gamepad, input.deadzone);
    if (sources.any_device && (!stick || !dpad)) {
        for (SDL_Gamepad* pad : dev_any_gamepads()) {
            if (!stick && stick_outside(pad, g_controller_deadzone)) stick = true;
            if (!dpad && (controller_pad_buttons(map_for_pad(pad), pad, true, g_controller_deadzone, 0) & 0x00F0) !=
                             0x00F0)
                dpad = true;
        }
    }
    if (!dpad && sources.keyboard_merge && host_window_focused())
        dpad = psx_keybinds_dpad_active(host_input_keyboard_state(), player);
    q.stick_active = stick ? 1 : 0;
    q.dpad_active = dpad ? 1 : 0;
    q.buttons = buttons;
    if (analog) {
        q.lx = analog[0];
        q.ly = analog[1];
        q.rx = analog[2];
        q.ry = analog[3];
    } else {
        q.lx = q.ly = q.rx = q.ry = 128;
    }
    const uint32_t r = fn(&q);
    if (r == 1 || r == 2) return static_cast<int>(r);
    controller_policy_report_invalid(r, static_cast<uint32_t>(player));
    return suggested;
}

namespace {

// A wheel or a mod's controller policy reads the sticks whatever the mode.
bool sticks_wanted(int port, const PlayerInput& p) {
    int mode = 0, capable = 0;
    return p.wheel || mod_controller_policy(port, &mode, &capable);
}

void read_sticks_into(const PlayerInput& p, int number, int model, PsxNetPad* out) {
    uint8_t s[4];
    pad_sticks_for(p, number, s, model == 3);
    out->a0 = s[0];
    out->a1 = s[1];
    out->a2 = s[2];
    out->a3 = s[3];
}

}  // namespace

bool capture_pad_slot_view(int port, PsxNetPad* out, bool suppress, bool force_sticks) {
    if (!out) return false;
    *out = neutral_pad();
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (p.kind == kPlayerMouse || p.kind == kPlayerGuncon) return false;
    if (p.kind == kPlayerNone && !(port == 0 && dev_any_input_enabled())) return false;
    const PadSources src = make_sources(port);
    const int number = port + 1;
    const bool focused = host_window_focused();

    // Suggested mode and the analog reading.
    int m;
    bool read_sticks;
    if (live_pad_mode(port)) {
        m = (sio_get_pad_analog(port) == 1 || sio_get_pad_config_mode(port)) ? 1 : 2;
        read_sticks = m == 1;
    } else {
        m = digital_multitap_seat(port) ? kPadModelDigitalNoConfig : p.pad_model;
        read_sticks = m == 1 || m == 3;
    }
    if (read_sticks || sticks_wanted(port, p) || force_sticks) read_sticks_into(p, number, m, out);

    const uint8_t sticks[4] = {out->a0, out->a1, out->a2, out->a3};
    const int t = controller_policy_resolve_mode(port, number, m, src, p, policy_buttons(port, p), sticks);

    if (suppress || psx_host_ui_capture_active()) {
        neutral_capture(p, t, out);
    } else {
        const bool analog_eval = t == 1 || t == 3 || p.wheel || force_sticks;
        if (p.kind == kPlayerGamepad)
            out->buttons = controller_pad_buttons(controller_map_for(p), p.gamepad, analog_eval, p.deadzone,
                                                  skip_mask_for(port));
        else if (p.kind == kPlayerKeyboard && focused)
            out->buttons = keyboard_word(number);
        if (src.keyboard_merge && focused) out->buttons &= keyboard_word(number);
        if (src.any_device)
            for (SDL_Gamepad* pad : dev_any_gamepads())
                out->buttons &= controller_pad_buttons(map_for_pad(pad), pad, analog_eval, g_controller_deadzone, 0);

        if (t == 1 || t == 3 || force_sticks) {
            uint8_t s[4] = {out->a0, out->a1, out->a2, out->a3};
            if (src.keyboard_merge && focused) psx_keybinds_sticks(host_input_keyboard_state(), number, s);
            if (src.any_device) dev_any_controller_sticks(s);
            out->a0 = s[0];
            out->a1 = s[1];
            out->a2 = s[2];
            out->a3 = s[3];
        } else if (!p.wheel) {
            centre(out);
        }
        if (t == 3 && !p.wheel) {
            negcon_extras(p, out);
            if (psx_host_ui_capture_active()) neutral_capture(p, t, out);
        }
    }
    out->mode = static_cast<uint8_t>(p.wheel ? 2 : delivered_mode(t));
    out->present = 1;
    return true;
}

bool capture_pad_slot_exclusive(int port, PsxNetPad* out) {
    if (!out) return false;
    *out = neutral_pad();
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (p.kind == kPlayerNone || p.kind == kPlayerMouse || p.kind == kPlayerGuncon) return false;
    const int number = port + 1;
    const bool focused = host_window_focused();
    const int m = digital_multitap_seat(port) ? kPadModelDigitalNoConfig : p.pad_model;
    if (m == 1 || m == 3 || sticks_wanted(port, p)) read_sticks_into(p, number, m, out);
    PadSources src = make_sources(port);
    src.any_device = 0;
    const uint8_t sticks[4] = {out->a0, out->a1, out->a2, out->a3};
    const int t = controller_policy_resolve_mode(port, number, m, src, p, policy_buttons(port, p), sticks);

    if (p.kind == kPlayerGamepad)
        out->buttons = controller_pad_buttons(controller_map_for(p), p.gamepad, t == 1 || t == 3 || p.wheel,
                                              p.deadzone, skip_mask_for(port));
    else if (p.kind == kPlayerKeyboard && focused)
        out->buttons = keyboard_word(number);
    if (!(t == 1 || t == 3 || p.wheel)) centre(out);
    if (t == 3 && !p.wheel) negcon_extras(p, out);
    out->mode = static_cast<uint8_t>(p.wheel ? 2 : delivered_mode(t));
    out->present = 1;
    return true;
}

bool pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* out) {
    if (!ops || !out || !ops->capture_local || !ops->source_release || !ops->source_resolve || !ops->mouse_reset ||
        !ops->mouse_fold)
        return false;
    void* u = ops->user;
    const bool guard = ops->guard_active ? ops->guard_active(u) : false;
    *out = neutral_pad();

    PSXModControllerState state{};
    int32_t release = 0;
    const bool sampled = ops->source_sample && ops->source_sample(u, port, &state, &release);
    if (sampled && release) {
        ops->source_release(u, port, out);
        if (port == 0) ops->mouse_reset(u);
        return true;
    }
    bool from_source = false;
    if (sampled) {
        PsxNetPad local;
        const bool have_local = ops->capture_local(u, port, &local, guard ? 1 : 0);
        out->buttons = static_cast<uint16_t>(state.buttons & (have_local ? local.buttons : 0xFFFF));
        ops->source_resolve(u, port, &state, guard ? 1 : 0, out);
        from_source = true;
    } else if (!ops->capture_local(u, port, out, guard ? 1 : 0)) {
        if (port == 0) ops->mouse_reset(u);
        return false;
    }

    if (ops->pad_transform) {
        PSXModPadFrame frame{};
        frame.struct_size = sizeof frame;
        frame.port = static_cast<uint32_t>(port);
        frame.buttons = out->buttons;
        frame.lx = out->a0;
        frame.ly = out->a1;
        frame.rx = out->a2;
        frame.ry = out->a3;
        frame.mode = out->mode;
        uint16_t hb = 0xFFFF;
        uint8_t ha[4] = {128, 128, 128, 128};
        if (!from_source && !guard && out->mode == 0 && ops->host_pad && ops->host_pad(u, port, &hb, ha)) {
            // A digital pad hands the transform the real stick positions.
            frame.buttons = hb;
            frame.lx = ha[0];
            frame.ly = ha[1];
            frame.rx = ha[2];
            frame.ry = ha[3];
        }
        if (ops->host_extras) ops->host_extras(u, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        if (from_source) frame.host_flags |= 8;
        if (guard) frame.left_trigger = frame.right_trigger = 0;

        PSXModPadOutput prev{};
        prev.struct_size = sizeof prev;
        prev.buttons = out->buttons;
        prev.type = out->mode;
        prev.lx = out->a0;
        prev.ly = out->a1;
        prev.rx = out->a2;
        prev.ry = out->a3;
        PSXModPadOutput res = prev;
        if (ops->pad_transform(u, port, &frame, &prev, &res)) {
            if (!guard) {
                out->buttons = static_cast<uint16_t>(res.buttons);
            } else {
                res.lx = res.ly = res.rx = res.ry = 128;
                res.negcon_i = res.negcon_ii = res.negcon_l = 0;
                out->buttons = 0xFFFF;
            }
            out->mode = static_cast<uint8_t>(res.type);
            if (res.type == 0) {
                centre(out);
            } else if (res.type == 3) {
                out->a0 = static_cast<uint8_t>(res.lx);
                out->a1 = static_cast<uint8_t>(res.negcon_l);
                out->a2 = static_cast<uint8_t>(res.negcon_i);
                out->a3 = static_cast<uint8_t>(res.negcon_ii);
            } else {
                out->a0 = static_cast<uint8_t>(res.lx);
                out->a1 = static_cast<uint8_t>(res.ly);
                out->a2 = static_cast<uint8_t>(res.rx);
                out->a3 = static_cast<uint8_t>(res.ry);
            }
        }
    }

    if (port == 0) {
        if (!guard && out->mode != 3)
            ops->mouse_fold(u, out->present, out->mode, out->buttons, &out->a2, &out->a3);
        else
            ops->mouse_reset(u);
    }
    return true;
}

bool pad_ext_live(const PadExtGuard* g) {
    if (!g) return false;
    return !(g->override_active || g->headless || g->netplay_active || g->netplay_resimulating ||
             g->selfcheck_locked || g->selfcheck_resim || g->render_pass_active || g->savestate_menu_open ||
             g->rewind_open || g->savestate_guard || g->ui_capture);
}

PadExtGuard pad_ext_guard_now(bool override_active) {
    PadExtGuard g{};
    g.override_active = override_active ? 1 : 0;
    g.headless = g_host_modes.headless ? 1 : 0;
    g.netplay_active = psx_netplay_active() ? 1 : 0;
    g.netplay_resimulating = psx_netplay_is_resimulating() ? 1 : 0;
    g.selfcheck_locked = psx_selfcheck_input_locked() ? 1 : 0;
    g.selfcheck_resim = psx_selfcheck_resim_active() ? 1 : 0;
    g.render_pass_active = g_psx_render_pass_active ? 1 : 0;
    g.savestate_menu_open = g_host_frame.savestate_menu_open ? 1 : 0;
    g.rewind_open = psx_rewind_is_open() ? 1 : 0;
    g.savestate_guard = savestate_input_guard_active() ? 1 : 0;
    g.ui_capture = psx_host_ui_capture_active() ? 1 : 0;
    return g;
}

bool local_mouse_live(int override_word) {
    const PadExtGuard g = pad_ext_guard_now(override_word >= 0);
    return pad_ext_live(&g);
}

const PadExtOps* pad_ext_host_ops() { return &kHostOps; }

bool pad_ext_guard_active(void*) { return savestate_input_guard_active(); }

bool pad_ext_capture_local(void*, int32_t port, PsxNetPad* pad, int32_t suppress) {
    return capture_pad_slot_view(port, pad, suppress != 0, false);
}

bool pad_ext_source_sample(void*, int32_t port, PSXModControllerState* state, int32_t* release) {
    return mod_controller_source_sample(port, state, release);
}

void pad_ext_source_release(void*, int32_t port, PsxNetPad* pad) {
    const int r = assert_sio_pad_profile(port, port == 0 ? dev_any_input_enabled() : false);
    if (!pad) return;
    *pad = neutral_pad();
    pad->mode = r == 1 ? 1 : 0;
    pad->present = 1;
}

void pad_ext_source_resolve(void*, int32_t port, const PSXModControllerState* state, int32_t guard, PsxNetPad* pad) {
    if (!state || !pad || port < 0 || port > 1) return;
    auto byte = [](uint32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); };
    if (!mod_controller_source_connected(port)) {
        pad->buttons = static_cast<uint16_t>(state->buttons);
        pad->a0 = byte(state->lx);
        pad->a1 = byte(state->ly);
        pad->a2 = byte(state->rx);
        pad->a3 = byte(state->ry);
        pad->mode = state->analog ? 1 : 0;
        pad->present = 0;
        sio_set_pad_connected(port, 0);
        return;
    }
    const PlayerInput& p = g_players[port];
    pad->a0 = byte(state->lx);
    pad->a1 = byte(state->ly);
    pad->a2 = byte(state->rx);
    pad->a3 = byte(state->ry);
    pad->present = 1;
    const bool digital_seat = digital_multitap_seat(port);
    int base = digital_seat ? kPadModelDigitalNoConfig : p.pad_model;
    const int ovr = mod_controller_mode_override(port);
    if (ovr >= 0 && !digital_seat) base = ovr;
    const int suggested = state->analog ? base : 2;
    const uint8_t sticks[4] = {pad->a0, pad->a1, pad->a2, pad->a3};
    const int t = controller_policy_resolve_mode(port, port + 1, suggested, make_sources(port), p, pad->buttons, sticks);
    if (!state->analog || digital_seat) {
        pad->mode = 0;
        centre(pad);
    } else {
        pad->mode = t == 1 ? 1 : 0;
        if (t != 1) centre(pad);
    }
    if (guard) {
        pad->buttons = 0xFFFF;
        centre(pad);
    }
    sio_set_pad_connected(port, 1);
    int policy_mode = 0, policy_capable = 0;
    const bool policy = mod_controller_policy(port, &policy_mode, &policy_capable);
    sio_set_pad_config_capable(port, policy ? policy_capable : (suggested != 2 ? 1 : 0));
}

void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void*, int32_t present, int32_t mode, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(present, mode != 0 ? 1 : 0, buttons, rx, ry);
}

void pad_ext_host_extras(void*, int32_t port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger) {
    uint32_t f = 0, lt = 0, rt = 0;
    if (port >= 0 && port <= 1 && is_gamepad(g_players[port])) {
        SDL_Gamepad* pad = g_players[port].gamepad;
        f = 1;
        if (SDL_GamepadHasAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) {
            f |= 2;
            lt = pad_trigger_byte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
        }
        if (SDL_GamepadHasAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
            f |= 4;
            rt = pad_trigger_byte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
        }
    }
    if (flags) *flags = f;
    if (left_trigger) *left_trigger = lt;
    if (right_trigger) *right_trigger = rt;
}

bool pad_ext_pad_transform(void*, int32_t port, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                           PSXModPadOutput* out) {
    return mod_pad_transform_run(port, frame, prev, out) != 0;
}

bool pad_ext_host_pad(void*, int32_t port, uint16_t* buttons, uint8_t analog[4]) {
    if (port < 0 || port > 1) return false;
    PsxNetPad pad;
    if (!capture_pad_slot_view(port, &pad, false, true)) return false;
    if (buttons) *buttons = pad.buttons;
    if (analog) {
        analog[0] = pad.a0;
        analog[1] = pad.a1;
        analog[2] = pad.a2;
        analog[3] = pad.a3;
    }
    return true;
}

bool host_start_held(int port) {
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (p.kind == kPlayerKeyboard) return host_window_focused() && (keyboard_word(port + 1) & kStart) == 0;
    if (is_gamepad(p)) return SDL_GetGamepadButton(p.gamepad, SDL_GAMEPAD_BUTTON_START);
    return false;
}

void capture_local_start_diag(int port, const PsxNetPad& pad) {
    if (!psx_start_bisect_enabled()) return;
    psx_start_bisect_log("cap", psx_netplay_sim_tick(), host_start_held(port) ? 1 : 0, (pad.buttons & kStart) == 0,
                         -1, -1, 0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
}
