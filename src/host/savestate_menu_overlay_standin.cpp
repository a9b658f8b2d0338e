// Least save-state menu panel: the menu never opens, so there is nothing to
// show and no present to ask for.
#include "host/host_menu_overlays.h"

int psx_savestate_menu_needs_present() { return 0; }

int psx_savestate_menu_overlay_image(uint32_t** pixels, int* w, int* h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
