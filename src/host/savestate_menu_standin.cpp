// Least save-state menu: the menu is not built, so it is never open and has
// no picture; tests may hand a fixed one.
#include "debug/host_debug_services.h"
#include "host/host_menu_overlays.h"

namespace {
int s_slot_changes = 0;
}

// Nothing to reread while the menu is not built; counted for the tests.
void psx_savestate_menu_note_slots_changed() { ++s_slot_changes; }
int psx_savestate_menu_slot_changes() { return s_slot_changes; }

namespace {
uint32_t* s_test_pixels;
int s_test_w, s_test_h;
}

extern "C" {
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
    if (open) *open = 0;
    if (slot) *slot = 0;
    if (unavailable) *unavailable = 0;
}
int psx_savestate_menu_overlay_image(uint32_t** pixels, int* width, int* height) {
    const int shown = s_test_pixels && s_test_w > 0 && s_test_h > 0;
    if (pixels) *pixels = shown ? s_test_pixels : nullptr;
    if (width) *width = shown ? s_test_w : 0;
    if (height) *height = shown ? s_test_h : 0;
    return shown;
}
void psx_savestate_menu_test_set_overlay(uint32_t* pixels, int width, int height) {
    s_test_pixels = pixels;
    s_test_w = width;
    s_test_h = height;
}
}

#include "host/host_actions.h"
#include "host/host_frame.h"
// Until the menu is built its open flag is all there is to flip.
void savestate_menu_toggle(unsigned) { g_host_frame.savestate_menu_open ^= 1; }
