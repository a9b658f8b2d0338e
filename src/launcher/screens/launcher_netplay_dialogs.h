// The netplay dialogs of the main window, drawn in its modal phase: the
// player's name, the lobby server, hosting and joining rooms ("Player Name",
// "Network Settings", "Host Lobby", "Join Lobby", "Join Direct"), then
// answering automatch and the moderation list ("Automatch", "Match found",
// "Ignored & Blocked", "Report Message"). Each opens while its request flag
// in the model is set and closes from its own buttons. UI thread only,
// inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// "Player Name" to "Join Direct", in that order.
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme* theme);
// "Automatch" and "Match found" (netplay with a table only), "Ignored &
// Blocked" and "Report Message", in that order.
void draw_netplay_match_dialogs(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme* theme);

// The lobby browser footer's Host Lobby: needs a qualifying disc, then a
// player name; prepares the dialog and opens it.
void np_host_lobby_action(LauncherModel* model);

// A port text the dialogs accept: digits only, at least one, 1..65535.
bool np_port_text_valid(const char* text);
