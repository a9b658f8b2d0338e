// Controller selections that mods record through the host services.
#pragma once
#include <cstdint>

#include "exec/abi/psx_mod_input.h"

// The controller-mode override of a player (0, 1): -1 none, 1 analog, 2 digital.
int mod_controller_mode_override(int player);
// True when a controller-presentation policy is registered for the player;
// then *initial_mode (1 analog, 2 digital) and *capable (0/1) are filled.
bool mod_controller_policy(int player, int* initial_mode, int* capable);
// The registered policy's callback, or null.
PSXModControllerPolicyFn mod_controller_policy_fn(int player);
// Direct gamepad shortcuts mods allowed: bit 0 rewind, 1 save-state menu,
// 2 fast forward, 3 fast-forward toggle.
uint32_t mod_direct_shortcut_mask();

// A mod's rumble request for a host pad (0, 1).
struct ModRumbleRequest {
    uint8_t on = 0;
    uint8_t strength = 0;  // 0..255
    uint8_t pending = 0;
    uint32_t pass = 0;  // the rumble pass count when it was made
};
// False when the port never had a request.
bool mod_host_rumble_request(int port, ModRumbleRequest* out);
// Forgets both players' policies, overrides and rumble requests (session reset).
void mod_controller_services_reset();

// Frame hooks of mods: called once per host frame, in registration order,
// before any frame dropping. Never removed.
void mod_register_frame_hook(void (*fn)());

// Scanline overlay of the video settings.
void psx_video_set_scanlines(int on, double strength);
int psx_video_scanlines_on();
double psx_video_scanline_strength();
// 0 when the title's mod forbids save states under its netplay profile.
int psx_mod_netplay_savestates_supported();
