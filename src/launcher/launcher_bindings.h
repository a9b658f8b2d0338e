// The binding stores of every console profile, reached through one
// dispatcher that afterwards rebuilds the labels the controller page shows;
// the host hotkeys of config.ini's [KeyMap]; and the one routine that edits a
// single key = value line of an INI file. Launcher thread only.
#pragma once
#include <cstddef>

struct LauncherModel;
struct LauncherGamepadReport;

extern "C" {
// The paths every store works on (null or empty: the defaults).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

// The files the stores work on, defaults applied.
const char* launcher_binds_config_path();
const char* launcher_binds_keybinds_path();
bool launcher_binds_is_psx(const LauncherModel* model);
bool is_snes_profile(const LauncherModel* model);
bool is_n64_profile(const LauncherModel* model);
bool is_genesis_profile(const LauncherModel* model);
bool is_gba_profile(const LauncherModel* model);
bool is_gb_profile(const LauncherModel* model);
// The generic store's button numbers in screen order.
const int* active_kb_index(const LauncherModel* model, int* count_out);

// Stores both paths, loads the stores of the model's profile and rebuilds
// every label and the hotkey page.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_refresh_camera(LauncherModel* model);
// The PS1 gamepad file: "input.ini" beside the keybinds file.
const char* launcher_binds_psx_input_path();
// "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name, cut to 31.
void scancode_label(int code, char* out, size_t out_size);
// The name shown for a gamepad without a usable one.
void launcher_controller_name(const char* guid, char* out, size_t out_size);

// Keyboard bindings. Players 1..8.
void launcher_binds_set_button(LauncherModel* model, int player, int input, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int input, int slot, int code);
void launcher_binds_set_field(LauncherModel* model, int player, int input, int field, int kind, int code);
void launcher_binds_reset_player(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_load_psx_keyboard(LauncherModel* model, int player, const char* file);
void launcher_binds_set_assist_key(LauncherModel* model, int index, int code);
void launcher_binds_set_camera(LauncherModel* model, int index, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse, int crosshair);

// Gamepad bindings: kind 1 button, 2 axis, anything else clears.
int launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int input, int slot, int kind, int code,
                                        int direction);
void genesis_pad_label(int kind, int code, int direction, char* out, size_t out_size);

// PS1 gamepads.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadReport* pads, int pad_count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadReport* pads, int pad_count);
int psx_instance_claimed_by_other(const LauncherModel* model, int player_index, int instance);

// N64 gamepads: what the PS1 functions do, with the N64 pad store.
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

// SNES gamepads in config.ini: [GamepadMap] "Controls"/"ControlsP<n>" lists
// of 12 sources in config order; saved profiles in [Controller.<guid>].
// Player indices 0..7, players 1..8.
int token_eq(const char* a, const char* b);
int snes_profile_get(const char* guid, const char* key, char* out, size_t out_size);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadReport* pads, int pad_count);
void snes_gamepad_read_config_order(int player_index, char (*out)[48]);
void snes_gamepad_write_config_order(int player_index, char (*entries)[48]);
void snes_gamepad_read_controls(int player_index, char (*out)[48]);
// Row 0..11 of the SNES pad: kind 0 clears, 1 button 0..14, 2 the plus end
// of axis 4 or 5. Returns 1 when the entry changed.
int snes_gamepad_set_button(LauncherModel* model, int player_index, int row, int kind, int code, int direction);
void snes_gamepad_reset_player(int player_index);
// out holds 32 bytes.
void snes_gamepad_label(const char* source, char* out);
// Writes an N64 gamepad binding into input.cfg's pad device as well.
void n64_mirror_pad_bind_to_cfg(int input, int kind, int code, int direction);
const char* n64_input_ini_path();

// Hotkeys (27, in the order of the hotkey page and of the reset mask).
void reload_hotkey_display(LauncherModel* model);
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int key, int modifiers);
// out: 4 slots of 64 bytes, may be null. Returns the number of combinations.
int launcher_binds_hotkey_slots(const LauncherModel* model, int hotkey, char (*out)[64]);
void launcher_binds_set_hotkey_slot(LauncherModel* model, int hotkey, int slot, int key, int modifiers);
void launcher_binds_reset_hotkeys(LauncherModel* model, unsigned mask);
int launcher_binds_hotkeys_equal(const char* a, const char* b);
// One combination: "Ctrl+", "Alt+", "Shift+" then SDL's key name; empty for
// a key SDL cannot name. out holds 64 bytes.
void format_hotkey(int key, int modifiers, char* out);
int hotkey_token(const char* text, int* key_out, int* modifiers_out);

// Sets key = value in [section] of an INI file, keeping every other line.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
// The whole file, zero-terminated (free with std::free); null when unreadable.
char* read_whole(const char* path, size_t* length_out);
}

extern const char* const kHotkeyKey[27];
extern const char* const kHotkeyDef[27];
