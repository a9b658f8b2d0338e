// Input commands of the debug server: pad overrides the host frame applies
// once per emulated frame, the debug input route, synthetic host input and
// host menus, and the readers through which the rest of the program sees
// them. Emulation thread only.
#include <stdio.h>
#include <string.h>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "core/debug_hooks.h"
#include "devices/sio.h"
#include "core/frame_counter.h"
#include "host/host_debug_services.h"
#include "launcher/ingame_overlay.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kRouteCapacity = 131072;
constexpr uint32_t kRouteDebugMax = 4096;

struct RouteStep {
    int32_t frames;
    uint16_t buttons;
};

struct ExtraPort {
    int32_t active;
    int32_t word;
    int32_t hold;
};

// Pad override state.
int32_t s_p1_word = -1;
int32_t s_p1_hold = 0;
uint8_t s_p1_axes[4] = {128, 128, 128, 128};
int32_t s_p1_axes_valid = 0;
int32_t s_trigger_valid = 0;
int32_t s_trigger_l = 0;
int32_t s_trigger_r = 0;
int32_t s_pad_type = -1;
int32_t s_connected[2] = {-1, -1};
int32_t s_p2_word = -1;
int32_t s_p2_hold = 0;
ExtraPort s_extra[6] = {};
uint8_t s_host_active = 0;
uint16_t s_host_buttons = 0xFFFF;
uint8_t s_host_axes[4] = {128, 128, 128, 128};
uint8_t s_host_lt = 0;
uint8_t s_host_rt = 0;
int32_t s_turbo_enabled = 0;

// Debug input route (the route player loads its own routes into the same
// array).
RouteStep s_input_route[kRouteCapacity];
uint32_t s_route_count = 0;
int s_route_active = 0;
uint32_t s_route_port = 1;
int s_route_waiting = 0;
uint32_t s_route_index = 0;
int32_t s_route_remaining = 0;
uint64_t s_route_start_frame = 0;

const char* tf(int v) { return v ? "true" : "false"; }

uint8_t axis_byte(long v) { return v < 0 ? 128 : v > 255 ? 255 : uint8_t(v); }
uint8_t trigger_byte(long v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// One frame of the debug route on `port`: 1 and the word when it supplies
// this frame's word.
bool route_frame(uint32_t port, int* word) {
    if (!s_route_active || s_route_port != port || s_route_waiting) return false;
    if (s_frame_count < s_route_start_frame) return false;
    if (s_route_index >= s_route_count) {
        s_route_active = 0;
        return false;
    }
    *word = s_input_route[s_route_index].buttons;
    if (--s_route_remaining <= 0) {
        ++s_route_index;
        if (s_route_index < s_route_count) {
            s_route_remaining = s_input_route[s_route_index].frames;
        } else {
            s_route_active = 0;
            s_route_remaining = 0;
        }
    }
    return true;
}

// Reads a held word, counting its hold down; the read that takes a hold
// from 1 to 0 is the word's last.
int held_word(int32_t* word, int32_t* hold) {
    if (*word < 0) return -1;
    const int w = *word;
    if (*hold > 0 && --*hold == 0) *word = -1;
    return w;
}

void clear_port1() {
    s_p1_word = -1;
    s_p1_hold = 0;
    s_p1_axes_valid = 0;
    s_connected[0] = -1;
    memset(s_p1_axes, 128, sizeof s_p1_axes);
    s_pad_type = -1;
    s_host_active = 0;
    s_host_buttons = 0xFFFF;
    memset(s_host_axes, 128, sizeof s_host_axes);
    s_host_lt = 0;
    s_host_rt = 0;
}

void clear_port2() {
    s_connected[1] = -1;
    s_p2_word = -1;
    s_p2_hold = 0;
}

void set_axes_from(const char* line) {
    static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
    int any = 0;
    for (int i = 0; i < 4; ++i) {
        const long v = json_get_int(line, kKeys[i], -1);
        if (v >= 0) any = 1;
        s_p1_axes[i] = axis_byte(v);
    }
    s_p1_axes_valid = any;
}

// set_input and press share their checks and their port paths.
void pad_override(int id, const char* line, bool press) {
    const long connected = json_get_int(line, "connected", -1);
    if (connected < -1 || connected > 1) return send_error(id, "connected must be -1 (automatic), 0, or 1");
    const long port = json_get_int(line, "port", 1);
    if (port < 1 || port > 8) return send_error(id, "port must be 1..8");
    char layer[16] = "";
    if (!press) json_get_str(line, "layer", layer, sizeof layer);
    if (!press && strcmp(layer, "host") == 0) {
        if (port != 1) return send_error(id, "host input layer supports port 1 only");
        char buttons[32];
        s_host_buttons = json_get_str(line, "buttons", buttons, sizeof buttons)
                             ? uint16_t(hex_to_u32(buttons) & 0xFFFFu)
                             : uint16_t(0xFFFF);
        static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i) s_host_axes[i] = axis_byte(json_get_int(line, kKeys[i], 128));
        s_host_lt = trigger_byte(json_get_int(line, "lt", 0));
        s_host_rt = trigger_byte(json_get_int(line, "rt", 0));
        s_host_active = 1;
        return send_ok(id);
    }
    int64_t word = 0;
    if (press) {
        const long b = json_get_int(line, "buttons", -1);
        if (b < 0) return send_error(id, "missing buttons");
        word = b;
    } else {
        char buttons[32];
        if (!json_get_str(line, "buttons", buttons, sizeof buttons)) return send_error(id, "missing buttons");
        word = hex_to_u32(buttons);
    }
    const long pad_type = json_get_int(line, "pad_type", -1);
    if (pad_type < -1 || pad_type > 2) return send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    const long frames = press ? json_get_int(line, "frames", 2) : 0;
    const int32_t hold = int32_t(frames);

    if (port == 2) {
        s_connected[1] = int32_t(connected);
        s_p2_word = int32_t(word & 0xFFFF);
        s_p2_hold = hold;
    } else if (port >= 3) {
        ExtraPort& e = s_extra[port - 3];
        e.word = int32_t(word & 0xFFFF);
        e.hold = hold;
        e.active = 1;
    } else {
        s_pad_type = int32_t(pad_type);
        s_connected[0] = int32_t(connected);
        s_p1_word = int32_t(uint32_t(word));
        s_p1_hold = hold;
        set_axes_from(line);
        if (!press) {
            const long lt = json_get_int(line, "lt", -1);
            const long rt = json_get_int(line, "rt", -1);
            s_trigger_valid = (lt >= 0 || rt >= 0) ? 1 : 0;
            s_trigger_l = trigger_byte(lt);
            s_trigger_r = trigger_byte(rt);
        }
    }
    send_ok(id);
}

void send_bool_reply(int id, bool ok) { debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, tf(ok)); }

}  // namespace

// ---- readers ----
extern "C" {

int debug_server_get_input_override(void) {
    int word = -1;
    if (route_frame(1, &word)) return word;
    return held_word(&s_p1_word, &s_p1_hold);
}

int debug_server_get_input_override_port2(void) {
    int word = -1;
    if (route_frame(2, &word)) return word;
    return held_word(&s_p2_word, &s_p2_hold);
}

int debug_server_get_input_override_extra(int index) {
    if (index < 2 || index > 7) return -1;
    ExtraPort& e = s_extra[index - 2];
    if (!e.active) return -1;
    const int w = e.word & 0xFFFF;
    if (e.hold > 0 && --e.hold == 0) e.active = 0;
    return w;
}

int debug_server_get_axis_override(uint8_t out[4]) {
    if (!s_p1_axes_valid) return 0;
    if (out) memcpy(out, s_p1_axes, 4);
    return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt) {
    if (!s_host_active) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (axes) memcpy(axes, s_host_axes, 4);
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override(void) { return s_pad_type; }

int debug_server_get_pad_connected_override(int index) {
    return index == 0 || index == 1 ? s_connected[index] : -1;
}

bool debug_server_input_override_active(void) {
    return s_p1_word >= 0 || s_p1_axes_valid || s_host_active || (s_route_active && s_route_port == 1);
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

int debug_server_get_trigger_override(int* left, int* right) {
    if (!s_trigger_valid) return 0;
    if (left) *left = s_trigger_l;
    if (right) *right = s_trigger_r;
    return 1;
}

void debug_server_note_savestate_loaded(void) {
    if (s_route_active && s_route_waiting && s_route_count > 0) {
        s_route_waiting = 0;
        s_route_start_frame = 0;
        s_route_index = 0;
        s_route_remaining = s_input_route[0].frames;
    }
    if (g_fingerprint_reset_armed) {
        g_fingerprint_reset_armed = 0;
        frame_fingerprint_reset();
    }
}

}  // extern "C"

void debug_input_arm_cold_boot(int pad_type) {
    s_p1_word = 0xFFFF;
    s_p1_hold = 0;
    memset(s_p1_axes, 0x80, sizeof s_p1_axes);
    s_p1_axes_valid = 1;
    s_pad_type = int32_t(pad_type);
}

void debug_input_reset() {
    s_p1_word = -1;
    s_p1_hold = 0;
    memset(s_p1_axes, 128, sizeof s_p1_axes);
    s_p1_axes_valid = 0;
    s_trigger_valid = 0;
    s_trigger_l = s_trigger_r = 0;
    s_pad_type = -1;
    s_connected[0] = s_connected[1] = -1;
    s_p2_word = -1;
    s_p2_hold = 0;
    memset(s_extra, 0, sizeof s_extra);
    s_host_active = 0;
    s_host_buttons = 0xFFFF;
    memset(s_host_axes, 128, sizeof s_host_axes);
    s_host_lt = s_host_rt = 0;
    s_turbo_enabled = 0;
    s_route_count = 0;
    s_route_active = 0;
    s_route_port = 1;
    s_route_waiting = 0;
    s_route_index = 0;
    s_route_remaining = 0;
    s_route_start_frame = 0;
}

// ---- pad overrides ----
void cmd_set_input(int id, const char* line) { pad_override(id, line, false); }
void cmd_press(int id, const char* line) { pad_override(id, line, true); }

void cmd_clear_input(int id, const char* line) {
    const long port = json_get_int(line, "port", 0);
    if (port < 0 || port > 8) return send_error(id, "port must be 0..8");
    if (port == 0) {
        s_route_active = 0;
        s_route_waiting = 0;
        s_route_remaining = 0;
        memset(s_extra, 0, sizeof s_extra);
        clear_port2();
        clear_port1();
    } else if (port <= 2) {
        if (s_route_active && s_route_port == uint32_t(port)) {
            s_route_active = 0;
            s_route_waiting = 0;
            s_route_remaining = 0;
        }
        if (port == 1) clear_port1();
        else clear_port2();
    } else {
        s_extra[port - 3].active = 0;
        s_extra[port - 3].hold = 0;
    }
    send_ok(id);
}

void cmd_pad_status(int id, const char*) {
    char slots[2][256];
    for (int s = 0; s < 2; ++s) {
        uint8_t sticks[4];
        uint8_t negcon[3];
        sio_get_pad_sticks(s, sticks);
        sio_get_pad_negcon(s, negcon);
        const int type = sio_get_pad_analog(s);
        snprintf(slots[s], sizeof slots[s],
                 "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                 "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                 sio_get_pad_buttons_slot(s), tf(sio_get_pad_connected(s)), tf(type != 0), type, sticks[0],
                 sticks[1], sticks[2], sticks[3], negcon[0], negcon[1], negcon[2], tf(sio_get_pad_mode_locked(s)));
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
        "\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
        "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
        "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}",
        id, sio_get_pad_buttons_slot(0), slots[0], slots[1], s_p1_word, s_p1_hold, s_pad_type, s_p2_word, s_p2_hold,
        s_p1_axes[0], s_p1_axes[1], s_p1_axes[2], s_p1_axes[3], tf(s_p1_axes_valid), tf(s_host_active),
        s_host_buttons, s_host_axes[0], s_host_axes[1], s_host_axes[2], s_host_axes[3], s_host_lt, s_host_rt);
}

// ---- debug input route ----
void cmd_input_route_clear(int id, const char*) {
    s_route_active = 0;
    s_route_count = 0;
    s_route_waiting = 0;
    s_route_index = 0;
    s_route_remaining = 0;
    send_ok(id);
}

void cmd_input_route_append(int id, const char* line) {
    if (s_route_active) return send_error(id, "input route is active");
    const long frames = json_get_int(line, "frames", -1);
    const long buttons = json_get_int(line, "buttons", -1);
    if (frames <= 0) return send_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return send_error(id, "buttons must be a 16-bit pad word");
    if (s_route_count >= kRouteDebugMax) return send_error(id, "input route is full");
    const int32_t f = frames > INT32_MAX ? INT32_MAX : int32_t(frames);
    s_input_route[s_route_count++] = RouteStep{f, uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, s_route_count);
}

void cmd_input_route_start(int id, const char* line) {
    if (s_route_count == 0) return send_error(id, "input route is empty");
    const long port = json_get_int(line, "port", 1);
    const long at_frame = json_get_int(line, "at_frame", 0);
    const long after_load = json_get_int(line, "after_load", 0);
    if (port != 1 && port != 2) return send_error(id, "port must be 1 or 2");
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return send_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    s_route_port = uint32_t(port);
    if (port == 2) {
        s_p2_word = -1;
        s_p2_hold = 0;
    } else {
        s_p1_word = -1;
        s_p1_hold = 0;
        s_p1_axes_valid = 0;
        s_pad_type = -1;
    }
    s_connected[port - 1] = -1;
    s_route_index = 0;
    s_route_remaining = s_input_route[0].frames;
    const bool future = at_frame > 0 && uint64_t(at_frame) > s_frame_count;
    s_route_start_frame = future ? uint64_t(at_frame) : 0;
    s_route_waiting = int(after_load);
    s_route_active = 1;
    const unsigned long long shown = s_route_waiting ? 0ull : future ? (unsigned long long)at_frame
                                                                     : (unsigned long long)s_frame_count;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}", id,
        s_route_count, s_route_port, tf(s_route_waiting), shown);
}

void cmd_input_route_stop(int id, const char*) {
    s_route_active = 0;
    s_route_waiting = 0;
    s_route_remaining = 0;
    send_ok(id);
}

void cmd_input_route_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
        "\"remaining\":%u}",
        id, tf(s_route_active), s_route_count, s_route_port, tf(s_route_waiting), s_route_index,
        uint32_t(s_route_remaining < 0 ? 0 : s_route_remaining));
}

// ---- turbo ----
void cmd_turbo(int id, const char* line) {
    long v = json_get_int(line, "enabled", -1);
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) return send_error(id, "missing enabled");
    s_turbo_enabled = v != 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled ? 1 : 0);
}

// ---- host input and host menus ----
void cmd_host_key(int id, const char* line) {
    char name[64] = "";
    json_get_str(line, "name", name, sizeof name);
    const long down = json_get_int(line, "down", -1);
    const uint32_t mod = uint32_t(json_get_int(line, "mod", 0));
    bool ok;
    if (down >= 0) {
        ok = psx_debug_push_host_key(name, down != 0, mod);
    } else {
        ok = psx_debug_push_host_key(name, true, mod);
        if (ok) ok = psx_debug_push_host_key(name, false, mod);
    }
    send_bool_reply(id, ok);
}

void cmd_host_button(int id, const char* line) {
    char name[64] = "";
    json_get_str(line, "name", name, sizeof name);
    const long down = json_get_int(line, "down", -1);
    bool ok;
    if (down >= 0) {
        ok = psx_debug_push_host_button(name, down != 0);
    } else {
        ok = psx_debug_push_host_button(name, true);
        if (ok) ok = psx_debug_push_host_button(name, false);
    }
    send_bool_reply(id, ok);
}

void cmd_host_mouse(int id, const char* line) {
    const long x = json_get_int(line, "x", 0);
    const long y = json_get_int(line, "y", 0);
    const long wheel = json_get_int(line, "wheel", 0);
    send_bool_reply(id, psx_debug_push_host_mouse(int32_t(wheel), float(x), float(y)));
}

void cmd_host_pause(int id, const char* line) {
    const long on = json_get_int(line, "on", -1);
    bool ok = true;
    if (on == 1) ok = psx_host_pause_push("debug") != 0;
    else if (on == 0) psx_host_pause_pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, tf(ok), psx_host_pause_depth());
}

void cmd_debug_key(int id, const char* line) {
    const long key = json_get_int(line, "key", -1);
    char ch[2] = {0, 0};
    if (key >= 0 && key <= 9) ch[0] = char('0' + key);
    else if (key >= 110 && key <= 112) ch[0] = char('b' + (key - 110));
    char state[256] = "";
    int ok = 0;
    if (ch[0]) ok = psx_debug_toggle_key(ch, state, sizeof state);
    state[sizeof state - 1] = 0;
    for (char* p = state; *p; ++p)
        if (*p == '"' || *p == '\\') *p = '\'';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, tf(ok), state);
}

void cmd_window_size(int id, const char* line) {
    const long w = json_get_int(line, "w", -1);
    const long h = json_get_int(line, "h", -1);
    const int iw = w < INT32_MIN || w > INT32_MAX ? -1 : int(w);
    const int ih = h < INT32_MIN || h > INT32_MAX ? -1 : int(h);
    if (!psx_debug_window_size(iw, ih)) return send_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, iw, ih);
}

void cmd_menu_host(int id, const char*) {
    char fields[768] = "";
    psx_debug_menu_host_json(fields, sizeof fields);
    fields[sizeof fields - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, fields[0] ? "," : "", fields);
}

void cmd_runtime_menu(int id, const char* line) {
    char op[32] = "";
    json_get_str(line, "op", op, sizeof op);
    bool ok = true;
    if (strcmp(op, "open") == 0) {
        ok = psx_runtime_menu_open() != 0;
    } else if (strcmp(op, "close") == 0) {
        psx_runtime_menu_close();
    } else if (strcmp(op, "select") == 0) {
        ok = psx_runtime_menu_select_disc(int(json_get_int(line, "n", 0))) != 0;
    } else if (strcmp(op, "insert") == 0) {
        ok = psx_runtime_menu_insert() != 0;
    } else if (strcmp(op, "input") == 0) {
        psx_runtime_menu_input(int(json_get_int(line, "button", -1)), 0);
    } else if (op[0] != 0 && strcmp(op, "status") != 0) {
        ok = false;
    }
    const PsxDiscTrayEvent* log = nullptr;
    const uint64_t events = psx_disc_tray_log(&log);
    const int last = (events > 0 && log) ? log[(events - 1) % PSX_DISC_TRAY_LOG_SIZE].result : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}",
        id, tf(ok), tf(psx_runtime_menu_is_open()), psx_runtime_menu_selected_disc(), psx_disc_tray_mounted_disc(),
        (unsigned long long)events, last);
}
