// Controller protocol behind the two ports (digital and analog pads, JogCon,
// NeGcon form, mouse, NeGcon, GunCon) and the host-side pad state.
#include <cstring>
#include <initializer_list>

#include "core/state_services.h"
#include "devices/sio_internal.h"

PadState g_pad;

namespace {

constexpr uint8_t kIds[4] = {0x41, 0x73, 0xE3, 0x23};
constexpr uint8_t kNegconReset[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00};
constexpr uint8_t kGunconReset[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};

inline bool valid(int port) { return port == 0 || port == 1; }

void reset_press(int p, uint32_t pressed) {
    PadPressStats& st = g_pad.press[p];
    st.generation = (st.generation == 0xFFFFFFFFu || st.generation == 0) ? 1 : st.generation + 1;
    std::memset(st.counts, 0, sizeof st.counts);
    st.pressed = pressed;
}

inline uint32_t pressed_of(uint16_t buttons) { return uint32_t(~buttons) & 0xFFFFu; }

void clear_jogcon(PadPort& d) {
    d.jog_prev_rotation = 0;
    d.jog_force_high = 0;
    d.jog_force_low = 0;
}

void stop_motors(PadPort& d) {
    d.small_motor = 0;
    d.large_motor = 0;
}

void commit_type(int p, uint8_t type) {
    PadPort& d = g_pad.ports[p];
    if (type != d.type) {
        reset_press(p, pressed_of(d.buttons));
        clear_jogcon(d);
    }
    if ((type == SIO_PAD_NEGCON_FORM) != (d.type == SIO_PAD_NEGCON_FORM)) {
        d.config_mode = 0;
        d.locked = 0;
        std::memset(d.rumble_map, 0xFF, sizeof d.rumble_map);
        stop_motors(d);
    }
    if (type == SIO_PAD_ANALOG || type == SIO_PAD_JOGCON) d.analog_on_type = type;
    d.type = type;
}

// Digital <-> analog flip of the mode button and the host toggle.
void flip_mode(int p) {
    const PadPort& d = g_pad.ports[p];
    if (d.locked || d.type > SIO_PAD_ANALOG) return;
    commit_type(p, uint8_t(d.type ^ 1));
}

void apply_requests() {
    for (int p = 0; p < 2; ++p) {
        PadPort& d = g_pad.ports[p];
        if (d.requested == -2) {
            flip_mode(p);
            d.requested = -1;
        } else if (d.requested >= 0 && !d.config_mode) {
            const uint8_t t = uint8_t(d.requested);
            if (!d.locked || (t == SIO_PAD_NEGCON_FORM) != (d.type == SIO_PAD_NEGCON_FORM)) {
                commit_type(p, t);
                d.requested = -1;
            }
        }
    }
}

void set_sticks(PadPort& d, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    d.sticks[0] = lx;
    d.sticks[1] = ly;
    d.sticks[2] = rx;
    d.sticks[3] = ry;
}

void reset_device_records(PadPort& d) {
    d.mouse_buttons = 0;
    d.mouse_x = d.mouse_y = 0;
    std::memcpy(d.negcon, kNegconReset, 6);
    std::memcpy(d.guncon, kGunconReset, 6);
}

// Ends the transaction: byte sent without acknowledge.
void end_with(uint8_t byte) {
    g_pad.proto.state = 0;
    sio_device_reply(byte, false);
}

void start_reply(uint8_t len) {
    PadProtocol& pr = g_pad.proto;
    pr.len = len;
    pr.state = 2;
    sio_device_reply(pr.reply[0], true);
}

void set_reply(std::initializer_list<uint8_t> bytes) {
    uint8_t* r = g_pad.proto.reply;
    std::memset(r, 0, 8);
    int i = 0;
    for (uint8_t b : bytes) r[i++] = b;
}

int8_t clamp_motion(int16_t& acc) {
    const int v = acc < -128 ? -128 : acc > 127 ? 127 : acc;
    acc = int16_t(acc - v);
    return int8_t(v);
}

// ID, 0x5A, buttons, then the sticks or the JogCon fill; returns the length.
uint8_t poll_fill(int p, uint8_t id) {
    PadPort& d = g_pad.ports[p];
    uint8_t* r = g_pad.proto.reply;
    std::memset(r, 0, 8);
    const uint16_t b = g_psx_state_hooks->pad_poll_word(p, d.buttons, d.type);
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(b);
    r[3] = uint8_t(b >> 8);
    if (d.type == SIO_PAD_DIGITAL && !d.config_mode) return 4;
    if (d.type == SIO_PAD_JOGCON) {
        const int16_t rot = int16_t(int(d.sticks[0]) - 128);
        r[4] = uint8_t(rot);
        r[5] = rot < 0 ? 0xFF : uint8_t(uint16_t(rot) >> 8);
        uint8_t dir = 0;
        if (rot > d.jog_prev_rotation) dir = 1;
        else if (rot < d.jog_prev_rotation) dir = 2;
        r[6] = uint8_t((d.jog_force_high << 4) | dir);
        r[7] = 0;
        d.jog_prev_rotation = int8_t(rot);
        return 8;
    }
    r[4] = d.sticks[2];
    r[5] = d.sticks[3];
    r[6] = d.sticks[0];
    r[7] = d.sticks[1];
    return 8;
}

void unsupported(const PadPort& d, uint8_t id) {
    const SioCore& s = g_sio;
    if (d.type == SIO_PAD_DIGITAL && !d.config_capable && !s.pad_cmd_model && !s.ack_model) end_with(id);
    else end_with(0xFF);
}

void pad_command(int p, uint8_t cmd) {
    PadPort& d = g_pad.ports[p];
    const bool legacy = g_pad.legacy_cfg != 0;
    const bool jog = d.type == SIO_PAD_JOGCON;
    if (d.type == SIO_PAD_NEGCON_FORM) {
        if (cmd != 0x42) return end_with(0x23);
        const uint16_t b = g_psx_state_hooks->pad_poll_word(p, d.buttons, d.type);
        set_reply({0x23, 0x5A, uint8_t(b), uint8_t(b >> 8), d.sticks[0], d.negcon_form[0], d.negcon_form[1],
                   d.negcon_form[2]});
        return start_reply(8);
    }
    const uint8_t id = d.config_mode ? 0xF3 : kIds[d.type];
    const uint8_t xx = d.type == SIO_PAD_DIGITAL ? 0x00 : 0x01;
    if (cmd == 0x42) return start_reply(poll_fill(p, id));
    if (cmd == 0x43 && d.config_capable) {
        if (legacy) {
            set_reply({0xF3, 0x5A});
            return start_reply(8);
        }
        if (d.config_mode) {
            set_reply({id, 0x5A});
            return start_reply(8);
        }
        return start_reply(poll_fill(p, id));
    }
    if (d.config_capable && legacy) {
        switch (cmd) {
        case 0x45: set_reply({0xF3, 0x5A, 0x01, 0x02, xx, 0x02, 0x01, 0x00}); break;
        case 0x46: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
        case 0x47: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
        case 0x4D: set_reply({0xF3, 0x5A}); break;
        default: return unsupported(d, id);
        }
        return start_reply(8);
    }
    if (d.config_mode) {
        switch (cmd) {
        case 0x44: set_reply({0xF3, 0x5A}); break;
        case 0x45:
            if (jog) set_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
            else set_reply({0xF3, 0x5A, 0x01, 0x02, xx, 0x02, 0x01, 0x00});
            break;
        case 0x46:
            if (jog) set_reply({0xF3, 0x5A});
            else set_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
            break;
        case 0x47: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C:
            if (jog) set_reply({0xF3, 0x5A});
            else set_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
            break;
        case 0x4D: {
            const uint8_t* m = d.rumble_map;
            set_reply({0xF3, 0x5A, m[0], m[1], m[2], m[3], m[4], m[5]});
            break;
        }
        case 0x4F: set_reply({0xF3, 0x5A}); break;
        default: return unsupported(d, id);
        }
        return start_reply(8);
    }
    const bool config_cmd = (cmd >= 0x44 && cmd <= 0x47) || cmd == 0x4C || cmd == 0x4D;
    if (config_cmd && !legacy && !jog) return end_with(id);
    unsupported(d, id);
}

void command_byte(uint8_t cmd) {
    PadProtocol& pr = g_pad.proto;
    const int p = pr.pad_port;
    PadPort& d = g_pad.ports[p];
    pr.cmd = cmd;
    pr.index = 1;
    switch (d.kind) {
    case SIO_DEVICE_MOUSE: {
        if (cmd != 0x42) return end_with(0xFF);
        uint8_t b = 0xFC;
        if (d.mouse_buttons & 1) b &= uint8_t(~0x08);
        if (d.mouse_buttons & 2) b &= uint8_t(~0x04);
        const int8_t x = clamp_motion(d.mouse_x);
        const int8_t y = clamp_motion(d.mouse_y);
        set_reply({0x12, 0x5A, 0xFF, b, uint8_t(x), uint8_t(y)});
        return start_reply(6);
    }
    case SIO_DEVICE_NEGCON:
    case SIO_DEVICE_GUNCON: {
        if (cmd != 0x42) return end_with(0xFF);
        const uint8_t* rec = d.kind == SIO_DEVICE_NEGCON ? d.negcon : d.guncon;
        set_reply({uint8_t(d.kind == SIO_DEVICE_NEGCON ? 0x23 : 0x63), 0x5A, rec[0], rec[1], rec[2], rec[3], rec[4],
                   rec[5]});
        return start_reply(8);
    }
    default: pad_command(p, cmd); return;
    }
}

// The byte at reply index i is taken in before reply byte i goes out.
void parameter_byte(uint8_t b) {
    PadProtocol& pr = g_pad.proto;
    PadPort& d = g_pad.ports[pr.pad_port];
    const unsigned i = pr.index;
    const uint8_t cmd = pr.cmd;
    const bool legacy = g_pad.legacy_cfg != 0;
    if (d.kind == SIO_DEVICE_PAD) {
        if (cmd == 0x42 && i >= 2 && i <= 7 && d.type <= SIO_PAD_JOGCON) {
            const uint8_t role = d.rumble_map[i - 2];
            if (d.type == SIO_PAD_JOGCON) {
                if (role == 0x00) {
                    d.jog_force_high = uint8_t(b >> 4);
                    d.jog_force_low = uint8_t(b & 0x0F);
                }
            } else if (role == 0x00) {
                d.small_motor = b;
            } else if (role == 0x01) {
                d.large_motor = b;
            }
        }
        if (d.type == SIO_PAD_JOGCON && i == 2) {
            uint8_t* r = pr.reply;
            if (cmd == 0x46 && b == 1) std::memcpy(r + 4, "\x01\x01\x01\x14", 4);
            else if (cmd == 0x46 && b == 0) std::memcpy(r + 4, "\x01\x02\x00\x0A", 4);
            else if (cmd == 0x47 && b != 0) std::memset(r + 4, 0, 4);
            else if (cmd == 0x4C && b == 1) r[4] = 3;
            else if (cmd == 0x4C && b == 0) r[5] = 4;
        }
        if (cmd == 0x4D && i >= 2 && i <= 7) d.rumble_map[i - 2] = b;
        if (!legacy) {
            if (cmd == 0x43 && i == 2) d.config_mode = b == 1;
            if (cmd == 0x44 && i == 2) {
                d.type = b == 1 ? d.analog_on_type : uint8_t(SIO_PAD_DIGITAL);
                d.requested = -1;
            }
            if (cmd == 0x44 && i == 3) {
                if (b == 2) d.locked = 0;
                else if (b == 3) d.locked = 1;
            }
            if (d.type <= SIO_PAD_ANALOG && i == 2 && b != 0 && (cmd == 0x46 || cmd == 0x47 || cmd == 0x4C)) {
                uint8_t* r = pr.reply + 3;
                if (cmd == 0x46 && b == 1) std::memcpy(r, "\x00\x01\x01\x01\x14", 5);
                else if (cmd == 0x4C && b == 1) std::memcpy(r, "\x00\x00\x00\x07\x00", 5);
                else std::memset(r, 0, 5);
            }
        }
    }
    if (i >= pr.len) return end_with(0xFF);
    const uint8_t out = pr.reply[i];
    pr.index = uint8_t(i + 1);
    const bool last = pr.index >= pr.len;
    if (last) pr.state = 0;
    sio_device_reply(out, !last);
}

void address_byte(uint8_t b) {
    apply_requests();
    PadProtocol& pr = g_pad.proto;
    const int tp = g_sio.txn_port;
    const int pp = tp ^ (g_pad.swapped ? 1 : 0);
    if (b != 0x01 || tp > 1 || !(g_pad.connected & (1u << pp))) return end_with(0xFF);
    pr.pad_port = pp;
    pr.state = 1;
    uint8_t reply = 0xFF;
    if (g_sio.ack_model == 1 && g_sio.first_select_zero[pp]) {
        g_sio.first_select_zero[pp] = 0;
        reply = 0x00;
    }
    sio_device_reply(reply, true);
}

void reset_port_for_init(int p) {
    PadPort& d = g_pad.ports[p];
    const uint8_t kind = d.kind;
    d = PadPort{};
    d.kind = kind;
    d.analog_on_type = SIO_PAD_ANALOG;
    d.requested = -1;
    d.config_capable = 1;
    d.buttons = 0xFFFF;
    set_sticks(d, 0x80, 0x80, 0x80, 0x80);
    std::memset(d.rumble_map, 0xFF, sizeof d.rumble_map);
    reset_device_records(d);
    reset_press(p, 0);
}

bool port_selected(int port) {
    const uint16_t c = g_sio.ctrl;
    return (c & SIO_CTRL_SELECT) && ((c & SIO_CTRL_PORT) ? 1 : 0) == port;
}

}  // namespace

void pad_protocol_restart() {
    PadProtocol& pr = g_pad.proto;
    pr.state = 0;
    pr.pad_port = -1;
    pr.cmd = 0;
    std::memset(pr.reply, 0, sizeof pr.reply);
    pr.len = 0;
    pr.index = 0;
}

void pad_init_ports() {
    pad_protocol_restart();
    for (int p = 0; p < 2; ++p) reset_port_for_init(p);
    g_pad.connected = 0;
}

void pad_mode_button_selection_end(int port) {
    if (!valid(port)) return;
    PadPort& d = g_pad.ports[port];
    if (d.mode_button && !d.mode_button_seen) flip_mode(port);
    d.mode_button_seen = d.mode_button;
}

bool pad_port_is_digital(int txn_port) {
    const int p = (txn_port ^ (g_pad.swapped ? 1 : 0)) & 1;
    return g_pad.ports[p].type == SIO_PAD_DIGITAL;
}

bool pad_port_config_capable(int txn_port) {
    const int p = (txn_port ^ (g_pad.swapped ? 1 : 0)) & 1;
    return g_pad.ports[p].config_capable != 0;
}

extern "C" {

void pad_process_byte(uint8_t byte) {
    switch (g_pad.proto.state) {
    case 0: address_byte(byte); break;
    case 1: command_byte(byte); break;
    default: parameter_byte(byte); break;
    }
}

void sio_set_pad_state_slot(int port, uint16_t buttons) {
    if (!valid(port)) return;
    PadPressStats& st = g_pad.press[port];
    const uint32_t now = pressed_of(buttons);
    const uint32_t fresh = now & ~st.pressed;
    for (int bit = 0; bit < 16; ++bit)
        if (fresh & (1u << bit)) ++st.counts[bit];
    st.pressed = now;
    g_pad.ports[port].buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (valid(port)) set_sticks(g_pad.ports[port], lx, ly, rx, ry);
}

void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(port)) return;
    PadPort& d = g_pad.ports[port];
    if (type == SIO_PAD_JOGCON) d.config_capable = 1;
    if (type < 0 || type >= 4) type = SIO_PAD_DIGITAL;
    commit_type(port, uint8_t(type));
    d.requested = -1;
    set_sticks(d, lx, ly, rx, ry);
}

void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(port)) return;
    commit_type(port, on ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL);
    g_pad.ports[port].requested = -1;
    set_sticks(g_pad.ports[port], lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int type) {
    if (!valid(port)) return;
    PadPort& d = g_pad.ports[port];
    if (type == SIO_PAD_JOGCON) d.config_capable = 1;
    if (type < 0 || type >= 4) type = SIO_PAD_DIGITAL;
    d.requested = d.type == type ? int8_t(-1) : int8_t(type);
}

int sio_toggle_pad_mode(int port) {
    if (!valid(port)) return 0;
    PadPort& d = g_pad.ports[port];
    if (!(g_pad.connected & (1u << port)) || !d.config_capable || d.locked || d.analog_on_type != SIO_PAD_ANALOG ||
        d.type > SIO_PAD_ANALOG)
        return 0;
    d.requested = d.requested == -2 ? int8_t(-1) : int8_t(-2);
    return 1;
}

void sio_set_pad_mode_button(int port, int pressed) {
    if (!valid(port) || !g_sio.mode_model) return;
    PadPort& d = g_pad.ports[port];
    d.mode_button = pressed ? 1 : 0;
    if (g_sio.mode_model == 1 && !port_selected(port)) {
        if (d.mode_button && !d.mode_button_seen) flip_mode(port);
        d.mode_button_seen = d.mode_button;
    }
}

void sio_reset_dualshock(int port) {
    if (!valid(port)) return;
    PadPort& d = g_pad.ports[port];
    d.analog_on_type = SIO_PAD_ANALOG;
    d.config_mode = 0;
    d.locked = 0;
    d.mode_button = 0;
    d.mode_button_seen = 0;
    stop_motors(d);
    std::memset(d.rumble_map, 0xFF, sizeof d.rumble_map);
    std::memset(d.negcon_form, 0, sizeof d.negcon_form);
    clear_jogcon(d);
    d.buttons = 0xFFFF;
    d.config_capable = 1;
    if (d.type != SIO_PAD_DIGITAL) reset_press(port, 0);
    d.type = SIO_PAD_DIGITAL;
    d.requested = -1;
    set_sticks(d, 0x80, 0x80, 0x80, 0x80);
}

void sio_set_pad_config_capable(int port, int capable) {
    if (!valid(port)) return;
    PadPort& d = g_pad.ports[port];
    d.config_capable = capable ? 1 : 0;
    if (!capable) {
        d.config_mode = 0;
        stop_motors(d);
    }
}

void sio_set_pad_connected(int port, int connected) {
    if (!valid(port)) return;
    const uint8_t bit = uint8_t(1u << port);
    const bool was = g_pad.connected & bit;
    if (was == (connected != 0)) return;
    PadPort& d = g_pad.ports[port];
    reset_press(port, pressed_of(d.buttons));
    if (connected) {
        g_pad.connected |= bit;
    } else {
        g_pad.connected &= uint8_t(~bit);
        stop_motors(d);
        clear_jogcon(d);
    }
}

void sio_connect_pad(int port) {
    if (valid(port)) g_pad.connected |= uint8_t(1u << port);
}

void sio_set_port_device(int port, int kind) {
    if (!valid(port)) return;
    if (kind < SIO_DEVICE_MOUSE || kind > SIO_DEVICE_GUNCON) kind = SIO_DEVICE_PAD;
    PadPort& d = g_pad.ports[port];
    if (d.kind == kind) return;
    d.kind = uint8_t(kind);
    reset_device_records(d);
    d.config_mode = 0;
    d.requested = -1;
    d.locked = 0;
    std::memset(d.rumble_map, 0xFF, sizeof d.rumble_map);
    stop_motors(d);
}

void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c) {
    if (!valid(port)) return;
    uint8_t* v = g_pad.ports[port].negcon_form;
    v[0] = a;
    v[1] = b;
    v[2] = c;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l) {
    if (!valid(port) || g_pad.ports[port].kind != SIO_DEVICE_NEGCON) return;
    constexpr uint16_t kKeep = 0x38F8;  // bits 3-7 and 11-13
    const uint16_t b = uint16_t((buttons & kKeep) | ~kKeep);
    uint8_t* r = g_pad.ports[port].negcon;
    r[0] = uint8_t(b);
    r[1] = uint8_t(b >> 8);
    r[2] = twist;
    r[3] = i;
    r[4] = ii;
    r[5] = l;
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    if (!valid(port) || g_pad.ports[port].kind != SIO_DEVICE_GUNCON) return;
    constexpr uint16_t kKeep = 0x6008;  // bits 3, 13 and 14
    const uint16_t b = uint16_t((buttons & kKeep) | ~kKeep);
    uint8_t* r = g_pad.ports[port].guncon;
    r[0] = uint8_t(b);
    r[1] = uint8_t(b >> 8);
    r[2] = uint8_t(x);
    r[3] = uint8_t(x >> 8);
    r[4] = uint8_t(y);
    r[5] = uint8_t(y >> 8);
}

void sio_mouse_add_motion(int port, int dx, int dy) {
    if (!valid(port) || g_pad.ports[port].kind != SIO_DEVICE_MOUSE) return;
    PadPort& d = g_pad.ports[port];
    auto hold = [](int64_t v) { return int16_t(v < -1024 ? -1024 : v > 1024 ? 1024 : v); };
    d.mouse_x = hold(int64_t(d.mouse_x) + dx);
    d.mouse_y = hold(int64_t(d.mouse_y) + dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
    if (!valid(port) || g_pad.ports[port].kind != SIO_DEVICE_MOUSE) return;
    g_pad.ports[port].mouse_buttons = uint8_t((right ? 2 : 0) + (left ? 1 : 0));
}

void sio_mouse_clear_motion(int port) {
    if (!valid(port)) return;
    g_pad.ports[port].mouse_x = 0;
    g_pad.ports[port].mouse_y = 0;
}

void sio_set_pads_swapped(int flag) { g_pad.swapped = flag ? 1 : 0; }
int sio_get_pads_swapped(void) { return g_pad.swapped; }

void sio_set_legacy_cfg(int flag) {
    g_pad.legacy_cfg = flag ? 1 : 0;
    g_pad.ports[0].config_mode = 0;
    g_pad.ports[1].config_mode = 0;
}
int sio_get_legacy_cfg(void) { return g_pad.legacy_cfg; }

void sio_set_multitap_analog(int flag) { g_pad.multitap_analog = flag ? 1 : 0; }
int sio_get_multitap_analog(void) { return g_pad.multitap_analog; }

void sio_set_multitap(int) {}
void sio_set_multitap_port(int, int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(int) { return 0; }
int sio_pad_on_multitap(int) { return 0; }

uint16_t sio_get_pad_buttons(void) { return g_pad.ports[0].buttons; }
uint16_t sio_get_pad_buttons_slot(int port) { return valid(port) ? g_pad.ports[port].buttons : 0xFFFF; }

void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (!out) return;
    if (valid(port)) std::memcpy(out, g_pad.ports[port].sticks, 4);
    else std::memset(out, 0x80, 4);
}

int sio_get_pad_connected(int port) { return valid(port) ? (g_pad.connected >> port) & 1 : 0; }
int sio_get_pad_analog(int port) { return valid(port) ? g_pad.ports[port].type : 0; }
int sio_get_pad_config_capable(int port) { return valid(port) ? g_pad.ports[port].config_capable : 0; }
int sio_get_pad_config_mode(int port) { return valid(port) ? g_pad.ports[port].config_mode : 0; }
int sio_get_pad_mode_locked(int port) { return valid(port) ? g_pad.ports[port].locked : 0; }
int sio_get_pad_mode_button(int port) { return valid(port) ? g_pad.ports[port].mode_button : 0; }
int sio_get_port_device(int port) { return valid(port) ? g_pad.ports[port].kind : 0; }

void sio_get_pad_negcon(int port, uint8_t out[3]) {
    if (!out) return;
    if (valid(port)) std::memcpy(out, g_pad.ports[port].negcon_form, 3);
    else std::memset(out, 0, 3);
}

void sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = valid(port) && (g_pad.connected & (1u << port));
    if (small_motor) *small_motor = on ? g_pad.ports[port].small_motor : 0;
    if (large_motor) *large_motor = on ? g_pad.ports[port].large_motor : 0;
}

void sio_get_pad_jogcon_motor(int port, uint8_t* high, uint8_t* low) {
    const bool on = valid(port) && (g_pad.connected & (1u << port)) && g_pad.ports[port].kind == SIO_DEVICE_PAD &&
                    g_pad.ports[port].type == SIO_PAD_JOGCON;
    if (high) *high = on ? g_pad.ports[port].jog_force_high : 0;
    if (low) *low = on ? g_pad.ports[port].jog_force_low : 0;
}

int sio_get_resolved_digital_pad(int port, PadPressStats* out) {
    if (!valid(port)) return 0;
    if (out) *out = g_pad.press[port];
    const PadPort& d = g_pad.ports[port];
    return ((g_pad.connected & (1u << port)) && d.kind == SIO_DEVICE_PAD && d.type == SIO_PAD_DIGITAL) ? 1 : 0;
}

void sio_netplay_canonicalize_session_pads(void) {
    g_pad.swapped = 0;
    g_sio.txn_port = 0;
    pad_protocol_restart();
    if (g_sio.device == SIO_ADDR_PAD) g_sio.device = SIO_ADDR_NONE;
    for (int p = 0; p < 2; ++p) {
        PadPort& d = g_pad.ports[p];
        if (d.kind != SIO_DEVICE_PAD) sio_set_port_device(p, SIO_DEVICE_PAD);
        g_pad.connected |= uint8_t(1u << p);
        if (d.type != SIO_PAD_DIGITAL) {
            reset_press(p, 0);
            clear_jogcon(d);
        }
        d.type = SIO_PAD_DIGITAL;
        set_sticks(d, 0x80, 0x80, 0x80, 0x80);
        g_pad.press[p].pressed = 0;
        d.buttons = 0xFFFF;
        d.config_capable = 1;
        d.config_mode = 0;
        d.locked = 0;
        d.analog_on_type = SIO_PAD_ANALOG;
        d.requested = -1;
        std::memset(d.rumble_map, 0xFF, sizeof d.rumble_map);
        stop_motors(d);
    }
}

}  // extern "C"
