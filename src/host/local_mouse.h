// The local mouse policy that mods install to drive a pad from the mouse.
#pragma once
#include <cstdint>

// Drops the mouse capture and forgets the last pad sample's facts.
void psx_local_mouse_reset();
// Folds the mouse into port 0's right stick for one pad sample; x and y are
// the pad's right-stick bytes, changed only while the policy acts.
void psx_local_mouse_pad(int present, int analog, uint16_t buttons, uint8_t* x, uint8_t* y);
// Forgets the session's local mouse policy.
void psx_local_mouse_clear();

struct SDL_Window;
// Starts the frame's mouse handling; live is 0 while local input is not
// live, which releases any capture.
void psx_local_mouse_begin(SDL_Window* window, int live);
// 1 when a mod installed a local mouse policy.
int psx_local_mouse_installed();
