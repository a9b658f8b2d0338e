// NeGcon, mouse and light-gun ports.
#include "host/special_ports.h"

#include <algorithm>
#include <cmath>

#include "core/interrupts.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "host/host_video.h"
#include "host/host_actions.h"
#include "host/host_frame.h"
#include "host/host_input_source.h"
#include "host/host_pause.h"
#include "host/host_settings.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/player_input.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

namespace {

constexpr uint16_t kL1 = 0x0400, kCross = 0x4000, kSquare = 0x8000;
constexpr uint16_t kGunTrigger = 0x2000, kGunA = 0x0008, kGunB = 0x4000;
constexpr uint16_t kNoLightX = 1, kNoLightY = 10;

double s_remainder_x = 0.0, s_remainder_y = 0.0;
bool s_crosshair_set = false;
SDL_Cursor* s_crosshair = nullptr;

void all_guncon_ports(uint16_t buttons, uint16_t x, uint16_t y) {
    for (int port = 0; port < 2; ++port)
        if (g_players[port].kind == kPlayerGuncon) sio_set_guncon_state(port, buttons, x, y);
}

void show_crosshair(bool crosshair) {
    if (crosshair == s_crosshair_set) return;
    s_crosshair_set = crosshair;
    if (crosshair) {
        if (!s_crosshair) s_crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
        if (s_crosshair) SDL_SetCursor(s_crosshair);
    } else {
        SDL_SetCursor(SDL_GetDefaultCursor());
    }
}

void sample_mouse_ports() {
    mouse_capture_sync();
    float dx = 0.0f, dy = 0.0f;
    const SDL_MouseButtonFlags b = SDL_GetRelativeMouseState(&dx, &dy);
    mouse_ports_apply(dx, dy, (b & SDL_BUTTON_LMASK) != 0, (b & SDL_BUTTON_RMASK) != 0, mouse_capture_active() != 0);
}

void sample_guncon_ports() {
    if (!sdl_window) return;
    const bool suspended = !host_window_focused() || psx_netplay_active() || g_host_frame.savestate_menu_open ||
                           psx_host_ui_capture_active() || psx_rewind_is_open();
    if (suspended) {
        if (s_crosshair_set) show_crosshair(false);
        all_guncon_ports(0xFFFF, kNoLightX, kNoLightY);
        return;
    }
    const bool captured = mouse_capture_active() != 0;
    show_crosshair(!captured);
    uint16_t x = kNoLightX, y = kNoLightY;
    if (captured) {
        all_guncon_ports(0xFFFF, x, y);
        return;
    }
    float px = 0.0f, py = 0.0f;
    SDL_GetMouseState(&px, &py);
    const bool* keys = host_input_keyboard_state();
    bool held[kKeybindGunconRows];
    for (int i = 0; i < kKeybindGunconRows; ++i) held[i] = psx_keybinds_guncon_held(keys, i);
    const bool trigger = held[0], a = held[1], b = held[2], no_light = held[3], offscreen = held[4];
    uint16_t buttons = 0xFFFF;
    if (trigger || offscreen) buttons &= static_cast<uint16_t>(~kGunTrigger);
    if (a) buttons &= static_cast<uint16_t>(~kGunA);
    if (b) buttons &= static_cast<uint16_t>(~kGunB);

    int w = 0, h = 0, num = 4, den = 3;
    SDL_GetWindowSize(sdl_window, &w, &h);
    host_display_aspect(&num, &den);
    int left = 0, top = 0, pw = 0, ph = 0;
    guncon_picture_rect(w, h, num, den, &left, &top, &pw, &ph);
    if (pw >= 1 && ph >= 1 && !no_light && !offscreen) {
        uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hr1 = 0, hr2 = 0;
        gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hr1, &hr2);
        const double nx = (static_cast<double>(px) - left) / pw;
        const double ny = (static_cast<double>(py) - top) / ph;
        guncon_map_pointer(nx, ny, x1, x2, y1, y2, psx_video_timing_is_pal(), &x, &y);
    }
    all_guncon_ports(buttons, x, y);
}

}  // namespace

bool sample_negcon_slot(int port) {
    if (port < 0 || port > 1 || sio_get_port_device(port) != SIO_DEVICE_NEGCON) return false;
    if (savestate_input_guard_active()) {
        sio_set_negcon_state(port, 0xFFFF, 128, 0, 0, 0);
        return true;
    }
    const PlayerInput& p = g_players[port];
    uint16_t buttons = 0xFFFF;
    if (p.kind == kPlayerGamepad)
        buttons = controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone,
                                         port == 0 ? host_gamepad_withheld_mask() : 0);
    else if (p.kind == kPlayerKeyboard && host_window_focused())
        buttons = psx_keybinds_pad_word(host_input_keyboard_state(), port + 1);
    uint8_t s[4];
    pad_sticks_for(p, port + 1, s, true);
    uint8_t rt = 0, lt = 0;
    if (p.kind == kPlayerGamepad && p.gamepad) {
        rt = pad_trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
        lt = pad_trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    }
    const uint8_t i = (buttons & kCross) == 0 ? 255 : rt;
    const uint8_t ii = (buttons & kSquare) == 0 ? 255 : lt;
    const uint8_t l = (buttons & kL1) == 0 ? 255 : 0;
    sio_set_negcon_state(port, buttons, s[0], i, ii, l);
    return true;
}

void guncon_map_pointer(double nx, double ny, uint32_t hstart, uint32_t hend, uint32_t vstart, uint32_t vend,
                        int pal, uint16_t* x, uint16_t* y) {
    uint16_t ox = kNoLightX, oy = kNoLightY;
    // Written so that NaN counts as outside.
    if (nx >= 0.0 && nx <= 1.0 && ny >= 0.0 && ny <= 1.0) {
        double start = hstart, end = hend;
        if (!(hend > hstart)) {
            start = pal ? 624.0 : 600.0;
            end = pal ? 3184.0 : 3160.0;
        }
        const double clock = pal ? 53.203425 : 53.693175;
        int64_t gx = std::llround(((end - start) * nx + start) * 8.0 / clock);
        gx = gx < 13 ? 13 : gx > 65546 ? 65546 : gx;
        ox = static_cast<uint16_t>(gx - 11);

        const int32_t min_line = pal ? 20 : 16, max_line = pal ? 308 : 256;
        const int32_t vs = static_cast<int32_t>(vstart), ve = static_cast<int32_t>(vend);
        const int32_t a = vs > min_line ? vs : min_line;
        const int32_t hi = ve > min_line ? ve : min_line;
        const int32_t b = hi < max_line ? hi : max_line;
        uint16_t span, base;
        if (ve > vs && b > a) {
            span = static_cast<uint16_t>(b - a);
            base = static_cast<uint16_t>(vs);
        } else {
            span = pal ? 288 : 240;
            base = static_cast<uint16_t>(min_line);
        }
        const double row = std::trunc(span * ny);
        const uint16_t off = row < span - 1 ? static_cast<uint16_t>(row) : static_cast<uint16_t>(span - 1);
        oy = static_cast<uint16_t>(base + off);
    }
    if (x) *x = ox;
    if (y) *y = oy;
}

void guncon_picture_rect(int w, int h, int num, int den, int* left, int* top, int* width, int* height) {
    if (num < 1 || den < 1) {
        num = 4;
        den = 3;
    }
    int64_t pw, ph;
    const int64_t fit_h = static_cast<int64_t>(w) * den / num;
    if (h >= fit_h) {
        pw = w;
        ph = fit_h;
    } else {
        pw = static_cast<int64_t>(h) * num / den;
        ph = h;
    }
    if (width) *width = static_cast<int>(pw);
    if (height) *height = static_cast<int>(ph);
    if (left) *left = static_cast<int>((w - pw) / 2);
    if (top) *top = static_cast<int>((h - ph) / 2);
}

void mouse_ports_apply(double dx, double dy, bool left, bool right, bool captured) {
    if (!captured) {
        s_remainder_x = s_remainder_y = 0.0;
        for (int port = 0; port < 2; ++port) {
            if (g_players[port].kind != kPlayerMouse) continue;
            sio_mouse_clear_motion(port);
            sio_set_mouse_buttons(port, 0, 0);
        }
        return;
    }
    const double sens = g_host_settings.mouse_sensitivity;
    const double x = sens * dx + s_remainder_x;
    const double y = sens * dy + s_remainder_y;
    // Bounded before the conversion; the port holds far less anyway.
    const double wx = std::clamp(std::trunc(x), -65536.0, 65536.0), wy = std::clamp(std::trunc(y), -65536.0, 65536.0);
    s_remainder_x = x - wx;
    s_remainder_y = y - wy;
    for (int port = 0; port < 2; ++port) {
        if (g_players[port].kind != kPlayerMouse) continue;
        sio_mouse_add_motion(port, static_cast<int>(wx), static_cast<int>(wy));
        sio_set_mouse_buttons(port, left ? 1 : 0, right ? 1 : 0);
    }
}

void mouse_ports_reset() { s_remainder_x = s_remainder_y = 0.0; }

void sample_pointer_ports() {
    const bool mouse = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
    const bool gun = g_players[0].kind == kPlayerGuncon || g_players[1].kind == kPlayerGuncon;
    if (mouse) sample_mouse_ports();
    if (gun) sample_guncon_ports();
}
