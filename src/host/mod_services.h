// Controller selections that mods record through the host services.
#pragma once
#include <cstdint>

// The controller-mode override of a player (0, 1): -1 none, 1 analog, 2 digital.
int mod_controller_mode_override(int player);
// True when a controller-presentation policy is registered for the player;
// then *initial_mode (1 analog, 2 digital) and *capable (0/1) are filled.
bool mod_controller_policy(int player, int* initial_mode, int* capable);
// Direct gamepad shortcuts mods allowed: bit 0 rewind, 1 save-state menu,
// 2 fast forward, 3 fast-forward toggle.
uint32_t mod_direct_shortcut_mask();

// Frame hooks of mods: called once per host frame, in registration order,
// before any frame dropping. Never removed.
void mod_register_frame_hook(void (*fn)());
