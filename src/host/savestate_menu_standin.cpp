// Least save-state menu: the menu is not built, so it is never open and has
// no picture.
#include "debug/host_debug_services.h"
#include "host/host_menu_overlays.h"

namespace {
int s_slot_changes = 0;
}

// Nothing to reread while the menu is not built; counted for the tests.
void psx_savestate_menu_note_slots_changed() { ++s_slot_changes; }
int psx_savestate_menu_slot_changes() { return s_slot_changes; }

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
