// Full-screen menu panels that the on-screen layer composites: the
// save-state menu and the runtime Game menu (overlay image convention of
// host_osd.h). The save-state menu's image, psx_savestate_menu_overlay_image,
// is declared with its state in host/host_debug_services.h.
#pragma once
#include <cstdint>

// 1 while the save-state browser or its runtime page is open.
int psx_savestate_menu_needs_present();
// The runtime Game menu's 640 x 480 image while it is open; outputs are left
// untouched when it is closed.
int psx_runtime_menu_overlay_image(uint32_t** pixels, int* w, int* h);
// Tests: an image handed instead of the menu's own, open or not (not copied;
// null: none).
void psx_runtime_menu_test_set_overlay(uint32_t* pixels, int w, int h);

// The save-state menu rereads its slots (they are scoped per disc) after the
// mounted disc changed.
void psx_savestate_menu_note_slots_changed();
// Tests: how many times the slots were noted as changed.
int psx_savestate_menu_slot_changes();

// The save-state panel's state as the save-state loop sets it; each setter
// marks the panel stale only when the value changes. The open flag and the
// selected slot (clamped to 0..11), the replays view, the runtime page
// (open, route swapped, route available), an attached in-game menu model
// that replaces the built-in runtime page (null: none), and the notice and
// unavailable texts (null: empty; 0 when unchanged, else 1).
void psx_savestate_menu_set_state(int open, int selected);
void psx_savestate_menu_set_replays(int on);
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available);
struct DidezoRuntimeUi;
void psx_savestate_menu_set_runtime_ui(DidezoRuntimeUi* ui);
int psx_savestate_menu_set_notice(const char* text);
int psx_savestate_menu_set_unavailable(const char* text);
// The runtime page's state changed outside the setters.
void psx_savestate_menu_note_runtime_changed();
// Tests: how many times the panel was drawn.
int psx_savestate_menu_redraws();
