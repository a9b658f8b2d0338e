// Operations the netplay screens share: connecting and listing rooms, joining
// the selected room, taking a pending match launch, turning the lobby
// client's error codes into sentences, the host address list, the country
// flag, the player context menu, the mode cards and the network settings
// file. They work on the model and its netplay table, skip every missing
// slot, and run on the launcher's UI thread (the drawing ones inside a
// frame).
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;

// The network settings file, relative to the working folder (the name holds
// a space).
constexpr const char* kNetworkSettingsPath = "saves/netplay/network settings";

void np_connect_and_list(LauncherModel* model);
// The list for the current mode (LAN only in mode 1); clears the selection.
void np_refresh_lobby_list(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// Takes a pending launch: refused without a launchable image, kept pending
// while the room's mods cannot be committed, else copied and played.
void np_try_launch(LauncherModel* model);
void np_ingest_last_error(LauncherModel* model, const DidezoLauncherCNetplayCallbacks* netplay);
void np_refresh_host_ip(LauncherModel* model);
// A two-letter country code as a flag, "[XY]" when no flag can be drawn,
// nothing when the code is no pair of letters; the next item follows on the
// same line.
void np_draw_country_flag(const LauncherTheme* theme, const char* code);
// The right-click menu of the player name just drawn (online mode only).
void np_player_menu(LauncherModel* model, const LauncherTheme* theme, const char* account_id, const char* name,
                    const char* message_id);
// A 150-high clickable card; the cursor goes 164 below its top.
bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* text, float width,
                  bool accented);
void np_save_network_settings(const LauncherModel* model);
