// Keyboard profiles: one PS1 player's keys saved under a name in a per-user
// folder shared by every game ("Default" is the built-in key map and has no
// file). Launcher thread only.
//
// Result codes: 0 done, 1 not a valid name, 2 the built-in "Default", 3 a
// profile of that name exists, 4 no such profile, 5 the file holds none of
// the keys that count, 6 a file or folder cannot be read or written (or the
// launcher does not show the PS1 profile).
#pragma once

struct LauncherModel;

extern "C" {
// KESTRIX_KEYBOARD_PROFILES_DIR, else the per-user data folder's
// "keyboard-profiles". 1 when it fits `size`, else 0 with an empty buffer.
int rui_psx_kb_profiles_dir(char* buffer, int size);
int rui_psx_kb_profile_check_name(const char* name);
// Slots of 33 bytes; slot 0 is always "Default". Returns the names written.
int rui_psx_kb_profiles_list(const char* folder, char (*slots)[33], int capacity);
int rui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds, int player, int overwrite);
int rui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds, int player);
int rui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name);
int rui_psx_kb_profile_delete(const char* folder, const char* name);
int rui_psx_kb_profile_in_use(const char* folder, const char* keybinds, int player, char* out, int out_size);

// The controller page's forms: players 1..8, PS1 profile only.
const char* launcher_binds_psx_kb_profiles_dir();
int launcher_binds_psx_kb_profile_list(const LauncherModel* model, char (*slots)[33], int capacity);
int launcher_binds_psx_kb_profile_in_use(const LauncherModel* model, int player, char* out, int out_size);
int launcher_binds_psx_kb_profile_save_as(const LauncherModel* model, int player, const char* name, int overwrite);
int launcher_binds_psx_kb_profile_load(LauncherModel* model, int player, const char* name);
int launcher_binds_psx_kb_profile_rename(const LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_psx_kb_profile_delete(const LauncherModel* model, const char* name);
}
