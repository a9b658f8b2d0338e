// The launcher's copy of the PS1 keyboard bindings, mirrored to keybinds.ini
// after every change. The runtime's own reader (host/keybinds.h) reads the same
// file at game start, so the file format is shared with it. Launcher thread only.
#pragma once
#include <cstdint>
#include <cstdio>

extern "C" {
// Codes: 0 unbound, 1..512 an SDL scancode, 513..517 mouse buttons 1..5.
// player 0..4, input 0..23, slot 1 the alternate key, anything else the primary.
int rui_psx_binds_init(const char* path);
int rui_psx_binds_get(const char* path, int player, int input);
void rui_psx_binds_set(const char* path, int player, int input, int code);
int rui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void rui_psx_binds_set_slot(const char* path, int player, int input, int slot, int code);
void rui_psx_binds_save(const char* path);
void rui_psx_binds_reset(const char* path, int player);
int rui_psx_binds_is_default(const char* path, int player);
int rui_psx_binds_save_profile(const char* path, int player, const char* file);
int rui_psx_binds_load_profile(const char* path, int player, const char* file);
int rui_psx_binds_matches_profile(const char* path, int player, const char* file);
}

// The key names used in the file, in input order.
extern const char* const kPsxKbKeyName[24];
extern const int32_t kPsxDefaults[24];

int psx_kb_name_to_scancode(const char* name);
// "None" for 0 and for codes SDL cannot name.
const char* psx_kb_scancode_to_name(int code);
