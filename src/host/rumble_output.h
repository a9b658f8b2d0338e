// Host gamepad rumble and JogCon force feedback from what the game asks of
// each controller port's motors, once per host frame (host_rumble_output,
// declared with the host frame steps). Emulation thread only.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

// Incremented once per rumble pass.
uint32_t host_rumble_pass_count();
// PSX_RUMBLE_TRACE, read once: rumble is traced, and worked out headless too.
bool host_rumble_trace_on();
// The JogCon force direction setting.
void psx_jogcon_ffb_set_invert(bool on);
bool psx_jogcon_ffb_invert();
// The packed force of a JogCon motor command (low 4 bits of each count):
// the signed constant in the low 16 bits, the spring strength in the high 16.
int32_t jogcon_force_value(uint8_t command, uint8_t strength, bool invert);

// Test seam around SDL_RumbleGamepad (null restores SDL's).
using HostRumbleFn = bool (*)(SDL_Gamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
void host_rumble_test_set_call(HostRumbleFn fn);
// Forgets the pass count and the cached trace switch.
void host_rumble_test_reset();
