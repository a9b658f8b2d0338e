// The netplay views of the main window that lead into a match: the mode
// choice (view 8), the Discord sign-in (view 9) and the lobby browser
// (view 3) with its room list, the players online and the server chat. Every
// lobby operation goes through the model's netplay table; a missing slot
// hides or idles what needs it. UI thread only, inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void draw_netplay_mode_view(LauncherModel* model, const LauncherTheme* theme);
void draw_sign_in_view(LauncherModel* model, const LauncherTheme* theme);
void draw_lobby_browser_view(LauncherModel* model, const LauncherTheme* theme);

// The online mode card at ImGui time `now`: its text, and whether it is
// disabled (no online play here, or a saved sign-in still being checked for
// its first 5 seconds). The check's start is remembered from the first call.
const char* np_online_card(const LauncherModel* model, double now, bool* disabled);

// Netplay on, a table, and its account reports signed in.
bool np_signed_in(const LauncherModel* model);
// The account handle while signed in, else an empty text.
const char* np_signed_in_handle(const LauncherModel* model);

// "Your display" over the local view sizes, when there are two or more.
void np_view_size_combo(LauncherModel* model);

// Hands the moderation list's blocked accounts to the lobby once per
// connection and again whenever the list changes.
void np_push_blocks(LauncherModel* model);

// Tests: forgets that the network settings were read, the pushed block list
// and the sign-in timers.
void netplay_entry_test_reset();
