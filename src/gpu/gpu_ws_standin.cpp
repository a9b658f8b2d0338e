// Least widescreen services: the display-off note has no state to act on
// and the HUD sprite squash option is not offered.
#include "gpu/gpu_ws.h"

void gpu_ws_note_display_off() {}
int ws_hud_sprite_squash() { return 0; }
