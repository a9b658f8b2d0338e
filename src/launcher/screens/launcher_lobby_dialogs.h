// The lobby room's dialogs: "Lobby Settings" (the room's addresses and the
// match settings), "Game ROM needed", "Lobby Mods" (the host picks, guests
// see what they lack) and "Mod files needed". Each opens from a model flag
// or a condition of the room's snapshot and closes from its own button. UI
// thread only, inside a frame.
#pragma once
#include <cstddef>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;
struct LobbySnapshot;

void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme* theme,
                                const DidezoLauncherCNetplayCallbacks* netplay, bool is_host);
void draw_game_rom_dialog(LauncherModel* model, const LauncherTheme* theme, const LobbySnapshot& snapshot);
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme* theme,
                            const DidezoLauncherCNetplayCallbacks* netplay, bool is_host);
void draw_mod_files_dialog(LauncherModel* model, const LauncherTheme* theme,
                           const DidezoLauncherCNetplayCallbacks* netplay, const LobbySnapshot& snapshot);

// Input delay 2..20 and prediction 2..16 frames.
int lobby_clamp_input_delay(int frames);
int lobby_clamp_prediction(int frames);
// A LAN endpoint split at its last ":"; the port is "7777" without one.
void lobby_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size);

// Tests: forgets the shown mod-files set.
void lobby_dialogs_test_reset();
