// The PS1 game's side of the launcher interface: the game info it fills and
// the disc, BIOS and memory-card checks, BIOS preparation and dump
// conversion that the launcher calls through it. Start-up also calls the
// disc and BIOS checks itself. Launcher UI thread (the main thread).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"

// Fills the record (nothing for null); the caller zero-fills it first and
// adds what start-up owns afterwards.
void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const char* title, const char* region,
                                    int players, int vulkan_offered, int pad_mode_locked, int single_controller_page,
                                    int fixed_pad_mode, const char* const* languages, int language_count,
                                    int open_lobby);
// The title's one named shortcut for the next fill: slot 0 rewind,
// 1 save-state menu, 2 fast forward, 3 fast-forward toggle (-1 none), with
// its gamepad button (0..25).
void ae_launcher_set_direct_shortcut(int slot, int button);
// What the last fill recorded for the in-game menu.
int ae_launcher_player_count();
int ae_launcher_netplay_offered();

// What the disc check compares a disc with: the title's id, its disc CRC
// (when the title requires one) and the program path.
void ae_disc_verify_set_title(const std::string& title_id, uint32_t disc_crc, bool has_disc_crc,
                              const std::string& program_path);
int32_t ae_disc_verify(const char* path, DidezoLauncherCDiscVerify* out);
// The image the disc check saw last, and the netplay fingerprint it
// remembered (acceptable only when it was fit for a match).
std::string ae_disc_last_checked();
std::string ae_disc_netplay_fingerprint(bool* acceptable);

int32_t ae_bios_verify(const char* path, DidezoLauncherCBiosVerify* out);
int32_t ae_memcard_inspect(const char* path, DidezoLauncherCMemcard* card);
int32_t ae_prepare_disc(const char* source, char* out_path, size_t out_cap, char* error, size_t error_cap);
int32_t ae_bios_prepare(const char* bios_path, char* error, size_t error_cap,
                        void (*progress)(void* user, float fraction, const char* text), void* user);

// The wizard's disc and BIOS choices, remembered in the data folder as
// disc.cfg and bios.cfg (an empty choice removes its file). The fill makes
// the launcher persist through this alone and read its sidecars from the
// data folder only.
int32_t ae_persist_setup(void* user, const char* disc, const char* bios);

// keybinds.ini and config.ini in the data folder (the data-folder override,
// else the program's folder).
void ae_rui_set_sidecar_paths(const char* program_path);
const std::string& ae_rui_keybinds_path();
const std::string& ae_rui_config_path();

// The launcher input source of a stored device word: 0 none, 1 keyboard,
// 2 gamepad, 3 mouse (when allowed), 4 GunCon (when allowed).
int launcher_source_from_device(const std::string& device, int allow_mouse, int allow_guncon);
std::string trim_launcher_device(const std::string& text);
