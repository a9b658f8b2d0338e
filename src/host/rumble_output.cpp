// Controller rumble and JogCon force feedback output.
#include "host/rumble_output.h"

#include <cstdio>
#include <cstdlib>

#include "devices/sio.h"
#include "host/host_frame_steps.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kForceLengthMs = 120;
constexpr uint32_t kRumbleLengthMs = 100;
constexpr uint32_t kModRumblePasses = 7;

uint32_t s_pass = 0;
int s_trace = -1;  // -1 not read yet
bool s_invert = false;

bool sdl_rumble(SDL_Gamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
    return SDL_RumbleGamepad(pad, low, high, ms);
}
HostRumbleFn s_rumble = sdl_rumble;


void jogcon_force(PlayerInput& p, int port) {
    const int slot = port + 1;
    int32_t value = 0;
    uint8_t cmd = 0, strength = 0;
    if (psx_jogcon_ffb_player_enabled() && sio_get_pad_analog(port) == SIO_PAD_JOGCON) {
        sio_get_pad_jogcon_motor(port, &cmd, &strength);
        cmd &= 0x0F;
        strength &= 0x0F;
        if (!p.haptics_tried && p.gamepad) {
            p.haptics_tried = 1;
            if (psx_jogcon_haptic_open(&p.haptics, SDL_GetGamepadJoystick(p.gamepad))) {
                std::printf("kestrix runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                            slot, p.haptics.constant_id >= 0 ? "yes" : "no", p.haptics.spring_id >= 0 ? "yes" : "no");
                std::fflush(stdout);
            }
        }
        value = jogcon_force_value(cmd, strength, s_invert);
    }
    const JogconHapticBackend backend = psx_jogcon_haptic_backend(&p.haptics);
    if (value != 0) {
        PsxJogconFfb f;
        f.constant = static_cast<int16_t>(value & 0xFFFF);
        f.spring = static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
        if (backend.play) backend.play(backend.haptics, f, kForceLengthMs);
        p.force_active = 1;
    } else if (p.force_active) {
        if (backend.stop) backend.stop(backend.haptics);
        p.force_active = 0;
    }
    const int16_t old_constant = static_cast<int16_t>(p.last_force & 0xFFFF);
    const uint16_t old_spring = static_cast<uint16_t>((static_cast<uint32_t>(p.last_force) >> 16) & 0xFFFF);
    const int16_t constant = static_cast<int16_t>(value & 0xFFFF);
    const uint16_t spring = static_cast<uint16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
    if (host_rumble_trace_on() && (constant != old_constant || spring != old_spring)) {
        std::printf("kestrix ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", slot, cmd,
                    strength, constant, spring, p.haptics.haptic ? "wheel" : "none");
        std::fflush(stdout);
    }
    p.last_force = value;
}

void rumble(PlayerInput& p, int port) {
    const int slot = port + 1;
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(port, &small, &large);
    ModRumbleRequest req;
    if (mod_host_rumble_request(port, &req) && req.pending && s_pass - req.pass <= kModRumblePasses) {
        if (req.on && !small) small = 255;
        if (req.strength > large) large = req.strength;
    }
    const bool valid = p.rumble[kRumbleValid] != 0;
    const bool changed = !valid || small != p.rumble[kRumbleSmall] || large != p.rumble[kRumbleLarge];
    if (p.gamepad) {
        const bool idle = small == 0 && large == 0;
        if (!(idle && !changed) && !(idle && !valid)) {
            const bool running = !idle;
            if (!s_rumble(p.gamepad, static_cast<uint16_t>(large * 257), small ? 0xFFFF : 0,
                          running ? kRumbleLengthMs : 0) &&
                !p.rumble[kRumbleRejectReported]) {
                p.rumble[kRumbleRejectReported] = 1;
                std::fprintf(stderr, "kestrix runtime: controller for slot %d rejected rumble: %s\n", slot,
                             SDL_GetError());
            }
        }
        if (host_rumble_trace_on() && changed) {
            std::printf("kestrix rumble: slot=%d small=%u large=%u\n", slot, small, large);
            std::fflush(stdout);
        }
    } else if (host_rumble_trace_on() && changed) {
        std::printf("kestrix rumble: slot=%d small=%u large=%u host=none\n", slot, small, large);
        std::fflush(stdout);
    }
    p.rumble[kRumbleSmall] = small;
    p.rumble[kRumbleLarge] = large;
    p.rumble[kRumbleValid] = 1;
}

}  // namespace

bool host_rumble_trace_on() {
    if (s_trace < 0) s_trace = base_env_on("PSX_RUMBLE_TRACE") ? 1 : 0;
    return s_trace == 1;
}

int32_t jogcon_force_value(uint8_t command, uint8_t strength, bool invert) {
    const int c = command & 0x0F, s = strength & 0x0F;
    if (c == 0 || s == 0) return 0;
    const int32_t m = s * 32767 / 15;
    if (c > 2) return static_cast<int32_t>(static_cast<uint32_t>(m) << 16);
    int32_t constant = c == 1 ? m : -m;
    if (invert) constant = -constant;
    return static_cast<int32_t>(static_cast<uint16_t>(static_cast<int16_t>(constant)));
}

uint32_t host_rumble_pass_count() { return s_pass; }

void psx_jogcon_ffb_set_invert(bool on) { s_invert = on; }
bool psx_jogcon_ffb_invert() { return s_invert; }

void host_rumble_test_set_call(HostRumbleFn fn) { s_rumble = fn ? fn : sdl_rumble; }

void host_rumble_test_reset() {
    s_pass = 0;
    s_trace = -1;
}

void host_rumble_output() {
    ++s_pass;
    for (int port = 0; port < 2; ++port) {
        PlayerInput& p = g_players[port];
        jogcon_force(p, port);
        rumble(p, port);
    }
}
