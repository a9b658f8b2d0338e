// Keyboard and mouse-button bindings of up to five players and of the light
// gun, kept in "keybinds.ini". Control codes: 0 unbound, 1..511 an SDL
// scancode, 513..517 a mouse button (512 + SDL button number); 512 matches
// nothing. Main thread only.
#pragma once
#include <cstdint>
#include <string>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindRows = 24;
constexpr int kKeybindGunconRows = 5;
constexpr uint32_t kKeybindMaxCode = 517;

// Data folder + "/" when the run has one, else the program path (may be empty).
std::string keybinds_anchor(const char* argv0);

// Settles the file path from the anchor, then loads the file, or writes it
// when it does not exist.
void psx_keybinds_init(const char* anchor);
void psx_keybinds_save();
// The file path in use ("" before init).
const char* psx_keybinds_path();

// Primary table, 5 x 24 codes, player-major.
const int32_t* psx_keybinds_get();
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);

// Players are 1..5; anything else reads 0 and writes nothing.
int32_t psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
void psx_keybinds_reset_player(int player);

int32_t psx_keybinds_guncon_get(int index, int alternate);
const char* psx_keybinds_guncon_name(int index);

// A session record of 24 codes replaces the player's primary row and silences
// its alternates until cleared. False for a bad player, a null record or a
// code outside 0..517.
bool psx_keybinds_set_session_player(int player, const int32_t* codes);
void psx_keybinds_clear_session_players();

// Queries take the keyboard state (512 entries); mouse buttons come from the
// host input source.
uint16_t psx_keybinds_pad_word(const bool* state, int player);
void psx_keybinds_sticks(const bool* state, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const bool* state, int player);
bool psx_keybinds_guncon_held(const bool* state, int index);

void psx_keybinds_suppress_control(int player, uint32_t code);
void psx_keybinds_release_control(int player, uint32_t code);
bool psx_keybinds_control_suppressed(int player, uint32_t code);

// The keyboard state with player 1's suppressed scancodes cleared.
void psx_keybinds_host_keys(const bool* state, bool out[512]);

uint32_t name_to_scancode(const char* name);
// Strips white space at both ends in place; returns `s`.
char* trim(char* s);

// Back to the built-in tables with no path (tests and session resets).
void psx_keybinds_reset_all();
