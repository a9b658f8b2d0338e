// Least save-state menu: the menu is not built, so it is never open and has
// no picture.
#include "debug/host_debug_services.h"

extern "C" {
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
    if (open) *open = 0;
    if (slot) *slot = 0;
    if (unavailable) *unavailable = 0;
}
int psx_savestate_menu_overlay_image(uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
}
