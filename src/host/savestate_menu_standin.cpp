// Least save-state menu: the menu is not built, so it is never open and has
// no picture; tests may hand a fixed one.
#include "debug/host_debug_services.h"
#include "host/host_menu_overlays.h"

namespace {
int s_slot_changes = 0;
}

// The model the controls set; kept so that the state query answers.
namespace {
int s_open = 0, s_slot = 0, s_unavailable = 0, s_replays = 0;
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
    if (open) *open = s_open;
    if (slot) *slot = s_slot;
    if (unavailable) *unavailable = s_unavailable;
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


void psx_savestate_menu_set_unavailable(const char* text) { s_unavailable = text && text[0] ? 1 : 0; }
void psx_savestate_menu_set_state(int open, int slot) {
    s_open = open ? 1 : 0;
    s_slot = slot < 0 ? 0 : (slot > 11 ? 11 : slot);
}
void psx_savestate_menu_set_replays(int replays) { s_replays = replays ? 1 : 0; }
void psx_savestate_menu_set_notice(const char*) {}
