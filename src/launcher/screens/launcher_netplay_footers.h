// The main window's footer row in the two netplay views: the lobby browser
// (host, network settings, refresh, join direct or automatch) and the lobby
// room (leave, settings, mods and the match's PLAY, which settles input
// delay and prediction from the measured latencies). UI thread only, inside
// a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// The footer row starts at (left, top) with `width` available; 46 high.
void draw_lobby_browser_footer(LauncherModel* model, const LauncherTheme* theme, float left, float top, float width);
void draw_lobby_room_footer(LauncherModel* model, const LauncherTheme* theme, float left, float top, float width);

// Input delay from the largest peer latency (0 when none is known).
int lobby_auto_input_delay(int latency_ms, bool rollback);
// Prediction from the input delay.
int lobby_auto_prediction(int input_delay);
// The host's PLAY: settles the match settings, readies and asks to start.
void lobby_host_play(LauncherModel* model);
// The automatch control: leaves the queue, opens the queue choice, or joins
// the default queue.
void np_automatch_action(LauncherModel* model);
