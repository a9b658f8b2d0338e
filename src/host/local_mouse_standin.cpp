// Least local mouse policy: none is ever installed, so there is no capture to
// drop and the right stick is never moved.
#include "host/local_mouse.h"

void psx_local_mouse_reset() {}
void psx_local_mouse_pad(int, int, uint16_t, uint8_t*, uint8_t*) {}

void psx_local_mouse_clear() {}
void psx_local_mouse_begin(SDL_Window*, int) {}
int psx_local_mouse_installed() { return 0; }
