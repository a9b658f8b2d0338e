// The binding stores of the console profiles other than the PS1: the SNES and
// N64 gamepad stores over the generic pad store, the N64 input.cfg, the
// generic keyboard store, the NES, Genesis and Game Boy stores. Each keeps
// process-wide state, loads its file on first use and writes every change at
// once (whole files through the atomic write helper). Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/pad_binds_store.h"

extern const RuiPadSpec kSnesPadSpec;
extern const RuiPadSpec kN64PadSpec;
extern const int kN64GamepadBindOrder[18];
extern const int kSnesGamepadBindOrder[12];

extern "C" {
// SNES gamepads over the generic pad store.
int rui_snes_pad_binds_init(const char* path);
void rui_snes_pad_binds_label(const char* path, const char* guid, int input, char* out, int out_size);
void rui_snes_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction);
void rui_snes_pad_binds_reset(const char* path, const char* guid);
void rui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                     int deadzone);
void rui_snes_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_snes_pad_binds_delete(const char* path, const char* guid);
int rui_snes_pad_binds_known_count(const char* path);
int rui_snes_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                                int name_size);
void rui_snes_pad_binds_name(const char* path, const char* guid, char* out, int out_size);
int rui_snes_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_snes_pad_binds_deadzone(const char* path, const char* guid);
// The source name replacing an older gamepad name, or null.
const char* rui_snes_pad_binds_legacy_token(const char* name);
// The store index of a SNES screen row, or -1.
int rui_snes_pad_binds_index_from_ui(int ui_index);

// N64 gamepads over the generic pad store; their file is input.ini beside
// the keybinds file.
int rui_n64_pad_binds_init(const char* path);
void rui_n64_pad_binds_source(const char* path, const char* guid, int input, char* out, int out_size);
void rui_n64_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction);
void rui_n64_pad_binds_reset(const char* path, const char* guid);
void rui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone);
void rui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_n64_pad_binds_delete(const char* path, const char* guid);
int rui_n64_pad_binds_known_count(const char* path);
int rui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size);
void rui_n64_pad_binds_name(const char* path, const char* guid, char* out, int out_size);
int rui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_n64_pad_binds_deadzone(const char* path, const char* guid);
void rui_n64_pad_binds_path(const char* keybinds_path, char* out, int out_size);

// N64 input.cfg: device 0 keyboard, 1 gamepad; 18 inputs; slots 0 and 1.
// Kinds: 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+,
// 7 joyaxis-.
void rui_n64_binds_init(const char* path);
void rui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind_out, int32_t* code_out);
void rui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t code);
void rui_n64_binds_reset_device(const char* path, int device);
int rui_n64_binds_label(uint32_t kind, int32_t code, char* out, size_t out_size);

// The generic keyboard store (keybinds.ini): 16 buttons for 8 players.
// Player 2..8 address those players, every other number player 1.
int didezoui_keybinds_init(const char* path);
int32_t* didezoui_keybinds_get();
int didezoui_keybinds_button_count();
const char* didezoui_keybinds_button_name(int button);
int didezoui_keybinds_get_button(int player, int button);
void didezoui_keybinds_set_button(int player, int button, int scancode);
void didezoui_keybinds_reset_player(int player);
int didezoui_keybinds_save();
uint32_t didezoui_keybinds_read_player(const uint8_t* keyboard_state, int player);

// NES keys (4 players of 8), Zapper switches and 12 camera keys.
void rui_nes_binds_init(const char* path);
int rui_nes_binds_get(const char* path, int player, int button);
void rui_nes_binds_set(const char* path, int player, int button, int scancode);
void rui_nes_binds_reset(const char* path, int player);
void rui_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out);
void rui_nes_zapper_set(const char* path, int mouse, int crosshair);
int rui_nes_camera_bind_get(const char* path, int index);
void rui_nes_camera_bind_set(const char* path, int index, int scancode);
void rui_nes_camera_bind_reset(const char* path);
// SDL's scancode for a key name, then a few aliases; 0 when unknown.
int nes_kb_name_to_scancode(const char* name);

// Genesis keys and pad inputs (4 players of 12) in settings.ini.
void rui_genesis_binds_init(const char* path);
int rui_genesis_binds_get_key(const char* path, int player, int button);
void rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind_out, int* index_out,
                               int* direction_out);
void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction);
void rui_genesis_binds_reset(const char* path, int player);
int gen_button_by_name(const char* name);

// Game Boy keys: 8 actions of two slots in runtime_prefs.ini.
void rui_gb_binds_init(const char* path);
int rui_gb_binds_get(const char* path, int action);
int rui_gb_binds_get_slot(const char* path, int action, int slot);
void rui_gb_binds_set(const char* path, int action, int scancode);
void rui_gb_binds_set_slot(const char* path, int action, int slot, int scancode);
void rui_gb_binds_reset(const char* path);
}

// Text helpers the stores share.
namespace console_binds {
// SDL's name of a scancode, "None" for 0 or a code SDL cannot name.
const char* scancode_file_name(int code);
// Whole-file read as lines without their line ends (CR before LF dropped);
// false when the file does not open.
bool read_lines(const char* path, std::vector<std::string>* lines);
// True when nothing is at `path`: a file that is there but cannot be read must
// not be replaced by one the store builds from scratch.
bool file_missing(const char* path);
// Writes the lines, each LF-ended, atomically; false on failure.
bool write_lines(const char* path, const std::vector<std::string>& lines);
}  // namespace console_binds
