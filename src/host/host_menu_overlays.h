// Full-screen menu panels that the on-screen layer composites: the
// save-state menu and the runtime Game menu (overlay image convention of
// host_osd.h). The save-state menu's image, psx_savestate_menu_overlay_image,
// is declared with its state in debug/host_debug_services.h.
#pragma once
#include <cstdint>

// 1 while the save-state browser or its runtime page is open.
int psx_savestate_menu_needs_present();
// The runtime Game menu's 640 x 480 image while it is open; outputs are left
// untouched when it is closed.
int psx_runtime_menu_overlay_image(uint32_t** pixels, int* w, int* h);
// Tests: the image the runtime menu hands while "open" (not copied; null
// closes it).
void psx_runtime_menu_test_set_overlay(uint32_t* pixels, int w, int h);

// The save-state menu rereads its slots (they are scoped per disc) after the
// mounted disc changed.
void psx_savestate_menu_note_slots_changed();
// Tests: how many times the slots were noted as changed.
int psx_savestate_menu_slot_changes();

// The save-state menu's model as the host controls set it: the unavailable
// text (null for none), open flag and selected slot (0..11), the replays
// view and the notice line.
void psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_set_replays(int replays);
void psx_savestate_menu_set_notice(const char* text);
